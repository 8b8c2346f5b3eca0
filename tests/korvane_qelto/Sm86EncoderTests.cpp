// Round trip of every word builder of the lowering: base words and field
// encoders (AmpereWords, AmpereHandlerForms) and the Lowerer's encoders fill
// fields with random values; our opcode table must decode the word to the
// intended form, and the decoder's instruction records must read back the
// values put in.
#include "AmpereLoweringTestSupport.h"
#include "Sm86LoweredForms.h"

#include "Quelmar.Graphics.Shader/Decoders/InstRecords.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "korvane_qelto/AmpereHandlerForms.h"
#include "korvane_qelto/AmpereWords.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

using namespace AmpereTest;
using namespace Quelmar::Graphics::Shader::Decoders;
using korvane_qelto::AmpereHandlerForms;
using korvane_qelto::AmpereWords;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using F = AmpereHandlerForms;
using W = AmpereWords;

// Reads a field through a record; writes a value into its field.
using Reader = std::int64_t (*)(std::uint64_t word);
using Writer = std::uint64_t (*)(std::int64_t value);

// The unary plus turns the captureless lambda into a plain function pointer, which is what Reader
// holds. The record is built afresh from the word on each call, and the cast lets accessors that
// return bool, an enum or an integer share one signature.
#define READ(Record, Field)                                                                                  \
    +[](std::uint64_t word) -> std::int64_t { return static_cast<std::int64_t>(Record(word).Field()); }

// One field of a form: where it lies, whether it is signed, how the decoder
// reads it (none: the decoder has no record for the form) and how the
// lowering writes it (none: AmpereWords::Field).
struct FieldCheck
{
    // Lowest bit of the field, counted from bit 0 of the 64-bit word. The mask check and the
    // generic writer both use it, so it must agree with the place where Write puts the value.
    int Position = 0;
    // Width in bits. It bounds the random values, so a value never needs cutting by the writer in
    // the round trip.
    int Width = 1;
    // Decides how the test value is made from random bits: sign-extended from Width bits, or
    // masked to them. A signed field therefore needs a reader that sign-extends too, or negative
    // values would not compare equal.
    bool Signed = false;
    // With a null reader the value is still written, and the form and mask checks still run, but
    // nothing compares the value read back.
    Reader Read = nullptr;
    // Takes the value before any shift; the writer does the positioning itself.
    Writer Write = nullptr;
};

// Unsigned field with no writer of its own, so the round trip places it through W::Field with this
// position and width. Single flags use it with width 1.
FieldCheck Field(int position, int width, Reader read = nullptr)
{
    return {position, width, false, read, nullptr};
}
// Destination register in bits 0-7. The writer goes through W::Rd rather than the generic field
// writer, so the encoder the lowering uses is the one being tested. The other register helpers do
// the same.
FieldCheck Rd(Reader read = nullptr)
{
    return {0, 8, false, read, +[](std::int64_t v) { return W::Rd(static_cast<std::uint32_t>(v)); }};
}
// First source register in bits 8-15, directly above Rd.
FieldCheck Ra(Reader read = nullptr)
{
    return {8, 8, false, read, +[](std::int64_t v) { return W::Ra(static_cast<std::uint32_t>(v)); }};
}
// Second source register in bits 20-27. Bits 16-19 between Ra and Rb hold the guard.
FieldCheck Rb(Reader read = nullptr)
{
    return {20, 8, false, read, +[](std::int64_t v) { return W::Rb(static_cast<std::uint32_t>(v)); }};
}
// Third source register in bits 39-46. Forms without Rc reuse these bits for flags or a predicate
// operand, as the entries with fields at bit 39 show.
FieldCheck Rc(Reader read = nullptr)
{
    return {39, 8, false, read, +[](std::int64_t v) { return W::Rc(static_cast<std::uint32_t>(v)); }};
}
// Immediate in bits 20-51, so it takes the place of Rb and Rc. A form with this field has its
// flags from bit 52 upwards, such as the carry bits of IADD32I at 52 and 53.
FieldCheck Imm32(Reader read = nullptr)
{
    return {20, 32, false, read, +[](std::int64_t v) { return W::Imm32(static_cast<std::uint32_t>(v)); }};
}
// The signed field of the table: bits 20-43, values from -0x800000 to 0x7fffff. All ones stands
// for -1, so the writer gets the signed value without a cast to an unsigned type.
FieldCheck Offset24(Reader read = nullptr)
{
    return {20, 24, true, read, +[](std::int64_t v) { return W::Offset24(v); }};
}
// Bits 16-19: the predicate index in the low three, negation in the fourth. A value of 7 is PT,
// which means unguarded, and 15 is PT negated.
FieldCheck Guard(Reader read = nullptr)
{
    return {16, 4, false, read, +[](std::int64_t v) { return W::Predicate(static_cast<std::uint32_t>(v)); }};
}
// A 4-bit predicate operand: index, then negation.
FieldCheck PredicateOperand(int position, Reader read = nullptr)
{
    // The writers are per position: a field encoder takes no state.
    Writer write = nullptr;
    // The position is a constant inside each lambda because a lambda that captured it could not
    // become a Writer. Every position other than 12 and 29 gets the writer for bit 39, so a
    // predicate operand at a new position needs its own case; the table passes 12, 29 and 39.
    switch (position)
    {
    case 12:
        write = +[](std::int64_t v) { return W::PredicateOperand(static_cast<std::uint32_t>(v), 12); };
        break;
    case 29:
        write = +[](std::int64_t v) { return W::PredicateOperand(static_cast<std::uint32_t>(v), 29); };
        break;
    default:
        write = +[](std::int64_t v) { return W::PredicateOperand(static_cast<std::uint32_t>(v), 39); };
        break;
    }
    // Position is stored beside the writer so that the mask check and the failure message name the
    // bits the writer fills.
    return {position, 4, false, read, write};
}

// One word builder under test: a base word, the decoder entry it must map to, and the fields that
// may be ORed into it.
struct EncoderCase
{
    // Shown in the trace of a failure, which is otherwise the same text for every entry.
    std::string Name;
    // The fixed bits of the form. Fields are added by OR, so their bits must be clear here; a set
    // bit would show up as a wrong value in the all-zero round wherever the field has a reader.
    std::uint64_t Base = 0;
    // Identifies the form: the opcode table entry found for a word is compared with this one. It
    // is never called here.
    InstEmitter Emitter = nullptr;
    // The fields must not overlap, since all are ORed into one word and then read back separately.
    // Bits that the base word fixes on purpose are left out of the list.
    std::vector<FieldCheck> Fields;
};

// Guard index and negation read back as one 4-bit value.
std::int64_t GuardOf(std::uint32_t index, bool negated)
{
    // Matches the layout of the 4-bit field, so the result can be compared with the written value
    // directly: index 3 negated gives 3 | 8 = 11, and index 7 not negated gives 7.
    return static_cast<std::int64_t>(index | (negated ? 8u : 0u));
}

// Table of all builders, built on the first call and kept for the rest of the run.
const std::vector<EncoderCase>& Cases()
{
    // Two entries can share an emitter and differ in what the base word fixes. IADD32I.CC lists no
    // carry fields, while IADD32I lists bits 52 and 53 as fields; ISETP.LT.U32 likewise leaves out
    // the compare, sign and combine fields that ISETP lists.
    static const std::vector<EncoderCase> cases = {
        // AmpereWords.
        {"MOV", W::MovR, &InstEmit::MovR, {Rd(READ(InstMovR, Rd)), Rb(READ(InstMovR, Rb)), Guard()}},
        {"MOV constant",
         W::MovC,
         &InstEmit::MovC,
         {Rd(READ(InstMovC, Rd)), Field(20, 14, READ(InstMovC, CbufOffset)),
          Field(34, 5, READ(InstMovC, CbufSlot)), Guard()}},
        {"MOV32I",
         W::Mov32i,
         &InstEmit::Mov32i,
         {Rd(READ(InstMov32i, Rd)), Imm32(READ(InstMov32i, Imm32)), Guard()}},
        {"LOP32I",
         W::Lop32i,
         &InstEmit::Lop32i,
         {Rd(READ(InstLop32i, Rd)), Ra(READ(InstLop32i, Ra)), Imm32(READ(InstLop32i, Imm32)),
          Field(53, 2, READ(InstLop32i, LogicOp)), Guard()}},
        {"FMUL32I", W::Fmul32i, &InstEmit::Fmul32i, {Rd(), Ra(), Imm32(), Guard()}},
        {"IADD3",
         W::Iadd3R,
         &InstEmit::Iadd3R,
         {Rd(READ(InstIadd3R, Rd)), Ra(READ(InstIadd3R, Ra)), Rb(READ(InstIadd3R, Rb)),
          Rc(READ(InstIadd3R, Rc)), Field(49, 1, READ(InstIadd3R, NegC)),
          Field(50, 1, READ(InstIadd3R, NegB)), Field(51, 1, READ(InstIadd3R, NegA)), Guard()}},
        {"SEL",
         W::SelR,
         &InstEmit::SelR,
         {Rd(READ(InstSelR, Rd)), Ra(READ(InstSelR, Ra)), Rb(READ(InstSelR, Rb)),
          PredicateOperand(
              39, +[](std::uint64_t w) { return GuardOf(InstSelR(w).SrcPred(), InstSelR(w).SrcPredInv()); }),
          Guard()}},
        {"ISETP.LT.U32",
         W::IsetpLtU,
         &InstEmit::IsetpR,
         {Field(3, 3, READ(InstIsetpR, DestPred)), Ra(READ(InstIsetpR, Ra)), Rb(READ(InstIsetpR, Rb)),
          Guard()}},
        {"IADD32I.CC",
         W::Iadd32iCc,
         &InstEmit::Iadd32i,
         {Rd(READ(InstIadd32i, Rd)), Ra(READ(InstIadd32i, Ra)), Imm32(READ(InstIadd32i, Imm32)), Guard()}},
        {"P2R",
         W::P2rI,
         &InstEmit::P2rI,
         {Rd(READ(InstP2rI, Rd)), Ra(READ(InstP2rI, Ra)), Field(20, 8, READ(InstP2rI, Imm20)),
          Field(41, 2, READ(InstP2rI, ByteSel)), Guard()}},
        {"R2P",
         W::R2pI,
         &InstEmit::R2pI,
         {Ra(READ(InstR2pI, Ra)), Field(20, 8, READ(InstR2pI, Imm20)), Field(41, 2, READ(InstR2pI, ByteSel)),
          Guard()}},
        {"LDL", W::Ldl, &InstEmit::Ldl, {Rd(), Ra(), Offset24(), Field(48, 3), Guard()}},
        {"STL", W::Stl, &InstEmit::Stl, {Rd(), Ra(), Offset24(), Field(48, 3), Guard()}},
        {"BRA",
         W::Bra,
         &InstEmit::Bra,
         {Field(0, 5, READ(InstBra, Ccc)), Offset24(READ(InstBra, Offset)),
          Guard(+[](std::uint64_t w) { return GuardOf(InstBra(w).Pred(), InstBra(w).PredInv()); })}},
        {"CAL", W::Cal, &InstEmit::Cal, {Offset24(READ(InstCal, Offset))}},
        {"RET", W::Ret, &InstEmit::Ret, {Field(0, 5), Guard(+[](std::uint64_t w) {
                                             // The record gives index and negation through
                                             // separate accessors, so GuardOf joins them into the
                                             // 4-bit value that was written. The field at bit 0
                                             // has no reader here, so it is covered by the form
                                             // and mask checks alone.
                                             return GuardOf(InstRet(w).Pred(), InstRet(w).PredInv());
                                         })}},
        {"EXIT", W::Exit, &InstEmit::Exit, {Field(0, 5, READ(InstExit, Ccc)), Guard(+[](std::uint64_t w) {
                                                return GuardOf(InstExit(w).Pred(), InstExit(w).PredInv());
                                            })}},
        {"KIL", W::Kil, &InstEmit::Kil, {Field(0, 5), Guard(+[](std::uint64_t w) {
                                             return GuardOf(InstKil(w).Pred(), InstKil(w).PredInv());
                                         })}},
        {"MEMBAR", W::Membar, &InstEmit::Membar, {Field(8, 2), Guard()}},
        // The offset is read as the 16 bits written; the record's reading is
        // signed.
        {"LDC",
         W::Ldc,
         &InstEmit::Ldc,
         {Rd(READ(InstLdc, Rd)), Ra(READ(InstLdc, Ra)),
          Field(
              20, 16, +[](std::uint64_t w) { return std::int64_t{InstLdc(w).Offset() & 0xffff}; }),
          Field(36, 5, READ(InstLdc, Slot)), Field(44, 2, READ(InstLdc, AddressMode)),
          Field(48, 3, READ(InstLdc, Size)), Guard()}},

        // AmpereHandlerForms: floating point.
        {"FADD",
         F::FaddR,
         &InstEmit::FaddR,
         {Rd(), Ra(), Rb(), Field(39, 2), Field(44, 3), Field(48, 3), Guard()}},
        {"FMUL",
         F::FmulR,
         &InstEmit::FmulR,
         {Rd(), Ra(), Rb(), Field(39, 6), Field(48, 1), Field(50, 1), Guard()}},
        {"FFMA", F::FfmaR, &InstEmit::FfmaR, {Rd(), Ra(), Rb(), Rc(), Field(47, 7), Guard()}},
        {"FMNMX",
         F::FmnmxR,
         &InstEmit::FmnmxR,
         {Rd(), Ra(), Rb(), PredicateOperand(39), Field(44, 3), Field(48, 2), Guard()}},
        {"FMNMX immediate",
         F::FmnmxI,
         &InstEmit::FmnmxI,
         {Rd(), Ra(), Field(20, 19), PredicateOperand(39), Guard()}},
        {"MUFU",
         F::Mufu,
         &InstEmit::Mufu,
         {Rd(READ(InstMufu, Rd)), Ra(READ(InstMufu, Ra)), Field(20, 4, READ(InstMufu, MufuOp)),
          Field(46, 1, READ(InstMufu, AbsA)), Field(48, 1, READ(InstMufu, NegA)), Guard()}},
        {"F2F",
         F::F2fR,
         &InstEmit::F2fR,
         {Rd(READ(InstF2fR, Rd)), Field(8, 2, READ(InstF2fR, DstFmt)), Field(10, 2, READ(InstF2fR, SrcFmt)),
          Rb(READ(InstF2fR, Rb)),
          Field(
              39, 2, +[](std::uint64_t w) { return static_cast<std::int64_t>(InstF2fR(w).RoundMode()) & 3; }),
          Field(41, 1, READ(InstF2fR, Sh)),
          Field(
              42, 1,
              +[](std::uint64_t w) { return static_cast<std::int64_t>(InstF2fR(w).RoundMode()) >> 2; }),
          Field(44, 1), Field(45, 1, READ(InstF2fR, NegB)), Field(49, 1, READ(InstF2fR, AbsB)),
          Field(50, 1, READ(InstF2fR, Sat)), Guard()}},
        {"FSETP", F::FsetpR, &InstEmit::FsetpR, {Field(0, 8), Ra(), Rb(), Field(39, 13), Guard()}},
        {"FSET", F::FsetR, &InstEmit::FsetR, {Rd(), Ra(), Rb(), Field(39, 8), Field(48, 8), Guard()}},

        // Conversions.
        {"F2I",
         F::F2iR,
         &InstEmit::F2iR,
         {Rd(READ(InstF2iR, Rd)),
          Field(
              8, 2, +[](std::uint64_t w) { return static_cast<std::int64_t>(InstF2iR(w).IDstFmt()) & 3; }),
          Field(10, 2, READ(InstF2iR, SrcFmt)),
          Field(
              12, 1, +[](std::uint64_t w) { return static_cast<std::int64_t>(InstF2iR(w).IDstFmt()) >> 2; }),
          Rb(READ(InstF2iR, Rb)), Field(39, 2, READ(InstF2iR, RoundMode)), Field(41, 1, READ(InstF2iR, Sh)),
          Field(44, 1), Field(45, 1, READ(InstF2iR, NegB)), Field(49, 1, READ(InstF2iR, AbsB)), Guard()}},
        {"I2F",
         F::I2fR,
         &InstEmit::I2fR,
         {Rd(READ(InstI2fR, Rd)), Field(8, 2, READ(InstI2fR, DstFmt)),
          Field(
              10, 2, +[](std::uint64_t w) { return static_cast<std::int64_t>(InstI2fR(w).ISrcFmt()) & 3; }),
          Field(
              13, 1, +[](std::uint64_t w) { return static_cast<std::int64_t>(InstI2fR(w).ISrcFmt()) >> 2; }),
          Rb(READ(InstI2fR, Rb)), Field(39, 2), Field(41, 2, READ(InstI2fR, ByteSel)),
          Field(45, 1, READ(InstI2fR, NegB)), Field(49, 1, READ(InstI2fR, AbsB)), Guard()}},

        // Integer arithmetic and logic.
        {"IADD",
         F::IaddR,
         &InstEmit::IaddR,
         {Rd(READ(InstIaddR, Rd)), Ra(READ(InstIaddR, Ra)), Rb(READ(InstIaddR, Rb)),
          Field(43, 1, READ(InstIaddR, X)), Field(47, 1, READ(InstIaddR, WriteCC)), Guard()}},
        {"IADD32I",
         F::Iadd32i,
         &InstEmit::Iadd32i,
         {Rd(READ(InstIadd32i, Rd)), Ra(READ(InstIadd32i, Ra)), Imm32(READ(InstIadd32i, Imm32)),
          Field(52, 1, READ(InstIadd32i, WriteCC)), Field(53, 1, READ(InstIadd32i, X)), Guard()}},
        {"IMAD",
         F::ImadR,
         &InstEmit::ImadR,
         {Rd(READ(InstImadR, Rd)), Ra(READ(InstImadR, Ra)), Rb(READ(InstImadR, Rb)), Rc(READ(InstImadR, Rc)),
          Field(48, 1, READ(InstImadR, ASigned)), Field(53, 1, READ(InstImadR, BSigned)), Guard()}},
        {"IMUL",
         F::ImulR,
         &InstEmit::ImulR,
         {Rd(READ(InstImulR, Rd)), Ra(READ(InstImulR, Ra)), Rb(READ(InstImulR, Rb)),
          Field(39, 1, READ(InstImulR, Hilo)), Field(40, 1, READ(InstImulR, ASigned)),
          Field(41, 1, READ(InstImulR, BSigned)), Guard()}},
        {"IMNMX",
         F::ImnmxR,
         &InstEmit::ImnmxR,
         {Rd(READ(InstImnmxR, Rd)), Ra(READ(InstImnmxR, Ra)), Rb(READ(InstImnmxR, Rb)),
          PredicateOperand(
              39,
              +[](std::uint64_t w) { return GuardOf(InstImnmxR(w).SrcPred(), InstImnmxR(w).SrcPredInv()); }),
          Field(48, 1, READ(InstImnmxR, Signed)), Guard()}},
        {"ISCADD",
         F::IscaddR,
         &InstEmit::IscaddR,
         {Rd(READ(InstIscaddR, Rd)), Ra(READ(InstIscaddR, Ra)), Rb(READ(InstIscaddR, Rb)),
          Field(39, 5, READ(InstIscaddR, Shift)), Field(47, 1, READ(InstIscaddR, WriteCC)), Field(48, 1),
          Guard()}},
        {"ISETP",
         F::IsetpR,
         &InstEmit::IsetpR,
         {Field(0, 3, READ(InstIsetpR, DestPredInv)), Field(3, 3, READ(InstIsetpR, DestPred)),
          Ra(READ(InstIsetpR, Ra)), Rb(READ(InstIsetpR, Rb)),
          PredicateOperand(
              39,
              +[](std::uint64_t w) { return GuardOf(InstIsetpR(w).SrcPred(), InstIsetpR(w).SrcPredInv()); }),
          Field(45, 2, READ(InstIsetpR, BoolOp)), Field(48, 1, READ(InstIsetpR, Signed)),
          Field(49, 3, READ(InstIsetpR, Cond)), Guard()}},
        {"LOP",
         F::LopR,
         &InstEmit::LopR,
         {Rd(READ(InstLopR, Rd)), Ra(READ(InstLopR, Ra)), Rb(READ(InstLopR, Rb)),
          Field(39, 1, READ(InstLopR, NegA)), Field(40, 1, READ(InstLopR, NegB)),
          Field(41, 2, READ(InstLopR, LogicOp)), Field(43, 1, READ(InstLopR, X)),
          Field(44, 2, READ(InstLopR, PredicateOp)), Field(47, 1, READ(InstLopR, WriteCC)),
          Field(48, 3, READ(InstLopR, LopDestPred)), Guard()}},
        {"LOP3",
         F::Lop3R,
         &InstEmit::Lop3R,
         {Rd(READ(InstLop3R, Rd)), Ra(READ(InstLop3R, Ra)), Rb(READ(InstLop3R, Rb)), Rc(READ(InstLop3R, Rc)),
          Field(28, 8, READ(InstLop3R, Lut)), Field(36, 2, READ(InstLop3R, PredicateOp)),
          Field(48, 3, READ(InstLop3R, LopDestPred)), Guard()}},
        {"SHF.L",
         F::ShfLR,
         &InstEmit::ShfLR,
         {Rd(READ(InstShfLR, Rd)), Ra(READ(InstShfLR, Ra)), Rb(READ(InstShfLR, Rb)), Rc(READ(InstShfLR, Rc)),
          Field(37, 2, READ(InstShfLR, MaxShift)), Field(50, 1, READ(InstShfLR, M)), Guard()}},
        {"SHF.R",
         F::ShfRR,
         &InstEmit::ShfRR,
         {Rd(READ(InstShfRR, Rd)), Ra(READ(InstShfRR, Ra)), Rb(READ(InstShfRR, Rb)), Rc(READ(InstShfRR, Rc)),
          Field(37, 2, READ(InstShfRR, MaxShift)), Field(50, 1, READ(InstShfRR, M)), Guard()}},
        {"SHL",
         F::ShlR,
         &InstEmit::ShlR,
         {Rd(READ(InstShlR, Rd)), Ra(READ(InstShlR, Ra)), Rb(READ(InstShlR, Rb)),
          Field(39, 1, READ(InstShlR, M)), Guard()}},
        {"SHL immediate",
         F::ShlI,
         &InstEmit::ShlI,
         {Rd(READ(InstShlI, Rd)), Ra(READ(InstShlI, Ra)), Field(20, 19, READ(InstShlI, Imm20)),
          Field(39, 1, READ(InstShlI, M)), Guard()}},
        {"SHR",
         F::ShrR,
         &InstEmit::ShrR,
         {Rd(READ(InstShrR, Rd)), Ra(READ(InstShrR, Ra)), Rb(READ(InstShrR, Rb)),
          Field(39, 1, READ(InstShrR, M)), Field(48, 1, READ(InstShrR, Signed)), Guard()}},
        {"SHR immediate",
         F::ShrI,
         &InstEmit::ShrI,
         {Rd(READ(InstShrI, Rd)), Ra(READ(InstShrI, Ra)), Field(20, 19, READ(InstShrI, Imm20)),
          Field(39, 1, READ(InstShrI, M)), Field(40, 1, READ(InstShrI, Brev)), Guard()}},
        {"BFE immediate",
         F::BfeI,
         &InstEmit::BfeI,
         {Rd(READ(InstBfeI, Rd)), Ra(READ(InstBfeI, Ra)), Field(20, 19, READ(InstBfeI, Imm20)),
          Field(40, 1, READ(InstBfeI, Brev)), Field(48, 1, READ(InstBfeI, Signed)), Guard()}},
        {"PRMT",
         F::PrmtR,
         &InstEmit::PrmtR,
         {Rd(READ(InstPrmtR, Rd)), Ra(READ(InstPrmtR, Ra)), Rb(READ(InstPrmtR, Rb)), Rc(READ(InstPrmtR, Rc)),
          Field(48, 4, READ(InstPrmtR, PMode)), Guard()}},
        {"FLO",
         F::FloR,
         &InstEmit::FloR,
         {Rd(READ(InstFloR, Rd)), Rb(READ(InstFloR, Rb)), Field(40, 1, READ(InstFloR, NegB)),
          Field(41, 1, READ(InstFloR, Sh)), Field(47, 1), Field(48, 1, READ(InstFloR, Signed)), Guard()}},
        {"POPC",
         F::PopcR,
         &InstEmit::PopcR,
         {Rd(READ(InstPopcR, Rd)), Rb(READ(InstPopcR, Rb)), Field(40, 1, READ(InstPopcR, NegB)), Guard()}},
        {"PSETP",
         F::Psetp,
         &InstEmit::Psetp,
         {Field(0, 3, READ(InstPsetp, DestPredInv)), Field(3, 3, READ(InstPsetp, DestPred)),
          PredicateOperand(
              12,
              +[](std::uint64_t w) { return GuardOf(InstPsetp(w).Src2Pred(), InstPsetp(w).Src2PredInv()); }),
          Field(24, 2, READ(InstPsetp, BoolOpAB)),
          PredicateOperand(
              29,
              +[](std::uint64_t w) { return GuardOf(InstPsetp(w).Src1Pred(), InstPsetp(w).Src1PredInv()); }),
          PredicateOperand(
              39,
              +[](std::uint64_t w) { return GuardOf(InstPsetp(w).SrcPred(), InstPsetp(w).SrcPredInv()); }),
          Field(45, 2, READ(InstPsetp, BoolOp)), Guard()}},

        // Attributes, special registers and memory.
        {"ALD",
         F::Ald,
         &InstEmit::Ald,
         {Rd(READ(InstAld, Rd)), Ra(READ(InstAld, Ra)), Field(20, 11, READ(InstAld, Imm11)),
          Field(32, 1, READ(InstAld, O)), Rc(READ(InstAld, Rc)), Field(47, 2, READ(InstAld, Size)), Guard()}},
        {"AST",
         F::Ast,
         &InstEmit::Ast,
         {Rd(READ(InstAst, Rd)), Ra(READ(InstAst, Ra)), Field(20, 11, READ(InstAst, Imm11)), Rc(),
          Field(47, 2, READ(InstAst, Size)), Guard()}},
        {"IPA",
         F::Ipa,
         &InstEmit::Ipa,
         {Rd(READ(InstIpa, Rd)), Ra(READ(InstIpa, Ra)), Rb(READ(InstIpa, Rb)),
          Field(28, 10, READ(InstIpa, Imm10)), Field(38, 1, READ(InstIpa, Idx)), Field(47, 3),
          Field(51, 1, READ(InstIpa, Sat)), Field(52, 2), Field(54, 2, READ(InstIpa, Mode)), Guard()}},
        {"S2R", F::S2r, &InstEmit::S2r, {Rd(READ(InstS2r, Rd)), Field(20, 8, READ(InstS2r, SReg)), Guard()}},
        {"LDS", F::Lds, &InstEmit::Lds, {Rd(), Ra(), Offset24(), Field(48, 3), Guard()}},
        {"STS", F::Sts, &InstEmit::Sts, {Rd(), Ra(), Offset24(), Field(48, 3), Guard()}},
        {"LDG", F::Ldg, &InstEmit::Ldg, {Rd(), Ra(), Offset24(), Field(45, 1), Field(48, 3), Guard()}},
        {"STG", F::Stg, &InstEmit::Stg, {Rd(), Ra(), Offset24(), Field(45, 1), Field(48, 3), Guard()}},
        {"ATOM",
         F::Atom,
         &InstEmit::Atom,
         {Rd(), Ra(), Rb(), Field(28, 20), Field(48, 1), Field(49, 3), Field(52, 4), Guard()}},
        {"ATOM.CAS", F::AtomCas, &InstEmit::AtomCas, {Rd(), Ra(), Rb(), Field(48, 1), Guard()}},
        {"ATOMS",
         F::Atoms,
         &InstEmit::Atoms,
         {Rd(), Ra(), Rb(), Field(28, 1), Field(30, 22), Field(52, 4), Guard()}},
        {"RED",
         F::Red,
         &InstEmit::Red,
         {Rd(), Ra(), Field(20, 3), Field(23, 3), Field(28, 20), Field(48, 1), Guard()}},
    };
    // The table has static storage, so the reference stays valid while the test loops over it.
    return cases;
}

#undef READ

// Sign-extends the low width bits of value.
std::int64_t SignExtend(std::uint64_t value, int width)
{
    // The top bit of the field. The shift needs a width from 1 to 64, and the mask below needs one
    // under 64.
    const std::uint64_t sign = std::uint64_t{1} << (width - 1);
    // Drops everything above the field, so random 64-bit input can be passed in as it is.
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    // Flipping the sign bit and subtracting its weight extends the sign without a branch. For
    // width 24, 0xffffff becomes 0x7fffff - 0x800000 = -1, while 0x7fffff becomes 0xffffff -
    // 0x800000 = 0x7fffff and is unchanged.
    return static_cast<std::int64_t>(((value & mask) ^ sign)) - static_cast<std::int64_t>(sign);
}

// For each builder, fills all fields at once, then asks three independent sources about the word:
// the opcode table for its form, the lowered-form table for its field mask, and the instruction
// record for each value.
TEST(Sm86EncoderTest, FieldsOfEveryBaseWordReadBackThroughTheRecords)
{
    // The fixed seed makes a failure repeat on the next run. One generator serves all entries in
    // order, so inserting an entry changes the random values of those after it.
    std::mt19937_64 random(86);
    for (const EncoderCase& c : Cases())
    {
        SCOPED_TRACE(c.Name);
        // The base word alone is the form, with every field clear.
        EXPECT_EQ(InstTable::GetOp(0, c.Base).Emitter, c.Emitter);
        // Two fixed patterns and 254 random ones for each builder.
        for (int round = 0; round < 256; ++round)
        {
            // Round 0 sets every field to all ones, round 1 to zero.
            std::vector<std::int64_t> values;
            // Starts again from the bare base word, since bits ORed in by the previous round could
            // not be cleared.
            std::uint64_t word = c.Base;
            for (const FieldCheck& field : c.Fields)
            {
                // The two fixed rounds draw nothing from the generator.
                const std::uint64_t bits = round == 0 ? ~std::uint64_t{0} : round == 1 ? 0 : random();
                // Keeps the value inside the range of its field. With all ones, a 4-bit field gets
                // 15 and the signed 24-bit offset gets -1. The unsigned mask relies on widths
                // below 64.
                const std::int64_t value =
                    field.Signed ? SignExtend(bits, field.Width)
                                 : static_cast<std::int64_t>(bits & ((std::uint64_t{1} << field.Width) - 1));
                // Kept in the order of c.Fields, because the read-back loop pairs the two by
                // index.
                values.push_back(value);
                // The builder's own encoder is used where there is one, so an encoder that shifts
                // to the wrong place is caught by the reader or by the form check.
                word |= field.Write != nullptr
                            ? field.Write(value)
                            : W::Field(static_cast<std::uint64_t>(value), field.Position, field.Width);
            }
            // No combination of field values may turn the word into another instruction. A failed
            // ASSERT leaves the whole test, so the entries after this one are then not run.
            ASSERT_EQ(InstTable::GetOp(0, word).Emitter, c.Emitter)
                << "word 0x" << korvane_qelto::AmpereLowering::Hex(word, 16) << " changes form";
            // The lookup is done on the filled word, not on the base word. The null check below
            // must come before the form is dereferenced in the mask loop.
            const LoweredForm* form = LoweredFormOf(word);
            ASSERT_NE(form, nullptr);
            // Every field the builder fills is a field of the form (forms
            // the lowering writes as one fixed word have none).
            for (const FieldCheck& field : c.Fields)
            {
                // A form whose FixedMask covers all 64 bits has no variable bits to compare. The
                // condition does not depend on the field, so the loop ends at its first step and
                // the read-back below still runs.
                if (form->FixedMask == ~std::uint64_t{0})
                {
                    break;
                }
                // Moves a run of Width ones to the field's place: width 4 at position 39 gives
                // bits 39-42. Comparing the masked value with the mask demands every bit of the
                // field, not just some of them.
                const std::uint64_t mask = ((std::uint64_t{1} << field.Width) - 1) << field.Position;
                EXPECT_EQ(form->Fields & mask, mask) << form->Name << " bits " << field.Position;
            }
            // Runs after the word is complete, so a field that spills into its neighbour changes
            // the value read there.
            for (std::size_t i = 0; i < c.Fields.size(); ++i)
            {
                // Null readers must be skipped; the values list still has an entry for such a
                // field, so the indices stay aligned.
                if (c.Fields[i].Read != nullptr)
                {
                    // Compares the decoder's view with the value before encoding, so writer and
                    // reader have to agree on position, width and sign.
                    ASSERT_EQ(c.Fields[i].Read(word), values[i])
                        << "field at bit " << c.Fields[i].Position << " of 0x"
                        << korvane_qelto::AmpereLowering::Hex(word, 16);
                }
            }
        }
    }
}

// Field values wider than their field are cut to it and never reach the
// opcode bits.
TEST(Sm86EncoderTest, FieldEncodersKeepToTheirBits)
{
    // 0x1ff is nine ones. Without the cut, the ninth would land on bit 8, the lowest bit of Ra.
    EXPECT_EQ(W::Rd(0x1ff), 0xffu);
    EXPECT_EQ(W::Ra(0x1ff), 0xff00u);
    // The ninth bit would fall on bit 28, where other forms keep further fields, such as the table
    // of LOP3.
    EXPECT_EQ(W::Rb(0x1ff), std::uint64_t{0xff} << 20);
    EXPECT_EQ(W::Rc(0x1ff), std::uint64_t{0xff} << 39);
    // 0x1f is five ones; the fifth would land on bit 20, the lowest bit of Rb and of the
    // immediates.
    EXPECT_EQ(W::Predicate(0x1f), std::uint64_t{0xf} << 16);
    EXPECT_EQ(W::PredicateOperand(0x1f, 39), std::uint64_t{0xf} << 39);
    // A negative offset is all ones above bit 23 as well, so without the cut it would overwrite
    // everything from bit 44 up.
    EXPECT_EQ(W::Offset24(-1), std::uint64_t{0xffffff} << 20);
    // 0x1000000 has just bit 24 set, the first one outside the field, so nothing remains.
    EXPECT_EQ(W::Offset24(0x1000000), 0u);
    // The field ends exactly at bit 63, the highest place a 4-bit field can have.
    EXPECT_EQ(W::Field(~std::uint64_t{0}, 60, 4), std::uint64_t{0xf} << 60);
    EXPECT_EQ(W::Bit(true, 47), std::uint64_t{1} << 47);
    // A false flag adds nothing to the word, so it can be ORed in without a condition.
    EXPECT_EQ(W::Bit(false, 47), 0u);
}

// The check every lowered word goes through refuses words the lowering must
// not write.
TEST(Sm86EncoderTest, LoweredWordCheckRefusesWhatTheLoweringMustNotWrite)
{
    // A word, the label printed when it fails, and the answer expected from the check.
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
        // True when the check must accept the word.
        bool Lowered;
    };
    // Most refused words differ from an acceptable one in a single place. Ra of MOV would be
    // ignored by a looser check; clearing 0xf at bit 39 removes the whole lane mask, while
    // clearing 0x1000 removes one lane of MOV32I. Bit 44 of LDL is the first bit above its 24-bit
    // offset. The accepted rows show that the check does not simply refuse everything.
    const Case cases[] = {
        {"MOV R1, R2", W::MovR | W::PredicatePT | W::Rb(2) | W::Rd(1), true},
        {"MOV with Ra set (no field of the form)", W::MovR | W::PredicatePT | W::Ra(3) | W::Rd(1), false},
        {"MOV without its lane mask", (W::MovR & ~(std::uint64_t{0xf} << 39)) | W::PredicatePT, false},
        {"MOV32I with a partial lane mask", (W::Mov32i & ~std::uint64_t{0x1000}) | W::PredicatePT, false},
        {"CAL with a predicate", W::Cal | W::PredicatePT, false},
        {"CAL", W::Cal | W::Offset24(-8), true},
        {"MEMBAR at level 2", W::Membar | W::PredicatePT | W::Field(2, 8, 2), false},
        {"BAR.SYNC on barrier 1", F::BarSync | W::Field(1, 8, 8), false},
        {"LDL", W::Ldl | W::Size32 | W::PredicatePT | W::Offset24(0x100) | W::Ra(255) | W::Rd(188), true},
        {"LDL with bit 44 set", W::Ldl | W::PredicatePT | W::Bit(true, 44), false},
        {"BFE immediate with bit 56 (immediate sign) set", F::BfeI | W::PredicatePT | W::Bit(true, 56),
         false},
        {"a form the lowering never writes (XMAD)", 0x5b00000000070000, false},
        {"no form at all", 0, false},
    };
    for (const Case& c : cases)
    {
        // The cast gives a plain bool to compare with the expected answer. EXPECT lets the
        // remaining rows run after a mismatch.
        EXPECT_EQ(static_cast<bool>(IsLoweredWord(c.Word)), c.Lowered) << c.Name;
    }
}

// The fixed words decode to their instruction with the fields they stand
// for.
TEST(Sm86EncoderTest, FixedWordsAreTheirInstructions)
{
    // The final EXIT must be unconditional in both ways: condition code T, and predicate 7 without
    // negation, which is PT. Any other value could let execution run past the end of the program.
    EXPECT_EQ(InstTable::GetOp(0, W::FinalExit).Emitter, &InstEmit::Exit);
    EXPECT_EQ(InstExit(W::FinalExit).Ccc(), Ccc::T);
    EXPECT_EQ(InstExit(W::FinalExit).Pred(), 7u);
    EXPECT_FALSE(InstExit(W::FinalExit).PredInv());
    EXPECT_TRUE(IsLoweredWord(W::FinalExit));

    // BAR is used as one whole word, so its mode and guard are checked by shifting the raw bits.
    EXPECT_EQ(InstTable::GetOp(0, F::BarSync).Emitter, &InstEmit::Bar);
    EXPECT_TRUE(IsLoweredWord(F::BarSync));
    // Three bits from bit 32 select the kind of barrier; zero is the one wanted here.
    EXPECT_EQ((F::BarSync >> 32) & 7, 0u) << "BAR.SYNC";
    // All four guard bits are compared, so a negated PT, which would read 15, fails as well.
    EXPECT_EQ((F::BarSync >> 16) & 15, 7u) << "PT";

    // ISETP.LT.U32 (with the second destination its encoder adds) and
    // ISETP.NE.U32 against RZ: unsigned compares, second destination PT,
    // combined with PT by AND.
    for (const auto& [word, cond] :
         {std::pair{W::IsetpLtU | W::PT, IComp::Lt}, std::pair{F::IsetpNeZero | W::PredicatePT, IComp::Ne}})
    {
        // The same checks apply to both words; just the expected condition differs. PT as second
        // destination discards that result, and PT combined by AND leaves the compare result as it
        // is.
        const InstIsetpR isetp(word);
        EXPECT_EQ(InstTable::GetOp(0, word).Emitter, &InstEmit::IsetpR);
        EXPECT_EQ(isetp.Cond(), cond);
        EXPECT_FALSE(isetp.Signed());
        EXPECT_EQ(isetp.DestPredInv(), 7u);
        EXPECT_EQ(isetp.SrcPred(), 7u);
        EXPECT_FALSE(isetp.SrcPredInv());
        EXPECT_EQ(isetp.BoolOp(), BoolOp::And);
    }
    // Register 255 reads as zero, which makes this a test for a nonzero Ra. The other word has no
    // fixed second source, so this check stays outside the loop.
    EXPECT_EQ(InstIsetpR(F::IsetpNeZero).Rb(), 255u);

    // IADD writing the carry, and IADD adding it: unguarded.
    const InstIaddR cc(F::AddWritingCarry(1, 2, 3));
    // The first add produces the carry and must not consume one: a carry left by earlier code
    // would otherwise change the result.
    EXPECT_TRUE(cc.WriteCC());
    EXPECT_FALSE(cc.X());
    // Three different registers are passed, so swapped arguments cannot go unnoticed.
    EXPECT_EQ(cc.Rd(), 1u);
    EXPECT_EQ(cc.Ra(), 2u);
    EXPECT_EQ(cc.Rb(), 3u);
    // The counterpart of the add above: it consumes the carry and leaves the condition code alone.
    // Used in this order, the two add the low and then the high halves of a 64-bit value.
    const InstIaddR x(F::AddWithCarry(4, 5, 6));
    EXPECT_FALSE(x.WriteCC());
    EXPECT_TRUE(x.X());
    EXPECT_EQ(x.Rd(), 4u);
    EXPECT_EQ(x.Ra(), 5u);
    EXPECT_EQ(x.Rb(), 6u);
    // Both words carry 7 in the guard bits, so neither half of a carry chain can be skipped on its
    // own.
    for (const std::uint64_t word : {F::AddWritingCarry(1, 2, 3), F::AddWithCarry(4, 5, 6)})
    {
        EXPECT_EQ((word >> 16) & 15, 7u);
        EXPECT_TRUE(IsLoweredWord(word));
    }
}

// The Lowerer's encoders with random arguments: the records read back the
// registers, values and predicates handed in, and the guard when guarded.
TEST(Sm86EncoderTest, LowererEncodersReadBackThroughTheRecords)
{
    // A fixed seed again, separate from the round trip test, so changes to the table there do not
    // alter the values here.
    std::mt19937_64 random(1986);
    // Covers all 256 register numbers, 255 included, which is the zero register.
    const auto reg = [&random] { return static_cast<int>(random() % 256); };
    // Keeps the low 32 bits of the 64-bit draw.
    const auto u32 = [&random] { return static_cast<std::uint32_t>(random()); };
    // One Lowerer serves all rounds. The test calls its encoders directly, sets Guard before them
    // and reads the words they append to Code.
    AmpereLowering::Lowerer lowerer({}, true, nullptr, nullptr, -1, {});
    for (int round = 0; round < 512; ++round)
    {
        // All sixteen values: eight predicate indices, each plain and negated.
        const std::uint32_t guard = static_cast<std::uint32_t>(random() % 16);
        const bool guarded = random() % 2 == 0;
        // An unguarded word must carry PT, whatever Guard holds at the time. This is the value
        // expected from each encoder that takes the guarded flag.
        const std::int64_t expectedGuard = guarded ? guard : 7;
        // Guard holds the bits already shifted into place, as W::Predicate returns them, not the
        // index.
        lowerer.Guard = W::Predicate(guard);
        // Leaves Code with the words of this round alone, which the decode check at the end of the
        // round relies on.
        lowerer.Code.clear();
        // Looks at the newest word and has to be called after an encoder has appended one, because
        // back() on an empty vector is undefined.
        const auto last = [&lowerer] { return lowerer.Code.back(); };
        // Reads the guard straight from the word, so it also works for forms such as FMUL32I,
        // whose fields are not read through a record here.
        const auto guardOf = [](std::uint64_t word) { return static_cast<std::int64_t>((word >> 16) & 15); };

        // The four registers are drawn independently and may coincide. All encoders of the round
        // share them.
        int d = reg();
        int a = reg();
        int b = reg();
        int c = reg();
        lowerer.Mov(d, b, guarded);
        EXPECT_EQ(InstTable::GetOp(0, last()).Emitter, &InstEmit::MovR);
        EXPECT_EQ(InstMovR(last()).Rd(), static_cast<std::uint32_t>(d));
        EXPECT_EQ(InstMovR(last()).Rb(), static_cast<std::uint32_t>(b));
        EXPECT_EQ(guardOf(last()), expectedGuard);

        // Used again by the LOP32I and FMUL32I checks below.
        const std::uint32_t immediate = u32();
        lowerer.Mov32i(d, immediate, guarded);
        EXPECT_EQ(InstTable::GetOp(0, last()).Emitter, &InstEmit::Mov32i);
        EXPECT_EQ(InstMov32i(last()).Rd(), static_cast<std::uint32_t>(d));
        EXPECT_EQ(InstMov32i(last()).Imm32(), immediate);
        EXPECT_EQ(guardOf(last()), expectedGuard);

        // Slots 0 to 17, all of which fit the 5-bit slot field.
        const int slot = static_cast<int>(random() % 18);
        // A byte offset rounded down to a multiple of 4, from 0 to 0xfffc, because the instruction
        // can address whole words only.
        const int offset = static_cast<int>(random() % 0x10000) & ~3;
        lowerer.MovC(d, slot, offset, guarded);
        EXPECT_EQ(InstTable::GetOp(0, last()).Emitter, &InstEmit::MovC);
        EXPECT_EQ(InstMovC(last()).Rd(), static_cast<std::uint32_t>(d));
        EXPECT_EQ(InstMovC(last()).CbufSlot(), static_cast<std::uint32_t>(slot));
        // The 14-bit field counts words, so it is scaled back to bytes. The largest offset 0xfffc
        // is stored as 0x3fff, which just fills the field.
        EXPECT_EQ(InstMovC(last()).CbufOffset() * 4, static_cast<std::uint32_t>(offset));
        EXPECT_EQ(guardOf(last()), expectedGuard);

        // Draws 0, 1 or 2; the fourth value of the 2-bit operation field is not used here.
        const std::uint32_t op = static_cast<std::uint32_t>(random() % 3);
        lowerer.Lop32i(d, a, immediate, op);
        EXPECT_EQ(InstTable::GetOp(0, last()).Emitter, &InstEmit::Lop32i);
        EXPECT_EQ(InstLop32i(last()).Rd(), static_cast<std::uint32_t>(d));
        EXPECT_EQ(InstLop32i(last()).Ra(), static_cast<std::uint32_t>(a));
        EXPECT_EQ(InstLop32i(last()).Imm32(), immediate);
        EXPECT_EQ(static_cast<std::uint32_t>(InstLop32i(last()).LogicOp()), op);
        // The encoder takes no arguments for these modifiers, so each must stay clear: an inverted
        // source or a carry input would change the result, and WriteCC would overwrite a carry
        // still in use.
        EXPECT_FALSE(InstLop32i(last()).NegA() || InstLop32i(last()).NegB() || InstLop32i(last()).X() ||
                     InstLop32i(last()).WriteCC());
        // This encoder has no guarded argument, so PT is expected even when Guard holds another
        // predicate.
        EXPECT_EQ(guardOf(last()), 7);

        // Checked for its form and for being unguarded; the register and immediate encoders it
        // shares with other forms are covered by the round trip test.
        lowerer.Fmul32i(d, a, immediate);
        EXPECT_EQ(InstTable::GetOp(0, last()).Emitter, &InstEmit::Fmul32i);
        EXPECT_EQ(guardOf(last()), 7);

        // Drawn separately from guarded, so all four combinations of the two flags come up over
        // the rounds.
        const bool negateB = random() % 2 == 0;
        lowerer.Iadd3(d, a, b, c, guarded, negateB);
        const InstIadd3R iadd3(last());
        EXPECT_EQ(InstTable::GetOp(0, last()).Emitter, &InstEmit::Iadd3R);
        EXPECT_EQ(iadd3.Rd(), static_cast<std::uint32_t>(d));
        EXPECT_EQ(iadd3.Ra(), static_cast<std::uint32_t>(a));
        EXPECT_EQ(iadd3.Rb(), static_cast<std::uint32_t>(b));
        EXPECT_EQ(iadd3.Rc(), static_cast<std::uint32_t>(c));
        EXPECT_EQ(iadd3.NegB(), negateB);
        // NegB is the one negation the caller can ask for; the other two sources are always added
        // as they are.
        EXPECT_FALSE(iadd3.NegA() || iadd3.NegC());
        EXPECT_EQ(guardOf(last()), expectedGuard);

        // Same layout as a guard: the low three bits are the index and bit 3 negates.
        const std::uint32_t predicate = static_cast<std::uint32_t>(random() % 16);
        lowerer.Sel(d, a, b, predicate, guarded);
        const InstSelR sel(last());
        EXPECT_EQ(InstTable::GetOp(0, last()).Emitter, &InstEmit::SelR);
        EXPECT_EQ(sel.Rd(), static_cast<std::uint32_t>(d));
        EXPECT_EQ(sel.Ra(), static_cast<std::uint32_t>(a));
        EXPECT_EQ(sel.Rb(), static_cast<std::uint32_t>(b));
        // A predicate of 11 must read back as index 11 & 7 = 3 and, since 11 >= 8, as negated.
        EXPECT_EQ(sel.SrcPred(), predicate & 7);
        EXPECT_EQ(sel.SrcPredInv(), predicate >= 8);
        EXPECT_EQ(guardOf(last()), expectedGuard);

        // Any of the eight predicates, 7 being PT, where the result is discarded.
        const int p = static_cast<int>(random() % 8);
        lowerer.IsetpLtU(p, a, b);
        const InstIsetpR isetp(last());
        EXPECT_EQ(InstTable::GetOp(0, last()).Emitter, &InstEmit::IsetpR);
        EXPECT_EQ(isetp.DestPred(), static_cast<std::uint32_t>(p));
        EXPECT_EQ(isetp.DestPredInv(), 7u);
        EXPECT_EQ(isetp.Ra(), static_cast<std::uint32_t>(a));
        EXPECT_EQ(isetp.Rb(), static_cast<std::uint32_t>(b));
        EXPECT_EQ(isetp.Cond(), IComp::Lt);
        EXPECT_FALSE(isetp.Signed());
        // Compared with guard itself, not with expectedGuard: this encoder has no way to ask for
        // an unguarded word.
        EXPECT_EQ(guardOf(last()), static_cast<std::int64_t>(guard)) << "ISETP always carries the guard";

        // The checks above look at the last word after each call. This one covers every word of
        // the round, including any that an encoder appended before its last.
        EXPECT_TRUE(AllDecode(lowerer.Code));
        // EXPECT failures do not stop the test, so the loop ends after the first failing round
        // rather than repeating the same mismatch up to 512 times.
        if (::testing::Test::HasFailure())
        {
            break;
        }
    }
}

} // namespace
