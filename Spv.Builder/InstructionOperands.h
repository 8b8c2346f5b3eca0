#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Spv::Builder
{

class IOperand;

// Operand list of an instruction record. Up to five operands sit inline;
// the sixth moves all of them into an overflow array of 10 that doubles when
// full. The overflow array's storage is kept when the record is reused from
// the pool, so a warmed-up pool builds modules without allocating.
class InstructionOperands
{
public:
    static constexpr std::int32_t InlineCount = 5;
    static constexpr std::size_t FirstOverflowLength = 10;

    // Appends an operand; a null operand is an ArgumentException.
    void Add(IOperand* operand)
    {
        if (count_ < InlineCount && operand)
        {
            inline_[count_++] = operand;
            return;
        }
        AddSlow(operand);
    }

    // Empties the list (the overflow storage stays for the next use).
    void Clear()
    {
        count_ = 0;
        overflow_.clear();
    }

    std::int32_t Count() const { return count_; }

    // The operands in order as one contiguous sequence.
    std::span<IOperand* const> AsSpan() const
    {
        if (count_ <= InlineCount)
        {
            return {inline_, static_cast<std::size_t>(count_)};
        }
        return {overflow_.data(), overflow_.size()};
    }

    // Length of the overflow array in use; 0 while the operands are inline.
    std::size_t OverflowLength() const { return count_ <= InlineCount ? 0 : overflow_.capacity(); }

    // The operand part of the diagnostic text: the first operands labelled
    // ("Width: Int32 32"), the rest plain, joined by ", ". `depth` is the
    // nesting of the owning instruction's text.
    std::string ToString(std::span<const std::string_view> labels, std::int32_t depth = 0) const;

private:
    void AddSlow(IOperand* operand);

    IOperand* inline_[InlineCount] = {};
    std::vector<IOperand*> overflow_;
    std::int32_t count_ = 0;
};

} // namespace Spv::Builder
