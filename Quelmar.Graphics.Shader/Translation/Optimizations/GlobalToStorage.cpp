#include "Quelmar.Graphics.Shader/Translation/Optimizations/GlobalToStorage.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"

#include <string>

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;

namespace
{

bool IsGlobalMemory(StorageKind kind)
{
    return kind >= StorageKind::GlobalMemory && kind <= StorageKind::GlobalMemoryU16;
}

} // namespace

void GlobalToStorage::RunPass(HelperFunctionManager* /*helperFunctionManager*/,
                              std::span<BasicBlock* const> blocks, ResourceManager& /*resourceManager*/,
                              IGpuAccessor& gpuAccessor, TargetLanguage /*targetLanguage*/)
{
    for (BasicBlock* block : blocks)
    {
        for (BasicBlock::Node* node = block->Operations.First(); node != nullptr;)
        {
            BasicBlock::Node* next = node->Next();
            auto* operation = IntermediateRepresentation::NodeCast<Operation>(node->Value);
            if (operation != nullptr && IsGlobalMemory(operation->StorageKind))
            {
                gpuAccessor.Log("Failed to reserve storage buffer for global memory operation \"" +
                                Common::EnumToString(operation->Inst & Instruction::Mask) + "\".");
                if (operation->Dest() != nullptr)
                {
                    operation->TurnInto(Instruction::Copy, OperandHelper::Const(0));
                    operation->StorageKind = StorageKind::None;
                }
                else
                {
                    Utils::DeleteNode(node, operation);
                }
            }
            node = next;
        }
    }
}

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
