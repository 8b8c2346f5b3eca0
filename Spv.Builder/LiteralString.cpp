/*
 * Stores string operands and encodes them as zero-padded words. EncodedLength and WriteText walk
 * the text with the same reader and count one byte per character, so a word count computed
 * beforehand matches what is written.
 */
#include "Spv.Builder/LiteralString.h"

#include "Spv.Builder/BinaryWriter.h"
#include "Spv.Builder/DeterministicHashCode.h"
#include "Spv.Builder/Utf8Reader.h"

namespace Spv::Builder
{

void LiteralString::Set(std::string_view text)
{
    value_.assign(text);
    encodedLength_ = EncodedLength(text);
}

bool LiteralString::Equals(const IOperand& other) const
{
    return other.Type() == OperandType::String && Equals(static_cast<const LiteralString&>(other));
}

std::int32_t LiteralString::GetHashCode() const
{
    return DeterministicHashCode::Combine(
        static_cast<std::uint32_t>(OperandType::String),
        static_cast<std::uint32_t>(DeterministicHashCode::GetHashCode(value_)));
}

std::size_t LiteralString::EncodedLength(std::string_view text)
{
    std::size_t length = 0;
    for (Utf8Reader reader(text); !reader.AtEnd(); reader.Next())
    {
        length++;
    }
    return length;
}

void LiteralString::WriteText(BinaryWriter& writer, std::string_view text)
{
    std::size_t written = 0;
    for (Utf8Reader reader(text); !reader.AtEnd(); written++)
    {
        char32_t c = reader.Next();
        writer.WriteByte(c < 0x80 ? static_cast<std::uint8_t>(c) : static_cast<std::uint8_t>('?'));
    }
    // A length that is already a multiple of four gets a whole zero word: 4 characters take 4 pad
    // bytes and 2 words, 3 characters take 1 pad byte and 1 word.
    for (std::size_t pad = 4 - written % 4; pad > 0; pad--)
    {
        writer.WriteByte(0);
    }
}

} // namespace Spv::Builder
