#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace Quelmar::Graphics::Shader::Translation
{
class AttributeUsage;
class ResourceManager;
} // namespace Quelmar::Graphics::Shader::Translation

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// Gives a vertex program a second output: its position computed again with
// constant-buffer banks 3 to 16 read from slots 18 to 31, where the host
// binds the previous frame's copies of those banks. Only the part of the
// computation that depends on those banks is duplicated; everything else is
// shared with the position itself. A private memory the computation keeps
// such values in (or spills them to) gets a previous-frame copy as well.
class MotionPrevious
{
public:
    MotionPrevious() = delete;

    // The first redirected bank, the last one, and how far a bank's
    // previous-frame copy lies from it.
    static constexpr std::int32_t FirstBank = 3;
    static constexpr std::int32_t LastBank = 16;
    static constexpr std::int32_t PreviousSlotDistance = 15;

    // Adds the output to the function and returns its location, with the
    // mask of redirected banks in `banks`; -1 and 0 when the position reads
    // none of the banks, no position is stored or every user output
    // location is taken (the function is then unchanged).
    static std::int32_t Run(std::span<IntermediateRepresentation::BasicBlock* const> blocks, ResourceManager& resources,
                            AttributeUsage& attributeUsage, std::int32_t& banks);

    // A store of one component of the position output.
    static bool IsPositionStore(const IntermediateRepresentation::INode* node);
    // A load from the constant buffer of a redirected bank; `slot` is the
    // bank.
    static bool IsBankLoad(const IntermediateRepresentation::Operation& operation, const ResourceManager& resources,
                           std::int32_t& slot);
    // A constant-buffer operand of a redirected bank.
    static bool IsBankOperand(const IntermediateRepresentation::Operand* operand);

    using OperandSet = std::unordered_set<const IntermediateRepresentation::Operand*>;
    using BindingMap = std::unordered_map<std::int32_t, std::int32_t>;

    // Whether a destination of the node depends on a redirected bank.
    static bool IsTainted(const IntermediateRepresentation::INode* node, const OperandSet& tainted);
    // Whether the node reads a redirected bank, a value that depends on one,
    // or the position output the program stored.
    static bool Reads(const IntermediateRepresentation::INode* node, const OperandSet& tainted,
                      const BindingMap& bankMap);
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
