/*
 * Declares the step that turns decoded guest instructions into IR, with an entry point for each
 * encoding form and a smaller set of helpers that several forms feed. Control enters at a public
 * emitter with the emitter context; the emitter gets its sources as IR operands, takes the
 * modifiers as plain flags, and hands both to a body or a comparison helper. The class has no data
 * members, so anything one instruction leaves for a later one, such as the condition flags, has to
 * travel through the context. Extended arithmetic and compares depend on flags of the lower words,
 * which makes program order part of the contract. Helpers that return an operand leave the writing
 * of a destination to their caller, while those that take rd or destPred are given the destination
 * themselves.
 */
#pragma once

#include "Quelmar.Graphics.Shader/Decoders/AvgMode.h"
#include "Quelmar.Graphics.Shader/Decoders/BoolOp.h"
#include "Quelmar.Graphics.Shader/Decoders/ByteSel.h"
#include "Quelmar.Graphics.Shader/Decoders/Ccc.h"
#include "Quelmar.Graphics.Shader/Decoders/DstFmt.h"
#include "Quelmar.Graphics.Shader/Decoders/FComp.h"
#include "Quelmar.Graphics.Shader/Decoders/HalfSelect.h"
#include "Quelmar.Graphics.Shader/Decoders/IComp.h"
#include "Quelmar.Graphics.Shader/Decoders/IDstFmt.h"
#include "Quelmar.Graphics.Shader/Decoders/ISrcDstFmt.h"
#include "Quelmar.Graphics.Shader/Decoders/ISrcFmt.h"
#include "Quelmar.Graphics.Shader/Decoders/InstEmitter.h"
#include "Quelmar.Graphics.Shader/Decoders/IntegerRound.h"
#include "Quelmar.Graphics.Shader/Decoders/LogicOp.h"
#include "Quelmar.Graphics.Shader/Decoders/Lrs.h"
#include "Quelmar.Graphics.Shader/Decoders/MultiplyScale.h"
#include "Quelmar.Graphics.Shader/Decoders/OFmt.h"
#include "Quelmar.Graphics.Shader/Decoders/PredicateOp.h"
#include "Quelmar.Graphics.Shader/Decoders/RoundMode2.h"
#include "Quelmar.Graphics.Shader/Decoders/VoteMode.h"
#include "Quelmar.Graphics.Shader/Decoders/XmadCop.h"
#include "Quelmar.Graphics.Shader/Decoders/XmadCop2.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{
// The incomplete type is enough here because operands appear in the signatures as pointers. Code
// that dereferences one needs the full definition of the class. Instruction, in contrast, is
// passed by value, so its own header is included above.
class Operand;
} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation

namespace Quelmar::Graphics::Shader::Instructions
{

// The instruction emitters: one per encoding form of the opcode table, each
// turning the current instruction of the emitter context into IR. The two
// Cctlt forms share one emitter.
class InstEmit
{
public:
    // With the constructor deleted no object can be made, and the members are static, so the class
    // serves as a scope with access control: the emitters and a few helpers can be called from
    // outside, while the shared bodies stay private.
    InstEmit() = delete;

    // The emitters from here to XmadRc have the same signature, so the address of any of them fits
    // one function pointer type. An extra parameter or a return value on a single one would make
    // its type differ from the rest. Since nothing is returned, an emitter can report a problem
    // only through the context or an exception.
    static void Al2p(Translation::EmitterContext& context);
    static void Ald(Translation::EmitterContext& context);
    static void Ast(Translation::EmitterContext& context);
    static void Atom(Translation::EmitterContext& context);
    static void AtomCas(Translation::EmitterContext& context);
    static void Atoms(Translation::EmitterContext& context);
    static void AtomsCas(Translation::EmitterContext& context);
    static void B2r(Translation::EmitterContext& context);
    static void Bar(Translation::EmitterContext& context);
    // The class declares no shared body for the Bfe and Bfi forms, unlike Iadd or Lop. A change to
    // what the operation computes therefore has to be checked against each form of the family, not
    // just against one helper below.
    static void BfeR(Translation::EmitterContext& context);
    static void BfeI(Translation::EmitterContext& context);
    static void BfeC(Translation::EmitterContext& context);
    static void BfiR(Translation::EmitterContext& context);
    static void BfiI(Translation::EmitterContext& context);
    static void BfiC(Translation::EmitterContext& context);
    static void BfiRc(Translation::EmitterContext& context);
    static void Bpt(Translation::EmitterContext& context);
    static void Bra(Translation::EmitterContext& context);
    static void Brk(Translation::EmitterContext& context);
    static void Brx(Translation::EmitterContext& context);
    static void Cal(Translation::EmitterContext& context);
    static void Cctl(Translation::EmitterContext& context);
    static void Cctll(Translation::EmitterContext& context);
    // Being called does not tell this emitter which of its two encodings is current. Whatever
    // differs between them has to be read from the instruction in the context.
    static void Cctlt(Translation::EmitterContext& context);
    static void Cont(Translation::EmitterContext& context);
    // A condition code test, as GetCondition builds it, looks at flags that an earlier instruction
    // wrote. It therefore has to be emitted after that instruction and before another one
    // overwrites the flags. The same goes for any other emitter that takes a Ccc condition.
    static void Cset(Translation::EmitterContext& context);
    static void Csetp(Translation::EmitterContext& context);
    static void Cs2r(Translation::EmitterContext& context);
    static void DaddR(Translation::EmitterContext& context);
    static void DaddI(Translation::EmitterContext& context);
    static void DaddC(Translation::EmitterContext& context);
    static void Depbar(Translation::EmitterContext& context);
    static void DfmaR(Translation::EmitterContext& context);
    static void DfmaI(Translation::EmitterContext& context);
    static void DfmaC(Translation::EmitterContext& context);
    static void DfmaRc(Translation::EmitterContext& context);
    static void DmnmxR(Translation::EmitterContext& context);
    static void DmnmxI(Translation::EmitterContext& context);
    static void DmnmxC(Translation::EmitterContext& context);
    static void DmulR(Translation::EmitterContext& context);
    static void DmulI(Translation::EmitterContext& context);
    static void DmulC(Translation::EmitterContext& context);
    // The class has no separate compare bodies for doubles. EmitFset and EmitFsetp carry an isFP64
    // flag instead, so an edit made there for one width has to hold for the other as well.
    static void DsetR(Translation::EmitterContext& context);
    static void DsetI(Translation::EmitterContext& context);
    static void DsetC(Translation::EmitterContext& context);
    static void DsetpR(Translation::EmitterContext& context);
    static void DsetpI(Translation::EmitterContext& context);
    static void DsetpC(Translation::EmitterContext& context);
    static void Exit(Translation::EmitterContext& context);
    static void F2fR(Translation::EmitterContext& context);
    static void F2fI(Translation::EmitterContext& context);
    static void F2fC(Translation::EmitterContext& context);
    static void F2iR(Translation::EmitterContext& context);
    static void F2iI(Translation::EmitterContext& context);
    static void F2iC(Translation::EmitterContext& context);
    static void FaddR(Translation::EmitterContext& context);
    static void FaddI(Translation::EmitterContext& context);
    static void FaddC(Translation::EmitterContext& context);
    static void Fadd32i(Translation::EmitterContext& context);
    static void FchkR(Translation::EmitterContext& context);
    static void FchkI(Translation::EmitterContext& context);
    static void FchkC(Translation::EmitterContext& context);
    // Families with an Rc member come in four forms rather than three. When the body's parameter
    // order changes, check all four: the sources share the type Operand*, so two swapped arguments
    // still compile.
    static void FcmpR(Translation::EmitterContext& context);
    static void FcmpI(Translation::EmitterContext& context);
    static void FcmpC(Translation::EmitterContext& context);
    static void FcmpRc(Translation::EmitterContext& context);
    static void FfmaR(Translation::EmitterContext& context);
    static void FfmaI(Translation::EmitterContext& context);
    static void FfmaC(Translation::EmitterContext& context);
    static void FfmaRc(Translation::EmitterContext& context);
    static void Ffma32i(Translation::EmitterContext& context);
    static void FloR(Translation::EmitterContext& context);
    static void FloI(Translation::EmitterContext& context);
    static void FloC(Translation::EmitterContext& context);
    static void FmnmxR(Translation::EmitterContext& context);
    static void FmnmxI(Translation::EmitterContext& context);
    static void FmnmxC(Translation::EmitterContext& context);
    static void FmulR(Translation::EmitterContext& context);
    static void FmulI(Translation::EmitterContext& context);
    static void FmulC(Translation::EmitterContext& context);
    static void Fmul32i(Translation::EmitterContext& context);
    static void FsetR(Translation::EmitterContext& context);
    static void FsetI(Translation::EmitterContext& context);
    static void FsetC(Translation::EmitterContext& context);
    static void FsetpR(Translation::EmitterContext& context);
    static void FsetpI(Translation::EmitterContext& context);
    static void FsetpC(Translation::EmitterContext& context);
    static void Fswzadd(Translation::EmitterContext& context);
    static void Getcrsptr(Translation::EmitterContext& context);
    static void Getlmembase(Translation::EmitterContext& context);
    // The 16-bit families pass their sources as HalfOperand, a pair of lanes, and not as a single
    // operand. Both lanes have to be filled before a shared body is called, because the array has
    // a fixed size of two and no way to mark a lane as absent.
    static void Hadd2R(Translation::EmitterContext& context);
    static void Hadd2I(Translation::EmitterContext& context);
    static void Hadd2C(Translation::EmitterContext& context);
    static void Hadd232i(Translation::EmitterContext& context);
    static void Hfma2R(Translation::EmitterContext& context);
    static void Hfma2I(Translation::EmitterContext& context);
    static void Hfma2C(Translation::EmitterContext& context);
    static void Hfma2Rc(Translation::EmitterContext& context);
    static void Hfma232i(Translation::EmitterContext& context);
    static void Hmul2R(Translation::EmitterContext& context);
    static void Hmul2I(Translation::EmitterContext& context);
    static void Hmul2C(Translation::EmitterContext& context);
    static void Hmul232i(Translation::EmitterContext& context);
    static void Hset2R(Translation::EmitterContext& context);
    static void Hset2I(Translation::EmitterContext& context);
    static void Hset2C(Translation::EmitterContext& context);
    static void Hsetp2R(Translation::EmitterContext& context);
    static void Hsetp2I(Translation::EmitterContext& context);
    static void Hsetp2C(Translation::EmitterContext& context);
    static void I2fR(Translation::EmitterContext& context);
    static void I2fI(Translation::EmitterContext& context);
    static void I2fC(Translation::EmitterContext& context);
    static void I2iR(Translation::EmitterContext& context);
    static void I2iI(Translation::EmitterContext& context);
    static void I2iC(Translation::EmitterContext& context);
    // Wide integers are added word by word. For 0x00000001FFFFFFFF + 1 the low add gives
    // 0xFFFFFFFF + 1 = 0 and sets the carry, and the extended high add gives 1 + 0 + 1 = 2, so the
    // result is 0x0000000200000000. This works only if the low add writes its flags and nothing in
    // between changes the carry.
    static void IaddR(Translation::EmitterContext& context);
    static void IaddI(Translation::EmitterContext& context);
    static void IaddC(Translation::EmitterContext& context);
    static void Iadd32i(Translation::EmitterContext& context);
    static void Iadd3R(Translation::EmitterContext& context);
    static void Iadd3I(Translation::EmitterContext& context);
    static void Iadd3C(Translation::EmitterContext& context);
    // The signedness of an integer compare is an argument of its body, not a property of the
    // operand. The word 0xFFFFFFFF is below 1 when read as signed (-1) and above it when read as
    // unsigned (4294967295), so a form that passes the wrong flag fails only for values with the
    // top bit set.
    static void IcmpR(Translation::EmitterContext& context);
    static void IcmpI(Translation::EmitterContext& context);
    static void IcmpC(Translation::EmitterContext& context);
    static void IcmpRc(Translation::EmitterContext& context);
    static void Ide(Translation::EmitterContext& context);
    static void IdpR(Translation::EmitterContext& context);
    static void IdpC(Translation::EmitterContext& context);
    static void ImadR(Translation::EmitterContext& context);
    static void ImadI(Translation::EmitterContext& context);
    static void ImadC(Translation::EmitterContext& context);
    static void ImadRc(Translation::EmitterContext& context);
    static void Imad32i(Translation::EmitterContext& context);
    static void ImadspR(Translation::EmitterContext& context);
    static void ImadspI(Translation::EmitterContext& context);
    static void ImadspC(Translation::EmitterContext& context);
    static void ImadspRc(Translation::EmitterContext& context);
    static void ImnmxR(Translation::EmitterContext& context);
    static void ImnmxI(Translation::EmitterContext& context);
    static void ImnmxC(Translation::EmitterContext& context);
    static void ImulR(Translation::EmitterContext& context);
    static void ImulI(Translation::EmitterContext& context);
    static void ImulC(Translation::EmitterContext& context);
    static void Imul32i(Translation::EmitterContext& context);
    static void Ipa(Translation::EmitterContext& context);
    static void Isberd(Translation::EmitterContext& context);
    static void IscaddR(Translation::EmitterContext& context);
    static void IscaddI(Translation::EmitterContext& context);
    static void IscaddC(Translation::EmitterContext& context);
    static void Iscadd32i(Translation::EmitterContext& context);
    // Set instructions exist in two kinds here. The Iset kind leaves its truth value in a general
    // register through EmitIset, and the Isetp kind leaves it in predicates through EmitIsetp.
    // Both rest on the same comparison helpers, so a new condition has to be handled in
    // GetIntComparison and in its extended counterpart.
    static void IsetR(Translation::EmitterContext& context);
    static void IsetI(Translation::EmitterContext& context);
    static void IsetC(Translation::EmitterContext& context);
    static void IsetpR(Translation::EmitterContext& context);
    static void IsetpI(Translation::EmitterContext& context);
    static void IsetpC(Translation::EmitterContext& context);
    static void Jcal(Translation::EmitterContext& context);
    static void Jmp(Translation::EmitterContext& context);
    static void Jmx(Translation::EmitterContext& context);
    static void Kil(Translation::EmitterContext& context);
    static void Ld(Translation::EmitterContext& context);
    static void Ldc(Translation::EmitterContext& context);
    static void Ldg(Translation::EmitterContext& context);
    static void Ldl(Translation::EmitterContext& context);
    static void Lds(Translation::EmitterContext& context);
    static void LeaR(Translation::EmitterContext& context);
    static void LeaI(Translation::EmitterContext& context);
    static void LeaC(Translation::EmitterContext& context);
    static void LeaHiR(Translation::EmitterContext& context);
    static void LeaHiC(Translation::EmitterContext& context);
    static void Lepc(Translation::EmitterContext& context);
    static void Longjmp(Translation::EmitterContext& context);
    static void LopR(Translation::EmitterContext& context);
    static void LopI(Translation::EmitterContext& context);
    static void LopC(Translation::EmitterContext& context);
    // EmitLop takes two sources and a LogicOp, so it has no room for a third source. The predicate
    // output is a separate helper, EmitLopPredWrite, which works from a finished result and can
    // serve any logic form whatever computed that result.
    static void Lop3R(Translation::EmitterContext& context);
    static void Lop3I(Translation::EmitterContext& context);
    static void Lop3C(Translation::EmitterContext& context);
    static void Lop32i(Translation::EmitterContext& context);
    static void Membar(Translation::EmitterContext& context);
    static void MovR(Translation::EmitterContext& context);
    static void MovI(Translation::EmitterContext& context);
    static void MovC(Translation::EmitterContext& context);
    static void Mov32i(Translation::EmitterContext& context);
    static void Mufu(Translation::EmitterContext& context);
    static void Nop(Translation::EmitterContext& context);
    static void OutR(Translation::EmitterContext& context);
    static void OutI(Translation::EmitterContext& context);
    static void OutC(Translation::EmitterContext& context);
    static void P2rR(Translation::EmitterContext& context);
    static void P2rI(Translation::EmitterContext& context);
    static void P2rC(Translation::EmitterContext& context);
    static void Pbk(Translation::EmitterContext& context);
    static void Pcnt(Translation::EmitterContext& context);
    static void Pexit(Translation::EmitterContext& context);
    static void Pixld(Translation::EmitterContext& context);
    static void Plongjmp(Translation::EmitterContext& context);
    static void PopcR(Translation::EmitterContext& context);
    static void PopcI(Translation::EmitterContext& context);
    static void PopcC(Translation::EmitterContext& context);
    static void Pret(Translation::EmitterContext& context);
    // EmitPrmt returns the permuted word and does not write it, so the form still has to store it
    // and deal with any flags. In its eight-byte pool a selector of 2 names byte 2 of a, while 5
    // names byte 5 - 4 = 1 of c. Swapping a and c at a call compiles and exchanges the two halves
    // of the pool.
    static void PrmtR(Translation::EmitterContext& context);
    static void PrmtI(Translation::EmitterContext& context);
    static void PrmtC(Translation::EmitterContext& context);
    static void PrmtRc(Translation::EmitterContext& context);
    static void Pset(Translation::EmitterContext& context);
    static void Psetp(Translation::EmitterContext& context);
    static void R2b(Translation::EmitterContext& context);
    static void R2pR(Translation::EmitterContext& context);
    static void R2pI(Translation::EmitterContext& context);
    static void R2pC(Translation::EmitterContext& context);
    static void Ram(Translation::EmitterContext& context);
    static void Red(Translation::EmitterContext& context);
    static void Ret(Translation::EmitterContext& context);
    static void RroR(Translation::EmitterContext& context);
    static void RroI(Translation::EmitterContext& context);
    static void RroC(Translation::EmitterContext& context);
    static void Rtt(Translation::EmitterContext& context);
    static void S2r(Translation::EmitterContext& context);
    static void Sam(Translation::EmitterContext& context);
    static void SelR(Translation::EmitterContext& context);
    static void SelI(Translation::EmitterContext& context);
    static void SelC(Translation::EmitterContext& context);
    static void Setcrsptr(Translation::EmitterContext& context);
    static void Setlmembase(Translation::EmitterContext& context);
    static void ShfLR(Translation::EmitterContext& context);
    static void ShfRR(Translation::EmitterContext& context);
    static void ShfLI(Translation::EmitterContext& context);
    static void ShfRI(Translation::EmitterContext& context);
    static void Shfl(Translation::EmitterContext& context);
    static void ShlR(Translation::EmitterContext& context);
    static void ShlI(Translation::EmitterContext& context);
    static void ShlC(Translation::EmitterContext& context);
    static void ShrR(Translation::EmitterContext& context);
    static void ShrI(Translation::EmitterContext& context);
    static void ShrC(Translation::EmitterContext& context);
    static void Ssy(Translation::EmitterContext& context);
    static void St(Translation::EmitterContext& context);
    static void Stg(Translation::EmitterContext& context);
    static void Stl(Translation::EmitterContext& context);
    static void Stp(Translation::EmitterContext& context);
    static void Sts(Translation::EmitterContext& context);
    // The surface forms from here to Sust have no common body declared in this class, so behaviour
    // that they share cannot be changed in one place through this header.
    static void SuatomB(Translation::EmitterContext& context);
    static void Suatom(Translation::EmitterContext& context);
    static void SuatomB2(Translation::EmitterContext& context);
    static void SuatomCasB(Translation::EmitterContext& context);
    static void SuatomCas(Translation::EmitterContext& context);
    static void SuldDB(Translation::EmitterContext& context);
    static void SuldD(Translation::EmitterContext& context);
    static void SuldB(Translation::EmitterContext& context);
    static void Suld(Translation::EmitterContext& context);
    static void SuredB(Translation::EmitterContext& context);
    static void Sured(Translation::EmitterContext& context);
    static void SustDB(Translation::EmitterContext& context);
    static void SustD(Translation::EmitterContext& context);
    static void SustB(Translation::EmitterContext& context);
    static void Sust(Translation::EmitterContext& context);
    static void Sync(Translation::EmitterContext& context);
    // The same is true of the texture forms up to TxqB: the helpers below cover arithmetic, logic,
    // compares, conversions and votes, but none of them takes texture state.
    static void Tex(Translation::EmitterContext& context);
    static void TexB(Translation::EmitterContext& context);
    static void Texs(Translation::EmitterContext& context);
    static void TexsF16(Translation::EmitterContext& context);
    static void Tld(Translation::EmitterContext& context);
    static void TldB(Translation::EmitterContext& context);
    static void Tlds(Translation::EmitterContext& context);
    static void TldsF16(Translation::EmitterContext& context);
    static void Tld4(Translation::EmitterContext& context);
    static void Tld4B(Translation::EmitterContext& context);
    static void Tld4s(Translation::EmitterContext& context);
    static void Tld4sF16(Translation::EmitterContext& context);
    static void Tmml(Translation::EmitterContext& context);
    static void TmmlB(Translation::EmitterContext& context);
    static void Txa(Translation::EmitterContext& context);
    static void Txd(Translation::EmitterContext& context);
    static void TxdB(Translation::EmitterContext& context);
    static void Txq(Translation::EmitterContext& context);
    static void TxqB(Translation::EmitterContext& context);
    static void Vabsdiff(Translation::EmitterContext& context);
    static void Vabsdiff4(Translation::EmitterContext& context);
    static void Vadd(Translation::EmitterContext& context);
    static void Vmad(Translation::EmitterContext& context);
    static void Vmnmx(Translation::EmitterContext& context);
    // EmitVote can return null, namely for a mode without a member. Its result has to be tested
    // before it is used as the source of another IR operation or written to a predicate.
    static void Vote(Translation::EmitterContext& context);
    static void Votevtg(Translation::EmitterContext& context);
    static void Vset(Translation::EmitterContext& context);
    static void Vsetp(Translation::EmitterContext& context);
    static void Vshl(Translation::EmitterContext& context);
    static void Vshr(Translation::EmitterContext& context);
    // The four forms feed two EmitXmad overloads, and the static type of the mode argument picks
    // between them. A form has to keep the mode in the enum type its encoding uses, as converting
    // it to the other type would silently select the other overload.
    static void XmadR(Translation::EmitterContext& context);
    static void XmadI(Translation::EmitterContext& context);
    static void XmadC(Translation::EmitterContext& context);
    static void XmadRc(Translation::EmitterContext& context);

    // The condition-code test as a boolean built from the Z, N, C and V flags.
    // Tests without a meaning give Const(defaultValue).
    static IntermediateRepresentation::Operand* GetCondition(Translation::EmitterContext& context, Decoders::Ccc cond,
                                                             std::int32_t defaultValue);

    // Stand-in body of an emitter that has not been written yet; grep for its
    // callers to find the forms still missing.
    static void NotImplemented(Translation::EmitterContext& context, std::string_view name);

    // Adds the note of an instruction the translator deliberately leaves out.
    static void LogUnimplemented(Translation::EmitterContext& context, std::string message);

    // Integer comparisons, shared with the video compares. The extended form
    // compares the high words of a multi-word value, the flags of the lower
    // words deciding ties.
    static IntermediateRepresentation::Operand* GetIntComparison(Translation::EmitterContext& context,
                                                                 Decoders::IComp cond,
                                                                 IntermediateRepresentation::Operand* a,
                                                                 IntermediateRepresentation::Operand* b, bool isSigned);
    // Take the 64-bit values 0x0000000100000005 and 0x0000000100000007. Their high words are both
    // 1, so comparing these says nothing about the order, and the flags from the low words 5 and 7
    // have to settle it. With high words 1 and 2 the low words no longer matter. The flags must
    // come from the matching lower-word operation, emitted before this call. The sign of the whole
    // value sits in its highest word, which is why isSigned belongs to this step.
    static IntermediateRepresentation::Operand* GetIntComparisonExtended(Translation::EmitterContext& context,
                                                                         Decoders::IComp cond,
                                                                         IntermediateRepresentation::Operand* a,
                                                                         IntermediateRepresentation::Operand* b,
                                                                         bool isSigned);
    // There is no source predicate, no destination predicate and no writeCC here, so the outcome
    // goes to rd alone. Any negation or other modifier on a, b or c has to be part of the operand
    // before the call, because the body has no flag for it.
    static void EmitIcmp(Translation::EmitterContext& context, Decoders::IComp cond,
                         IntermediateRepresentation::Operand* a, IntermediateRepresentation::Operand* b,
                         IntermediateRepresentation::Operand* c, std::uint32_t rd, bool isSigned);
    // The comparison's truth value is combined by op with the source predicate, inverted first
    // when srcPredInv is set, and the outcome takes the form that EmitSetResult describes. As
    // bits, an integer true is 0xFFFFFFFF, so x & result keeps x or clears it, while a float true
    // is 0x3F800000, so x * result does the same for finite x. Later guest code relies on one or
    // the other, which makes boolFloat more than a matter of format.
    static void EmitIset(Translation::EmitterContext& context, Decoders::IComp cond, Decoders::BoolOp op,
                         IntermediateRepresentation::Operand* a, IntermediateRepresentation::Operand* b,
                         std::uint32_t srcPred, bool srcPredInv, std::uint32_t rd, bool boolFloat, bool isSigned,
                         bool extended, bool writeCC);
    // The two inversion parameters look alike but have different types. srcPredInv is a flag that
    // belongs to srcPred, whereas destPredInv is a number like destPred and names a second
    // destination. Passing a bool for it compiles and would select predicate 0 or 1. There is no
    // rd or writeCC, since the results are predicates.
    static void EmitIsetp(Translation::EmitterContext& context, Decoders::IComp cond, Decoders::BoolOp op,
                          IntermediateRepresentation::Operand* a, IntermediateRepresentation::Operand* b,
                          std::uint32_t srcPred, bool srcPredInv, std::uint32_t destPred, std::uint32_t destPredInv,
                          bool isSigned, bool extended);
    // Writes a set instruction's truth value to rd: -1 or 0 with the integer
    // zero and negative flags, or with boolFloat 1.0 or 0.0 with the float ones.
    static void EmitSetResult(Translation::EmitterContext& context, IntermediateRepresentation::Operand* result,
                              std::uint32_t rd, bool boolFloat, bool writeCC, bool extended);
    // The pred parameter is an IR value and not a predicate number, so its truth may be unknown
    // until the shader runs and the choice has to be expressed in the IR. Signedness matters here
    // as well: between 0xFFFFFFFF and 1 the signed minimum is 0xFFFFFFFF and the unsigned minimum
    // is 1.
    static void EmitImnmx(Translation::EmitterContext& context, IntermediateRepresentation::Operand* a,
                          IntermediateRepresentation::Operand* b, IntermediateRepresentation::Operand* pred,
                          std::uint32_t rd, bool isSigned, bool writeCC);
    // Inversion is passed as flags and applied per source, so one AND also covers the masked form:
    // with invertB, 0xFF & ~0x0F gives 0xF0. A form must not invert an operand itself and set the
    // flag too, or the two cancel out. The result has up to three uses: rd, the flags under
    // writeCC, and the predicate chosen by predOp and destPred. A wide value is zero only if all
    // its words are, which is why the flags need to know about extended.
    static void EmitLop(Translation::EmitterContext& context, Decoders::LogicOp op, Decoders::PredicateOp predOp,
                        IntermediateRepresentation::Operand* a, IntermediateRepresentation::Operand* b,
                        std::uint32_t rd, std::uint32_t destPred, bool invertA, bool invertB, bool extended,
                        bool writeCC);
    // Writes the predicate output of the logic instructions; PT drops it.
    static void EmitLopPredWrite(Translation::EmitterContext& context, IntermediateRepresentation::Operand* result,
                                 Decoders::PredicateOp predOp, std::uint32_t destPred);

    // PRMT's byte permutation: result byte i is one of the bytes of a (pool
    // bytes 0-3) and c (4-7), chosen by b as the PMode value `mode` directs.
    static IntermediateRepresentation::Operand* EmitPrmt(Translation::EmitterContext& context,
                                                         IntermediateRepresentation::Operand* a,
                                                         IntermediateRepresentation::Operand* b,
                                                         IntermediateRepresentation::Operand* c, std::int32_t mode);

private:
    // Bodies shared by the encoding forms of the floating-point arithmetic.
    // A half-precision operand is its two lanes as FP32 values.
    using HalfOperand = std::array<IntermediateRepresentation::Operand*, 2>;
    // One negate flag is enough for two sources because the signs of a product combine: (-2) * 3
    // and 2 * (-3) are both -6, and (-2) * (-3) is 6 again. Negations on both sources thus cancel
    // out. fpType sets the precision of the IR operations, so it has to match the type of both
    // operands.
    static void EmitFmul(Translation::EmitterContext& context, IntermediateRepresentation::Instruction fpType,
                         Decoders::MultiplyScale scale, IntermediateRepresentation::Operand* srcA,
                         IntermediateRepresentation::Operand* srcB, std::uint32_t rd, bool negate,
                         bool saturate, bool writeCC);
    // isAdd selects between sum and product. Neither absolute nor negate is a parameter, so these
    // modifiers have to be in the lanes already. Working in FP32 loses nothing for the product:
    // two half significands of 11 bits give at most 22 bits, and FP32 holds 24. ofmt settles how
    // the two lane results reach the single register rd, which has room for two halves, such as
    // 1.0 and 2.0 as 0x3C00 and 0x4000, or for one FP32 value.
    static void EmitHadd2Hmul2(Translation::EmitterContext& context, Decoders::OFmt ofmt,
                               const HalfOperand& srcA, const HalfOperand& srcB, bool isAdd, std::uint32_t rd,
                               bool saturate);
    // Takes a third pair of lanes, with the same rule that sign modifiers are applied beforehand.
    // Unlike a lone product, a product plus an addend need not be exact in FP32: 2^15 + 2^-24
    // spans 40 bits, more than the 24 of the significand. The way the addition is emitted can
    // therefore influence the final half.
    static void EmitHfma2(Translation::EmitterContext& context, Decoders::OFmt ofmt, const HalfOperand& srcA,
                          const HalfOperand& srcB, const HalfOperand& srcC, std::uint32_t rd, bool saturate);

    // Bodies shared by the floating-point compares. GetFPComparison gives
    // the truth value of one of the 16 conditions.
    static IntermediateRepresentation::Operand*
    GetFPComparison(Translation::EmitterContext& context, Decoders::FComp cond,
                    IntermediateRepresentation::Operand* srcA, IntermediateRepresentation::Operand* srcB,
                    IntermediateRepresentation::Instruction fpType);
    // The modifiers arrive as flags next to the raw sources, so a form must not apply them as
    // well. Two floats can be less, equal, greater or unordered, and the 2^4 = 16 subsets of these
    // outcomes account for the number of conditions. A NaN makes the ordered relations false, so
    // !(a < b) is not the same as a >= b, and a condition cannot be replaced by negating its
    // apparent opposite. isFP64 has to agree with how the sources were read.
    static void EmitFset(Translation::EmitterContext& context, Decoders::FComp cond, Decoders::BoolOp boolOp,
                         IntermediateRepresentation::Operand* srcA, IntermediateRepresentation::Operand* srcB,
                         std::uint32_t srcPred, bool srcPredInv, std::uint32_t rd, bool absoluteA,
                         bool absoluteB, bool negateA, bool negateB, bool boolFloat, bool writeCC,
                         bool isFP64);
    // This has the long flag list of EmitFset but sends its result to destPred and destPredInv,
    // which are both predicate numbers. Six bool parameters close the list, in the order absolute,
    // negate, flags, width. The compiler does not notice two that are swapped, so check the order
    // at each call when editing.
    static void EmitFsetp(Translation::EmitterContext& context, Decoders::FComp cond, Decoders::BoolOp boolOp,
                          IntermediateRepresentation::Operand* srcA,
                          IntermediateRepresentation::Operand* srcB, std::uint32_t srcPred, bool srcPredInv,
                          std::uint32_t destPred, std::uint32_t destPredInv, bool absoluteA, bool absoluteB,
                          bool negateA, bool negateB, bool writeCC, bool isFP64);
    // Neither fpType nor isFP64 is a parameter, so the caller has no means to ask for another
    // precision. Source modifiers have no flags either and must be applied to the operands first.
    static void EmitFcmp(Translation::EmitterContext& context, Decoders::FComp cond,
                         IntermediateRepresentation::Operand* srcA, IntermediateRepresentation::Operand* srcB,
                         IntermediateRepresentation::Operand* srcC, std::uint32_t rd);
    // There is a single rd for two lane comparisons, so both results have to share one 32-bit
    // register. With boolFloat a true lane is a half 1.0, the bits 0x3C00, and not the 0x3F800000
    // of a full register. No writeCC exists, so a form cannot request flags through this call.
    static void EmitHset2(Translation::EmitterContext& context, Decoders::FComp cond, Decoders::BoolOp boolOp,
                          const HalfOperand& srcA, const HalfOperand& srcB, std::uint32_t srcPred,
                          bool srcPredInv, std::uint32_t rd, bool boolFloat);
    // Two lanes are compared and two predicates can be written, and hAnd changes how the lane
    // results are assigned to them. Without rd there is no register result. As in EmitIsetp,
    // destPredInv is a predicate number and srcPredInv a flag.
    static void EmitHsetp2(Translation::EmitterContext& context, Decoders::FComp cond,
                           Decoders::BoolOp boolOp, const HalfOperand& srcA, const HalfOperand& srcB,
                           std::uint32_t srcPred, bool srcPredInv, std::uint32_t destPred,
                           std::uint32_t destPredInv, bool hAnd);

    // Bodies shared by the encoding forms of the conversions. Floating-point
    // sources and results go through the readers and the writer below, which
    // hide the three widths: a half is an FP32 value from one half of a
    // register, a double an FP64 value of an even/odd register pair.
    static void EmitF2F(Translation::EmitterContext& context, Decoders::DstFmt srcType, Decoders::DstFmt dstType,
                        Decoders::IntegerRound roundingMode, IntermediateRepresentation::Operand* src,
                        std::uint32_t rd, bool absolute, bool negate, bool saturate);
    // When absolute and negate are both set their order matters. For a source of 3, absolute first
    // gives -3, whereas negate first gives |-3| = 3 and loses the negation. The rounding mode is
    // passed in because a value such as 2.5 has no exact integer, and 2 and 3 are both possible
    // results.
    static void EmitF2I(Translation::EmitterContext& context, Decoders::DstFmt srcType, Decoders::IDstFmt dstType,
                        Decoders::RoundMode2 roundingMode, IntermediateRepresentation::Operand* src,
                        std::uint32_t rd, bool absolute, bool negate);
    // There is no signedness flag, so srcType has to supply it. The byte 0x80 is 128 when unsigned
    // and -128 when signed, and it must be extended accordingly before it is converted.
    // byteSelection names the part of the source register to take, which is of use only for
    // sources narrower than 32 bits.
    static void EmitI2F(Translation::EmitterContext& context, Decoders::ISrcFmt srcType, Decoders::DstFmt dstType,
                        IntermediateRepresentation::Operand* src, Decoders::ByteSel byteSelection, std::uint32_t rd,
                        bool absolute, bool negate);
    // Source and destination have a format each, so narrowing and a change of sign can happen in
    // one step. Saturation matters exactly there: 300 does not fit in an unsigned byte, where
    // clamping gives 255 and keeping the low eight bits gives 44. The clamp therefore has to see
    // the full value before any bits are dropped.
    static void EmitI2I(Translation::EmitterContext& context, Decoders::ISrcDstFmt srcType,
                        Decoders::ISrcDstFmt dstType, IntermediateRepresentation::Operand* src,
                        Decoders::ByteSel byteSelection, std::uint32_t rd, bool absolute, bool negate,
                        bool saturate, bool writeCC);
    // A floating-point source of the given width; a format without a member
    // is an ArgumentException.
    static IntermediateRepresentation::Operand* UnpackReg(Translation::EmitterContext& context,
                                                          Decoders::DstFmt floatType, bool h, std::uint32_t reg);
    // h picks a half and has a meaning only for a 16-bit format. A double needs two 32-bit words,
    // so such a read goes beyond the single word that a half or an FP32 value comes from.
    static IntermediateRepresentation::Operand* UnpackCbuf(Translation::EmitterContext& context,
                                                           Decoders::DstFmt floatType, bool h, std::uint32_t cbufSlot,
                                                           std::uint32_t cbufOffset);
    // imm is a 32-bit word, so it cannot carry all 64 bits of an arbitrary double. A caller has to
    // pass it in the layout expected for floatType.
    static IntermediateRepresentation::Operand* UnpackImm(Translation::EmitterContext& context,
                                                          Decoders::DstFmt floatType, bool h, std::uint32_t imm);
    // type is the width to store and not necessarily the IR type of value: a half arrives as FP32
    // and is narrowed on the way out. A double changes two registers, rd and its partner, so
    // nothing that is still needed may be left in the partner.
    static void WriteFP(Translation::EmitterContext& context, Decoders::DstFmt type,
                        IntermediateRepresentation::Operand* value, std::uint32_t rd);

    // The vote of a predicate over the 32-lane guest warp (null for a mode
    // without a member), and the warp's 32-bit ballot word, whatever the
    // host's subgroup width.
    static IntermediateRepresentation::Operand* EmitVote(Translation::EmitterContext& context,
                                                         Decoders::VoteMode mode,
                                                         IntermediateRepresentation::Operand* pred);
    // Each lane owns one bit, so if pred holds in lanes 0 and 3 the word is 0b1001 = 9. A 64-wide
    // host subgroup spans two guest warps, where host lane 40 is bit 40 - 32 = 8 of the second
    // one. A lane that is not running contributes 0, which means that a vote for all lanes cannot
    // simply compare this word with 0xFFFFFFFF.
    static IntermediateRepresentation::Operand* EmitBallot(Translation::EmitterContext& context,
                                                           IntermediateRepresentation::Operand* pred);

private:
    // Bodies shared by the encoding forms of the integer arithmetic.
    static void EmitIadd(Translation::EmitterContext& context, IntermediateRepresentation::Operand* a,
                         IntermediateRepresentation::Operand* b, std::uint32_t rd, Decoders::AvgMode avgMode,
                         bool extended, bool writeCC);
    // Each source has its own half selection and negation, and the three of each kind must stay
    // matched with a, b and c. There is no writeCC parameter, and the carry of such a sum does not
    // fit a one-bit flag anyway: three times 0xFFFFFFFF is 0x2FFFFFFFD, a carry of 2.
    static void EmitIadd3(Translation::EmitterContext& context, Decoders::Lrs mode,
                          IntermediateRepresentation::Operand* a, IntermediateRepresentation::Operand* b,
                          IntermediateRepresentation::Operand* c, Decoders::HalfSelect partA,
                          Decoders::HalfSelect partB, Decoders::HalfSelect partC, std::uint32_t rd, bool negA,
                          bool negB, bool negC);
    // Signedness does not affect the low word of a product, but it does affect the high one.
    // 0xFFFFFFFF * 0xFFFFFFFF has the low word 1 either way, while its high word is 0 if both are
    // signed and 0xFFFFFFFE if both are unsigned. signedA and signedB are therefore essential when
    // high is set.
    static void EmitImad(Translation::EmitterContext& context, IntermediateRepresentation::Operand* a,
                         IntermediateRepresentation::Operand* b, IntermediateRepresentation::Operand* c,
                         std::uint32_t rd, Decoders::AvgMode avgMode, bool signedA, bool signedB, bool high);
    // shift is a plain number and so is fixed while translating. Flags follow the rules of
    // SetIaddFlags, where subtraction needs care. For 5 - 0 the sum 5 + 0 does not carry although
    // nothing is borrowed, and for 0 - 0x80000000 the negated operand is 0x80000000 again, so 0 +
    // (-2^31) looks harmless while the true result 2^31 overflows. The flags have to be computed
    // from the operands as they were actually added.
    static void EmitIscadd(Translation::EmitterContext& context, IntermediateRepresentation::Operand* a,
                           IntermediateRepresentation::Operand* b, std::uint32_t rd, std::uint32_t shift,
                           Decoders::AvgMode avgMode, bool writeCC);
    // Negation is possible for a alone, and there is no writeCC, so a form that has to set flags
    // needs to do that itself after the call. Negating before or after the shift makes no
    // difference modulo 2^32: for a = 3 and shift = 2 both give -12.
    static void EmitLea(Translation::EmitterContext& context, IntermediateRepresentation::Operand* a,
                        IntermediateRepresentation::Operand* b, std::uint32_t rd, bool negateA, std::uint32_t shift);
    // Compared with EmitLea there is a third operand, as the upper part of a shifted value depends
    // on bits from more than one word. Shifting 0x80000000 left by 1, for example, moves its top
    // bit out of the low word and into bit 0 of the next.
    static void EmitLeaHi(Translation::EmitterContext& context, IntermediateRepresentation::Operand* a,
                          IntermediateRepresentation::Operand* b, IntermediateRepresentation::Operand* c,
                          std::uint32_t rd, bool negateA, std::uint32_t shift);
    // highA and highB choose 16-bit halves as factors, whose product always fits in 32 bits:
    // 0xFFFF * 0xFFFF = 0xFFFE0001. Guest code can build wider products from such steps. For
    // 0x00010002 * 3 the low halves give 2 * 3 = 6, the high half gives 1 * 3 = 3, and 3 << 16
    // added to 6 is 0x00030006. An error in half selection or shift thus shows up in a later
    // instruction's sum.
    static void EmitXmad(Translation::EmitterContext& context, Decoders::XmadCop mode,
                         IntermediateRepresentation::Operand* a, IntermediateRepresentation::Operand* b,
                         IntermediateRepresentation::Operand* c, std::uint32_t rd, bool signedA, bool signedB,
                         bool highA, bool highB, bool productShiftLeft, bool merge, bool extended, bool writeCC);
    // Differs from the overload above in nothing but the type of mode. Eight bool parameters
    // follow rd in both, so keep the two lists identical and compare each call with them, since
    // exchanged flags compile without complaint.
    static void EmitXmad(Translation::EmitterContext& context, Decoders::XmadCop2 mode,
                         IntermediateRepresentation::Operand* a, IntermediateRepresentation::Operand* b,
                         IntermediateRepresentation::Operand* c, std::uint32_t rd, bool signedA, bool signedB,
                         bool highA, bool highB, bool productShiftLeft, bool merge, bool extended, bool writeCC);
    // Carry, overflow, zero and negative flags of result = a + b (+ carry in).
    // `subtrahend`: the operand a non-extended subtraction negated, whose
    // zero value means no borrow and whose value 0x80000000 (its own
    // negation) turns the overflow test around.
    static void SetIaddFlags(Translation::EmitterContext& context, IntermediateRepresentation::Operand* result,
                             IntermediateRepresentation::Operand* a, IntermediateRepresentation::Operand* b,
                             bool setCC, bool extended, IntermediateRepresentation::Operand* subtrahend = nullptr);
};

} // namespace Quelmar::Graphics::Shader::Instructions
