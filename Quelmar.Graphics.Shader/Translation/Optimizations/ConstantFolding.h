#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Translation
{
class ResourceManager;
}

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

// Evaluates operations whose sources are all constants at translation time,
// turning them into a Copy of the result, and turns constant-indexed
// constant-buffer loads into constant-buffer operands.
//
// Results are the bits the operation gives when the shader runs:
// - integers wrap modulo 2^32; shift counts use their low 5 bits; a signed
//   division by 0 gives 0 and -2147483648 / -1 gives -2147483648;
// - FP32 is IEEE binary32, round to nearest even, subnormals kept. A NaN
//   result is what the host's binary32 arithmetic gives for the operation:
//   a NaN operand comes out quieted with its payload, an invalid operation
//   (0/0, inf - inf) gives the host's default NaN. Negate only flips the
//   sign bit, also of a NaN. A half unpacks exactly; a signalling half NaN
//   comes out quiet, as the conversion gives it at run time.
// Where the running shader's result is not fixed, the operation is left
// alone: bitfield extracts reaching past bit 31, FP32 arithmetic on two
// NaNs (either payload may win), FP32 CompareNotEqual with a NaN operand
// (targets differ on unordered inequality), and FP32 Clamp of a NaN value
// or where zeros of opposite sign meet (min/max may pick either).
// A Clamp or ClampU32 of constants whose minimum is above its maximum
// (ordered, for FP32) throws ArgumentException "'min' cannot be greater
// than max.": no guest instruction makes such bounds.
class ConstantFolding
{
public:
    ConstantFolding() = delete;

    static void RunPass(ResourceManager& resourceManager, IntermediateRepresentation::Operation& operation);

private:
    static bool AreAllSourcesConstant(const IntermediateRepresentation::Operation& operation);
    static std::int32_t BitCount(std::int32_t value);
    static void BitfieldExtractS32(IntermediateRepresentation::Operation& operation);
    static void BitfieldExtractU32(IntermediateRepresentation::Operation& operation);
    // False when the field does not fit in 32 bits; `value` is then unset.
    static bool GetBitfieldExtractValue(const IntermediateRepresentation::Operation& operation,
                                        std::uint32_t& value, std::uint32_t& count);
    static void UnpackHalf2x16(IntermediateRepresentation::Operation& operation);
    static void FoldConstantBufferLoad(ResourceManager& resourceManager,
                                       IntermediateRepresentation::Operation& operation);
    static void FoldFPClamp(IntermediateRepresentation::Operation& operation);
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
