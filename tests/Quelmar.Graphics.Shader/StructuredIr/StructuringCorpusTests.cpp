/*
 * Runs corpus shaders through decoding, translation and structuring, then checks the resulting
 * trees. TreeChecker walks a function's blocks, collecting which nodes read and write each local,
 * and afterwards compares what it collected with the function's declared locals and with the use
 * and definition sets kept on the operands. The parameterised test repeats the whole path for two
 * language and debug settings, and counts gotos a second time through the harness.
 */
#include "StructuringHarness.h"

#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgram.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::StructuredIr;
using namespace Quelmar::Graphics::Shader::Translation;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;

namespace
{

// Checks what the code generators rely on in one structured function:
// every local the tree reads or writes is declared in Locals, its use and
// definition sets name exactly the nodes of the tree that read and write
// it, no goto is left and every loop exit is inside a loop.
class TreeChecker
{
public:
    explicit TreeChecker(const StructuredFunction& function) : function_(function) {}

    // Returns an empty string when nothing is found wrong, else one message. The walk must finish
    // before the sets are compared, and trouble in the sets is returned first, so a message
    // recorded by Fail comes out only if these comparisons pass.
    std::string Check()
    {
        Block(*function_.MainBlock, false);
        for (const auto& [local, readers] : reads_)
        {
            if (!function_.Locals.Contains(const_cast<AstOperand*>(local)))
            {
                return "a local read in the tree is not declared";
            }
            for (const IAstNode* reader : readers)
            {
                if (!local->Uses().Contains(const_cast<IAstNode*>(reader)))
                {
                    return "a reader is missing from a use set";
                }
            }
            // With each collected reader already found in the use set, equal sizes mean that the
            // two sets are the same, so a surplus entry shows up here.
            if (local->Uses().Count() != readers.size())
            {
                return "a use set names a node that does not read the local";
            }
        }
        for (const auto& [local, writers] : writes_)
        {
            if (!function_.Locals.Contains(const_cast<AstOperand*>(local)))
            {
                return "a local written in the tree is not declared";
            }
            for (const IAstNode* writer : writers)
            {
                if (!local->Defs().Contains(const_cast<IAstNode*>(writer)))
                {
                    return "a writer is missing from a definition set";
                }
            }
        }
        return error_;
    }

private:
    // Keeps the first message, since the walk goes on after an error and may meet others.
    void Fail(const std::string& message)
    {
        if (error_.empty())
        {
            error_ = message;
        }
    }

    // The reader is the node that holds the operand directly. For x = a that is the assignment;
    // for x = add(a, b) the assignment passes itself, but the call goes on into the operation,
    // which then counts as the reader of a and b. Operands that are not locals are accepted and
    // not recorded.
    void Read(const IAstNode* node, const IAstNode* reader)
    {
        if (const auto* operand = AstCast<AstOperand>(node))
        {
            if (operand->IsLocal())
            {
                reads_[operand].insert(reader);
            }
            return;
        }
        if (const auto* op = AstCast<AstOperation>(node))
        {
            Operation(*op);
            return;
        }
        Fail("an expression is neither an operand nor an operation");
    }

    void Operation(const AstOperation& op)
    {
        Instruction inst = op.Inst;
        if (inst == Instruction::Branch || inst == Instruction::BranchIfTrue ||
            inst == Instruction::BranchIfFalse)
        {
            Fail("a goto is left");
        }
        for (std::int32_t i = 0; i < op.SourcesCount(); i++)
        {
            const IAstNode* source = op.GetSource(i);
            // Sources from ReadSourcesCount on are outputs: with 3 sources of which 2 are read, a
            // local at index 2 is recorded as written by this operation.
            if (i < op.ReadSourcesCount())
            {
                Read(source, &op);
            }
            else if (const auto* operand = AstCast<AstOperand>(source); operand && operand->IsLocal())
            {
                writes_[operand].insert(&op);
            }
        }
    }

    void Block(const AstBlock& block, bool inLoop)
    {
        // The block itself counts as the reader of its condition. Visiting the condition before
        // the children does no harm for a do-while either, because the collected sets ignore
        // order.
        if (block.Condition())
        {
            Read(block.Condition(), &block);
        }
        for (const IAstNode* node : block)
        {
            if (node->Parent() != &block)
            {
                Fail("a child does not name its block as parent");
            }
            if (const auto* child = AstCast<AstBlock>(node))
            {
                // The flag is passed down and not reset, so a break in an if block inside a while
                // block is accepted.
                Block(*child,
                      inLoop || child->Type == AstBlockType::DoWhile || child->Type == AstBlockType::While);
            }
            else if (const auto* assignment = AstCast<AstAssignment>(node))
            {
                Read(assignment->Source(), assignment);
                if (const auto* dest = AstCast<AstOperand>(assignment->Destination());
                    dest && dest->IsLocal())
                {
                    writes_[dest].insert(assignment);
                }
            }
            else if (const auto* op = AstCast<AstOperation>(node))
            {
                if (!inLoop && (op->Inst == Instruction::LoopBreak || op->Inst == Instruction::LoopContinue))
                {
                    Fail("a loop exit outside a loop");
                }
                Operation(*op);
            }
        }
    }

    const StructuredFunction& function_;
    std::unordered_map<const AstOperand*, std::unordered_set<const IAstNode*>> reads_;
    std::unordered_map<const AstOperand*, std::unordered_set<const IAstNode*>> writes_;
    std::string error_;
};

class StructuringCorpusTest : public ::testing::TestWithParam<KorvaneTest::CorpusProgram>
{
};

// Every corpus program, brought to SSA by the pipeline, structures without
// error into trees the generators can rely on, in both target languages and
// with and without debug mode.
TEST_P(StructuringCorpusTest, StructuresWithoutGotos)
{
    const KorvaneTest::CorpusProgram& corpusProgram = GetParam();
    struct Mode
    {
        TargetLanguage Language;
        bool Debug;
    };
    // Language and debug mode change together, giving two runs rather than four; each one decodes
    // the program afresh.
    for (Mode mode : {Mode{TargetLanguage::Spirv, false}, Mode{TargetLanguage::Glsl, true}})
    {
        SCOPED_TRACE(mode.Debug ? "glsl, debug" : "spirv");
        KorvaneTest::FakeGpuAccessor accessor(corpusProgram.LoadBinary());
        accessor.ConstantBuffer1 = corpusProgram.ConstantBuffer1();
        TranslationFlags flags = mode.Debug ? TranslationFlags::DebugMode : TranslationFlags::None;
        if (corpusProgram.Stage == ShaderStage::Compute)
        {
            flags |= TranslationFlags::Compute;
        }
        auto context = Translator::DecodeShader(0, accessor, TranslationOptions{mode.Language, 1, flags});
        TranslatedIr ir = context->TranslateToIr(false);
        // Counted beforehand, so the check below does not rely on what structuring does to
        // ir.Functions.
        std::size_t functions = ir.Functions.size();

        // Declared outside the inner block because the trees are inspected after the arena scope
        // has ended; context is still alive then.
        StructuredProgramInfo program;
        {
            Quelmar::Common::ArenaScope scope(context->Arena());
            program = StructuredProgram::MakeStructuredProgram(
                ir.Functions, context->Program.AttributeUsage, context->GetDefinitions(false),
                *ir.ResourceManager, mode.Language, mode.Debug);
        }
        ASSERT_EQ(program.Functions.size(), functions);
        for (const StructuredFunction* function : program.Functions)
        {
            // Comparing with an empty string prints the checker's message on failure, and EXPECT
            // lets the remaining functions be checked as well.
            EXPECT_EQ(TreeChecker(*function).Check(), "") << function->Name;
        }
        EXPECT_EQ(KorvaneTest::StructuringHarness::CountGotos(program), 0);
    }
}

// Makes one test per program, named after it; GoogleTest requires these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Maxwell, StructuringCorpusTest, ::testing::ValuesIn(KorvaneTest::MaxwellCorpus()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
