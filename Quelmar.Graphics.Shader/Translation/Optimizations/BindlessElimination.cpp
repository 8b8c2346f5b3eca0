#include "Quelmar.Graphics.Shader/Translation/Optimizations/BindlessElimination.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"

#include <string>

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

using namespace IntermediateRepresentation;

void BindlessElimination::RunPass(BasicBlock& block, ResourceManager& /*resourceManager*/,
                                  IGpuAccessor& gpuAccessor)
{
    for (BasicBlock::Node* node = block.Operations.First(); node != nullptr;)
    {
        BasicBlock::Node* next = node->Next();
        auto* texture = NodeCast<TextureOperation>(node->Value);
        if (texture == nullptr || !HasFlag(texture->Flags, TextureFlags::Bindless))
        {
            node = next;
            continue;
        }

        std::string typeName =
            InstructionExtensions::IsImage(texture->Inst)
                ? SamplerTypeExtensions::GetGlslImageTypeName(
                      texture->Type, TextureFormatExtensions::GetComponentType(texture->Format))
                : SamplerTypeExtensions::GetGlslTextureTypeName(texture->Type);
        gpuAccessor.Log("Failed to find handle source for bindless access of type \"" + typeName + "\".");

        for (std::int32_t i = 0; i < texture->DestsCount(); i++)
        {
            Operand* zero = OperandHelper::Const(0);
            block.Operations.AddBefore(
                node, Common::New<Operation>(Instruction::Copy, texture->GetDest(i), OperandList(&zero, 1)));
        }
        Utils::DeleteNode(node, texture);
        node = next;
    }
}

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
