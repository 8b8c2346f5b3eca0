/*
 * Checks the shader IR's operand, operation, phi and block classes by editing small graphs and
 * comparing both directions of every link they maintain. An operand records the node that assigns
 * it and the nodes that read it, so most tests change a node's slots and then look back from the
 * operand. Hand-written cases pin single edits and their exceptions, while two randomised tests
 * run long edit sequences and compare the result with a plain model or with a scan of the nodes.
 * The remaining tests cover block edges, append order, texture binding, type conversion and the
 * text dump. The fixture's arena has to be in scope before a test builds its nodes.
 */
#include "support/IrDump.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/CommentNode.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Quelmar::Common::New;
using Quelmar::Graphics::Shader::Decoders::Register;
using Quelmar::Graphics::Shader::Decoders::RegisterType;
using Translation::AggregateType;

namespace
{

class IrTest : public ::testing::Test
{
protected:
    // Members are constructed in declaration order and destroyed in reverse, so arena_ exists
    // before scope_ takes it and outlives it. Swapping the two would hand the scope an arena that
    // isn't constructed yet.
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};

    // Copies the use set into a vector so tests can compare it with == and sort it freely. The
    // order is whatever the set iterates in, so a comparison involving several users must sort
    // both sides first.
    static std::vector<INode*> Uses(const Operand* operand)
    {
        return std::vector<INode*>(operand->Uses.begin(), operand->Uses.end());
    }
};

TEST_F(IrTest, RegisterOperandsTurnRzAndPtIntoConstants)
{
    // General register 255 reads as constant 0 and predicate 7 as constant -1, which has all bits
    // set. The result is a plain constant operand, so code that expects OperandType::Register has
    // to handle both.
    Operand* rz = OperandHelper::Register(Register(255, RegisterType::General));
    Operand* pt = OperandHelper::Register(Register(7, RegisterType::Predicate));
    EXPECT_EQ(rz->Type, OperandType::Constant);
    EXPECT_EQ(rz->Value, 0);
    EXPECT_EQ(pt->Type, OperandType::Constant);
    EXPECT_EQ(pt->Value, -1);

    Operand* a = OperandHelper::Register(Register(5, RegisterType::Predicate));
    Operand* b = OperandHelper::Register(Register(5, RegisterType::Predicate));
    // Two requests for the same register give separate operands with equal Value. Pointer
    // comparison therefore can't tell whether two operands name the same register; Value or
    // GetRegister can.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->Type, OperandType::Register);
    EXPECT_EQ(a->Value, b->Value);
    EXPECT_EQ(OperandHelper::GetRegister(*a), Register(5, RegisterType::Predicate));
    // The flag register 255 and the general predicate index 7 are ordinary.
    EXPECT_EQ(OperandHelper::Register(Register(7, RegisterType::General))->Type, OperandType::Register);
}

TEST_F(IrTest, ConstantBufferOperandKeepsFiveSlotBitsAnd27OffsetBits)
{
    // 31 and 0x7FFFFFF are the largest values of 5 and 27 bits. Filling both fields at once shows
    // that neither spills into the other.
    Operand* cb = OperandHelper::Cbuf(31, 0x7FFFFFF);
    EXPECT_EQ(cb->GetCbufSlot(), 31);
    EXPECT_EQ(cb->GetCbufOffset(), 0x7FFFFFF);
    // An oversized slot wraps instead of being rejected: 33 is binary 100001, and its low five
    // bits leave 1. The offset must stay 5, untouched by the lost bit.
    Operand* wide = OperandHelper::Cbuf(33, 5);
    EXPECT_EQ(wide->GetCbufSlot(), 1);
    EXPECT_EQ(wide->GetCbufOffset(), 5);
}

TEST_F(IrTest, ConstructorsLinkDefinitionsAndUses)
{
    Operand* a = OperandHelper::Local();
    Operand* b = OperandHelper::Local();
    Operand* d = OperandHelper::Local();
    auto* op = NewOperation(Instruction::Add, d, {a, b, OperandHelper::Const(1)});
    EXPECT_EQ(d->Assignment, op);
    EXPECT_EQ(Uses(a), std::vector<INode*>{op});
    EXPECT_EQ(Uses(b), std::vector<INode*>{op});

    // A non-local destination is assigned too by this constructor form.
    Operand* reg = OperandHelper::Register(Register(3, RegisterType::General));
    auto* copy = NewOperation(Instruction::Copy, reg, {a});
    EXPECT_EQ(reg->Assignment, copy);

    // The dests form links only local destinations and accepts nulls.
    Operand* e = OperandHelper::Local();
    Operand* dests[] = {nullptr, e, reg};
    auto* call = New<Operation>(Instruction::Call, 0, dests, OperandList{});
    EXPECT_EQ(e->Assignment, call);
    // reg still points at the earlier copy, although call lists it as a destination as well.
    EXPECT_EQ(reg->Assignment, copy);
    // Dest() reports the first slot, which is null here even though later slots are filled.
    EXPECT_EQ(call->Dest(), nullptr);

    // A null source throws, in contrast to the null destination accepted above.
    EXPECT_THROW(NewOperation(Instruction::Add, d, {a, nullptr}), Quelmar::Common::ArgumentException);
}

TEST_F(IrTest, SourceChangesMoveUseLinks)
{
    Operand* a = OperandHelper::Local();
    Operand* b = OperandHelper::Local();
    // The sources go through these states: {a, 2}, then {b, 2} after SetSource, {b, 2, a} after
    // InsertSource, {2, a} after RemoveSource and {b} after TurnInto. Each step depends on the
    // slots left by the one before.
    auto* op = NewOperation(Instruction::Add, OperandHelper::Local(), {a, OperandHelper::Const(2)});

    op->SetSource(0, b);
    EXPECT_TRUE(a->Uses.Empty());
    EXPECT_EQ(Uses(b), std::vector<INode*>{op});

    // An index equal to the current count is valid for insertion and appends, here slot 2 of a
    // two-source operation.
    op->InsertSource(2, a);
    EXPECT_EQ(op->SourcesCount(), 3);
    EXPECT_EQ(op->GetSource(2), a);
    EXPECT_EQ(Uses(a), std::vector<INode*>{op});

    op->RemoveSource(0);
    EXPECT_TRUE(b->Uses.Empty());
    EXPECT_EQ(op->SourcesCount(), 2);

    // TurnInto swaps the whole source list for the single given operand, so a loses its link and
    // b, released by RemoveSource, gains one again.
    op->TurnInto(Instruction::Copy, b);
    EXPECT_TRUE(a->Uses.Empty());
    EXPECT_EQ(Uses(b), std::vector<INode*>{op});
    EXPECT_EQ(op->SourcesCount(), 1);

    // With one source left, index 1 is already out of range for reading. InsertSource would still
    // take 1, so its check uses 3, and it reports a different exception type from the slot
    // accessors.
    EXPECT_THROW(op->GetSource(1), Quelmar::Common::IndexOutOfRangeException);
    EXPECT_THROW(op->SetSource(-1, a), Quelmar::Common::IndexOutOfRangeException);
    EXPECT_THROW(op->InsertSource(3, a), Quelmar::Common::ArgumentOutOfRangeException);
    // The slot readers check both ends, called on the operation itself or
    // through the node.
    const INode& node = *op;
    // The operation has one source and one destination, so 1 is the first index past the end of
    // both lists. The two negative values make sure the lower bound is tested as well as the upper
    // one.
    for (std::int32_t index : {-1, 1, std::numeric_limits<std::int32_t>::min()})
    {
        SCOPED_TRACE(index);
        EXPECT_THROW(op->GetSource(index), Quelmar::Common::IndexOutOfRangeException);
        EXPECT_THROW(op->GetDest(index), Quelmar::Common::IndexOutOfRangeException);
        EXPECT_THROW(node.GetSource(index), Quelmar::Common::IndexOutOfRangeException);
        EXPECT_THROW(node.GetDest(index), Quelmar::Common::IndexOutOfRangeException);
    }
    EXPECT_EQ(node.GetSource(0), b);
    EXPECT_NE(node.GetDest(0), nullptr);
}

TEST_F(IrTest, OperationReadingALocalTwiceStaysAUserUntilBothSlotsLetGo)
{
    Operand* a = OperandHelper::Local();
    Operand* c = OperandHelper::Local();
    // The use set holds op once although two slots read a. Releasing one slot must therefore look
    // for another reader slot before dropping the link, or a would appear unused while still being
    // read.
    auto* op = NewOperation(Instruction::Multiply, OperandHelper::Local(), {a, a});

    op->SetSource(0, c);
    EXPECT_EQ(Uses(a), std::vector<INode*>{op}) << "slot 1 still reads a";
    op->SetSource(1, c);
    EXPECT_TRUE(a->Uses.Empty());

    auto* twice = NewOperation(Instruction::Multiply, OperandHelper::Local(), {a, a});
    // The same rule has to hold when slots disappear rather than change, so removal also checks
    // the remaining slots.
    twice->RemoveSource(1);
    EXPECT_EQ(Uses(a), std::vector<INode*>{twice});
    twice->RemoveSource(0);
    EXPECT_TRUE(a->Uses.Empty());
}

TEST_F(IrTest, SetDestMovesTheAssignment)
{
    Operand* a = OperandHelper::Local();
    Operand* b = OperandHelper::Local();
    auto* op = NewOperation(Instruction::Copy, a, {OperandHelper::Const(1)});
    // Both ends move together: the old destination loses its Assignment and the new one gets it. A
    // stale pointer on a would make it look defined by an operation that no longer writes it.
    op->SetDest(0, b);
    EXPECT_EQ(a->Assignment, nullptr);
    EXPECT_EQ(b->Assignment, op);
    // The form without an index replaces the whole destination list, and null leaves it empty
    // rather than holding one null slot. Dest() returns null for that empty list instead of
    // throwing.
    op->SetDest(nullptr);
    EXPECT_EQ(op->DestsCount(), 0);
    EXPECT_EQ(op->Dest(), nullptr);
}

struct AppendCase
{
    Instruction Last;
    // True when an operation appended after Last is expected to land in front of it, leaving Last
    // at the end of the block.
    bool InsertedBefore;
};

class AppendTest : public IrTest, public ::testing::WithParamInterface<AppendCase>
{
};

TEST_P(AppendTest, AppendKeepsAFinalControlFlowOperationLast)
{
    BasicBlock block;
    auto* last = NewOperation(GetParam().Last, nullptr, {});
    block.Append(last);
    auto* added = NewOperation(Instruction::Add, OperandHelper::Local(), {OperandHelper::Const(1)});
    block.Append(added);
    INode* expectedLast = GetParam().InsertedBefore ? static_cast<INode*>(last) : added;
    EXPECT_EQ(block.GetLastOp(), expectedLast);
    // The count is checked in both outcomes, so an append that dropped or replaced an operation
    // would not pass merely because the last one matches.
    EXPECT_EQ(block.Operations.Count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, AppendTest,
    ::testing::Values(AppendCase{Instruction::Branch, true}, AppendCase{Instruction::BranchIfTrue, true},
                      AppendCase{Instruction::BranchIfFalse, true}, AppendCase{Instruction::Discard, true},
                      AppendCase{Instruction::Return, true}, AppendCase{Instruction::Call, false},
                      AppendCase{Instruction::Barrier, false},
                      // a type flag makes it another instruction
                      AppendCase{Instruction::Return | Instruction::FP32, false}));

TEST_F(IrTest, EmptyBlockHasNoLastOp)
{
    BasicBlock block;
    EXPECT_EQ(block.GetLastOp(), nullptr);
}

TEST_F(IrTest, SuccessorChangesKeepPredecessorsExact)
{
    BasicBlock block, a, b;
    // Predecessors holds one entry per edge, not per block, so reaching a through both next and
    // branch lists block twice. Moving only the next edge to b must then remove one of the two
    // entries.
    block.SetNext(&a);
    block.SetBranch(&a);
    EXPECT_EQ(a.Predecessors, (std::vector<BasicBlock*>{&block, &block}));
    block.SetNext(&b);
    EXPECT_EQ(a.Predecessors, std::vector<BasicBlock*>{&block});
    EXPECT_EQ(b.Predecessors, std::vector<BasicBlock*>{&block});
    // Setting the successor it already has must not add a second entry for the same edge.
    block.SetNext(&b);
    EXPECT_EQ(b.Predecessors, std::vector<BasicBlock*>{&block});
    block.SetBranch(nullptr);
    EXPECT_TRUE(a.Predecessors.empty());
}

TEST_F(IrTest, PhiKeepsTheFirstSourcePerBlock)
{
    BasicBlock p1, p2;
    Operand* dest = OperandHelper::Local();
    Operand* x = OperandHelper::Local();
    Operand* y = OperandHelper::Local();
    auto* phi = New<PhiNode>(dest);
    EXPECT_EQ(dest->Assignment, phi);
    // The first operand given for a block wins. The second call for p1 adds no slot and must not
    // link y either, since the phi never reads it.
    phi->AddSource(&p1, x);
    phi->AddSource(&p1, y);
    EXPECT_EQ(phi->SourcesCount(), 1);
    EXPECT_EQ(phi->GetSource(0), x);
    EXPECT_TRUE(y->Uses.Empty());

    // x now fills slots 0 and 1. Replacing slot 0 gives {y, x}, so the phi remains a user of x
    // until slot 1 changes too, and slot 0 keeps its block p1 throughout.
    phi->AddSource(&p2, x);
    phi->SetSource(0, y);
    EXPECT_EQ(Uses(x), std::vector<INode*>{phi}) << "p2 still supplies x";
    EXPECT_EQ(phi->GetBlock(0), &p1);
    phi->SetSource(1, y);
    EXPECT_TRUE(x->Uses.Empty());

    // A try block is used instead of EXPECT_THROW because the exception's parameter and kind names
    // are inspected. A phi has a single destination, so index 1 is out of range.
    try
    {
        phi->GetDest(1);
        FAIL();
    }
    catch (const Quelmar::Common::ArgumentOutOfRangeException& e)
    {
        EXPECT_EQ(e.ParamName(), "index");
        EXPECT_STREQ(e.KindName(), "ArgumentOutOfRangeException");
    }
}

// A phi joining many predecessors finds the slots of a value through lists
// it keeps beside its sources, small ones by scanning. Random edits on phis
// of every size, across the point where the lists start, must leave the
// same sources as a plain array edited the same way, and each local a user
// of the phi exactly while some slot reads it.
TEST_F(IrTest, PhiSlotsAndUsesFollowEveryEditAtEverySize)
{
    for (std::uint32_t seed = 1; seed <= 30; seed++)
    {
        std::mt19937 rng(seed);
        // The count is a divisor, so it must not be zero; the slot picks below run only after
        // checking that the model isn't empty.
        auto pick = [&](std::size_t count) { return rng() % count; };
        std::vector<Operand*> operands;
        for (int i = 0; i < 5; i++)
        {
            operands.push_back(OperandHelper::Local());
        }
        // The constant joins the five locals because it can fill a slot but must never collect
        // uses.
        operands.push_back(OperandHelper::Const(3));
        auto any = [&] { return operands[pick(operands.size())]; };
        // Sized once and never grown, since the phi keeps pointers to these blocks.
        std::vector<BasicBlock> predecessors(64);
        auto* phi = New<PhiNode>(OperandHelper::Local());
        std::vector<Operand*> model;
        // The slot limit ranges from 1 to 64, so different seeds exercise phis of different sizes.
        const std::size_t size = 1 + pick(predecessors.size());

        for (int step = 0; step < 400; step++)
        {
            std::string what;
            if (model.size() < size && pick(3) == 0)
            {
                Operand* value = any();
                // model.size() picks the next unused block. A repeated block would be ignored by
                // the phi but still pushed to the model, and the two would drift apart.
                phi->AddSource(&predecessors[model.size()], value);
                model.push_back(value);
                what = "AddSource";
            }
            else if (!model.empty() && pick(2) == 0)
            {
                const std::size_t slot = pick(model.size());
                // Half the time the slot gets back what it holds.
                Operand* value = pick(2) == 0 ? model[slot] : any();
                phi->SetSource(static_cast<std::int32_t>(slot), value);
                model[slot] = value;
                what = "SetSource";
            }
            else
            {
                // Also reached while the phi has no sources, where ReplaceSource must find nothing
                // and return false. A quarter of the time both operands are deliberately the same,
                // and the result must still say whether the value was read.
                Operand* from = any();
                Operand* to = pick(4) == 0 ? from : any();
                // Taken before the model is edited, because the replacement may remove every trace
                // of from.
                const bool read = std::find(model.begin(), model.end(), from) != model.end();
                EXPECT_EQ(phi->ReplaceSource(from, to), read) << "seed " << seed << ", step " << step;
                std::replace(model.begin(), model.end(), from, to);
                what = "ReplaceSource";
            }

            ASSERT_EQ(phi->SourcesCount(), static_cast<std::int32_t>(model.size()));
            for (std::size_t slot = 0; slot < model.size(); slot++)
            {
                ASSERT_EQ(phi->GetSource(static_cast<std::int32_t>(slot)), model[slot])
                    << "seed " << seed << ", step " << step << ", slot " << slot << ": " << what;
                ASSERT_EQ(phi->GetBlock(static_cast<std::int32_t>(slot)), &predecessors[slot]);
            }
            for (const Operand* operand : operands)
            {
                // One entry is expected however many slots read the local, and none for the
                // constant.
                const bool read = std::find(model.begin(), model.end(), operand) != model.end() &&
                                  operand->Type == OperandType::LocalVariable;
                ASSERT_EQ(Uses(operand), read ? std::vector<INode*>{phi} : std::vector<INode*>{})
                    << "seed " << seed << ", step " << step << ": " << what;
            }
        }
    }
}

// Every way of changing a node's sources, in random order, over a few locals
// that the nodes read in several slots at once and that are put back into
// slots already holding them: afterwards each local's use set names exactly
// the nodes that still read it. (Each step on its own looks right in the
// cases above; the use sets go wrong where a step meets an operand it
// already holds.)
TEST_F(IrTest, UseSetsNameExactlyTheReadersAfterRandomSourceEdits)
{
    for (std::uint32_t seed = 1; seed <= 40; seed++)
    {
        // Fixed seeds make a run repeatable on the same build, so the seed and step in a failure
        // message are enough to reach the state again.
        std::mt19937 rng(seed);
        auto pick = [&](std::size_t count) { return static_cast<std::int32_t>(rng() % count); };
        std::vector<Operand*> operands;
        for (int i = 0; i < 4; i++)
        {
            operands.push_back(OperandHelper::Local());
        }
        operands.push_back(OperandHelper::Const(7));
        auto any = [&] { return operands[static_cast<std::size_t>(pick(operands.size()))]; };
        // With only three blocks, AddSource often repeats one and is ignored. That is harmless
        // here because the expected readers come from the nodes themselves, not from a separate
        // model.
        BasicBlock predecessors[3];
        std::vector<INode*> nodes;

        for (int step = 0; step < 300; step++)
        {
            std::string what;
            INode* node = nodes.empty() ? nullptr : nodes[static_cast<std::size_t>(pick(nodes.size()))];
            // The first step passes a null node here, so NodeCast has to accept null.
            auto* operation = NodeCast<Operation>(node);
            auto* phi = NodeCast<PhiNode>(node);
            const std::int32_t count = node ? node->SourcesCount() : 0;
            // An empty node list forces case 0, so the other cases have a node to work on. Values
            // 8 and 9 reach the default and change nothing.
            switch (node ? pick(10) : 0)
            {
            case 0:
            {
                Operand* sources[] = {any(), any(), any()};
                // One third phi, then an even split of the rest, which makes the three kinds of
                // node equally likely.
                if (rng() % 3 == 0)
                {
                    nodes.push_back(New<PhiNode>(OperandHelper::Local()));
                    what = "new phi";
                }
                else if (rng() % 2 == 0)
                {
                    nodes.push_back(New<Operation>(Instruction::Add, OperandHelper::Local(),
                                                   OperandList(sources, static_cast<std::size_t>(pick(4)))));
                    what = "new operation";
                }
                else
                {
                    Operand* dests[] = {OperandHelper::Local()};
                    // A bindless operation gets at least one source, as slot 0 is the handle that
                    // SetBinding later drops.
                    nodes.push_back(New<TextureOperation>(Instruction::TextureSample, SamplerType::Texture2D,
                                                          TextureFormat::Unknown, TextureFlags::Bindless, 0, 0, 1,
                                                          dests, OperandList(sources, 1 + pick(3))));
                    what = "new bindless texture operation";
                }
                break;
            }
            case 1:
            case 2:
                if (count > 0)
                {
                    // Half the time the slot gets back what it holds.
                    const std::int32_t index = pick(static_cast<std::size_t>(count));
                    node->SetSource(index, rng() % 2 == 0 ? node->GetSource(index) : any());
                    what = "SetSource";
                }
                break;
            case 3:
                if (phi)
                {
                    phi->AddSource(&predecessors[pick(3)], any());
                    what = "AddSource";
                }
                else
                {
                    // Anything that isn't a phi must cast to Operation, texture operations
                    // included, or this would call through null. Adding 1 to the count allows
                    // insertion at the end.
                    operation->InsertSource(pick(static_cast<std::size_t>(count) + 1), any());
                    what = "InsertSource";
                }
                break;
            case 4:
                if (operation && count > 0)
                {
                    operation->RemoveSource(pick(static_cast<std::size_t>(count)));
                    what = "RemoveSource";
                }
                break;
            case 5:
                if (operation)
                {
                    // Half the time the new source is one the operation already reads. Its link
                    // must survive the release of the old sources.
                    operation->TurnInto(Instruction::Copy,
                                        count > 0 && rng() % 2 == 0 ? operation->GetSource(pick(count)) : any());
                    what = "TurnInto";
                }
                break;
            case 6:
                if (operation)
                {
                    // Appending the node's own first source makes it read that operand in one more
                    // slot.
                    Operand* sources[] = {any(), count > 0 ? operation->GetSource(0) : any()};
                    operation->AppendSources(sources);
                    what = "AppendSources";
                }
                break;
            case 7:
                if (auto* texture = NodeCast<TextureOperation>(node);
                    texture && HasFlag(texture->Flags, TextureFlags::Bindless) && count > 0)
                {
                    texture->SetBinding(SetBindingPair{0, 3});
                    what = "SetBinding";
                }
                break;
            default:
                break;
            }

            for (const Operand* operand : operands)
            {
                std::vector<INode*> readers;
                for (INode* reader : nodes)
                {
                    for (std::int32_t i = 0; i < reader->SourcesCount(); i++)
                    {
                        if (reader->GetSource(i) == operand)
                        {
                            readers.push_back(reader);
                            // A node counts once per operand however many slots read it, as in the
                            // use set.
                            break;
                        }
                    }
                }
                if (operand->Type != OperandType::LocalVariable)
                {
                    readers.clear();
                }
                std::vector<INode*> uses = Uses(operand);
                // Both lists are sorted by address because the use set's order need not follow the
                // order in which the nodes were created.
                std::sort(readers.begin(), readers.end());
                std::sort(uses.begin(), uses.end());
                ASSERT_EQ(uses, readers) << "seed " << seed << ", step " << step << ": " << what;
            }
        }
    }
}

TEST_F(IrTest, SetBindingDropsTheHandleOfABindlessTexture)
{
    Operand* handle = OperandHelper::Local();
    Operand* sources[] = {handle, OperandHelper::Local(), OperandHelper::Local()};
    Operand* dests[] = {OperandHelper::Local()};
    auto* bindless =
        New<TextureOperation>(Instruction::TextureSample, SamplerType::Texture2D, TextureFormat::Unknown,
                              TextureFlags::Bindless | TextureFlags::LodLevel, 0, 0, 1, dests, sources);
    // Binding removes slot 0, the handle, and clears only the Bindless flag. The three sources
    // become two, and LodLevel stays.
    bindless->SetBinding(SetBindingPair{0, 7});
    EXPECT_EQ(bindless->SourcesCount(), 2);
    EXPECT_EQ(bindless->Flags, TextureFlags::LodLevel);
    EXPECT_EQ(bindless->Binding, 7);
    EXPECT_TRUE(handle->Uses.Empty());
    EXPECT_EQ(bindless->SamplerSet, -1);

    // Reads the same three locals, handle included, so it has to be built after the check that
    // handle has no users.
    auto* bound = New<TextureOperation>(Instruction::TextureSample, SamplerType::Texture2D,
                                        TextureFormat::Unknown, TextureFlags::None, 0, 3, 1, dests, sources);
    // Without the Bindless flag there is no handle, so only the set and binding change and all
    // three sources stay.
    bound->SetBinding(SetBindingPair{2, 9});
    EXPECT_EQ(bound->SourcesCount(), 3);
    EXPECT_EQ(bound->Set, 2);
    EXPECT_EQ(bound->Binding, 9);

    // The second pair supplies the sampler binding, hence 5. The sources are left alone.
    bound->TurnIntoArray(SetBindingPair{1, 4}, SetBindingPair{1, 5});
    EXPECT_EQ(bound->SourcesCount(), 3);
    EXPECT_EQ(bound->SamplerBinding, 5);
}

TEST_F(IrTest, TurnDoubleIntoFloat)
{
    // The FP64 flag turns into FP32, while an instruction without it stays as it was. A conversion
    // between the two float widths becomes Copy, because both sides then have the same type.
    struct Case
    {
        Instruction From, To;
    } cases[] = {
        {Instruction::Add | Instruction::FP64, Instruction::Add | Instruction::FP32},
        {Instruction::Add, Instruction::Add},
        {Instruction::Add | Instruction::FP32, Instruction::Add | Instruction::FP32},
        {Instruction::ConvertFP32ToFP64, Instruction::Copy},
        {Instruction::ConvertFP64ToFP32, Instruction::Copy},
        {Instruction::ConvertFP64ToS32, Instruction::ConvertFP32ToS32},
        {Instruction::ConvertFP64ToU32, Instruction::ConvertFP32ToU32},
        {Instruction::ConvertS32ToFP64, Instruction::ConvertS32ToFP32},
        {Instruction::ConvertU32ToFP64, Instruction::ConvertU32ToFP32},
        {Instruction::ConvertFP32ToS32, Instruction::ConvertFP32ToS32},
    };
    for (const Case& c : cases)
    {
        auto* op = NewOperation(c.From, OperandHelper::Local(), {OperandHelper::Const(0)});
        op->TurnDoubleIntoFloat();
        EXPECT_EQ(op->Inst, c.To) << static_cast<int>(c.From);
    }
}

TEST(AggregateTypeTest, SizeInBytes)
{
    // Element size times element count: 8 bytes for FP64 times 3 gives 24. The Array flag adds
    // nothing, so U32 with it is still 4, and Bool takes 4 bytes, giving 16 for four.
    EXPECT_EQ(
        Translation::AggregateTypeExtensions::GetSizeInBytes(AggregateType::FP64 | AggregateType::Vector3),
        24);
    EXPECT_EQ(Translation::AggregateTypeExtensions::GetSizeInBytes(AggregateType::Void), 0);
    EXPECT_EQ(Translation::AggregateTypeExtensions::GetSizeInBytes(AggregateType::U32 | AggregateType::Array),
              4);
    EXPECT_EQ(
        Translation::AggregateTypeExtensions::GetSizeInBytes(AggregateType::Bool | AggregateType::Vector4),
        16);
}

TEST(InstructionTest, ClassifiersIgnoreTypeFlags)
{
    using E = InstructionExtensions;
    EXPECT_TRUE(E::IsAtomic(Instruction::AtomicAdd));
    EXPECT_TRUE(E::IsAtomic(Instruction::AtomicXor));
    EXPECT_FALSE(E::IsAtomic(Instruction::Ballot));
    EXPECT_TRUE(E::IsComparison(Instruction::CompareLess | Instruction::FP32));
    EXPECT_FALSE(E::IsComparison(Instruction::ConditionalSelect));
    EXPECT_TRUE(E::IsTextureQuery(Instruction::Lod));
    EXPECT_TRUE(E::IsImage(Instruction::ImageAtomic));
    EXPECT_FALSE(E::IsImageStore(Instruction::ImageLoad));
    // Pins the numeric value, so an enum edit that shifts later members shows up here.
    EXPECT_EQ(static_cast<int>(Instruction::VoteAny), 120);
    EXPECT_EQ(Quelmar::Common::EnumToString(Instruction::ShuffleXor), "ShuffleXor");
}

TEST_F(IrTest, DumpNumbersLocalsAndLabelsByFirstAppearance)
{
    auto* entry = New<BasicBlock>();
    auto* exit = New<BasicBlock>();
    entry->SetNext(exit);
    // x is created first, but y is printed first as the destination of Add, so y becomes %0 and x
    // becomes %1. The expected text depends on this order of appearance, not on creation order.
    Operand* x = OperandHelper::Local();
    Operand* y = OperandHelper::Local();
    Operand* label = OperandHelper::Label();
    entry->Append(NewOperation(Instruction::Add | Instruction::FP32, y, {x, OperandHelper::Cbuf(1, 4)}));
    // With a null destination the dump prints no assignment, and the storage kind follows the
    // instruction name after a dot.
    entry->Append(
        NewOperation(Instruction::Store, StorageKind::LocalMemory, nullptr, {OperandHelper::Const(0), y}));
    entry->Append(NewOperation(Instruction::MarkLabel, label, {}));
    exit->Append(New<CommentNode>("done"));
    exit->Append(NewOperation(Instruction::Return, nullptr, {}));
    Function function({entry, exit}, "fun0", false, 0, 0);

    KorvaneTest::IrDump dump;
    EXPECT_EQ(dump.Function(function), "b0: next b1, branch -\n"
                                       "  %0 = Add.FP32 %1, cb1[4]\n"
                                       "  Store.LocalMemory 0, %0\n"
                                       "  L0 = MarkLabel\n"
                                       "b1: next -, branch -\n"
                                       "  // done\n"
                                       "  Return\n");
}

} // namespace
