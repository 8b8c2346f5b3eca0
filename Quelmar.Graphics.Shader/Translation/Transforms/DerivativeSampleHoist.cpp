#include "Quelmar.Graphics.Shader/Translation/Transforms/DerivativeSampleHoist.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"

#include <algorithm>
#include <span>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

using namespace IntermediateRepresentation;

namespace
{

// A sample or level query whose level comes from the quad's derivatives,
// of a texture the operation names by its binding alone.
bool TakesLevelFromQuad(const TextureOperation& texture, const ResourceManager& resources)
{
    const Instruction opcode = InstructionExtensions::Opcode(texture.Inst);
    if (opcode != Instruction::Lod && opcode != Instruction::TextureSample)
    {
        return false;
    }
    constexpr TextureFlags explicitLevel =
        TextureFlags::Gather | TextureFlags::Derivatives | TextureFlags::IntCoords | TextureFlags::LodLevel;
    if (opcode == Instruction::TextureSample &&
        ((texture.Flags & explicitLevel) != TextureFlags::None || HasFlag(texture.Type, SamplerType::Multisample)))
    {
        return false;
    }
    if (HasFlag(texture.Flags, TextureFlags::Bindless) || resources.IsArrayOfTexturesOrImages(texture.Binding, false))
    {
        return false;
    }
    return texture.SamplerBinding < 0 || !resources.IsArrayOfTexturesOrImages(texture.SamplerBinding, false);
}

// The block that decides whether `block` runs, when `block` is entered only
// from it, and only as the side of a conditional branch that the other side
// skips (the branch goes to where `block` goes on to).
BasicBlock* SkippingBlock(const BasicBlock& block)
{
    if (block.Predecessors.size() != 1)
    {
        return nullptr;
    }
    BasicBlock* decider = block.Predecessors[0];
    const auto* branch = NodeCast<Operation>(decider->GetLastOp());
    if (!branch || (branch->Inst != Instruction::BranchIfFalse && branch->Inst != Instruction::BranchIfTrue))
    {
        return nullptr;
    }
    BasicBlock* skipped = decider->Next() == &block ? decider->Branch() : decider->Next();
    if (skipped == &block || (block.Next() != skipped && block.Branch() != skipped))
    {
        return nullptr;
    }
    return decider;
}

// An operation that only gives values to locals: no memory, register or
// output written, no atomic, call or control flow.
bool IsComputation(const Operation& operation)
{
    const Instruction opcode = InstructionExtensions::Opcode(operation.Inst);
    if (operation.DestsCount() == 0 || InstructionExtensions::IsAtomic(opcode) || opcode == Instruction::Call ||
        opcode == Instruction::ImageAtomic)
    {
        return false;
    }
    for (const Operand* dest : operation.Dests())
    {
        if (!dest || dest->Type != OperandType::LocalVariable)
        {
            return false;
        }
    }
    return true;
}

bool ReadsAny(const Operation& operation, std::span<const Operand* const> values)
{
    for (const Operand* source : operation.Sources())
    {
        if (std::find(values.begin(), values.end(), source) != values.end())
        {
            return true;
        }
    }
    return false;
}

} // namespace

void DerivativeSampleHoist::RunPass(TransformContext& context)
{
    if (context.Stage != ShaderStage::Fragment)
    {
        return;
    }
    std::vector<const Operand*> passed;
    for (BasicBlock* block : context.Blocks)
    {
        BasicBlock* decider = SkippingBlock(*block);
        if (!decider)
        {
            continue;
        }
        // The samples move over the computations before them, and over
        // nothing else: those only define locals, and no sample that moves
        // reads one.
        passed.clear();
        BasicBlock::Node* node = block->Operations.First();
        while (node != nullptr)
        {
            BasicBlock::Node* next = node->Next();
            if (node->Value->Kind() == NodeKind::CommentNode)
            {
                node = next;
                continue;
            }
            auto* operation = NodeCast<Operation>(node->Value);
            if (!operation)
            {
                break;
            }
            auto* texture = NodeCast<TextureOperation>(operation);
            if (texture && TakesLevelFromQuad(*texture, *context.ResourceManager) && !ReadsAny(*texture, passed))
            {
                block->Operations.Remove(node);
                decider->Append(texture);
            }
            else if (IsComputation(*operation))
            {
                for (const Operand* dest : operation->Dests())
                {
                    passed.push_back(dest);
                }
            }
            else
            {
                break;
            }
            node = next;
        }
    }
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
