#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/SharedStoreSmallIntCas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Quelmar::Graphics::Shader::Translation::FeatureFlags;
using Quelmar::Graphics::Shader::Translation::TransformContext;
using Quelmar::Graphics::Shader::Translation::Transforms::SharedStoreSmallIntCas;

constexpr std::int32_t SharedId = 2;

class SharedStoreSmallIntCasTest : public ::testing::Test
{
protected:
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};
    BasicBlock block_;
    FeatureFlags features_ = FeatureFlags::SharedMemory;

    TransformContext Context()
    {
        TransformContext context;
        context.Blocks = std::span<BasicBlock* const>(&blockPointer_, 1);
        context.Stage = ShaderStage::Compute;
        context.UsedFeatures = &features_;
        return context;
    }

    std::vector<Operation*> Operations() const
    {
        std::vector<Operation*> list;
        for (INode* node : block_.Operations)
        {
            list.push_back(NodeCast<Operation>(node));
        }
        return list;
    }

private:
    BasicBlock* blockPointer_ = &block_;
};

TEST_F(SharedStoreSmallIntCasTest, NarrowStoresChangeOnlyTheirBytes)
{
    struct Case
    {
        StorageKind Kind;
        std::uint32_t Address;
    };
    std::vector<Case> cases;
    for (std::uint32_t address = 0; address < 8; address++)
    {
        cases.push_back({StorageKind::SharedMemory8, address});
    }
    for (std::uint32_t address = 0; address < 8; address += 2)
    {
        cases.push_back({StorageKind::SharedMemory16, address});
    }
    const std::vector<std::uint32_t> before = {0x11223344, 0x55667788, 0x99AABBCC};
    for (const Case& c : cases)
    {
        const bool isByte = c.Kind == StorageKind::SharedMemory8;
        SCOPED_TRACE(std::string(isByte ? "8" : "16") + "-bit store at " + std::to_string(c.Address));
        block_.Operations.Clear();
        // The byte address is a value computed at run time, as emitted.
        Operand* address = OperandHelper::Local();
        block_.Operations.AddLast(NewOperation(Instruction::Copy, address,
                                               {OperandHelper::Const(static_cast<std::int32_t>(c.Address))}));
        block_.Operations.AddLast(
            NewOperation(Instruction::Store, c.Kind, nullptr,
                         {OperandHelper::Const(SharedId), address,
                          OperandHelper::Const(static_cast<std::int32_t>(0xFEDCBA98u))}));

        TransformContext context = Context();
        ASSERT_TRUE(SharedStoreSmallIntCas::IsEnabled(context));
        SharedStoreSmallIntCas::RunPass(context);
        for (const Operation* operation : Operations())
        {
            EXPECT_TRUE(operation->StorageKind != StorageKind::SharedMemory8 &&
                        operation->StorageKind != StorageKind::SharedMemory16);
        }

        KorvaneTest::IrInterpreter interpreter;
        interpreter.SetMemoryWords(StorageKind::SharedMemory, SharedId, before);
        interpreter.RunOperations(Operations());

        std::vector<std::uint32_t> expected = before;
        std::uint32_t bytes = isByte ? 1 : 2;
        for (std::uint32_t i = 0; i < bytes; i++)
        {
            std::uint32_t at = c.Address + i;
            std::uint32_t shift = 8 * (at & 3);
            expected[at / 4] =
                (expected[at / 4] & ~(0xFFu << shift)) | (((0xFEDCBA98u >> (8 * i)) & 0xFF) << shift);
        }
        for (std::uint32_t w = 0; w < expected.size(); w++)
        {
            EXPECT_EQ(interpreter.MemoryWord(StorageKind::SharedMemory, SharedId, w), expected[w])
                << "word " << w;
        }
    }
}

TEST_F(SharedStoreSmallIntCasTest, RunsOnlyForComputeProgramsWithSharedMemory)
{
    TransformContext context = Context();
    EXPECT_TRUE(SharedStoreSmallIntCas::IsEnabled(context));
    context.Stage = ShaderStage::Fragment;
    EXPECT_FALSE(SharedStoreSmallIntCas::IsEnabled(context));
    context.Stage = ShaderStage::Compute;
    features_ = FeatureFlags::LocalMemory;
    EXPECT_FALSE(SharedStoreSmallIntCas::IsEnabled(context));
}

} // namespace
