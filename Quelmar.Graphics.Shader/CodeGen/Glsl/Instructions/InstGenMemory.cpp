/*
 * Prints GLSL for memory loads and stores, for the locations atomics work on, and for image and
 * texture operations and queries. ResolveStorage turns the leading sources into a name, a type and
 * the number of the next source; GenerateLoadOrStore adds the indices and the stored value. The
 * image and texture methods walk their sources with one running index that the helpers advance by
 * reference, so a source whose text is dropped must still be passed over. Sources that have to be
 * known while printing are checked, and a wrong one throws.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenMemory.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGen.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/IoMap.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/IoMap.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/MemoryInstructions.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/NumberFormatter.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstTextureOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/InstructionInfo.h"
#include "Quelmar.Graphics.Shader/StructuredIr/ShaderProperties.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <initializer_list>
#include <vector>

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::StorageKind;
using IntermediateRepresentation::TextureFlags;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::AstTextureOperation;
using Translation::AggregateType;

namespace
{

// Null stands both for a node that is no operand and for an operand that is not a constant, so
// callers have one pointer to test.
const AstOperand* AsConstant(const StructuredIr::IAstNode* node)
{
    const auto* operand = StructuredIr::AstCast<AstOperand>(node);
    return operand != nullptr && operand->Type == OperandType::Constant ? operand : nullptr;
}

std::string InputError(const char* which, const AstOperation& operation)
{
    return std::string(which) + " input of " + Common::EnumToString(operation.Inst & Instruction::Mask) + " with " +
           Common::EnumToString(operation.StorageKind) + " storage must be a constant operand.";
}

// Reads a source whose value is needed while printing, such as a binding, field, variable or
// location. The which argument is used in the error text alone.
std::int32_t ConstantSource(const AstOperation& operation, std::int32_t index, const char* which)
{
    const AstOperand* operand = AsConstant(operation.GetSource(index));
    if (operand == nullptr)
    {
        throw Common::InvalidOperationException(InputError(which, operation));
    }
    return operand->Value;
}

// The image and texture methods go through this first, because the texture type, flags, format and
// bindings belong to the derived operation. An operation of another class throws before any of
// them is read.
const AstTextureOperation& AsTexture(const AstOperation& operation)
{
    const auto* texture = StructuredIr::AstCast<AstTextureOperation>(&operation);
    if (texture == nullptr)
    {
        throw Common::InvalidOperationException("The operation " +
                                                Common::EnumToString(operation.Inst & Instruction::Mask) +
                                                " is not a texture operation.");
    }
    return *texture;
}

bool HasTextureFlag(const AstTextureOperation& operation, TextureFlags flag)
{
    return (operation.Flags & flag) != TextureFlags::None;
}

std::int32_t Dimensions(SamplerType type)
{
    return SamplerTypeExtensions::GetDimensions(type);
}

// Types other than S32 and U32 get the empty prefix, so FP32 gives vec4 where S32 gives ivec4.
std::string VectorPrefix(AggregateType type)
{
    return type == AggregateType::S32 ? "i" : type == AggregateType::U32 ? "u" : "";
}

// "name" or "name[index]" for an arrayed resource, the index read from the
// next source.
std::string IndexedName(CodeGenContext& context, const AstOperation& operation, const TextureDefinition& definition,
                        std::int32_t& srcIndex)
{
    // A length of exactly 1 marks a single resource, which uses up no source. Any other length
    // consumes one index, so srcIndex stands on the caller's next source either way.
    if (definition.ArrayLength == 1)
    {
        return definition.Name;
    }
    return definition.Name + "[" + InstGen::GetSourceExpression(context, operation, srcIndex++, AggregateType::S32) +
           "]";
}

// A list of `count` sources of one type: the value alone for one, else
// <prefix>vec<count>(...).
std::string SourceVector(CodeGenContext& context, const AstOperation& operation, std::int32_t& srcIndex,
                         std::int32_t count, AggregateType type)
{
    // GLSL has no one-component vector constructor, hence the bare value. Three S32 sources give
    // ivec3(x, y, z) and leave srcIndex three further on.
    if (count == 1)
    {
        return InstGen::GetSourceExpression(context, operation, srcIndex++, type);
    }
    std::string text = VectorPrefix(type) + "vec" + std::to_string(count) + "(";
    for (std::int32_t i = 0; i < count; i++)
    {
        text += (i != 0 ? ", " : "") + InstGen::GetSourceExpression(context, operation, srcIndex++, type);
    }
    return text + ")";
}

// The word index of a local or shared memory access, kept inside the
// memory's `length` words as in the module: a constant past the end (or a
// negative one) is the last word, a run-time index the unsigned minimum of
// it and the last word. A constant in range prints as it is.
std::string MemoryIndex(CodeGenContext& context, const AstOperation& operation, std::int32_t srcIndex,
                        std::int32_t length)
{
    // The length must be above 0, as a length of 0 would make the last word 0xFFFFFFFF and clamp
    // nothing. With 16 words the last is 15: constant 20 prints as 15, constant -1 is 4294967295
    // when read unsigned and prints as 15 too, and a run-time index prints as the minimum of
    // itself and 15.
    const auto last = static_cast<std::uint32_t>(length - 1);
    const AstOperand* constant = AsConstant(operation.GetSource(srcIndex));
    if (constant != nullptr)
    {
        if (static_cast<std::uint32_t>(constant->Value) <= last)
        {
            return InstGen::GetSourceExpression(context, operation, srcIndex, AggregateType::S32);
        }
        return NumberFormatter::FormatInt(static_cast<std::int32_t>(last));
    }
    return "min(" + InstGen::GetSourceExpression(context, operation, srcIndex, AggregateType::U32) + ", " +
           NumberFormatter::FormatUint(last) + ")";
}

} // namespace

// Storage other than inputs and outputs is never unavailable by this test. For inputs and outputs
// the answer comes from the SPIR-V generator's own checks, which keeps both generators agreed on
// which accesses are absent. Source 0 must be the constant number of the variable, or this throws.
bool InstGenMemory::IsUnavailableIo(const CodeGenContext& context, const AstOperation& operation)
{
    const StorageKind kind = operation.StorageKind;
    const bool isOutput = kind == StorageKind::Output || kind == StorageKind::OutputPerPatch;
    if (!isOutput && kind != StorageKind::Input && kind != StorageKind::InputPerPatch)
    {
        return false;
    }
    const auto variable = static_cast<IoVariable>(ConstantSource(operation, 0, "First"));
    return !Spirv::IoMap::IsAvailable(variable, context.Definitions.Stage, isOutput) ||
           Spirv::MemoryInstructions::IsPastUserArray(context.Definitions, operation, variable, isOutput);
}

// These are the kinds ResolveStorage has a case for. The two switches have to stay in step: a kind
// accepted here but not handled there would end in its exception.
bool InstGenMemory::IsAddressable(StorageKind kind)
{
    switch (kind)
    {
    case StorageKind::Input:
    case StorageKind::InputPerPatch:
    case StorageKind::Output:
    case StorageKind::OutputPerPatch:
    case StorageKind::ConstantBuffer:
    case StorageKind::StorageBuffer:
    case StorageKind::LocalMemory:
    case StorageKind::SharedMemory:
        return true;
    default:
        return false;
    }
}

// Names the storage an operation addresses. NextSource tells the caller how many leading sources
// the name used up: 2 for a buffer (binding, field), 1 for a memory (its id), and 1 to 3 for an
// input or output (variable, then location and component where they apply). Index sources start
// there.
InstGenMemory::StorageTarget InstGenMemory::ResolveStorage(CodeGenContext& context, const AstOperation& operation)
{
    const StorageKind kind = operation.StorageKind;
    StorageTarget target;
    switch (kind)
    {
    case StorageKind::ConstantBuffer:
    case StorageKind::StorageBuffer:
    {
        const std::int32_t binding = ConstantSource(operation, 0, "First");
        const std::int32_t fieldIndex = ConstantSource(operation, 1, "Second");
        const StructuredIr::BufferDefinition& buffer = kind == StorageKind::ConstantBuffer
                                                           ? context.Properties.ConstantBuffers().At(binding)
                                                           : context.Properties.StorageBuffers().At(binding);
        // A field number outside the structure throws here, before Fields is indexed with it.
        if (fieldIndex < 0 || static_cast<std::size_t>(fieldIndex) >= buffer.Type->Fields.size())
        {
            throw Common::IndexOutOfRangeException();
        }
        const StructuredIr::StructureField& field = buffer.Type->Fields[static_cast<std::size_t>(fieldIndex)];
        target.Name = buffer.Name + "." + field.Name;
        target.Type = field.Type;
        target.NextSource = 2;
        return target;
    }
    case StorageKind::LocalMemory:
    case StorageKind::SharedMemory:
    {
        const std::int32_t id = ConstantSource(operation, 0, "First");
        const StructuredIr::MemoryDefinition& memory = kind == StorageKind::LocalMemory
                                                           ? context.Properties.LocalMemories().At(id)
                                                           : context.Properties.SharedMemories().At(id);
        target.Name = memory.Name;
        target.Type = memory.Type;
        target.NextSource = 1;
        // Just an array of known length gets a MemoryLength, and that is what makes
        // GenerateLoadOrStore clamp the word index through MemoryIndex.
        if ((memory.Type & AggregateType::Array) != AggregateType::Invalid && memory.ArrayLength > 0)
        {
            target.MemoryLength = memory.ArrayLength;
        }
        return target;
    }
    case StorageKind::Input:
    case StorageKind::InputPerPatch:
    case StorageKind::Output:
    case StorageKind::OutputPerPatch:
    {
        const auto variable = static_cast<IoVariable>(ConstantSource(operation, 0, "First"));
        const bool isOutput = kind == StorageKind::Output || kind == StorageKind::OutputPerPatch;
        const bool isPerPatch = kind == StorageKind::InputPerPatch || kind == StorageKind::OutputPerPatch;
        // A variable without locations goes into the name lookup below with location -1 and
        // component 0.
        std::int32_t location = -1;
        std::int32_t component = 0;
        target.NextSource = 1;
        if (context.Definitions.HasPerLocationInputOrOutput(variable, isOutput))
        {
            location = ConstantSource(operation, 1, "Second");
            target.NextSource = 2;
            // A scalar transform-feedback output is declared per component;
            // only an address source (never a stored or atomic value) can
            // name it.
            const Instruction inst = operation.Inst & Instruction::Mask;
            // Counts the trailing sources that are values: none for a load, one for a store, two
            // for a compare-and-swap. A store of (variable, location, value) has 3 - 1 = 2 address
            // sources, so its value is not taken for a component; a load of (variable, location,
            // component) has 3 and goes on.
            const std::int32_t values = (inst == Instruction::Store || InstructionExtensions::IsAtomic(inst) ? 1 : 0) +
                                        (inst == Instruction::AtomicCompareAndSwap ? 1 : 0);
            if (operation.SourcesCount() - values >= 3)
            {
                const AstOperand* componentOperand = AsConstant(operation.GetSource(2));
                if (componentOperand != nullptr && variable == IoVariable::UserDefined &&
                    context.Definitions.HasTransformFeedbackOutputs(isOutput) &&
                    context.Definitions.GetTransformFeedbackOutputComponents(location, componentOperand->Value) == 1)
                {
                    // The name looked up with this component already stands for that one scalar.
                    // Its source is used up here so that the caller prints no index or swizzle for
                    // it.
                    component = componentOperand->Value;
                    target.NextSource = 3;
                }
            }
        }
        IoMap::Variable glsl = IoMap::GetGlslVariable(context.Definitions, context.HostCapabilities, variable,
                                                      location, component, isOutput, isPerPatch);
        if (!glsl.Name)
        {
            throw Common::InvalidOperationException("The variable " + Common::EnumToString(variable) +
                                                    " has no GLSL name.");
        }
        target.Name = *glsl.Name;
        target.Type = glsl.Type;
        // Per-vertex built-ins are members of gl_in or gl_out, so the caller must put the array
        // and a vertex index in front of the name. The per-patch kinds belong to no vertex and
        // leave the array unset.
        if (IoMap::IsPerVertexBuiltIn(context.Definitions.Stage, variable, isOutput))
        {
            if (kind == StorageKind::Input)
            {
                target.PerVertexArray = "gl_in";
            }
            else if (kind == StorageKind::Output)
            {
                target.PerVertexArray = "gl_out";
            }
        }
        return target;
    }
    default:
        throw Common::InvalidOperationException("Invalid storage kind " + Common::EnumToString(kind) + ".");
    }
}

// Builds the text of the addressed location and, for a store, the assignment to it. An atomic gets
// the location alone, as a load does: neither the atomic function nor its values are printed here.
std::string InstGenMemory::GenerateLoadOrStore(CodeGenContext& context, const AstOperation& operation, bool isStore)
{
    const Instruction inst = operation.Inst & Instruction::Mask;
    std::int32_t count = operation.SourcesCount();
    // After these steps count is one past the last address source, and for a store it is also the
    // number of the value. A store with 4 sources ends with count 3: the address ends at source 2
    // and source 3 goes after the equals sign.
    if (isStore || InstructionExtensions::IsAtomic(inst))
    {
        count--;
    }
    if (inst == Instruction::AtomicCompareAndSwap)
    {
        count--;
    }
    if (InstructionExtensions::IsAtomic(inst) && operation.StorageKind != StorageKind::StorageBuffer &&
        operation.StorageKind != StorageKind::SharedMemory)
    {
        // GLSL atomics take buffer or shared variables only.
        throw Common::InvalidOperationException("Invalid storage kind " +
                                                Common::EnumToString(operation.StorageKind) + ".");
    }

    // Resolved before the availability test because an unavailable load returns a zero written in
    // the target's element type.
    StorageTarget target = ResolveStorage(context, operation);
    if (IsUnavailableIo(context, operation))
    {
        // As in the module: the stage has no such variable, so a load reads
        // zero and a store is an empty statement.
        return isStore ? std::string() : *NumberFormatter::TryFormat(0, target.Type & AggregateType::ElementTypeMask);
    }
    std::int32_t srcIndex = target.NextSource;
    std::string text = target.Name;
    // The vertex index is the first source after those that name the variable. It is passed over
    // even where gl_InvocationID takes its place, so the loop below starts at the index after it.
    // The result has the form gl_in[i].gl_Position.
    if (target.PerVertexArray != nullptr)
    {
        // A control program writes only its own vertex's outputs, and GLSL
        // wants that index spelled gl_InvocationID, not a copy of it.
        const bool ownVertex = isStore && context.Definitions.Stage == ShaderStage::TessellationControl &&
                               operation.StorageKind == StorageKind::Output;
        const std::string index = ownVertex ? std::string("gl_InvocationID")
                                            : InstGen::GetSourceExpression(context, operation, srcIndex,
                                                                           AggregateType::S32);
        srcIndex++;
        text = std::string(target.PerVertexArray) + "[" + index + "]." + text;
    }

    // A control program's writes to its per-vertex user outputs go to its
    // own vertex, which GLSL wants spelled gl_InvocationID. Per-patch
    // built-ins (the tessellation levels) are indexed as they are, and any
    // vertex may be read.
    const bool ownVertexOutput = isStore && context.Definitions.Stage == ShaderStage::TessellationControl &&
                                 operation.StorageKind == StorageKind::Output &&
                                 ConstantSource(operation, 0, "First") ==
                                     static_cast<std::int32_t>(IoVariable::UserDefined);
    // Kept because the own-vertex spelling and the memory clamp below apply to the first index
    // alone, while srcIndex moves on.
    const std::int32_t firstIndex = srcIndex;
    for (; srcIndex < count; srcIndex++)
    {
        const AstOperand* constant = AsConstant(operation.GetSource(srcIndex));
        // A constant last index into a vector type prints as a component letter. A run-time one
        // falls through to the bracket form, which GLSL also accepts on vectors.
        if (srcIndex == count - 1 && constant != nullptr &&
            (target.Type & AggregateType::ElementCountMask) != AggregateType::Scalar)
        {
            // A vector shorter than four components (the two words of an
            // ARB subgroup mask) reads 0 beyond its end.
            const std::int32_t component = constant->Value & 3;
            // The count field starts at bit 8 and holds the size less one: a field value of 1
            // gives 1 + 1 = 2 components, so components 2 and 3 lie past the end.
            const std::int32_t size =
                1 + (static_cast<std::int32_t>(target.Type & AggregateType::ElementCountMask) >> 8);
            if (component >= size)
            {
                if (isStore)
                {
                    // A load past the end can answer 0, but a store has no component to name, so
                    // it throws.
                    throw Common::IndexOutOfRangeException();
                }
                return *NumberFormatter::TryFormat(0, target.Type & AggregateType::ElementTypeMask);
            }
            text += ".";
            text += IoMap::ComponentLetter(component);
        }
        else if (srcIndex == firstIndex && ownVertexOutput)
        {
            text += "[gl_InvocationID]";
        }
        else if (srcIndex == firstIndex && target.MemoryLength > 0)
        {
            // The word comes from a guest address, which may lie anywhere.
            text += "[" + MemoryIndex(context, operation, srcIndex, target.MemoryLength) + "]";
        }
        else
        {
            text += "[" + InstGen::GetSourceExpression(context, operation, srcIndex, AggregateType::S32) + "]";
        }
    }

    if (!isStore)
    {
        return text;
    }
    // Here count is the number of the value source. The element type mask strips array and vector
    // bits from the target's type, so the value is converted to a scalar.
    return text + " = " +
           InstGen::GetSourceExpression(context, operation, count, target.Type & AggregateType::ElementTypeMask);
}

// Uses up the texture's array index and then the sampler's, each just when its definition is
// arrayed, which leaves srcIndex on the first coordinate. A negative SamplerBinding means there is
// no separate sampler and the texture's name is enough; otherwise the two are joined in a
// constructor, such as sampler2D(t, s).
std::string InstGenMemory::GetSamplerName(CodeGenContext& context, const AstTextureOperation& operation,
                                          std::int32_t& srcIndex)
{
    const TextureDefinition& texture = context.Properties.Textures().At(operation.GetTextureSetAndBinding());
    std::string name = IndexedName(context, operation, texture, srcIndex);
    if (operation.SamplerBinding < 0)
    {
        return name;
    }
    const TextureDefinition& sampler = context.Properties.Textures().At(operation.GetSamplerSetAndBinding());
    std::string samplerName = IndexedName(context, operation, sampler, srcIndex);
    return SamplerTypeExtensions::GetGlslSamplerTypeName(operation.Type) + "(" + name + ", " + samplerName + ")";
}

std::string InstGenMemory::GetImageName(CodeGenContext& context, const AstTextureOperation& operation,
                                        std::int32_t& srcIndex)
{
    const TextureDefinition& image = context.Properties.Images().At(operation.GetTextureSetAndBinding());
    return IndexedName(context, operation, image, srcIndex);
}

// Covers image loads, stores and atomics, whose sources share one order: the image's array index
// if it has one, the coordinates, then the texel to store or the atomic's values.
std::string InstGenMemory::ImageLoadOrStore(CodeGenContext& context, const AstOperation& operation)
{
    const AstTextureOperation& texture = AsTexture(operation);
    const Instruction inst = texture.Inst & Instruction::Mask;
    std::string function;
    if (inst == Instruction::ImageAtomic)
    {
        switch (texture.Flags & TextureFlags::AtomicMask)
        {
        case TextureFlags::Minimum:
            function = "imageAtomicMin";
            break;
        case TextureFlags::Maximum:
            function = "imageAtomicMax";
            break;
        case TextureFlags::BitwiseAnd:
            function = "imageAtomicAnd";
            break;
        case TextureFlags::BitwiseOr:
            function = "imageAtomicOr";
            break;
        case TextureFlags::BitwiseXor:
            function = "imageAtomicXor";
            break;
        case TextureFlags::Swap:
            function = "imageAtomicExchange";
            break;
        case TextureFlags::CAS:
            function = "imageAtomicCompSwap";
            break;
        default:
            // Whatever is not listed becomes an add. Increment and Decrement arrive here too and
            // get their operand, 1 or -1, further down.
            function = "imageAtomicAdd";
            break;
        }
    }
    else
    {
        function = inst == Instruction::ImageLoad ? "imageLoad" : "imageStore";
    }

    std::int32_t srcIndex = 0;
    std::string text = function + "(" + GetImageName(context, texture, srcIndex);
    // The layer of an array image counts as one more coordinate: a 2D array has 2 + 1 = 3 and
    // prints an ivec3.
    const std::int32_t coordinates =
        Dimensions(texture.Type) + ((texture.Type & SamplerType::Array) != SamplerType::None ? 1 : 0);
    if (coordinates <= 1)
    {
        text += ", " + InstGen::GetSourceExpression(context, operation, srcIndex++, AggregateType::S32);
    }
    else
    {
        text += ", " + SourceVector(context, operation, srcIndex, coordinates, AggregateType::S32);
    }

    const AggregateType componentType = TextureFormatExtensions::GetComponentType(texture.Format);
    if (inst == Instruction::ImageStore)
    {
        std::string values;
        for (std::int32_t i = 0; i < 4; i++)
        {
            // imageStore takes a texel of four components whatever the format holds, so places
            // without a source are filled with zeros of the component type. Two sources x and y
            // become a vec4 of x, y and two zeros.
            values += i != 0 ? ", " : "";
            if (srcIndex < texture.SourcesCount())
            {
                values += InstGen::GetSourceExpression(context, operation, srcIndex++, componentType);
            }
            else
            {
                values += *NumberFormatter::TryFormat(0, componentType);
            }
        }
        text += ", " + VectorPrefix(componentType) + "vec4(" + values + ")";
    }
    else if (inst == Instruction::ImageAtomic)
    {
        const TextureFlags atomic = texture.Flags & TextureFlags::AtomicMask;
        // imageAtomicCompSwap takes the compare value ahead of the new value. The compare value is
        // read here and the new one by the else branch below, so their sources must come in that
        // order.
        if (atomic == TextureFlags::CAS)
        {
            text += ", " + InstGen::GetSourceExpression(context, operation, srcIndex++, componentType);
        }
        if (atomic == TextureFlags::Increment || atomic == TextureFlags::Decrement)
        {
            // These two have no source for the amount, so a literal is printed and srcIndex stays
            // where it is.
            std::optional<std::string> literal =
                NumberFormatter::TryFormat(atomic == TextureFlags::Increment ? 1 : -1, componentType);
            text += ", " + literal.value_or("0");
        }
        else
        {
            text += ", " + InstGen::GetSourceExpression(context, operation, srcIndex++, componentType);
        }
        text += ")";
        // An image atomic returns the component type of the image, but this method hands back an
        // int in every atomic case. For an unsigned image int() keeps the bits of the result.
        return componentType == AggregateType::S32 ? text : "int(" + text + ")";
    }
    text += ")";
    if (inst == Instruction::ImageLoad)
    {
        // Index is a set of component bits here and not a component number. A store has no result
        // to select from, and atomics have already returned.
        text += GetMaskMultiDest(texture.Index);
    }
    return text;
}

// Works in three stages: settle which of the flagged arguments the host can take, read the sources
// in their fixed order into separate strings, then choose the function name and join the strings.
// Reading is kept apart from joining because an argument that is dropped, moved or rewritten must
// still use up its own sources.
std::string InstGenMemory::TextureSample(CodeGenContext& context, const AstOperation& operation)
{
    const AstTextureOperation& texture = AsTexture(operation);
    const bool isGather = HasTextureFlag(texture, TextureFlags::Gather);
    const bool hasDerivatives = HasTextureFlag(texture, TextureFlags::Derivatives);
    const bool isIntCoords = HasTextureFlag(texture, TextureFlags::IntCoords);
    bool hasLodBias = HasTextureFlag(texture, TextureFlags::LodBias);
    bool hasLodLevel = HasTextureFlag(texture, TextureFlags::LodLevel);
    bool hasOffset = HasTextureFlag(texture, TextureFlags::Offset);
    bool hasOffsets = HasTextureFlag(texture, TextureFlags::Offsets);
    const bool isArray = (texture.Type & SamplerType::Array) != SamplerType::None;
    const bool isMultisample = (texture.Type & SamplerType::Multisample) != SamplerType::None;
    const bool isShadow = (texture.Type & SamplerType::Shadow) != SamplerType::None;
    const SamplerType dimension = texture.Type & SamplerType::Mask;

    // Levels of shadow cube and shadow array textures need the host's
    // shadow-level support. A level or bias the host cannot take is not
    // printed, but its source is still passed over: the sources after it
    // keep their places.
    const bool readsLevel = hasLodLevel;
    const bool readsBias = hasLodBias;
    bool shadowLevels = true;
    if (isShadow && !context.HostCapabilities.SupportsTextureShadowLod)
    {
        // Arrayed 2D and cube shadow textures lose both the bias and the level. The test after
        // this one takes the level from every shadow cube, but a cube without layers keeps its
        // bias. Clearing shadowLevels stops a bias from being turned into a level further down.
        if (isArray && (dimension == SamplerType::Texture2D || dimension == SamplerType::TextureCube))
        {
            hasLodBias = false;
            hasLodLevel = false;
            shadowLevels = false;
        }
        if (dimension == SamplerType::TextureCube)
        {
            hasLodLevel = false;
            shadowLevels = false;
        }
    }

    std::int32_t srcIndex = 0;
    const std::string sampler = GetSamplerName(context, texture, srcIndex);
    const AggregateType coordinateType = isIntCoords ? AggregateType::S32 : AggregateType::FP32;
    const std::int32_t dims = Dimensions(texture.Type);
    // An exact match, so an arrayed 1D shadow texture is not included. sampler1DShadow takes a
    // vec3 whose second element is unused, and the coordinates become vec3(x, 0.0, compare): 1 + 1
    // + 1 elements.
    const bool is1DShadow = texture.Type == (SamplerType::Texture1D | SamplerType::Shadow);
    auto src = [&](AggregateType type) { return InstGen::GetSourceExpression(context, operation, srcIndex++, type); };

    // The sources in their order; the arguments are put together below.
    std::int32_t pSize = dims + (isArray ? 1 : 0) + (is1DShadow ? 1 : 0) + (isShadow && !isGather ? 1 : 0);
    // A gather takes its compare value as an argument of its own, while a sample packs it as the
    // last coordinate element. A shadow cube array would need 3 + 1 + 1 = 5 elements, more than a
    // vector holds, so it keeps 4 and passes the compare value separately.
    bool separateCompare = isShadow && isGather;
    if (pSize == 5)
    {
        pSize = 4;
        separateCompare = true;
    }
    // A NaN coordinate samples at 0, as the guest's units do (the helper
    // function the declarations add for every program with samples).
    auto coordinate = [&]()
    {
        std::string value = src(coordinateType);
        // Integer coordinates cannot be NaN, so a fetch does without the helper.
        return isIntCoords ? value : "Helper_NanToZero(" + value + ")";
    };
    // Array depth textures hold 16-bit depths: the compare value becomes the
    // nearest representable one, as the module compares it.
    auto compareValue = [&](AggregateType type)
    {
        std::string value = src(type);
        if (!isArray)
        {
            return value;
        }
        // The value is clamped to 0 to 1, scaled, and rounded by adding 0.5 before the floor: 0.5
        // gives 32767.5 + 0.5 = 32768. The last factor brings that whole step back to the range of
        // a depth.
        return "(floor(clamp(" + value + ", 0.0, 1.0) * 65535.0 + 0.5) * uintBitsToFloat(0x37800080u))";
    };
    std::string coordinates;
    if (pSize == 1)
    {
        coordinates = coordinate();
    }
    else
    {
        std::string elements;
        for (std::int32_t i = 0; i < pSize; i++)
        {
            elements += i != 0 ? ", " : "";
            // Elements go in the order coordinates, layer, compare value. The layer's source is an
            // integer, so a float vector needs it wrapped in float(). A 2D array shadow sample has
            // dims 2 and pSize 4: x and y, then the layer at i = 2 and the compare value at i = 3.
            if (isArray && i == dims)
            {
                std::string layer = src(AggregateType::S32);
                elements += isIntCoords ? layer : "float(" + layer + ")";
            }
            else if (is1DShadow && i == 1)
            {
                elements += "0.0";
            }
            else if (i >= dims)
            {
                elements += compareValue(coordinateType);
            }
            else
            {
                elements += coordinate();
            }
        }
        coordinates = std::string(isIntCoords ? "i" : "") + "vec" + std::to_string(pSize) + "(" + elements + ")";
    }
    // Read directly after the coordinates, since the compare source stands there whether it is
    // packed or passed separately.
    const std::string compare = separateCompare ? compareValue(AggregateType::FP32) : std::string();
    std::string derivatives;
    if (hasDerivatives)
    {
        // textureGrad wants all x derivatives in one vector and all y derivatives in a second. In
        // 2D, sources a, b, c and d print as vec2(a, b), vec2(c, d).
        derivatives = SourceVector(context, operation, srcIndex, dims, AggregateType::FP32);
        derivatives += ", " + SourceVector(context, operation, srcIndex, dims, AggregateType::FP32);
    }
    std::string level;
    if (isMultisample)
    {
        // texelFetch takes the sample number of a multisample texture in the place where other
        // textures have the level, so both share this string.
        level = src(AggregateType::S32);
    }
    else if (hasLodLevel)
    {
        // A fetch names its level by an integer, a filtered sample by a float, which is the same
        // split as for the coordinates.
        level = src(coordinateType);
    }
    else if (readsLevel)
    {
        srcIndex++;
    }
    else if (isIntCoords && dimension != SamplerType::TextureBuffer)
    {
        // A fetch without a level reads the base level, as the module's
        // does; GLSL wants that level spelled out.
        level = "0";
    }
    // Texel offsets: GLSL wants constant expressions, except in a gather
    // with one offset.
    bool constantOffsets = true;
    std::vector<std::string> offsets;
    // One vector is read for Offset and four for Offsets; with both flags set, Offset wins.
    for (std::int32_t i = 0; i < (hasOffset ? 1 : hasOffsets ? 4 : 0); i++)
    {
        for (std::int32_t element = 0; element < dims; element++)
        {
            // Checked before SourceVector runs, because that call moves srcIndex past these
            // elements. One element that is not constant is enough to clear the flag for all the
            // offsets.
            constantOffsets = constantOffsets && AsConstant(operation.GetSource(srcIndex + element)) != nullptr;
        }
        offsets.push_back(SourceVector(context, operation, srcIndex, dims, AggregateType::S32));
    }
    if (!constantOffsets && !isGather)
    {
        throw Common::InvalidOperationException("The texel offset of a texture operation must be a constant.");
    }
    // The host has no texel offsets on cube textures: their sources are
    // read above and then left out.
    if ((hasOffset || hasOffsets) && dimension == SamplerType::TextureCube)
    {
        context.GpuAccessor.Log("Texel offsets on a cube texture are ignored.");
        hasOffset = false;
        hasOffsets = false;
    }
    // A fetch from a multisample texture has no offset form; an offset of a
    // fetch moves the texel it reads, so it is added to the coordinates
    // (the layer, when there is one, is not moved).
    if (hasOffset && isMultisample && isIntCoords)
    {
        // For an arrayed 2D multisample texture pSize is 3 and dims is 2, so an offset ivec2(1, 2)
        // becomes ivec3(ivec2(1, 2), 0) and matches the size of the coordinates.
        std::string offset = offsets[0];
        if (pSize > dims)
        {
            offset = "ivec" + std::to_string(pSize) + "(" + offset;
            for (std::int32_t i = dims; i < pSize; i++)
            {
                offset += ", 0";
            }
            offset += ")";
        }
        // A single coordinate is bracketed so that an operator inside it cannot mix with the added
        // offset; a vector constructor is closed already. Clearing hasOffset keeps the Offset
        // suffix and argument out of the call.
        coordinates = (pSize == 1 ? "(" + coordinates + ")" : coordinates) + " + " + offset;
        hasOffset = false;
    }
    // The bias source stands after the offsets, so it can be read only now. If the host cannot
    // take the bias, the step below passes over its source and the gather component is still found
    // in its place.
    std::string bias = hasLodBias ? src(AggregateType::FP32) : std::string();
    if (!hasLodBias && readsBias)
    {
        srcIndex++;
    }
    std::string component;
    if (isGather && !isShadow)
    {
        // textureGather accepts just a constant expression as its component. A shadow gather has
        // no such argument, since it returns comparison results.
        if (AsConstant(operation.GetSource(srcIndex)) == nullptr)
        {
            throw Common::InvalidOperationException(
                "The gather component of a texture operation must be a constant.");
        }
        component = src(AggregateType::S32);
    }

    // Implicit levels of detail exist only in fragment shaders: elsewhere a
    // sample takes the base level, or the bias as its level.
    if (hasLodBias && !isGather && !isIntCoords && !hasLodLevel && !isMultisample && !hasDerivatives &&
        context.Definitions.Stage != ShaderStage::Fragment)
    {
        // With levels available, a sample with bias b becomes textureLod(s, p, b). Without them
        // the bias is dropped and a plain texture call is left. Clearing bias keeps the same text
        // from being printed twice.
        if (shadowLevels)
        {
            hasLodLevel = true;
            level = bias;
        }
        hasLodBias = false;
        bias.clear();
    }

    // The name is put together as GLSL spells it: the base, then one of Gather, Grad or Lod, then
    // the offset suffix, as in textureLodOffset or textureGatherOffsets. texelFetch takes its
    // level as an ordinary argument and never gets Lod.
    std::string name = isIntCoords ? "texelFetch" : "texture";
    if (isGather)
    {
        name += "Gather";
    }
    else if (hasDerivatives)
    {
        name += "Grad";
    }
    else if (hasLodLevel && !isIntCoords)
    {
        name += "Lod";
    }
    // Four gather offsets that are not constants: each component is the
    // texel (i0, j0) of a gather at its own offset, the last component of
    // that gather.
    const bool separateGathers = hasOffsets && !constantOffsets;
    if (hasOffset || separateGathers)
    {
        name += "Offset";
    }
    else if (hasOffsets)
    {
        name += "Offsets";
    }

    // An empty string marks an absent argument, so one list in GLSL's argument order serves every
    // form. A gather with an offset and a component prints textureGatherOffset(s, p, offset,
    // component).
    auto call = [&](const std::string& offset)
    {
        std::string text = name + "(" + sampler + ", " + coordinates;
        for (const std::string* argument : std::initializer_list<const std::string*>{&compare, &derivatives, &level, &offset, &bias, &component})
        {
            if (!argument->empty())
            {
                text += ", " + *argument;
            }
        }
        return text + ")";
    };
    std::string text;
    if (separateGathers)
    {
        // The four calls differ in their offset alone; the sampler, coordinates and remaining
        // arguments are repeated in each. With offsets o0 to o3, result component i is the .w of
        // the call made with offset i.
        text = "vec4(";
        for (std::size_t i = 0; i < offsets.size(); i++)
        {
            text += (i != 0 ? ", " : "") + call(offsets[i]) + ".w";
        }
        text += ")";
    }
    else if (hasOffsets)
    {
        std::string list;
        for (std::size_t i = 0; i < offsets.size(); i++)
        {
            list += (i != 0 ? ", " : "") + offsets[i];
        }
        // Constant offsets go in as one array argument, in 2D ivec2[4](o0, o1, o2, o3).
        text = call("ivec" + std::to_string(dims) + "[4](" + list + ")");
    }
    else
    {
        text = call(hasOffset ? offsets[0] : std::string());
    }
    // A shadow sample returns a single float, which takes no swizzle. A shadow gather returns four
    // comparison results and so does.
    if (isGather || !isShadow)
    {
        text += GetMaskMultiDest(texture.Index);
    }
    return text;
}

std::string InstGenMemory::Lod(CodeGenContext& context, const AstOperation& operation)
{
    const AstTextureOperation& texture = AsTexture(operation);
    // As in the module: only fragment programs have levels of detail.
    if (context.Definitions.Stage != ShaderStage::Fragment)
    {
        context.GpuAccessor.Log("Level-of-detail query outside a fragment program; it reads 0.");
        return "0.0";
    }
    std::int32_t srcIndex = 0;
    std::string name = GetSamplerName(context, texture, srcIndex);
    // textureQueryLod takes the position within a layer and no layer number, so the count is the
    // dimensions alone, even for an array texture.
    std::string coordinates =
        SourceVector(context, operation, srcIndex, Dimensions(texture.Type), AggregateType::FP32);
    // The query gives two values (level, level of detail): nothing else to
    // pick.
    if (texture.Index < 0 || texture.Index > 1)
    {
        throw Common::InvalidOperationException("Lod component index " + std::to_string(texture.Index) +
                                                " is out of range.");
    }
    // Index is a component number in this query, 0 or 1, and not the bit mask that samples carry,
    // hence GetMask.
    return "textureQueryLod(" + name + ", " + coordinates + ")" + GetMask(texture.Index);
}

std::string InstGenMemory::TextureQuerySamples(CodeGenContext& context, const AstOperation& operation)
{
    const AstTextureOperation& texture = AsTexture(operation);
    std::int32_t srcIndex = 0;
    return "textureSamples(" + GetSamplerName(context, texture, srcIndex) + ")";
}

std::string InstGenMemory::TextureQuerySize(CodeGenContext& context, const AstOperation& operation)
{
    const AstTextureOperation& texture = AsTexture(operation);
    std::int32_t srcIndex = 0;
    const std::string name = GetSamplerName(context, texture, srcIndex);
    // The type is taken from the texture's definition and not from the operation, so the query
    // fits the texture as declared.
    const SamplerType type = context.Properties.Textures().At(texture.GetTextureSetAndBinding()).Type;
    const SamplerType dimension = type & SamplerType::Mask;
    if (texture.Index == 3)
    {
        // As in the module: a buffer or multisample texture has the one
        // level, and no level query.
        if ((type & SamplerType::Multisample) != SamplerType::None || dimension == SamplerType::TextureBuffer)
        {
            return "1";
        }
        return "textureQueryLevels(" + name + ")";
    }
    // textureSize of a cube returns width and height only, so its three coordinates count as 2
    // sizes. A 2D array has 2 + 1 = 3, with the layer count at index 2; an index past the sizes
    // reads 1.
    const std::int32_t dims = dimension == SamplerType::TextureCube ? 2 : Dimensions(type);
    if (texture.Index >= dims + ((type & SamplerType::Array) != SamplerType::None ? 1 : 0))
    {
        return "1";
    }
    // The multisample and buffer forms of textureSize take no level argument, so for them the
    // sampler is printed alone.
    const bool hasLod =
        (type & SamplerType::Multisample) == SamplerType::None && dimension != SamplerType::TextureBuffer;
    if (!hasLod)
    {
        return "textureSize(" + name + ")" + GetMask(texture.Index);
    }
    // The level is an integer whatever the instruction's other sources are.
    const AggregateType levelType = StructuredIr::InstructionInfo::HasSrcVarType(texture.Inst, srcIndex)
                                        ? StructuredIr::InstructionInfo::GetSrcVarType(texture.Inst, srcIndex)
                                        : AggregateType::S32;
    return "textureSize(" + name + ", " + InstGen::GetSourceExpression(context, operation, srcIndex, levelType) +
           ")" + GetMask(texture.Index);
}

// Selects one component by its number, so 2 gives .b. The range check also keeps the index inside
// the string literal.
std::string InstGenMemory::GetMask(std::int32_t index)
{
    if (index < 0 || index > 3)
    {
        throw Common::ArgumentException("Invalid component index " + std::to_string(index) + ".");
    }
    return std::string(".") + "rgba"[index];
}

// Bit i of the mask selects component i, and the letters come out in ascending order: 0xB has bits
// 0, 1 and 3 set and gives .xyw.
std::string InstGenMemory::GetMaskMultiDest(std::int32_t mask)
{
    // A result selects one to four components; no selection (or one beyond
    // them) is no valid swizzle.
    if (mask <= 0 || mask > 0xF)
    {
        throw Common::InvalidOperationException("Invalid component mask " + std::to_string(mask) + ".");
    }
    std::string swizzle = ".";
    for (std::int32_t i = 0; i < 4; i++)
    {
        if ((mask >> i) & 1)
        {
            swizzle += "xyzw"[i];
        }
    }
    return swizzle;
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
