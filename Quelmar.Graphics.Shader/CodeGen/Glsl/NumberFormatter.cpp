/*
 * Turns 32-bit constants into GLSL literals. TryFormat picks the form by type and, for FP32,
 * reinterprets the bits before printing. Float text is built in two steps: GeneralNine lays out
 * the digits, then TryFormatFloat makes sure that GLSL reads the result as a float. Small integers
 * stay decimal for readability and larger ones go through Hex.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/NumberFormatter.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

using Translation::AggregateType;

namespace
{

std::string Hex(std::uint32_t value)
{
    // The longest text is "0x", eight digits and the terminator, 11 bytes in all.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", value);
    return buffer;
}

// The general format with nine significant digits: fixed notation for
// decimal exponents from -5 (exclusive) up to 9 (exclusive), scientific
// ("1.5E-05", "1E+10") outside, trailing zeros dropped.
std::string GeneralNine(float value)
{
    char buffer[32];
    // d.dddddddde+XX: the nine digits correctly rounded from the exact value.
    std::snprintf(buffer, sizeof buffer, "%.8e", static_cast<double>(value));
    std::string text(buffer);
    bool negative = text[0] == '-';
    if (negative)
    {
        text.erase(0, 1);
    }
    // Takes the text apart around the point and the 'e': "1.50000000e-05" becomes digits
    // "150000000" and exponent -5, and trimming leaves "15". The value is then 0.15 times ten to
    // the power of exponent + 1.
    std::size_t e = text.find('e');
    std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
    int exponent = std::atoi(text.c_str() + e + 1);
    while (digits.size() > 1 && digits.back() == '0')
    {
        digits.pop_back();
    }
    if (digits == "0")
    {
        exponent = 0;
    }

    std::string result = negative ? "-" : "";
    if (exponent < -4 || exponent >= 9)
    {
        result += digits.substr(0, 1);
        if (digits.size() > 1)
        {
            result += "." + digits.substr(1);
        }
        char exponentText[16];
        std::snprintf(exponentText, sizeof exponentText, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return result + exponentText;
    }
    // The zeros after the point number one less than the negated exponent: 0.05 has digits "5" and
    // exponent -2, hence one zero.
    if (exponent < 0)
    {
        return result + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    // Digits short of the point are padded: "15" with exponent 3 gives "1500". Otherwise the point
    // goes inside, so "125" with exponent 1 gives "12.5".
    if (digits.size() <= integerDigits)
    {
        return result + digits + std::string(integerDigits - digits.size(), '0');
    }
    return result + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

} // namespace

void NumberFormatter::ThrowInvalidType(AggregateType type)
{
    throw Common::ArgumentException("Invalid variable type \"" + Common::EnumToString(type) + "\".");
}

std::optional<std::string> NumberFormatter::TryFormat(std::int32_t value, AggregateType type)
{
    switch (type)
    {
    case AggregateType::Bool:
        return std::string(value != 0 ? "true" : "false");
    case AggregateType::FP32:
        // The integer carries the float's bits, so 0x3F800000 prints as "1.0".
        return TryFormatFloat(std::bit_cast<float>(value));
    case AggregateType::S32:
        return FormatInt(value);
    case AggregateType::U32:
        return FormatUint(static_cast<std::uint32_t>(value));
    default:
        ThrowInvalidType(type);
    }
}

std::optional<std::string> NumberFormatter::TryFormatFloat(float value)
{
    if (std::isnan(value) || std::isinf(value))
    {
        return std::nullopt;
    }
    std::string text = GeneralNine(value);
    // A bare "1500" would be an integer literal in GLSL, so it becomes "1500.0". Text with an
    // exponent, such as "1E+10", is a float already.
    if (text.find_first_of(".eE") == std::string::npos)
    {
        text += ".0";
    }
    return text;
}

std::string NumberFormatter::FormatFloat(float value)
{
    std::optional<std::string> text = TryFormatFloat(value);
    if (!text)
    {
        throw Common::ArgumentException("Failed to convert float value to string.");
    }
    return *text;
}

std::string NumberFormatter::FormatInt(std::int32_t value)
{
    if (value >= -256 && value <= 256)
    {
        return std::to_string(value);
    }
    // GLSL reads an unsuffixed hexadecimal literal as a bit pattern, so -257 can be written as
    // 0xFFFFFEFF.
    return Hex(static_cast<std::uint32_t>(value));
}

std::string NumberFormatter::FormatUint(std::uint32_t value)
{
    if (value <= 256)
    {
        return std::to_string(value) + "u";
    }
    return Hex(value) + "u";
}

std::string NumberFormatter::FormatInt(std::int32_t value, AggregateType type)
{
    switch (type)
    {
    case AggregateType::S32:
        return FormatInt(value);
    case AggregateType::U32:
        return FormatUint(static_cast<std::uint32_t>(value));
    default:
        ThrowInvalidType(type);
    }
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
