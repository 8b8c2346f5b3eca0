#include "korvane_qelto/AmpereHandlerForms.h"
#include "korvane_qelto/AmpereLoweringLowerer.h"

#include <string>

namespace korvane_qelto
{

// Floating-point arithmetic, compares and selects. Each instruction becomes
// one 64-bit instruction of the same kind; modifiers the 64-bit form lacks
// are applied to a temporary copy of the operand first (R252 for A, R253 for
// B, R254 for C). Only the words that compute the result carry the guard.

using W = AmpereWords;
using F = AmpereHandlerForms;

namespace
{

// The F2F format fields: destination bits 8-9, source bits 10-11.
constexpr std::uint64_t F2fFormats(std::uint32_t destination, std::uint32_t source)
{
    return W::Field(destination, 8, 2) | W::Field(source, 10, 2);
}

// 2 pi: the sm86 sine and cosine take their argument in turns, ours in
// radians.
constexpr std::uint32_t TwoPi = 0x40c90fdb;

// Whether the form puts the second source in the third slot (forms 2 and 3:
// the register at bits 64-71, its absolute value and negation at bits
// 74-75). The float compares keep their predicate combination in bits 74-75,
// so for them the two readings cannot both hold and such a word is refused
// rather than read one way.
bool SecondSourceInThirdSlot(std::uint32_t form)
{
    return form == 2 || form == 3;
}

} // namespace

void AmpereLowering::Lowerer::Fadd()
{
    if (Current.Bits(81, 10) != 0)
    {
        throw Fail("FADD mode");
    }
    const Operand a = Raw(0, F::TempA);
    const Operand b = Raw(SecondSlot(), F::TempB);
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::FaddR | Guard | W::Rd(d) | W::Ra(a.Register) | W::Rb(b.Register) |
         W::Field(Current.Bits(78, 2), 39, 2) | W::Bit(Current.Bit(80), 44) | W::Bit(b.Negate, 45) |
         W::Bit(a.Absolute, 46) | W::Bit(a.Negate, 48) | W::Bit(b.Absolute, 49) |
         W::Bit(Current.Bit(77), 50));
}

void AmpereLowering::Lowerer::Fmul()
{
    const std::uint32_t scaleCode = Current.Bits(84, 3);
    if (Current.Bit(76) || Current.Bits(81, 3) != 0 || Current.Bits(87, 4) != 0 || scaleCode == 0)
    {
        throw Fail("FMUL mode");
    }
    // sm86 scale codes 1-7 (4 = none) as `MultiplyScale`.
    static constexpr std::uint32_t Scale[8] = {0, 3, 2, 1, 0, 6, 5, 4};
    const Operand a = Raw(0, F::TempA);
    const Operand b = Raw(1, F::TempB);
    const int ra = Mat(a.Register, a.Absolute, false, F::TempA);
    const int rb = Mat(b.Register, b.Absolute, false, F::TempB);
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::FmulR | Guard | W::Rd(d) | W::Ra(ra) | W::Rb(rb) | W::Field(Current.Bits(78, 2), 39, 2) |
         W::Field(Scale[scaleCode], 41, 3) | W::Bit(Current.Bit(80), 44) | W::Bit(a.Negate != b.Negate, 48) |
         W::Bit(Current.Bit(77), 50));
}

void AmpereLowering::Lowerer::Ffma()
{
    if (Current.Bit(76) || Current.Bits(81, 10) != 0)
    {
        throw Fail("FFMA mode");
    }
    const Operand a = Raw(0, F::TempA);
    const Operand b = Raw(1, F::TempB);
    const Operand c = Raw(2, F::TempC);
    const int ra = Mat(a.Register, a.Absolute, false, F::TempA);
    const int rb = Mat(b.Register, b.Absolute, false, F::TempB);
    const int rc = Mat(c.Register, c.Absolute, false, F::TempC);
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::FfmaR | Guard | W::Rd(d) | W::Ra(ra) | W::Rb(rb) | W::Rc(rc) | W::Bit(a.Negate != b.Negate, 48) |
         W::Bit(c.Negate, 49) | W::Bit(Current.Bit(77), 50) | W::Field(Current.Bits(78, 2), 51, 2) |
         W::Bit(Current.Bit(80), 53));
}

void AmpereLowering::Lowerer::Fmnmx()
{
    if (Current.Bits(74, 6) != 0 || Current.Bits(81, 6) != 0)
    {
        throw Fail("FMNMX mode");
    }
    const Operand a = Raw(0, F::TempA);
    const Operand b = Raw(SecondSlot(), F::TempB);
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::FmnmxR | Guard | W::Rd(d) | W::Ra(a.Register) | W::Rb(b.Register) |
         W::PredicateOperand(Current.Bits(87, 4), 39) | W::Bit(Current.Bit(80), 44) | W::Bit(b.Negate, 45) |
         W::Bit(a.Absolute, 46) | W::Bit(a.Negate, 48) | W::Bit(b.Absolute, 49));
}

void AmpereLowering::Lowerer::Mufu(std::uint32_t op)
{
    const std::uint32_t function = Current.Bits(74, 6);
    const bool half = Current.Bit(73);
    if (function > 8 || function == 6 || function == 7 || (half && op != 0x308) || (half && Current.Bit(61)))
    {
        throw Fail("MUFU operation " + std::to_string(function) + (half ? ".F16" : ""));
    }

    Operand source{F::TempB, false, false};
    if (op == 0x908)
    {
        Mov32i(F::TempB, Current.Bits(32, 32), false);
    }
    else if (!half)
    {
        source = Raw(1, F::TempB);
    }
    else
    {
        // The half-precision source is widened first; its modifiers go with
        // the conversion.
        const int b = Gpr(Current.Bits(32, 8));
        Emit(F::F2fR | W::PredicatePT | F2fFormats(F::FloatF32, F::FloatF16) | W::Rd(F::TempB) | W::Rb(b) |
             W::Bit(Current.Bit(60), 41) | W::Bit(Current.Bit(63), 45) | W::Bit(Current.Bit(62), 49));
    }

    if (function <= F::MufuSin)
    {
        const int s = Mat(source.Register, source.Absolute, source.Negate, F::TempB);
        Fmul32i(F::TempB, s, TwoPi);
        source = {F::TempB, false, false};
    }

    const std::uint64_t mufu = F::Mufu | W::Ra(source.Register) | W::Field(function, 20, 4) |
                               W::Bit(source.Absolute, 46) | W::Bit(source.Negate, 48);
    if (!half)
    {
        Emit(mufu | Guard | W::Rd(Gpr(Current.Bits(16, 8))));
        return;
    }
    Emit(mufu | W::PredicatePT | W::Rd(F::TempB));
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::F2fR | Guard | F2fFormats(F::FloatF16, F::FloatF32) | W::Rd(d) | W::Rb(F::TempB));
}

void AmpereLowering::Lowerer::Frnd()
{
    if (Current.Bits(75, 2) != 2 || Current.Bits(84, 2) != 2 || Current.Bits(81, 3) != 0 ||
        Current.Bits(86, 6) != 0)
    {
        throw Fail("FRND format");
    }
    const Operand b = Raw(1, F::TempB);
    const int d = Gpr(Current.Bits(16, 8));
    // Bit 42 with the rounding mode: round to an integral value.
    Emit(F::F2fR | Guard | F2fFormats(F::FloatF32, F::FloatF32) | W::Rd(d) | W::Rb(b.Register) |
         W::Field(Current.Bits(78, 2), 39, 2) | W::Bit(true, 42) | W::Bit(Current.Bit(80), 44) |
         W::Bit(b.Negate, 45) | W::Bit(b.Absolute, 49));
}

void AmpereLowering::Lowerer::Setp(bool isFloat)
{
    if (!isFloat)
    {
        // B's absolute-value and negation bits (62-63 for a register,
        // constant or uniform register; the immediate of form 4 owns them,
        // and in forms 2 and 3 B's bits 74-75 are the combination): the
        // 64-bit ISETP has no operand modifiers, so neither form takes them.
        const std::uint32_t form = Form();
        if (form != 2 && form != 3 && form != 4 && Current.Bits(62, 2) != 0)
        {
            throw Fail(Current.Bit(72) ? "ISETP.EX mode" : "ISETP mode");
        }
        if (Current.Bit(72))
        {
            SetpExtended();
            return;
        }
    }
    if (Current.Bits(74, 2) > 2)
    {
        throw Fail("predicate combination");
    }
    if (isFloat && SecondSourceInThirdSlot(Form()))
    {
        throw Fail("source form " + std::to_string(Form()));
    }
    const Operand a = Raw(0, F::TempA);
    const Operand b = Raw(1, F::TempB);
    std::uint64_t word = Guard | W::Field(Current.Bits(84, 3), 0, 3) | W::Field(Current.Bits(81, 3), 3, 3) |
                         W::Ra(a.Register) | W::Rb(b.Register) |
                         W::PredicateOperand(Current.Bits(87, 4), 39) | W::Field(Current.Bits(74, 2), 45, 2);
    if (isFloat)
    {
        word |= F::FsetpR | W::Bit(b.Negate, 6) | W::Bit(a.Absolute, 7) | W::Bit(a.Negate, 43) |
                W::Bit(b.Absolute, 44) | W::Bit(Current.Bit(80), 47) | W::Field(Current.Bits(76, 4), 48, 4);
    }
    else
    {
        word |= F::IsetpR | W::Bit(Current.Bit(73), 48) | W::Field(Current.Bits(76, 3), 49, 3);
    }
    Emit(word);
}

void AmpereLowering::Lowerer::Fset()
{
    if (Current.Bits(64, 8) != 0 || Current.Bits(74, 2) == 3 || Current.Bits(81, 6) != 0)
    {
        throw Fail("FSET output mode");
    }
    if (SecondSourceInThirdSlot(Form()))
    {
        throw Fail("source form " + std::to_string(Form()));
    }
    const Operand a = Raw(0, F::TempA);
    const Operand b = Raw(1, F::TempB);
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::FsetR | W::Bit(true, 52) | Guard | W::Rd(d) | W::Ra(a.Register) | W::Rb(b.Register) |
         W::PredicateOperand(Current.Bits(87, 4), 39) | W::Bit(a.Negate, 43) | W::Bit(b.Absolute, 44) |
         W::Field(Current.Bits(74, 2), 45, 2) | W::Field(Current.Bits(76, 4), 48, 4) | W::Bit(b.Negate, 53) |
         W::Bit(a.Absolute, 54) | W::Bit(Current.Bit(80), 55));
}

void AmpereLowering::Lowerer::Sel_(bool isFloat)
{
    int a = 0;
    int b = 0;
    if (isFloat)
    {
        a = FloatMat(0, F::TempA);
        b = FloatMat(1, F::TempB);
    }
    else
    {
        // The 64-bit SEL has no operand modifiers.
        const Operand first = Raw(0, F::TempA);
        const Operand second = Raw(1, F::TempB);
        if (first.Absolute || first.Negate || second.Absolute || second.Negate)
        {
            throw Fail("SEL mode");
        }
        a = first.Register;
        b = second.Register;
    }
    Sel(Gpr(Current.Bits(16, 8)), a, b, Current.Bits(87, 4), true);
}

void AmpereLowering::Lowerer::I2fp()
{
    // Only a 32-bit integer source into a single-precision result; bit 74
    // (signed) and the rounding mode vary. The conversion applies no
    // absolute value or negation of its source.
    const std::uint32_t mode = Current.Bits(64, 32) & ~((1u << 10) | (3u << 14) | (1u << 27));
    if (mode != 0x201000 || HasSourceModifier(true, true))
    {
        throw Fail("I2FP format");
    }
    const int b = Raw(1, F::TempB).Register;
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::I2fR | Guard | W::Field(F::FloatF32, 8, 2) | W::Field(F::Int32, 10, 2) | W::Rd(d) | W::Rb(b) |
         W::Bit(Current.Bit(74), 13) | W::Field(Current.Bits(78, 2), 39, 2));
}

} // namespace korvane_qelto
