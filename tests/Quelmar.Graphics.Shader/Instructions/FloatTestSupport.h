#pragma once

#include "support/EmitterHarness.h"
#include "support/GuestWordEncoder.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

// Reference models and operand plumbing shared by the floating-point emitter
// tests. Guest values are placed in fixed registers: A in R4 (R4:R5 for a
// double), B in R6 (R6:R7), C in R8 (R8:R9); results go to R0 (R0:R1).
// Constant-buffer operands are word 10 (and 11) of slot 3.
namespace KorvaneTest::FloatTest
{

constexpr std::uint32_t RegA = 4;
constexpr std::uint32_t RegB = 6;
constexpr std::uint32_t RegC = 8;
constexpr std::uint32_t RegD = 0;
constexpr std::uint32_t CbufSlot = 3;
constexpr std::uint32_t CbufOffset = 10;
constexpr int None = -1;
constexpr int FlagZ = 0;
constexpr int FlagN = 1;

// Where an operand of an encoding form comes from.
enum class Source
{
    None,
    Reg,   // B in Rb, C in Rc
    RegRc, // B in the Rc field (the Rc forms)
    Imm20, // float immediate: the top 20 bits of the value
    Cbuf,
    Imm32,
    Rd, // C is the destination register (the 32i multiply-adds)
};

inline float F32(std::uint32_t bits)
{
    return std::bit_cast<float>(bits);
}
inline std::uint32_t Bits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}
inline double F64(std::uint64_t bits)
{
    return std::bit_cast<double>(bits);
}
inline std::uint64_t Bits(double value)
{
    return std::bit_cast<std::uint64_t>(value);
}

// Half precision through the host's own conversions.
inline float HalfValue(std::uint16_t bits)
{
    return static_cast<float>(std::bit_cast<_Float16>(bits));
}
inline std::uint16_t HalfBits(float value)
{
    return std::bit_cast<std::uint16_t>(static_cast<_Float16>(value));
}
inline bool IsHalfNan(std::uint16_t bits)
{
    return (bits & 0x7C00) == 0x7C00 && (bits & 0x3FF) != 0;
}

// Clamp to [0, 1]; NaN and -0 give +0.
template <typename T> T Saturate(T value)
{
    if (!(value > 0))
    {
        return T(0);
    }
    return value < 1 ? value : T(1);
}

// |value| when absolute, then negated when negate.
template <typename T> T AbsNeg(T value, bool absolute, bool negate)
{
    value = absolute ? std::fabs(value) : value;
    return negate ? -value : value;
}

// The two FP32 lanes of a 32-bit operand by swizzle (0 F16: the two halves,
// 1 F32: the word as one float in both, 2 H0H0, 3 H1H1), with the lane
// modifiers.
std::array<float, 2> Lanes(std::uint32_t value, std::uint32_t swizzle, bool absolute, bool negate);

// Equal bits, or both NaN.
template <typename T> bool SameFloat(T expected, T actual)
{
    if (std::isnan(expected))
    {
        return std::isnan(actual);
    }
    return std::bit_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(expected) ==
           std::bit_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(actual);
}

// Each 16-bit lane equal, or both NaN.
inline bool SameHalves(std::uint32_t expected, std::uint32_t actual)
{
    for (int shift : {0, 16})
    {
        auto e = static_cast<std::uint16_t>(expected >> shift);
        auto a = static_cast<std::uint16_t>(actual >> shift);
        if (IsHalfNan(e) ? !IsHalfNan(a) : e != a)
        {
            return false;
        }
    }
    return true;
}

// Values that reach the interesting cases: signed zeros, infinities, NaN,
// denormals, overflow and ordinary numbers.
inline std::vector<float> SpecialFloats()
{
    const float inf = std::numeric_limits<float>::infinity();
    return {0.0f,
            -0.0f,
            1.0f,
            -1.0f,
            1.5f,
            -2.5f,
            0.1f,
            3.0e38f,
            -3.0e38f,
            1e-40f,
            inf,
            -inf,
            std::numeric_limits<float>::quiet_NaN(),
            0.75f,
            65504.0f,
            -0.3f,
            2.0f,
            1e-20f};
}

inline std::vector<double> SpecialDoubles()
{
    const double inf = std::numeric_limits<double>::infinity();
    return {0.0,
            -0.0,
            1.0,
            -1.0,
            1.5,
            -2.5,
            0.1,
            1.5e308,
            -1.5e308,
            1e-310,
            inf,
            -inf,
            std::numeric_limits<double>::quiet_NaN(),
            0.75,
            3.0e38,
            -0.3,
            2.0,
            1e-200};
}

// Half bit patterns of the same kinds.
inline std::vector<std::uint16_t> SpecialHalves()
{
    return {0x0000, 0x8000, 0x3C00, 0xBC00, 0x3E00, 0xC100, 0x2E66, 0x7BFF, 0xFBFF,
            0x0001, 0x7C00, 0xFC00, 0x7E00, 0x3A00, 0x4000, 0xB4CD, 0x0400, 0x5640};
}

// A special value most of the time, else any bit pattern.
class ValuePicker
{
public:
    explicit ValuePicker(std::uint32_t seed) : rng_(seed) {}

    std::uint32_t Next32() { return static_cast<std::uint32_t>(rng_()); }
    std::uint64_t Next64() { return static_cast<std::uint64_t>(Next32()) << 32 | Next32(); }
    bool Chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
    std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(rng_() % bound); }

    std::uint32_t Float()
    {
        static const std::vector<float> specials = SpecialFloats();
        return Chance(70) ? Bits(specials[Below(static_cast<std::uint32_t>(specials.size()))]) : Next32();
    }
    std::uint64_t Double()
    {
        static const std::vector<double> specials = SpecialDoubles();
        return Chance(70) ? Bits(specials[Below(static_cast<std::uint32_t>(specials.size()))]) : Next64();
    }
    std::uint16_t Half()
    {
        static const std::vector<std::uint16_t> specials = SpecialHalves();
        return Chance(70) ? specials[Below(static_cast<std::uint32_t>(specials.size()))]
                          : static_cast<std::uint16_t>(Next32());
    }
    std::uint32_t HalfPair() { return static_cast<std::uint32_t>(Half()) << 16 | Half(); }

private:
    std::mt19937 rng_;
};

// A field of a test table: its bit position, or None. Sets it in the word
// and reads it back from the word for the reference model.
inline bool FieldSet(std::uint64_t word, int position)
{
    return position != None && ((word >> position) & 1) != 0;
}
inline std::uint32_t FieldValue(std::uint64_t word, int position, int width)
{
    return position == None ? 0 : static_cast<std::uint32_t>(word >> position) & ((1u << width) - 1);
}
inline void RandomBit(GuestWordEncoder& word, ValuePicker& values, int position)
{
    if (position != None)
    {
        word.Bit(position, values.Chance(50));
    }
}
inline void RandomBits(GuestWordEncoder& word, ValuePicker& values, int position, int width)
{
    if (position != None)
    {
        word.Bits(position, width, values.Below(1u << width));
    }
}

// The operand positions; each has its register (A R4, B R6, C R8).
enum class Slot
{
    A,
    B,
    C,
};
inline std::uint32_t Register(Slot slot)
{
    return slot == Slot::A ? RegA : slot == Slot::B ? RegB : RegC;
}

// Names where the form reads operand B or C (Reg: B in Rb, C in Rc) and
// returns the value the instruction sees: an Imm20 keeps only the top 20
// bits of the value, which the word then holds.
std::uint32_t PlaceWord(GuestWordEncoder& word, Slot slot, Source source, std::uint32_t value);
// The same for a double (register pairs, a constant-buffer pair, or an
// Imm20 that keeps the top 20 bits of the high word).
std::uint64_t PlaceDouble(GuestWordEncoder& word, Slot slot, Source source, std::uint64_t value);
// Loads an operand into the registers (Rd for Source::Rd) or the constant
// buffer; immediates need nothing.
void LoadWord(EmitterHarness& h, Slot slot, Source source, std::uint32_t value);
void LoadDouble(EmitterHarness& h, Slot slot, Source source, std::uint64_t value);

std::uint64_t Gpr64(const EmitterHarness& h, std::uint32_t reg);

// One harness per guest word: a new word is emitted afresh, the same word
// runs again on the harness it was emitted in.
class HarnessCache
{
public:
    EmitterHarness& For(std::uint64_t word)
    {
        if (!harness_ || word != word_)
        {
            harness_ = std::make_unique<EmitterHarness>();
            word_ = word;
            harness_->Emit({word});
        }
        return *harness_;
    }

private:
    std::unique_ptr<EmitterHarness> harness_;
    std::uint64_t word_ = 0;
};

// A guest word with Rd = 0 and Ra = A, encoded for `emitter`, that a test
// completes with its operand fields.
GuestWordEncoder BaseWord(Quelmar::Graphics::Shader::Decoders::InstEmitter emitter);

} // namespace KorvaneTest::FloatTest
