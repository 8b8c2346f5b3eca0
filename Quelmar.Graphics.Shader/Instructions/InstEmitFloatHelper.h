#pragma once

#include "Quelmar.Graphics.Shader/Decoders/HalfSwizzle.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"

#include <array>
#include <cstdint>

namespace Quelmar::Graphics::Shader::Instructions
{

// Operands of the floating-point emitters: doubles in register pairs and
// constant-buffer pairs, the float immediates, the absolute-value and
// negation modifiers, and the two lanes of a half-precision pair.
class InstEmitFloatHelper
{
public:
    InstEmitFloatHelper() = delete;

    // The 20-bit immediate of the FP32 I forms: sign, exponent and the top
    // 11 mantissa bits of the float.
    static Operand* Imm20F32(std::uint32_t imm20);
    // The 20-bit immediate of the FP64 I forms: the top 20 bits of the
    // double's high word, its low word 0.
    static Operand* Imm20F64(Translation::EmitterContext& context, std::uint32_t imm20);

    // The double in registers r (low word) and r | 1 (high word); an odd r
    // reads the same register twice.
    static Operand* Pair(Translation::EmitterContext& context, std::uint32_t r);
    // The double in constant-buffer words offset (low) and offset + 1; past
    // the buffer's last word the high word is 0.
    static Operand* CbufPair(Translation::EmitterContext& context, std::uint32_t slot, std::uint32_t offset);

    // |value| when absolute, then its negation when negate.
    static Operand* AbsNeg(Translation::EmitterContext& context, Operand* value, bool absolute, bool negate,
                           IntermediateRepresentation::Instruction fpType);

    // A 32-bit word as two FP32 lanes by swizzle, with the lane modifiers.
    static std::array<Operand*, 2> GetHalfOperand(Translation::EmitterContext& context, Operand* value,
                                                  Decoders::HalfSwizzle swizzle, bool absolute, bool negate);
};

} // namespace Quelmar::Graphics::Shader::Instructions
