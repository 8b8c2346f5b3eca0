/*
 * Puts operands where the floating-point tests need them, in two steps that must be given the same
 * slot and source. The Place functions write the operand's field into the guest word and return
 * the value the instruction will see, and the Load functions put the value into the interpreter at
 * the matching register or constant-buffer word.
 */
#include "FloatTestSupport.h"

#include <stdexcept>

namespace KorvaneTest::FloatTest
{

std::array<float, 2> Lanes(std::uint32_t value, std::uint32_t swizzle, bool absolute, bool negate)
{
    const float low = HalfValue(static_cast<std::uint16_t>(value));
    const float high = HalfValue(static_cast<std::uint16_t>(value >> 16));
    // For 0xC1003C00 the halves are 1.0 and -2.5, so swizzle 0 gives {1, -2.5}, 2 gives {1, 1} and
    // 3 gives {-2.5, -2.5}.
    const std::array<std::array<float, 2>, 4> bySwizzle = {
        {{low, high}, {F32(value), F32(value)}, {low, low}, {high, high}}};
    std::array<float, 2> lanes = bySwizzle[swizzle & 3];
    for (float& lane : lanes)
    {
        lane = AbsNeg(lane, absolute, negate);
    }
    return lanes;
}

std::uint32_t PlaceWord(GuestWordEncoder& word, Slot slot, Source source, std::uint32_t value)
{
    switch (source)
    {
    case Source::Reg:
        // Any slot other than B lands in Rc here; A is already set by BaseWord.
        slot == Slot::B ? word.Rb(RegB) : word.Rc(RegC);
        return value;
    case Source::RegRc:
        // The field is Rc but the register stays the slot's own, so B is still R6 and LoadWord
        // needs no special case.
        word.Rc(Register(slot));
        return value;
    case Source::Imm20:
        word.Imm20(value >> 12);
        // 0.1f is 0x3DCCCCCD: the field gets 0x3DCCC and the model must use 0x3DCCC000.
        return value & 0xFFFFF000u;
    case Source::Cbuf:
        word.Cbuf(CbufSlot, CbufOffset);
        return value;
    case Source::Imm32:
        word.Imm32(value);
        return value;
    case Source::Rd:
    case Source::None:
        return value;
    }
    throw std::logic_error("unknown operand source");
}

std::uint64_t PlaceDouble(GuestWordEncoder& word, Slot slot, Source source, std::uint64_t value)
{
    if (source == Source::Imm20)
    {
        const auto high = static_cast<std::uint32_t>(value >> 32);
        word.Imm20(high >> 12);
        // The low word becomes zero: 0.1 is 0x3FB999999999999A and is seen as 0x3FB9900000000000.
        return static_cast<std::uint64_t>(high & 0xFFFFF000u) << 32;
    }
    PlaceWord(word, slot, source, 0);
    return value;
}

void LoadWord(EmitterHarness& h, Slot slot, Source source, std::uint32_t value)
{
    const std::uint32_t reg = source == Source::Rd ? RegD : Register(slot);
    switch (source)
    {
    case Source::Reg:
    case Source::RegRc:
    case Source::Rd:
        h.Interpreter.SetGpr(static_cast<std::int32_t>(reg), value);
        break;
    case Source::Cbuf:
    {
        // Twelve words, so that word 11 exists as well as word 10.
        std::vector<std::uint32_t> words(CbufOffset + 2, 0);
        words[CbufOffset] = value;
        h.Interpreter.SetConstantBufferWords(CbufSlot, words);
        break;
    }
    default:
        break;
    }
}

void LoadDouble(EmitterHarness& h, Slot slot, Source source, std::uint64_t value)
{
    const std::uint32_t reg = source == Source::Rd ? RegD : Register(slot);
    const auto low = static_cast<std::uint32_t>(value);
    const auto high = static_cast<std::uint32_t>(value >> 32);
    if (source == Source::Cbuf)
    {
        std::vector<std::uint32_t> words(CbufOffset + 2, 0);
        words[CbufOffset] = low;
        words[CbufOffset + 1] = high;
        h.Interpreter.SetConstantBufferWords(CbufSlot, words);
        return;
    }
    if (source == Source::Imm20 || source == Source::None)
    {
        return;
    }
    // The low half goes in the even register, the order Gpr64 reads back.
    h.Interpreter.SetGpr(static_cast<std::int32_t>(reg), low);
    h.Interpreter.SetGpr(static_cast<std::int32_t>(reg + 1), high);
}

std::uint64_t Gpr64(const EmitterHarness& h, std::uint32_t reg)
{
    return static_cast<std::uint64_t>(h.Interpreter.Gpr(static_cast<std::int32_t>(reg + 1))) << 32 |
           h.Interpreter.Gpr(static_cast<std::int32_t>(reg));
}

GuestWordEncoder BaseWord(Quelmar::Graphics::Shader::Decoders::InstEmitter emitter)
{
    return Encode(emitter).Rd(RegD).Ra(RegA);
}

} // namespace KorvaneTest::FloatTest
