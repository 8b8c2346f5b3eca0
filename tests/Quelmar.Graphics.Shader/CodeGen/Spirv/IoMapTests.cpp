/*
 * Checks the fixed rules that tie IR input and output variables to SPIR-V: the built-in and type
 * of each variable, its array length, whether it is indexed per vertex, and the stages and
 * directions in which it exists. IoMap is called only through static functions, so there is no
 * module to set up and no order between the calls. Most checks walk a table of cases and print the
 * enum values as numbers on failure.
 */
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/IoMap.h"

#include <gtest/gtest.h>

namespace
{

using Quelmar::Graphics::Shader::ShaderStage;
using Quelmar::Graphics::Shader::CodeGen::Spirv::IoMap;
using Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;
using Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;
using Quelmar::Graphics::Shader::Translation::AggregateType;
using Spv::Specification::BuiltIn;

TEST(IoMapTests, BuiltInsAndTheirTypes)
{
    struct Case
    {
        IoVariable Variable;
        // Position itself is number 0 in SPIR-V, so a 0 here cannot tell "no built-in" from
        // Position. The type does: it is Invalid for the variables without a built-in, which makes
        // the type the thing to test.
        BuiltIn Expected;
        AggregateType Type;
    };
    for (Case c :
         {Case{IoVariable::Position, BuiltIn::Position, AggregateType::FP32 | AggregateType::Vector4},
          Case{IoVariable::UserDefined, static_cast<BuiltIn>(0), AggregateType::Invalid},
          Case{IoVariable::CtaId, BuiltIn::WorkgroupId, AggregateType::U32 | AggregateType::Vector3},
          Case{IoVariable::ThreadKill, BuiltIn::HelperInvocation, AggregateType::Bool},
          Case{IoVariable::SubgroupLaneId, BuiltIn::SubgroupLocalInvocationId, AggregateType::U32},
          Case{IoVariable::ViewportMask, BuiltIn::ViewportMaskNV, AggregateType::S32 | AggregateType::Array},
          Case{IoVariable::FragmentOutputColor, static_cast<BuiltIn>(0), AggregateType::Invalid}})
    {
        IoMap::BuiltInInfo info = IoMap::GetSpirvBuiltIn(c.Variable);
        EXPECT_EQ(info.BuiltIn, c.Expected) << static_cast<int>(c.Variable);
        EXPECT_EQ(info.Type, c.Type) << static_cast<int>(c.Variable);
    }
    // These are array lengths, not component counts: Position is a four-component vector but one
    // element, so its length is 1.
    EXPECT_EQ(IoMap::GetSpirvBuiltInArrayLength(IoVariable::ClipDistance), 8);
    EXPECT_EQ(IoMap::GetSpirvBuiltInArrayLength(IoVariable::TessellationLevelInner), 2);
    EXPECT_EQ(IoMap::GetSpirvBuiltInArrayLength(IoVariable::UserDefined), 16);
    EXPECT_EQ(IoMap::GetSpirvBuiltInArrayLength(IoVariable::Position), 1);
}

TEST(IoMapTests, PerVertexRules)
{
    EXPECT_TRUE(IoMap::IsPerVertex(IoVariable::Position, ShaderStage::Geometry, false));
    // Only the last argument differs from the call above, and it alone turns the answer for the
    // geometry position from true to false.
    EXPECT_FALSE(IoMap::IsPerVertex(IoVariable::Position, ShaderStage::Geometry, true));
    EXPECT_FALSE(IoMap::IsPerVertex(IoVariable::FrontFacing, ShaderStage::Geometry, false));
    EXPECT_FALSE(IoMap::IsPerVertex(IoVariable::UserDefined, ShaderStage::Fragment, false));
    // An evaluation shader writes one vertex per invocation, so its outputs have no vertex index.
    // A control shader writes into the array of its output patch, and both tessellation stages
    // read arrays of vertices.
    EXPECT_FALSE(IoMap::IsPerVertexArrayBuiltIn(StorageKind::Output, ShaderStage::TessellationEvaluation));
    EXPECT_TRUE(IoMap::IsPerVertexArrayBuiltIn(StorageKind::Output, ShaderStage::TessellationControl));
    EXPECT_TRUE(IoMap::IsPerVertexArrayBuiltIn(StorageKind::Input, ShaderStage::TessellationEvaluation));
    EXPECT_FALSE(IoMap::IsPerVertexArrayBuiltIn(StorageKind::Input, ShaderStage::Vertex));

    EXPECT_EQ(IoMap::GetPerVertexStructFieldIndex(IoVariable::ClipDistance), 2);
    try
    {
        // Layer is a built-in but not a member of the per-vertex block, so it has no field index.
        IoMap::GetPerVertexStructFieldIndex(IoVariable::Layer);
        FAIL();
    }
    catch (const Quelmar::Common::ArgumentException& e)
    {
        EXPECT_STREQ(e.what(), "Invalid built-in variable Layer.");
    }
}

// Each variable belongs to the stages that have it: what a guest program of
// another stage names is left out of its module.
TEST(IoMapTests, AvailabilityFollowsTheStages)
{
    struct Case
    {
        IoVariable Variable;
        bool IsOutput;
        ShaderStage Stage;
        bool Expected;
    };
    // Neighbouring rows often differ in one field only, so a rule that ignored the stage or the
    // direction would fail: the outer tessellation level in the control stage exists as an output
    // but not as an input, and SubgroupLaneId is the reverse in the vertex stage. The two
    // UserDefined rows are false because the function answers for built-ins.
    const Case cases[] = {
        {IoVariable::ThreadId, false, ShaderStage::Compute, true},
        {IoVariable::ThreadId, false, ShaderStage::Fragment, false},
        {IoVariable::CtaId, false, ShaderStage::Vertex, false},
        {IoVariable::InvocationId, false, ShaderStage::TessellationControl, true},
        {IoVariable::InvocationId, false, ShaderStage::Geometry, true},
        {IoVariable::InvocationId, false, ShaderStage::TessellationEvaluation, false},
        {IoVariable::InvocationId, false, ShaderStage::Fragment, false},
        {IoVariable::Layer, true, ShaderStage::Vertex, true},
        {IoVariable::Layer, true, ShaderStage::TessellationControl, false},
        {IoVariable::Layer, false, ShaderStage::Fragment, true},
        {IoVariable::Position, false, ShaderStage::Vertex, false},
        {IoVariable::Position, true, ShaderStage::Compute, false},
        {IoVariable::ClipDistance, false, ShaderStage::Fragment, true},
        {IoVariable::FragmentOutputDepth, true, ShaderStage::Vertex, false},
        {IoVariable::TessellationLevelOuter, true, ShaderStage::TessellationControl, true},
        {IoVariable::TessellationLevelOuter, false, ShaderStage::TessellationControl, false},
        {IoVariable::UserDefined, false, ShaderStage::Compute, false},
        {IoVariable::UserDefined, true, ShaderStage::Fragment, false},
        {IoVariable::SubgroupLaneId, false, ShaderStage::Vertex, true},
        {IoVariable::SubgroupLaneId, true, ShaderStage::Vertex, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(IoMap::IsAvailable(c.Variable, c.Stage, c.IsOutput), c.Expected)
            << static_cast<int>(c.Variable) << (c.IsOutput ? " out" : " in") << " stage "
            << static_cast<int>(c.Stage);
    }
}

} // namespace
