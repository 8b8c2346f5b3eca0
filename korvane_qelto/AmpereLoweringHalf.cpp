#include "korvane_qelto/AmpereHandlerForms.h"
#include "korvane_qelto/AmpereLoweringLowerer.h"

namespace korvane_qelto
{

// Instructions on pairs of 16-bit floats packed in one register. HADD2,
// HMUL2, HFMA2 and HSETP2 move their fields to the 64-bit twin; HMNMX2, the
// packing F2FP, HFMA2.RELU and HADD2 with a single-precision result are
// built from conversions, single-precision instructions and integer bit
// manipulation.

using W = AmpereWords;
using F = AmpereHandlerForms;

namespace
{

constexpr std::uint32_t SwizzleF32 = 1;
constexpr std::uint32_t SwizzleH0H0 = 2;
constexpr std::uint32_t SwizzleH1H1 = 3;

constexpr std::uint32_t OpHadd2 = 0x30;
constexpr std::uint32_t OpHfma2 = 0x31;
constexpr std::uint32_t OpHmul2 = 0x32;

// Operand forms whose C (2, 3) or B (4, 5) is an immediate or a constant.
constexpr bool CIsImmediate(std::uint32_t form) { return form == 2 || form == 3; }

// Scratch registers of the emulations.
constexpr int WideA = 244;
constexpr int WideB = 245;
constexpr int HalfLow = 246;
constexpr int HalfHigh = 247;
constexpr int ReluResult = 248;
constexpr int ReluMagnitude = 249;
constexpr int ReluMask = 250;

// F2F.F32.F16 d <- one half of the operand: the swizzle picks it, F16 takes
// the half of the lane.
std::uint64_t WidenHalf(int d, const AmpereLowering::Lowerer::HalfOperand& operand, int lane)
{
    const bool high = operand.Swizzle == SwizzleH1H1 || (operand.Swizzle == 0 && lane == 1);
    return F::Widen(d, operand.Register, high, operand.Negate, operand.Absolute);
}

} // namespace

AmpereLowering::Lowerer::HalfOperand AmpereLowering::Lowerer::HalfSrc(int operand, int scratch)
{
    const std::uint32_t form = Form();
    if (operand == 0)
    {
        return {Gpr(Current.Bits(24, 8)), Current.Bits(74, 2), Current.Bit(73), Current.Bit(72)};
    }
    const bool special = operand == 1 ? (form == 4 || form == 5) : CIsImmediate(form);
    if (!special && (form == 6 || form == 7))
    {
        throw Fail("half operand in a uniform register");
    }
    if (special)
    {
        if (form == 2 || form == 4)
        {
            Mov32i(scratch, Current.Bits(32, 32), false);
            return {scratch, 0, false, false};
        }
        const CbufOperand cbuf = Cbuf();
        MovC(scratch, cbuf.Slot, cbuf.Offset, false);
        return {scratch, Current.Bits(60, 2), Current.Bit(62), Current.Bit(63)};
    }
    if (operand == 2 || CIsImmediate(form))
    {
        return {Gpr(Current.Bits(64, 8)), Current.Bits(81, 2), Current.Bit(83), Current.Bit(84)};
    }
    return {Gpr(Current.Bits(32, 8)), Current.Bits(60, 2), Current.Bit(62), Current.Bit(63)};
}

void AmpereLowering::Lowerer::Half(std::uint64_t base)
{
    const std::uint32_t kind = Opcode() & 0x1ff;
    const bool relu = kind == OpHfma2 && Current.Bit(79);
    // HADD2 with an immediate or constant C adds it as its second operand.
    const int secondOperand = kind == OpHadd2 && CIsImmediate(Form()) ? 2 : 1;
    const int d = Gpr(Current.Bits(16, 8));

    if (kind == OpHadd2 && Current.Bit(78))
    {
        // Bits 76, 79 and 91 are refused in every other HADD2 as well.
        if (Current.Bits(24, 8) != RZ || Current.Bit(76) || Current.Bit(77) || Current.Bit(79) ||
            Current.Bit(91) || Current.Bits(81, 10) != 0)
        {
            throw Fail("HADD2.F32 mode");
        }
        const HalfOperand b = HalfSrc(secondOperand, F::TempB);
        if (b.Swizzle != SwizzleH0H0 && b.Swizzle != SwizzleH1H1)
        {
            throw Fail("HADD2.F32 mode");
        }
        // RZ + one half of B. With a negated RZ (-0.0, the form the compiler
        // writes) the sum is that half as a single-precision value. +0.0
        // (plain or absolute RZ) turns a -0.0 half into +0.0, so that form
        // adds RZ to the converted half.
        if (Current.Bit(72))
        {
            Emit((WidenHalf(d, b, 0) & ~W::PredicatePT) | Guard);
            return;
        }
        Emit(WidenHalf(F::TempB, b, 0));
        Emit(F::FaddR | Guard | W::Rd(d) | W::Ra(F::TempB) | W::Rb(RZ));
        return;
    }
    if (relu && (Current.Bit(77) || Current.Bits(85, 2) != 0 || Current.Bits(87, 4) != 7))
    {
        throw Fail("HFMA2.RELU mode");
    }
    const bool modifiersSet = kind == OpHfma2 ? Current.Bits(85, relu ? 2 : 6) != 0 : Current.Bits(81, 10) != 0;
    if (Current.Bit(78) || (Current.Bit(79) && !relu) || Current.Bit(91) || modifiersSet)
    {
        throw Fail("half arithmetic mode");
    }
    if (kind == OpHadd2 && Current.Bit(76))
    {
        throw Fail("HADD2 mode");
    }

    const HalfOperand a = HalfSrc(0, F::TempA);
    const HalfOperand b = HalfSrc(secondOperand, F::TempB);
    const std::uint32_t rounding = Current.Bit(76) ? 2 : (Current.Bit(80) ? 1 : 0);
    std::uint64_t word = base | (relu ? W::PredicatePT : Guard) | W::Rd(relu ? ReluResult : d) |
                         W::Ra(a.Register) | W::Field(a.Swizzle, 47, 2) | W::Rb(b.Register) |
                         W::Field(b.Swizzle, 28, 2) | W::Bit(Current.Bit(77), 32);
    switch (kind)
    {
    case OpHadd2:
        word |= W::Bit(a.Negate, 43) | W::Bit(a.Absolute, 44) | W::Bit(b.Absolute, 30) | W::Bit(b.Negate, 31) |
                W::Field(Current.Bit(80) ? 1 : 0, 39, 2);
        break;
    case OpHmul2:
        word |= W::Bit(a.Absolute, 44) | W::Bit(b.Absolute, 30) | W::Bit(a.Negate != b.Negate, 31) |
                W::Field(rounding, 39, 2);
        break;
    default: {
        const HalfOperand c = HalfSrc(2, F::TempC);
        if (a.Absolute || b.Absolute || c.Absolute)
        {
            throw Fail("HFMA2 absolute operand");
        }
        word |= W::Bit(a.Negate != b.Negate, 31) | W::Rc(c.Register) | W::Field(c.Swizzle, 35, 2) |
                W::Bit(c.Negate, 30) | W::Field(rounding, 37, 2);
        break;
    }
    }
    Emit(word);
    if (!relu)
    {
        return;
    }
    // max(h, 0) per half, NaN kept: |h| + 0x3ff carries into bit 15 exactly
    // for NaN; the sign bits of the other halves become 0xffff masks.
    Lop32i(ReluMagnitude, ReluResult, 0x7fff7fff, F::And);
    Emit(F::AddImmediate(ReluMask, ReluMagnitude, 0x03ff03ff));
    Emit(F::AndRegisters(ReluMask, ReluResult, ReluMask, true, W::PredicatePT));
    Emit(F::ShiftRight(ReluMask, ReluMask, 15));
    Lop32i(ReluMask, ReluMask, 0x10001, F::And);
    // (mask << 16) - mask, ISCADD with B negated.
    Emit(F::IscaddR | W::PredicatePT | W::Rd(ReluMask) | W::Ra(ReluMask) | W::Rb(ReluMask) |
         W::Field(16, 39, 5) | W::Bit(true, 48));
    Emit(F::AndRegisters(d, ReluMagnitude, ReluMask, true, Guard));
}

void AmpereLowering::Lowerer::Hsetp2()
{
    const bool immediate = Opcode() == 0x434;
    // The guest combines with AND, OR or XOR; 3 would become the 64-bit
    // form's pass-through, which ignores the source predicate.
    if (Current.Bits(69, 2) == 3)
    {
        throw Fail("predicate combination");
    }
    // Bits 64-68 have no counterpart in either form.
    if (immediate && Current.Bits(64, 5) != 0)
    {
        throw Fail("HSETP2 mode");
    }
    std::uint64_t b = 0;
    if (immediate)
    {
        Mov32i(F::TempB, Current.Bits(32, 32), false);
        b = W::Rb(F::TempB);
    }
    else
    {
        if (Current.Bits(40, 20) != 0 || Current.Bits(64, 5) != 0)
        {
            throw Fail("HSETP2 mode");
        }
        b = W::Rb(Gpr(Current.Bits(32, 8))) | W::Field(Current.Bits(60, 2), 28, 2) | W::Bit(Current.Bit(62), 30) |
            W::Bit(Current.Bit(63), 31);
    }
    Emit(F::Hsetp2R | Guard | b | W::Field(Current.Bits(84, 3), 0, 3) | W::Field(Current.Bits(81, 3), 3, 3) |
         W::Bit(Current.Bit(80), 6) | W::Ra(Gpr(Current.Bits(24, 8))) | W::Field(Current.Bits(76, 4), 35, 4) |
         W::Field(Current.Bits(87, 4), 39, 4) | W::Bit(Current.Bit(72), 43) | W::Bit(Current.Bit(73), 44) |
         W::Field(Current.Bits(69, 2), 45, 2) | W::Field(Current.Bits(74, 2), 47, 2) | W::Bit(Current.Bit(71), 49));
}

void AmpereLowering::Lowerer::Hmnmx2()
{
    if (Current.Bits(76, 11) != 0 || Current.Bit(91))
    {
        throw Fail("HMNMX2 mode");
    }
    const HalfOperand a = HalfSrc(0, F::TempA);
    HalfOperand b;
    if (Opcode() == 0x840)
    {
        Mov32i(F::TempB, Current.Bits(32, 32), false);
        b = {F::TempB, 0, false, false};
    }
    else
    {
        b = HalfSrc(1, F::TempB);
    }
    if (a.Swizzle == SwizzleF32 || b.Swizzle == SwizzleF32)
    {
        throw Fail("HMNMX2 F32 operand");
    }
    const int d = Gpr(Current.Bits(16, 8));
    for (int i = 0; i < 2; ++i)
    {
        Emit(WidenHalf(WideA, a, i));
        Emit(WidenHalf(WideB, b, i));
        Emit(F::FmnmxR | W::PredicatePT | W::Rd(HalfLow + i) | W::Ra(WideA) | W::Rb(WideB) |
             W::PredicateOperand(Current.Bits(87, 4), 39));
        Emit(F::Narrow(HalfLow + i, HalfLow + i));
    }
    Emit(F::PackHalves(d, HalfHigh, HalfLow, Guard));
}

void AmpereLowering::Lowerer::F2fp()
{
    if (Current.Bits(62, 2) != 0 || Current.Bits(72, 6) != 0 || Current.Bits(79, 2) != 0 ||
        Current.Bits(81, 10) != 0 || Current.Bit(91))
    {
        throw Fail("F2FP mode");
    }
    const bool merge = Current.Bit(78);
    const int d = Gpr(Current.Bits(16, 8));
    const Operand low = Raw(1, F::TempB);
    if (merge)
    {
        // The third operand's low 16 bits become the high half unchanged.
        Mov(HalfHigh, Raw(2, F::TempC).Register, false);
    }
    else
    {
        Emit(F::Narrow(HalfHigh, Raw(0, F::TempA).Register));
    }
    Emit(F::Narrow(HalfLow, low.Register));
    Emit(F::PackHalves(d, HalfHigh, HalfLow, Guard));
}

} // namespace korvane_qelto
