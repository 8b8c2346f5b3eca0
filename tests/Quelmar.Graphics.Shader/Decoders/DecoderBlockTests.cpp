/*
 * Checks the data structures that decoding builds on, using small hand-made graphs instead of
 * whole programs. Instruction words are encoded, turned into ops at chosen addresses and placed in
 * blocks, whose fall-through, splitting and address lookup are then compared with exact results.
 * The split tests share a fixture that links blocks, pushes and sync targets in both directions,
 * because a split has to keep both sides of each link in step. The last tests cover the functions
 * that own block lists and the caller sets that decide whether a function is kept.
 */
#include "support/GuestWordEncoder.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/Block.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedFunction.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"
#include "Quelmar.Graphics.Shader/Decoders/Decoder.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"
#include "Quelmar.Graphics.Shader/Decoders/PushOpInfo.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Quelmar::Graphics::Shader::Decoders;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Operand;
using Quelmar::Graphics::Shader::IntermediateRepresentation::OperandHelper;
using namespace KorvaneTest;

namespace
{

InstOp OpAt(std::uint64_t address, std::uint64_t word)
{
    return InstTable::GetOp(address, word);
}

TEST(DecoderBlockTest, LastOpAndFallThrough)
{
    // A block without instructions still answers GetLastOp, with a default op instead of a
    // failure, and reports no fall-through.
    Block block(0x20);
    EXPECT_EQ(block.GetLastOp().Name, InstName::Invalid);
    EXPECT_EQ(block.GetLastOp().RawOpCode, 0u);
    EXPECT_EQ(block.GetLastOp().Emitter, nullptr);
    EXPECT_FALSE(block.HasNext());

    struct Case
    {
        const char* Name;
        std::uint64_t Word;
        bool HasNext;
    };
    // Fall-through is lost only when control surely leaves. Condition code 15 is the one that
    // always holds, so Ccc(3), or a Brk encoded without the field, keeps the next block. A guard
    // counts as a condition even when it can never hold, as with !PT. A call comes back, so it
    // keeps its successor, while Kil ends the block without a condition code being set.
    const Case cases[] = {
        {"plain instruction", Encode(InstName::Nop), true},
        {"unconditional exit", Encode(InstName::Exit).Ccc(15), false},
        {"exit under a predicate", Encode(InstName::Exit).Ccc(15).Guard(1), true},
        {"exit with a condition-code test", Encode(InstName::Exit).Ccc(3), true},
        {"unconditional branch", Encode(InstName::Bra).Ccc(15), false},
        {"branch under !PT", Encode(InstName::Bra).Ccc(15).Guard(7, true), true},
        {"unconditional call", Encode(InstName::Cal), true},
        {"unconditional break", Encode(InstName::Brk).Ccc(15), false},
        {"break with a condition-code test", Encode(InstName::Brk), true},
        {"continue with a condition-code test", Encode(InstName::Cont).Ccc(10), true},
        {"sync with a condition-code test", Encode(InstName::Sync).Ccc(24), true},
        {"kill", Encode(InstName::Kil), false},
        {"return under a predicate", Encode(InstName::Ret).Guard(2), true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.Name);
        Block filled(0x20);
        // The op sits at 0x28 because the first word of each 32-byte group, here 0x20, holds
        // scheduling data and not an instruction.
        filled.Ops.push_back(OpAt(0x28, test.Word));
        EXPECT_EQ(filled.HasNext(), test.HasNext);
        EXPECT_EQ(filled.GetLastOp().Address, 0x28u);
    }
}

// A filled block 0x20..0x48 with instructions at 0x28, 0x30, 0x38 and 0x40:
// a PBK at 0x28 and an SSY at 0x38, ending with a SYNC that consumes the SSY
// and a push from elsewhere, with successors (and their predecessor entries)
// as decoding leaves them.
class DecoderBlockSplitTest : public ::testing::Test
{
protected:
    DecoderBlockSplitTest()
    {
        left.Ops = {OpAt(0x28, Encode(InstName::Pbk)), OpAt(0x30, Encode(InstName::Nop)),
                    OpAt(0x38, Encode(InstName::Ssy)), OpAt(0x40, Encode(InstName::Sync))};
        left.EndAddress = 0x48;
        left.PushOps = {&pbk, &ssy};
        // syncTarget is listed twice on purpose: duplicate edges are legal, and a split must
        // rewrite both predecessor entries, not just the first match.
        for (Block* successor : {&syncTarget, &other, &syncTarget})
        {
            left.Successors.push_back(successor);
            successor->Predecessors.push_back(&left);
        }
        // Puts a foreign predecessor ahead of left, so the test can tell replacing left's entry in
        // place from removing it and appending right.
        other.Predecessors.insert(other.Predecessors.begin(), &unrelated);

        // left is added between two other consumers, so a split that removes and re-adds the key
        // would show up as a changed order.
        elsewhere.Consumers.TryAdd(&unrelated, OperandHelper::Local());
        elsewhere.Consumers.TryAdd(&left, leftLocalElsewhere);
        elsewhere.Consumers.TryAdd(&other, OperandHelper::Local());
        ssy.Consumers.TryAdd(&left, leftLocal);
        // The keys are the addresses of the push instructions, 0x38 for the local SSY and 0x200
        // for the one elsewhere. The different ids, 0 and 1, show whether each entry moves with
        // its own value.
        left.SyncTargets.TryAdd(0x38, SyncTarget{&ssy, 0});
        left.SyncTargets.TryAdd(0x200, SyncTarget{&elsewhere, 1});
    }

    // Returns the consumers in iteration order, so that a plain vector comparison checks order as
    // well as membership.
    static std::vector<Block*> Keys(const PushOpInfo& info)
    {
        std::vector<Block*> keys;
        for (const auto& entry : info.Consumers)
        {
            keys.push_back(entry.Key);
        }
        return keys;
    }

    // Members are initialised in declaration order, so the arena and its scope must stay first:
    // the scope is then active when the Local() initialisers below run, and it outlives the blocks
    // and operands.
    Quelmar::Common::Arena arena;
    Quelmar::Common::ArenaScope scope{arena};
    Block left{0x20};
    Block right{0x30};
    Block syncTarget{0x100};
    Block other{0x180};
    Block unrelated{0x300};
    PushOpInfo pbk{OpAt(0x28, Encode(InstName::Pbk))};
    PushOpInfo ssy{OpAt(0x38, Encode(InstName::Ssy))};
    PushOpInfo elsewhere{OpAt(0x200, Encode(InstName::Ssy))};
    // Kept as pointers so the tests can check that the very same operand is found under the new
    // consumer.
    Operand* leftLocal = OperandHelper::Local();
    Operand* leftLocalElsewhere = OperandHelper::Local();
};

TEST_F(DecoderBlockSplitTest, MovesInstructionsAndEdges)
{
    // A predecessor that right already has must survive the split, with left appended behind it.
    right.Predecessors.push_back(&unrelated);
    left.Split(right);

    EXPECT_EQ(left.EndAddress, 0x30u);
    EXPECT_EQ(right.EndAddress, 0x48u);
    ASSERT_EQ(left.Ops.size(), 1u);
    EXPECT_EQ(left.Ops[0].Address, 0x28u);
    ASSERT_EQ(right.Ops.size(), 3u);
    EXPECT_EQ(right.Ops[0].Address, 0x30u);

    // After the split left can only run on into right, so its old successors, duplicates included,
    // are replaced by that single edge.
    EXPECT_EQ(left.Successors, (std::vector<Block*>{&right}));
    EXPECT_EQ(right.Successors, (std::vector<Block*>{&syncTarget, &other, &syncTarget}));
    EXPECT_EQ(right.Predecessors, (std::vector<Block*>{&unrelated, &left}));
    // The moved edges leave from right now; other edges are untouched.
    EXPECT_EQ(syncTarget.Predecessors, (std::vector<Block*>{&right, &right}));
    EXPECT_EQ(other.Predecessors, (std::vector<Block*>{&unrelated, &right}));
}

TEST_F(DecoderBlockSplitTest, MovesSyncTargetsConsumersAndLaterPushes)
{
    left.Split(right);

    // Sync targets belong to the instruction that ends the block. That instruction always goes to
    // right, so the whole table moves and nothing stays in left.
    EXPECT_TRUE(left.SyncTargets.Empty());
    ASSERT_EQ(right.SyncTargets.Count(), 2u);
    EXPECT_EQ(right.SyncTargets.At(0x38).PushOpInfo, &ssy);
    EXPECT_EQ(right.SyncTargets.At(0x38).PushOpId, 0);
    EXPECT_EQ(right.SyncTargets.At(0x200).PushOpInfo, &elsewhere);
    EXPECT_EQ(right.SyncTargets.At(0x200).PushOpId, 1);

    // Each consumer keeps its local variable and its place in the order.
    EXPECT_EQ(Keys(ssy), (std::vector<Block*>{&right}));
    EXPECT_EQ(ssy.Consumers.At(&right), leftLocal);
    EXPECT_EQ(Keys(elsewhere), (std::vector<Block*>{&unrelated, &right, &other}));
    EXPECT_EQ(elsewhere.Consumers.At(&right), leftLocalElsewhere);

    // Pushes are divided by address: the PBK at 0x28 lies before the split at 0x30 and stays, the
    // SSY at 0x38 moves.
    EXPECT_EQ(left.PushOps, (std::vector<PushOpInfo*>{&pbk}));
    EXPECT_EQ(right.PushOps, (std::vector<PushOpInfo*>{&ssy}));
}

TEST_F(DecoderBlockSplitTest, AtTheFirstInstructionOrBetweenWords)
{
    Block atFirst(0x28);
    // Splitting at the first op's address is allowed and leaves left without instructions,
    // although it still covers 0x20..0x28.
    left.Split(atFirst);
    EXPECT_TRUE(left.Ops.empty());
    EXPECT_EQ(atFirst.Ops.size(), 4u);
    EXPECT_EQ(atFirst.PushOps.size(), 2u);

    // Inside the first instruction's word: the part from the next one moves.
    Block between(0x2C);
    atFirst.Split(between);
    EXPECT_EQ(atFirst.Ops.size(), 1u);
    // The end becomes the split address itself, 0x2C, and is not rounded to the next instruction
    // at 0x30.
    EXPECT_EQ(atFirst.EndAddress, 0x2Cu);
    ASSERT_EQ(between.Ops.size(), 3u);
    EXPECT_EQ(between.Ops[0].Address, 0x30u);
}

TEST_F(DecoderBlockSplitTest, BehindTheLastInstructionFails)
{
    // The last op is at 0x40, so 0x44 falls inside its word, 0x48 is the block's end and 0x1000
    // lies far beyond. In all three cases no op starts at or after the address, so right would be
    // empty.
    for (std::uint64_t address : {0x44ull, 0x48ull, 0x1000ull})
    {
        Block behind(address);
        try
        {
            left.Split(behind);
            ADD_FAILURE() << address;
        }
        catch (const Quelmar::Common::ArgumentException& e)
        {
            EXPECT_EQ(e.Message(), "Can't split at right block address.");
        }
        // The failed split must leave the block unchanged, which also lets the same left serve all
        // three addresses.
        EXPECT_EQ(left.Ops.size(), 4u);
        EXPECT_EQ(left.EndAddress, 0x48u);
    }

    // The address range alone is not enough: 0x44 lies within 0x40..0x48, but without instructions
    // there is nothing to move.
    Block empty(0x40);
    empty.EndAddress = 0x48;
    Block inside(0x44);
    EXPECT_THROW(empty.Split(inside), Quelmar::Common::ArgumentException);
}

TEST(DecoderBlockTest, BinarySearchFindsTheBlockThatHoldsAnAddress)
{
    // The blocks are sorted by address, as the search requires, with gaps at 0x18..0x20 and
    // 0x30..0x40. Ends are exclusive, so 0x17 is in a and 0x18 is in none.
    Block a(0x8), b(0x20), c(0x40);
    a.EndAddress = 0x18;
    b.EndAddress = 0x30;
    c.EndAddress = 0x48;
    const std::vector<Block*> blocks{&a, &b, &c};

    struct Case
    {
        std::uint64_t Address;
        bool Found;
        std::size_t Index;
    };
    // Not found: the last block probed, next to where the address belongs.
    const Case cases[] = {{0x8, true, 0},   {0x17, true, 0},  {0x20, true, 1},  {0x47, true, 2},
                          {0x0, false, 0},  {0x18, false, 0}, {0x30, false, 2}, {0x38, false, 2},
                          {0x48, false, 2}, {~0ull, false, 2}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.Address);
        // Index means "holds the address" only when found is true. Otherwise it may lie on either
        // side: 0x30 probes b and then c, giving 2, the block after the address, while 0x48 also
        // gives 2, the block before it.
        const auto [found, index] = Decoder::BinarySearch(blocks, test.Address);
        EXPECT_EQ(found, test.Found);
        EXPECT_EQ(index, test.Index);
    }
    EXPECT_EQ(Decoder::BinarySearch({}, 0x10), (std::pair<bool, std::size_t>{false, 0}));
}

TEST(DecoderBlockTest, FunctionBlocksAreSetOnce)
{
    DecodedFunction function(0x40);
    EXPECT_EQ(function.Id, -1);
    EXPECT_EQ(function.Type, DecodedFunctionType::Normal);
    EXPECT_TRUE(function.Blocks().empty());

    Block block(0x40);
    function.SetBlocks({&block});
    ASSERT_EQ(function.Blocks().size(), 1u);
    try
    {
        // Even an empty list counts as a second call; the first list must remain in place after
        // the exception.
        function.SetBlocks({});
        ADD_FAILURE() << "second SetBlocks";
    }
    catch (const Quelmar::Common::InvalidOperationException& e)
    {
        EXPECT_EQ(e.Message(), "Blocks have already been set.");
    }
    EXPECT_EQ(function.Blocks().size(), 1u);
}

TEST(DecoderBlockTest, FunctionWithoutCallersIsOmitted)
{
    DecodedFunction callee(0x40), first(0), second(0x80), stranger(0xC0);
    callee.Callers.Add(&first);
    callee.Callers.Add(&second);

    // One caller is still left after this call, so the type stays Normal; only removing the last
    // one turns it to Omitted.
    callee.RemoveCaller(&first);
    EXPECT_EQ(callee.Type, DecodedFunctionType::Normal);
    callee.RemoveCaller(&second);
    EXPECT_EQ(callee.Type, DecodedFunctionType::Omitted);

    // Removing nothing changes nothing, even on a function that never had callers.
    DecodedFunction uncalled(0x100);
    // A type other than Normal is used so that any overwrite by RemoveCaller would be noticed.
    uncalled.Type = DecodedFunctionType::InterlockBegin;
    uncalled.RemoveCaller(&stranger);
    EXPECT_EQ(uncalled.Type, DecodedFunctionType::InterlockBegin);
}

} // namespace
