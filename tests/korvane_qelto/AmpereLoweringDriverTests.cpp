#include "AmpereLoweringTestSupport.h"
#include "support/EmitterHarness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using namespace AmpereTest;

constexpr std::uint64_t ExitWord = 0xe30000000007000f;

Sm86 MovR(std::uint32_t d, std::uint32_t b)
{
    return Sm86(0x202).Rd(d).Rb(b).Bits(72, 4, 15);
}

// BRA to the instruction at index target, from index index.
Sm86 Bra(int index, int target)
{
    const std::int64_t offset = (std::int64_t{target} - index - 1) * 16;
    const std::uint64_t raw = static_cast<std::uint64_t>(offset) & ((std::uint64_t{1} << 50) - 1);
    return Sm86(0x947).Bits(32, 32, raw & 0xffffffff).Bits(64, 18, raw >> 32).Bits(87, 4, 7);
}

std::uint64_t Word64(const std::vector<std::uint8_t>& image, std::size_t offset)
{
    std::uint64_t word = 0;
    std::memcpy(&word, image.data() + offset, 8);
    return word;
}

std::vector<std::uint8_t> LowerCompute(const std::vector<Insn>& program, std::int32_t& localMemory,
                                       std::int32_t localMemorySize = 0)
{
    const std::vector<std::uint8_t> bytes = ProgramBytes(program);
    return AmpereLowering::Lower(bytes, static_cast<std::int32_t>(bytes.size()), false, localMemory, nullptr, nullptr,
                                 localMemorySize);
}

TEST(AmpereLowerTest, SizeMustCoverTheHeaderAndWholeInstructions)
{
    const std::vector<std::uint8_t> bytes(300, 0);
    std::int32_t local = 0;
    const auto failure = [&](std::int32_t size, bool graphics) -> std::string {
        try
        {
            AmpereLowering::Lower(bytes, size, graphics, local, nullptr, nullptr, 0);
        }
        catch (const AmpereLowering::LoweringException& e)
        {
            return e.Message();
        }
        return "lowered";
    };
    EXPECT_EQ(failure(128, true), "sm86 program size 0x80 (file 0x12c)");
    EXPECT_EQ(failure(0, false), "sm86 program size 0x0 (file 0x12c)");
    EXPECT_EQ(failure(24, false), "sm86 program size 0x18 (file 0x12c)");
    EXPECT_EQ(failure(304, false), "sm86 program size 0x130 (file 0x12c)");
    EXPECT_EQ(failure(-16, false), "sm86 program size 0xfffffff0 (file 0x12c)");
    // A header and one instruction pass the size check (op 000 is not lowered).
    EXPECT_NE(failure(144, true).find("sm86 instruction 0 (0x0) op 000"), std::string::npos);
}

TEST(AmpereLowerTest, ImageHoldsTheWordsInGroupsOfThreeThenExitAndSixteenZeroBytes)
{
    std::int32_t local = -1;
    // Code of 1 word (plus the leading MOV32I R238): EXIT lands third.
    const std::vector<std::uint8_t> two = LowerCompute({MovR(1, 2)}, local);
    EXPECT_EQ(local, 0);
    ASSERT_EQ(two.size(), 48u);
    EXPECT_EQ(Word64(two, 0), 0u);
    EXPECT_EQ(Word64(two, 8), 0x010000000007f0eeu);
    EXPECT_EQ(Word64(two, 24), ExitWord);
    EXPECT_EQ(Word64(two, 32), 0u);
    EXPECT_EQ(Word64(two, 40), 0u);

    // Code of 3 words: EXIT after the second scheduling word at 32.
    const std::vector<std::uint8_t> four = LowerCompute({MovR(1, 2), MovR(3, 4)}, local);
    ASSERT_EQ(four.size(), 64u);
    EXPECT_EQ(Word64(four, 32), 0u);
    EXPECT_EQ(Word64(four, 40), ExitWord);
    EXPECT_TRUE(AllDecode(ImageWords(four, 0)));

    // No sm86 instruction at all lowers to the predicate clear and EXIT.
    const std::vector<std::uint8_t> none = LowerCompute({MovR(1, 2).Guard(7, true)}, local);
    ASSERT_EQ(none.size(), 40u);
    EXPECT_EQ(Word64(none, 16), ExitWord);
}

TEST(AmpereLowerTest, BranchDistancesCountFromTheNextSlotAndSkipSchedulingWords)
{
    std::int32_t local = 0;
    // Words: MOV32I R238 (8), BRA (16), target MOV (24): distance 0.
    const std::vector<std::uint8_t> near = LowerCompute({Bra(0, 1), MovR(1, 2)}, local);
    EXPECT_EQ(Word64(near, 16), 0xe24000000007000fu);
    // Words: MOV32I (8), MOV (16), BRA (24), target MOV (40 after the
    // scheduling word at 32): distance 8.
    const std::vector<std::uint8_t> over = LowerCompute({MovR(1, 2), Bra(1, 2), MovR(3, 4)}, local);
    EXPECT_EQ(Word64(over, 24), 0xe24000000007000fu | 8u << 20);
    // Backwards to the program's first word at 16: 16 - 32 = -16.
    const std::vector<std::uint8_t> back = LowerCompute({MovR(1, 2), Bra(1, 0)}, local);
    EXPECT_EQ(Word64(back, 24), 0xe24000000007000fu | std::uint64_t{0xfffff0} << 20);
    // A target one past the last instruction lands on the EXIT slot.
    const std::vector<std::uint8_t> end = LowerCompute({Bra(0, 1)}, local);
    EXPECT_EQ(Word64(end, 16), 0xe24000000007000fu);
    EXPECT_EQ(Word64(end, 24), ExitWord);
    for (const auto* image : {&near, &over, &back, &end})
    {
        EXPECT_TRUE(AllDecode(ImageWords(*image, 0)));
    }
}

TEST(AmpereLowerTest, RegisterPressureRetriesWithLayoutAAtTheJobsLocalMemory)
{
    std::int32_t local = 0;
    const std::vector<std::uint8_t> plain = LowerCompute({MovR(235, 0)}, local);
    EXPECT_EQ(local, 0);
    EXPECT_EQ(AmpereLowering::UrBase, 236);

    LowerCompute({MovR(237, 0)}, local);
    EXPECT_EQ(local, 4096 + 272);
    EXPECT_EQ(AmpereLowering::UrBase, 188);
    LowerCompute({MovR(237, 0)}, local, 0x100);
    EXPECT_EQ(local, 0x100 + 272);
    // R236 alone would leave no room below R237 for the uniform base.
    LowerCompute({MovR(236, 0)}, local);
    EXPECT_EQ(local, 4096 + 272);
}

// IADD3 d <- a + b + c, no carries.
Sm86 Iadd3(std::uint32_t d, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    return Sm86(0x210).Rd(d).Ra(a).Rb(b).Rc(c).Bits(81, 3, 7).Bits(84, 3, 7).Bits(87, 4, 7).Bits(77, 4, 7);
}

// A spilled program run: guest registers from R188 on live in local memory
// and are staged through R188-R203 one instruction at a time, uniform
// registers in their groups from R204. Values written in one iteration of a
// loop are read back in the next, four spilled groups meet in one
// instruction, registers of one group take their own places in it, and
// registers below R188 and the uniform one keep their values.
TEST(AmpereLowerTest, SpilledRegistersKeepTheirValuesThroughALoop)
{
    const auto mov = [](std::uint32_t d, std::uint32_t value)
    { return Sm86(0x802).Rd(d).Imm32(value).Bits(72, 4, 15); };
    const std::vector<Insn> program{
        mov(1, 0),                                                          // 0: R1 <- 0
        mov(240, 5),                                                        // 1: R240 <- 5
        Sm86(0x882).Rd(37).Imm32(10),                                       // 2: UR37 <- 10
        Iadd3(1, 1, 240, 255),                                              // 3: R1 += R240
        Iadd3(250, 240, 37, 255).Bits(0, 12, 0xc10),                        // 4: R250 <- R240 + UR37
        Iadd3(240, 240, 255, 255).Bits(0, 12, 0x810).Imm32(0xffffffff),     // 5: R240 -= 1
        Sm86(0x0400780c, 0, 0x03f04270, 0x000fda00).Ra(240).Bits(76, 3, 5), // 6: P0 <- R240 != 0
        Sm86(Bra(7, 3)).Guard(0),                                           // 7: loop to 3 while P0
        mov(212, 1),
        mov(224, 2),
        mov(236, 4),               // 8-10
        Iadd3(200, 212, 224, 236), // 11: four spilled groups
        mov(243, 100),
        Iadd3(241, 240, 243, 243), // 12-13: three of one group
        MovR(2, 250),
        MovR(3, 200),
        MovR(4, 240),
        MovR(5, 241), // 14-17
        Exit()};
    std::int32_t local = 0;
    const std::vector<std::uint8_t> image = LowerCompute(program, local);
    ASSERT_EQ(local, 4096 + 272);
    KorvaneTest::EmitterHarness harness;
    harness.Accessor.LocalMemorySize = local;
    harness.Emit(ImageWords(image, 0), false);
    harness.Run();
    // R1: 5 + 4 + 3 + 2 + 1; R2: the last R250, 1 + 10; R3: 1 + 2 + 4;
    // R4: the counter; R5: 0 + 100 + 100.
    for (const auto& [reg, value] : {std::pair{1, 15u}, {2, 11u}, {3, 7u}, {4, 0u}, {5, 200u}})
    {
        EXPECT_EQ(harness.Interpreter.Gpr(reg), value) << "R" << reg;
    }
}

TEST(AmpereLowerTest, UniformGroupExhaustionRetriesWithLayoutB)
{
    std::vector<Insn> program{MovR(240, 0)};
    for (std::uint32_t n = 0; n <= 32; n += 4)
    {
        program.push_back(Sm86(0x882).Rd(n).Imm32(n)); // nine uniform groups
    }
    std::int32_t local = 0;
    const std::vector<std::uint8_t> image = LowerCompute(program, local);
    EXPECT_EQ(local, 4096 + 400);
    EXPECT_EQ(AmpereLowering::UrBase, 156);
    const std::vector<std::uint64_t> words = ImageWords(image, 0);
    EXPECT_TRUE(AllDecode(words));
    // UR32 is the ninth group: R172 + 32.
    EXPECT_NE(std::find(words.begin(), words.end(), 0x010000000207f000u | 204u), words.end());

    // Sixteen groups (UR0-UR62) fill layout B.
    program.clear();
    program.push_back(MovR(240, 0));
    for (std::uint32_t n = 0; n <= 60; n += 4)
    {
        program.push_back(Sm86(0x882).Rd(n).Imm32(1));
    }
    EXPECT_NO_THROW(LowerCompute(program, local));
}

TEST(AmpereLowerTest, SpillAreaBeyondTheOffsetFieldFailsInsteadOfWrappingTheOffsets)
{
    std::int32_t local = 0;
    EXPECT_NO_THROW(LowerCompute({MovR(240, 0)}, local, 0x7fffff - 272));
    EXPECT_EQ(local, 0x7fffff);
    try
    {
        LowerCompute({MovR(240, 0)}, local, 0x7fffff - 271);
        ADD_FAILURE();
    }
    catch (const AmpereLowering::LoweringException& e)
    {
        EXPECT_STREQ(e.KindName(), "LoweringException");
    }
}

std::vector<std::uint8_t> Header(std::uint32_t word1, std::uint32_t word2, std::uint32_t word3)
{
    std::vector<std::uint8_t> header(128, 0);
    for (int i = 0; i < 80; ++i)
    {
        header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x40 + i);
    }
    const std::uint32_t words[3] = {word1, word2, word3};
    std::memcpy(header.data() + 4, words, sizeof words);
    return header;
}

TEST(AmpereLowerTest, GraphicsSpillingAnnouncesTheAreaInTheHeaderAndKeepsTheTopByte)
{
    // Low 0x100, high 0x40, call stack 0x200 / 32: base (0x100 + 0x40 + 0x10
    // + 15) rounded down to 16 = 0x150.
    const std::vector<std::uint8_t> header = Header(0xab000100, 0xcd000040, 0xef000200);
    const std::vector<std::uint8_t> bytes = ProgramBytes({MovR(240, 0)}, header);
    std::int32_t local = 0;
    const std::vector<std::uint8_t> image =
        AmpereLowering::Lower(bytes, static_cast<std::int32_t>(bytes.size()), true, local, nullptr, nullptr, 0);
    EXPECT_EQ(local, 0x150 + 272);
    std::uint32_t word1 = 0;
    std::memcpy(&word1, image.data() + 4, 4);
    EXPECT_EQ(word1, 0xab000000u | static_cast<std::uint32_t>(local));
    EXPECT_TRUE(std::equal(image.begin() + 8, image.begin() + 80, header.begin() + 8));
    EXPECT_EQ(image[0], header[0]);
    // Code groups start right after the 80 header bytes.
    EXPECT_EQ(Word64(image, 88), 0x010000000007f0eeu);
    EXPECT_TRUE(AllDecode(ImageWords(image, 80)));

    // Without spilling the header is copied unchanged.
    const std::vector<std::uint8_t> small = ProgramBytes({MovR(4, 0)}, header);
    const std::vector<std::uint8_t> kept =
        AmpereLowering::Lower(small, static_cast<std::int32_t>(small.size()), true, local, nullptr, nullptr, 0);
    EXPECT_EQ(local, 0);
    EXPECT_TRUE(std::equal(kept.begin(), kept.begin() + 80, header.begin()));
}

TEST(AmpereLowerTest, HeaderLocalMemoryThatPushesTheSpillAreaPast24BitsFails)
{
    // A header announcing almost 16 MiB puts the spill area past both the
    // offset field and the header's own 24-bit field.
    const std::vector<std::uint8_t> header = Header(0x00ffffff, 0x00ffffff, 0);
    const std::vector<std::uint8_t> bytes = ProgramBytes({MovR(240, 0)}, header);
    std::int32_t local = 0;
    EXPECT_THROW(
        AmpereLowering::Lower(bytes, static_cast<std::int32_t>(bytes.size()), true, local, nullptr, nullptr, 0),
        AmpereLowering::LoweringException);
}

TEST(AmpereLowerTest, TaskAndMeshProgramsConsumeTheirHeader)
{
    AmpereLowering::MeshInfo mesh;
    mesh.Stage = 6;
    mesh.Payload = 0;
    const std::vector<std::uint8_t> bytes = ProgramBytes({MovR(1, 2)}, std::vector<std::uint8_t>(128, 0));
    std::int32_t local = 0;
    const std::vector<std::uint8_t> image =
        AmpereLowering::Lower(bytes, static_cast<std::int32_t>(bytes.size()), false, local, nullptr, &mesh, 0);
    EXPECT_EQ(image.size(), 48u);
    EXPECT_EQ(Word64(image, 8), 0x010000000007f0eeu);
    EXPECT_EQ(mesh.SharedBytes, 16);
    EXPECT_EQ(mesh.PayloadOffset, 0);
}

TEST(MeshInfoTest, TaskProgramsShareThePayload)
{
    AmpereLowering::MeshInfo task;
    task.Stage = 6;
    task.Payload = 48;
    std::array<std::uint8_t, 128> header{};
    task.Layout(header);
    EXPECT_EQ(task.PayloadOffset, 0);
    EXPECT_EQ(task.SharedBytes, 48);
}

TEST(MeshInfoTest, MeshOutputsComeFromTheOutputMap)
{
    AmpereLowering::MeshInfo mesh;
    mesh.Stage = 7;
    mesh.MaxVertices = 33; // two groups of 32
    mesh.MaxPrimitives = 10;
    mesh.Topology = 2;
    mesh.Task = true;
    mesh.Payload = 20;
    std::array<std::uint8_t, 128> header{};
    header[53] = 0x81; // system values at 0x60 and 0x7c
    header[54] = 0x21; // generic 0 component x, generic 1 component y
    header[69] = 0x80; // generic 31 component w
    mesh.Layout(header);
    EXPECT_EQ(mesh.Outputs, (std::vector<std::int32_t>{0x60, 0x7c, 0x80, 0x94, 0x80 + 16 * 31 + 12}));
    EXPECT_EQ(mesh.VertexBase, 0);
    EXPECT_EQ(mesh.VertexBytes, 2 * 5 * 128);
    EXPECT_EQ(mesh.PayloadOffset, (1280 + 2 * 10 + 4 + 15) / 16 * 16);
    EXPECT_EQ(mesh.SharedBytes, mesh.PayloadOffset + 20);

    AmpereLowering::MeshInfo empty;
    empty.Stage = 7;
    std::array<std::uint8_t, 128> none{};
    empty.Layout(none);
    EXPECT_EQ(empty.VertexBytes, 0);
    EXPECT_EQ(empty.PayloadOffset, 16);
    EXPECT_EQ(empty.SharedBytes, 16);
}

TEST(MeshInfoTest, SystemValuesOutsideTheSupportedSetFail)
{
    for (const int position : {52, 72, 73})
    {
        AmpereLowering::MeshInfo mesh;
        mesh.Stage = 7;
        std::array<std::uint8_t, 128> header{};
        header[static_cast<std::size_t>(position)] = 1;
        try
        {
            mesh.Layout(header);
            ADD_FAILURE() << position;
        }
        catch (const AmpereLowering::LoweringException& e)
        {
            EXPECT_EQ(e.Message(), "mesh output map: system values A or C");
        }
    }
}

TEST(MeshInfoTest, HugeJobValuesFailInsteadOfOverflowing)
{
    AmpereLowering::MeshInfo mesh;
    mesh.Stage = 7;
    mesh.MaxVertices = 0x7fffffff;
    mesh.MaxPrimitives = 0x7fffffff;
    std::array<std::uint8_t, 128> header{};
    header[54] = 0xff;
    EXPECT_THROW(mesh.Layout(header), AmpereLowering::LoweringException);
    EXPECT_EQ(mesh.IndicesPerPrimitive(), 3);
}

} // namespace
