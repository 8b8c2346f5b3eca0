/*
 * Turns the resources, memories, inputs and outputs of a structured shader program into SPIR-V
 * variables with their types and decorations, and records them in lookup tables on the shared
 * CodeGenContext, where later code generation can find them. DeclareAll covers the module-wide
 * declarations, while parameters and locals are declared per function through separate calls.
 * Inputs and outputs are first filtered by stage, then declared singly, except that position,
 * point size and clip distance outside the fragment stage live in a gl_PerVertex block built at
 * the end. The tables reject a repeated key with an exception, so a second run over the same
 * filled context fails.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/Declarations.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Common/OrderedSet.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/IoMap.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/InputTopology.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"
#include "Quelmar.Graphics.Shader/Translation/AttributeUsage.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::StorageKind;
using Spv::Builder::Instruction;
using Spv::Specification::BuiltIn;
using Spv::Specification::Capability;
using Spv::Specification::Decoration;
using Spv::Specification::Dim;
using Spv::Specification::ImageFormat;
using Spv::Specification::StorageClass;
using StructuredIr::IoDefinition;
using Translation::AggregateType;
using Translation::ShaderDefinitions;

namespace
{

// Outer array length of per-vertex inputs in stages other than geometry, where the vertex count is
// not taken from an input topology. The gl_in block and the single per-vertex variables both use
// it.
constexpr std::int32_t MaxPatchVertices = 32;

// Adds an entry and throws if the key is taken, so a clash surfaces here instead of quietly
// replacing an earlier variable. The value's type is read from what the map's TryGetValue points
// to, not deduced from the argument, so callers can pass anything that converts to it.
template <typename Map, typename Key>
void AddUnique(Map& map, const Key& key,
               typename std::remove_reference_t<decltype(*map.TryGetValue(key))> value)
{
    if (!map.TryAdd(key, value))
    {
        throw Common::ArgumentException("An item with the same key has already been added.");
    }
}

// Keeps the set number only when GraphicsApi is 1; otherwise all resources land in set 0 and are
// told apart by binding alone. Only the decoration is affected: the lookup tables for samplers and
// images keep the definition's own set in their keys.
std::uint32_t SetFor(const CodeGenContext& context, std::int32_t set)
{
    return static_cast<std::uint32_t>(context.GraphicsApi == 1 ? set : 0);
}

// The transform-feedback slot of an output, by the attribute word it
// occupies in the guest's output space; none when the table has no valid
// entry there.
std::optional<ShaderDefinitions::TransformFeedbackOutput>
FindTransformFeedbackOutput(const ShaderDefinitions& definitions, IoVariable variable, std::int32_t location,
                            std::int32_t component)
{
    // Held in 64 bits so that four times a large location cannot overflow; an index out of range
    // is then caught by the bounds check below.
    std::int64_t index;
    switch (variable)
    {
    case IoVariable::UserDefined:
        // Four words per location, starting at word 32: location 2, component 1 gives 32 + 8 + 1 =
        // 41.
        index = 32 + 4 * static_cast<std::int64_t>(location) + component;
        break;
    case IoVariable::Position:
        // Words 28 to 31 for components 0 to 3, directly below the user-defined outputs.
        index = 28 + static_cast<std::int64_t>(component);
        break;
    case IoVariable::PointSize:
        index = 27;
        break;
    case IoVariable::ClipDistance:
        // One word per distance: component 3 is word 179.
        index = 176 + static_cast<std::int64_t>(component);
        break;
    default:
        return std::nullopt;
    }
    // A location or component outside the table means the output is not captured, which is no
    // error.
    if (index < 0 || index >= static_cast<std::int64_t>(definitions.TransformFeedbackOutputs.size()))
    {
        return std::nullopt;
    }
    const auto& output = definitions.TransformFeedbackOutputs[static_cast<std::size_t>(index)];
    if (!output.Valid)
    {
        return std::nullopt;
    }
    return output;
}

// Writes the three transform-feedback decorations either on a whole variable or, when a member
// index is given, on one member of a block type. In the second case the target must be the struct
// type, not the variable, since member decorations belong to types.
void DecorateXfb(CodeGenContext& context, Instruction* target, std::optional<std::uint32_t> member,
                 const ShaderDefinitions::TransformFeedbackOutput& output)
{
    auto decorate = [&](Decoration decoration, std::int32_t value)
    {
        if (member)
        {
            context.MemberDecorate(target, *member, decoration, value);
        }
        else
        {
            context.Decorate(target, decoration, value);
        }
    };
    decorate(Decoration::XfbBuffer, output.Buffer);
    decorate(Decoration::XfbStride, output.Stride);
    decorate(Decoration::Offset, output.Offset);
}

// Vulkan requires a capability for some image kinds the guest may use;
// declare it once, with the first image that needs it.
void AddImageCapabilities(CodeGenContext& context, SamplerType type, bool isStorage,
                          Common::OrderedSet<std::int32_t>& added)
{
    // The caller owns the set and keeps it for its whole loop, so a capability is added once per
    // loop however many images need it.
    auto add = [&](Capability capability)
    {
        if (added.Add(static_cast<std::int32_t>(capability)))
        {
            context.AddCapability(capability);
        }
    };
    // The mask strips the array, shadow and multisample flags, leaving only the dimension to
    // compare.
    SamplerType dimension = type & SamplerType::Mask;
    bool isArray = (type & SamplerType::Array) != SamplerType::None;
    if (dimension == SamplerType::Texture1D)
    {
        add(isStorage ? Capability::Image1D : Capability::Sampled1D);
    }
    if (dimension == SamplerType::TextureCube && isArray)
    {
        add(isStorage ? Capability::ImageCubeArray : Capability::SampledCubeArray);
    }
    // Only storage images reach this case; a sampled multisampled array adds no capability here.
    if (isStorage && isArray && (type & SamplerType::Multisample) != SamplerType::None)
    {
        add(Capability::ImageMSArray);
    }
}

// Storage image formats beyond the few every Vulkan device reads and writes
// need the extended-formats capability.
bool IsExtendedImageFormat(ImageFormat format)
{
    switch (format)
    {
    case ImageFormat::Unknown:
    case ImageFormat::Rgba32f:
    case ImageFormat::Rgba16f:
    case ImageFormat::R32f:
    case ImageFormat::Rgba8:
    case ImageFormat::Rgba8Snorm:
    case ImageFormat::Rgba32i:
    case ImageFormat::Rgba16i:
    case ImageFormat::Rgba8i:
    case ImageFormat::R32i:
    case ImageFormat::Rgba32ui:
    case ImageFormat::Rgba16ui:
    case ImageFormat::Rgba8ui:
    case ImageFormat::R32ui:
        return false;
    default:
        return true;
    }
}

// The variable's pointer type for a binding of `arrayLength` elements: 0 is
// a run-time array, 1 a single element, n an array of n.
Instruction* BindingPointerType(CodeGenContext& context, Instruction* element, std::int32_t arrayLength)
{
    Instruction* type = element;
    // A single element stays a plain type and needs no index to reach it, while a length of 4
    // becomes an array of 4. Images and samplers are opaque and have no memory layout, so these
    // arrays take no ArrayStride.
    if (arrayLength == 0)
    {
        type = context.TypeRuntimeArray(element);
    }
    else if (arrayLength != 1)
    {
        type = context.TypeArray(element, context.ConstantU32(static_cast<std::uint32_t>(arrayLength)));
    }
    return context.TypePointer(StorageClass::UniformConstant, type);
}

// Shared by samplers and images, so both go through SetFor and follow the same set rule as
// buffers.
void DecorateBinding(CodeGenContext& context, Instruction* variable, const TextureDefinition& definition)
{
    context.Name(variable, definition.Name);
    context.Decorate(variable, Decoration::DescriptorSet, SetFor(context, definition.Set));
    context.Decorate(variable, Decoration::Binding, static_cast<std::uint32_t>(definition.Binding));
}

// Builds one gl_PerVertex block type. DeclarePerVertexBlock calls this separately for input and
// output, because the two get different member decorations (passthrough on one, transform feedback
// on the other) and those would mix if both used the same type. The member order is fixed: callers
// address members by number, 0 for position to 3 for cull distance.
Instruction* NewPerVertexType(CodeGenContext& context)
{
    Instruction* fp32 = context.TypeFP32();
    Instruction* type = context.TypeStruct(true, {context.TypeVector(fp32, 4u), fp32,
                                                  context.TypeArray(fp32, context.ConstantU32(8)),
                                                  context.TypeArray(fp32, context.ConstantU32(1))});
    context.Name(type, "gl_PerVertex");
    context.MemberName(type, 0u, "gl_Position");
    context.MemberName(type, 1u, "gl_PointSize");
    context.MemberName(type, 2u, "gl_ClipDistance");
    context.MemberName(type, 3u, "gl_CullDistance");
    context.Decorate(type, Decoration::Block);
    // Invariant makes programs that compute the position in the same way get the same result,
    // which multi-pass drawing with equal depth tests relies on.
    context.MemberDecorate(type, 0u, Decoration::Invariant);
    context.MemberDecorate(type, 0u, Decoration::BuiltIn, BuiltIn::Position);
    context.MemberDecorate(type, 1u, Decoration::BuiltIn, BuiltIn::PointSize);
    context.MemberDecorate(type, 2u, Decoration::BuiltIn, BuiltIn::ClipDistance);
    context.MemberDecorate(type, 3u, Decoration::BuiltIn, BuiltIn::CullDistance);
    return type;
}

// The stages that write a gl_PerVertex block. Fragment and compute programs have none.
bool IsVertexProcessingStage(ShaderStage stage)
{
    return stage == ShaderStage::Vertex || stage == ShaderStage::TessellationControl ||
           stage == ShaderStage::TessellationEvaluation || stage == ShaderStage::Geometry;
}

// Both the program must ask for passthrough and the host must support it; without host support no
// PassthroughNV decoration may be written. All uses of that decoration depend on this test.
bool PassthroughEnabled(const CodeGenContext& context)
{
    return context.Definitions.GpPassthrough && context.HostCapabilities.SupportsGeometryShaderPassthrough;
}

} // namespace

// Declares everything with module scope. The flag passed with the buffers picks the block
// decoration and the lookup table, and each kind of memory gets its own table and storage class.
void Declarations::DeclareAll(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info)
{
    DeclareBuffers(context, context.Properties.ConstantBuffers(), false);
    DeclareBuffers(context, context.Properties.StorageBuffers(), true);
    DeclareMemories(context, context.Properties.LocalMemories(), context.LocalMemories,
                    StorageClass::Private);
    DeclareMemories(context, context.Properties.SharedMemories(), context.SharedMemories,
                    StorageClass::Workgroup);
    DeclareSamplers(context, context.Properties.Textures());
    DeclareImages(context, context.Properties.Images());
    DeclareInputsAndOutputs(context, info);
}

// One counter runs through the input arguments and on into the output arguments: with two inputs
// and one output, the keys are 0, 1 and 2, the output being 2. Code that calls the function must
// pass its arguments in that same order. The table must not still hold these keys from an earlier
// function, or AddUnique throws.
void Declarations::DeclareParameters(CodeGenContext& context,
                                     const StructuredIr::StructuredFunction& function)
{
    std::int32_t index = 0;
    for (const auto* arguments : {&function.InArguments, &function.OutArguments})
    {
        for (AggregateType type : *arguments)
        {
            // Inputs and outputs alike are passed as pointers to Function storage, which lets the
            // callee write its output arguments back to the caller.
            Instruction* pointerType = context.GetPointerType(StorageClass::Function, type);
            AddUnique(context.Parameters, index++, context.FunctionParameter(pointerType));
        }
    }
}

// Creates one Function variable per local and gives the local its position in context.Locals, so
// that it can later be found by index instead of by search. Types and initialisers are cached in a
// small list, as a linear search over a few entries is cheap.
void Declarations::DeclareLocals(CodeGenContext& context, const StructuredIr::StructuredFunction& function)
{
    // Locals come in a handful of types: the pointer type and initialiser
    // of each are declared once (equal declarations are one id anyway).
    struct Declared
    {
        AggregateType Type;
        Instruction* PointerType;
        Instruction* Initializer;
    };
    std::vector<Declared> declared;
    context.Locals.reserve(function.Locals.Count());
    // The locals of a large program lie far apart among its other nodes:
    // each is asked for a few locals before it is reached.
    constexpr int LookAhead = 8;
    // Runs eight locals ahead of the main loop: with 20 locals, this loop fetches 0 to 7, and the
    // main loop fetches 8 while it works on 0. With fewer than eight it reaches the end here and
    // the main loop fetches nothing. It is only a hint to the cache and has no effect on the
    // result.
    auto ahead = function.Locals.begin();
    for (int i = 0; i < LookAhead && ahead != function.Locals.end(); i++, ++ahead)
    {
        __builtin_prefetch(*ahead);
    }
    for (StructuredIr::AstOperand* local : function.Locals)
    {
        if (ahead != function.Locals.end())
        {
            __builtin_prefetch(*ahead);
            ++ahead;
        }
        auto known = std::find_if(declared.begin(), declared.end(),
                                  [&](const Declared& d) { return d.Type == local->VarType; });
        if (known == declared.end())
        {
            Instruction* valueType = context.GetType(local->VarType);
            Instruction* pointerType = context.GetPointerType(StorageClass::Function, local->VarType);
            // Without ZeroLocals the variable has no initialiser, and its value is undefined until
            // the first store.
            Instruction* initializer =
                context.HostCapabilities.ZeroLocals ? context.ConstantNull(valueType) : nullptr;
            // Inserting may move the vector's storage, so the iterator is taken from the return
            // value and not kept from the search.
            known = declared.insert(declared.end(), Declared{local->VarType, pointerType, initializer});
        }
        Instruction* variable =
            context.Variable(known->PointerType, StorageClass::Function, known->Initializer);
        context.AddLocalVariable(variable);
        // The slot must be read before the entry is appended: the size at this point is the index
        // the entry will get, so with an empty list the first local gets 0. Swapping the two lines
        // would shift every slot by one.
        local->GeneratorSlot = static_cast<std::int32_t>(context.Locals.size());
        context.Locals.emplace_back(local, variable);
    }
}

// Declares one kind of buffer per call. For each buffer it builds the field types, wraps them in a
// block type, decorates that with the memory layout, and then creates and files the variable.
void Declarations::DeclareBuffers(CodeGenContext& context,
                                  const StructuredIr::ShaderProperties::BufferMap& buffers, bool isStorage)
{
    // Ids of the array and block types decorated by this call: equal types
    // share one id and must be decorated once.
    Common::OrderedSet<std::uint32_t> decoratedTypes;
    std::vector<Instruction*> fieldTypes;

    for (const auto& entry : buffers)
    {
        const StructuredIr::BufferDefinition& definition = entry.Value;
        // The layout runs parallel to the fields: entry i gives the offset and stride of field i,
        // and the loops below depend on that match.
        const std::vector<StructuredIr::BufferMemberLayout> layout =
            StructuredIr::ShaderProperties::GetBufferLayout(definition);
        fieldTypes.clear();
        for (std::size_t i = 0; i < layout.size(); i++)
        {
            const StructuredIr::StructureField& field = definition.Type->Fields[i];
            Instruction* type = context.GetBufferFieldType(field.Type, field.ArrayLength);
            // Only array fields carry a stride; scalars and vectors are placed by their member
            // offset alone.
            bool isArray = (field.Type & AggregateType::Array) != AggregateType::Invalid;
            if (isArray && decoratedTypes.Add(type->Id))
            {
                context.Decorate(type, Decoration::ArrayStride, static_cast<std::uint32_t>(layout[i].Stride));
            }
            fieldTypes.push_back(type);
        }

        Instruction* blockType = context.TypeStruct(false, fieldTypes);
        // Two buffers with the same fields get the same block type, and decorating it again would
        // repeat Block and the offsets on one id. The offsets are therefore written inside this
        // check, not once per buffer.
        if (decoratedTypes.Add(blockType->Id))
        {
            // Storage buffers use the older SPIR-V form, BufferBlock in the Uniform storage class,
            // which is why both kinds share the same pointer and variable storage class below.
            context.Decorate(blockType, isStorage ? Decoration::BufferBlock : Decoration::Block);
            for (std::size_t i = 0; i < layout.size(); i++)
            {
                // SPIR-V derives no layout of its own, so each member of a block needs its byte
                // offset spelled out.
                context.MemberDecorate(blockType, static_cast<std::uint32_t>(i), Decoration::Offset,
                                       static_cast<std::uint32_t>(layout[i].Offset));
            }
        }

        Instruction* pointerType = context.TypePointer(StorageClass::Uniform, blockType);
        Instruction* variable = context.Variable(pointerType, StorageClass::Uniform);
        context.Name(variable, definition.Name);
        context.Decorate(variable, Decoration::DescriptorSet, SetFor(context, definition.Set));
        context.Decorate(variable, Decoration::Binding, static_cast<std::uint32_t>(definition.Binding));
        context.AddGlobalVariable(variable);
        // The key is the binding without the set, so within one kind of buffer a binding number
        // may occur only once, even across different sets.
        AddUnique(isStorage ? context.StorageBuffers : context.ConstantBuffers, definition.Binding, variable);
    }
}

// Declares memory that has no descriptor: Private is separate for each invocation, Workgroup is
// shared by the invocations of one workgroup. Variables are created without an initialiser, so
// nothing here sets their first contents. The key is the memory's own id in the map, since there
// is no binding to go by.
void Declarations::DeclareMemories(CodeGenContext& context,
                                   const StructuredIr::ShaderProperties::MemoryMap& memories,
                                   Common::OrderedMap<std::int32_t, Instruction*>& target,
                                   StorageClass storageClass)
{
    for (const auto& entry : memories)
    {
        Instruction* type = context.GetType(entry.Value.Type, entry.Value.ArrayLength);
        Instruction* variable = context.Variable(context.TypePointer(storageClass, type), storageClass);
        context.AddGlobalVariable(variable);
        AddUnique(target, entry.Key, variable);
    }
}

// Declares sampled textures and bare samplers. For each one the table stores the image type, the
// sampled type, a pointer to one element and the variable, so that later code can load the element
// and take the image out of it without building the types anew.
void Declarations::DeclareSamplers(CodeGenContext& context,
                                   const StructuredIr::ShaderProperties::TextureMap& textures)
{
    Common::OrderedSet<std::int32_t> capabilities;
    for (const auto& entry : textures)
    {
        const TextureDefinition& definition = entry.Value;
        Instruction* imageType;
        Instruction* sampledImageType;
        // A definition without a texture type is a sampler on its own. Both types are set to the
        // sampler type, so the choice on Separate further down gives the same result either way.
        if (definition.Type == SamplerType::None)
        {
            imageType = context.TypeSampler();
            sampledImageType = imageType;
        }
        else
        {
            AddImageCapabilities(context, definition.Type, false, capabilities);
            // The 1 marks an image that is used with a sampler. Such an image may leave its format
            // Unknown, because the bound view supplies it.
            imageType = context.TypeImage(context.TypeFP32(), GetDim(definition.Type),
                                          (definition.Type & SamplerType::Shadow) != SamplerType::None,
                                          (definition.Type & SamplerType::Array) != SamplerType::None,
                                          (definition.Type & SamplerType::Multisample) != SamplerType::None,
                                          1, ImageFormat::Unknown);
            sampledImageType = context.TypeSampledImage(imageType);
        }
        // A separate texture is declared as an image alone and must be joined with a sampler where
        // it is used; otherwise the variable already combines the two.
        Instruction* element = definition.Separate ? imageType : sampledImageType;
        // Always points to one element, even when the variable is an array: indexing into the
        // array yields a pointer of this type, not of the variable's type.
        Instruction* elementPointer = context.TypePointer(StorageClass::UniformConstant, element);
        Instruction* pointerType = BindingPointerType(context, element, definition.ArrayLength);
        Instruction* variable = context.Variable(pointerType, StorageClass::UniformConstant);

        SetBindingPair key{definition.Set, definition.Binding};
        // The last field tells users of the entry whether they must index first. It is also true
        // for length 0, since a run-time array needs an index just as a sized one does.
        AddUnique(context.Samplers, key,
                  SamplerDeclaration{imageType, sampledImageType, elementPointer, variable,
                                     definition.ArrayLength != 1});
        // Uses the same key as the table above, so a texture's declaration and its type can be
        // looked up together.
        AddUnique(context.SamplersTypes, key, definition.Type);
        DecorateBinding(context, variable, definition);
        context.AddGlobalVariable(variable);
    }
}

// Declares storage images. Unlike sampled textures, the image type here carries the texel format
// and a component type that matches it, and the usage flags affect the decorations and
// capabilities.
void Declarations::DeclareImages(CodeGenContext& context,
                                 const StructuredIr::ShaderProperties::TextureMap& images)
{
    Common::OrderedSet<std::int32_t> capabilities;
    bool writesWithoutFormat = false;
    for (const auto& entry : images)
    {
        const TextureDefinition& definition = entry.Value;
        AddImageCapabilities(context, definition.Type, true, capabilities);
        // The order of the tests matters: the capability is marked as added only once an extended
        // format has really been seen. GetImageFormat throws on an unsupported format, so such an
        // image fails before any variable is made for it.
        if (IsExtendedImageFormat(GetImageFormat(definition.Format)) &&
            capabilities.Add(static_cast<std::int32_t>(Capability::StorageImageExtendedFormats)))
        {
            context.AddCapability(Capability::StorageImageExtendedFormats);
        }
        // The component type follows the format, so an integer format gives an integer image;
        // SPIR-V requires the two to agree.
        Instruction* sampledType =
            context.GetType(TextureFormatExtensions::GetComponentType(definition.Format));
        // The 2 marks an image that is read and written directly, without a sampler.
        Instruction* imageType =
            context.TypeImage(sampledType, GetDim(definition.Type),
                              (definition.Type & SamplerType::Shadow) != SamplerType::None,
                              (definition.Type & SamplerType::Array) != SamplerType::None,
                              (definition.Type & SamplerType::Multisample) != SamplerType::None, 2,
                              GetImageFormat(definition.Format));
        Instruction* elementPointer = context.TypePointer(StorageClass::UniformConstant, imageType);
        Instruction* pointerType = BindingPointerType(context, imageType, definition.ArrayLength);
        Instruction* variable = context.Variable(pointerType, StorageClass::UniformConstant);

        AddUnique(context.Images, SetBindingPair{definition.Set, definition.Binding},
                  ImageDeclaration{imageType, elementPointer, variable, definition.ArrayLength != 1});
        DecorateBinding(context, variable, definition);
        // Coherent makes writes by one invocation visible to others, given suitable barriers, so
        // it is set only on images flagged for it.
        if ((definition.Flags & TextureUsageFlags::ImageCoherent) != TextureUsageFlags::None)
        {
            context.Decorate(variable, Decoration::Coherent);
        }
        context.AddGlobalVariable(variable);

        // Only an image that is both stored to and without a format needs the capability. It is
        // noted in a flag and added after the loop, so several such images still add it once.
        if (definition.Format == TextureFormat::Unknown &&
            (definition.Flags & TextureUsageFlags::ImageStore) != TextureUsageFlags::None)
        {
            writesWithoutFormat = true;
        }
    }
    if (writesWithoutFormat)
    {
        context.AddCapability(Capability::StorageImageWriteWithoutFormat);
    }
}

// Goes through the program's variables, drops those the stage does not have, works out fragment
// interpolation and hands the rest to DeclareInputOrOutput. The per-vertex block comes last and is
// declared even if the program names none of its members.
void Declarations::DeclareInputsAndOutputs(CodeGenContext& context,
                                           const StructuredIr::StructuredProgramInfo& info)
{
    ShaderStage stage = context.Definitions.Stage;
    // Starts at the largest value so that the first colour output found replaces it. Without
    // dual-source blending it keeps this value, and DeclareInputOrOutput then does not use it.
    std::int32_t firstLocation = std::numeric_limits<std::int32_t>::max();
    if (stage == ShaderStage::Fragment && context.Definitions.GraphicsState.DualSourceBlendEnable)
    {
        for (const IoDefinition& definition : info.IoDefinitions)
        {
            if (definition.IoVariable == IoVariable::FragmentOutputColor)
            {
                // The lowest colour location becomes the base of the dual-source pair: outputs at
                // 3 and 4 give 3.
                firstLocation = std::min(firstLocation, definition.Location);
            }
        }
    }

    for (const IoDefinition& definition : info.IoDefinitions)
    {
        bool isOutput = definition.StorageKind == StorageKind::Output ||
                        definition.StorageKind == StorageKind::OutputPerPatch;
        if (!IoMap::IsAvailable(definition.IoVariable, stage, isOutput))
        {
            // A variable of another stage (a guest program may name any):
            // left out, its loads read zero and its stores are dropped.
            context.GpuAccessor.Log(std::string(isOutput ? "Invalid output \"" : "Invalid input \"") +
                                    Common::EnumToString(definition.IoVariable) + "\".");
            continue;
        }

        // Matters for inputs only: DeclareInputOrOutput handles outputs before it looks at the
        // interpolation.
        std::int32_t interpolation = 0;
        if (stage == ShaderStage::Fragment)
        {
            if (definition.IoVariable == IoVariable::UserDefined)
            {
                // The interpolation table is read only for locations 0 to 31; others keep the
                // initial 0.
                if (definition.Location >= 0 && definition.Location < 32)
                {
                    interpolation = static_cast<std::int32_t>(
                        context.Definitions.ImapTypes[static_cast<std::size_t>(definition.Location)]
                            .GetFirstUsedType());
                }
            }
            else
            {
                // The mask removes the vector size, so integer vectors are recognised as well as
                // scalars. Vulkan requires integer fragment inputs to be flat, because they cannot
                // be interpolated.
                AggregateType element =
                    IoMap::GetSpirvBuiltIn(definition.IoVariable).Type & AggregateType::ElementTypeMask;
                if (element == AggregateType::S32 || element == AggregateType::U32)
                {
                    interpolation = InterpolationFlat;
                }
            }
        }
        else if (definition.IoVariable == IoVariable::ClipDistance ||
                 definition.IoVariable == IoVariable::PointSize ||
                 definition.IoVariable == IoVariable::Position)
        {
            // Outside the fragment stage these three are members of gl_PerVertex. A variable of
            // their own would declare the same built-in twice, and Position would also clash with
            // the key under which the block is stored.
            continue;
        }

        bool isPerPatch = definition.StorageKind == StorageKind::InputPerPatch ||
                          definition.StorageKind == StorageKind::OutputPerPatch;
        DeclareInputOrOutput(context, definition, isOutput, isPerPatch, interpolation, firstLocation);
    }

    DeclarePerVertexBlock(context);
}

// Declares one variable in three steps: find the value type, wrap it in the arrays the stage
// requires, then create and decorate it. The order is fixed, because the pointer type is built
// from the finished type. Built-ins are matched by a BuiltIn decoration, user attributes and
// colours by Location, and a variable gets only one of these.
void Declarations::DeclareInputOrOutput(CodeGenContext& context, const IoDefinition& definition,
                                        bool isOutput, bool isPerPatch, std::int32_t interpolation,
                                        std::int32_t firstLocation)
{
    const ShaderDefinitions& definitions = context.Definitions;
    ShaderStage stage = definitions.Stage;
    IoVariable variable = definition.IoVariable;
    StorageClass storageClass = isOutput ? StorageClass::Output : StorageClass::Input;

    bool isBuiltIn = false;
    // A placeholder that is read only when isBuiltIn is set.
    BuiltIn builtIn = static_cast<BuiltIn>(0);
    AggregateType valueType;
    if (variable == IoVariable::UserDefined)
    {
        valueType = definitions.GetUserDefinedType(definition.Location, isOutput);
    }
    else if (variable == IoVariable::FragmentOutputColor)
    {
        valueType = definitions.GetFragmentOutputColorType(definition.Location);
    }
    else
    {
        IoMap::BuiltInInfo info = IoMap::GetSpirvBuiltIn(variable);
        if (info.Type == AggregateType::Invalid)
        {
            throw Common::InvalidOperationException("Unknown variable " + Common::EnumToString(variable) +
                                                    ".");
        }
        isBuiltIn = true;
        builtIn = info.BuiltIn;
        valueType = info.Type;
    }

    bool isScalarComponent = false;
    // With transform feedback an attribute may be split, so the type comes from the number of
    // components captured together, keeping only the element type from the declared one. This is
    // asked for inputs too, so that their types can match the split outputs of the stage before.
    if (variable == IoVariable::UserDefined && definitions.HasTransformFeedbackOutputs(isOutput))
    {
        std::int32_t components =
            definitions.GetTransformFeedbackOutputComponents(definition.Location, definition.Component);
        AggregateType element = valueType & AggregateType::ElementTypeMask;
        if (components == 1)
        {
            valueType = element;
            isScalarComponent = true;
        }
        else if (components >= 2 && components <= 4)
        {
            // The vector size is stored from bit 8 upwards as the count less one: three components
            // give 2 << 8, or 512, combined with the element type.
            valueType = element | static_cast<AggregateType>((components - 1) << 8);
        }
        else
        {
            valueType = element;
        }
    }

    // Any array that belongs to the built-in itself is applied first, so it stays the inner one
    // when the per-vertex array is wrapped around it below.
    Instruction* type = context.GetType(valueType, IoMap::GetSpirvBuiltInArrayLength(variable));

    bool passthrough = false;
    // Per-vertex variables get an outer array with one entry per vertex. Geometry programs take
    // the count from their input topology, while other stages use the patch maximum. Per-patch
    // variables hold one value for the whole patch and are left out.
    if (!isPerPatch && IoMap::IsPerVertex(variable, stage, isOutput))
    {
        std::int32_t vertices =
            stage == ShaderStage::Geometry
                ? InputTopologyExtensions::GetInputVertexCount(definitions.GetInputTopology())
                : MaxPatchVertices;
        type = context.TypeArray(type, context.ConstantU32(static_cast<std::uint32_t>(vertices)));
        passthrough = PassthroughEnabled(context);
    }
    // A tessellation control program writes its outputs for each output vertex and indexes them by
    // invocation, so they need this outer array. Per-patch outputs do not.
    if (stage == ShaderStage::TessellationControl && isOutput && !isPerPatch)
    {
        type = context.TypeArray(type, context.ConstantU32(GetPatchOutputVertices(definitions)));
    }

    Instruction* variableRecord = context.Variable(context.TypePointer(storageClass, type), storageClass);
    // One PassthroughNV per variable, whichever rule asks for it.
    bool passthroughDecorated = false;
    auto decoratePassthrough = [&]()
    {
        if (!passthroughDecorated)
        {
            context.Decorate(variableRecord, Decoration::PassthroughNV);
            passthroughDecorated = true;
        }
    };
    if (passthrough)
    {
        decoratePassthrough();
    }

    // Built-ins take no Location. Patch is still needed on the per-patch ones, such as the
    // tessellation levels.
    if (isBuiltIn)
    {
        if (isPerPatch)
        {
            context.Decorate(variableRecord, Decoration::Patch);
        }
        if (variable == IoVariable::Position)
        {
            context.Decorate(variableRecord, Decoration::Invariant);
        }
        context.Decorate(variableRecord, Decoration::BuiltIn, builtIn);
    }
    else if (isPerPatch)
    {
        // Per-patch attributes have location numbers of their own, assigned by AttributeUsage;
        // using the definition's location could collide with a per-vertex attribute.
        context.Decorate(variableRecord, Decoration::Patch);
        if (variable == IoVariable::UserDefined)
        {
            context.Decorate(variableRecord, Decoration::Location,
                             context.AttributeUsage.GetPerPatchAttributeLocation(definition.Location));
        }
    }
    else if (variable == IoVariable::UserDefined)
    {
        context.Decorate(variableRecord, Decoration::Location, definition.Location);
        if (isScalarComponent)
        {
            // Scalars split from one attribute share its Location, and only Component tells them
            // apart: the y part of location 1 is Location 1, Component 1.
            context.Decorate(variableRecord, Decoration::Component, definition.Component);
        }
        // Only a passthrough geometry program declares the capability the
        // decoration needs.
        if (!isOutput && definition.Location >= 0 && definition.Location < 32 &&
            (context.AttributeUsage.PassthroughAttributes >> definition.Location & 1u) != 0 &&
            PassthroughEnabled(context))
        {
            decoratePassthrough();
        }
    }
    else if (variable == IoVariable::FragmentOutputColor)
    {
        bool dualSource = stage == ShaderStage::Fragment && definitions.GraphicsState.DualSourceBlendEnable;
        // Computed in 64 bits, as firstLocation may be the largest 32-bit value and the location
        // may be negative.
        std::int64_t index = static_cast<std::int64_t>(definition.Location) - firstLocation;
        // Dual-source blending feeds two colours into one attachment: outputs at 0 and 1 both
        // become Location 0, with Index 0 and 1. A further output at location 2 gives index 2 and
        // keeps its own location.
        if (dualSource && (index == 0 || index == 1))
        {
            context.Decorate(variableRecord, Decoration::Location, firstLocation);
            context.Decorate(variableRecord, Decoration::Index, static_cast<std::int32_t>(index));
        }
        else
        {
            context.Decorate(variableRecord, Decoration::Location, definition.Location);
        }
    }

    if (isOutput)
    {
        // Covers only the variables declared singly; the members of gl_PerVertex get their capture
        // decorations in DeclarePerVertexBlock.
        if (definitions.HasTransformFeedbackOutputs())
        {
            if (auto output = FindTransformFeedbackOutput(definitions, variable, definition.Location,
                                                          definition.Component))
            {
                DecorateXfb(context, variableRecord, std::nullopt, *output);
            }
        }
    }
    else if (interpolation == InterpolationFlat)
    {
        context.Decorate(variableRecord, Decoration::Flat);
    }
    else if (interpolation == InterpolationNoPerspective)
    {
        context.Decorate(variableRecord, Decoration::NoPerspective);
    }

    context.AddGlobalVariable(variableRecord);
    // Four tables, by direction and by whether the value is per patch. The whole definition is the
    // key, so declaring the same one twice throws.
    auto& map = isPerPatch ? (isOutput ? context.OutputsPerPatch : context.InputsPerPatch)
                           : (isOutput ? context.Outputs : context.Inputs);
    AddUnique(map, definition, variableRecord);
}

// Declares the gl_PerVertex blocks through which vertex stages exchange position, point size and
// clip distances. It does nothing for stages that have no such block.
void Declarations::DeclarePerVertexBlock(CodeGenContext& context)
{
    const ShaderDefinitions& definitions = context.Definitions;
    ShaderStage stage = definitions.Stage;
    if (!IsVertexProcessingStage(stage))
    {
        return;
    }

    // A vertex program is the first stage and reads attributes instead of another stage's block,
    // so it has no gl_in.
    if (stage != ShaderStage::Vertex)
    {
        Instruction* blockType = NewPerVertexType(context);
        std::int32_t vertices =
            stage == ShaderStage::Geometry
                ? InputTopologyExtensions::GetInputVertexCount(definitions.GetInputTopology())
                : MaxPatchVertices;
        Instruction* arrayType =
            context.TypeArray(blockType, context.ConstantU32(static_cast<std::uint32_t>(vertices)));
        Instruction* variable =
            context.Variable(context.TypePointer(StorageClass::Input, arrayType), StorageClass::Input);
        context.Name(variable, "gl_in");
        context.AddGlobalVariable(variable);
        // The whole block is stored under Position, location 0, component 0, so access to any of
        // its members must look up that key and then pick the member by number.
        AddUnique(context.Inputs, IoDefinition{StorageKind::Input, IoVariable::Position, 0, 0}, variable);
        if (stage == ShaderStage::Geometry && PassthroughEnabled(context))
        {
            for (std::uint32_t member = 0; member < 4; member++)
            {
                // All four members are marked, on the input block's type only; the output block
                // has a type of its own and stays unmarked.
                context.MemberDecorate(blockType, member, Decoration::PassthroughNV);
            }
        }
    }

    Instruction* blockType = NewPerVertexType(context);
    if (definitions.HasTransformFeedbackOutputs())
    {
        // The order must match members 0 to 2 of NewPerVertexType, because the loop index is used
        // as the member number. Cull distance is left out, as FindTransformFeedbackOutput has no
        // word for it.
        const IoVariable members[] = {IoVariable::Position, IoVariable::PointSize, IoVariable::ClipDistance};
        for (std::uint32_t member = 0; member < 3; member++)
        {
            // Only the first component is looked up, at words 28, 27 and 176, and its buffer,
            // stride and offset are applied to the whole member.
            if (auto output = FindTransformFeedbackOutput(definitions, members[member], 0, 0))
            {
                DecorateXfb(context, blockType, member, *output);
            }
        }
    }
    Instruction* type = blockType;
    // Tessellation control writes one block per output vertex; the other vertex stages write a
    // single block for the current vertex.
    if (stage == ShaderStage::TessellationControl)
    {
        type = context.TypeArray(blockType, context.ConstantU32(GetPatchOutputVertices(definitions)));
    }
    Instruction* variable =
        context.Variable(context.TypePointer(StorageClass::Output, type), StorageClass::Output);
    context.AddGlobalVariable(variable);
    AddUnique(context.Outputs, IoDefinition{StorageKind::Output, IoVariable::Position, 0, 0}, variable);
}

// The number of vertices a tessellation control program writes, at least 1, because SPIR-V allows
// no array of length 0: a count of 0 gives 1, and 3 stays 3. Single outputs and the output block
// both take their array length from here, so the two agree.
std::uint32_t Declarations::GetPatchOutputVertices(const ShaderDefinitions& definitions)
{
    return static_cast<std::uint32_t>(std::max(definitions.ThreadsPerInputPrimitive, 1));
}

// Looks at the dimension only; the array, shadow and multisample flags are passed to TypeImage
// separately. DeclareSamplers deals with bare samplers before this call, as they have no
// dimension.
Dim Declarations::GetDim(SamplerType type)
{
    switch (type & SamplerType::Mask)
    {
    case SamplerType::Texture1D:
        return Dim::Dim1D;
    case SamplerType::TextureBuffer:
        return Dim::Buffer;
    case SamplerType::Texture2D:
        return Dim::Dim2D;
    case SamplerType::Texture3D:
        return Dim::Dim3D;
    case SamplerType::TextureCube:
        return Dim::Cube;
    default:
        throw Common::InvalidOperationException("Invalid sampler type \"" +
                                                Common::EnumToString(type & SamplerType::Mask) + "\".");
    }
}

// Maps a texture format to the SPIR-V format with the same layout and number type. DeclareImages
// also uses the result to decide on the extended-formats capability, so a format added here should
// be checked against IsExtendedImageFormat.
ImageFormat Declarations::GetImageFormat(TextureFormat format)
{
    switch (format)
    {
    case TextureFormat::Unknown:
        // Accepted on purpose: the image is declared without a format, and DeclareImages adds the
        // capability that stores to it need.
        return ImageFormat::Unknown;
    case TextureFormat::R8Unorm:
        return ImageFormat::R8;
    case TextureFormat::R8Snorm:
        return ImageFormat::R8Snorm;
    case TextureFormat::R8Uint:
        return ImageFormat::R8ui;
    case TextureFormat::R8Sint:
        return ImageFormat::R8i;
    case TextureFormat::R16Float:
        return ImageFormat::R16f;
    case TextureFormat::R16Unorm:
        return ImageFormat::R16;
    case TextureFormat::R16Snorm:
        return ImageFormat::R16Snorm;
    case TextureFormat::R16Uint:
        return ImageFormat::R16ui;
    case TextureFormat::R16Sint:
        return ImageFormat::R16i;
    case TextureFormat::R32Float:
        return ImageFormat::R32f;
    case TextureFormat::R32Uint:
        return ImageFormat::R32ui;
    case TextureFormat::R32Sint:
        return ImageFormat::R32i;
    case TextureFormat::R8G8Unorm:
        return ImageFormat::Rg8;
    case TextureFormat::R8G8Snorm:
        return ImageFormat::Rg8Snorm;
    case TextureFormat::R8G8Uint:
        return ImageFormat::Rg8ui;
    case TextureFormat::R8G8Sint:
        return ImageFormat::Rg8i;
    case TextureFormat::R16G16Float:
        return ImageFormat::Rg16f;
    case TextureFormat::R16G16Unorm:
        return ImageFormat::Rg16;
    case TextureFormat::R16G16Snorm:
        return ImageFormat::Rg16Snorm;
    case TextureFormat::R16G16Uint:
        return ImageFormat::Rg16ui;
    case TextureFormat::R16G16Sint:
        return ImageFormat::Rg16i;
    case TextureFormat::R32G32Float:
        return ImageFormat::Rg32f;
    case TextureFormat::R32G32Uint:
        return ImageFormat::Rg32ui;
    case TextureFormat::R32G32Sint:
        return ImageFormat::Rg32i;
    case TextureFormat::R8G8B8A8Unorm:
        return ImageFormat::Rgba8;
    case TextureFormat::R8G8B8A8Snorm:
        return ImageFormat::Rgba8Snorm;
    case TextureFormat::R8G8B8A8Uint:
        return ImageFormat::Rgba8ui;
    case TextureFormat::R8G8B8A8Sint:
        return ImageFormat::Rgba8i;
    case TextureFormat::R16G16B16A16Float:
        return ImageFormat::Rgba16f;
    case TextureFormat::R16G16B16A16Unorm:
        return ImageFormat::Rgba16;
    case TextureFormat::R16G16B16A16Snorm:
        return ImageFormat::Rgba16Snorm;
    case TextureFormat::R16G16B16A16Uint:
        return ImageFormat::Rgba16ui;
    case TextureFormat::R16G16B16A16Sint:
        return ImageFormat::Rgba16i;
    case TextureFormat::R32G32B32A32Float:
        return ImageFormat::Rgba32f;
    case TextureFormat::R32G32B32A32Uint:
        return ImageFormat::Rgba32ui;
    case TextureFormat::R32G32B32A32Sint:
        return ImageFormat::Rgba32i;
    case TextureFormat::R10G10B10A2Unorm:
        return ImageFormat::Rgb10A2;
    case TextureFormat::R10G10B10A2Uint:
        return ImageFormat::Rgb10a2ui;
    case TextureFormat::R11G11B10Float:
        return ImageFormat::R11fG11fB10f;
    default:
        // Formats without a storage counterpart stop the translation, as no other format would
        // read their texels correctly.
        throw Common::InvalidOperationException("Invalid texture format \"" + Common::EnumToString(format) +
                                                "\".");
    }
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
