#include "korvane_qelto/AmpereHandlerForms.h"
#include "korvane_qelto/AmpereLoweringLowerer.h"

namespace korvane_qelto
{

// Conversions, bit operations, predicate/register moves, three-input
// predicate logic and the 64-bit integer compare. Most map one to one onto
// a 64-bit instruction; PLOP3, ISETP.EX, UP2UR and the float-to-byte packing
// are built from several.

using W = AmpereWords;
using F = AmpereHandlerForms;

namespace
{

constexpr int UniformPredicateBits = AmpereLowering::Lowerer::UniformPredicateRegister;
// PLOP3: all ones, the three inputs as masks, the two results.
constexpr int AllOnes = 240;
constexpr int InputA = 241;
constexpr int InputB = 242;
constexpr int InputC = 243;
constexpr int ResultFirst = 244;
constexpr int ResultSecond = 245;

constexpr std::uint32_t ICompEq = 2;
constexpr std::uint32_t ICompLt = 1;
constexpr std::uint32_t ICompGt = 4;
constexpr std::uint32_t ICompNe = 5;
constexpr std::uint32_t Float255 = 0x437f0; // 255.0, upper 19 bits

// Restores Current and clears UniformOperands however the lowering inside
// leaves.
class UniformScope
{
public:
    UniformScope(AmpereLowering::Lowerer& lowerer, std::uint32_t opcode)
        : lowerer_(lowerer), saved_(lowerer.Current)
    {
        AmpereLowering::Insn& insn = lowerer.Current;
        insn.Low = (insn.Low & ~std::uint64_t{0xfff}) | opcode;
        insn.High &= ~(std::uint64_t{1} << (91 - 64));
        lowerer.UniformOperands = true;
    }
    ~UniformScope()
    {
        lowerer_.UniformOperands = false;
        lowerer_.Current = saved_;
    }
    UniformScope(const UniformScope&) = delete;
    UniformScope& operator=(const UniformScope&) = delete;

private:
    AmpereLowering::Lowerer& lowerer_;
    AmpereLowering::Insn saved_;
};

constexpr std::uint64_t P2rWord(int d, int a, std::uint32_t mask, std::uint32_t byteSelect)
{
    return W::P2rI | W::Rd(d) | W::Ra(a) | W::Field(mask, 20, 8) | W::Field(byteSelect, 41, 2);
}

constexpr std::uint64_t R2pWord(int a, std::uint32_t mask, std::uint32_t byteSelect)
{
    return W::R2pI | W::Ra(a) | W::Field(mask, 20, 8) | W::Field(byteSelect, 41, 2);
}

} // namespace

void AmpereLowering::Lowerer::F2i(std::uint32_t op)
{
    const std::uint32_t size = Current.Bits(75, 2);
    const std::uint32_t source = Current.Bits(84, 2);
    std::uint32_t allowed = (1u << 8) | (0x3fu << 11) | (3u << 20);
    if (op == 0xd05)
    {
        allowed |= 1u << 27;
    }
    if (size > 2 || (Current.Bits(64, 32) & ~allowed) != 0 ||
        (source != F::FloatF32 && !(source == F::FloatF16 && Current.Bits(60, 2) == 0)))
    {
        throw Fail("F2I format");
    }
    Operand b{F::TempB, false, false};
    if (op == 0x905)
    {
        Mov32i(F::TempB, Current.Bits(32, 32), false);
    }
    else
    {
        b = Raw(1, F::TempB);
    }
    const int d = Gpr(Current.Bits(16, 8));
    const bool isSigned = Current.Bit(72);
    const std::uint64_t convert = F::F2iR | W::Bit(isSigned, 12) | W::Field(source, 10, 2) |
                                  W::Field(Current.Bits(78, 2), 39, 2) | W::Bit(Current.Bit(80), 44) |
                                  W::Bit(b.Negate, 45) | W::Bit(b.Absolute, 49) | W::Rb(b.Register);
    if (size != 0)
    {
        Emit(convert | Guard | W::Rd(d) | W::Field(size, 8, 2));
        return;
    }
    // The 64-bit format has no byte destination: convert to 32 bits (which
    // also takes negative values to 0 when unsigned) and saturate to the
    // byte's range, leaving the value extended by its signedness.
    Emit(convert | W::PredicatePT | W::Rd(F::Scratch) | W::Field(F::Int32, 8, 2));
    const auto clamp = [this](int destination, std::uint32_t bound, bool minimum, bool withSign, bool guarded)
    {
        Mov32i(F::TempA, bound, false);
        Emit(F::ImnmxR | GuardIf(guarded) | W::Rd(destination) | W::Ra(F::Scratch) | W::Rb(F::TempA) |
             W::PredicateOperand(minimum ? W::PT : F::NotPT, 39) | W::Bit(withSign, 48));
    };
    if (isSigned)
    {
        clamp(F::Scratch, 127, true, true, false);
        clamp(d, 0xffffff80, false, true, true);
    }
    else
    {
        clamp(d, 255, true, false, true);
    }
}

void AmpereLowering::Lowerer::F2ipByte()
{
    const std::uint32_t mode = Current.Bits(64, 32);
    if (Current.Bits(40, 24) != 0 || (mode != 0x4ff && mode != 0xc4ff))
    {
        throw Fail("packed float-to-byte mode");
    }
    if (Current.Bits(16, 8) == F::RZ)
    {
        return;
    }
    const std::uint32_t rounding = Current.Bits(78, 2);
    // Clamps source to 0-255 (NaN to 0) and converts it to an unsigned
    // integer in target.
    const auto toByte = [this, rounding](int source, int scratch, int target, bool guarded)
    {
        // scratch := all ones when source is a number, else 0.
        Emit(F::FsetR | W::PredicatePT | W::Rd(scratch) | W::Ra(source) | W::Rb(source) |
             W::PredicateOperand(W::PT, 39) | W::Field(F::FCompNum, 48, 4));
        Emit(F::AndRegisters(scratch, source, scratch, false, W::PredicatePT));
        Emit(F::FmnmxI | W::PredicatePT | W::Rd(scratch) | W::Ra(scratch) |
             W::PredicateOperand(F::NotPT, 39));
        Emit(F::FmnmxI | W::PredicatePT | W::Rd(scratch) | W::Ra(scratch) | W::Field(Float255, 20, 19) |
             W::PredicateOperand(W::PT, 39));
        Emit(F::F2iR | GuardIf(guarded) | W::Rd(target) | W::Rb(scratch) | W::Field(F::Int32, 8, 2) |
             W::Field(F::FloatF32, 10, 2) | W::Field(rounding, 39, 2));
    };
    const int b = Gpr(Current.Bits(32, 8));
    if (Current.Bits(24, 8) == F::RZ)
    {
        toByte(b, F::TempA, Gpr(Current.Bits(16, 8)), true);
        return;
    }
    const int a = Gpr(Current.Bits(24, 8));
    toByte(b, F::TempA, F::TempA, false);
    toByte(a, F::TempB, F::TempB, false);
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::IscaddR | Guard | W::Rd(d) | W::Ra(F::TempB) | W::Rb(F::TempA) | W::Field(8, 39, 5));
}

void AmpereLowering::Lowerer::I2f(std::uint32_t op)
{
    const std::uint32_t source = Current.Bits(84, 2);
    const std::uint32_t destination = Current.Bits(75, 2);
    const std::uint32_t select = Current.Bits(60, 2);
    std::uint32_t allowed = (7u << 10) | (3u << 14) | (3u << 20);
    if (op == 0xd06)
    {
        allowed |= 1u << 27;
    }
    // Bits 62-63 would be the absolute value and negation of the source
    // (the constant one too); the conversion applies neither, so every form
    // refuses them.
    const bool operandClean = Current.Bits(62, 2) == 0 && (op == 0xb06 || Current.Bits(40, 20) == 0);
    // A 16-bit source has two halves: selectors 2 and 3 name no half. The
    // result is one register: a double-precision result would be written to
    // the register after the destination as well, which may belong to
    // another guest or uniform register here.
    if (source == 3 || destination == 0 || destination == 3 || (Current.Bits(64, 32) & ~allowed) != 0 ||
        !operandClean || (source == 1 && select > 1))
    {
        throw Fail("I2F format");
    }
    int b = 0;
    if (op == 0xb06)
    {
        b = Raw(1, F::TempB).Register;
    }
    else if (op == 0xd06)
    {
        b = Ur(Current.Bits(32, 8));
    }
    else
    {
        b = Gpr(Current.Bits(32, 8));
    }
    const std::uint32_t byteSelect = source == 0 ? select : source == 1 ? 2 * select : 0;
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::I2fR | Guard | W::Rd(d) | W::Rb(b) | W::Field(destination, 8, 2) | W::Field(source, 10, 2) |
         W::Bit(Current.Bit(74), 13) | W::Field(Current.Bits(78, 2), 39, 2) | W::Field(byteSelect, 41, 2));
}

void AmpereLowering::Lowerer::Prmt()
{
    if (Current.Bits(72, 19) != 0)
    {
        throw Fail("PRMT mode");
    }
    const int a = Raw(0, F::TempA).Register;
    const Operand b = Raw(1, F::TempB);
    const Operand c = Raw(2, F::TempC);
    // The modifier bits of a register, constant or uniform source (62-63;
    // A's and the wide forms' are bits 72-75, refused above): the 64-bit
    // PRMT has no operand modifier to take them.
    if (b.Absolute || b.Negate || c.Absolute || c.Negate)
    {
        throw Fail("PRMT mode");
    }
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::PrmtR | Guard | W::Rd(d) | W::Ra(a) | W::Rb(b.Register) | W::Rc(c.Register));
}

void AmpereLowering::Lowerer::Flo()
{
    if ((Current.Bits(64, 32) & ~((3u << 9) | (1u << 27))) != 0xe0000)
    {
        throw Fail("FLO mode");
    }
    // Bit 63 is the inversion (~b), the 64-bit FLO's too; bit 62 has no
    // counterpart there.
    const Operand b = Raw(1, F::TempB);
    if (b.Absolute)
    {
        throw Fail("FLO mode");
    }
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::FloR | Guard | W::Rd(d) | W::Rb(b.Register) | W::Bit(b.Negate, 40) | W::Bit(Current.Bit(74), 41) |
         W::Bit(Current.Bit(73), 48));
}

void AmpereLowering::Lowerer::Uflo()
{
    if ((Current.Bits(64, 32) & ~((1u << 10) | (1u << 27))) != 0xe0000 || Current.Bit(62))
    {
        throw Fail("UFLO mode");
    }
    const int d = Ur(Current.Bits(16, 8));
    if (d == F::RZ)
    {
        return;
    }
    const int b = Ur(Current.Bits(32, 8));
    Emit(F::FloR | Guard | W::Rd(d) | W::Rb(b) | W::Bit(Current.Bit(63), 40) | W::Bit(Current.Bit(74), 41));
}

void AmpereLowering::Lowerer::Popc()
{
    if ((Current.Bits(64, 32) & ~(1u << 27)) != 0)
    {
        throw Fail("POPC mode");
    }
    // As FLO: bit 63 inverts the source, bit 62 has no 64-bit counterpart.
    const Operand b = Raw(1, F::TempB);
    if (b.Absolute)
    {
        throw Fail("POPC mode");
    }
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::PopcR | Guard | W::Rd(d) | W::Rb(b.Register) | W::Bit(b.Negate, 40));
}

void AmpereLowering::Lowerer::Upopc()
{
    if ((Current.Bits(64, 32) & ~(1u << 27)) != 0 || Current.Bits(40, 24) != 0)
    {
        throw Fail("UPOPC mode");
    }
    // Lowered as the register form on uniform registers.
    const UniformScope scope(*this, 0x309);
    Popc();
}

void AmpereLowering::Lowerer::Brev()
{
    if (Current.Bits(64, 32) != 0 || Current.Bits(40, 24) != 0)
    {
        throw Fail("BREV mode");
    }
    const int b = Gpr(Current.Bits(32, 8));
    const int d = Gpr(Current.Bits(16, 8));
    // SHR by 0 with bit reversal.
    Emit(F::ShrI | W::Bit(true, 39) | W::Bit(true, 40) | Guard | W::Rd(d) | W::Ra(b));
}

void AmpereLowering::Lowerer::Ubrev()
{
    if ((Current.Bits(64, 32) & ~(1u << 27)) != 0 || Current.Bits(40, 24) != 0)
    {
        throw Fail("UBREV mode");
    }
    const int d = Ur(Current.Bits(16, 8));
    if (d == F::RZ)
    {
        return;
    }
    const int b = Ur(Current.Bits(32, 8));
    Emit(F::ShrI | W::Bit(true, 39) | W::Bit(true, 40) | Guard | W::Rd(d) | W::Ra(b));
}

void AmpereLowering::Lowerer::Sgxt()
{
    const std::uint32_t length = Current.Bits(32, 32);
    if ((Current.Bits(64, 32) & ~(1u << 9)) != 0 || length > 32)
    {
        throw Fail("SGXT mode");
    }
    const int a = Gpr(Current.Bits(24, 8));
    const int d = Gpr(Current.Bits(16, 8));
    // BFE of the field at position 0 with the given length.
    Emit(F::BfeI | Guard | W::Rd(d) | W::Ra(a) | W::Field(length << 8, 20, 19) | W::Bit(Current.Bit(73), 48));
}

void AmpereLowering::Lowerer::Up2ur()
{
    const std::uint32_t mask = Current.Bits(32, 7);
    if (Current.Bits(39, 25) != 0 || (Current.Bits(64, 32) & ~(1u << 27)) != 0)
    {
        throw Fail("UP2UR mode");
    }
    const int d = Ur(Current.Bits(16, 8));
    if (d == F::RZ)
    {
        return;
    }
    Lop32i(F::Scratch, UniformPredicateBits, mask, F::And);
    const int source = Ur(Current.Bits(24, 8));
    if (source == F::RZ)
    {
        Mov(d, F::Scratch, true);
        return;
    }
    Lop32i(F::TempA, source, ~mask, F::And);
    Iadd3(d, F::Scratch, F::TempA, F::RZ, true, false);
}

void AmpereLowering::Lowerer::PredicateRegister(bool toRegister)
{
    const std::uint32_t mask = Current.Bits(32, 7);
    if (Current.Bits(39, 25) != 0 || (Current.Bits(64, 32) & ~(3u << 12)) != 0 ||
        (!toRegister && Current.Bits(16, 8) != 0))
    {
        throw Fail("P2R/R2P mode");
    }
    const std::uint32_t byteSelect = Current.Bits(76, 2);
    const int a = Gpr(Current.Bits(24, 8));
    if (toRegister)
    {
        Emit(P2rWord(Gpr(Current.Bits(16, 8)), a, mask, byteSelect) | Guard);
    }
    else
    {
        Emit(R2pWord(a, mask, byteSelect) | Guard);
    }
}

void AmpereLowering::Lowerer::Plop3()
{
    // Each input predicate becomes a mask register (all ones or zero), the
    // two truth tables are applied with LOP3, and only then are the
    // destinations written, so a destination that is also a source is read
    // before it changes.
    Mov32i(AllOnes, 0xffffffff, false);
    Sel(InputA, AllOnes, F::RZ, Current.Bits(87, 4), false);
    Sel(InputB, AllOnes, F::RZ, Current.Bits(77, 4), false);
    if (!Current.Bit(67) || UniformOperands)
    {
        Sel(InputC, AllOnes, F::RZ, Current.Bits(68, 4), false);
    }
    else
    {
        // The third input is uniform predicate UPk, held in R238 bit k.
        const std::uint32_t k = Current.Bits(68, 3);
        if (k == W::PT)
        {
            Mov(InputC, AllOnes, false);
        }
        else
        {
            Emit(F::ShrI | W::PredicatePT | W::Rd(InputC) | W::Ra(UniformPredicateBits) |
                 W::Field(k, 20, 19));
            Lop32i(InputC, InputC, 1, F::And);
            Iadd3(InputC, F::RZ, InputC, F::RZ, false, true);
        }
        if (Current.Bit(71))
        {
            Lop32i(InputC, InputC, 0xffffffff, F::Xor);
        }
    }
    // Unguarded and writing no predicate (PT): only the compares below
    // write the destinations.
    const auto lop3 = [this](int d, std::uint32_t table)
    {
        Emit(F::Lop3R | W::PredicatePT | W::Rd(d) | W::Ra(InputA) | W::Rb(InputB) | W::Rc(InputC) |
             W::Field(table, 28, 8) | W::Field(W::PT, 48, 3));
    };
    const std::uint32_t first = Current.Bits(81, 3);
    const std::uint32_t second = Current.Bits(84, 3);
    lop3(ResultFirst, Current.Bits(64, 3) | (Current.Bits(72, 5) << 3));
    if (second != W::PT)
    {
        lop3(ResultSecond, Current.Bits(16, 8));
    }
    const auto ne = [this](std::uint32_t p, int reg)
    {
        if (p != W::PT)
        {
            Emit(F::IsetpNeZero | Guard | W::Ra(reg) | W::Field(p, 3, 3));
        }
    };
    ne(first, ResultFirst);
    ne(second, ResultSecond);
}

void AmpereLowering::Lowerer::SetpExtended()
{
    const std::uint32_t compare = Current.Bits(76, 3);
    const std::uint32_t combine = Current.Bits(74, 2);
    if (compare == 0 || compare == 7 || combine == 3)
    {
        throw Fail("ISETP.EX mode");
    }
    // A predicate the instruction names nowhere holds the high-word result;
    // it is saved in R239 and restored afterwards.
    std::uint32_t used = 0;
    for (const int position : {87, 12, 81, 84, 68})
    {
        used |= 1u << Current.Bits(position, 3);
    }
    int scratch = -1;
    for (int p = 6; p >= 0; --p)
    {
        if ((used & (1u << p)) == 0)
        {
            scratch = p;
            break;
        }
    }
    if (scratch < 0)
    {
        throw Fail("ISETP.EX: no free scratch predicate");
    }
    const Operand a = Raw(0, F::TempA);
    const Operand b = Raw(1, F::TempB);
    const std::uint32_t s = static_cast<std::uint32_t>(scratch);
    Emit(P2rWord(F::Scratch, F::RZ, 1u << s, 0) | W::PredicatePT);

    const bool isSigned = Current.Bit(73);
    const std::uint32_t low = Current.Bits(68, 4);
    const auto isetp = [&](std::uint32_t comparison, std::uint32_t bop, std::uint32_t with)
    {
        Emit(F::IsetpR | W::PredicatePT | W::Field(W::PT, 0, 3) | W::Field(s, 3, 3) | W::Ra(a.Register) |
             W::Rb(b.Register) | W::PredicateOperand(with, 39) | W::Field(bop, 45, 2) | W::Bit(isSigned, 48) |
             W::Field(comparison, 49, 3));
    };
    if (compare == ICompEq)
    {
        isetp(ICompEq, F::And, low);
    }
    else if (compare == ICompNe)
    {
        isetp(ICompNe, F::Or, low);
    }
    else
    {
        isetp(ICompEq, F::And, low);
        isetp(compare < 4 ? ICompLt : ICompGt, F::Or, s);
    }
    Emit(F::Psetp | Guard | W::Field(Current.Bits(84, 3), 0, 3) | W::Field(Current.Bits(81, 3), 3, 3) |
         W::Field(s, 12, 3) | W::Field(F::And, 24, 2) | W::Field(W::PT, 29, 3) |
         W::PredicateOperand(Current.Bits(87, 4), 39) | W::Field(combine, 45, 2));
    Emit(R2pWord(F::Scratch, 1u << s, 0) | W::PredicatePT);
}

} // namespace korvane_qelto
