#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation
{
class ResourceManager;
}

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

// Gives every bindless texture or image operation of a block a binding.
// The handle is traced back to the constant-buffer words it was built from
// and the operation bound to the texture described by them; failing that, a
// handle the host can index selects an entry of the texture (and sampler)
// pool arrays; failing both, the operation is noted and its results read 0.
//
// The handle value given to the resource manager holds the texture word
// offset in bits 0-13, the sampler word offset (or sampler number) in bits
// 14-27 and the handle kind in bits 28-29. A word offset that does not fit
// its 14 bits is refused with a note instead of spilling into the next
// field.
class BindlessElimination
{
public:
    BindlessElimination() = delete;

    static void RunPass(IntermediateRepresentation::BasicBlock& block, ResourceManager& resourceManager,
                        IGpuAccessor& gpuAccessor);

    // Word offsets of a handle value take 14 bits.
    static constexpr std::int32_t HandleWordLimit = 1 << 14;

    // Notes a word offset that does not fit the handle value; true when it
    // fits.
    static bool CheckHandleWord(IGpuAccessor& gpuAccessor, std::int32_t wordOffset);

private:
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;
    using TextureOperation = IntermediateRepresentation::TextureOperation;

    static bool TryConvertBindless(IntermediateRepresentation::BasicBlock& block, ResourceManager& resourceManager,
                                   IGpuAccessor& gpuAccessor, TextureOperation& texOp);
    static bool GenerateBindlessAccess(IntermediateRepresentation::BasicBlock& block,
                                       ResourceManager& resourceManager, IGpuAccessor& gpuAccessor,
                                       TextureOperation& texOp, IntermediateRepresentation::BasicBlock::Node* node);
    static bool IsBindlessAccessAllowed(const Operand* operand);
    static bool TryGetOperation(IntermediateRepresentation::INode* node, Operation*& operation);
    static bool IsSameOperand(const Operand* x, const Operand* y);
    static bool AreBothEqualConstantBuffers(const Operand* x, const Operand* y);
    static Operand* GetSourceForMaskedHandle(const Operation& operation, std::uint32_t mask);
    static void SetHandle(ResourceManager& resourceManager, IGpuAccessor& gpuAccessor, TextureOperation& texOp,
                          std::int32_t handle, std::int32_t cbufSlot, bool queryType, bool isImage);
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
