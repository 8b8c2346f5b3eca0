/*
 * Builds instruction words by finding an opcode the decoder table assigns to a chosen row and then
 * writing fields into it. The Encode overloads for an emitter or a name pick a row and pass it to
 * the row overload, which searches the table and remembers the row in the encoder. The setters end
 * in Bits, which does the range check and the masking. Word looks the finished value up again to
 * confirm that it still decodes as the remembered row.
 */
#include "GuestWordEncoder.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"

#include <string>

namespace KorvaneTest
{

using namespace Quelmar::Graphics::Shader::Decoders;
using Quelmar::Common::ArgumentException;
using Quelmar::Common::ArgumentOutOfRangeException;
using Quelmar::Common::InvalidOperationException;

namespace
{

// A lookup result counts as the row when emitter, properties and name all agree; rows equal in all
// three cannot be told apart here.
bool IsRow(const InstOp& op, const InstTable::PatternRow& row)
{
    return op.Emitter == row.Emitter && op.Props == row.Props && op.Name == row.Name;
}

} // namespace

GuestWordEncoder& GuestWordEncoder::Bits(int position, int width, std::uint64_t value)
{
    if (position < 0 || width < 1 || width > 64 || position + width > 64)
    {
        throw ArgumentOutOfRangeException("position");
    }
    // Shifting a 64-bit value by 64 is undefined in C++, so the full width gets its own case.
    const std::uint64_t mask = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
    if ((value & ~mask) != 0)
    {
        throw ArgumentOutOfRangeException("value");
    }
    // The field is cleared first, so setting it a second time replaces the old value instead of
    // merging with it.
    word_ = (word_ & ~(mask << position)) | (value << position);
    return *this;
}

GuestWordEncoder& GuestWordEncoder::SignedBits(int position, int width, std::int64_t value)
{
    if (width < 1 || width > 63)
    {
        throw ArgumentOutOfRangeException("width");
    }
    // For width 24 the range is -0x800000 to 0x7FFFFF, and -8 is stored as 0xFFFFF8.
    const std::int64_t limit = std::int64_t{1} << (width - 1);
    if (value < -limit || value >= limit)
    {
        throw ArgumentOutOfRangeException("value");
    }
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    return Bits(position, width, static_cast<std::uint64_t>(value) & mask);
}

GuestWordEncoder& GuestWordEncoder::Bit(int position, bool value)
{
    return Bits(position, 1, value ? 1 : 0);
}

GuestWordEncoder& GuestWordEncoder::Guard(std::uint32_t pred, bool negate)
{
    return Bits(16, 3, pred).Bit(19, negate);
}

GuestWordEncoder& GuestWordEncoder::SrcPred(std::uint32_t pred, bool negate)
{
    return Bits(39, 3, pred).Bit(42, negate);
}

GuestWordEncoder& GuestWordEncoder::Imm20(std::uint32_t value)
{
    if (value > 0xFFFFF)
    {
        throw ArgumentOutOfRangeException("value");
    }
    // 0x80001 puts 1 in the low field and sets bit 56.
    return Bits(20, 19, value & 0x7FFFF).Bit(56, (value >> 19) != 0);
}

GuestWordEncoder& GuestWordEncoder::SImm20(std::int32_t value)
{
    if (value < -0x80000 || value > 0x7FFFF)
    {
        throw ArgumentOutOfRangeException("value");
    }
    return Imm20(static_cast<std::uint32_t>(value) & 0xFFFFF);
}

GuestWordEncoder& GuestWordEncoder::Cbuf(std::uint32_t slot, std::uint32_t wordOffset)
{
    return Bits(34, 5, slot).Bits(20, 14, wordOffset);
}

std::uint64_t GuestWordEncoder::Word() const
{
    // An encoder made from a raw word, or by default, has no row and skips this check.
    if (form_ != nullptr && !IsRow(InstTable::GetOp(0, word_), *form_))
    {
        throw InvalidOperationException("A field overwrote the opcode of " +
                                        Quelmar::Common::EnumToString(form_->Name) + ".");
    }
    return word_;
}

GuestWordEncoder Encode(const InstTable::PatternRow& row)
{
    // The lowest index the row's pattern covers that the table gives to
    // this row: a more specific form may own the all-zero choice.
    std::uint64_t fixed = 0;
    std::uint64_t free = 0;
    for (int k = 0; k < InstTable::IndexBits; k++)
    {
        // The first pattern character stands for the highest index bit. Characters other than 1
        // and x add to neither mask, so their bits stay zero.
        const std::uint64_t bit = std::uint64_t{1} << (InstTable::IndexBits - 1 - k);
        const char c = row.Pattern.at(static_cast<std::size_t>(k));
        fixed |= c == '1' ? bit : 0;
        free |= c == 'x' ? bit : 0;
    }
    // Walk the subsets of the free bits in increasing order.
    std::uint64_t choice = 0;
    do
    {
        const std::uint64_t word = (fixed | choice) << InstTable::IndexShift;
        if (IsRow(InstTable::GetOp(0, word), row))
        {
            GuestWordEncoder encoder(word);
            encoder.Guard(7);
            // The encoder keeps a pointer, so the row must outlive it and its copies.
            encoder.form_ = &row;
            return encoder;
        }
        // Subtracting the mask steps to the next subset of its bits. For free bits 101 the choices
        // are 000, 001, 100 and 101, then 0 again, which ends the loop. With no free bits the body
        // runs once.
        choice = (choice - free) & free;
    } while (choice != 0);
    throw ArgumentException("The row owns no table slot.", "row");
}

GuestWordEncoder Encode(InstEmitter emitter)
{
    for (const InstTable::PatternRow& row : InstTable::Patterns())
    {
        // Table order decides between rows that share an emitter; later ones are not tried, even
        // if this one owns no slot and throws.
        if (row.Emitter == emitter)
        {
            return Encode(row);
        }
    }
    throw ArgumentException("No row has this emitter.", "emitter");
}

GuestWordEncoder Encode(InstName name)
{
    const InstTable::PatternRow* found = nullptr;
    for (const InstTable::PatternRow& row : InstTable::Patterns())
    {
        if (row.Name == name)
        {
            // The scan goes on after a match so that a second row with the name is noticed.
            if (found != nullptr)
            {
                throw ArgumentException("Several forms have this name; encode by emitter.", "name");
            }
            found = &row;
        }
    }
    if (found == nullptr)
    {
        throw ArgumentException("No row has this name.", "name");
    }
    return Encode(*found);
}

} // namespace KorvaneTest
