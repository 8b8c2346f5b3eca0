/*
 * Appends the operands that miss the inline fast path of Add, and renders an operand list as
 * diagnostic text. Once a sixth operand arrives, the overflow array holds the whole list and the
 * inline slots are no longer read.
 */
#include "Spv.Builder/InstructionOperands.h"

#include "Spv.Builder/IOperand.h"
#include "Spv.Builder/Instruction.h"

#include "Quelmar.Common/Exception.h"

#include <limits>

namespace Spv::Builder
{

void InstructionOperands::AddSlow(IOperand* operand)
{
    // Add sends a null here even while inline slots are free, so this one check covers every
    // append.
    if (!operand)
    {
        throw Quelmar::Common::ArgumentException("An instruction operand must not be null.", "operand");
    }
    if (count_ == std::numeric_limits<std::int32_t>::max())
    {
        throw Quelmar::Common::InvalidOperationException("An instruction cannot hold more operands.");
    }
    if (count_ == InlineCount)
    {
        // Reserve before assigning: a reused record may still own a larger
        // array, which is kept.
        overflow_.clear();
        overflow_.reserve(FirstOverflowLength);
        overflow_.assign(inline_, inline_ + InlineCount);
    }
    else if (overflow_.size() == overflow_.capacity())
    {
        // Doubling by hand gives lengths 10, 20, 40; push_back alone may grow by another factor.
        overflow_.reserve(overflow_.capacity() * 2);
    }
    overflow_.push_back(operand);
    count_++;
}

std::string InstructionOperands::ToString(std::span<const std::string_view> labels, std::int32_t depth) const
{
    std::string text;
    std::span<IOperand* const> operands = AsSpan();
    for (std::size_t i = 0; i < operands.size(); i++)
    {
        if (i > 0)
        {
            text += ", ";
        }
        if (i < labels.size())
        {
            text += labels[i];
            text += ": ";
        }
        if (operands[i]->Type() == OperandType::Instruction)
        {
            // The depth rises by one per nested instruction, which is what lets the text be cut
            // off at MaxTextDepth.
            text += static_cast<const Instruction*>(operands[i])->ToString(depth + 1);
        }
        else
        {
            text += operands[i]->ToString();
        }
    }
    return text;
}

} // namespace Spv::Builder
