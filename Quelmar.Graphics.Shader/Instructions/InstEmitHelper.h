#pragma once

#include "Quelmar.Graphics.Shader/Decoders/BoolOp.h"
#include "Quelmar.Graphics.Shader/Decoders/HalfSwizzle.h"
#include "Quelmar.Graphics.Shader/Decoders/OFmt.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"

#include <array>
#include <cstdint>
#include <functional>

namespace Quelmar::Graphics::Shader::Instructions
{

using IntermediateRepresentation::Operand;

// Operand notation of the emitters; each call makes a new operand.
inline Operand* Const(std::int32_t value)
{
    return IntermediateRepresentation::OperandHelper::Const(value);
}
inline Operand* ConstU(std::uint32_t value)
{
    return IntermediateRepresentation::OperandHelper::Const(static_cast<std::int32_t>(value));
}
inline Operand* ConstF(float value)
{
    return IntermediateRepresentation::OperandHelper::ConstF(value);
}
inline Operand* Local()
{
    return IntermediateRepresentation::OperandHelper::Local();
}
inline Operand* Label()
{
    return IntermediateRepresentation::OperandHelper::Label();
}
// General register r; RZ (255) reads as Const(0).
inline Operand* Reg(std::uint32_t r)
{
    return IntermediateRepresentation::OperandHelper::Register(
        Decoders::Register(static_cast<std::int32_t>(r), Decoders::RegisterType::General));
}
// Predicate p; PT (7) reads as Const(-1), true.
inline Operand* Pred(std::uint32_t p)
{
    return IntermediateRepresentation::OperandHelper::Register(
        Decoders::Register(static_cast<std::int32_t>(p), Decoders::RegisterType::Predicate));
}
// Condition flag: 0 zero, 1 negative, 2 carry, 3 overflow.
inline Operand* Flag(std::int32_t index)
{
    return IntermediateRepresentation::OperandHelper::Register(Decoders::Register(index, Decoders::RegisterType::Flag));
}
inline Operand* Cbuf(std::uint32_t slot, std::uint32_t offset)
{
    return IntermediateRepresentation::OperandHelper::Cbuf(static_cast<std::int32_t>(slot),
                                                          static_cast<std::int32_t>(offset));
}

// Shared reading and writing conventions of the emitters.
class InstEmitHelper
{
public:
    // Pred(pred), or its bitwise complement when inverted.
    static Operand* GetPredicate(Translation::EmitterContext& context, std::uint32_t pred, bool invert);

    // The two results of a compare-to-predicates instruction: first and
    // second, each combined with the source predicate by op, to destPred and
    // destPredInv. Both combinations are appended before either copy, so a
    // destination that is also the source predicate does not change what the
    // other result reads.
    static void SetPredicatePair(Translation::EmitterContext& context, Decoders::BoolOp op, Operand* first,
                                 Operand* second, Operand* pred, std::uint32_t destPred,
                                 std::uint32_t destPredInv);

    // Writes a 32-bit result to rd, or a 64-bit float to the pair rd, rd | 1.
    // An odd rd of a 64-bit result loses the low word, which is noted.
    static void SetDest(Translation::EmitterContext& context, Operand* value, std::uint32_t rd, bool isFP64);

    // Keeps the low `size` bits (8, 16; 32 and 0 keep all, still masking).
    static Operand* ZeroExtendTo32(Translation::EmitterContext& context, Operand* value, std::int32_t size);

    // Two half-precision immediates as FP32 constants (no IR appended).
    static std::array<Operand*, 2> GetHalfSrc(std::uint32_t immH0, std::uint32_t immH1);
    static std::array<Operand*, 2> GetHalfSrc(std::uint32_t imm32);

    static std::array<Operand*, 2>& FPAbsNeg(Translation::EmitterContext& context, std::array<Operand*, 2>& operands,
                                             bool absolute, bool negate);
    static std::array<Operand*, 2> GetHalfUnpacked(Translation::EmitterContext& context, Operand* value,
                                                   Decoders::HalfSwizzle swizzle);
    static Operand* GetHalfPacked(Translation::EmitterContext& context, Decoders::OFmt format,
                                  const std::array<Operand*, 2>& results, std::uint32_t rd);

    // The 20-bit immediate of the I forms as a signed number (bit 19 is the sign).
    static std::int32_t SignExtendImm20(std::uint32_t imm20)
    {
        return static_cast<std::int32_t>((imm20 & 0xFFFFFu) ^ 0x80000u) - 0x80000;
    }

    // An IEEE half-precision bit pattern as an exact FP32 value.
    static float HalfToFloat(std::uint16_t bits);

    // The guest's atomic increment and decrement wrap at their operand
    // (unsigned): increment stores old >= operand ? 0 : old + 1, decrement
    // old == 0 || old > operand ? operand : old - 1. The host's atomics only
    // step by one, so the word is read, stepped and written back with a
    // compare-and-swap until no other invocation wrote in between. `read`
    // appends the read of the word, `swap` the compare-and-swap of
    // (comparand, value) that yields the word found. The result is the value
    // read in the round that succeeded.
    static Operand* EmitWrappingStep(Translation::EmitterContext& context, bool isIncrement, Operand* operand,
                                     const std::function<Operand*()>& read,
                                     const std::function<Operand*(Operand*, Operand*)>& swap);
};

} // namespace Quelmar::Graphics::Shader::Instructions
