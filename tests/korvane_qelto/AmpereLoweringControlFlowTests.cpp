#include "AmpereLoweringTestSupport.h"

#include "Quelmar.Graphics.Shader/Decoders/InstName.h"
#include "support/EmitterHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>

namespace
{

using namespace AmpereTest;
using Quelmar::Graphics::Shader::Decoders::InstName;
using Branch = AmpereLowering::Lowerer::Branch;

constexpr std::uint64_t BraWord(std::uint64_t predicate, std::uint64_t test = 15)
{
    return 0xe240000000000000 | predicate << 16 | test;
}
constexpr std::uint64_t CalWord = 0xe260000000000000;
constexpr std::uint64_t ExitWord(std::uint64_t predicate)
{
    return 0xe30000000000000f | predicate << 16;
}

// The 50-bit branch offset (bits 32-81) that reaches instruction target from
// instruction index, plus extra bytes.
Sm86& Target(Sm86& insn, int index, int target, std::int64_t extra = 0)
{
    const std::int64_t offset = (std::int64_t{target} - index - 1) * 16 + extra;
    const std::uint64_t raw = static_cast<std::uint64_t>(offset) & ((std::uint64_t{1} << 50) - 1);
    insn.Bits(32, 32, raw & 0xffffffff).Bits(64, 18, raw >> 32);
    return insn;
}

Sm86 Bra(int index, int target, std::uint32_t second = 7)
{
    Sm86 insn(0x947);
    Target(insn, index, target).Bits(87, 4, second);
    return insn;
}

Sm86 Call(int index, int target)
{
    Sm86 insn(0x944);
    Target(insn, index, target).Bits(82, 14, 0xf0);
    return insn;
}

Sm86 Nop()
{
    return Sm86(0x918).Rd(255).Ra(255).Rc(255);
}

Sm86 Exit(std::uint32_t second = 7)
{
    return Sm86(0x94d).Bits(87, 4, second);
}

std::string FailureTail(const std::vector<Insn>& program, const LowerOptions& options = {})
{
    const std::string message = LoweringFailure(program, options);
    const std::size_t at = message.find("]: ");
    return at == std::string::npos ? message : message.substr(at + 3);
}

TEST(BraLoweringTest, PlainBranchCarriesTheGuardAndRecordsItsTarget)
{
    const Lowered lowered = LowerProgram({Nop(), Bra(1, 0).Guard(2, true)});
    EXPECT_EQ(lowered.Words, (std::vector<std::uint64_t>{BraWord(0xa)}));
    ASSERT_EQ(lowered.Branches.size(), 1u);
    EXPECT_EQ(lowered.Branches[0].CodeIndex, 0);
    EXPECT_EQ(lowered.Branches[0].Target, 0);
    EXPECT_TRUE(DecodesAs(lowered.Words[0], InstName::Bra));
}

TEST(BraLoweringTest, TargetAtTheEndOfTheProgramIsAccepted)
{
    const Lowered lowered = LowerProgram({Bra(0, 2), Nop()});
    ASSERT_EQ(lowered.Branches.size(), 1u);
    EXPECT_EQ(lowered.Branches[0].Target, 2);
    EXPECT_EQ(FailureTail({Bra(0, 3), Nop()}), "BRA target");
}

TEST(BraLoweringTest, SecondPredicateWithAGuardSkipsOverTheBranch)
{
    // Guard P1, second predicate !P3: skip on !P1 to the next instruction,
    // then branch on !P3.
    const Lowered lowered = LowerProgram({Bra(0, 0, 0xb).Guard(1), Nop()});
    EXPECT_EQ(lowered.Words, (std::vector<std::uint64_t>{BraWord(0x9), BraWord(0xb)}));
    ASSERT_EQ(lowered.Branches.size(), 2u);
    EXPECT_EQ(lowered.Branches[0].Target, 1);
    EXPECT_EQ(lowered.Branches[1].Target, 0);
    // With guard PT only the predicated branch.
    EXPECT_EQ(LowerProgram({Bra(0, 0, 3)}).Words, (std::vector<std::uint64_t>{BraWord(3)}));
}

TEST(BraLoweringTest, ModesAndTargetsTheLoweringCannotReproduceFail)
{
    EXPECT_EQ(LowerProgram({Bra(0, 0).Bits(32, 2, 2)}).Words, std::vector<std::uint64_t>{}); // dropped
    EXPECT_EQ(FailureTail({Bra(0, 0).Bit(91)}), "BRA uniform condition");
    EXPECT_EQ(FailureTail({Bra(0, 0).Bits(32, 2, 1).Bit(91)}), "BRA uniform condition");
    // Mode 3 with bit 91 passes the mode check; bits 32-33 are cleared.
    EXPECT_EQ(LowerProgram({Bra(0, 0).Bits(32, 2, 3).Bit(91)}).Words, (std::vector<std::uint64_t>{BraWord(7)}));
    Sm86 before(0x947);
    Target(before, 0, -1).Bits(87, 4, 7);
    EXPECT_EQ(FailureTail({before}), "BRA target");
    Sm86 unaligned(0x947);
    Target(unaligned, 1, 0, 8).Bits(87, 4, 7);
    EXPECT_EQ(FailureTail({Nop(), unaligned}), "BRA target");
}

// Offsets whose target lies outside the program fail, also those whose
// address or index, cut to 32 bits, would land on an instruction: the
// offset is 50 bits wide and must never wrap. Each row puts its offset
// (bytes from the next instruction) into a branch at index 0 of a
// two-instruction program, where address 0 is the start, 16 the second
// instruction and 32 the end.
TEST(BranchTargetTest, OffsetsOutsideTheProgramFailWithoutWrapping)
{
    constexpr std::int64_t Two32 = std::int64_t{1} << 32;
    struct Row
    {
        const char* Name;
        std::int64_t Offset;
    };
    const Row rows[] = {
        {"one instruction before the start", -32},
        {"past the end", 32},
        {"address 2^32, 0 in 32 bits", Two32 - 16},
        {"address 2^32 + 16, 16 in 32 bits", Two32},
        {"address 32 - 2^32, 32 in 32 bits", 16 - Two32},
        {"index 2^32 + 1, 1 in 32 bits", (std::int64_t{1} << 36)},
        {"largest offset", (std::int64_t{1} << 49) - 16},
        {"smallest offset", -(std::int64_t{1} << 49)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Name);
        Sm86 bra(0x947);
        Target(bra, 0, 1, row.Offset).Bits(87, 4, 7);
        EXPECT_EQ(FailureTail({bra, Nop()}), "BRA target");
        Sm86 call(0x944);
        Target(call, 0, 1, row.Offset).Bits(82, 14, 0xf0);
        EXPECT_EQ(FailureTail({call, Nop()}), "CALL target");
    }
    // Bases of an indirect branch, which must be the program start: 2^32,
    // 2^36 and -2^32 are 0 in 32 bits.
    for (const std::int64_t offset : {Two32 - 16, (std::int64_t{1} << 36) - 16, -16 - Two32})
    {
        SCOPED_TRACE(offset);
        Sm86 brx(0x949);
        Target(brx, 0, 0, offset).Ra(6).Bits(82, 14, 0xe0);
        EXPECT_EQ(FailureTail({brx, Nop()}), "BRX relative to a base other than the program start");
    }
}

TEST(CallLoweringTest, CallWithAReturnAddressBecomesCal)
{
    // MOV R20 <- 0x20 (the address after the call at index 1), then CALL.
    const Insn move = Sm86(0x802).Rd(20).Imm32(0x20).Bits(72, 4, 15);
    const Lowered plain = LowerProgram({move, Call(1, 3), Nop(), Exit()});
    EXPECT_EQ(plain.Words[1], CalWord);
    EXPECT_TRUE(DecodesAs(CalWord, InstName::Cal));
    ASSERT_EQ(plain.Branches.size(), 1u);
    EXPECT_EQ(plain.Branches[0].Target, 3);

    // A predicated call: CAL has no predicate, so a skip branch guards it.
    const Lowered guarded = LowerProgram({move, Call(1, 3).Guard(4), Nop(), Exit()});
    EXPECT_EQ(std::vector<std::uint64_t>(guarded.Words.begin() + 1, guarded.Words.begin() + 3),
              (std::vector<std::uint64_t>{BraWord(0xc), CalWord}));
    ASSERT_EQ(guarded.Branches.size(), 2u);
    EXPECT_EQ(guarded.Branches[0].Target, 2);
    EXPECT_EQ(guarded.Branches[1].Target, 3);
}

TEST(CallLoweringTest, CallWithoutAReturnAddressIsAJump)
{
    const Lowered lowered = LowerProgram({Nop(), Call(1, 3).Guard(4), Nop(), Exit()});
    EXPECT_EQ(lowered.Words[0], BraWord(4));
    // A move of the wrong address, a guarded move, or a control instruction
    // in between: no return address.
    const Insn wrong = Sm86(0x802).Rd(20).Imm32(0x30).Bits(72, 4, 15);
    EXPECT_EQ(LowerProgram({wrong, Call(1, 3), Nop(), Exit()}).Words[1], BraWord(7));
    const Insn guarded = Sm86(0x802).Rd(20).Imm32(0x30).Bits(72, 4, 15).Guard(0);
    EXPECT_EQ(LowerProgram({guarded, Nop(), Call(2, 3), Exit()}).Words[1], BraWord(7));
    const Insn early = Sm86(0x802).Rd(20).Imm32(0x30).Bits(72, 4, 15);
    EXPECT_EQ(LowerProgram({early, Exit().Guard(1), Call(2, 3), Exit()}).Words[2], BraWord(7));
}

// A call whose return-address move is not found cannot become a jump in a
// program that returns: the callee's RET would pop a call that never
// happened and leave the program. A RET that never runs does not count.
TEST(CallLoweringTest, CallWithoutAReturnAddressInAProgramThatReturns)
{
    const Insn ret = Sm86(0x950).Bits(82, 14, 0xf0);
    EXPECT_EQ(FailureTail({Nop(), Call(1, 3), Exit(), ret}),
              "CALL without a return-address move in a program that returns");
    const Insn move = Sm86(0x802).Rd(20).Imm32(0x20).Bits(72, 4, 15);
    EXPECT_EQ(LowerProgram({move, Call(1, 3), Exit(), ret}).Words[1], CalWord);
    EXPECT_EQ(LowerProgram({Nop(), Call(1, 3), Exit(), Sm86(ret).Guard(7, true)}).Words[0], BraWord(7));
}

// An earlier call lowered with CAL says nothing about RETs: the search goes
// on past it and finds the RET of this program.
TEST(CallLoweringTest, EarlierCallWithAReturnAddressDoesNotEndTheSearchForARet)
{
    const Insn ret = Sm86(0x950).Bits(82, 14, 0xf0);
    const Insn move = Sm86(0x802).Rd(20).Imm32(0x20).Bits(72, 4, 15);
    const std::string failure = LoweringFailure({move, Call(1, 5), Nop(), Call(3, 5), Exit(), ret});
    EXPECT_TRUE(failure.starts_with("sm86 instruction 3 ")) << failure;
    EXPECT_TRUE(failure.ends_with("]: CALL without a return-address move in a program that returns")) << failure;
}

// Every call without a return address asks whether the program returns. The
// answer of the calls before stands (a RET would have stopped the lowering at
// the first), so a long run of such calls lowers each to a jump without
// searching the program once per call.
TEST(CallLoweringTest, ManyCallsWithoutAReturnAddressLowerToJumps)
{
    constexpr int Calls = 20000;
    std::vector<Insn> program;
    program.reserve(Calls + 1);
    for (int i = 0; i < Calls; ++i)
    {
        program.push_back(Call(i, i + 1));
    }
    program.push_back(Exit());
    AmpereLowering::Lowerer lowerer(program, true, nullptr, nullptr, -1, {});
    std::vector<Branch> branches;
    std::vector<int> map;
    const std::vector<std::uint64_t> words = lowerer.Run(branches, map);
    EXPECT_EQ(words.size(), static_cast<std::size_t>(Calls) + 2) << "the cleared uniform predicates, the jumps, EXIT";
    ASSERT_EQ(branches.size(), static_cast<std::size_t>(Calls));
}

TEST(CallLoweringTest, ModeAndTargetAreChecked)
{
    EXPECT_EQ(FailureTail({Call(0, 1).Bits(82, 14, 0xf1)}), "CALL mode");
    EXPECT_EQ(FailureTail({Call(0, 2)}), "CALL target");
}

TEST(ControlLoweringTest, ReturnKillAndExit)
{
    const Sm86 ret = Sm86(0x950).Bits(82, 14, 0xf0).Guard(2);
    EXPECT_EQ(LowerWords(ret), (std::vector<std::uint64_t>{0xe32000000002000f}));
    EXPECT_TRUE(DecodesAs(0xe32000000002000f, InstName::Ret));
    EXPECT_EQ(FailureTail({Sm86(0x950)}), "RET mode");

    const Sm86 kill = Sm86(0x95b).Bits(64, 32, 0x3800000).Guard(1, true);
    EXPECT_EQ(LowerWords(kill), (std::vector<std::uint64_t>{0xe33000000009000f}));
    EXPECT_TRUE(DecodesAs(0xe33000000009000f, InstName::Kil));
    EXPECT_EQ(FailureTail({Sm86(0x95b).Bits(64, 32, 0x3800000).Imm32(1)}), "KILL mode");
    EXPECT_EQ(FailureTail({Sm86(0x95b)}), "KILL mode");

    EXPECT_EQ(LowerWords(Exit().Guard(3)), (std::vector<std::uint64_t>{ExitWord(3)}));
    EXPECT_TRUE(DecodesAs(ExitWord(3), InstName::Exit));
    // A second predicate with guard PT: only the predicated EXIT.
    EXPECT_EQ(LowerWords(Exit(0xa)), (std::vector<std::uint64_t>{ExitWord(0xa)}));
    // With a guard: skip branch first.
    const Lowered both = LowerProgram({Exit(0xa).Guard(1), Nop()});
    EXPECT_EQ(both.Words, (std::vector<std::uint64_t>{BraWord(0x9), ExitWord(0xa)}));
    EXPECT_EQ(both.Branches.size(), 1u);
    EXPECT_EQ(FailureTail({Exit().Bits(84, 2, 1)}), "conditional/special EXIT");
}

// A BRX over a jump table in c1 at 0x40, its index clamped by a min/max
// against R5 = bound. The instructions between the move and the BRX are
// never executed (guard bits 15), so only the table discovery reads them.
std::vector<Insn> BrxProgram(std::uint32_t bound, std::uint32_t slot = 1)
{
    Sm86 brx(0x949);
    Target(brx, 4, 0).Ra(6).Bits(82, 14, 0xe0);
    return {
        Sm86(0x802).Rd(5).Imm32(bound).Bits(72, 4, 15),                         // 0: MOV R5 <- bound
        Sm86(0x217).Rd(2).Ra(3).Rb(5).Bits(12, 4, 15),                          // 1: IMNMX R2 <- min(R3, R5)
        Sm86(0x210).Rd(4).Ra(2).Bits(12, 4, 15),                                // 2: index computation
        Sm86(0xb82).Rd(6).Ra(4).Cbuf(slot, 0x40).Bits(73, 3, 4).Bits(12, 4, 15), // 3: LDC R6 <- c[slot][R4+0x40]
        brx,                                                                    // 4: BRX R6
        Sm86(0x202).Rd(7).Rb(8).Bits(72, 4, 15),                                 // 5
        Sm86(0x202).Rd(9).Rb(8).Bits(72, 4, 15),                                 // 6
        Exit(),                                                                 // 7
    };
}

std::vector<std::uint8_t> C1Table(const std::vector<std::uint32_t>& entries)
{
    std::vector<std::uint8_t> c1(0x40, 0xee);
    for (const std::uint32_t entry : entries)
    {
        for (int i = 0; i < 4; ++i)
        {
            c1.push_back(static_cast<std::uint8_t>(entry >> (8 * i)));
        }
    }
    return c1;
}

constexpr std::uint64_t CompareWord(int reg, std::uint32_t target)
{
    return 0x1c10000000070000 | std::uint64_t(0u - target) << 20 | std::uint64_t(reg) << 8 | 0xff;
}

TEST(BrxLoweringTest, JumpTableBecomesCompareAndBranchPairsOverDistinctEntries)
{
    // Bound 9 from a PT move: ten entries, with repeats.
    const std::vector<std::uint32_t> entries{0x50, 0x60, 0x50, 0x80, 0x60, 0x50, 0x50, 0x60, 0x60, 0x70};
    const Lowered lowered = LowerProgram(BrxProgram(9), {.C1 = C1Table(entries)});
    const std::vector<std::uint64_t> expectedBrx{
        CompareWord(6, 0x50), BraWord(7, 2), CompareWord(6, 0x60), BraWord(7, 2), CompareWord(6, 0x80),
        BraWord(7, 2),        CompareWord(6, 0x70), BraWord(7, 2), BraWord(7)};
    ASSERT_GE(lowered.Words.size(), 1 + expectedBrx.size());
    EXPECT_EQ(std::vector<std::uint64_t>(lowered.Words.begin() + 1, lowered.Words.begin() + 1 + 9), expectedBrx);
    EXPECT_TRUE(DecodesAs(expectedBrx[0], InstName::Iadd32i));
    EXPECT_TRUE(DecodesAs(expectedBrx[1], InstName::Bra));
    std::vector<int> targets;
    for (const Branch& branch : lowered.Branches)
    {
        targets.push_back(branch.Target);
    }
    EXPECT_EQ(targets, (std::vector<int>{5, 6, 8, 7, 7})); // the last: the table's last distinct entry

    // Through the driver the distances land in the words.
    AmpereLowering::C1Bytes() = C1Table(entries);
    const std::vector<std::uint8_t> bytes = ProgramBytes(BrxProgram(9));
    std::int32_t local = 0;
    const std::vector<std::uint8_t> image =
        AmpereLowering::Lower(bytes, static_cast<std::int32_t>(bytes.size()), false, local, nullptr, nullptr, 0);
    AmpereLowering::C1Bytes().reset();
    EXPECT_TRUE(AllDecode(ImageWords(image, 0)));
}

// Tables of the largest bound with many repeats, against the plain
// first-seen filter: one compare-and-branch pair per distinct entry, in the
// order of its first appearance, then the jump to the last distinct entry.
TEST(BrxLoweringTest, LargeTablesKeepEachDistinctEntryOnceInFirstSeenOrder)
{
    std::vector<Insn> program = BrxProgram(1023);
    program.resize(1200, Nop()); // targets up to 1200
    std::mt19937 random(86);
    for (const std::uint32_t pool : {1u, 300u, 1024u, 1201u})
    {
        std::uniform_int_distribution<std::uint32_t> pick(0, pool - 1);
        std::vector<std::uint32_t> entries(1024);
        for (std::uint32_t& entry : entries)
        {
            entry = 16 * ((pick(random) * 7919u) % 1201u);
        }
        std::vector<std::uint32_t> distinct;
        for (const std::uint32_t entry : entries)
        {
            if (std::find(distinct.begin(), distinct.end(), entry) == distinct.end())
            {
                distinct.push_back(entry);
            }
        }
        std::vector<std::uint64_t> expectedWords;
        std::vector<int> expectedTargets;
        for (const std::uint32_t entry : distinct)
        {
            expectedWords.insert(expectedWords.end(), {CompareWord(6, entry), BraWord(7, 2)});
            expectedTargets.push_back(static_cast<int>(entry / 16));
        }
        expectedWords.push_back(BraWord(7));
        expectedTargets.push_back(static_cast<int>(distinct.back() / 16));

        const Lowered lowered = LowerProgram(program, {.C1 = C1Table(entries)});
        EXPECT_EQ(std::vector<std::uint64_t>(lowered.Words.begin() + lowered.InstructionMap[4],
                                             lowered.Words.begin() + lowered.InstructionMap[5]),
                  expectedWords)
            << pool;
        std::vector<int> targets;
        for (const Branch& branch : lowered.Branches)
        {
            targets.push_back(branch.Target);
        }
        EXPECT_EQ(targets, expectedTargets) << pool;
    }
}

// An attempt fails once its words pass the limit, naming the instruction
// that crossed it; at the limit it lowers as without one.
TEST(BrxLoweringTest, AttemptFailsOnceItsWordsPassTheLimit)
{
    const std::vector<Insn> program = BrxProgram(9);
    const std::vector<std::uint8_t> c1 = C1Table({0x50, 0x60, 0x70, 0x80, 0x50, 0x60, 0x70, 0x80, 0x10, 0x20});
    const auto run = [&](std::size_t limit, std::vector<int>& map) {
        AmpereLowering::Lowerer lowerer(program, true, nullptr, nullptr, -1, {});
        lowerer.C1 = c1;
        lowerer.WordLimit = limit;
        std::vector<Branch> branches;
        return lowerer.Run(branches, map);
    };
    std::vector<int> map;
    const std::vector<std::uint64_t> unlimited = run(AmpereLowering::Lowerer::MaxCodeWords, map);
    ASSERT_EQ(map.size(), program.size() + 1);
    ASSERT_GT(map[5] - map[4], 10) << "the BRX emits a chain";

    std::vector<int> limitedMap;
    EXPECT_EQ(run(unlimited.size(), limitedMap), unlimited);
    EXPECT_EQ(limitedMap, map);
    for (const auto& [limit, failing] : {std::pair{map[5] - 1, "op 949"}, {map[5], "op 202"}})
    {
        try
        {
            run(static_cast<std::size_t>(limit), limitedMap);
            ADD_FAILURE() << limit;
        }
        catch (const AmpereLowering::LoweringException& e)
        {
            const std::string text = e.what();
            EXPECT_NE(text.find(failing), std::string::npos) << text;
            EXPECT_TRUE(text.ends_with("]: the program lowers to more than " + std::to_string(limit) + " words"))
                << text;
        }
    }
}

// The compare-and-branch chain run through our decoder and emitters: each
// table entry reaches its own target, and an index past the bound (clamped
// by the program's min) the last one. The words are the CUDA compiler's
// switch dispatch with its table moved to c1.
TEST(BrxLoweringTest, LoweredChainJumpsWhereTheTableSays)
{
    Sm86 brx(0x949);
    Target(brx, 3, 0).Ra(2).Bits(82, 14, 0xe0);
    const auto set = [](std::uint32_t value) { return Sm86(0x802).Rd(5).Imm32(value).Bits(72, 4, 15); };
    const std::vector<Insn> program{
        Sm86(0x00007817, 0x00000002, 0x03800000, 0x000fca00).Ra(1), // IMNMX.U32 R0 <- min(R1, 2)
        Sm86(0x00007824, 0x00000004, 0x078e00ff, 0x000fc800),       // IMAD.SHL R0 <- R0 * 4
        Sm86(0xb82).Rd(2).Ra(0).Cbuf(1, 0x40).Bits(73, 3, 4),       // LDC R2 <- c[1][R0 + 0x40]
        brx,                                                         // 3: BRX R2
        set(100), Bra(5, 9),                                         // 4, 5
        set(200), Bra(7, 9),                                         // 6, 7
        set(300),                                                    // 8
        Exit()};
    const std::vector<std::uint8_t> c1 = C1Table({0x80, 0x40, 0x60});
    AmpereLowering::C1Bytes() = c1;
    const std::vector<std::uint8_t> bytes = ProgramBytes(program);
    std::int32_t local = 0;
    const std::vector<std::uint8_t> image =
        AmpereLowering::Lower(bytes, static_cast<std::int32_t>(bytes.size()), false, local, nullptr, nullptr, 0);
    AmpereLowering::C1Bytes().reset();
    for (const auto& [index, expected] : {std::pair{0u, 300u}, {1u, 100u}, {2u, 200u}, {3u, 200u}, {0x80000000u, 200u}})
    {
        KorvaneTest::EmitterHarness harness;
        harness.Emit(ImageWords(image, 0), false);
        harness.Interpreter.SetConstantBuffer(1, c1);
        harness.Interpreter.SetGpr(1, index);
        harness.Run();
        EXPECT_EQ(harness.Interpreter.Gpr(5), expected) << index;
    }
}

// BRX on a uniform register: the table discovery follows uniform writers
// only (ULDC, the uniform index computation, a uniform min/max against a
// UMOV of the bound), passing vector instructions that write the same
// register number, and the compares read the uniform register's host
// register.
TEST(BrxLoweringTest, UniformRegisterFollowsUniformWriters)
{
    Sm86 brx(0x958);
    Target(brx, 6, 0).Ra(6).Bits(82, 14, 0x2e0);
    const std::vector<Insn> program{
        Sm86(0x882).Rd(5).Imm32(2).Bits(72, 4, 15),                           // 0: UMOV UR5 <- 2
        Sm86(0x202).Rd(5).Rb(8).Bits(72, 4, 15).Bits(12, 4, 15),              // 1: MOV R5 (vector)
        Sm86(0x297).Rd(2).Ra(3).Rb(5).Bits(12, 4, 15),                        // 2: UIMNMX UR2 <- min(UR3,UR5)
        Sm86(0x290).Rd(4).Ra(2).Bits(12, 4, 15),                              // 3: UIADD3 UR4 <- UR2 ...
        Sm86(0xabb).Rd(6).Ra(4).Cbuf(1, 0x40).Bits(12, 4, 15),                // 4: ULDC UR6 <- c[1][UR4+0x40]
        Sm86(0xb82).Rd(6).Ra(4).Cbuf(2, 0x40).Bits(73, 3, 4).Bits(12, 4, 15), // 5: LDC R6 <- c[2][R4+0x40]
        brx,                                                                  // 6: BRX UR6
        Sm86(0x202).Rd(7).Rb(8).Bits(72, 4, 15),                              // 7
        Sm86(0x202).Rd(9).Rb(8).Bits(72, 4, 15),                              // 8
        Exit(),                                                               // 9
    };
    const Lowered lowered = LowerProgram(program, {.C1 = C1Table({0x70, 0x80, 0x70})});
    const int ur6 = lowered.FirstFree + 6;
    const auto begin = lowered.Words.begin() + lowered.InstructionMap[6];
    EXPECT_EQ(std::vector<std::uint64_t>(begin, lowered.Words.begin() + lowered.InstructionMap[7]),
              (std::vector<std::uint64_t>{CompareWord(ur6, 0x70), BraWord(7, 2), CompareWord(ur6, 0x80),
                                          BraWord(7, 2), BraWord(7)}));
    std::vector<int> targets;
    for (const Branch& branch : lowered.Branches)
    {
        targets.push_back(branch.Target);
    }
    EXPECT_EQ(targets, (std::vector<int>{7, 8, 8}));

    // The vector form of the same program finds the vector LDC from c2.
    std::vector<Insn> vector = program;
    vector[6] = Sm86(brx).Bits(0, 12, 0x949).Bits(82, 14, 0xe0);
    EXPECT_EQ(FailureTail(vector, {.C1 = C1Table({0x70, 0x80, 0x70})}),
              "BRX register loaded by op b82, not from c1");
}

TEST(BrxLoweringTest, BoundFromAnImmediateMinMax)
{
    std::vector<Insn> program = BrxProgram(0);
    program[1] = Sm86(0x817).Rd(2).Ra(3).Imm32(1).Bits(12, 4, 15); // min(R3, 1): two entries
    const Lowered lowered = LowerProgram(program, {.C1 = C1Table({0x50, 0x60, 0x90})});
    EXPECT_EQ(lowered.Branches.size(), 3u);
}

TEST(BrxLoweringTest, TablesThatCannotBeFoundOrReadFail)
{
    const std::vector<std::uint8_t> c1 = C1Table({0x50, 0x60});
    EXPECT_EQ(FailureTail(BrxProgram(1)), "BRX without the program's c1 constants");
    EXPECT_EQ(FailureTail(BrxProgram(1, 2), {.C1 = c1}), "BRX register loaded by op b82, not from c1");
    EXPECT_EQ(FailureTail(BrxProgram(2), {.C1 = c1}), "BRX jump table outside c1");
    EXPECT_EQ(FailureTail(BrxProgram(1025), {.C1 = C1Table(std::vector<std::uint32_t>(1100, 0x50))}),
              "BRX jump table without a bound");
    EXPECT_EQ(FailureTail(BrxProgram(0xffffffff), {.C1 = c1}), "BRX jump table without a bound");
    EXPECT_EQ(FailureTail(BrxProgram(1), {.C1 = C1Table({0x50, 0x58})}), "BRX jump table entry 0x58");
    EXPECT_EQ(FailureTail(BrxProgram(1), {.C1 = C1Table({0x50, 0x90})}), "BRX jump table entry 0x90");

    std::vector<Insn> unloaded = BrxProgram(1);
    unloaded[3] = Sm86(0xb82).Rd(7).Ra(4).Cbuf(1, 0x40).Bits(12, 4, 15);
    EXPECT_EQ(FailureTail(unloaded, {.C1 = c1}), "BRX register not loaded from a jump table");

    std::vector<Insn> guarded = BrxProgram(1);
    guarded[4] = Sm86(guarded[4]).Guard(0);
    EXPECT_EQ(FailureTail(guarded, {.C1 = c1}), "predicated BRX");
    std::vector<Insn> mode = BrxProgram(1);
    mode[4] = Sm86(mode[4]).Bits(82, 14, 0xe1);
    EXPECT_EQ(FailureTail(mode, {.C1 = c1}), "BRX mode");
    std::vector<Insn> relative = BrxProgram(1);
    Sm86 shifted(relative[4]);
    Target(shifted, 4, 1);
    relative[4] = shifted;
    EXPECT_EQ(FailureTail(relative, {.C1 = c1}), "BRX relative to a base other than the program start");
}

TEST(BrxLoweringTest, WriterStopsAtControlInstructionsButPassesMarkers)
{
    std::vector<Insn> program = BrxProgram(1);
    program[2] = Sm86(0x941); // a marker between the index computation and the load
    program.insert(program.begin() + 2, Sm86(0x210).Rd(4).Ra(2).Bits(12, 4, 15));
    // Indices moved by one: rebuild the BRX's base offset.
    Sm86 brx(0x949);
    Target(brx, 5, 0).Ra(6).Bits(82, 14, 0xe0);
    program[5] = brx;
    EXPECT_NO_THROW(LowerProgram(program, {.C1 = C1Table({0x60, 0x70})}));

    // An EXIT in place of the marker hides the index computation.
    program[3] = Exit().Guard(1);
    EXPECT_EQ(FailureTail(program, {.C1 = C1Table({0x60, 0x70})}), "BRX jump table without a bound");
}

} // namespace
