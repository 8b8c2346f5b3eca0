#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"
#include "support/IrDump.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"

#include <gtest/gtest.h>

#include <unordered_map>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;

namespace
{

class PipelineCorpusTest : public ::testing::TestWithParam<KorvaneTest::CorpusProgram>
{
};

// What must hold for the IR of every function after SSA and optimisation.
std::string CheckSsa(const Function& function)
{
    std::unordered_map<const Operand*, int> definitions;
    KorvaneTest::IrDump dump;
    for (const BasicBlock* block : function.Blocks)
    {
        for (const INode* node : block->Operations)
        {
            for (int i = 0; i < node->DestsCount(); i++)
            {
                const Operand* dest = node->GetDest(i);
                if (dest && dest->Type == OperandType::Register)
                {
                    return "register destination in " + dump.Node(node);
                }
                if (dest && dest->Type == OperandType::LocalVariable)
                {
                    if (++definitions[dest] > 1)
                    {
                        return "second definition of a local in " + dump.Node(node);
                    }
                    if (dest->Assignment != node)
                    {
                        return "assignment link broken in " + dump.Node(node);
                    }
                }
            }
            for (int i = 0; i < node->SourcesCount(); i++)
            {
                const Operand* source = node->GetSource(i);
                if (source && source->Type == OperandType::Register)
                {
                    return "register source in " + dump.Node(node);
                }
                if (source && source->Type == OperandType::LocalVariable && !source->Uses.Contains(const_cast<INode*>(node)))
                {
                    return "use link missing in " + dump.Node(node);
                }
            }
        }
    }
    return "";
}

TEST_P(PipelineCorpusTest, TranslatesToOptimisedSsa)
{
    const KorvaneTest::CorpusProgram& program = GetParam();
    KorvaneTest::FakeGpuAccessor accessor(program.LoadBinary());
    accessor.ConstantBuffer1 = program.ConstantBuffer1();
    TranslationFlags flags = TranslationFlags::DebugMode;
    if (program.Stage == ShaderStage::Compute)
    {
        flags |= TranslationFlags::Compute;
    }
    auto context = Translator::DecodeShader(0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, flags});
    TranslatedIr ir = context->TranslateToIr(false);
    ASSERT_FALSE(ir.Functions.empty());
    for (const Function* function : ir.Functions)
    {
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(CheckSsa(*function), "") << function->Name;
    }

    // The accessor is asked what the pipeline needs, in its order.
    std::vector<std::string> motion = accessor.CallsTo("QueryMotionPrevious");
    EXPECT_EQ(motion.size(), program.Stage == ShaderStage::Vertex ? 1u : 0u);
    std::vector<std::string> shared = accessor.CallsTo("QueryComputeSharedMemorySize");
    EXPECT_EQ(shared.size(), program.Stage == ShaderStage::Compute ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Maxwell, PipelineCorpusTest, ::testing::ValuesIn(KorvaneTest::MaxwellCorpus()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
