/*
 * Checks that the guest's fragment interlock routines are recognised by their instruction patterns
 * and replaced by the host's interlock operations. InterlockProgram assembles a small guest
 * program out of a main function and the routines it calls, and keeps the indices of a few
 * instructions so that a test can alter them. Match decodes such a program, runs the matching pass
 * and reports the type given to each routine. The other tests follow the unaltered program through
 * translation to IR, SPIR-V and GLSL, and check the trees of uses that the matcher builds from
 * blocks.
 */
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/Decoders/Block.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/FunctionMatch.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using Decoders::DecodedFunctionType;
using Instructions::InstEmit;
using IntermediateRepresentation::Instruction;
using KorvaneTest::Encode;

// Byte offset of instruction k from the start of the code, as the emitter
// harness lays instructions out (a scheduling word before every three).
std::int64_t CodeAddress(std::size_t k)
{
    // Each group of three instructions takes 32 bytes, 8 of them for the scheduling word.
    // Instructions 0, 1 and 2 are at 8, 16 and 24, and instruction 3 is at 40, past the next
    // scheduling word.
    return static_cast<std::int64_t>((k / 3) * 32 + 8 + (k % 3) * 8);
}

// A fragment program whose main function calls the guest's interlock
// routines: the lock address, then begin and end, which both ask the
// last-thread routine first. The lock address is in R8/R9, the end's
// increment in R11, the begin's ticket in R10; the last-thread answer in P2.
class InterlockProgram
{
public:
    enum Routine
    {
        Main,
        Address,
        LastThread,
        Begin,
        End,
        OtherAddress,
    };

    struct Shape
    {
        // The address routine in its second form (BFI instead of ISCADD).
        bool SecondForm;
        // Main first calls another address routine with other registers.
        bool OtherAddressFirst;
    };

    // Lays out the routines one after another and patches the calls at the end. Main comes first
    // and calls routines whose positions are not known until they have been placed.
    explicit InterlockProgram(Shape shape = Shape{false, false})
    {
        auto s2r = [](std::uint32_t rd, std::uint32_t sr)
        { return Encode(&InstEmit::S2r).Rd(rd).Bits(20, 8, sr); };
        auto lopAnd = [](std::uint32_t rd, std::uint32_t ra, std::uint32_t imm)
        { return Encode(&InstEmit::Lop32i).Rd(rd).Ra(ra).Imm32(imm); };
        auto shr16 = [](std::uint32_t rd, std::uint32_t ra)
        { return Encode(&InstEmit::ShrI).Rd(rd).Ra(ra).Imm20(16).Bit(39); };
        auto isetp = [](std::uint32_t pd, std::uint32_t ra, std::uint32_t rb, std::uint32_t comparison)
        {
            return Encode(&InstEmit::IsetpR)
                .DestPred(pd)
                .DestPredInv(7)
                .Ra(ra)
                .Rb(rb)
                .Bits(39, 3, 7)
                .Bits(49, 3, comparison);
        };
        auto ret = [] { return Encode(&InstEmit::Ret).Ccc(15); };
        auto ldg = [](std::uint32_t rd, std::uint32_t ra)
        { return Encode(&InstEmit::Ldg).Rd(rd).Ra(ra).Bit(45).Bits(46, 2, 1).Bits(48, 3, 4); };
        // The lock address in low/low + 1, the ticket and the increment.
        auto address = [&](std::uint32_t low, std::uint32_t ticket, std::uint32_t increment)
        {
            // The high word goes to the register right after the low one. The recognised address
            // routine is expected to return its address in such a pair.
            std::uint32_t high = low + 1;
            Put(s2r(2, 28));
            Put(s2r(3, 15));
            if (shape.SecondForm)
            {
                // Both forms compute the same values in a different order. The ticket is the upper
                // half of R3, and the increment is (R3 & 0xFE00) + 512. R3 = 0x00050634 gives
                // ticket 5 and increment 0x800.
                Put(shr16(ticket, 3));
                Put(lopAnd(7, 3, 0xFE00));
                Put(Encode(&InstEmit::Iadd32i).Rd(increment).Ra(7).Imm32(512));
                Put(lopAnd(5, 3, 0xFF));
                // 0x808 holds the position 8 and the width 8: the low byte of R2 is inserted above
                // the low byte of R3. R2 = 0x12 and R3 = 0x34 give 0x1234, as the shift and add of
                // the other form do.
                Put(Encode(&InstEmit::BfiI).Rd(6).Ra(2).Imm20(0x808).Rc(5));
                LowRegister =
                    Put(Encode(&InstEmit::IscaddC).Rd(low).Ra(6).Bits(20, 14, 404).Bits(39, 5, 2).Bit(47));
            }
            else
            {
                Put(lopAnd(4, 2, 0xFF));
                Put(lopAnd(5, 3, 0xFF));
                // The shift of 8 puts R4 above R5, which makes (R2 & 0xFF) * 256 + (R3 & 0xFF).
                Put(Encode(&InstEmit::IscaddR).Rd(6).Ra(4).Rb(5).Bits(39, 5, 8));
                LowRegister =
                    Put(Encode(&InstEmit::IscaddC).Rd(low).Ra(6).Bits(20, 14, 404).Bits(39, 5, 2).Bit(47));
                Put(shr16(ticket, 3));
                Put(lopAnd(7, 3, 0xFE00));
                Put(Encode(&InstEmit::Iadd32i).Rd(increment).Ra(7).Imm32(512));
            }
            // The high word is the next constant after the one added to the low word, plus the
            // carry of that addition. When the address code is placed twice, LowRegister and
            // HighRegister end up naming the instructions of the later routine, Address.
            HighRegister = Put(Encode(&InstEmit::IaddC).Rd(high).Ra(255).Bits(20, 14, 405).Bit(43));
            Put(ret());
        };

        Start(Main);
        if (shape.OtherAddressFirst)
        {
            // Calls the second address routine as well, so that it is decoded as a function of the
            // program.
            Call(OtherAddress);
        }
        Call(Address);
        Call(Begin);
        Call(End);
        Put(Encode(&InstEmit::Exit).Ccc(15));

        if (shape.OtherAddressFirst)
        {
            Start(OtherAddress);
            // Placed before Address, so it comes first in program order. It uses R20-R23, which
            // Begin and End do not read.
            address(20, 22, 23);
        }
        Start(Address);
        // The registers that Begin and End rely on: address in R8/R9, ticket in R10, increment in
        // R11.
        address(8, 10, 11);

        Start(LastThread);
        Put(s2r(0, 19));
        Put(Encode(&InstEmit::LopR).Rd(1).Ra(255).Rb(0).Bit(40).Bits(41, 2, 3).Bits(48, 3, 7));
        Put(isetp(0, 1, 255, 5));
        Put(Encode(&InstEmit::Vote).Rd(2).Bits(39, 3, 0).Bits(45, 3, 7).Bits(48, 2, 1));
        // FLO finds the highest set bit of the vote mask. Comparing its position with a system
        // register gives the answer in P2, which both callers test right after the call.
        Put(Encode(&InstEmit::FloR).Rd(3).Rb(2));
        Put(s2r(4, 0));
        Put(isetp(2, 3, 4, 2));
        Put(ret());

        Start(Begin);
        Call(LastThread);
        // Returns when P2 is false. Changing the predicate here is enough to make the routine
        // unrecognisable.
        BeginGuard = Put(ret().Guard(2, true));
        // The first load and comparison stand outside the loop, so a ticket that already matches
        // returns without entering it.
        BeginLoad = Put(ldg(12, 8));
        Put(shr16(13, 12));
        Put(isetp(3, 13, 10, 2));
        Put(ret().Guard(3));
        // Start of the waiting loop: load the word again, take its upper half and compare it with
        // the ticket, until P4 ends the repetition.
        std::size_t loop = Put(ldg(14, 8));
        Put(shr16(15, 14));
        Put(isetp(4, 15, 10, 2));
        // The index is taken before the branch is added, because the branch needs its own address
        // to encode its offset.
        std::size_t branch = words_.size();
        // Offsets count from the instruction after the branch. The loop starts three instructions
        // back, which is always 32 bytes because one scheduling word lies between, so the offset
        // is -32 - 8 = -40.
        Put(Encode(&InstEmit::Bra)
                .Ccc(15)
                .Guard(4, true)
                .BranchOffset(static_cast<std::int32_t>(CodeAddress(loop) - CodeAddress(branch) - 8)));
        Put(ret());

        Start(End);
        Call(LastThread);
        Put(ret().Guard(2, true));
        Put(Encode(&InstEmit::Membar).Bits(8, 2, 3));
        Put(s2r(0, 19));
        Put(isetp(3, 0, 255, 5));
        Put(ret().Guard(3));
        // Votes to find the threads taking part, then picks one of them through FLO and a
        // comparison into P4. That thread does the update for the whole group.
        Put(Encode(&InstEmit::Vote).Rd(1).Bits(39, 3, 7).Bits(45, 3, 7).Bits(48, 2, 0));
        Put(Encode(&InstEmit::FloR).Rd(2).Rb(1));
        Put(s2r(3, 0));
        Put(isetp(4, 2, 3, 2));
        Put(Encode(&InstEmit::PopcR).Rd(4).Rb(1));
        // The three XMADs combine partial products into R7, the increment in R11 times the thread
        // count in R4. An increment of 0x200 and four threads give 0x800.
        Put(Encode(&InstEmit::XmadR).Rd(5).Ra(11).Rb(4).Rc(255));
        Put(Encode(&InstEmit::XmadR).Rd(6).Ra(11).Rb(4).Rc(255).Bit(37).Bit(35));
        Put(Encode(&InstEmit::XmadR).Rd(7).Ra(11).Rb(6).Rc(5).Bits(50, 3, 4).Bit(36).Bit(53).Bit(35));
        // Guarded by P4, so the memory at the lock address is changed once per group and not once
        // per thread.
        Put(Encode(&InstEmit::Red).Rd(7).Ra(8).Bit(48).Guard(4));
        Put(ret());

        for (auto& [at, routine] : calls_)
        {
            // Offsets again count from the following instruction. In the default shape the first
            // call is instruction 0 at 8 and Address starts at instruction 4 at 48, so the offset
            // is 48 - 8 - 8 = 32. at() throws if a called routine was never placed.
            words_[at] = KorvaneTest::GuestWordEncoder(words_[at])
                             .BranchOffset(static_cast<std::int32_t>(CodeAddress(starts_.at(routine)) -
                                                                     CodeAddress(at) - 8))
                             .Word();
        }
    }

    std::vector<std::uint64_t> Words() const
    {
        return KorvaneTest::StageProgramWords(ShaderStage::Fragment, words_);
    }

    // Replaces instruction k.
    void Set(std::size_t k, std::uint64_t word) { words_.at(k) = word; }
    std::uint64_t Get(std::size_t k) const { return words_.at(k); }

    // The routine's function in the decoded program.
    std::uint64_t Start(Routine routine) const
    {
        // Needs a const program. On a non-const one overload resolution picks the private Start
        // below, and the call does not compile.
        return static_cast<std::uint64_t>(CodeAddress(starts_.at(routine)));
    }

    bool Has(Routine routine) const { return starts_.count(routine) != 0; }

    // These four are indices of instructions, meant for Set and Get, and not register numbers.
    // Assigning another InterlockProgram replaces them along with the code.
    std::size_t LowRegister = 0;
    std::size_t HighRegister = 0;
    std::size_t BeginGuard = 0;
    std::size_t BeginLoad = 0;

private:
    // Marks the next instruction to be added as the routine's first one. Used only while the
    // constructor lays out the code.
    void Start(Routine routine) { starts_[routine] = words_.size(); }

    // Returns the index of the added instruction, which serves both for Set and Get and for
    // CodeAddress.
    std::size_t Put(std::uint64_t word)
    {
        words_.push_back(word);
        return words_.size() - 1;
    }

    void Call(Routine routine)
    {
        // Records the position before the instruction is added, so it is the index of the call
        // itself. The call has no target until the constructor's last loop.
        calls_.emplace_back(words_.size(), routine);
        Put(Encode(&InstEmit::Cal).Bit(6));
    }

    // Holds instructions only. The scheduling words are not in here, but CodeAddress counts them.
    std::vector<std::uint64_t> words_;
    std::map<Routine, std::size_t> starts_;
    std::vector<std::pair<std::size_t, Routine>> calls_;
};

struct Outcome
{
    DecodedFunctionType Address;
    DecodedFunctionType LastThread;
    DecodedFunctionType Begin;
    DecodedFunctionType End;
};

// The pass is run directly on the decoded program, without translating it. Two expectations are
// checked here for every program: main stays Normal, and a second address routine, where there is
// one, is the one that gets omitted.
Outcome Match(const InterlockProgram& program)
{
    KorvaneTest::FakeGpuAccessor accessor;
    accessor.SetCodeWords(program.Words());
    auto context = Translator::DecodeShader(
        0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::None});
    Decoders::DecodedProgram& decoded = context->Program;
    FunctionMatch::RunPass(decoded);
    auto type = [&](InterlockProgram::Routine routine)
    {
        const Decoders::DecodedFunction* function = decoded.GetFunctionByAddress(program.Start(routine));
        EXPECT_NE(function, nullptr) << "routine " << routine;
        // The fallback keeps the test running after the failed expectation instead of reading
        // through a null pointer.
        return function ? function->Type : DecodedFunctionType::Normal;
    };
    EXPECT_EQ(decoded.MainFunction->Type, DecodedFunctionType::Normal);
    if (program.Has(InterlockProgram::OtherAddress))
    {
        EXPECT_EQ(type(InterlockProgram::OtherAddress), DecodedFunctionType::Omitted);
    }
    return {type(InterlockProgram::Address), type(InterlockProgram::LastThread),
            type(InterlockProgram::Begin), type(InterlockProgram::End)};
}

// Short names for the table of expected outcomes. Inside InterlockProgram, Begin and End still
// mean its own enumerators.
constexpr auto Normal = DecodedFunctionType::Normal;
constexpr auto Omitted = DecodedFunctionType::Omitted;
constexpr auto Begin = DecodedFunctionType::InterlockBegin;
constexpr auto End = DecodedFunctionType::InterlockEnd;

TEST(FunctionMatchTest, InterlockRoutinesAreRecognised)
{
    struct Case
    {
        const char* Name;
        // Alters the default program before it is matched, either one instruction at a time or by
        // assigning a whole new program.
        std::function<void(InterlockProgram&)> Change;
        // In the order address, last thread, begin, end. The last-thread routine is Omitted only
        // where both begin and end are recognised, since otherwise a routine that stays in the
        // program still calls it.
        Outcome Expected;
    };
    const Case cases[] = {
        {"as written", [](InterlockProgram&) {}, {Omitted, Omitted, Begin, End}},
        // The high address word is not in the register after the low one:
        // no address routine, and then no begin or end is looked for.
        {"high word elsewhere",
         [](InterlockProgram& p)
         { p.Set(p.HighRegister, KorvaneTest::GuestWordEncoder(p.Get(p.HighRegister)).Rd(12)); },
         {Normal, Normal, Normal, Normal}},
        // The low word in RZ and the high word in R0: RZ + 1 is no register,
        // even where an 8-bit sum would wrap to R0.
        {"low word in RZ",
         [](InterlockProgram& p)
         {
             // RZ is register 255, so adding one in eight bits would give 0, the register the high
             // word is moved to on the next line.
             p.Set(p.LowRegister, KorvaneTest::GuestWordEncoder(p.Get(p.LowRegister)).Rd(255));
             p.Set(p.HighRegister, KorvaneTest::GuestWordEncoder(p.Get(p.HighRegister)).Rd(0));
         },
         {Normal, Normal, Normal, Normal}},
        // The begin routine tests another predicate than the last-thread
        // answer: only the end matches, and the last-thread routine keeps
        // the begin as its caller.
        {"begin tests P1",
         [](InterlockProgram& p)
         { p.Set(p.BeginGuard, KorvaneTest::GuestWordEncoder(p.Get(p.BeginGuard)).Guard(1, true)); },
         {Omitted, Normal, Normal, End}},
        {"second address form",
         [](InterlockProgram& p) {
             p = InterlockProgram({true, false});
         },
         {Omitted, Omitted, Begin, End}},
        // Only the first address routine in program order counts, with its
        // registers, which the begin and end routines do not use.
        {"another address routine first",
         [](InterlockProgram& p) {
             // Here the omitted routine is OtherAddress, which Match checks. The Address reported
             // in the outcome is the second one and stays Normal.
             p = InterlockProgram({false, true});
         },
         {Normal, Normal, Normal, Normal}},
        {"begin loads another address",
         [](InterlockProgram& p)
         { p.Set(p.BeginLoad, KorvaneTest::GuestWordEncoder(p.Get(p.BeginLoad)).Ra(9)); },
         {Omitted, Normal, Normal, End}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Built anew for each case, so one change does not carry over into the next.
        InterlockProgram program;
        c.Change(program);
        Outcome outcome = Match(program);
        EXPECT_EQ(outcome.Address, c.Expected.Address);
        EXPECT_EQ(outcome.LastThread, c.Expected.LastThread);
        EXPECT_EQ(outcome.Begin, c.Expected.Begin);
        EXPECT_EQ(outcome.End, c.Expected.End);
    }
}

// The translation calls the host's interlock where the guest called its
// routines, and translates none of them.
TEST(FunctionMatchTest, CallsBecomeInterlockOperations)
{
    InterlockProgram program;
    KorvaneTest::FakeGpuAccessor accessor;
    accessor.SetCodeWords(program.Words());
    auto context = Translator::DecodeShader(
        0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::None});
    {
        TranslatedIr ir = context->TranslateToIr(false);
        // Only main is left. None of the four routines it reached, directly or through another,
        // becomes a function of its own.
        ASSERT_EQ(ir.Functions.size(), 1u);
        std::vector<Instruction> interlock;
        for (auto* block : ir.Functions[0]->Blocks)
        {
            for (auto* node : block->Operations)
            {
                auto* operation =
                    IntermediateRepresentation::NodeCast<IntermediateRepresentation::Operation>(node);
                // Fails on a call left anywhere in main, so the address call must be dropped as
                // well as the other two replaced.
                ASSERT_FALSE(operation && operation->Inst == Instruction::Call);
                if (operation &&
                    (operation->Inst == Instruction::FSIBegin || operation->Inst == Instruction::FSIEnd))
                {
                    interlock.push_back(operation->Inst);
                }
            }
        }
        // Comparing the whole list checks the order and that each operation occurs once.
        EXPECT_EQ(interlock, (std::vector<Instruction>{Instruction::FSIBegin, Instruction::FSIEnd}));
    }

    // The final code comes from a new accessor and a new decode, independent of the IR produced
    // above.
    KorvaneTest::FakeGpuAccessor fresh;
    fresh.SetCodeWords(program.Words());
    auto again = Translator::DecodeShader(
        0, fresh, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::None});
    ShaderProgram translated = again->Translate(false);
    // The SPIR-V target fills BinaryCode, while the GLSL target below fills Code. Asserting first
    // avoids reading an empty optional.
    ASSERT_TRUE(translated.BinaryCode.has_value());
    EXPECT_EQ(KorvaneTest::ValidateSpirv(*translated.BinaryCode), "");

    KorvaneTest::FakeGpuAccessor glslAccessor;
    glslAccessor.SetCodeWords(program.Words());
    auto glsl = Translator::DecodeShader(0, glslAccessor,
                                         TranslationOptions{TargetLanguage::Glsl, 0, TranslationFlags::None});
    ShaderProgram text = glsl->Translate(false);
    ASSERT_TRUE(text.Code.has_value());
    EXPECT_EQ(KorvaneTest::ValidateGlsl(*text.Code, "frag"), "") << *text.Code;
}

// A function whose first block holds no instruction is no candidate, and a
// backward branch reads the loop label without taking it off the roots.
TEST(FunctionMatchTest, TreeEdges)
{
    Quelmar::Common::Arena arena;
    // Declared after the arena, so it ends before the arena is destroyed.
    Quelmar::Common::ArenaScope scope(arena);
    KorvaneTest::FakeGpuAccessor accessor;
    Decoders::DecodedProgram program(accessor);

    Decoders::DecodedFunction* function = program.AddFunction(0x100);
    Decoders::Block* empty = program.NewBlock(0x100);
    function->SetBlocks({empty});
    // Owns the nodes, while the trees returned by BuildTree hold plain pointers to them. It has to
    // outlive every tree in this test.
    std::vector<std::unique_ptr<FunctionMatch::TreeNode>> storage;
    std::vector<FunctionMatch::TreeNode*> tree = FunctionMatch::BuildTree(function->Blocks(), storage);
    FunctionMatch::ExternalRegisters registers{};
    EXPECT_FALSE(FunctionMatch::MatchesFsi(FunctionMatch::PatternTrees::Get().FsiBeginPatternTree, program,
                                           *function, tree, registers));

    // entry: MOV R1, R2; loop (two predecessors): @P0 BRA loop; RET.
    Decoders::Block* entry = program.NewBlock(0x200);
    Decoders::Block* loop = program.NewBlock(0x208);
    entry->Ops.push_back(Decoders::InstTable::GetOp(0x200, Encode(&InstEmit::MovR).Rd(1).Ra(2)));
    // The offset counts from the next instruction: 0x208 + 8 - 8 is 0x208, so the block branches
    // to itself.
    loop->Ops.push_back(
        Decoders::InstTable::GetOp(0x208, Encode(&InstEmit::Bra).Ccc(15).Guard(0).BranchOffset(-8)));
    loop->Ops.push_back(Decoders::InstTable::GetOp(0x210, Encode(&InstEmit::Ret).Ccc(15)));
    // BuildTree has to see more than one way into a block to give it a label, so the predecessors
    // are set by hand.
    loop->Predecessors = {entry, loop};
    Decoders::Block* blocks[] = {entry, loop};
    tree = FunctionMatch::BuildTree(blocks, storage);
    // The roots are MOV, the label, BRA and RET. The label stays among them although the branch
    // uses it.
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree[0]->Op.Name, Decoders::InstName::Mov);
    EXPECT_EQ(tree[1]->Type, FunctionMatch::TreeNodeType::Label);
    ASSERT_EQ(tree[2]->Uses.size(), 2u);
    // A value defined outside the tree has no node, only a negative index. P0 gives -2 here and R2
    // gives -4 below, which both fit -(n + 2).
    EXPECT_EQ(tree[2]->Uses[0].Index, -2); // P0, defined outside
    // The very node of the label, so a matcher can tell that the branch goes back to this loop.
    EXPECT_EQ(tree[2]->Uses[1].Node, tree[1]);
    EXPECT_EQ(tree[0]->Uses.back().Index, -4); // R2, defined outside

    // A forward branch to a join block reads no label: the label comes later.
    Decoders::Block* head = program.NewBlock(0x300);
    Decoders::Block* side = program.NewBlock(0x308);
    Decoders::Block* join = program.NewBlock(0x310);
    // 0x300 + 8 + 8 is 0x310, the address of the join block.
    head->Ops.push_back(
        Decoders::InstTable::GetOp(0x300, Encode(&InstEmit::Bra).Ccc(15).Guard(0).BranchOffset(8)));
    side->Ops.push_back(Decoders::InstTable::GetOp(0x308, Encode(&InstEmit::MovR).Rd(1).Ra(2)));
    join->Ops.push_back(Decoders::InstTable::GetOp(0x310, Encode(&InstEmit::Ret).Ccc(15)));
    // With a single predecessor the side block gets no label. The join block, with two, does.
    side->Predecessors = {head};
    join->Predecessors = {head, side};
    Decoders::Block* forward[] = {head, side, join};
    tree = FunctionMatch::BuildTree(forward, storage);
    // BRA, MOV, the label and RET.
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree[0]->Op.Name, Decoders::InstName::Bra);
    // The predicate is the only use. The loop's branch above had a second one for its label.
    EXPECT_EQ(tree[0]->Uses.size(), 1u);
    EXPECT_EQ(tree[2]->Type, FunctionMatch::TreeNodeType::Label);
}

} // namespace
