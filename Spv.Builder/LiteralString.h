#pragma once

#include "Spv.Builder/IOperand.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Spv::Builder
{

// A string literal operand. The text is written one byte per character
// (ASCII as itself, any other character as '?') followed by 1 to 4 zero
// bytes, so the operand fills whole words and always ends in a zero byte.
// Records come from the module's string pool, so a reused record keeps the
// capacity of its text.
class LiteralString final : public IOperand
{
public:
    LiteralString() : IOperand(OperandType::String) {}
    explicit LiteralString(std::string_view text) : IOperand(OperandType::String) { Set(text); }

    LiteralString(const LiteralString&) = default;
    LiteralString& operator=(const LiteralString&) = default;

    void Set(std::string_view text);

    // The text as given (UTF-8).
    const std::string& Value() const { return value_; }

    // n / 4 + 1 words, n being the bytes the text is written as.
    std::uint32_t GetWordCount() const { return WordCountOf(encodedLength_); }
    void WriteOperand(BinaryWriter& writer) const { WriteText(writer, value_); }
    bool Equals(const LiteralString& other) const { return value_ == other.value_; }
    bool Equals(const IOperand& other) const;
    std::int32_t GetHashCode() const;
    std::string ToString() const { return value_; }

    // Bytes a text is written as: one per character.
    static std::size_t EncodedLength(std::string_view text);
    static std::uint32_t WordCountOf(std::size_t encodedLength)
    {
        return static_cast<std::uint32_t>(encodedLength / 4 + 1);
    }
    // Writes a text as a string operand (the module writes OpExtension names
    // without making a record).
    static void WriteText(BinaryWriter& writer, std::string_view text);

private:
    std::string value_;
    std::size_t encodedLength_ = 0;
};

} // namespace Spv::Builder
