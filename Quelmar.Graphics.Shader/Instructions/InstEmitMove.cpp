/*
 * Translates guest move, select, predicate and special-register instructions into operations
 * appended to an EmitterContext. An emitter takes its decoded instruction from GetOp, turns the
 * fields into operands, builds a result and copies it to a register, predicate or flag. Forms that
 * differ in where one source comes from share a helper, as R2pR, R2pI and R2pC do. The C++ loops
 * and branches run during translation, whereas the Operand pointers stand for values of the
 * running shader, so a choice that depends on such a value has to be emitted as a
 * ConditionalSelect.
 */
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsMove.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/InputTopology.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitAluHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using namespace Decoders;

namespace
{

// The guest's subgroup (warp) has 32 lanes; its lane masks are one word.
constexpr std::int32_t GuestSubgroupSize = 32;

// Used by SelI and R2pI, whose immediates go through SignExtendImm20 before they become a
// constant.
Operand* Imm20(std::uint32_t imm20)
{
    return Const(InstEmitHelper::SignExtendImm20(imm20));
}

// The reference points into the TranslatorContext and must not outlive it. Among the special
// registers, ThreadKill and InvocationInfo come through here, so those two throw on a bare
// context.
const ShaderDefinitions& Definitions(const EmitterContext& context)
{
    if (context.TranslatorContext == nullptr)
    {
        throw Common::InvalidOperationException("A bare emitter context has no shader definitions.");
    }
    return context.TranslatorContext->Definitions;
}

// R2P and P2R move predicates P0-P6 (PT is never a target) or, with the
// condition-code form, the flags Z, N, C and V.
std::uint32_t R2pTargetCount(bool ccpr)
{
    return ccpr ? 4u : 7u;
}

Operand* R2pTarget(std::uint32_t index, bool ccpr)
{
    return ccpr ? Flag(static_cast<std::int32_t>(index)) : Pred(index);
}

// Gives the bit offset of the selected byte: selector 3 gives 24, so the highest predicate, index
// 6, sits at bit 30 and still fits in the word.
std::uint32_t ByteShift(ByteSel byteSel)
{
    // ByteSel is a 2-bit field; the mask keeps a stray value inside the word.
    return 8u * (static_cast<std::uint32_t>(byteSel) & 3u);
}

// Loads predicates or flags from one byte of value. With mask 0x05, byte 1 and value 0x0400,
// target 0 becomes false (bit 8 is clear), target 2 becomes true (bit 10 is set) and the others
// keep their state.
void EmitR2p(EmitterContext& context, Operand* value, Operand* mask, ByteSel byteSel, bool ccpr)
{
    std::uint32_t shift = ByteShift(byteSel);
    for (std::uint32_t i = 0; i < R2pTargetCount(ccpr); i++)
    {
        // The mask is tested at bit i without the byte shift; byteSel moves the position in value
        // alone.
        Operand* maskBit = BitwiseAnd(context, mask, ConstU(1u << i));
        Operand* selected = ICompareNotEqual(context, maskBit, Const(0));
        Operand* valueBit = BitwiseAnd(context, value, ConstU(1u << (shift + i)));
        Operand* set = ICompareNotEqual(context, valueBit, Const(0));
        Operand* target = R2pTarget(i, ccpr);
        // A target the mask leaves out is written back with its own current value, so the copy
        // below can be unconditional.
        Operand* result = ConditionalSelect(context, selected, set, target);
        Copy(context, R2pTarget(i, ccpr), result);
    }
}

// The reverse of EmitR2p: puts predicates or flags into one byte of value and writes the word to
// dest. With value 0xFFFFFFFF, mask 0x03, byte 1 and just P0 and P2 true, bits is 0x500, the
// shifted mask 0x300, the kept part 0xFFFFFCFF and the inserted part 0x100, giving 0xFFFFFDFF.
void EmitP2r(EmitterContext& context, Operand* value, Operand* dest, Operand* mask, ByteSel byteSel,
             bool ccpr)
{
    std::uint32_t shift = ByteShift(byteSel);

    // Without this cut, higher mask bits would shift into the bytes above the selected one and
    // clear them: mask 0x100 with byte 0 would wipe bit 8.
    mask = BitwiseAnd(context, mask, Const(0xFF));

    Operand* bits = Const(0);
    for (std::uint32_t i = 0; i < R2pTargetCount(ccpr); i++)
    {
        // Gathers the targets regardless of the mask, which is applied once after the loop. Bits
        // are placed at their final position, so they need no shift later.
        Operand* bit = ConditionalSelect(context, R2pTarget(i, ccpr), ConstU(1u << (i + shift)), Const(0));
        bits = BitwiseOr(context, bits, bit);
    }

    Operand* shifted = ShiftLeft(context, mask, ConstU(shift));
    Operand* keep = BitwiseNot(context, shifted);
    Operand* kept = BitwiseAnd(context, value, keep);
    // A mask bit with no target behind it, bit 7 for predicates or bits 4 to 7 for flags, finds
    // zero in bits and so clears that bit of the result.
    Operand* inserted = BitwiseAnd(context, bits, shifted);
    Operand* result = BitwiseOr(context, kept, inserted);
    // The write comes after the reads of value and mask, so dest may be the same register as
    // either of them.
    Copy(context, dest, result);
}

// Guest code sees lane ids 0-31 whatever the host's subgroup size.
Operand* EmitLoadSubgroupLaneId(EmitterContext& context)
{
    // The host size is asked for during translation, so the emitted code is fixed to that size.
    std::int32_t hostSize = context.GpuAccessor().QueryHostSubgroupSize();
    Operand* id = Load(context, StorageKind::Input, IoVariable::SubgroupLaneId);
    if (hostSize > GuestSubgroupSize)
    {
        // Lane 45 of a 64-lane host becomes guest lane 13. With 32 lanes or fewer the id is
        // already in range.
        return BitwiseAnd(context, id, Const(31));
    }
    return id;
}

// The host mask is a vector of words, word i for lanes 32i to 32i + 31; the
// guest gets the word of its own 32-lane group. Hosts wider than 128 lanes
// read word 0 beyond lane 127.
Operand* EmitLoadSubgroupMask(EmitterContext& context, IoVariable mask)
{
    std::int32_t hostSize = context.GpuAccessor().QueryHostSubgroupSize();
    if (hostSize <= GuestSubgroupSize)
    {
        return Load(context, StorageKind::Input, mask, Const(0));
    }

    Operand* id = Load(context, StorageKind::Input, IoVariable::SubgroupLaneId);
    // With two words, bit 5 of the lane id picks between them: lane 40 has it set and takes the
    // high word, lane 5 takes the low one.
    if (hostSize == 2 * GuestSubgroupSize)
    {
        Operand* low = Load(context, StorageKind::Input, mask, Const(0));
        Operand* high = Load(context, StorageKind::Input, mask, Const(1));
        Operand* upperHalf = BitwiseAnd(context, id, Const(32));
        return ConditionalSelect(context, upperHalf, high, low);
    }

    // Dividing the lane id by 32 gives the word index, so lane 70 uses word 2. Word 0 is the
    // starting result, and at most one comparison below can replace it.
    Operand* word = ShiftRightU32(context, id, Const(5));
    Operand* result = Load(context, StorageKind::Input, mask, Const(0));
    for (std::int32_t i = 1; i < 4; i++)
    {
        Operand* isWord = ICompareEqual(context, word, Const(i));
        Operand* wordMask = Load(context, StorageKind::Input, mask, Const(i));
        result = ConditionalSelect(context, isWord, wordMask, result);
    }
    return result;
}

// Tessellation and geometry read their input vertex count in bits 16 and up.
Operand* EmitInvocationInfo(EmitterContext& context)
{
    const ShaderDefinitions& definitions = Definitions(context);
    switch (definitions.Stage)
    {
    case ShaderStage::TessellationControl:
    case ShaderStage::TessellationEvaluation:
    {
        // The patch size is loaded when the shader runs, so the shift has to be emitted as well.
        Operand* vertices = Load(context, StorageKind::Input, IoVariable::PatchVertices);
        return ShiftLeft(context, vertices, Const(16));
    }
    case ShaderStage::Vertex:
    case ShaderStage::Geometry:
    {
        // Here the count follows from the topology known at translation, so the result is a plain
        // constant: three vertices give 0x30000.
        std::int32_t count = InputTopologyExtensions::GetInputVertexCount(definitions.GetInputTopology());
        return ConstU(static_cast<std::uint32_t>(count) << 16);
    }
    default:
        return Const(0);
    }
}

// Packs the thread id into one word with x from bit 0, y from bit 16 and z from bit 26. Thread (5,
// 3, 2) gives 0x08030005. The parts are not masked, so x must stay below 65536 and y below 1024 or
// they would run into the next field; z keeps its low 6 bits.
Operand* EmitThreadIdPacked(EmitterContext& context)
{
    Operand* x = Load(context, StorageKind::Input, IoVariable::ThreadId, Const(0));
    Operand* y = Load(context, StorageKind::Input, IoVariable::ThreadId, Const(1));
    Operand* z = Load(context, StorageKind::Input, IoVariable::ThreadId, Const(2));
    Operand* yShifted = ShiftLeft(context, y, Const(16));
    Operand* zShifted = ShiftLeft(context, z, Const(26));
    Operand* yz = BitwiseOr(context, yShifted, zShifted);
    return BitwiseOr(context, x, yz);
}

// Returns the value for S2r to copy. The switch has no default, so a register without a case drops
// through to the zero at the end and translation goes on.
Operand* EmitSpecialRegister(EmitterContext& context, SReg reg)
{
    switch (reg)
    {
    case SReg::LaneId:
        return EmitLoadSubgroupLaneId(context);
    case SReg::InvocationId:
        return Load(context, StorageKind::Input, IoVariable::InvocationId);
    case SReg::YDirection:
        return ConstF(1.0f);
    case SReg::ThreadKill:
        // The stage is checked first because the ThreadKill input is loaded for fragment shaders
        // alone; other stages read zero.
        if (Definitions(context).Stage == ShaderStage::Fragment)
        {
            return Load(context, StorageKind::Input, IoVariable::ThreadKill);
        }
        return Const(0);
    case SReg::InvocationInfo:
        return EmitInvocationInfo(context);
    case SReg::ThreadId:
        return EmitThreadIdPacked(context);
    case SReg::ThreadIdX:
        return Load(context, StorageKind::Input, IoVariable::ThreadId, Const(0));
    case SReg::ThreadIdY:
        return Load(context, StorageKind::Input, IoVariable::ThreadId, Const(1));
    case SReg::ThreadIdZ:
        return Load(context, StorageKind::Input, IoVariable::ThreadId, Const(2));
    case SReg::CtaIdX:
        return Load(context, StorageKind::Input, IoVariable::CtaId, Const(0));
    case SReg::CtaIdY:
        return Load(context, StorageKind::Input, IoVariable::CtaId, Const(1));
    case SReg::CtaIdZ:
        return Load(context, StorageKind::Input, IoVariable::CtaId, Const(2));
    case SReg::EqMask:
        return EmitLoadSubgroupMask(context, IoVariable::SubgroupEqMask);
    case SReg::LtMask:
        return EmitLoadSubgroupMask(context, IoVariable::SubgroupLtMask);
    case SReg::LeMask:
        return EmitLoadSubgroupMask(context, IoVariable::SubgroupLeMask);
    case SReg::GtMask:
        return EmitLoadSubgroupMask(context, IoVariable::SubgroupGtMask);
    case SReg::GeMask:
        return EmitLoadSubgroupMask(context, IoVariable::SubgroupGeMask);
    }
    return Const(0);
}

} // namespace

void InstEmit::MovR(EmitterContext& context)
{
    InstMovR op = context.GetOp<InstMovR>();
    Copy(context, Reg(op.Rd()), Reg(op.Rb()));
}

void InstEmit::MovI(EmitterContext& context)
{
    InstMovI op = context.GetOp<InstMovI>();
    Copy(context, Reg(op.Rd()), ConstU(op.Imm20()));
}

void InstEmit::MovC(EmitterContext& context)
{
    InstMovC op = context.GetOp<InstMovC>();
    Copy(context, Reg(op.Rd()), Cbuf(op.CbufSlot(), op.CbufOffset()));
}

void InstEmit::Mov32i(EmitterContext& context)
{
    InstMov32i op = context.GetOp<InstMov32i>();
    Copy(context, Reg(op.Rd()), ConstU(op.Imm32()));
}

// A true predicate, after its optional inversion, selects Ra and a false one selects the second
// source. SelI and SelC differ just in that second source.
void InstEmit::SelR(EmitterContext& context)
{
    InstSelR op = context.GetOp<InstSelR>();
    Operand* pred = InstEmitHelper::GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    Operand* result = ConditionalSelect(context, pred, Reg(op.Ra()), Reg(op.Rb()));
    Copy(context, Reg(op.Rd()), result);
}

void InstEmit::SelI(EmitterContext& context)
{
    InstSelI op = context.GetOp<InstSelI>();
    Operand* pred = InstEmitHelper::GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    Operand* result = ConditionalSelect(context, pred, Reg(op.Ra()), Imm20(op.Imm20()));
    Copy(context, Reg(op.Rd()), result);
}

void InstEmit::SelC(EmitterContext& context)
{
    InstSelC op = context.GetOp<InstSelC>();
    Operand* pred = InstEmitHelper::GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    Operand* result = ConditionalSelect(context, pred, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()));
    Copy(context, Reg(op.Rd()), result);
}

// Ra holds the data and the second source the mask. The results go to predicates or flags, so no
// general register is written.
void InstEmit::R2pR(EmitterContext& context)
{
    InstR2pR op = context.GetOp<InstR2pR>();
    EmitR2p(context, Reg(op.Ra()), Reg(op.Rb()), op.ByteSel(), op.Ccpr());
}

// EmitR2p looks at mask bits 0 to 6 at most, so the sign extension in Imm20 cannot change the
// outcome.
void InstEmit::R2pI(EmitterContext& context)
{
    InstR2pI op = context.GetOp<InstR2pI>();
    EmitR2p(context, Reg(op.Ra()), Imm20(op.Imm20()), op.ByteSel(), op.Ccpr());
}

void InstEmit::R2pC(EmitterContext& context)
{
    InstR2pC op = context.GetOp<InstR2pC>();
    EmitR2p(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.ByteSel(), op.Ccpr());
}

// Ra supplies the bits that are kept and Rd receives the merged word, so Ra stays unchanged unless
// both name the same register.
void InstEmit::P2rR(EmitterContext& context)
{
    InstP2rR op = context.GetOp<InstP2rR>();
    EmitP2r(context, Reg(op.Ra()), Reg(op.Rd()), Reg(op.Rb()), op.ByteSel(), op.Ccpr());
}

// The immediate skips the Imm20 helper; EmitP2r keeps just its low 8 bits, so sign extension would
// make no difference.
void InstEmit::P2rI(EmitterContext& context)
{
    InstP2rI op = context.GetOp<InstP2rI>();
    EmitP2r(context, Reg(op.Ra()), Reg(op.Rd()), ConstU(op.Imm20()), op.ByteSel(), op.Ccpr());
}

void InstEmit::P2rC(EmitterContext& context)
{
    InstP2rC op = context.GetOp<InstP2rC>();
    EmitP2r(context, Reg(op.Ra()), Reg(op.Rd()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.ByteSel(),
            op.Ccpr());
}

// Computes (A op B) op C and stores it in a general register. With A true, B false, C true, AND
// first and OR second, the first step is false and the final result true.
void InstEmit::Pset(EmitterContext& context)
{
    InstPset op = context.GetOp<InstPset>();

    // All three inversions come before the first combination.
    Operand* a = InstEmitHelper::GetPredicate(context, op.Src2Pred(), op.Src2PredInv());
    Operand* b = InstEmitHelper::GetPredicate(context, op.Src1Pred(), op.Src1PredInv());
    Operand* c = InstEmitHelper::GetPredicate(context, op.SrcPred(), op.SrcPredInv());

    Operand* result = InstEmitAluHelper::GetPredLogicalOp(context, op.BoolOpAB(), a, b);
    result = InstEmitAluHelper::GetPredLogicalOp(context, op.BoolOp(), result, c);

    // With BVal the register gets float 1.0 or 0, whose bits are the same as those of 0.0f.
    // Without it the logical result is copied as it stands.
    if (op.BVal())
    {
        result = ConditionalSelect(context, result, ConstF(1.0f), Const(0));
    }

    Copy(context, Reg(op.Rd()), result);
}

// Like Pset up to the first combination, but the outcome goes to predicates. SetPredicatePair gets
// both A op B and its complement, with C still separate.
void InstEmit::Psetp(EmitterContext& context)
{
    InstPsetp op = context.GetOp<InstPsetp>();

    Operand* a = InstEmitHelper::GetPredicate(context, op.Src2Pred(), op.Src2PredInv());
    Operand* b = InstEmitHelper::GetPredicate(context, op.Src1Pred(), op.Src1PredInv());

    Operand* result = InstEmitAluHelper::GetPredLogicalOp(context, op.BoolOpAB(), a, b);
    // Must be taken before C is involved, since it is the complement of A op B alone. A bitwise
    // not inverts a truth value only where true is all ones; the complement of 1 would still be
    // nonzero.
    Operand* inverse = BitwiseNot(context, result);
    Operand* c = InstEmitHelper::GetPredicate(context, op.SrcPred(), op.SrcPredInv());

    InstEmitHelper::SetPredicatePair(context, op.BoolOp(), result, inverse, c, op.DestPred(),
                                     op.DestPredInv());
}

void InstEmit::S2r(EmitterContext& context)
{
    InstS2r op = context.GetOp<InstS2r>();
    Operand* result = EmitSpecialRegister(context, op.SReg());
    Copy(context, Reg(op.Rd()), result);
}

} // namespace Quelmar::Graphics::Shader::Instructions
