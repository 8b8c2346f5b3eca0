/*
 * Exercises the structured tree of shader statements on small hand-built trees: walking it,
 * linking and unlinking nodes, and the use and definition sets kept on local operands. A fixture
 * allocates the nodes from one arena, and the tests then change the tree through its own methods
 * and check both the result and what a rejected change leaves behind. The last tests cover plain
 * value logic: vector types from component masks, equality, hash and text of an IO definition, and
 * the order of a function's argument types.
 */
#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlockVisitor.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstHelper.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/IoDefinition.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader::StructuredIr;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;
using Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;
using Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType;
using Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;
using Quelmar::Graphics::Shader::Translation::AggregateType;

namespace
{

class AstModelTest : public ::testing::Test
{
protected:
    // Owns the nodes the helpers below make, so tests hold raw pointers and never delete them. The
    // test framework builds a new fixture for each test, so no node is shared between tests.
    Quelmar::Common::Arena arena;

    // Two calls give two separate operands even though both pass 0: the tests tell locals apart by
    // pointer, not by value.
    AstOperand* Local() { return arena.New<AstOperand>(OperandType::LocalVariable, 0); }
    AstOperand* Constant(int value) { return arena.New<AstOperand>(OperandType::Constant, value); }
    AstBlock* Block(AstBlockType type, IAstNode* condition = nullptr)
    {
        return arena.New<AstBlock>(type, condition);
    }
    AstOperation* Op(Instruction inst)
    {
        // The empty list is spelled with its type because a template argument cannot be deduced
        // from bare braces.
        return arena.New<AstOperation>(inst, StorageKind::None, false, std::initializer_list<IAstNode*>{});
    }
};

// Nested blocks are not yielded as nodes. They show up as an enter and a leave event around their
// contents, even when empty like the DoWhile, and the walk then resumes after them in the parent.
TEST_F(AstModelTest, VisitorYieldsStatementsInOrderWithNestedBlockEvents)
{
    // Main{a, If{b, DoWhile{}, c}, d}
    AstBlock* main = Block(AstBlockType::Main);
    AstOperation* a = Op(Instruction::Barrier);
    AstOperation* b = Op(Instruction::Barrier);
    AstOperation* c = Op(Instruction::Barrier);
    AstOperation* d = Op(Instruction::Barrier);
    AstBlock* ifBlock = Block(AstBlockType::If, Constant(1));
    AstBlock* loop = Block(AstBlockType::DoWhile, Constant(0));
    main->AddLast(a);
    main->AddLast(ifBlock);
    main->AddLast(d);
    ifBlock->AddLast(b);
    ifBlock->AddLast(loop);
    ifBlock->AddLast(c);

    std::vector<std::string> events;
    auto name = [&](const IAstNode* node)
    {
        // Unknown nodes fall through to "DoWhile", so an event raised for the main block would add
        // an extra entry and fail the comparison below.
        return node == a         ? "a"
               : node == b       ? "b"
               : node == c       ? "c"
               : node == d       ? "d"
               : node == ifBlock ? "If"
                                 : "DoWhile";
    };
    AstBlockVisitor visitor(main);
    visitor.BlockEntered.push_back([&](AstBlockVisitor&, const BlockVisitationEventArgs& e)
                                   { events.push_back(std::string("enter ") + name(e.Block)); });
    visitor.BlockLeft.push_back([&](AstBlockVisitor&, const BlockVisitationEventArgs& e)
                                { events.push_back(std::string("leave ") + name(e.Block)); });
    for (IAstNode* node : visitor.Visit())
    {
        events.push_back(name(node));
        // The visitor's current block has to follow the walk back out as well: it is the If again
        // for c, after the DoWhile was left, and the main block again for d.
        EXPECT_EQ(visitor.Block(), node->Parent());
    }
    EXPECT_EQ(events, (std::vector<std::string>{"a", "enter If", "b", "enter DoWhile", "leave DoWhile", "c",
                                                "leave If", "d"}));
}

TEST_F(AstModelTest, VisitingAnEmptyMainBlockYieldsNothing)
{
    AstBlockVisitor visitor(Block(AstBlockType::Main));
    int events = 0;
    // Both handlers bump one counter, so zero means the root block raised neither event.
    visitor.BlockEntered.push_back([&](AstBlockVisitor&, const BlockVisitationEventArgs&) { events++; });
    visitor.BlockLeft.push_back([&](AstBlockVisitor&, const BlockVisitationEventArgs&) { events++; });
    EXPECT_EQ(visitor.Next(), nullptr);
    EXPECT_EQ(events, 0);
}

// The visitor must not depend on the sibling links of the node it has just handed out, since the
// loop body unlinks that node before asking for the next one.
TEST_F(AstModelTest, RemovingTheYieldedNodeKeepsTheWalkGoing)
{
    AstBlock* main = Block(AstBlockType::Main);
    AstBlock* ifBlock = Block(AstBlockType::If, Constant(1));
    std::vector<AstOperation*> ops;
    for (int i = 0; i < 4; i++)
    {
        ops.push_back(Op(Instruction::Barrier));
    }
    main->AddLast(ops[0]);
    main->AddLast(ifBlock);
    ifBlock->AddLast(ops[1]);
    ifBlock->AddLast(ops[2]);
    main->AddLast(ops[3]);

    std::vector<IAstNode*> seen;
    AstBlockVisitor visitor(main);
    for (IAstNode* node : visitor.Visit())
    {
        seen.push_back(node);
        // Removal goes through the visitor's current block because the parent changes on the way:
        // ops[1] and ops[2] lie in the If, the others in the main block.
        visitor.Block()->Remove(node);
    }
    EXPECT_EQ(seen, (std::vector<IAstNode*>(ops.begin(), ops.end())));
    EXPECT_TRUE(ifBlock->Empty());
    // The If was never yielded, so it was never removed and is the one child left, now empty.
    EXPECT_EQ(main->Count(), 1u);
}

TEST_F(AstModelTest, NodeInAnotherBlockIsRejectedBeforeAnythingChanges)
{
    AstBlock* first = Block(AstBlockType::Main);
    AstBlock* second = Block(AstBlockType::Main);
    AstOperation* node = Op(Instruction::Barrier);
    AstOperation* other = Op(Instruction::Barrier);
    first->AddLast(node);
    second->AddLast(other);

    try
    {
        second->AddAfter(other, node);
        FAIL() << "no error";
    }
    catch (const Quelmar::Common::ArgumentException& e)
    {
        EXPECT_STREQ(e.what(), "Node already belongs to a block.");
    }
    // Neither list was touched: the node is still the only child of its
    // block and the other block still has one child.
    EXPECT_EQ(node->Parent(), first);
    EXPECT_EQ(first->First(), node);
    EXPECT_EQ(first->Last(), node);
    EXPECT_EQ(second->Count(), 1u);
    EXPECT_EQ(other->NextSibling(), nullptr);
    // Adding a node again to the block it is already in is refused too; moving it takes a Remove
    // first.
    EXPECT_THROW(first->AddFirst(node), Quelmar::Common::ArgumentException);
    EXPECT_EQ(first->Count(), 1u);
    // A block cannot hold itself or an ancestor.
    AstBlock* inner = Block(AstBlockType::If, Constant(1));
    first->AddLast(inner);
    EXPECT_THROW(inner->AddLast(inner), Quelmar::Common::ArgumentException);
    // Detached first, so that it can be added to the new root.
    first->Remove(inner);
    AstBlock* root = Block(AstBlockType::Main);
    root->AddLast(inner);
    // The root has no parent, so the refusal here comes from the ancestor check and not from the
    // check for an existing parent.
    EXPECT_THROW(inner->AddLast(root), Quelmar::Common::ArgumentException);
}

// Statements and new blocks go into a deep tree without walking up to its
// root (a guest program may nest branches thousands deep), while a block
// with children still cannot go into one of its descendants.
TEST_F(AstModelTest, ADeepTreeStillRefusesCycles)
{
    constexpr int Depth = 10000;
    AstBlock* root = Block(AstBlockType::Main);
    AstBlock* block = root;
    for (int i = 0; i < Depth; i++)
    {
        block->AddLast(Op(Instruction::Barrier));
        AstBlock* inner = Block(AstBlockType::If, Constant(1));
        block->AddLast(inner);
        block->AddLast(Op(Instruction::Barrier));
        block = inner;
    }
    block->AddLast(Op(Instruction::Barrier));

    // The root's children are a barrier, the outermost If and a barrier, so the second child heads
    // the whole nested chain.
    AstBlock* middle = AstCast<AstBlock>(root->First()->NextSibling());
    ASSERT_NE(middle, nullptr);
    // With its parent gone, the chain can only be refused for making a cycle. The innermost block
    // lies 9999 levels below it.
    root->Remove(middle);
    EXPECT_THROW(block->AddLast(middle), Quelmar::Common::ArgumentException);
    EXPECT_EQ(middle->Parent(), nullptr);
    EXPECT_THROW(middle->AddLast(middle), Quelmar::Common::ArgumentException);
    // The refused calls left the block detached and intact, so it can go back between the two
    // barriers.
    root->AddAfter(root->First(), middle);
    EXPECT_EQ(middle->Parent(), root);
}

TEST_F(AstModelTest, UseAndDefinitionSetsFollowTheSetters)
{
    AstOperand* x = Local();
    AstOperand* y = Local();
    auto* assignment = arena.New<AstAssignment>(y, x);
    EXPECT_TRUE(x->Uses().Contains(assignment));
    EXPECT_TRUE(y->Defs().Contains(assignment));

    AstBlock* block = Block(AstBlockType::If, x);
    EXPECT_TRUE(x->Uses().Contains(block));
    // The old condition and y become the sources of a new LogicalOr, which replaces the condition.
    // The block therefore stops being a direct reader of x, and the new operation takes its place
    // in the set.
    block->OrCondition(arena, y);
    EXPECT_FALSE(x->Uses().Contains(block));
    auto* orOp = AstCast<AstOperation>(block->Condition());
    ASSERT_NE(orOp, nullptr);
    EXPECT_EQ(orOp->Inst, Instruction::LogicalOr);
    EXPECT_TRUE(x->Uses().Contains(orOp));
    EXPECT_TRUE(y->Uses().Contains(orOp));

    // An operation reading x twice stays a use until both slots change.
    auto* add = arena.New<AstOperation>(Instruction::Add, StorageKind::None, false,
                                        std::initializer_list<IAstNode*>{x, x});
    // Slot 1 still reads x, so dropping the use on the first change would lose a live reader.
    add->SetSource(0, Constant(1));
    EXPECT_TRUE(x->Uses().Contains(add));
    add->SetSource(1, Constant(2));
    EXPECT_FALSE(x->Uses().Contains(add));

    // Trailing entries are out-arguments: definitions, not uses.
    IAstNode* sources[] = {x, y};
    // The final 1 is how many entries are sources: x is read, and y, past that count, is written.
    auto* call = arena.New<AstOperation>(Instruction::Call, StorageKind::None, false, sources, 1);
    EXPECT_TRUE(x->Uses().Contains(call));
    EXPECT_TRUE(y->Defs().Contains(call));
    EXPECT_FALSE(y->Uses().Contains(call));

    // Other operands keep empty sets, and have none to change.
    AstOperand* constant = Constant(3);
    arena.New<AstAssignment>(y, constant);
    EXPECT_TRUE(constant->Uses().Empty());
    // Asking for a changeable set on a constant throws, while the read-only view above is simply
    // empty.
    EXPECT_THROW(constant->MutableUses(), Quelmar::Common::InvalidOperationException);

    // A local's sets are made with it, in its own arena, and last as long:
    // they stay readable after another arena made later is gone.
    AstOperand* z;
    {
        Quelmar::Common::Arena other;
        // Declared after the arena it refers to, so it is destroyed before that arena.
        Quelmar::Common::ArenaScope scope(other);
        // The helper allocates from the fixture's arena even while the inner one is alive, so z
        // itself outlives this block.
        z = Local();
        arena.New<AstAssignment>(z, x);
    }
    EXPECT_EQ(z->Defs().Count(), 1u);
}

// The number of set bits picks the width, not their positions: 0x5 has bits 0 and 2 set and gives
// a Vector2. No bits or one bit gives the plain scalar type.
TEST_F(AstModelTest, VectorTypeFollowsTheComponentMask)
{
    AstOperation* op = Op(Instruction::TextureSample);
    struct Case
    {
        std::int32_t Index;
        AggregateType Expected;
    };
    for (Case c : {Case{0x0, AggregateType::FP32}, Case{0x1, AggregateType::FP32},
                   Case{0x5, AggregateType::FP32 | AggregateType::Vector2},
                   Case{0x7, AggregateType::FP32 | AggregateType::Vector3},
                   Case{0xF, AggregateType::FP32 | AggregateType::Vector4}})
    {
        op->Index = c.Index;
        EXPECT_EQ(op->GetVectorType(AggregateType::FP32), c.Expected) << c.Index;
    }
}

TEST_F(AstModelTest, IoDefinitionEqualityHashAndText)
{
    IoDefinition layer{StorageKind::Output, IoVariable::Layer, 0, 0};
    EXPECT_EQ(layer, (IoDefinition{StorageKind::Output, IoVariable::Layer, 0, 0}));
    // A difference in the last field alone is enough to make two definitions unequal.
    EXPECT_NE(layer, (IoDefinition{StorageKind::Output, IoVariable::Layer, 0, 1}));
    EXPECT_EQ(layer.GetHashCode(), 4867);
    EXPECT_EQ((IoDefinition{StorageKind::Input, IoVariable::UserDefined, 3, 0}).ToString(),
              "Input.UserDefined.3.0");
    // Large fields wrap on 32 bits.
    EXPECT_EQ((IoDefinition{StorageKind::Input, IoVariable::UserDefined, 0, 0x80}).GetHashCode(),
              static_cast<std::int32_t>(0x80002501u));
}

// One in-argument and two out-arguments share a single index range: 0 is the S32, 1 and 2 are the
// out types, and 3 is the first index past the end.
TEST_F(AstModelTest, ArgumentTypesAreInArgumentsThenOutArguments)
{
    StructuredFunction function(Block(AstBlockType::Main), "fun1", AggregateType::Void, {AggregateType::S32},
                                {AggregateType::FP32, AggregateType::U32});
    EXPECT_EQ(function.GetArgumentType(0), AggregateType::S32);
    EXPECT_EQ(function.GetArgumentType(1), AggregateType::FP32);
    EXPECT_EQ(function.GetArgumentType(2), AggregateType::U32);
    EXPECT_THROW(function.GetArgumentType(3), Quelmar::Common::IndexOutOfRangeException);
    // A negative index is refused as well, rather than reaching in front of the first list.
    EXPECT_THROW(function.GetArgumentType(-1), Quelmar::Common::IndexOutOfRangeException);
}

} // namespace
