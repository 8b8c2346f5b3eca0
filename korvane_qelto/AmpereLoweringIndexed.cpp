/*
 * Turns three guest instructions into 64-bit words: an attribute read and a constant load whose
 * address comes from a uniform register, and a barrier. Each method first refuses the mode bits it
 * has no translation for, then resolves its registers through Ur and Gpr, and emits last.
 */
#include "korvane_qelto/AmpereHandlerForms.h"
#include "korvane_qelto/AmpereLoweringLowerer.h"

namespace korvane_qelto
{

// Indexed attribute and constant loads and the barrier: each accepts one
// encoding.

using W = AmpereWords;
using F = AmpereHandlerForms;

namespace
{

} // namespace

void AmpereLowering::Lowerer::IpaIndexed()
{
    const std::uint32_t mode = Current.Bits(76, 4);
    if (Current.Bits(32, 8) != F::RZ || (mode != 0 && mode != 4) || Current.Bits(81, 3) != W::PT)
    {
        throw Fail("indexed IPA mode");
    }
    const int index = Ur(Current.Bits(24, 8));
    const int d = Gpr(Current.Bits(16, 8));
    const std::uint32_t byteOffset = Current.Bits(64, 8) * 4;
    const std::uint64_t ipa =
        F::Ipa | Guard | W::Rd(d) | W::Rb(F::RZ) | W::Field(W::PT, 47, 3) | W::Bit(Current.Bit(78), 55);
    // With a zero index the offset is a constant of at most 255 * 4 = 1020 bytes, which fits the
    // 10-bit field, so no address register is needed.
    if (index == F::RZ)
    {
        Emit(ipa | W::Ra(F::RZ) | W::Field(byteOffset, 28, 10));
        return;
    }
    // The attribute is read at index + 4a bytes.
    Emit(F::Iadd32i | W::PredicatePT | W::Rd(F::Scratch) | W::Ra(index) | W::Imm32(byteOffset));
    Emit(ipa | W::Ra(F::Scratch) | W::Bit(true, 38));
}

void AmpereLowering::Lowerer::UldcIndexed()
{
    const std::uint32_t size = Current.Bits(73, 3);
    const std::uint32_t encodedBank = Current.Bits(54, 5);
    // Encoded bank 24 becomes 17, as in Cbuf; the check below then refuses 18 and above.
    const std::uint32_t bank = encodedBank == 24 ? 17 : encodedBank;
    const std::uint32_t rd = Current.Bits(16, 8);
    // A 64-bit load needs an even destination pair, as LDC.64 does.
    if (size > 5 || (Current.Bits(64, 32) & ~(7u << 9)) != 0x8000000 || bank >= 18 ||
        Current.Bits(62, 2) != 0 || (size == 5 && rd != 63 && (rd & 1) != 0))
    {
        throw Fail("indexed ULDC mode");
    }
    const int d = Ur(rd, size == 5 ? 2 : 1);
    // A load into the zero register has no result to keep, so nothing is emitted.
    if (d == F::RZ)
    {
        return;
    }
    const int index = Ur(Current.Bits(24, 8));
    Emit(W::Ldc | Guard | W::Rd(d) | W::Ra(index) | W::Field(Current.Bits(38, 16), 20, 16) |
         W::Field(bank, 36, 5) | W::Field(size, 48, 3));
}

void AmpereLowering::Lowerer::Bar()
{
    if (Current.Bits(32, 32) != 0 || (Current.Bits(64, 32) & ~(1u << 16)) != 0 ||
        Current.Bits(12, 4) != W::PT)
    {
        throw Fail("BAR mode");
    }
    // The check above admits just the plain PT guard, so no guard is merged in.
    Emit(F::BarSync);
}

} // namespace korvane_qelto
