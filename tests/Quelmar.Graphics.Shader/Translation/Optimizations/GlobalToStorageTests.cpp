#include "support/FakeGpuAccessor.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/GlobalToStorage.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Quelmar::Graphics::Shader::Translation::ResourceManager;
using Quelmar::Graphics::Shader::Translation::TargetLanguage;
using Quelmar::Graphics::Shader::Translation::Optimizations::GlobalToStorage;

TEST(GlobalToStorageTest, GlobalAccessesWithoutAStorageBufferAreNotedAndMadeHarmless)
{
    Quelmar::Common::Arena arena;
    Quelmar::Common::ArenaScope scope(arena);
    KorvaneTest::FakeGpuAccessor accessor;
    ResourceManager resources(ShaderStage::Compute, accessor, Translation::ResourceReservations());

    Operand* low = OperandHelper::Const(0x100);
    Operand* high = OperandHelper::Const(0);
    Operand* loaded = OperandHelper::Local();
    Operand* small = OperandHelper::Local();
    Operand* old = OperandHelper::Local();
    Operand* kept = OperandHelper::Local();
    BasicBlock block;
    block.Operations.AddLast(NewOperation(Instruction::Load, StorageKind::GlobalMemory, loaded, {low, high}));
    block.Operations.AddLast(
        NewOperation(Instruction::Load, StorageKind::GlobalMemoryS8, small, {low, high}));
    block.Operations.AddLast(NewOperation(Instruction::Store, StorageKind::GlobalMemoryU16, nullptr,
                                          {low, high, OperandHelper::Const(7)}));
    block.Operations.AddLast(NewOperation(Instruction::AtomicAdd | Instruction::FP32,
                                          StorageKind::GlobalMemory, old,
                                          {low, high, OperandHelper::Const(7)}));
    block.Operations.AddLast(
        NewOperation(Instruction::Load, StorageKind::LocalMemory, kept, {OperandHelper::Const(0), low}));

    BasicBlock* blocks[] = {&block};
    GlobalToStorage::RunPass(nullptr, blocks, resources, accessor, TargetLanguage::Spirv);

    EXPECT_EQ(accessor.Notes,
              (std::vector<std::string>{
                  "Failed to reserve storage buffer for global memory operation \"Load\".",
                  "Failed to reserve storage buffer for global memory operation \"Load\".",
                  "Failed to reserve storage buffer for global memory operation \"Store\".",
                  "Failed to reserve storage buffer for global memory operation \"AtomicAdd\".",
              }));
    std::vector<Operation*> operations;
    for (INode* node : block.Operations)
    {
        auto* operation = NodeCast<Operation>(node);
        EXPECT_FALSE(operation->StorageKind >= StorageKind::GlobalMemory &&
                     operation->StorageKind <= StorageKind::GlobalMemoryU16);
        operations.push_back(operation);
    }
    EXPECT_EQ(operations.size(), 4u);

    KorvaneTest::IrInterpreter interpreter;
    interpreter.SetGlobalWord(0x100, 0x9999);
    interpreter.SetMemoryWord(StorageKind::LocalMemory, 0, 0x100, 5);
    interpreter.RunOperations(operations);
    EXPECT_EQ(interpreter.Value32(loaded), 0u);
    EXPECT_EQ(interpreter.Value32(small), 0u);
    EXPECT_EQ(interpreter.Value32(old), 0u);
    EXPECT_EQ(interpreter.Value32(kept), 5u);
    EXPECT_EQ(interpreter.GlobalWord(0x100), 0x9999u);
}

} // namespace
