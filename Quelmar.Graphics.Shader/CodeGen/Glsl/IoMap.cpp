/*
 * Maps an IR input or output variable to the GLSL text that names it and the type that text has.
 * GetGlslVariable is the entry point: fixed built-ins are answered straight from its switch, while
 * names that depend on stage, location or host support go to the helpers below it.
 * IsPerVertexBuiltIn is a separate question about the same variables, namely whether the name must
 * be reached through an array of vertices. Nothing is stored between calls, so a result depends on
 * the arguments alone.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/IoMap.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Translation/HostCapabilities.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

using IntermediateRepresentation::IoVariable;
using Translation::AggregateType;

IoMap::Variable IoMap::GetGlslVariable(const Translation::ShaderDefinitions& definitions,
                                       const Translation::HostCapabilities& capabilities, IoVariable ioVariable,
                                       std::int32_t location, std::int32_t component, bool isOutput,
                                       bool isPerPatch)
{
    // Short names for the table below. A type is an element type combined with a vector size or
    // the Array flag, and it has to match the GLSL declaration of the built-in, since it describes
    // the text returned beside it.
    constexpr AggregateType FP32 = AggregateType::FP32;
    constexpr AggregateType S32 = AggregateType::S32;
    constexpr AggregateType U32 = AggregateType::U32;
    constexpr AggregateType Vec2 = AggregateType::Vector2;
    constexpr AggregateType Vec3 = AggregateType::Vector3;
    constexpr AggregateType Vec4 = AggregateType::Vector4;
    constexpr AggregateType Array = AggregateType::Array;
    const bool ballot = capabilities.SupportsShaderBallot;
    switch (ioVariable)
    {
    case IoVariable::BackColorDiffuse:
        return {"gl_BackColor", FP32 | Vec4};
    case IoVariable::BackColorSpecular:
        return {"gl_BackSecondaryColor", FP32 | Vec4};
    case IoVariable::BaseInstance:
        return {"gl_BaseInstanceARB", S32};
    case IoVariable::BaseVertex:
        return {"gl_BaseVertexARB", S32};
    case IoVariable::ClipDistance:
        return {"gl_ClipDistance", FP32 | Array};
    case IoVariable::CtaId:
        return {"gl_WorkGroupID", U32 | Vec3};
    case IoVariable::DrawIndex:
        return {"gl_DrawIDARB", S32};
    case IoVariable::FogCoord:
        return {"gl_FogFragCoord", FP32};
    case IoVariable::FragmentCoord:
        return {"gl_FragCoord", FP32 | Vec4};
    case IoVariable::FragmentOutputColor:
        return GetFragmentOutputColorVariableName(definitions, location);
    case IoVariable::FragmentOutputDepth:
        return {"gl_FragDepth", FP32};
    case IoVariable::FrontColorDiffuse:
        return {"gl_FrontColor", FP32 | Vec4};
    case IoVariable::FrontColorSpecular:
        return {"gl_FrontSecondaryColor", FP32 | Vec4};
    case IoVariable::FrontFacing:
        return {"gl_FrontFacing", AggregateType::Bool};
    case IoVariable::GlobalId:
        return {"gl_GlobalInvocationID", U32 | Vec3};
    case IoVariable::InstanceId:
        return {"gl_InstanceID", S32};
    // Vulkan GLSL's gl_InstanceIndex includes the base instance while OpenGL's gl_InstanceID
    // starts at zero, so the two IR variables can't share a name.
    case IoVariable::InstanceIndex:
        return {"gl_InstanceIndex", S32};
    case IoVariable::InvocationId:
        return {"gl_InvocationID", S32};
    case IoVariable::Layer:
        return {"gl_Layer", S32};
    case IoVariable::PatchVertices:
        return {"gl_PatchVerticesIn", S32};
    case IoVariable::PointCoord:
        return {"gl_PointCoord", FP32 | Vec2};
    case IoVariable::PointSize:
        return {"gl_PointSize", FP32};
    case IoVariable::Position:
        return {"gl_Position", FP32 | Vec4};
    case IoVariable::PrimitiveId:
        return GetPrimitiveIdVariableName(definitions.Stage, isOutput);
    // The five masks differ just in two letters of the name, so the helper gets those letters and
    // builds the rest.
    case IoVariable::SubgroupEqMask:
        return GetSubgroupMaskVariableName(ballot, "Eq");
    case IoVariable::SubgroupGeMask:
        return GetSubgroupMaskVariableName(ballot, "Ge");
    case IoVariable::SubgroupGtMask:
        return GetSubgroupMaskVariableName(ballot, "Gt");
    case IoVariable::SubgroupLeMask:
        return GetSubgroupMaskVariableName(ballot, "Le");
    case IoVariable::SubgroupLtMask:
        return GetSubgroupMaskVariableName(ballot, "Lt");
    case IoVariable::SubgroupLaneId:
        return GetSubgroupInvocationIdVariableName(ballot);
    case IoVariable::TessellationCoord:
        return {"gl_TessCoord", FP32 | Vec3};
    case IoVariable::TessellationLevelInner:
        return {"gl_TessLevelInner", FP32 | Array};
    case IoVariable::TessellationLevelOuter:
        return {"gl_TessLevelOuter", FP32 | Array};
    case IoVariable::TextureCoord:
        return {"gl_TexCoord", FP32 | Vec4 | Array};
    case IoVariable::ThreadId:
        return {"gl_LocalInvocationID", U32 | Vec3};
    case IoVariable::ThreadKill:
        return {"gl_HelperInvocation", AggregateType::Bool};
    case IoVariable::UserDefined:
        return GetUserDefinedVariableName(definitions, location, component, isOutput, isPerPatch);
    case IoVariable::VertexId:
        return {"gl_VertexID", S32};
    case IoVariable::VertexIndex:
        return {"gl_VertexIndex", S32};
    case IoVariable::ViewportIndex:
        return {"gl_ViewportIndex", S32};
    case IoVariable::ViewportMask:
        return {"gl_ViewportMask", S32 | Array};
    // Leaves Name empty and Type Invalid, so a caller has to test Name before using it.
    default:
        return {};
    }
}

// First filters by variable, then by stage and direction. A variable outside the list gives false
// in every stage.
bool IoMap::IsPerVertexBuiltIn(ShaderStage stage, IoVariable ioVariable, bool isOutput)
{
    switch (ioVariable)
    {
    case IoVariable::ClipDistance:
    case IoVariable::Layer:
    case IoVariable::PointCoord:
    case IoVariable::PointSize:
    case IoVariable::Position:
    case IoVariable::ViewportIndex:
    case IoVariable::ViewportMask:
        break;
    default:
        return false;
    }
    // Tessellation control is the stage that writes an array of output vertices through gl_out[].
    // The others assign the built-in directly, as in a vertex shader's plain gl_Position.
    if (isOutput)
    {
        return stage == ShaderStage::TessellationControl;
    }
    // These three stages take a whole patch or primitive as input, so their built-ins arrive one
    // per vertex in gl_in[].
    return stage == ShaderStage::TessellationControl || stage == ShaderStage::TessellationEvaluation ||
           stage == ShaderStage::Geometry;
}

IoMap::Variable IoMap::GetFragmentOutputColorVariableName(const Translation::ShaderDefinitions& definitions,
                                                          std::int32_t location)
{
    // A negative location stands for no particular output: the name stays without a number and the
    // type is that of output 0. Location 2 gives "out_attr2" with the type of output 2.
    if (location < 0)
    {
        return {"out_attr", definitions.GetFragmentOutputColorType(0)};
    }
    return {"out_attr" + std::to_string(location), definitions.GetFragmentOutputColorType(location)};
}

IoMap::Variable IoMap::GetPrimitiveIdVariableName(ShaderStage stage, bool isOutput)
{
    // A geometry shader has two distinct variables: it reads the incoming ID as gl_PrimitiveIDIn
    // and writes gl_PrimitiveID for the next stage. The other stages use gl_PrimitiveID.
    return {stage == ShaderStage::Geometry && !isOutput ? "gl_PrimitiveIDIn" : "gl_PrimitiveID",
            AggregateType::S32};
}

IoMap::Variable IoMap::GetSubgroupMaskVariableName(bool supportsShaderBallot, const char* letters)
{
    // The ARB masks are 64-bit integers, so they are split into a uvec2 of 32-bit words. "Eq"
    // gives "unpackUint2x32(gl_SubGroupEqMaskARB)", which is an expression and not a bare
    // identifier.
    if (supportsShaderBallot)
    {
        return {"unpackUint2x32(gl_SubGroup" + std::string(letters) + "MaskARB)",
                AggregateType::U32 | AggregateType::Vector2};
    }
    // The KHR masks are uvec4 already and need no unpacking. The vector size thus differs between
    // the two branches, and a caller must go by the returned Type. Note the spelling too:
    // "SubGroup" in ARB names, "Subgroup" here.
    return {"gl_Subgroup" + std::string(letters) + "Mask", AggregateType::U32 | AggregateType::Vector4};
}

IoMap::Variable IoMap::GetSubgroupInvocationIdVariableName(bool supportsShaderBallot)
{
    return {supportsShaderBallot ? "gl_SubGroupInvocationARB" : "gl_SubgroupInvocationID", AggregateType::U32};
}

IoMap::Variable IoMap::GetUserDefinedVariableName(const Translation::ShaderDefinitions& definitions,
                                                  std::int32_t location, std::int32_t component, bool isOutput,
                                                  bool isPerPatch)
{
    // Per-patch wins over the direction, so patch inputs and outputs share one prefix. The
    // trailing underscore keeps them distinct, as in "patch_attr_3" beside "out_attr3".
    std::string name = isPerPatch ? "patch_attr_" : isOutput ? "out_attr" : "in_attr";
    // Without a location the bare prefix is the name, and location 0 supplies the type.
    if (location < 0)
    {
        return {name, definitions.GetUserDefinedType(0, isOutput)};
    }
    name += std::to_string(location);
    // With transform feedback, a component that is captured on its own has its own variable,
    // marked by a letter: location 3, component 1 gives "out_attr3_y". A component count other
    // than 1 keeps the plain "out_attr3". The text here must agree with the declarations, or the
    // shader won't compile.
    if (definitions.HasTransformFeedbackOutputs(isOutput) &&
        definitions.GetTransformFeedbackOutputComponents(location, component) == 1)
    {
        // Masking with 3 keeps the component within 0 to 3, so ComponentLetter can't throw from
        // here; component 5 gives "y".
        name += "_";
        name += ComponentLetter(component & 3);
    }
    return {name, definitions.GetUserDefinedType(location, isOutput)};
}

char IoMap::ComponentLetter(std::int32_t component)
{
    // The check matters because index 4 would pick the string's terminating null and slip it into
    // the shader text unnoticed.
    if (component < 0 || component > 3)
    {
        throw Common::IndexOutOfRangeException();
    }
    return "xyzw"[component];
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
