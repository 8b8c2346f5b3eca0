/*
 * Checks the tree that structuring builds from small functions, by comparing its text, inspecting
 * node types and counting leftover gotos; two of the loop tests also run the tree in an
 * interpreter. A test appends operations to a harness, finishes the function, structures it and
 * examines the result. Tests that try several variants create a harness for each one, so that no
 * operations carry over between them. Expected texts name temporaries t0, t1 and so on, so an
 * operation added early in a test shifts the numbers expected after it.
 */
#include "StructuringHarness.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using namespace Quelmar::Graphics::Shader::StructuredIr;
using KorvaneTest::StructuringHarness;
using Quelmar::Graphics::Shader::Translation::AggregateType;
using Quelmar::Graphics::Shader::Translation::TargetLanguage;

namespace
{

using Operand = StructuringHarness::Operand;

// Structured programs of small hand-written functions. Debug mode keeps
// every assignment where structuring put it.
class StructuringShapeTest : public ::testing::Test
{
protected:
    StructuringHarness h;

    // Short forms of the static harness helpers, usable in the fixture's tests without
    // qualification.
    Operand* C(int value) { return StructuringHarness::C(value); }
    Operand* R(int index) { return StructuringHarness::R(index); }
    // A Bool read from input word `word`.
    Operand* Decision(int word)
    {
        // Emits two operations, a load and a comparison. The first Decision of a test is therefore
        // t0 and t1, and a second one right after it is t2 and t3, with the Bool in the odd
        // number.
        return h.Emit(Instruction::CompareNotEqual, {h.LoadWord(2, C(word)), C(0)});
    }
    // Writes n to word n of memory 1, so the place of a block can be read off the text: Marker(1)
    // appears as Store.LocalMemory(1, 1, 1).
    void Marker(int n) { h.StoreWord(1, C(n), C(n)); }

    std::string Structure(bool debugMode = true, TargetLanguage language = TargetLanguage::Glsl)
    {
        // Finishes the function held by h, which leaves h with an empty one. Call this once per
        // test, after the last operation has been emitted.
        program = h.Structure({h.FinishFunction()}, language, debugMode);
        return StructuringHarness::Text(program);
    }

    // Kept after Structure returns its text, so that tests can go on to inspect nodes, locals and
    // recorded helpers.
    StructuringHarness::StructuredProgramInfo program;
};

// The branch jumps over the store, so the If has to test the opposite of the branch condition:
// BranchIfTrue on t1 gives LogicalNot(t1), while BranchIfFalse gives plain t1.
TEST_F(StructuringShapeTest, ForwardConditionalBranchBecomesAnIfOnTheFallThroughCondition)
{
    for (bool onTrue : {true, false})
    {
        StructuringHarness local;
        Operand* skip = StructuringHarness::Label();
        Operand* c = local.Emit(Instruction::CompareNotEqual, {local.LoadWord(2, C(0)), C(0)});
        local.BranchIf(onTrue, skip, c);
        local.StoreWord(1, C(1), C(1));
        local.Mark(skip);
        // This store follows the label, so it runs on both paths and must appear after the closing
        // brace.
        local.StoreWord(1, C(2), C(2));
        local.Ret();
        StructuringHarness::StructuredProgramInfo structured =
            local.Structure({local.FinishFunction()}, TargetLanguage::Glsl, true);
        EXPECT_EQ(StructuringHarness::Text(structured), std::string("t0 = Load.LocalMemory(2, 0)\n"
                                                                    "t1 = CompareNotEqual(t0, 0)\n"
                                                                    "if (") +
                                                            (onTrue ? "LogicalNot(t1)" : "t1") +
                                                            ") {\n"
                                                            "    Store.LocalMemory(1, 1, 1)\n"
                                                            "}\n"
                                                            "Store.LocalMemory(1, 2, 2)\n"
                                                            "Return\n")
            << (onTrue ? "BranchIfTrue" : "BranchIfFalse");
    }
}

TEST_F(StructuringShapeTest, UnconditionalForwardBranchBecomesAnIfThatIsNeverEntered)
{
    // 0: jump 2; 1: mark 1; 2: mark 2; if (r0 < 2) goto 1. Block 1 is
    // skipped on the way in and reached by the back edge only.
    Operand* one = StructuringHarness::Label();
    // Both labels are created before any code because each is the target of a jump on a different
    // side: two is jumped to before it is marked, one after.
    Operand* two = StructuringHarness::Label();
    h.Emit(Instruction::Copy, R(0), {C(0)});
    h.Jump(two);
    h.Mark(one);
    Marker(1);
    h.Mark(two);
    Marker(2);
    h.Emit(Instruction::Add, R(0), {R(0), C(1)});
    h.StoreWord(1, C(5), R(0));
    // With the limit at 2 the back edge is taken exactly once: r0 is 1 on the first pass and 2 on
    // the second.
    h.BranchIf(true, one, h.Emit(Instruction::CompareLess, {R(0), C(2)}));
    h.Ret();
    std::string text = Structure();
    // The skipped block is an If on constant 0, entered only by the goto of
    // the back edge.
    EXPECT_NE(text.find("    if (LogicalOr(0, t0)) {\n"
                        "        t0 = 0\n"
                        "        Store.LocalMemory(1, 1, 1)\n"
                        "    }\n"),
              std::string::npos)
        << text;
    // The goto into the If has become the temporary t0, which the If tests and resets, so no
    // branch operation may remain.
    EXPECT_EQ(StructuringHarness::CountGotos(program), 0);
    KorvaneTest::AstInterpreter run;
    run.Run(program);
    // Word 5 gets 1 on the way in, then 2 after the single trip through the skipped block, where 2
    // < 2 ends the loop. A result of 1 would mean the back edge was lost.
    EXPECT_EQ(run.Machine().MemoryWord(StorageKind::LocalMemory, 1, 5), 2u);
}

// R(1) counts 1, 2, 3, 4 and the loop is left when 4 < 4 fails. The increment comes before the
// test, so the body runs at least once, which is what a do-while expresses.
TEST_F(StructuringShapeTest, BlockBranchingToItselfIsADoWhile)
{
    h.Emit(Instruction::Copy, R(1), {C(0)});
    Operand* top = StructuringHarness::Label();
    h.Mark(top);
    h.Emit(Instruction::Add, R(1), {R(1), C(1)});
    h.BranchIf(true, top, h.Emit(Instruction::CompareLess, {R(1), C(4)}));
    h.StoreWord(1, C(0), R(1));
    h.Ret();
    std::string text = Structure();
    EXPECT_NE(text.find("do {\n"), std::string::npos) << text;
    EXPECT_NE(text.find("} while (t"), std::string::npos) << text;
    // A block that is its own branch target needs no guard around its body, so no If may appear at
    // all.
    EXPECT_EQ(text.find("if ("), std::string::npos) << text;
    // The store after the loop is outside it.
    EXPECT_NE(text.find(")\nStore.LocalMemory(1, 0, "), std::string::npos) << text;
    EXPECT_EQ(StructuringHarness::CountGotos(program), 0);
}

TEST_F(StructuringShapeTest, SecondBackEdgeIntoAHeaderIsAGotoLabelledAtTheLoopStart)
{
    // top: x; if (a) goto top; y; if (b) goto top;
    Operand* top = StructuringHarness::Label();
    h.Emit(Instruction::Copy, R(0), {C(0)});
    h.Mark(top);
    h.Emit(Instruction::Add, R(0), {R(0), C(1)});
    Operand* a = h.Emit(Instruction::CompareLess, {R(0), C(3)});
    h.BranchIf(true, top, a);
    Marker(1);
    Operand* b = h.Emit(Instruction::CompareLess, {R(0), C(6)});
    h.BranchIf(true, top, b);
    h.StoreWord(1, C(0), R(0));
    h.Ret();
    // Finished separately from Structure so that the graph can be examined before structuring
    // changes the program's form.
    StructuringHarness::Function* function = h.FinishFunction();
    // Before structuring: the header has two back edges.
    ASSERT_EQ(function->Blocks[1]->Predecessors.size(), 3u);
    program = h.Structure({function}, TargetLanguage::Glsl, true);
    std::string text = StructuringHarness::Text(program);
    // The do-while for the later back edge starts with the reset of the
    // goto temporary of the earlier one (a label), and that goto is gone.
    std::size_t loop = text.find("do {\n");
    ASSERT_NE(loop, std::string::npos) << text;
    // AstCast gives null for a node of another kind. The first statement may be an assignment, in
    // which case the search below walks the siblings until it meets the first nested block.
    auto* loopBlock = AstCast<AstBlock>(program.Functions[0]->MainBlock->First());
    for (IAstNode* node = program.Functions[0]->MainBlock->First(); node && !loopBlock;
         node = node->NextSibling())
    {
        loopBlock = AstCast<AstBlock>(node);
    }
    ASSERT_NE(loopBlock, nullptr);
    EXPECT_EQ(loopBlock->Type, AstBlockType::DoWhile);
    EXPECT_EQ(StructuringHarness::CountGotos(program), 0) << text;

    // Three ways round: 0 -> 1 -> 2 (a) -> 3 -> 4 -> 5 (a) -> 6 (b false).
    KorvaneTest::AstInterpreter run;
    run.Run(program);
    // 6 is the first value that fails both r0 < 3 and r0 < 6. A smaller value would mean that one
    // of the two back edges did not go round.
    EXPECT_EQ(run.Machine().MemoryWord(StorageKind::LocalMemory, 1, 0), 6u);
}

// The select instruction itself carries no type and its constants are plain integers. It is the
// FP32 addition reading the result that makes it a float select.
TEST_F(StructuringShapeTest, ConditionalSelectFeedingAFloatBecomesAFloatSelect)
{
    Operand* c = Decision(0);
    Operand* selected = h.Emit(Instruction::ConditionalSelect, {c, C(0x3F800000), C(0)});
    Operand* sum = h.Emit(Instruction::Add | Instruction::FP32, {selected, selected});
    h.StoreWord(1, C(0), sum);
    h.Ret();
    EXPECT_EQ(Structure(), "t0 = Load.LocalMemory(2, 0)\n"
                           "t1 = CompareNotEqual(t0, 0)\n"
                           "t2 = ConditionalSelect.FP32(t1, 1065353216, 0)\n"
                           "t3 = Add.FP32(t2, t2)\n"
                           "Store.LocalMemory(1, 0, t3)\n"
                           "Return\n");
    // Statements are counted from the front: the load is first, the comparison second and the
    // select third.
    auto* select =
        AstCast<AstAssignment>(program.Functions[0]->MainBlock->First()->NextSibling()->NextSibling());
    ASSERT_NE(select, nullptr);
    // The destination's type is checked along with the text, since the local has to be declared as
    // a float to hold the result.
    EXPECT_EQ(AstCast<AstOperand>(select->Destination())->VarType, AggregateType::FP32);
}

// The reader type reaches a select through any number of copies, whether
// each link is its value's only reader or the chain also copies into locals
// nobody reads; a chain that ends unread leaves the select on integers.
TEST(StructuringCopyChainTest, ConditionalSelectTypeComesThroughChainsOfCopies)
{
    // SideCopies adds a second, unread copy at each link, so that each value in the chain has two
    // readers instead of one. Without a FloatReader the last copy is never read, and the expected
    // type falls back to S32.
    struct Case
    {
        const char* Name;
        int Copies;
        bool SideCopies;
        bool FloatReader;
        AggregateType Expected;
    };
    const Case cases[] = {
        {"OneCopyToAFloatReader", 1, false, true, AggregateType::FP32},
        {"LongChainToAFloatReader", 40, false, true, AggregateType::FP32},
        {"LongChainWithSideCopiesToAFloatReader", 40, true, true, AggregateType::FP32},
        {"LongChainReadByNobody", 40, false, false, AggregateType::S32},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.Name);
        StructuringHarness h;
        Operand* c = h.Emit(Instruction::CompareNotEqual,
                            {h.LoadWord(2, StructuringHarness::C(0)), StructuringHarness::C(0)});
        Operand* selected =
            h.Emit(Instruction::ConditionalSelect, {c, StructuringHarness::C(0x3F800000), StructuringHarness::C(0)});
        Operand* value = selected;
        for (int i = 0; i < test.Copies; i++)
        {
            if (test.SideCopies)
            {
                // The returned local is dropped on purpose: value is then read both by this copy
                // and by the next link.
                h.Emit(Instruction::Copy, {value});
            }
            // Each link copies the one before, so with 40 copies the type has to travel back
            // through 40 assignments from the addition to the select.
            value = h.Emit(Instruction::Copy, {value});
        }
        if (test.FloatReader)
        {
            h.StoreWord(1, StructuringHarness::C(0), h.Emit(Instruction::Add | Instruction::FP32, {value, value}));
        }
        h.Ret();
        StructuringHarness::StructuredProgramInfo program =
            h.Structure({h.FinishFunction()}, TargetLanguage::Glsl, true);
        const std::string text = StructuringHarness::Text(program);
        // The load and the comparison come before the select in each case, so it is the third
        // statement however long the chain is.
        auto* select =
            AstCast<AstAssignment>(program.Functions[0]->MainBlock->First()->NextSibling()->NextSibling());
        ASSERT_NE(select, nullptr) << text;
        EXPECT_EQ(AstCast<AstOperand>(select->Destination())->VarType, test.Expected) << text;
        // Text and type must agree in both directions: the FP32 suffix is present exactly when a
        // float is expected.
        EXPECT_EQ(text.find("ConditionalSelect.FP32(") != std::string::npos, test.Expected == AggregateType::FP32)
            << text;
    }
}

// A select of doubles must select doubles: the 32-bit integer select would
// need bit casts between 64 and 32 bits, which SPIR-V rejects.
TEST_F(StructuringShapeTest, ConditionalSelectFeedingADoubleBecomesADoubleSelect)
{
    Operand* c = Decision(0);
    // The words 0 and 0x3FF00000 are the low and high halves of the double 1.0; the pair below,
    // with 0x40000000, is 2.0.
    Operand* one = h.Emit(Instruction::PackDouble2x32, {C(0), C(0x3FF00000)});
    Operand* two = h.Emit(Instruction::PackDouble2x32, {C(0), C(0x40000000)});
    Operand* selected = h.Emit(Instruction::ConditionalSelect, {c, one, two});
    // Unpacking is the only reader of the select, so the double type has to come from here.
    Operand* high = h.Emit(Instruction::UnpackDouble2x32, {selected});
    h.StoreWord(1, C(0), high);
    h.Ret();
    const std::string text = Structure();
    EXPECT_NE(text.find("ConditionalSelect.FP64("), std::string::npos) << text;
}

// An Or turns logical only if both sides are Bools. Here t1 and t3 are comparison results, but the
// constant 1 is an integer, so the second Or stays bitwise even though t1 is its other operand.
TEST_F(StructuringShapeTest, BitwiseOperationsOnBoolsBecomeLogical)
{
    Operand* a = Decision(0);
    Operand* b = Decision(1);
    Operand* both = h.Emit(Instruction::BitwiseOr, {a, b});
    Operand* withConstant = h.Emit(Instruction::BitwiseOr, {a, C(1)});
    h.StoreWord(1, C(0), both);
    h.StoreWord(1, C(1), withConstant);
    h.Ret();
    std::string text = Structure();
    EXPECT_NE(text.find("= LogicalOr(t1, t3)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("= BitwiseOr(t1, 1)\n"), std::string::npos) << text;
}

TEST_F(StructuringShapeTest, CallArgumentsGetTemporariesOnlyForSpirv)
{
    for (TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
    {
        StructuringHarness local;
        // The first source is the index of the called function, and the remaining ones are its
        // arguments. Index 1 matches the callee's place in the vector passed to Structure.
        Operand* result = local.Emit(Instruction::Call, {C(1), C(7), C(8)});
        local.StoreWord(1, C(0), result);
        local.Ret();
        StructuringHarness::Function* main = local.FinishFunction();
        // The context was renewed by finishing main, so this Return is the callee's whole body.
        local.Ret();
        StructuringHarness::Function* callee = local.FinishFunction("fun1", true, 2, 0);
        StructuringHarness::StructuredProgramInfo structured =
            local.Structure({main, callee}, language, true);
        std::string text = StructuringHarness::Text(structured);
        if (language == TargetLanguage::Spirv)
        {
            EXPECT_EQ(text, "t0 = 7\n"
                            "t1 = 8\n"
                            "t2 = Call(1, t0, t1)\n"
                            "Store.LocalMemory(1, 0, t2)\n"
                            "Return\n");
            // Two argument temporaries and the call's result make three locals. The GLSL form
            // passes the constants directly and needs one temporary, t0.
            EXPECT_EQ(structured.Functions[0]->Locals.Count(), 3u);
        }
        else
        {
            EXPECT_EQ(text, "t0 = Call(1, 7, 8)\n"
                            "Store.LocalMemory(1, 0, t0)\n"
                            "Return\n");
        }
        // The callee was declared with a return value and two input arguments; both the result and
        // the arguments are typed S32.
        EXPECT_EQ(structured.Functions[1]->ReturnType, AggregateType::S32);
        EXPECT_EQ(structured.Functions[1]->InArguments,
                  (std::vector<AggregateType>{AggregateType::S32, AggregateType::S32}));
    }
}

// Structuring keeps its own numbers in the values of IR locals; whatever
// those values hold beforehand (another local's place, one out of range),
// every local still gets exactly one node of its own.
TEST_F(StructuringShapeTest, EachLocalIsOneNodeWhateverItsValueHolds)
{
    // Structures the same three-local function each time, with values written into a, b and sum in
    // that order. An empty list leaves them as they were created, which gives the reference text.
    // The list may hold at most three values, since it indexes the array of locals.
    auto structure = [this](std::vector<int> values) {
        StructuringHarness local;
        Operand* a = local.LoadWord(2, C(0));
        Operand* b = local.LoadWord(2, C(1));
        Operand* sum = local.Emit(Instruction::Add, {a, b});
        local.StoreWord(1, C(0), sum);
        local.StoreWord(1, C(1), a);
        local.StoreWord(1, C(2), b);
        Operand* locals[] = {a, b, sum};
        for (std::size_t i = 0; i < values.size(); i++)
        {
            locals[i]->Value = values[i];
        }
        StructuringHarness::StructuredProgramInfo structured =
            local.Structure({local.FinishFunction()}, TargetLanguage::Spirv, true);
        EXPECT_EQ(structured.Functions[0]->Locals.Count(), 3u);
        for (const AstOperand* node : structured.Functions[0]->Locals)
        {
            // The numbers planted in the IR locals must not show up in the tree's own nodes.
            EXPECT_EQ(node->Value, 0);
        }
        return StructuringHarness::Text(structured);
    };
    const std::string plain = structure({});
    // Gives a the number 1 and b the number 0, so the first two locals point at each other's
    // places.
    EXPECT_EQ(structure({1, 0, 0}), plain);
    EXPECT_EQ(structure({0, 0, 0}), plain);
    // Covers a negative number and one far beyond the three locals, next to sum holding 2, its own
    // place counted from zero.
    EXPECT_EQ(structure({-1, 1 << 30, 2}), plain);
}

// The program holds a single function at index 0, so a call to index 5 has no callee to take its
// signature from.
TEST_F(StructuringShapeTest, CallOfAMissingFunctionIsAnError)
{
    h.Emit(Instruction::Call, {C(5)});
    h.Ret();
    EXPECT_THROW(Structure(true, TargetLanguage::Spirv), Quelmar::Common::InvalidOperationException);
}

TEST_F(StructuringShapeTest, LoopExitOutsideAnyLoopIsAnError)
{
    // Where the exit sits: bare, under an If, in a loop body, under an If
    // in a loop body. Only an exit with a loop around it is accepted.
    struct Case
    {
        // Used for the failure trace only; the two flags decide which labels and branches are
        // emitted.
        const char* Name;
        bool InLoop;
        bool UnderIf;
    };
    const Case cases[] = {
        {"top level", false, false},
        {"under an if", false, true},
        {"in a loop", true, false},
        {"under an if in a loop", true, true},
    };
    // Runs each of the four placements with both exit instructions, in a new harness because a
    // finished function and a thrown exception should not affect the next round.
    for (const Case& c : cases)
    {
        for (Instruction exit : {Instruction::LoopBreak, Instruction::LoopContinue})
        {
            SCOPED_TRACE(c.Name);
            StructuringHarness local;
            Operand* top = StructuringHarness::Label();
            Operand* skip = StructuringHarness::Label();
            if (c.InLoop)
            {
                // Marking top alone makes no loop. The conditional branch back to it at the end of
                // the function does, and both depend on InLoop.
                local.Mark(top);
            }
            local.StoreWord(1, C(0), C(1));
            if (c.UnderIf)
            {
                // Jumps over the exit when the loaded word is nonzero, which places the exit
                // inside an If.
                local.BranchIf(true, skip, local.LoadWord(1, C(1)));
            }
            local.Emit(exit, nullptr, {});
            if (c.UnderIf)
            {
                local.Mark(skip);
            }
            local.StoreWord(1, C(2), C(3));
            if (c.InLoop)
            {
                local.BranchIf(true, top, local.LoadWord(1, C(4)));
            }
            local.Ret();
            Function* function = local.FinishFunction();
            if (c.InLoop)
            {
                // Covers both loop cases. With UnderIf the nearest block is the If, so the check
                // has to look further out to find the loop.
                EXPECT_NO_THROW(local.Structure({function}));
            }
            else
            {
                EXPECT_THROW(local.Structure({function}), Quelmar::Common::InvalidOperationException);
            }
        }
    }
}

// The component mask 0b11 asks for two components, each with a destination of its own. The tree
// holds one ImageLoad into a vector, followed by one VectorExtract per component.
TEST_F(StructuringShapeTest, MultiComponentImageLoadWritesAVectorAndExtracts)
{
    // The first coordinate is copied into a local while the second stays a constant, so the load
    // is expected with the operands t0 and 2.
    Operand* x = h.Emit(Instruction::Copy, {C(1)});
    Operand* d0 = OperandHelper::Local();
    Operand* d1 = OperandHelper::Local();
    Operand* dests[] = {d0, d1};
    Operand* sources[] = {x, C(2)};
    Translation::ImageLoad(*h.Context, SamplerType::Texture2D, TextureFormat::R32G32Uint, TextureFlags::None,
                           SetBindingPair{0, 3}, 0b11, dests, sources);
    h.StoreWord(1, C(0), d0);
    h.StoreWord(1, C(1), d1);
    h.Ret();
    std::string text = Structure();
    EXPECT_NE(text.find("t1 = ImageLoad(t0, 2)\n"
                        "t2 = VectorExtract(t1, 0)\n"
                        "t3 = VectorExtract(t1, 1)\n"),
              std::string::npos)
        << text;
    bool sawVector = false;
    for (AstOperand* local : program.Functions[0]->Locals)
    {
        // The vector is a new local that the IR function did not have. Or-ing the results means
        // its position among the locals does not matter.
        sawVector |= local->VarType == (AggregateType::U32 | AggregateType::Vector2);
    }
    EXPECT_TRUE(sawVector);
}

TEST_F(StructuringShapeTest, UsedHelpersAndConstantBuffersAreRecorded)
{
    Operand* high = h.Emit(Instruction::MultiplyHighU32, {C(3), C(4)});
    h.StoreWord(1, C(0), high);
    // Slot 2, word offset 5: binding of slot 2, vec4 1, component 1.
    Operand* cb = OperandHelper::Cbuf(2, 5);
    h.StoreWord(1, C(1), h.Emit(Instruction::Add, {cb, C(1)}));
    // Has neither a destination nor sources. It is emitted for the helper bit that it must leave
    // in the mask.
    h.Emit(Instruction::FSIBegin, nullptr, {});
    h.Ret();
    std::string text = Structure();
    // Compared for equality, so a helper recorded without being used would fail the test as well.
    EXPECT_EQ(program.UsedHelperFunctions,
              HelperFunctionsMask::MultiplyHighU32 | HelperFunctionsMask::FragmentShaderInterlock);
    // The binding number is asked from the resource manager after structuring and not written out,
    // so the test does not depend on how bindings are numbered.
    std::int32_t binding = h.Resources->GetConstantBufferBinding(2);
    EXPECT_NE(text.find("Add(Load.ConstantBuffer(" + std::to_string(binding) + ", 0, 1, 1), 1)"),
              std::string::npos)
        << text;
}

TEST(StructuringIoTest, PassthroughGeometryShaderDeclaresItsCopiedInputsFirst)
{
    StructuringHarness h(ShaderStage::Geometry);
    // Replaces the definitions made by the constructor, which passes false where this passes true
    // for geometry passthrough. It has to happen before Structure, which reads them.
    h.Definitions = std::make_unique<Translation::ShaderDefinitions>(
        ShaderStage::Geometry, KorvaneTest::FakeGpuAccessor::DefaultGraphicsState(), true, 1,
        OutputTopology::TriangleStrip, 3, Quelmar::Common::Memory::Array32<Translation::ImapPixelType>(),
        0xFF, false, false, false);
    // Bits 0 and 2 are set, which is why UserDefined.0 and UserDefined.2 are expected below and
    // UserDefined.1 is not.
    h.AttributeUsage.PassthroughAttributes = 0b101;
    Translation::Store(*h.Context, StorageKind::Output, IoVariable::Layer, nullptr, StructuringHarness::C(1));
    h.Ret();
    StructuringHarness::StructuredProgramInfo program = h.Structure({h.FinishFunction()});
    std::vector<std::string> definitions;
    for (const IoDefinition& definition : program.IoDefinitions)
    {
        definitions.push_back(definition.ToString());
    }
    // The function itself only writes Layer, so the five inputs come from the passthrough setup.
    // The vectors are compared in order, which also pins the inputs ahead of the output.
    EXPECT_EQ(definitions, (std::vector<std::string>{"Input.UserDefined.0.0", "Input.UserDefined.2.0",
                                                     "Input.Position.0.0", "Input.PointSize.0.0",
                                                     "Input.ClipDistance.0.0", "Output.Layer.0.0"}));
}

} // namespace
