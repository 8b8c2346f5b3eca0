#include "korvane_qelto/AmpereLoweringLowerer.h"

#include <string>

namespace korvane_qelto
{

// Register moves, uniform-register moves, the uniform constant load and the
// uniform datapath. The 64-bit target has no uniform registers: they live in
// host general registers chosen by Ur.

void AmpereLowering::Lowerer::Mov_(std::uint32_t op)
{
    if (Current.Bits(72, 4) != 15)
    {
        throw Fail("MOV lane mask");
    }
    const int d = Gpr(Current.Bits(16, 8));
    switch (op)
    {
    case 0x202:
        Mov(d, Gpr(Current.Bits(32, 8)), true);
        break;
    case 0x802:
        Mov32i(d, Current.Bits(32, 32), true);
        break;
    case 0xc02:
        Mov(d, Ur(Current.Bits(32, 8)), true);
        break;
    default: {
        const CbufOperand c = Cbuf();
        MovC(d, c.Slot, c.Offset, true);
        break;
    }
    }
}

void AmpereLowering::Lowerer::Umov(std::uint32_t op)
{
    const int u = Ur(Current.Bits(16, 8));
    if (u == RZ)
    {
        return;
    }
    if (op == 0x882)
    {
        Mov32i(u, Current.Bits(32, 32), true);
    }
    else
    {
        Mov(u, Ur(Current.Bits(32, 8)), true);
    }
}

void AmpereLowering::Lowerer::Uldc()
{
    const std::uint32_t width = Current.Bits(73, 3);
    const std::uint32_t n = Current.Bits(16, 8);
    // The destination is mapped before anything else is checked, so a
    // uniform register that does not exist is what the failure names.
    const int u = Ur(n);
    if (width < 4)
    {
        const std::uint32_t encodedSlot = Current.Bits(54, 5);
        const std::uint32_t slot = encodedSlot == 24 ? 17 : encodedSlot;
        const std::uint32_t offset = Current.Bits(38, 16);
        if (slot > 17 || offset >= 0x8000)
        {
            throw Fail("ULDC width " + std::to_string(width) + " c[" + std::to_string(encodedSlot) + "][0x" +
                       Hex(offset) + "]");
        }
        if (u != RZ)
        {
            Emit(AmpereWords::Ldc | GuardIf(true) | AmpereWords::Rd(u) | AmpereWords::Ra(RZ) |
                 AmpereWords::Field(offset, 20, 16) | AmpereWords::Field(slot, 36, 5) |
                 AmpereWords::Field(width, 48, 3));
        }
        return;
    }
    const CbufOperand c = Cbuf();
    if (width == 4)
    {
        if (u != RZ)
        {
            MovC(u, c.Slot, c.Offset, true);
        }
        return;
    }
    if (width != 5 || n % 2 != 0)
    {
        throw Fail("ULDC width " + std::to_string(width));
    }
    // The high word is read at offset + 4, which must still fit the
    // constant move's word offset.
    if (c.Offset + 4 > 0xfffc)
    {
        throw Fail("ULDC width 5 c[" + std::to_string(Current.Bits(54, 5)) + "][0x" + Hex(c.Offset) + "]");
    }
    // Both halves of the pair are checked: the second must not reach the
    // registers the lowering keeps for itself.
    const int pair = Ur(n, 2);
    MovC(pair, c.Slot, c.Offset, true);
    MovC(pair + 1, c.Slot, c.Offset + 4, true);
}

void AmpereLowering::Lowerer::UniformAlu(std::uint32_t op)
{
    const Insn saved = Current;
    const std::uint64_t twin = ((op & 0x1ff) - 0x80) | (op & 0xe00);
    Current.Low = (Current.Low & ~std::uint64_t{0xfff}) | twin;
    Current.High &= ~(std::uint64_t{1} << (91 - 64));
    UniformOperands = true;
    try
    {
        LowerOne();
    }
    catch (...)
    {
        UniformOperands = false;
        Current = saved;
        throw;
    }
    UniformOperands = false;
    Current = saved;
}

} // namespace korvane_qelto
