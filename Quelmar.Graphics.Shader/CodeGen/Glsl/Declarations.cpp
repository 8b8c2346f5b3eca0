/*
 * Prints what a GLSL program needs ahead of its function bodies, and the local variables at the
 * head of a body. Declare walks the program once to learn which instructions it uses, then writes
 * version and extensions, resources, stage layouts, user inputs and outputs, and finally the
 * helper functions. DeclareLocals is a separate step for one function at a time. The text and its
 * indentation live in the context passed to every step, and the names of locals in its
 * OperandManager, so the order of calls is the order of the text.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Declarations.h"

#include "Quelmar.Common/EmbeddedResources.h"
#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/IoMap.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/NumberFormatter.h"
#include "Quelmar.Graphics.Shader/InputTopology.h"
#include "Quelmar.Graphics.Shader/OutputTopology.h"
#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/IoDefinition.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"
#include "Quelmar.Graphics.Shader/TessPatchType.h"
#include "Quelmar.Graphics.Shader/TessSpacing.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"
#include "Quelmar.Graphics.Shader/TextureUsageFlags.h"
#include "Quelmar.Graphics.Shader/Translation/AttributeUsage.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <unordered_set>
#include <vector>

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::StorageKind;
using StructuredIr::AstOperand;
using StructuredIr::IAstNode;
using StructuredIr::IoDefinition;
using Translation::AggregateType;
using Translation::ShaderDefinitions;

namespace
{

// The callers put the separators into `before` and `after`, so that a left-out set leaves no stray
// comma: set 2 becomes "set = 2, " ahead of a binding, or ", set = 2" behind one. Where
// GraphicsApi is not 1 the result is empty.
std::string SetPart(const CodeGenContext& context, std::int32_t set, const char* before, const char* after)
{
    return context.GraphicsApi == 1 ? before + std::to_string(set) + after : "";
}

std::string ArrayPart(std::int32_t length)
{
    // Length 1 gets no brackets and is declared as a single object, 0 gives an unsized array, and
    // 4 gives the length in brackets. A negative length is treated like 1.
    if (length > 1)
    {
        return "[" + NumberFormatter::FormatInt(length) + "]";
    }
    return length == 0 ? "[]" : "";
}

bool HasArrayFlag(AggregateType type)
{
    return (type & AggregateType::Array) != AggregateType::Invalid;
}

// Transform feedback is captured: the table of output slots is there.
bool HasTransformFeedbackTable(const ShaderDefinitions& definitions)
{
    return definitions.TransformFeedbackEnabled && !definitions.TransformFeedbackOutputs.empty();
}

// A header may give 0 output vertices or invocations; GLSL takes neither,
// and the module uses 1.
std::int32_t AtLeastOne(std::int32_t count)
{
    return std::max(count, 1);
}

bool IsPreFragmentStage(ShaderStage stage)
{
    // This compares the numeric order of ShaderStage, so the stages that run before the fragment
    // stage must stay below it in the enum. Compute is ruled out by name, whichever side of
    // Fragment it lies on.
    return stage != ShaderStage::Compute && stage < ShaderStage::Fragment;
}

// ", xfb_buffer = B, xfb_offset = O, xfb_stride = S" for a written slot.
std::string TransformFeedbackPart(const ShaderDefinitions& definitions, std::int64_t slot)
{
    // A slot outside the table, or one not marked Valid, is not captured and gives empty text, so
    // a caller can append the result without a test. The text begins with ", " because it normally
    // follows another qualifier; a caller that puts it first has to cut these two characters off.
    if (slot < 0 || slot >= static_cast<std::int64_t>(definitions.TransformFeedbackOutputs.size()))
    {
        return "";
    }
    const ShaderDefinitions::TransformFeedbackOutput& output =
        definitions.TransformFeedbackOutputs[static_cast<std::size_t>(slot)];
    if (!output.Valid)
    {
        return "";
    }
    return ", xfb_buffer = " + std::to_string(output.Buffer) + ", xfb_offset = " + std::to_string(output.Offset) +
           ", xfb_stride = " + std::to_string(output.Stride);
}

std::string VectorTypeByCount(std::int32_t count)
{
    switch (count)
    {
    case 2:
        return "vec2";
    case 3:
        return "vec3";
    case 4:
        return "vec4";
    // One component is a plain float, and so is any count outside 2 to 4.
    default:
        return "float";
    }
}

Declarations::IoList SortedByLocation(Declarations::IoList list)
{
    // The parameter is a copy, so the caller's list keeps its order. The stable sort leaves
    // several components of one location in the order in which they came.
    std::stable_sort(list.begin(), list.end(),
                     [](const IoDefinition& a, const IoDefinition& b) { return a.Location < b.Location; });
    return list;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    // The search goes on behind the inserted text, so a replacement that itself contains `from` is
    // not replaced again. `from` must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    {
        text.replace(at, from.size(), to);
    }
}

// Calls `visit` once for every node under `root` (statements, conditions and
// expression trees), in program order: a node before what it holds, a
// block's condition before its statements. A node met again (operands and
// conditions are shared) is skipped. The nodes still to visit wait on a
// stack of their own, as a condition can chain thousands of operations.
template <typename Visit>
void ForEachNode(const IAstNode* root, std::unordered_set<const IAstNode*>& seen, Visit& visit)
{
    std::vector<const IAstNode*> pending{root};
    while (!pending.empty())
    {
        const IAstNode* node = pending.back();
        pending.pop_back();
        // Null is accepted here, both as the root and as a part of a node, so what is pushed below
        // needs no test. `seen` belongs to the caller: with the same set passed to several calls,
        // a node met under one root is skipped under the next.
        if (node == nullptr || !seen.insert(node).second)
        {
            continue;
        }
        visit(node);
        // What the node holds goes on in order, then is turned round so that
        // its first part is taken next.
        const std::size_t first = pending.size();
        if (const auto* operation = StructuredIr::AstCast<StructuredIr::AstOperation>(node))
        {
            pending.insert(pending.end(), operation->Sources().begin(), operation->Sources().end());
        }
        else if (const auto* assignment = StructuredIr::AstCast<StructuredIr::AstAssignment>(node))
        {
            pending.push_back(assignment->Destination());
            pending.push_back(assignment->Source());
        }
        else if (const auto* block = StructuredIr::AstCast<StructuredIr::AstBlock>(node))
        {
            pending.push_back(block->Condition());
            for (IAstNode* child : *block)
            {
                pending.push_back(child);
            }
        }
        // For a block with condition C and statements S1 and S2, the stack gains C, S1, S2 and is
        // turned to S2, S1, C. C is popped first, and everything below it is visited before S1 is
        // taken. Only the part from `first` on is turned, since the nodes under it belong to later
        // places in the program.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
}

// The instructions the program's functions use, with their type flags as
// given and without them, gathered in one walk over the program for all the
// questions the preamble asks.
class UsedInstructions
{
public:
    explicit UsedInstructions(const StructuredIr::StructuredProgramInfo& info)
    {
        auto visit = [this](const IAstNode* node)
        {
            if (const auto* operation = StructuredIr::AstCast<StructuredIr::AstOperation>(node))
            {
                // Minimum | FP32 goes into exact_ as it is and into masked_ as plain Minimum. A
                // question about Minimum is then answered for every type at once, while an exact
                // one can tell FP32 from FP64.
                exact_.insert(operation->Inst);
                masked_.insert(operation->Inst & Instruction::Mask);
            }
        };
        // One set serves all functions, so a subtree they share is walked once. That loses
        // nothing, as the question is whether the program uses an instruction, not which function
        // does.
        std::unordered_set<const IAstNode*> seen;
        for (const StructuredIr::StructuredFunction* function : info.Functions)
        {
            if (function != nullptr)
            {
                ForEachNode(function->MainBlock, seen, visit);
            }
        }
    }

    // Whether one of the instructions is used; with `exact`, with its type
    // flags as given, else whatever its flags.
    bool AnyOf(std::initializer_list<Instruction> instructions, bool exact = false) const
    {
        // Without `exact`, the instructions asked for must carry no type flags: masked_ holds none
        // that do, so such a question would find nothing.
        const std::unordered_set<Instruction>& used = exact ? exact_ : masked_;
        return std::any_of(instructions.begin(), instructions.end(),
                           [&used](Instruction inst) { return used.contains(inst); });
    }

private:
    std::unordered_set<Instruction> exact_;
    std::unordered_set<Instruction> masked_;
};

// The qualifier of a fragment input at `location` from the program's input
// map: "flat ", "noperspective " or nothing (perspective). Other stages
// have none.
std::string InterpolationQualifier(const ShaderDefinitions& definitions, std::int32_t location)
{
    // The range test also guards the index into the input map below. The words returned end in a
    // blank, so callers can put them straight before "in".
    if (definitions.Stage != ShaderStage::Fragment || location < 0 || location >= 32)
    {
        return "";
    }
    // GLSL gives a declaration one interpolation, so the first used type of the location decides
    // for all its components.
    switch (definitions.ImapTypes[static_cast<std::size_t>(location)].GetFirstUsedType())
    {
    case Translation::PixelImap::Constant:
        return "flat ";
    case Translation::PixelImap::ScreenLinear:
        return "noperspective ";
    default:
        return "";
    }
}

// A program whose user inputs (or outputs) are one indexed array addresses
// its per-patch attributes the same way: one array of them, "patch_attr_",
// whose element N sits at per-patch location N, as in the module. Returns
// whether it declared that array.
bool DeclarePerPatchArray(CodeGenContext& context, bool isOutput, bool any)
{
    const bool indexed =
        isOutput ? context.Definitions.OutputAttributesIndexed : context.Definitions.InputAttributesIndexed;
    // With no per-patch attribute in use nothing is declared, and false sends the caller on to its
    // own loop, which then has an empty list to go through.
    if (!indexed || !any)
    {
        return false;
    }
    // Location of element 0; each vec4 element takes one location, so the 16 elements fill the 16
    // from here on. Input and output can share the name patch_attr_, because GLSL has `patch out`
    // only in tessellation control and `patch in` only in tessellation evaluation programs.
    const std::int32_t location = context.AttributeUsage.GetPerPatchAttributeLocation(0);
    context.WriteLine("layout (location = " + std::to_string(location) + ") patch " + (isOutput ? "out" : "in") +
                      " vec4 patch_attr_[16];");
    context.WriteBlankLine();
    return true;
}

} // namespace

void Declarations::Declare(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info)
{
    const ShaderDefinitions& definitions = context.Definitions;
    const Translation::HostCapabilities& host = context.HostCapabilities;
    const ShaderStage stage = definitions.Stage;

    // GLSL wants #version ahead of everything else and the #extension lines ahead of the first
    // declaration, so nothing may be written to the context before this call, and a new extension
    // belongs above the constant `undef`.
    context.WriteLine(context.GraphicsApi == 1 ? "#version 460 core" : "#version 450 core");
    // With "enable", a compiler that lacks an extension warns and carries on, where "require"
    // would make it an error. That is why extensions can be listed here without knowing that the
    // program needs them.
    context.WriteLine("#extension GL_ARB_gpu_shader_int64 : enable");
    // The two families name their built-ins differently. AppendHelperFunction picks names by the
    // same capability, so both places must keep choosing alike, or a helper would use a built-in
    // whose extension is not enabled.
    if (host.SupportsShaderBallot)
    {
        context.WriteLine("#extension GL_ARB_shader_ballot : enable");
    }
    else
    {
        context.WriteLine("#extension GL_KHR_shader_subgroup_basic : enable");
        context.WriteLine("#extension GL_KHR_shader_subgroup_ballot : enable");
        context.WriteLine("#extension GL_KHR_shader_subgroup_shuffle : enable");
    }
    // Shuffles exist only as subgroup functions (the ARB read of another
    // invocation wants a uniform index): the program asks for the subgroup
    // extensions that declare the ones it uses.
    const UsedInstructions used(info);
    const bool shuffle = used.AnyOf({Instruction::Shuffle, Instruction::ShuffleXor});
    const bool shuffleRelative = used.AnyOf({Instruction::ShuffleUp, Instruction::ShuffleDown});
    // Hosts without ballot support have basic and shuffle enabled by the branch above, so only
    // ballot hosts add them here. A program with ShuffleUp alone gets basic here and the relative
    // extension below, but not the plain shuffle one.
    if (host.SupportsShaderBallot && (shuffle || shuffleRelative))
    {
        context.WriteLine("#extension GL_KHR_shader_subgroup_basic : enable");
        if (shuffle)
        {
            context.WriteLine("#extension GL_KHR_shader_subgroup_shuffle : enable");
        }
    }
    if (shuffleRelative)
    {
        context.WriteLine("#extension GL_KHR_shader_subgroup_shuffle_relative : enable");
    }
    context.WriteLine("#extension GL_ARB_shader_group_vote : enable");
    // Allows loads from an image declared without a format, which DeclareImages produces when the
    // format has no GLSL name.
    context.WriteLine("#extension GL_EXT_shader_image_load_formatted : enable");
    context.WriteLine("#extension GL_EXT_texture_shadow_lod : enable");
    if (stage == ShaderStage::Compute)
    {
        context.WriteLine("#extension GL_ARB_compute_shader : enable");
    }
    else if (stage == ShaderStage::Fragment)
    {
        if (host.SupportsFragmentShaderInterlock)
        {
            context.WriteLine("#extension GL_ARB_fragment_shader_interlock : enable");
        }
        else if (host.SupportsFragmentShaderOrdering)
        {
            context.WriteLine("#extension GL_INTEL_fragment_shader_ordering : enable");
        }
    }
    else
    {
        if (stage == ShaderStage::Vertex)
        {
            context.WriteLine("#extension GL_ARB_shader_draw_parameters : enable");
        }
        // Lets vertex and tessellation evaluation programs write gl_Layer and gl_ViewportIndex,
        // which core GLSL keeps for geometry programs. The line goes to every stage other than
        // compute and fragment.
        context.WriteLine("#extension GL_ARB_shader_viewport_layer_array : enable");
    }
    // Both the program and the host must take part. A passthrough program on a host without the
    // extension is declared as an ordinary geometry program, with an output layout of its own.
    // DeclareInputAttribute tests the same pair for its "passthrough" qualifier, so the two have
    // to change together.
    const bool passthrough = definitions.GpPassthrough && host.SupportsGeometryShaderPassthrough;
    if (passthrough)
    {
        context.WriteLine("#extension GL_NV_geometry_shader_passthrough : enable");
    }
    if (host.SupportsViewportMask)
    {
        context.WriteLine("#extension GL_NV_viewport_array2 : enable");
    }
    context.WriteLine("#pragma optionNV(fastmath off)");
    context.WriteBlankLine();
    context.WriteLine("const int undef = 0;");
    context.WriteBlankLine();

    // Uniform and storage blocks differ here just in their keyword. Resources go ahead of the
    // helpers and function bodies because GLSL needs a name declared before its first use.
    DeclareBuffers(context, context.Properties.ConstantBuffers(), "uniform");
    DeclareBuffers(context, context.Properties.StorageBuffers(), "buffer");
    DeclareMemories(context, context.Properties.LocalMemories(), false);
    DeclareMemories(context, context.Properties.SharedMemories(), true);
    DeclareSamplers(context, context.Properties.Textures());
    DeclareImages(context, context.Properties.Images());

    switch (stage)
    {
    case ShaderStage::Compute:
        context.WriteLine("layout (local_size_x = " + NumberFormatter::FormatInt(definitions.ComputeLocalSizeX) +
                          ", local_size_y = " + NumberFormatter::FormatInt(definitions.ComputeLocalSizeY) +
                          ", local_size_z = " + NumberFormatter::FormatInt(definitions.ComputeLocalSizeZ) + ") in;");
        context.WriteBlankLine();
        break;
    case ShaderStage::TessellationControl:
        // The same count means two things: the vertices of the output patch here, the invocations
        // per primitive for a geometry program.
        context.WriteLine("layout (vertices = " + std::to_string(AtLeastOne(definitions.ThreadsPerInputPrimitive)) +
                          ") out;");
        context.WriteBlankLine();
        break;
    case ShaderStage::TessellationEvaluation:
    {
        // The inequality turns the winding round when GraphicsApi is 1: a clockwise program gives
        // true != true, which is false, and prints "ccw". For another value it gives true != false
        // and prints "cw".
        const bool clockwise = definitions.GraphicsState.TessellationClockwise != (context.GraphicsApi == 1);
        context.WriteLine("layout (" + TessPatchTypeExtensions::GetGlsl(definitions.GraphicsState.TessellationPatchType) +
                          ", " + TessSpacingExtensions::GetGlsl(definitions.GraphicsState.TessellationSpacing) + ", " +
                          (clockwise ? "cw" : "ccw") + ") in;");
        context.WriteBlankLine();
        break;
    }
    case ShaderStage::Geometry:
        context.WriteLine("layout (invocations = " + std::to_string(AtLeastOne(definitions.ThreadsPerInputPrimitive)) +
                          ", " +
                          InputTopologyExtensions::GetGlslString(definitions.GraphicsState.Topology) + ") in;");
        // With passthrough, the output primitive and its vertex count follow from the input
        // primitive, so the layout with max_vertices is printed only in the other branch.
        if (passthrough)
        {
            // The redeclared input block keeps its instance name: without
            // it the members would name the inputs, and a program that
            // also writes the vertex outputs would assign to inputs.
            context.WriteLine("layout (passthrough) in gl_PerVertex");
            context.EnterScope();
            context.WriteLine("vec4 gl_Position;");
            context.WriteLine("float gl_PointSize;");
            context.WriteLine("float gl_ClipDistance[];");
            context.LeaveScope(" gl_in[];");
        }
        else
        {
            context.WriteLine("layout (" + OutputTopologyExtensions::GetGlslString(definitions.OutputTopology) +
                              ", max_vertices = " + std::to_string(AtLeastOne(definitions.MaxOutputVertices)) +
                              ") out;");
        }
        context.WriteBlankLine();
        break;
    default:
        break;
    }

    if (stage != ShaderStage::Compute)
    {
        IoList inputs;
        IoList outputs;
        IoList inputsPerPatch;
        IoList outputsPerPatch;
        // Colour targets of a fragment program are recorded under a variable of their own, while
        // the other stages record their outputs as UserDefined.
        const IoVariable outputVariable =
            stage == ShaderStage::Fragment ? IoVariable::FragmentOutputColor : IoVariable::UserDefined;
        // Definitions that match none of the four cases, such as built-ins, are passed over: GLSL
        // declares those itself. The per-patch lists are filled by storage kind, so for stages
        // without patches they stay empty and print nothing.
        for (const IoDefinition& definition : info.IoDefinitions)
        {
            if (definition.StorageKind == StorageKind::Input && definition.IoVariable == IoVariable::UserDefined)
            {
                inputs.push_back(definition);
            }
            else if (definition.StorageKind == StorageKind::Output && definition.IoVariable == outputVariable)
            {
                outputs.push_back(definition);
            }
            else if (definition.StorageKind == StorageKind::InputPerPatch &&
                     definition.IoVariable == IoVariable::UserDefined)
            {
                inputsPerPatch.push_back(definition);
            }
            else if (definition.StorageKind == StorageKind::OutputPerPatch &&
                     definition.IoVariable == IoVariable::UserDefined)
            {
                outputsPerPatch.push_back(definition);
            }
        }
        // The lists are handed on even when empty, because a program with indexed attributes gets
        // its whole array whatever the list holds.
        DeclareInputAttributes(context, inputs);
        DeclareOutputAttributes(context, outputs);
        DeclareInputAttributesPerPatch(context, inputsPerPatch);
        DeclareOutputAttributesPerPatch(context, outputsPerPatch);

        if (HasTransformFeedbackTable(definitions) && IsPreFragmentStage(stage))
        {
            // The position attribute starts at byte 0x70 of the attribute
            // space: slot 28.
            std::string part = TransformFeedbackPart(definitions, 28);
            // The slots count 32-bit words: 0x70 is 112, and 112 / 4 = 28. An empty part means
            // that the position is not captured, and the built-in block then stays as GLSL
            // declares it.
            if (!part.empty())
            {
                // A re-declared block keeps only the members it names: the
                // other built-ins the program writes are named too. An
                // offset on the block would capture them all after the
                // position, over what the buffer holds there: with more
                // members than the position, only the position takes one.
                auto writes = [&info](IoVariable variable)
                {
                    // Built-ins are looked up under location 0 and component 0, so a definition
                    // recorded with other numbers would not be found.
                    return info.IoDefinitions.Contains(IoDefinition{StorageKind::Output, variable, 0, 0});
                };
                const bool pointSize = writes(IoVariable::PointSize);
                const bool clipDistance = writes(IoVariable::ClipDistance);
                if (pointSize || clipDistance)
                {
                    // The index needs no test of its own: a part that is not empty has already
                    // shown that slot 28 lies in the table and is valid.
                    const ShaderDefinitions::TransformFeedbackOutput& position =
                        definitions.TransformFeedbackOutputs[28];
                    context.WriteLine("layout (xfb_buffer = " + std::to_string(position.Buffer) +
                                      ", xfb_stride = " + std::to_string(position.Stride) +
                                      ") out gl_PerVertex");
                    context.EnterScope();
                    context.WriteLine("layout (xfb_offset = " + std::to_string(position.Offset) +
                                      ") vec4 gl_Position;");
                }
                else
                {
                    // substr(2) drops the leading ", ", as nothing stands before the part here.
                    // The offset may sit on the block in this branch because gl_Position is its
                    // one member, so no other can be captured behind it.
                    context.WriteLine("layout (" + part.substr(2) + ") out gl_PerVertex");
                    context.EnterScope();
                    context.WriteLine("vec4 gl_Position;");
                }
                if (pointSize)
                {
                    context.WriteLine("float gl_PointSize;");
                }
                if (clipDistance)
                {
                    context.WriteLine("float gl_ClipDistance[];");
                }
                // A tessellation control program writes its built-in outputs per vertex, so the
                // block is an array and needs the instance name gl_out. In the other stages the
                // members are reached by their bare names.
                context.LeaveScope(stage == ShaderStage::TessellationControl ? " gl_out[];" : ";");
            }
        }
    }

    if (stage == ShaderStage::Fragment)
    {
        if (definitions.GraphicsState.EarlyFragmentTests)
        {
            context.WriteLine("layout (early_fragment_tests) in;");
            context.WriteBlankLine();
        }
        // GLSL counts gl_FragCoord from the lower left unless it is redeclared. The redeclaration
        // has to come before any use of the variable, hence its place ahead of the helpers and
        // functions.
        if (definitions.GraphicsState.OriginUpperLeft)
        {
            context.WriteLine("layout (origin_upper_left) in vec4 gl_FragCoord;");
            context.WriteBlankLine();
        }
    }

    using StructuredIr::HelperFunctionsMask;
    // Two sources decide which helpers are appended: the flags gathered in the program info for
    // these three, and the instruction walk for the rest. A helper is left out unless it is asked
    // for, and it must be printed before the functions, as GLSL cannot call a function it has not
    // yet seen.
    if ((info.UsedHelperFunctions & HelperFunctionsMask::MultiplyHighS32) != HelperFunctionsMask::None)
    {
        AppendHelperFunction(context, "Quelmar.Graphics.Shader/CodeGen/Glsl/HelperFunctions/MultiplyHighS32.glsl");
    }
    if ((info.UsedHelperFunctions & HelperFunctionsMask::MultiplyHighU32) != HelperFunctionsMask::None)
    {
        AppendHelperFunction(context, "Quelmar.Graphics.Shader/CodeGen/Glsl/HelperFunctions/MultiplyHighU32.glsl");
    }
    if ((info.UsedHelperFunctions & HelperFunctionsMask::SwizzleAdd) != HelperFunctionsMask::None)
    {
        AppendHelperFunction(context, "Quelmar.Graphics.Shader/CodeGen/Glsl/HelperFunctions/SwizzleAdd.glsl");
    }
    // Texture samples read a NaN coordinate as 0, through a function so
    // that the coordinate's text is printed once.
    if (used.AnyOf({Instruction::TextureSample}))
    {
        AppendHelperFunction(context, "Quelmar.Graphics.Shader/CodeGen/Glsl/HelperFunctions/NanToZero.glsl");
    }
    // Float not-equal comparisons are ordered; each width its own overload,
    // so that a program without doubles names none.
    if (used.AnyOf({Instruction::CompareNotEqual | Instruction::FP32}, true))
    {
        AppendHelperFunction(context, "Quelmar.Graphics.Shader/CodeGen/Glsl/HelperFunctions/OrderedNotEqualF32.glsl");
    }
    // The question is exact because the plain instruction would also match integer comparisons,
    // and would bring a helper with doubles into programs that have none.
    if (used.AnyOf({Instruction::CompareNotEqual | Instruction::FP64}, true))
    {
        AppendHelperFunction(context, "Quelmar.Graphics.Shader/CodeGen/Glsl/HelperFunctions/OrderedNotEqualF64.glsl");
    }
    // Float minimum, maximum and clamp pass over a NaN operand: one helper
    // for each operation and width the program uses.
    struct NanPassingHelper
    {
        Instruction Inst;
        const char* Resource;
    };
    // Each row ties an instruction, type flag included, to a file in the helper folder. A row
    // whose file is not embedded goes unnoticed until a program uses that instruction, when
    // AppendHelperFunction throws.
    static const NanPassingHelper NanPassingHelpers[] = {
        {Instruction::Minimum | Instruction::FP32, "FMinimumF32.glsl"},
        {Instruction::Minimum | Instruction::FP64, "FMinimumF64.glsl"},
        {Instruction::Maximum | Instruction::FP32, "FMaximumF32.glsl"},
        {Instruction::Maximum | Instruction::FP64, "FMaximumF64.glsl"},
        {Instruction::Clamp | Instruction::FP32, "FClampF32.glsl"},
        {Instruction::Clamp | Instruction::FP64, "FClampF64.glsl"},
    };
    for (const NanPassingHelper& helper : NanPassingHelpers)
    {
        // Integer minimum, maximum and clamp carry other type flags and so match no row.
        if (used.AnyOf({helper.Inst}, true))
        {
            AppendHelperFunction(context, std::string("Quelmar.Graphics.Shader/CodeGen/Glsl/HelperFunctions/") +
                                              helper.Resource);
        }
    }
}

void Declarations::DeclareLocals(CodeGenContext& context, const StructuredIr::StructuredFunction& function)
{
    // The function's own list comes first, then the locals met in its statements. The vector may
    // hold the same operand many times; it fixes the order of the declarations, and duplicates are
    // dropped later.
    std::vector<const AstOperand*> locals(function.Locals.begin(), function.Locals.end());
    // The set starts empty for each function, unlike the one shared by the instruction walk: a
    // node that an earlier function also holds must be met again, since its locals need a
    // declaration in this scope too.
    std::unordered_set<const IAstNode*> seen;
    auto collect = [&locals](const IAstNode* node)
    {
        const auto* operand = StructuredIr::AstCast<AstOperand>(node);
        if (operand != nullptr && operand->IsLocal())
        {
            locals.push_back(operand);
        }
    };
    ForEachNode(function.MainBlock, seen, collect);

    std::unordered_set<const AstOperand*> declared;
    for (const AstOperand* local : locals)
    {
        // Operands are compared by address, so two objects count as two locals even if they look
        // alike.
        if (!declared.insert(local).second)
        {
            continue;
        }
        // A local shared with a function printed before keeps its name and
        // is declared again in this function's scope.
        std::string name = context.OperandManager.IsDeclared(local)
                               ? context.OperandManager.GetExpression(context, *local)
                               : context.OperandManager.DeclareLocal(local);
        // The type asks for "precise" because locals hold computed values; GetVarTypeName drops
        // the word for types that are not floating point and for hosts with reduced precision.
        context.WriteLine(GetVarTypeName(context, local->VarType, true) + " " + name + ";");
    }
}

std::string Declarations::GetVarTypeName(CodeGenContext& context, AggregateType type, bool precise)
{
    // Reduced precision wins over what the caller asked for, so callers can pass true without
    // looking at the host.
    if (context.HostCapabilities.ReducedPrecision)
    {
        precise = false;
    }
    // The rows must follow the order of AggregateType from Bool to U32, since the row is found by
    // subtracting Bool; the columns are one to four components.
    static const char* const Names[][4] = {
        {"bool", "bvec2", "bvec3", "bvec4"},   {"float", "vec2", "vec3", "vec4"},
        {"double", "dvec2", "dvec3", "dvec4"}, {"int", "ivec2", "ivec3", "ivec4"},
        {"uint", "uvec2", "uvec3", "uvec4"},
    };
    const auto bits = static_cast<std::uint32_t>(type);
    const std::uint32_t element = bits & 0xFF;
    // Bits 8 and 9 hold the component count less one: 0 is a scalar and 3 a vector of four. A
    // float type with 3 there reads column 3 of its row, "vec4".
    const std::uint32_t count = (bits >> 8) & 3;
    // Bits above 9 have no place in a type name and lead to the exception at the end. This is why
    // the callers for buffers and memories strip the Array flag and print the brackets themselves.
    if ((bits & ~0x3FFu) == 0)
    {
        // Void has no vector form: with a component count other than 0 it falls through to the
        // exception.
        if (element == static_cast<std::uint32_t>(AggregateType::Void) && count == 0)
        {
            return "void";
        }
        if (element >= static_cast<std::uint32_t>(AggregateType::Bool) &&
            element <= static_cast<std::uint32_t>(AggregateType::U32))
        {
            std::string name = Names[element - static_cast<std::uint32_t>(AggregateType::Bool)][count];
            // Doubles are as exact as floats: without "precise" a compiler
            // may fuse their products and sums, which the guest never does.
            const bool isFloat = element == static_cast<std::uint32_t>(AggregateType::FP32) ||
                                 element == static_cast<std::uint32_t>(AggregateType::FP64);
            return precise && isFloat ? "precise " + name : name;
        }
    }
    throw Common::ArgumentException("Invalid variable type \"" + Common::EnumToString(type) + "\".");
}

void Declarations::DeclareBuffers(CodeGenContext& context, const StructuredIr::ShaderProperties::BufferMap& buffers,
                                  std::string_view declType)
{
    for (const auto& entry : buffers)
    {
        const StructuredIr::BufferDefinition& buffer = entry.Value;
        const char* layout = buffer.Layout == StructuredIr::BufferLayout::Std140 ? "std140" : "std430";
        // The block is called "_" plus the name and its instance has the plain name, so a field is
        // reached as name.field, and equal field names in two blocks do not clash.
        context.WriteLine("layout (" + SetPart(context, buffer.Set, "set = ", ", ") +
                          "binding = " + std::to_string(buffer.Binding) + ", " + layout + ") " + std::string(declType) +
                          " _" + buffer.Name);
        context.EnterScope();
        // The members lie where the module puts them, which is not always
        // where the block layout would (a std140 scalar there takes 16
        // bytes): a block of several members names every offset.
        const std::vector<StructuredIr::BufferMemberLayout> members =
            StructuredIr::ShaderProperties::GetBufferLayout(buffer);
        for (std::size_t i = 0; i < members.size(); i++)
        {
            // Layout and fields are matched by index, so entry i of the computed layout must
            // describe field i of the structure.
            const StructuredIr::StructureField& field = buffer.Type->Fields[i];
            const std::string offset =
                members.size() > 1 ? "layout (offset = " + std::to_string(members[i].Offset) + ") " : "";
            if (HasArrayFlag(field.Type))
            {
                // Without a positive length the brackets stay empty. In a storage block GLSL takes
                // such an array as the last member and sizes it by the bound buffer.
                std::string length = field.ArrayLength > 0 ? std::to_string(field.ArrayLength) : "";
                context.WriteLine(offset + GetVarTypeName(context, field.Type & ~AggregateType::Array, true) + " " +
                                  field.Name + "[" + length + "];");
            }
            else
            {
                context.WriteLine(offset + GetVarTypeName(context, field.Type, true) + " " + field.Name + ";");
            }
        }
        context.LeaveScope(" " + buffer.Name + ";");
        context.WriteBlankLine();
    }
}

void Declarations::DeclareMemories(CodeGenContext& context, const StructuredIr::ShaderProperties::MemoryMap& memories,
                                   bool isShared)
{
    for (const auto& entry : memories)
    {
        const StructuredIr::MemoryDefinition& memory = entry.Value;
        // Without "shared" the line declares an ordinary global, of which each invocation has its
        // own copy; with it, the memory is common to the workgroup. Neither is bound from outside,
        // so there is no layout with a binding.
        std::string line = (isShared ? "shared " : "") +
                           GetVarTypeName(context, memory.Type & ~AggregateType::Array, true) + " " + memory.Name;
        if (HasArrayFlag(memory.Type))
        {
            // The closing semicolon is part of every branch, so a new form of the declaration has
            // to add its own.
            line += memory.ArrayLength > 0 ? "[" + std::to_string(memory.ArrayLength) + "];" : "[];";
        }
        else
        {
            line += ";";
        }
        context.WriteLine(line);
    }
}

void Declarations::DeclareSamplers(CodeGenContext& context, const StructuredIr::ShaderProperties::TextureMap& textures)
{
    for (const auto& entry : textures)
    {
        const TextureDefinition& texture = entry.Value;
        // A separate texture is declared with a type that holds no sampler; otherwise the type
        // combines the two.
        const std::string type = texture.Separate ? SamplerTypeExtensions::GetGlslTextureTypeName(texture.Type)
                                                  : SamplerTypeExtensions::GetGlslSamplerTypeName(texture.Type);
        // The binding comes first here, unlike in DeclareBuffers, so the set brings its comma in
        // front: binding 3 in set 2 prints "binding = 3, set = 2".
        context.WriteLine("layout (binding = " + std::to_string(texture.Binding) +
                          SetPart(context, texture.Set, ", set = ", "") + ") uniform " + type + " " + texture.Name +
                          ArrayPart(texture.ArrayLength) + ";");
    }
}

void Declarations::DeclareImages(CodeGenContext& context, const StructuredIr::ShaderProperties::TextureMap& images)
{
    for (const auto& entry : images)
    {
        const TextureDefinition& image = entry.Value;
        // The format decides the component type, and this the kind of image: GLSL has separate
        // type names for float, signed and unsigned images.
        std::string type = SamplerTypeExtensions::GetGlslImageTypeName(
            image.Type, TextureFormatExtensions::GetComponentType(image.Format));
        // Without "coherent", GLSL does not promise that one invocation's writes become visible to
        // others while the shader runs.
        if ((image.Flags & TextureUsageFlags::ImageCoherent) != TextureUsageFlags::None)
        {
            type = "coherent " + type;
        }
        const std::string format = TextureFormatExtensions::ToGlslFormat(image.Format);
        // A format without a GLSL name is left out together with its comma. Loads from such an
        // image depend on the formatted-load extension that Declare enables.
        context.WriteLine("layout (binding = " + std::to_string(image.Binding) +
                          SetPart(context, image.Set, ", set = ", "") + (format.empty() ? "" : ", " + format) +
                          ") uniform " + type + " " + image.Name + ArrayPart(image.ArrayLength) + ";");
    }
}

void Declarations::DeclareInputAttributes(CodeGenContext& context, const IoList& inputs)
{
    // The list of used inputs plays no part here: an index computed at run time may reach any
    // location, so the array covers 0 to 15.
    if (context.Definitions.InputAttributesIndexed)
    {
        // Tessellation programs read every input per vertex, as geometry
        // programs do, and their accesses name the vertex first. The one
        // array takes the interpolation of its first location, as the
        // module's does.
        const char* suffix = IsArrayAttributeGlsl(context.Definitions.Stage, false) ? "[]" : "";
        // A geometry program gets "in vec4 in_attr[][16];", where the first index picks the vertex
        // and the second the location. A fragment program gets the single dimension, with its
        // interpolation in front.
        context.WriteLine("layout (location = 0) " + InterpolationQualifier(context.Definitions, 0) +
                          "in vec4 in_attr" + suffix + "[16];");
        context.WriteBlankLine();
        return;
    }
    const IoList sorted = SortedByLocation(inputs);
    for (const IoDefinition& input : sorted)
    {
        DeclareInputAttribute(context, input.Location, input.Component);
    }
    if (!sorted.empty())
    {
        context.WriteBlankLine();
    }
}

void Declarations::DeclareInputAttribute(CodeGenContext& context, std::int32_t location, std::int32_t component)
{
    const ShaderDefinitions& definitions = context.Definitions;
    const std::string suffix = IsArrayAttributeGlsl(definitions.Stage, false) ? "[]" : "";
    const std::string qualifier = InterpolationQualifier(definitions, location);
    const std::string name = "in_attr" + std::to_string(location);
    const std::string loc = std::to_string(location);
    // With captured outputs, the stage before splits some locations into single floats, and a
    // fragment input has to be split alike for the two to link. DeclareOutputAttribute makes the
    // same choice with the same component counts, so both must change together.
    if (HasTransformFeedbackTable(definitions) && definitions.Stage == ShaderStage::Fragment)
    {
        if (definitions.HasTransformFeedbackOutputs(false) &&
            definitions.GetTransformFeedbackOutputComponents(location, component) == 1)
        {
            // Several scalars can share a location, told apart by "component"; the letter at the
            // end of the name keeps their names apart as well.
            context.WriteLine("layout (location = " + loc + ", component = " + std::to_string(component) + ") " +
                              qualifier + "in float " + name + "_" + IoMap::ComponentLetter(component) + suffix +
                              ";");
        }
        else
        {
            // The components read as one vector keep their interpolation
            // too: without the qualifier they would be interpolated with
            // perspective whatever the program asked for.
            const std::string type = VectorTypeByCount(definitions.GetTransformFeedbackOutputComponents(location, 0));
            context.WriteLine("layout (location = " + loc + ") " + qualifier + "in " + type + " " + name + suffix +
                              ";");
        }
        return;
    }
    // The range is tested before the shift, because C++ leaves a shift by a negative count
    // undefined. For location 2 the mask is moved down by two, so a mask of 4 gives 1 and the
    // input is passed through.
    const bool passthrough = location >= 0 && location < 32 &&
                             ((context.AttributeUsage.PassthroughAttributes >> location) & 1) != 0 &&
                             context.HostCapabilities.SupportsGeometryShaderPassthrough &&
                             definitions.GpPassthrough;
    // "precise" governs how a value is computed, and an input is only read, so it is not asked
    // for.
    const std::string type = GetVarTypeName(context, definitions.GetUserDefinedType(location, false), false);
    context.WriteLine("layout (" + std::string(passthrough ? "passthrough, " : "") + "location = " + loc + ") " +
                      qualifier + "in " + type + " " + name + suffix + ";");
}

void Declarations::DeclareInputAttributesPerPatch(CodeGenContext& context, const IoList& inputs)
{
    // True means that one array already covers the per-patch inputs; declaring them singly as well
    // would claim the same locations twice.
    if (DeclarePerPatchArray(context, false, !inputs.empty()))
    {
        return;
    }
    const IoList sorted = SortedByLocation(inputs);
    for (const IoDefinition& input : sorted)
    {
        DeclareInputAttributePerPatch(context, input.Location);
    }
    if (!sorted.empty())
    {
        context.WriteBlankLine();
    }
}

void Declarations::DeclareInputAttributePerPatch(CodeGenContext& context, std::int32_t patchIndex)
{
    // The name keeps the patch index while the location comes from the attribute usage, so the two
    // numbers may differ. Code that reads the attribute goes by the name, and the link to the
    // stage before by the location.
    context.WriteLine("layout (location = " +
                      std::to_string(context.AttributeUsage.GetPerPatchAttributeLocation(patchIndex)) +
                      ") patch in vec4 patch_attr_" + std::to_string(patchIndex) + ";");
}

void Declarations::DeclareOutputAttributes(CodeGenContext& context, const IoList& outputs)
{
    // A fragment program's outputs are its colour targets, declared one
    // per location whether or not it also indexes generic outputs.
    if (context.Definitions.OutputAttributesIndexed && context.Definitions.Stage != ShaderStage::Fragment)
    {
        // A tessellation control program writes its outputs per vertex,
        // and its accesses name the vertex first.
        const char* suffix = IsArrayAttributeGlsl(context.Definitions.Stage, true) ? "[]" : "";
        // The locations are 0 to 15 whatever the list holds, as for indexed inputs. Tessellation
        // control prints "out vec4 out_attr[][16];", and the other stages that come here leave out
        // the vertex dimension.
        context.WriteLine(std::string("layout (location = 0) out vec4 out_attr") + suffix + "[16];");
        context.WriteBlankLine();
        return;
    }
    const IoList sorted = SortedByLocation(outputs);
    bool any = false;
    // -1 stands for no pair, so the loop below skips nothing.
    std::int32_t dualSourceLocation = -1;
    if (context.Definitions.Stage == ShaderStage::Fragment && context.Definitions.GraphicsState.DualSourceBlendEnable)
    {
        // The pair at L and L+1 is one declaration; the definitions of both
        // locations are covered by it, whatever other locations are used.
        dualSourceLocation = sorted.empty() ? 0 : sorted.front().Location;
        DeclareOutputDualSourceBlendAttribute(context, dualSourceLocation);
    }
    for (const IoDefinition& output : sorted)
    {
        if (dualSourceLocation >= 0 &&
            (output.Location == dualSourceLocation || output.Location == dualSourceLocation + 1))
        {
            continue;
        }
        DeclareOutputAttribute(context, output.Location, output.Component);
        any = true;
    }
    if (any)
    {
        context.WriteBlankLine();
    }
}

void Declarations::DeclareOutputAttribute(CodeGenContext& context, std::int32_t location, std::int32_t component)
{
    const ShaderDefinitions& definitions = context.Definitions;
    const std::string suffix = IsArrayAttributeGlsl(definitions.Stage, true) ? "[]" : "";
    const std::string name = "out_attr" + std::to_string(location);
    const std::string loc = std::to_string(location);
    if (HasTransformFeedbackTable(definitions) && IsPreFragmentStage(definitions.Stage))
    {
        // User attributes start at slot 32 and take four slots each: component 2 of location 3
        // lies at 32 + 12 + 2 = 46. The sum is 64 bits wide so that a large location cannot
        // overflow; it ends up outside the table, and the output is then not captured.
        const std::int64_t base = 32 + 4 * static_cast<std::int64_t>(location);
        if (definitions.HasTransformFeedbackOutputs(true) &&
            definitions.GetTransformFeedbackOutputComponents(location, component) == 1)
        {
            context.WriteLine("layout (location = " + loc + ", component = " + std::to_string(component) +
                              TransformFeedbackPart(definitions, base + component) + ") out float " + name + "_" +
                              IoMap::ComponentLetter(component) + suffix + ";");
        }
        else
        {
            const std::string type = VectorTypeByCount(definitions.GetTransformFeedbackOutputComponents(location, 0));
            // The slot of component 0 supplies the offset for the whole vector, whose further
            // components follow it in the buffer.
            context.WriteLine("layout (location = " + loc + TransformFeedbackPart(definitions, base) + ") out " + type +
                              " " + name + suffix + ";");
        }
        return;
    }
    // A colour output takes the type of its target, which may be an integer one; the other stages
    // pass on full vectors.
    const std::string type = definitions.Stage == ShaderStage::Fragment
                                 ? GetVarTypeName(context, definitions.GetFragmentOutputColorType(location), false)
                                 : "vec4";
    // "invariant" makes equal expressions in different programs give equal results, which reduced
    // precision alone does not promise. It is confined to the output at location 0 of vertex
    // programs.
    const bool invariant =
        context.HostCapabilities.ReducedPrecision && definitions.Stage == ShaderStage::Vertex && location == 0;
    context.WriteLine("layout (location = " + loc + ") " + (invariant ? "invariant " : "") + "out " + type + " " +
                      name + suffix + ";");
}

void Declarations::DeclareOutputDualSourceBlendAttribute(CodeGenContext& context, std::int32_t location)
{
    const std::string loc = std::to_string(location);
    // Both outputs sit at one location and differ by index: for location 0, out_attr0 has index 0
    // and out_attr1 has index 1. The second keeps the name of the next location, so code that
    // writes out_attr1 needs no special case.
    context.WriteLine("layout (location = " + loc + ", index = 0) out vec4 out_attr" + loc + ";");
    context.WriteLine("layout (location = " + loc + ", index = 1) out vec4 out_attr" + std::to_string(location + 1) +
                      ";");
}

void Declarations::DeclareOutputAttributesPerPatch(CodeGenContext& context, const IoList& outputs)
{
    if (DeclarePerPatchArray(context, true, !outputs.empty()))
    {
        return;
    }
    // The outputs come in the order of the definitions, without the sort used for inputs. As each
    // names its location, the order has no effect on the link.
    for (const IoDefinition& output : outputs)
    {
        DeclareOutputAttributePerPatch(context, output.Location);
    }
    if (!outputs.empty())
    {
        context.WriteBlankLine();
    }
}

void Declarations::DeclareOutputAttributePerPatch(CodeGenContext& context, std::int32_t patchIndex)
{
    // Patch outputs and the next stage's patch inputs meet by location, so this must use the same
    // mapping as DeclareInputAttributePerPatch.
    context.WriteLine("layout (location = " +
                      std::to_string(context.AttributeUsage.GetPerPatchAttributeLocation(patchIndex)) +
                      ") patch out vec4 patch_attr_" + std::to_string(patchIndex) + ";");
}

bool Declarations::IsArrayAttributeGlsl(ShaderStage stage, bool isOutput)
{
    if (isOutput)
    {
        // A geometry program writes the current vertex and then emits it, so its outputs have no
        // vertex dimension, though its inputs do.
        return stage == ShaderStage::TessellationControl;
    }
    return stage == ShaderStage::TessellationControl || stage == ShaderStage::TessellationEvaluation ||
           stage == ShaderStage::Geometry;
}

void Declarations::AppendHelperFunction(CodeGenContext& context, std::string_view resource)
{
    std::optional<std::string> source = Common::EmbeddedResources::ReadAllText(resource);
    // A missing resource stops the generation here, with the name in the message, instead of
    // leaving the GLSL compiler to find a call to an unknown function.
    if (!source)
    {
        throw Common::InvalidOperationException("The helper source " + std::string(resource) + " is missing.");
    }
    std::string text = std::move(*source);
    ReplaceAll(text, "\t", "    ");
    const bool ballot = context.HostCapabilities.SupportsShaderBallot;
    // The helper sources hold placeholders in place of the subgroup built-ins, so one source
    // serves both extension families. Each replacement takes the same arguments in either family,
    // so the rest of the text can stay as it is.
    ReplaceAll(text, "$SUBGROUP_INVOCATION$", ballot ? "gl_SubGroupInvocationARB" : "gl_SubgroupInvocationID");
    ReplaceAll(text, "$SUBGROUP_BROADCAST$", ballot ? "readInvocationARB" : "subgroupBroadcast");
    // The whole source goes out as one call, so the context would indent just its first line.
    // Declare calls this with no scope open, where the indentation is empty and the lines stay
    // aligned.
    context.WriteLine(text);
    context.WriteBlankLine();
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
