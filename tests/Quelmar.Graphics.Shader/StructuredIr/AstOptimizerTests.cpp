#include "AstText.h"
#include "StructuringHarness.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOptimizer.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstTextureOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/InstructionInfo.h"
#include "Quelmar.Graphics.Shader/StructuredIr/OperandInfo.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::StructuredIr;
using KorvaneTest::StructuringHarness;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;
using Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType;
using Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;
using Quelmar::Graphics::Shader::IntermediateRepresentation::TextureFlags;
using Quelmar::Graphics::Shader::Translation::AggregateType;

namespace
{

// Builds one function's tree directly in a structuring context, as
// structuring and goto elimination leave it, then optimises it.
class AstOptimizerTest : public ::testing::Test
{
protected:
    StructuringHarness h;
    StructuringHarness fragment{ShaderStage::Fragment};
    std::unique_ptr<StructuredProgramContext> context;

    void Start(bool debugMode = false, bool inFragment = false, bool floatsInPreciseLocals = false)
    {
        StructuringHarness& program = inFragment ? fragment : h;
        context = std::make_unique<StructuredProgramContext>(program.AttributeUsage, *program.Definitions,
                                                             *program.Resources, debugMode, floatsInPreciseLocals);
        context->EnterFunction(1, "main", AggregateType::Void, {}, {});
    }

    StructuredFunction& Function() { return context->CurrentFunction(); }
    AstBlock* Main() { return Function().MainBlock; }
    AstOperand* Temp() { return context->NewTemp(AggregateType::S32); }
    AstOperand* Constant(int value) { return context->NewConstant(value); }
    AstOperand* Argument(int index)
    {
        return context->NodeArena().New<AstOperand>(OperandType::Argument, index);
    }
    AstOperation* Op(Instruction inst, std::initializer_list<IAstNode*> sources,
                     StorageKind kind = StorageKind::None)
    {
        return context->NodeArena().New<AstOperation>(inst, kind, false, sources);
    }
    AstAssignment* Assign(AstBlock* block, IAstNode* dest, IAstNode* source)
    {
        auto* assignment = context->NodeArena().New<AstAssignment>(dest, source);
        block->AddLast(assignment);
        return assignment;
    }
    AstBlock* Block(AstBlock* parent, AstBlockType type, IAstNode* condition)
    {
        auto* block = context->NodeArena().New<AstBlock>(type, condition);
        parent->AddLast(block);
        return block;
    }
    // A statement that reads `value`.
    void Use(AstBlock* block, IAstNode* value, int slot = 9)
    {
        block->AddLast(
            Op(Instruction::Store, {Constant(slot), Constant(0), value}, StorageKind::LocalMemory));
    }

    std::string Optimize()
    {
        AstOptimizer::Optimize(*context);
        KorvaneTest::AstText text;
        return text.Function(Function());
    }
};

TEST_F(AstOptimizerTest, SingleUseExpressionMovesIntoItsReader)
{
    Start();
    AstOperand* a = Temp();
    AstOperand* b = Temp();
    AstOperand* t = Temp();
    Assign(Main(), a, Argument(0));
    Assign(Main(), b, Argument(1));
    Assign(Main(), t, Op(Instruction::Add, {a, b}));
    Use(Main(), t);
    EXPECT_EQ(Optimize(), "Store.LocalMemory(9, 0, Add(arg0, arg1))\n");
    EXPECT_FALSE(Function().Locals.Contains(t));
    EXPECT_TRUE(t->Uses().Empty());
}

TEST_F(AstOptimizerTest, CheapUnaryExpressionIsSharedByEveryReader)
{
    Start();
    AstOperand* t = Temp();
    AstOperation* negate = Op(Instruction::Negate, {Argument(0)});
    Assign(Main(), t, negate);
    Use(Main(), t, 1);
    Use(Main(), t, 2);
    Use(Main(), t, 3);
    EXPECT_EQ(Optimize(), "Store.LocalMemory(1, 0, Negate(arg0))\n"
                          "Store.LocalMemory(2, 0, Negate(arg0))\n"
                          "Store.LocalMemory(3, 0, Negate(arg0))\n");
    EXPECT_FALSE(Function().Locals.Contains(t));
    EXPECT_EQ(negate->Parent(), nullptr);
    // One node, read three times.
    for (IAstNode* node : *Main())
    {
        EXPECT_EQ(AstCast<AstOperation>(node)->GetSource(2), negate);
    }
}

TEST_F(AstOptimizerTest, ExpressionReadTwiceStays)
{
    Start();
    AstOperand* t = Temp();
    Assign(Main(), t, Op(Instruction::Add, {Argument(0), Constant(1)}));
    Use(Main(), t, 1);
    Use(Main(), t, 2);
    EXPECT_EQ(Optimize(), "t0 = Add(arg0, 1)\n"
                          "Store.LocalMemory(1, 0, t0)\n"
                          "Store.LocalMemory(2, 0, t0)\n");
}

TEST_F(AstOptimizerTest, UnreadSideEffectStays)
{
    Start();
    AstOperand* t = Temp();
    Assign(Main(), t,
           Op(Instruction::AtomicAdd, {Constant(0), Constant(0), Constant(1)}, StorageKind::StorageBuffer));
    EXPECT_EQ(Optimize(), "t0 = AtomicAdd.StorageBuffer(0, 0, 1)\n");
    EXPECT_TRUE(Function().Locals.Contains(t));
}

TEST_F(AstOptimizerTest, ValueReadByACallIsNotPropagated)
{
    Start();
    AstOperand* t = Temp();
    Assign(Main(), t, Op(Instruction::Add, {Argument(0), Constant(1)}));
    Main()->AddLast(Op(Instruction::Call, {Constant(1), t}));
    EXPECT_EQ(Optimize(), "t0 = Add(arg0, 1)\n"
                          "Call(1, t0)\n");
}

// For a text compiled again, float arithmetic folds only into values kept in
// precise (float) locals: t = a <op> b, then its reader.
TEST_F(AstOptimizerTest, FloatArithmeticFoldsOnlyIntoValuesKeptInPreciseLocals)
{
    const Instruction mul = Instruction::Multiply | Instruction::FP32;
    const Instruction add = Instruction::Add | Instruction::FP32;
    struct Case
    {
        const char* Name;
        Instruction Value;
        // How t is read: stored, copied to a local of the type, or read by
        // `Reader` whose result goes to a local of the type (which, itself
        // no float arithmetic, folds on into the store).
        enum
        {
            Stored,
            Copied,
            ReadBy,
        } Read;
        Instruction Reader;
        AggregateType Local;
        const char* Expected;
    };
    const Case cases[] = {
        {"stored", mul, Case::Stored, {}, AggregateType::S32,
         "t0 = Multiply.FP32(arg0, arg1)\nStore.LocalMemory(9, 0, t0)\n"},
        {"into a float sum", mul, Case::ReadBy, add, AggregateType::FP32,
         "t0 = Add.FP32(Multiply.FP32(arg0, arg1), arg2)\nStore.LocalMemory(9, 0, t0)\n"},
        {"into a double local", Instruction::Multiply | Instruction::FP64, Case::Copied, {}, AggregateType::FP64,
         "t0 = Multiply.FP64(arg0, arg1)\nStore.LocalMemory(9, 0, t0)\n"},
        {"into an integer local", mul, Case::Copied, {}, AggregateType::S32,
         "t0 = Multiply.FP32(arg0, arg1)\nStore.LocalMemory(9, 0, t0)\n"},
        {"into a conversion to an integer local", mul, Case::ReadBy, Instruction::ConvertFP32ToS32,
         AggregateType::S32, "t0 = Multiply.FP32(arg0, arg1)\nStore.LocalMemory(9, 0, ConvertFP32ToS32(t0))\n"},
        {"a float minimum, stored", Instruction::Minimum | Instruction::FP32, Case::Stored, {}, AggregateType::S32,
         "Store.LocalMemory(9, 0, Minimum.FP32(arg0, arg1))\n"},
        {"an integer product, stored", Instruction::Multiply, Case::Stored, {}, AggregateType::S32,
         "Store.LocalMemory(9, 0, Multiply(arg0, arg1))\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Start(false, false, true);
        AstOperand* t = Temp();
        Assign(Main(), t, Op(c.Value, {Argument(0), Argument(1)}));
        if (c.Read == Case::Stored)
        {
            Use(Main(), t);
        }
        else
        {
            AstOperand* local = context->NewTemp(c.Local);
            IAstNode* value = t;
            if (c.Read == Case::ReadBy)
            {
                value = InstructionInfo::IsUnary(c.Reader) ? Op(c.Reader, {t}) : Op(c.Reader, {t, Argument(2)});
            }
            Assign(Main(), local, value);
            Use(Main(), local);
        }
        EXPECT_EQ(Optimize(), c.Expected);
    }
}

TEST_F(AstOptimizerTest, DebugModeMovesNothingButDropsEmptyBlocks)
{
    Start(true);
    AstOperand* t = Temp();
    AstOperand* unused = Temp();
    Assign(Main(), t, Op(Instruction::Add, {Argument(0), Constant(1)}));
    Assign(Main(), unused, Constant(4));
    Block(Main(), AstBlockType::If, t);
    Use(Main(), t);
    EXPECT_EQ(Optimize(), "t0 = Add(arg0, 1)\n"
                          "t1 = 4\n"
                          "Store.LocalMemory(9, 0, t0)\n");
    EXPECT_FALSE(t->Uses().Empty());
}

// Empty blocks are found wherever they lie, after statements and under other
// blocks, with or without debug mode (which looks for them without walking
// the statements). Parents are looked at before their children: an If left
// empty only by its child's removal stays.
TEST_F(AstOptimizerTest, EmptyBlocksGoWhereverTheyLieInEitherMode)
{
    for (bool debugMode : {false, true})
    {
        SCOPED_TRACE(debugMode);
        Start(debugMode);
        Use(Main(), Constant(1));
        AstBlock* loop = Block(Main(), AstBlockType::DoWhile, Argument(0));
        Use(loop, Constant(2));
        AstBlock* outer = Block(loop, AstBlockType::If, Argument(1));
        Block(outer, AstBlockType::If, Argument(2));
        Use(loop, Constant(3));
        Block(loop, AstBlockType::Else, nullptr);
        AstBlock* kept = Block(loop, AstBlockType::If, Argument(3));
        Use(kept, Constant(4));
        // Made under the main block, then moved into the loop.
        AstBlock* moved = Block(Main(), AstBlockType::If, Argument(4));
        Main()->Remove(moved);
        loop->AddLast(moved);
        Use(Main(), Constant(5));
        EXPECT_EQ(Main()->BlockCount(), 1u);
        EXPECT_EQ(loop->BlockCount(), 4u);
        EXPECT_EQ(Optimize(), "Store.LocalMemory(9, 0, 1)\n"
                              "do {\n"
                              "    Store.LocalMemory(9, 0, 2)\n"
                              "    if (arg1) {\n"
                              "    }\n"
                              "    Store.LocalMemory(9, 0, 3)\n"
                              "    if (arg3) {\n"
                              "        Store.LocalMemory(9, 0, 4)\n"
                              "    }\n"
                              "} while (arg0)\n"
                              "Store.LocalMemory(9, 0, 5)\n");
        EXPECT_EQ(loop->BlockCount(), 2u);
    }
}

TEST_F(AstOptimizerTest, EmptyIfBeforeElseTurnsTheElseIntoAnInvertedIf)
{
    Start();
    AstOperand* c = Temp();
    Assign(Main(), c, Op(Instruction::Load, {Constant(0)}, StorageKind::Input));
    Block(Main(), AstBlockType::If, c);
    AstBlock* elseBlock = Block(Main(), AstBlockType::Else, nullptr);
    Use(elseBlock, Constant(1));
    // A lone empty Else goes too.
    Block(Main(), AstBlockType::Else, nullptr);
    EXPECT_EQ(Optimize(), "if (LogicalNot(Load.Input(0))) {\n"
                          "    Store.LocalMemory(9, 0, 1)\n"
                          "}\n");
}

// After phi removal a temporary has several definitions: its value at the
// reader is not the one at the assignment once it was written again.
TEST_F(AstOptimizerTest, ExpressionDoesNotMovePastANewDefinitionOfWhatItReads)
{
    Start();
    AstOperand* x = Temp();
    AstOperand* t = Temp();
    Assign(Main(), x, Argument(0));
    Assign(Main(), t, Op(Instruction::Add, {x, Constant(1)}));
    Assign(Main(), x, Constant(5));
    Use(Main(), t, 1);
    Use(Main(), x, 2);
    EXPECT_EQ(Optimize(), "t0 = arg0\n"
                          "t1 = Add(t0, 1)\n"
                          "t0 = 5\n"
                          "Store.LocalMemory(1, 0, t1)\n"
                          "Store.LocalMemory(2, 0, t0)\n");
}

TEST_F(AstOptimizerTest, ExpressionOverASeveralTimesDefinedLocalMovesWhenNothingRedefinesItOnTheWay)
{
    Start();
    AstOperand* x = Temp();
    AstOperand* t = Temp();
    Assign(Main(), x, Argument(0));
    Assign(Main(), t, Op(Instruction::Add, {x, Constant(1)}));
    Use(Main(), t, 1);
    Assign(Main(), x, Constant(5));
    Use(Main(), x, 2);
    EXPECT_EQ(Optimize(), "t0 = arg0\n"
                          "Store.LocalMemory(1, 0, Add(t0, 1))\n"
                          "t0 = 5\n"
                          "Store.LocalMemory(2, 0, t0)\n");
}

TEST_F(AstOptimizerTest, ExpressionDoesNotMoveIntoALoopThatRedefinesWhatItReads)
{
    Start();
    AstOperand* x = Temp();
    AstOperand* t = Temp();
    Assign(Main(), x, Argument(0));
    Assign(Main(), t, Op(Instruction::Add, {x, Constant(1)}));
    AstBlock* loop = Block(Main(), AstBlockType::DoWhile, Argument(1));
    Use(loop, t, 1);
    Assign(loop, x, Op(Instruction::Add, {x, Constant(2)}));
    std::string text = Optimize();
    EXPECT_NE(text.find("t1 = Add(t0, 1)\n"), std::string::npos) << text;
}

// A read of memory the program can change is a value of the moment it ran.
TEST_F(AstOptimizerTest, MemoryReadsDoNotMovePastWritesBarriersOrCalls)
{
    struct Read
    {
        const char* Name;
        Instruction Inst;
        StorageKind Kind;
        bool Texture;
    };
    struct Writer
    {
        const char* Name;
        Instruction Inst;
        StorageKind Kind;
        bool Texture;
        bool HasResult;
    };
    const Read reads[] = {
        {"storage", Instruction::Load, StorageKind::StorageBuffer, false},
        {"local", Instruction::Load, StorageKind::LocalMemory, false},
        {"shared", Instruction::Load, StorageKind::SharedMemory, false},
        {"global", Instruction::Load, StorageKind::GlobalMemory, false},
        {"image", Instruction::ImageLoad, StorageKind::None, true},
        {"texture", Instruction::TextureSample, StorageKind::None, true},
    };
    const Writer writers[] = {
        {"store", Instruction::Store, StorageKind::StorageBuffer, false, false},
        {"atomic", Instruction::AtomicAdd, StorageKind::SharedMemory, false, true},
        {"image store", Instruction::ImageStore, StorageKind::None, true, false},
        {"image atomic", Instruction::ImageAtomic, StorageKind::None, true, true},
        {"barrier", Instruction::Barrier, StorageKind::None, false, false},
        {"memory barrier", Instruction::MemoryBarrier, StorageKind::None, false, false},
        {"call", Instruction::Call, StorageKind::None, false, false},
    };
    for (const Read& read : reads)
    {
        for (const Writer& writer : writers)
        {
            for (bool nested : {false, true})
            {
                SCOPED_TRACE(std::string(read.Name) + " past " + writer.Name + (nested ? " in an if" : ""));
                Start();
                Quelmar::Common::Arena& arena = context->NodeArena();
                AstOperand* t = Temp();
                IAstNode* sources[] = {Constant(0), Constant(1)};
                AstOperation* load =
                    read.Texture ? arena.New<AstTextureOperation>(read.Inst, SamplerType::Texture2D,
                                                                  TextureFormat::R32Uint, TextureFlags{}, 0,
                                                                  0, 0, 0, sources, 2)
                                 : arena.New<AstOperation>(read.Inst, read.Kind, false, sources, 2);
                Assign(Main(), t, load);
                IAstNode* writeSources[] = {Constant(0), Constant(1), Constant(2)};
                AstOperation* write =
                    writer.Texture
                        ? arena.New<AstTextureOperation>(writer.Inst, SamplerType::Texture2D,
                                                         TextureFormat::R32Uint, TextureFlags{}, 0, 0, 0, 0,
                                                         writeSources, 3)
                        : arena.New<AstOperation>(writer.Inst, writer.Kind, false, writeSources, 3);
                AstBlock* where = nested ? Block(Main(), AstBlockType::If, Argument(0)) : Main();
                if (writer.HasResult)
                {
                    Assign(where, Temp(), write);
                }
                else
                {
                    where->AddLast(write);
                }
                Use(Main(), t);
                Optimize();
                EXPECT_EQ(load->Parent(), nullptr);
                EXPECT_TRUE(Function().Locals.Contains(t));
                EXPECT_EQ(t->Uses().Count(), 1u);
                auto* first = AstCast<AstAssignment>(Main()->First());
                ASSERT_NE(first, nullptr);
                EXPECT_EQ(first->Source(), load);
            }
        }
    }
}

TEST_F(AstOptimizerTest, ReadsOfUnchangingMemoryMovePastStores)
{
    for (StorageKind kind : {StorageKind::ConstantBuffer, StorageKind::Input})
    {
        Start();
        AstOperand* t = Temp();
        Assign(Main(), t, Op(Instruction::Load, {Constant(0), Constant(1)}, kind));
        Main()->AddLast(
            Op(Instruction::Store, {Constant(0), Constant(1), Constant(2)}, StorageKind::StorageBuffer));
        Use(Main(), t);
        std::string text = Optimize();
        EXPECT_EQ(text.find("t0"), std::string::npos) << text;
    }
}

TEST_F(AstOptimizerTest, MemoryReadMovesWhenNoWriteLiesBetween)
{
    Start();
    AstOperand* t = Temp();
    Assign(Main(), t, Op(Instruction::Load, {Constant(0), Constant(1)}, StorageKind::SharedMemory));
    Use(Main(), t);
    Main()->AddLast(Op(Instruction::Barrier, {}));
    EXPECT_EQ(Optimize(), "Store.LocalMemory(9, 0, Load.SharedMemory(0, 1))\n"
                          "Barrier\n");
}

TEST(InstructionInfoTest, TypesOfResultsAndSources)
{
    EXPECT_EQ(InstructionInfo::GetSrcVarType(Instruction::ShiftRightU32, 1), AggregateType::S32);
    EXPECT_EQ(InstructionInfo::GetSrcVarType(Instruction::ShiftRightU32, 0), AggregateType::U32);
    EXPECT_EQ(InstructionInfo::GetDestVarType(Instruction::Add | Instruction::FP32), AggregateType::FP32);
    EXPECT_EQ(InstructionInfo::GetDestVarType(Instruction::Add | Instruction::FP64), AggregateType::FP64);
    EXPECT_EQ(InstructionInfo::GetDestVarType(Instruction::Add), AggregateType::S32);
    EXPECT_EQ(InstructionInfo::GetSrcVarType(Instruction::VectorExtract, 0), AggregateType::Vector4);
    EXPECT_EQ(InstructionInfo::GetSrcVarType(Instruction::ConditionalSelect | Instruction::FP32, 0),
              AggregateType::Bool);
    EXPECT_EQ(InstructionInfo::GetSrcVarType(Instruction::ConditionalSelect | Instruction::FP32, 2),
              AggregateType::FP32);
    EXPECT_EQ(InstructionInfo::GetSrcVarType(Instruction::TextureSample, 5), AggregateType::FP32);
    EXPECT_EQ(InstructionInfo::GetSrcVarType(Instruction::AtomicCompareAndSwap, 3), AggregateType::S32);
    EXPECT_EQ(InstructionInfo::GetSrcVarType(Instruction::Store, 7), AggregateType::S32);
    EXPECT_EQ(InstructionInfo::GetDestVarType(Instruction::ImageAtomic), AggregateType::S32);
    EXPECT_THROW(InstructionInfo::GetSrcVarType(Instruction::Add, 2),
                 Quelmar::Common::IndexOutOfRangeException);

    EXPECT_TRUE(InstructionInfo::IsUnary(Instruction::Copy));
    EXPECT_TRUE(InstructionInfo::IsUnary(Instruction::Negate));
    EXPECT_FALSE(InstructionInfo::IsUnary(Instruction::Ceiling));
    EXPECT_FALSE(InstructionInfo::IsUnary(Instruction::TextureSample));
    EXPECT_FALSE(InstructionInfo::IsUnary(Instruction::Add));

    try
    {
        InstructionInfo::GetDestVarType(Instruction::Store);
        FAIL() << "no error";
    }
    catch (const Quelmar::Common::ArgumentException& e)
    {
        EXPECT_STREQ(e.what(), "Invalid operand for instruction \"Store\".");
    }
}

TEST(OperandInfoTest, TypesOfOperands)
{
    Quelmar::Common::Arena arena;
    auto* local = arena.New<AstOperand>(OperandType::LocalVariable, 0);
    local->VarType = AggregateType::FP32;
    EXPECT_EQ(OperandInfo::GetVarType(*local), AggregateType::FP32);
    EXPECT_EQ(OperandInfo::GetVarType(OperandType::Constant), AggregateType::S32);
    EXPECT_EQ(OperandInfo::GetVarType(OperandType::Argument), AggregateType::S32);
    EXPECT_EQ(OperandInfo::GetVarType(OperandType::Undefined), AggregateType::S32);
    try
    {
        OperandInfo::GetVarType(OperandType::Label);
        FAIL() << "no error";
    }
    catch (const Quelmar::Common::ArgumentException& e)
    {
        EXPECT_STREQ(e.what(), "Invalid operand type \"Label\".");
    }
}

} // namespace

namespace
{

using Operand = StructuringHarness::Operand;

// Runs the flat program on guest registers and its structured, optimised
// program on the same memory; returns the structured program's text.
std::string RunBoth(StructuringHarness& h, const std::vector<std::uint32_t>& memory1, int wordsToCompare)
{
    KorvaneTest::IrInterpreter flat;
    flat.SetMemoryWords(StorageKind::LocalMemory, 1, memory1);
    flat.RunOperations(h.Context->Operations());
    StructuringHarness::StructuredProgramInfo program = h.Structure({h.FinishFunction()});
    KorvaneTest::AstInterpreter structured;
    structured.Machine().SetMemoryWords(StorageKind::LocalMemory, 1, memory1);
    structured.Run(program);
    std::string text = StructuringHarness::Text(program);
    for (int i = 0; i < wordsToCompare; i++)
    {
        EXPECT_EQ(structured.Machine().MemoryWord(StorageKind::LocalMemory, 2, i),
                  flat.MemoryWord(StorageKind::LocalMemory, 2, i))
            << "word " << i << "\n"
            << text;
    }
    return text;
}

// a, b = b, a + b in a loop: after SSA the loop header has two phis that
// read each other's destinations, and after phi removal their temporaries
// have two definitions each.
TEST(PropagationBehaviourTest, SwapLoopKeepsBothValues)
{
    StructuringHarness h;
    auto R = StructuringHarness::R;
    auto C = StructuringHarness::C;
    h.Emit(Instruction::Copy, R(1), {C(1)});
    h.Emit(Instruction::Copy, R(2), {C(1)});
    h.Emit(Instruction::Copy, R(3), {C(0)});
    Operand* top = StructuringHarness::Label();
    Operand* exit = StructuringHarness::Label();
    h.Mark(top);
    h.BranchIf(false, exit, h.Emit(Instruction::CompareLess, {R(3), C(5)}));
    Operand* sum = h.Emit(Instruction::Add, {R(1), R(2)});
    h.Emit(Instruction::Copy, R(1), {R(2)});
    h.Emit(Instruction::Copy, R(2), {sum});
    h.Emit(Instruction::Add, R(3), {R(3), C(1)});
    h.Jump(top);
    h.Mark(exit);
    // Only b is read after the loop, so a's header copy has one reader,
    // the addition, which comes after the new definition of a's phi
    // temporary.
    h.StoreWord(2, C(0), R(2));
    h.Ret();
    // (1, 1) five times round gives (8, 13).
    RunBoth(h, {}, 1);
}

TEST(PropagationBehaviourTest, LoadBeforeAStoreToTheSameWordReadsTheOldValue)
{
    StructuringHarness h;
    auto C = StructuringHarness::C;
    Operand* old = h.LoadWord(1, C(0));
    h.StoreWord(1, C(0), C(9));
    h.StoreWord(2, C(0), old);
    h.Ret();
    std::string text = RunBoth(h, {5}, 1);
    EXPECT_NE(text.find("= Load.LocalMemory(1, 0)\n"), std::string::npos) << text;
}

// Deepest nesting of parentheses in a program's text: how deep its
// expressions are.
int DeepestExpression(const std::string& text)
{
    int depth = 0;
    int deepest = 0;
    for (char c : text)
    {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

// A guest accumulating into one register thousands of times gives a chain
// of single-use values. Folded whole it became one expression as deep as the
// chain, which the code generators walk recursively: a long enough chain
// overflowed their stack. The chain is cut into temporaries, each folding a
// bounded part of it, and computes what it did.
TEST(PropagationBehaviourTest, ALongChainOfSingleUseValuesFoldsIntoBoundedExpressions)
{
    StructuringHarness h;
    auto C = StructuringHarness::C;
    Operand* value = h.LoadWord(1, C(0));
    for (int i = 0; i < 5000; i++)
    {
        value = h.Emit(i % 2 == 0 ? Instruction::Add : Instruction::Multiply, {value, C(i % 7 + 2)});
    }
    h.StoreWord(2, C(0), value);
    h.Ret();
    std::string text = RunBoth(h, {5}, 1);
    int deepest = DeepestExpression(text);
    EXPECT_LE(deepest, 1030);
    // Chains of a thousand values still fold whole.
    EXPECT_GE(deepest, 1000);
}

// The place of every reader of a value read from memory is searched for
// stores in between; readers nested deeper than that search goes leave the
// value where it is instead of overflowing the stack (a guest branching
// forward tens of thousands of times nests that deep), also inside a loop,
// where the whole loop is searched. Shallow readers still get the value.
TEST_F(AstOptimizerTest, ReadersNestedTooDeepToSearchLeaveAMemoryValueInPlace)
{
    struct Case
    {
        int Depth;
        bool InLoop;
        bool Moves;
    };
    for (Case c : {Case{8, false, true}, Case{8, true, true}, Case{200000, false, false},
                   Case{200000, true, false}})
    {
        SCOPED_TRACE(std::to_string(c.Depth) + (c.InLoop ? " in a loop" : ""));
        Start();
        AstOperand* t = Temp();
        Assign(Main(), t, Op(Instruction::Load, {Constant(3), Constant(0)}, StorageKind::LocalMemory));
        AstBlock* block = c.InLoop ? Block(Main(), AstBlockType::DoWhile, Constant(0)) : Main();
        for (int i = 0; i < c.Depth; i++)
        {
            block = Block(block, AstBlockType::If, Argument(0));
        }
        // A reader that writes no memory, so a loop around it does not
        // change the value either.
        block->AddLast(Op(Instruction::Return, {t}));
        AstOptimizer::Optimize(*context);
        auto* reader = AstCast<AstOperation>(block->First());
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(Function().Locals.Contains(t), !c.Moves);
        if (c.Moves)
        {
            auto* load = AstCast<AstOperation>(reader->GetSource(0));
            ASSERT_NE(load, nullptr);
            EXPECT_EQ(load->Inst, Instruction::Load);
        }
        else
        {
            EXPECT_EQ(reader->GetSource(0), t);
            EXPECT_EQ(t->Uses().Count(), 1u);
            EXPECT_EQ(AstCast<AstAssignment>(Main()->First())->Destination(), t);
        }
    }
}

// A derivative, and a fragment program's sample or level query that takes
// its level of detail from derivatives, are only defined where the whole
// pixel quad runs: such a value is not moved into a later branch or loop,
// where the quad may have split, nor past a branch that some of the quad
// may leave the code from (a return, or a break or continue of the loop
// around it). Folded into a condition or a statement that runs where it
// does, it still moves, also past a branch that discards (the discarded
// invocations stay in the quad) or a whole loop that breaks; so do samples
// with their own level, and samples outside fragment programs (which take
// level 0).
TEST_F(AstOptimizerTest, QuadDerivedValuesStayOutOfBranchesAndLoops)
{
    enum class ValueKind
    {
        Derivative,
        ImplicitSample,
        LevelQuery,
        SampleAtLevel,
        ComputeSample,
    };
    enum class ReaderPlace
    {
        InIf,
        InElse,
        InLoop,
        IfCondition,
        AfterIf,
        AfterIfThatReturns,
        AfterIfThatBreaks,
        AfterIfThatContinues,
        AfterLoopThatBreaks,
    };
    struct Case
    {
        const char* Name;
        ValueKind Value;
        ReaderPlace Reader;
        bool Moves;
    };
    const Case cases[] = {
        {"derivative in an if", ValueKind::Derivative, ReaderPlace::InIf, false},
        {"derivative in an else", ValueKind::Derivative, ReaderPlace::InElse, false},
        {"derivative in a loop", ValueKind::Derivative, ReaderPlace::InLoop, false},
        {"derivative in a condition", ValueKind::Derivative, ReaderPlace::IfCondition, true},
        {"derivative after an if", ValueKind::Derivative, ReaderPlace::AfterIf, true},
        {"derivative after an if that returns", ValueKind::Derivative, ReaderPlace::AfterIfThatReturns, false},
        {"derivative after an if that breaks", ValueKind::Derivative, ReaderPlace::AfterIfThatBreaks, false},
        {"derivative after an if that continues", ValueKind::Derivative, ReaderPlace::AfterIfThatContinues,
         false},
        {"derivative after a loop that breaks", ValueKind::Derivative, ReaderPlace::AfterLoopThatBreaks, true},
        {"sample after an if that breaks", ValueKind::ImplicitSample, ReaderPlace::AfterIfThatBreaks, false},
        {"sample at a level after an if that returns", ValueKind::SampleAtLevel,
         ReaderPlace::AfterIfThatReturns, true},
        {"sample in an if", ValueKind::ImplicitSample, ReaderPlace::InIf, false},
        {"sample in a loop", ValueKind::ImplicitSample, ReaderPlace::InLoop, false},
        {"sample in a condition", ValueKind::ImplicitSample, ReaderPlace::IfCondition, true},
        {"sample after an if", ValueKind::ImplicitSample, ReaderPlace::AfterIf, true},
        {"level query in an if", ValueKind::LevelQuery, ReaderPlace::InIf, false},
        {"sample at a level in an if", ValueKind::SampleAtLevel, ReaderPlace::InIf, true},
        {"compute sample in an if", ValueKind::ComputeSample, ReaderPlace::InIf, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Start(false, c.Value != ValueKind::ComputeSample);
        Quelmar::Common::Arena& arena = context->NodeArena();
        IAstNode* sources[] = {Argument(0), Argument(1)};
        AstOperation* value;
        switch (c.Value)
        {
        case ValueKind::Derivative:
            value = Op(Instruction::Ddx | Instruction::FP32, {Argument(0)});
            break;
        case ValueKind::LevelQuery:
            value = arena.New<AstTextureOperation>(Instruction::Lod, SamplerType::Texture2D,
                                                   TextureFormat::Unknown, TextureFlags{}, 0, 0, 0, 0, sources, 2);
            break;
        default:
            value = arena.New<AstTextureOperation>(
                Instruction::TextureSample, SamplerType::Texture2D, TextureFormat::Unknown,
                c.Value == ValueKind::SampleAtLevel ? TextureFlags::LodLevel : TextureFlags{}, 0, 0, 0, 0, sources,
                2);
            break;
        }
        // The breaks and continues leave a loop around the value.
        const bool exitsLoop =
            c.Reader == ReaderPlace::AfterIfThatBreaks || c.Reader == ReaderPlace::AfterIfThatContinues;
        AstBlock* home = exitsLoop ? Block(Main(), AstBlockType::DoWhile, Argument(3)) : Main();
        AstOperand* t = Temp();
        Assign(home, t, value);
        AstBlock* where = home;
        switch (c.Reader)
        {
        case ReaderPlace::InIf:
            where = Block(Main(), AstBlockType::If, Argument(2));
            break;
        case ReaderPlace::InElse:
            Use(Block(Main(), AstBlockType::If, Argument(2)), Constant(1), 1);
            where = Block(Main(), AstBlockType::Else, nullptr);
            break;
        case ReaderPlace::InLoop:
            where = Block(Main(), AstBlockType::DoWhile, Argument(2));
            break;
        case ReaderPlace::IfCondition:
            Use(Block(Main(), AstBlockType::If, t), Constant(1), 1);
            where = nullptr;
            break;
        case ReaderPlace::AfterIf:
            Block(Main(), AstBlockType::If, Argument(2))->AddLast(Op(Instruction::Discard, {}));
            break;
        case ReaderPlace::AfterIfThatReturns:
            Block(Main(), AstBlockType::If, Argument(2))->AddLast(Op(Instruction::Return, {}));
            break;
        case ReaderPlace::AfterIfThatBreaks:
        case ReaderPlace::AfterIfThatContinues:
            Block(home, AstBlockType::If, Argument(2))
                ->AddLast(Op(c.Reader == ReaderPlace::AfterIfThatBreaks ? Instruction::LoopBreak
                                                                          : Instruction::LoopContinue,
                             {}));
            break;
        case ReaderPlace::AfterLoopThatBreaks:
            Block(Block(Main(), AstBlockType::DoWhile, Argument(2)), AstBlockType::If, Argument(3))
                ->AddLast(Op(Instruction::LoopBreak, {}));
            break;
        }
        if (where)
        {
            Use(where, t);
        }
        Optimize();
        EXPECT_EQ(Function().Locals.Contains(t), !c.Moves);
        // A value that stays is still computed first, where the guest has it.
        auto* first = AstCast<AstAssignment>(home->First());
        EXPECT_EQ(first != nullptr && first->Source() == value, !c.Moves);
    }
}

// The structured program owns its nodes: it stays usable after the IR and
// everything else of the translation are gone.
TEST(StructuredProgramLifetimeTest, ProgramOutlivesTheIrItCameFrom)
{
    StructuringHarness::StructuredProgramInfo program;
    {
        StructuringHarness h;
        auto R = StructuringHarness::R;
        auto C = StructuringHarness::C;
        h.Emit(Instruction::Copy, R(1), {C(0)});
        Operand* top = StructuringHarness::Label();
        h.Mark(top);
        h.Emit(Instruction::Add, R(1), {R(1), C(3)});
        h.BranchIf(true, top, h.Emit(Instruction::CompareLess, {R(1), C(10)}));
        h.StoreWord(2, C(0), R(1));
        h.Ret();
        program = h.Structure({h.FinishFunction()});
    }
    KorvaneTest::AstInterpreter run;
    run.Run(program);
    EXPECT_EQ(run.Machine().MemoryWord(StorageKind::LocalMemory, 2, 0), 12u);
    EXPECT_FALSE(StructuringHarness::Text(program).empty());
}

// Goto elimination chains a condition as long as the gotos into its block.
// Moving a value past blocks with such conditions looks through them (a
// loop's for writers too), and an If left empty lets go of its condition's
// reads; all of it reaches the far end of a million-operation chain.
TEST_F(AstOptimizerTest, MillionOperationConditionsAreWalkedToTheirEnds)
{
    Start();
    AstOperand* loopFlag = Temp();
    AstOperand* ifFlag = Temp();
    AstOperand* moved = Temp();
    Assign(Main(), loopFlag, Op(Instruction::Add, {Argument(0), Constant(1)}));
    Assign(Main(), ifFlag, Op(Instruction::Add, {Argument(0), Constant(2)}));
    Assign(Main(), moved, Op(Instruction::Add, {Argument(1), Constant(3)}));
    IAstNode* loopCondition = loopFlag;
    IAstNode* ifCondition = ifFlag;
    for (int i = 0; i < 1000000; i++)
    {
        loopCondition = Op(Instruction::LogicalOr, {loopCondition, loopFlag});
        ifCondition = Op(Instruction::LogicalAnd, {ifCondition, ifFlag});
    }
    AstBlock* loop = Block(Main(), AstBlockType::DoWhile, loopCondition);
    Use(loop, Constant(1), 1);
    Block(Main(), AstBlockType::If, ifCondition);
    Use(Main(), moved, 2);
    AstOptimizer::Optimize(*context);

    EXPECT_EQ(Main()->BlockCount(), 1u);
    EXPECT_TRUE(ifFlag->Uses().Empty());
    EXPECT_FALSE(loopFlag->Uses().Empty());
    auto* store = AstCast<AstOperation>(Main()->Last());
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->SourcesCount(), 3);
    EXPECT_NE(AstCast<AstOperation>(store->GetSource(2)), nullptr) << "the single-use value moved into its reader";
    EXPECT_FALSE(Function().Locals.Contains(moved));
}

} // namespace
