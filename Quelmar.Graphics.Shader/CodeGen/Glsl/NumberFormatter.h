#pragma once

#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

// Literal text for constants. Integers beyond +-256 print in hexadecimal,
// floats with up to nine significant digits so that every float reads back
// to the same bits.
class NumberFormatter
{
public:
    NumberFormatter() = delete;

    // The 32 bits of `value` as a literal of `type` (Bool, FP32, S32, U32).
    // Only FP32 can fail: NaN and the infinities have no literal. Other
    // types are an ArgumentException.
    static std::optional<std::string> TryFormat(std::int32_t value, Translation::AggregateType type);

    static std::optional<std::string> TryFormatFloat(float value);
    // TryFormatFloat, or an ArgumentException for NaN and the infinities.
    static std::string FormatFloat(float value);

    // -256..256 in decimal, else "0x" and the upper-case hexadecimal digits
    // of the two's-complement pattern.
    static std::string FormatInt(std::int32_t value);
    // Up to 256 in decimal, else hexadecimal; "u" appended.
    static std::string FormatUint(std::uint32_t value);
    // S32 or U32; other types are an ArgumentException.
    static std::string FormatInt(std::int32_t value, Translation::AggregateType type);

    // "Invalid variable type "<type>"." as an ArgumentException.
    [[noreturn]] static void ThrowInvalidType(Translation::AggregateType type);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
