/*
 * Checks a pass that replaces 8 and 16-bit stores to shared memory by calls to helper functions
 * that change only the stored bytes of a 32-bit word. The tests build one block in the fixture and
 * run the pass. They then either interpret the result on known words and compare memory with bytes
 * worked out here, or look at the calls and the helpers that were made.
 */
#include "TransformFixture.h"

#include "Quelmar.Graphics.Shader/Translation/Transforms/SharedStoreSmallIntCas.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Quelmar::Graphics::Shader::Translation::FeatureFlags;
using Quelmar::Graphics::Shader::Translation::Transforms::SharedStoreSmallIntCas;

constexpr std::int32_t SharedId = 2;

class SharedStoreSmallIntCasTest : public KorvaneTest::TransformFixture
{
protected:
    SharedStoreSmallIntCasTest() { features_ = FeatureFlags::SharedMemory; }
};

TEST_F(SharedStoreSmallIntCasTest, NarrowStoresChangeOnlyTheirBytes)
{
    struct Case
    {
        StorageKind Kind;
        std::uint32_t Address;
    };
    std::vector<Case> cases;
    // Addresses 0 to 7 reach each byte of words 0 and 1; word 2 is there to show that nothing
    // spills past them.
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
        // The block is reused, so the program of the case before has to go first.
        block_.Operations.Clear();
        // The byte address is a value computed at run time, as emitted.
        Operand* address = OperandHelper::Local();
        Add(NewOperation(Instruction::Copy, address,
                         {OperandHelper::Const(static_cast<std::int32_t>(c.Address))}));
        // The value has bits above the narrow width, which must be dropped: a byte store writes
        // 0x98, a halfword store 0xBA98.
        Add(NewOperation(Instruction::Store, c.Kind, nullptr,
                         {OperandHelper::Const(SharedId), address,
                          OperandHelper::Const(static_cast<std::int32_t>(0xFEDCBA98u))}));

        Run<SharedStoreSmallIntCas>();
        for (const Operation* operation : Operations())
        {
            EXPECT_TRUE(operation->StorageKind != StorageKind::SharedMemory8 &&
                        operation->StorageKind != StorageKind::SharedMemory16);
        }
        ASSERT_EQ(Operations().back()->Inst, Instruction::Call);

        KorvaneTest::IrInterpreter interpreter;
        interpreter.SetMemoryWords(StorageKind::SharedMemory, SharedId, before);
        Interpret(interpreter);

        std::vector<std::uint32_t> expected = before;
        std::uint32_t bytes = isByte ? 1 : 2;
        for (std::uint32_t i = 0; i < bytes; i++)
        {
            std::uint32_t at = c.Address + i;
            std::uint32_t shift = 8 * (at & 3);
            // Worked out byte by byte, lowest first. A halfword at address 6 puts 0x98 at shift 16
            // and 0xBA at shift 24 of word 1, turning 0x55667788 into 0xBA987788.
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

// The guest faults on a halfword at an odd address; the store must still stay
// inside its word, without a bit-field insert past bit 31 (undefined on the host).
TEST_F(SharedStoreSmallIntCasTest, MisalignedHalfwordStoresStayInsideTheirWord)
{
    const std::vector<std::uint32_t> before = {0x11223344, 0x55667788, 0x99AABBCC};
    // At 3 and 7 the halfword would begin at bit 24 and run past bit 31; at 1 it takes bits 8 to
    // 23 and fits.
    for (std::uint32_t address : {1u, 3u, 7u})
    {
        SCOPED_TRACE("16-bit store at " + std::to_string(address));
        block_.Operations.Clear();
        Operand* byteAddress = OperandHelper::Local();
        Add(NewOperation(Instruction::Copy, byteAddress,
                         {OperandHelper::Const(static_cast<std::int32_t>(address))}));
        Add(NewOperation(Instruction::Store, StorageKind::SharedMemory16, nullptr,
                         {OperandHelper::Const(SharedId), byteAddress, OperandHelper::Const(0x7E57)}));
        Run<SharedStoreSmallIntCas>();

        KorvaneTest::IrInterpreter interpreter;
        interpreter.SetMemoryWords(StorageKind::SharedMemory, SharedId, before);
        Interpret(interpreter);
        EXPECT_EQ(interpreter.UndefinedBitfields(), 0);
        for (std::uint32_t w = 0; w < before.size(); w++)
        {
            // The addressed word is left out, as its content is not fixed here; the words around
            // it must be unchanged.
            if (w != address / 4)
            {
                EXPECT_EQ(interpreter.MemoryWord(StorageKind::SharedMemory, SharedId, w), before[w]) << "word " << w;
            }
        }
    }
}

// In these checks the target language and a further feature flag make no difference; the stage and
// the shared memory flag do.
TEST_F(SharedStoreSmallIntCasTest, RunsOnlyForComputeProgramsWithSharedMemory)
{
    EXPECT_TRUE(SharedStoreSmallIntCas::IsEnabled(accessor_, ShaderStage::Compute, TargetLanguage::Glsl,
                                                  FeatureFlags::SharedMemory));
    EXPECT_TRUE(SharedStoreSmallIntCas::IsEnabled(accessor_, ShaderStage::Compute, TargetLanguage::Spirv,
                                                  FeatureFlags::SharedMemory | FeatureFlags::Store));
    EXPECT_FALSE(SharedStoreSmallIntCas::IsEnabled(accessor_, ShaderStage::Fragment, TargetLanguage::Spirv,
                                                   FeatureFlags::SharedMemory));
    EXPECT_FALSE(SharedStoreSmallIntCas::IsEnabled(accessor_, ShaderStage::Compute, TargetLanguage::Spirv,
                                                   FeatureFlags::LocalMemory));
}

// Stores to one block share one helper; a 32-bit store stays as it is.
TEST_F(SharedStoreSmallIntCasTest, OneHelperPerBlockAndWidth)
{
    auto store = [&](StorageKind kind, std::int32_t id)
    {
        Add(NewOperation(Instruction::Store, kind, nullptr,
                         {OperandHelper::Const(id), OperandHelper::Const(0), OperandHelper::Const(1)}));
    };
    store(StorageKind::SharedMemory8, 0);
    store(StorageKind::SharedMemory8, 0);
    store(StorageKind::SharedMemory8, 1);
    store(StorageKind::SharedMemory16, 0);
    store(StorageKind::SharedMemory, 0);
    Run<SharedStoreSmallIntCas>();

    std::vector<Operation*> operations = Operations();
    ASSERT_EQ(operations.size(), 5u);
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < 4; i++)
    {
        ASSERT_EQ(operations[i]->Inst, Instruction::Call);
        // Source 0 of a call is the index of the function. Index 0 is the main program, so helpers
        // count from 1 in the order they are first needed: 8-bit on memory 0, 8-bit on memory 1,
        // 16-bit on memory 0.
        ids.push_back(operations[i]->GetSource(0)->Value);
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 1, 2, 3}));
    EXPECT_EQ(operations[4]->StorageKind, StorageKind::SharedMemory);
    // The main function and three helpers, for four narrow stores.
    ASSERT_EQ(functions_.size(), 4u);
    EXPECT_EQ(functions_[1]->Name, "SharedStore8_0");
    EXPECT_EQ(functions_[2]->Name, "SharedStore8_1");
    EXPECT_EQ(functions_[3]->Name, "SharedStore16_0");
}

} // namespace
