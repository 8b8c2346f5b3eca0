#include "korvane_qelto/AmpereHandlerForms.h"
#include "korvane_qelto/AmpereLoweringLowerer.h"

namespace korvane_qelto
{

// Integer arithmetic, logic and shifts. The sm86 forms carry carries through
// predicates, 64-bit results and shifted high words, which the 64-bit
// format lacks; those become short sequences over fixed temporaries.

using W = AmpereWords;
using F = AmpereHandlerForms;

namespace
{

// Complemented operands of IADD3 with carries.
constexpr int ComplementA = 241;
constexpr int ComplementB = 242;
constexpr int ComplementC = 243;
// Sum, carry count and addend of IADD3 with carries.
constexpr int Sum = 244;
constexpr int Carries = 245;
constexpr int Addend = 246;
// Low and high product of IMAD.WIDE / IMAD.HI.
constexpr int ProductLow = 247;
constexpr int ProductHigh = 248;

constexpr std::uint32_t Never = F::NotPT;

} // namespace

void AmpereLowering::Lowerer::Iadd3_()
{
    const std::uint32_t op = Opcode();
    const std::uint32_t form = Form();
    const bool wideThird = form == 2 || form == 3;
    if (wideThird && (Current.Bit(63) || Current.Bit(75)))
    {
        throw Fail("IADD3 negation with a wide third source");
    }
    // Only negations have a place in the 64-bit IADD3: A's absolute value
    // (bit 73) and B's or a constant C's (bit 62) are refused.
    if (Current.Bit(73) || HasSourceModifier(true, false))
    {
        throw Fail("IADD3 mode");
    }
    const bool negA = Current.Bit(72);
    const bool negB = Current.Bit(63) && op != 0x810 && !wideThird;
    const bool negC = Current.Bit(75);
    const bool extended = Current.Bit(74);
    const std::uint32_t p = Current.Bits(81, 3);
    const std::uint32_t q = Current.Bits(84, 3);

    int a = Raw(0, F::TempA).Register;
    int b = Raw(1, F::TempB).Register;
    int c = Raw(2, F::TempC).Register;
    const int d = Gpr(Current.Bits(16, 8));

    if (!extended && p == W::PT && q == W::PT)
    {
        Emit(W::Iadd3R | Guard | W::Rd(d) | W::Ra(a) | W::Rb(b) | W::Rc(c) | W::Bit(negC, 49) |
             W::Bit(negB, 50) | W::Bit(negA, 51));
        return;
    }

    // The sum and its carries are counted in R244 (sum) and R245 (carries):
    // a negated operand is complemented, and without a carry-in the missing
    // +1 of each two's complement is added at the end.
    const auto complement = [this](int& reg, bool negate, int temporary)
    {
        if (negate)
        {
            Lop32i(temporary, reg, 0xffffffff, F::Xor);
            reg = temporary;
        }
    };
    complement(a, negA, ComplementA);
    complement(b, negB, ComplementB);
    complement(c, negC, ComplementC);
    const auto addc = [this](int x)
    {
        Emit(F::AddWritingCarry(Sum, Sum, x));
        Emit(F::AddWithCarry(Carries, Carries, F::RZ));
    };
    Emit(F::AddWritingCarry(Sum, a, b));
    Emit(F::AddWithCarry(Carries, F::RZ, F::RZ));
    addc(c);

    if (extended)
    {
        for (const int position : {87, 77})
        {
            const std::uint32_t carryIn = Current.Bits(position, 4);
            if (carryIn == Never)
            {
                continue;
            }
            Mov32i(Addend, 1, false);
            if (carryIn != W::PT)
            {
                Sel(Addend, Addend, F::RZ, carryIn, false);
            }
            addc(Addend);
        }
    }
    else
    {
        const int negated = (negA ? 1 : 0) + (negB ? 1 : 0) + (negC ? 1 : 0);
        if (negated != 0)
        {
            Mov32i(Addend, static_cast<std::uint32_t>(negated), false);
            addc(Addend);
        }
    }

    if (d != F::RZ)
    {
        Mov(d, Sum, true);
    }
    // The carry count (0-2, 3 only when three negated zeros are added) is
    // split so that P + Q is the count: a carry-in adds one for each
    // predicate, and IADD3.X takes P and Q as its two carry-ins for the high
    // word of a three-operand 64-bit sum. So P is set by any carry (AND 3)
    // and Q by a second (AND 2). When the guard is P, P is written last so
    // that Q is still guarded by the old value.
    const auto carryOut = [this](std::uint32_t predicate, std::uint32_t mask)
    {
        if (predicate == W::PT)
        {
            return;
        }
        Lop32i(Addend, Carries, mask, F::And);
        Emit(F::IsetpNeZero | Guard | W::Ra(Addend) | W::Field(predicate, 3, 3));
    };
    if (Current.Bits(12, 3) == p)
    {
        carryOut(q, 2);
        carryOut(p, 3);
    }
    else
    {
        carryOut(p, 3);
        carryOut(q, 2);
    }
}

void AmpereLowering::Lowerer::Imad()
{
    const std::uint32_t form = Form();
    const bool extended = Current.Bit(74);
    std::uint32_t allowed = 0xffu | (7u << 9) | (7u << 17) | (15u << 23);
    if (form == 6 || form == 7)
    {
        allowed |= 1u << 27;
    }
    // A constant or uniform addend (forms 3 and 7) takes its negation from
    // bit 63; a multiplicand at bits 32-39 has no modifier.
    const bool addendAt62 = form == 3 || form == 7;
    // Bit 75 negates the register at bits 64-71: the addend in forms 1, 4, 5
    // and 6, but the multiplicand in forms 2, 3 and 7, whose negation the
    // 64-bit IMAD has no place for; there it is refused rather than dropped.
    const bool multiplicandAt64 = form == 2 || addendAt62;
    if ((Current.Bits(64, 32) & ~allowed) != 0 || Current.Bits(81, 3) != W::PT ||
        (!extended && Current.Bits(87, 4) != Never) || HasSourceModifier(true, !addendAt62) ||
        (multiplicandAt64 && Current.Bit(75)))
    {
        throw Fail("IMAD mode");
    }
    const int a = Raw(0, F::TempA).Register;
    const int b = Raw(1, F::TempB).Register;
    const Operand addend = Raw(2, F::TempC);
    int c = addend.Register;
    // The negation of C sits with its operand: bit 75 for a register, bit
    // 63 for a constant or uniform register in the third slot. -RZ is zero,
    // but with a carry-in the complement of RZ is all ones.
    if (addend.Negate && (c != F::RZ || extended))
    {
        if (extended)
        {
            // With a carry-in the sm86 form adds the complement.
            Lop32i(F::TempC, c, 0xffffffff, F::Xor);
        }
        else
        {
            Iadd3(F::TempC, F::RZ, c, F::RZ, false, true);
        }
        c = F::TempC;
    }
    const int d = Gpr(Current.Bits(16, 8));
    const bool isSigned = Current.Bit(73);
    const auto imad = [&](int destination, std::uint64_t predicate)
    {
        Emit(F::ImadR | predicate | W::Rd(destination) | W::Ra(a) | W::Rb(b) | W::Rc(c) |
             W::Bit(isSigned, 48) | W::Bit(isSigned, 53));
    };
    if (!extended)
    {
        imad(d, Guard);
        return;
    }
    Mov32i(F::Scratch, 1, false);
    Sel(F::Scratch, F::Scratch, F::RZ, Current.Bits(87, 4), false);
    imad(F::TempA, W::PredicatePT);
    Iadd3(d, F::TempA, F::Scratch, F::RZ, true, false);
}

void AmpereLowering::Lowerer::ImadWide(std::uint32_t op)
{
    const std::uint32_t mode = Current.Bits(64, 32) & ~(0xffu | (1u << 9) | (7u << 17));
    // The multiplicand and the constant addend pair are only ever used as
    // they are: their modifiers (the pair's negation in bit 63, as IMAD's
    // constant addend has it) are refused.
    if (mode != (15u << 23) || Current.Bits(81, 3) != W::PT || HasSourceModifier(true, true))
    {
        throw Fail("IMAD.HI/WIDE mode");
    }
    const bool wide = op == 0x225 || op == 0x625 || op == 0x825;
    const bool isSigned = Current.Bit(73);

    const int a = Gpr(Current.Bits(24, 8));
    int b = F::TempB;
    switch (op)
    {
    case 0x825:
    case 0x827:
        Mov32i(F::TempB, Current.Bits(32, 32), false);
        break;
    case 0xa27:
    {
        const CbufOperand c = Cbuf();
        MovC(F::TempB, c.Slot, c.Offset, false);
        break;
    }
    case 0x625:
        b = Gpr(Current.Bits(64, 8));
        break;
    default:
        b = Gpr(Current.Bits(32, 8));
        break;
    }

    int low = F::RZ;
    int high = F::RZ;
    if (op == 0x625)
    {
        const CbufOperand c = Cbuf();
        // The high word is read at offset + 4, which must still fit the
        // constant move's word offset.
        if (c.Offset + 4 > 0xfffc)
        {
            throw Fail("IMAD.WIDE constant pair");
        }
        MovC(F::TempC, c.Slot, c.Offset, false);
        MovC(F::Scratch, c.Slot, c.Offset + 4, false);
        low = F::TempC;
        high = F::Scratch;
    }
    else
    {
        const std::uint32_t c = Current.Bits(64, 8);
        if (!IsZeroRegister(c))
        {
            if ((c & 1) != 0)
            {
                throw Fail("IMAD.WIDE odd addend pair");
            }
            low = Gpr(c, 2);
            high = low + 1;
        }
    }

    const std::uint32_t rd = Current.Bits(16, 8);
    if (wide && (rd == F::RZ || (rd & 1) != 0))
    {
        throw Fail("IMAD.WIDE destination pair");
    }
    const int d = Gpr(rd, wide ? 2 : 1);

    const std::uint64_t multiply =
        F::ImulR | W::PredicatePT | W::Ra(a) | W::Rb(b) | W::Bit(isSigned, 40) | W::Bit(isSigned, 41);
    Emit(multiply | W::Rd(ProductLow));
    Emit(multiply | W::Bit(true, 39) | W::Rd(ProductHigh));
    Emit(F::AddWritingCarry(ProductLow, ProductLow, low));
    Emit(F::AddWithCarry(ProductHigh, ProductHigh, high));
    if (wide)
    {
        Mov(d, ProductLow, true);
        Mov(d + 1, ProductHigh, true);
    }
    else
    {
        Mov(d, ProductHigh, true);
    }
}

void AmpereLowering::Lowerer::Iabs()
{
    std::uint32_t mode = Current.Bits(64, 32);
    if (Opcode() == 0xc13)
    {
        mode &= ~(1u << 27);
    }
    if (mode != 0 || HasSourceModifier(true, true))
    {
        throw Fail("IABS mode");
    }
    const int b = Raw(1, F::TempB).Register;
    const int d = Gpr(Current.Bits(16, 8));
    Iadd3(F::Scratch, F::RZ, b, F::RZ, false, true);
    Emit(F::ImnmxR | Guard | W::PredicateOperand(F::NotPT, 39) | W::Bit(true, 48) | W::Rd(d) | W::Ra(b) |
         W::Rb(F::Scratch));
}

void AmpereLowering::Lowerer::Lop3()
{
    if (Current.Bit(80) || Current.Bits(87, 4) != Never)
    {
        throw Fail("LOP3 predicate mode");
    }
    if (HasSourceModifier(true, true))
    {
        throw Fail("LOP3 mode");
    }
    const int a = Raw(0, F::TempA).Register;
    const int b = Raw(1, F::TempB).Register;
    const int c = Gpr(Current.Bits(64, 8));
    const std::uint32_t p = Current.Bits(81, 3);
    const int d = Gpr(Current.Bits(16, 8));
    // Predicate operation 3 sets P when the result is non-zero.
    const std::uint64_t predicate =
        p != W::PT ? W::Field(3, 36, 2) | W::Field(p, 48, 3) : W::Field(W::PT, 48, 3);
    Emit(F::Lop3R | Guard | W::Rd(d) | W::Ra(a) | W::Rb(b) | W::Rc(c) | W::Field(Current.Bits(72, 8), 28, 8) |
         predicate);
}

void AmpereLowering::Lowerer::Imnmx()
{
    if (HasSourceModifier(true, true))
    {
        throw Fail("IMNMX mode");
    }
    const int a = Raw(0, F::TempA).Register;
    const int b = Raw(1, F::TempB).Register;
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::ImnmxR | Guard | W::Rd(d) | W::Ra(a) | W::Rb(b) | W::PredicateOperand(Current.Bits(87, 4), 39) |
         W::Bit(Current.Bit(73), 48));
}

void AmpereLowering::Lowerer::Shf()
{
    if (Current.Bits(81, 10) != 0 || HasSourceModifier(true, true))
    {
        throw Fail("SHF mode");
    }
    // t: 0 signed 64-bit, 1 unsigned 64-bit, 2 signed 32-bit, 3 unsigned
    // 32-bit.
    const std::uint32_t type = Current.Bits(73, 2);
    const bool wrap = Current.Bit(75);
    const bool right = Current.Bit(76);
    const bool high = Current.Bit(80);
    const bool wide = type < 2;
    if (right && high && wide && wrap)
    {
        throw Fail("SHF.R.W 64-bit high word");
    }
    if (!right && !high && wide && wrap)
    {
        throw Fail("SHF.L.W 64-bit low word");
    }
    const int a = Raw(0, F::TempA).Register;
    int b = Raw(1, F::TempB).Register;
    const int c = Raw(2, F::TempC).Register;
    const int d = Gpr(Current.Bits(16, 8));
    std::uint64_t shiftType = W::Field(type == 0 ? 3 : type == 1 ? 2 : 0, 37, 2);
    if (!wide && !wrap && right != high)
    {
        // A clamped 32-bit funnel shift takes amounts above 32 as 32, which
        // yields the other word whole; the 64-bit shift gives 0 from 32 on.
        // Clamp the amount to 32 and shift as a 64-bit pair, which moves one
        // word into the other exactly at 32.
        Mov32i(F::Scratch, 32, false);
        Emit(F::ImnmxR | W::PredicatePT | W::Rd(F::Scratch) | W::Ra(b) | W::Rb(F::Scratch) |
             W::PredicateOperand(W::PT, 39));
        b = F::Scratch;
        shiftType = W::Field(2, 37, 2);
    }
    if (right && high)
    {
        Emit(F::ShrR | Guard | W::Rd(d) | W::Ra(c) | W::Rb(b) | W::Bit(wrap, 39) |
             W::Bit(type == 0 || type == 2, 48));
    }
    else if (!right && !high)
    {
        Emit(F::ShlR | Guard | W::Rd(d) | W::Ra(a) | W::Rb(b) | W::Bit(wrap, 39));
    }
    else
    {
        Emit((right ? F::ShfRR : F::ShfLR) | Guard | W::Rd(d) | W::Ra(a) | W::Rb(b) | W::Rc(c) | shiftType |
             W::Bit(wrap, 50));
    }
}

void AmpereLowering::Lowerer::Lea()
{
    const bool negB = Current.Bit(63) && Opcode() != 0x811;
    const bool high = Current.Bit(80);
    const bool extended = Current.Bit(74);
    const std::uint32_t shift = Current.Bits(75, 5);
    const std::uint32_t p = Current.Bits(81, 3);
    if (Current.Bit(72))
    {
        throw Fail("LEA negated a");
    }
    if (HasSourceModifier(true, false))
    {
        throw Fail("LEA mode");
    }
    if (high && p != W::PT)
    {
        throw Fail("LEA.HI carry out");
    }
    if (!high && extended)
    {
        throw Fail("LEA.X without .HI");
    }
    if (!high && p != W::PT && negB)
    {
        throw Fail("LEA carry out with negated b");
    }
    const int a = Raw(0, F::TempA).Register;
    const int b = Raw(1, F::TempB).Register;
    const int d = Gpr(Current.Bits(16, 8));

    if (high)
    {
        // The high word of (c:a) << s.
        const int c = Gpr(Current.Bits(64, 8));
        if (c == F::RZ)
        {
            Mov32i(F::Scratch, 32 - shift, false);
            Emit(F::ShrR | Guard | W::Rd(F::TempC) | W::Ra(a) | W::Rb(F::Scratch) |
                 W::Bit(Current.Bit(73), 48));
        }
        else
        {
            Mov32i(F::Scratch, shift, false);
            Emit(F::ShfLR | Guard | W::Rd(F::TempC) | W::Ra(a) | W::Rb(F::Scratch) | W::Rc(c));
        }
        if (extended)
        {
            Mov32i(F::Scratch, 1, false);
            Sel(F::Scratch, F::Scratch, F::RZ, Current.Bits(87, 4), false);
            Iadd3(F::TempC, F::TempC, F::Scratch, F::RZ, true, false);
        }
        Iadd3(d, F::TempC, b, F::RZ, true, negB);
        return;
    }

    const auto iscadd = [&](int destination, int addend, std::uint64_t predicate)
    {
        Emit(F::IscaddR | predicate | W::Rd(destination) | W::Ra(a) | W::Rb(addend) | W::Field(shift, 39, 5) |
             W::Bit(negB, 48));
    };
    if (p == W::PT)
    {
        iscadd(d, b, Guard);
        return;
    }
    // The carry out of an unsigned sum is set exactly when the sum is below
    // the addend.
    Mov(F::Scratch, b, false);
    iscadd(F::TempC, F::Scratch, W::PredicatePT);
    if (d != F::RZ)
    {
        Mov(d, F::TempC, true);
    }
    IsetpLtU(static_cast<int>(p), F::TempC, F::Scratch);
}

} // namespace korvane_qelto
