/*
 * Emits the SPIR-V for texture and image operations: sampling, fetching, gathering,
 * level-of-detail and size queries, and storage-image reads, writes and atomics. Each Generate
 * method checks that it was given a texture operation, finds the declaration by set and binding,
 * and then takes the operation's sources strictly in order through a SourceReader. A single source
 * index, held by the method and shared by reference with its helpers, carries the position along,
 * so the order of the reads is the operand layout and must not change. Texture paths start with
 * GenerateSampledImageLoad, while storage-image paths start with LoadImage or ImageVariable.
 * Four-component results end in GetSwizzledResult, which keeps the components that the operation
 * asks for.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/TextureInstructions.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Common/SmallVector.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/MemoryInstructions.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/ShadowInstructions.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstTextureOperation.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <bit>
#include <cstdio>
#include <span>
#include <string>

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::TextureFlags;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::AstTextureOperation;
using Translation::AggregateType;
using Instruction = Spv::Builder::Instruction;
using ImageOperandsMask = Spv::Specification::ImageOperandsMask;
namespace Specification = Spv::Specification;

namespace
{

using InstructionList = Common::SmallVector<Instruction*, 8>;

// The span points into the list's own storage, so it holds only while the list is alive and is not
// grown.
std::span<Instruction* const> View(const InstructionList& list)
{
    return {list.data(), list.size()};
}

// Narrows a general operation to the texture form that every method here relies on. The failed
// cast is turned into an exception, so callers can use the reference without a null test.
AstTextureOperation& AsTextureOperation(AstOperation& operation)
{
    AstTextureOperation* texture = StructuredIr::AstCast<AstTextureOperation>(&operation);
    if (texture == nullptr)
    {
        throw Common::InvalidOperationException("A texture or image instruction needs a texture operation.");
    }
    return *texture;
}

bool Has(TextureFlags flags, TextureFlags flag)
{
    // True when the two values share at least one bit. This suits single-bit flags; a field of
    // several bits, such as the atomic operation or the base sampler type, has to be masked and
    // compared for equality instead.
    return (flags & flag) != TextureFlags::None;
}

bool Has(SamplerType type, SamplerType flag)
{
    return (type & flag) != SamplerType::None;
}

// Reads the operation's sources in order, each converted to the type asked.
class SourceReader
{
public:
    // The index is kept by reference, not copied. A reader made after GenerateSampledImageLoad
    // therefore goes on where that method stopped, and the owner of the index sees each advance.
    SourceReader(CodeGenContext& context, AstTextureOperation& operation, std::int32_t& index)
        : context_(context), operation_(operation), index_(index)
    {
    }

    // Each call moves to the next source. Two calls within one argument list would be read in an
    // unspecified order, so callers store one result before they ask for the next.
    Instruction* operator()(AggregateType type) { return context_.Get(type, operation_.GetSource(index_++)); }

    // A source that the instruction needs as a constant (texel offsets,
    // gather component): a value computed at run time has no valid form.
    Instruction* Constant(const char* what)
    {
        // Looks at the source without advancing; the index moves only in the final read, once the
        // operand is known to be a constant.
        const AstOperand* operand = StructuredIr::AstCast<AstOperand>(operation_.GetSource(index_));
        if (operand == nullptr || operand->Type != OperandType::Constant)
        {
            throw Common::InvalidOperationException(std::string("The ") + what +
                                                    " of a texture operation must be a constant.");
        }
        return (*this)(AggregateType::S32);
    }

private:
    CodeGenContext& context_;
    AstTextureOperation& operation_;
    std::int32_t& index_;
};

// `count` values in one vector of `elementType`, or the single value.
Instruction* Combine(CodeGenContext& context, Instruction* elementType, const InstructionList& values)
{
    // A SPIR-V vector has at least two components, so one value has to stay a scalar. The list
    // must not be empty.
    if (values.size() == 1)
    {
        return values[0];
    }
    return context.CompositeConstruct(
        context.TypeVector(elementType, static_cast<std::uint32_t>(values.size())), View(values));
}

// Coordinate count of an image: dimensions plus the layer of an array.
std::int32_t ImageCoordinateCount(SamplerType type)
{
    // For a 2D array this gives 2 + 1 = 3: x, y and the layer.
    return SamplerTypeExtensions::GetDimensions(type) + (Has(type, SamplerType::Array) ? 1 : 0);
}

// Storage images are addressed by whole texels, so all coordinates, the layer included, are read
// as signed integers. For an array binding the element index comes before them and must already
// have been taken.
Instruction* ReadImageCoordinates(CodeGenContext& context, SamplerType type, SourceReader& src)
{
    InstructionList values;
    std::int32_t count = ImageCoordinateCount(type);
    for (std::int32_t i = 0; i < count; i++)
    {
        values.push_back(src(AggregateType::S32));
    }
    return Combine(context, context.TypeS32(), values);
}

// The image variable of a storage-image operation: the binding's variable,
// or its element for an array binding.
Instruction* ImageVariable(CodeGenContext& context, const ImageDeclaration& declaration, SourceReader& src)
{
    // For an array binding this consumes one source, the element index, so it has to run before
    // the coordinates are read.
    Instruction* variable = declaration.Image;
    if (declaration.IsIndexed)
    {
        variable = context.AccessChain(declaration.ImagePointerType, variable, src(AggregateType::S32));
        MemoryInstructions::MarkNonUniform(context, variable);
    }
    return variable;
}

// The loaded value is marked as well as the pointer, because the image instruction uses the value
// and a mark on the pointer alone does not carry over to it.
Instruction* LoadImage(CodeGenContext& context, const ImageDeclaration& declaration, SourceReader& src)
{
    Instruction* variable = ImageVariable(context, declaration, src);
    Instruction* image = context.Load(declaration.ImageType, variable);
    if (declaration.IsIndexed)
    {
        MemoryInstructions::MarkNonUniform(context, image);
    }
    return image;
}

// The zero has to match the component type exactly, since the parts of a SPIR-V vector must all
// have the vector's element type. Types other than the two integer ones get a float zero.
Instruction* ZeroOf(CodeGenContext& context, AggregateType type)
{
    switch (type)
    {
    case AggregateType::S32:
        return context.ConstantS32(0);
    case AggregateType::U32:
        return context.ConstantU32(0);
    default:
        return context.ConstantFP32(0.0f);
    }
}

std::string Hex(std::uint32_t value)
{
    // The longest text is "0x" with eight digits and the terminator, 11 characters, so it cannot
    // be cut short.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

} // namespace

// Builds the combined image and sampler that sampling and queries start from. It takes up to two
// leading sources, the texture's array index and then the separate sampler's array index, and
// leaves sourceIndex at the first source after them. With both arrays indexed and a start of 0,
// the caller's coordinates begin at source 2; with neither, at source 0.
Instruction* TextureInstructions::GenerateSampledImageLoad(CodeGenContext& context,
                                                           AstTextureOperation& operation,
                                                           const SamplerDeclaration& declaration,
                                                           std::int32_t& sourceIndex)
{
    SourceReader src(context, operation, sourceIndex);
    Instruction* variable = declaration.Image;
    if (declaration.IsIndexed)
    {
        variable =
            context.AccessChain(declaration.SampledImagePointerType, variable, src(AggregateType::S32));
        MemoryInstructions::MarkNonUniform(context, variable);
    }

    // A negative sampler binding means that texture and sampler share one variable, which is
    // loaded whole.
    if (operation.SamplerBinding < 0)
    {
        Instruction* sampledImage = context.Load(declaration.SampledImageType, variable);
        if (declaration.IsIndexed)
        {
            MemoryInstructions::MarkNonUniform(context, sampledImage);
        }
        return sampledImage;
    }

    Instruction* image = context.Load(declaration.ImageType, variable);
    if (declaration.IsIndexed)
    {
        MemoryInstructions::MarkNonUniform(context, image);
    }
    // Separate samplers live in the same table as textures. In their declarations Image holds the
    // sampler variable and ImageType the sampler's type, which is why ImageType is what gets
    // loaded below.
    const SamplerDeclaration& samplerDeclaration = context.Samplers.At(operation.GetSamplerSetAndBinding());
    Instruction* samplerVariable = samplerDeclaration.Image;
    if (samplerDeclaration.IsIndexed)
    {
        samplerVariable = context.AccessChain(samplerDeclaration.SampledImagePointerType, samplerVariable,
                                              src(AggregateType::S32));
        MemoryInstructions::MarkNonUniform(context, samplerVariable);
    }
    Instruction* sampler = context.Load(samplerDeclaration.ImageType, samplerVariable);
    if (samplerDeclaration.IsIndexed)
    {
        MemoryInstructions::MarkNonUniform(context, sampler);
    }
    Instruction* sampledImage = context.SampledImage(declaration.SampledImageType, image, sampler);
    // The combined value depends on both indices, so it is non-uniform as soon as either of them
    // may be.
    if (declaration.IsIndexed || samplerDeclaration.IsIndexed)
    {
        MemoryInstructions::MarkNonUniform(context, sampledImage);
    }
    return sampledImage;
}

// Reduces a four-component value to the components set in the mask, in ascending order. For a
// vector resultType its component count must equal the number of bits set, because the shuffle
// yields one component for each index it is given.
Instruction* TextureInstructions::GetSwizzledResult(CodeGenContext& context, Instruction* value,
                                                    AggregateType resultType, std::int32_t mask)
{
    // The mask picks among four components; none, or one beyond them, has
    // no valid selection.
    if (mask <= 0 || mask > 0xF)
    {
        throw Common::InvalidOperationException("Invalid component mask " +
                                                Hex(static_cast<std::uint32_t>(mask)) + ".");
    }
    if ((resultType & AggregateType::ElementCountMask) != AggregateType::Scalar)
    {
        // Mask 0xA (binary 1010) fills the first two slots with 1 and 3 and leaves count at 2, so
        // only those two are passed on and the result is (y, w).
        Spv::Builder::Literal components[4] = {0u, 0u, 0u, 0u};
        std::size_t count = 0;
        for (std::uint32_t j = 0; j < 4; j++)
        {
            if ((mask & (1 << j)) != 0)
            {
                components[count++] = j;
            }
        }
        // The instruction takes two source vectors. The same one is given twice, and indices 0 to
        // 3 all fall in the first.
        return context.VectorShuffle(context.GetType(resultType), value, value,
                                     std::span<const Spv::Builder::Literal>(components, count));
    }
    // A scalar takes the lowest component set: mask 0x4 has two trailing zeros, so it selects
    // component 2. The check above rules out zero, for which the count would be 32.
    auto component = static_cast<std::uint32_t>(std::countr_zero(static_cast<std::uint32_t>(mask)));
    return context.CompositeExtract(context.GetType(resultType), value, {component});
}

// Covers samples, fetches and gathers. The sources come in this order, each present only when its
// flag or type asks for it: array indices, coordinates with the layer last, depth reference, X
// then Y derivatives, sample index or level, texel offsets, bias, gather component. All of them
// are read first; only then are the image operands put together and one instruction chosen.
OperationResult TextureInstructions::GenerateTextureSample(CodeGenContext& context, AstOperation& operation)
{
    AstTextureOperation& texture = AsTextureOperation(operation);
    TextureFlags flags = texture.Flags;
    bool isGather = Has(flags, TextureFlags::Gather);
    bool hasDerivatives = Has(flags, TextureFlags::Derivatives);
    bool isIntCoords = Has(flags, TextureFlags::IntCoords);
    bool hasLodBias = Has(flags, TextureFlags::LodBias);
    bool hasLodLevel = Has(flags, TextureFlags::LodLevel);
    bool hasOffset = Has(flags, TextureFlags::Offset);
    bool hasOffsets = Has(flags, TextureFlags::Offsets);
    bool isArray = Has(texture.Type, SamplerType::Array);
    bool isMultisample = Has(texture.Type, SamplerType::Multisample);
    bool isShadow = Has(texture.Type, SamplerType::Shadow);
    // Also the type of an explicit level further down: a fetch takes an integer level, a sample a
    // float one.
    AggregateType coordType = isIntCoords ? AggregateType::S32 : AggregateType::FP32;

    Instruction* f32 = context.TypeFP32();
    Instruction* s32 = context.TypeS32();

    std::int32_t sourceIndex = 0;
    const SamplerDeclaration& declaration = context.Samplers.At(texture.GetTextureSetAndBinding());
    Instruction* sampledImage = GenerateSampledImageLoad(context, texture, declaration, sourceIndex);
    SourceReader src(context, texture, sourceIndex);

    std::int32_t dims = SamplerTypeExtensions::GetDimensions(texture.Type);
    std::int32_t pCount = dims + (isArray ? 1 : 0);

    // Coordinates; the array layer is an integer, converted for float
    // coordinates.
    InstructionList coordValues;
    for (std::int32_t i = 0; i < pCount; i++)
    {
        // The layer follows the dimensions. For a 2D array, dims is 2 and pCount is 3, so i = 2
        // reads the layer.
        if (isArray && i == dims)
        {
            Instruction* layer = src(AggregateType::S32);
            coordValues.push_back(isIntCoords ? layer : context.ConvertSToF(f32, layer));
        }
        else
        {
            coordValues.push_back(src(coordType));
        }
    }
    Instruction* coordElement = isIntCoords ? s32 : f32;
    Instruction* coords = Combine(context, coordElement, coordValues);

    // Integer coordinates cannot be NaN, so fetches skip this step.
    if (!isIntCoords)
    {
        // A NaN coordinate samples at 0.
        Instruction* zero = context.ConstantFP32(0.0f);
        Instruction* coordsType = f32;
        Instruction* conditionType = context.TypeBool();
        if (pCount > 1)
        {
            // The test and the selection work per component and need types as wide as the
            // coordinates. With (NaN, 0.5) only x is replaced, which gives (0, 0.5).
            coordsType = context.TypeVector(f32, static_cast<std::uint32_t>(pCount));
            conditionType = context.TypeVector(context.TypeBool(), static_cast<std::uint32_t>(pCount));
            InstructionList zeros;
            for (std::int32_t i = 0; i < pCount; i++)
            {
                zeros.push_back(zero);
            }
            zero = context.ConstantComposite(coordsType, View(zeros));
        }
        coords = context.Select(coordsType, context.IsNan(conditionType, coords), zero, coords);
    }

    Instruction* dref = nullptr;
    if (isShadow)
    {
        dref = src(AggregateType::FP32);
        if (isArray)
        {
            // Array depth textures hold 16-bit depths: compare against the
            // nearest representable value.
            Instruction* clamped =
                context.GlslFClamp(f32, dref, context.ConstantFP32(0.0f), context.ConstantFP32(1.0f));
            // Adding 0.5 before the floor rounds to the nearest step, and the clamp keeps the
            // result within 0 to 65535. A reference of 0.25 becomes 16383.75, then 16384.25, and
            // is floored to 16384.
            Instruction* scaled = context.FAdd(
                f32, context.FMul(f32, clamped, context.ConstantFP32(65535.0f)), context.ConstantFP32(0.5f));
            // The bit pattern is 2^-16 * (1 + 2^-16), which is 1/65535 to float precision. It
            // brings the step back to the 0 to 1 range: 16384 becomes about 0.2500038.
            dref = context.FMul(f32, context.GlslFloor(f32, scaled),
                                context.ConstantFP32(std::bit_cast<float>(0x37800080u)));
        }
    }

    // Reads one derivative for each dimension and none for the array layer, which is not filtered
    // across.
    auto derivativesVector = [&]()
    {
        InstructionList values;
        for (std::int32_t i = 0; i < dims; i++)
        {
            values.push_back(src(AggregateType::FP32));
        }
        return Combine(context, f32, values);
    };
    Instruction* derivativesX = nullptr;
    Instruction* derivativesY = nullptr;
    if (hasDerivatives)
    {
        // The whole X vector comes before the whole Y vector: for a 2D texture the sources are
        // dx.x, dx.y, dy.x, dy.y. Two separate statements keep that order.
        derivativesX = derivativesVector();
        derivativesY = derivativesVector();
    }

    Instruction* sampleIndex = nullptr;
    Instruction* lod = nullptr;
    // A multisample texture has a single level, so its sample index takes the place of a level;
    // lod stays null in that case.
    if (isMultisample)
    {
        sampleIndex = src(AggregateType::S32);
    }
    else if (hasLodLevel)
    {
        lod = src(coordType);
    }

    // Builds the vector as a constant, because the constant-offset operands accept nothing
    // computed at run time. As with the derivatives, the array layer has no entry.
    auto offsetVector = [&]()
    {
        InstructionList values;
        for (std::int32_t i = 0; i < dims; i++)
        {
            values.push_back(src.Constant("texel offset"));
        }
        if (values.size() == 1)
        {
            return values[0];
        }
        return context.ConstantComposite(context.TypeVector(s32, static_cast<std::uint32_t>(dims)),
                                         View(values));
    };
    Instruction* offset = nullptr;
    InstructionList offsets;
    if (hasOffset)
    {
        offset = offsetVector();
    }
    else if (hasOffsets)
    {
        for (int i = 0; i < 4; i++)
        {
            // Four full vectors in a row, one for each texel that the gather returns: for a 2D
            // texture this reads eight sources.
            offsets.push_back(offsetVector());
        }
    }
    // The host has no texel offsets on cube textures: the module would be
    // invalid. Their sources are read above and then left out.
    if ((hasOffset || hasOffsets) && (texture.Type & SamplerType::Mask) == SamplerType::TextureCube)
    {
        context.GpuAccessor.Log("Texel offsets on a cube texture are ignored.");
        // The flags are cleared only after the offsets were consumed. Skipping the reads instead
        // would make the bias and the gather component below pick up offset values.
        hasOffset = false;
        hasOffsets = false;
    }

    Instruction* bias = nullptr;
    if (hasLodBias)
    {
        bias = src(AggregateType::FP32);
    }

    // Implicit levels of detail exist only in fragment shaders: elsewhere the
    // sample takes level 0, or the bias as its level.
    if (!isGather && !isIntCoords && !hasLodLevel && !isMultisample && !hasDerivatives &&
        context.Definitions.Stage != ShaderStage::Fragment)
    {
        // With a base level of 0, a bias of 1.5 amounts to level 1.5. The bias flag has to go,
        // since SPIR-V allows the Bias operand only with implicit-level instructions.
        lod = hasLodBias ? bias : context.ConstantFP32(0.0f);
        hasLodBias = false;
        hasLodLevel = true;
    }

    Instruction* component = nullptr;
    // A depth gather compares the one depth value, so it has no component to choose and no source
    // for it.
    if (isGather && !isShadow)
    {
        component = src.Constant("gather component");
    }

    // SPIR-V expects the operands in ascending order of their mask bits: Bias, Lod, Grad,
    // ConstOffset, ConstOffsets, Sample. The blocks below follow that order, and moving one would
    // attach values to the wrong bits.
    std::uint32_t mask = 0;
    InstructionList operands;
    auto add = [&](ImageOperandsMask bit, Instruction* value)
    {
        mask |= static_cast<std::uint32_t>(bit);
        operands.push_back(value);
    };
    if (hasLodBias)
    {
        add(ImageOperandsMask::Bias, bias);
    }
    if (hasLodLevel && !isMultisample)
    {
        add(ImageOperandsMask::Lod, lod);
    }
    if (hasDerivatives)
    {
        add(ImageOperandsMask::Grad, derivativesX);
        // Grad is one mask bit with two operands, so the Y vector is appended without setting
        // another bit.
        operands.push_back(derivativesY);
    }
    if (hasOffset)
    {
        add(ImageOperandsMask::ConstOffset, offset);
    }
    else if (hasOffsets)
    {
        // The operand's type is fixed as an array of four two-component integer vectors, so it
        // fits images addressed in two dimensions.
        Instruction* arrayType = context.TypeArray(context.TypeVector(s32, 2u), context.ConstantU32(4));
        add(ImageOperandsMask::ConstOffsets, context.ConstantComposite(arrayType, View(offsets)));
    }
    if (isMultisample)
    {
        add(ImageOperandsMask::Sample, sampleIndex);
    }
    auto operandsMask =
        mask == 0 ? Spv::Builder::Module::ImageOperandsAbsent : static_cast<ImageOperandsMask>(mask);

    // A fetch returns four components whatever the texture.
    bool vectorResult = isGather || isIntCoords || !isShadow;
    // A depth comparison yields one filtered float, while a depth gather yields four, one
    // comparison for each texel.
    Instruction* resultType = vectorResult ? context.TypeVector(f32, 4u) : f32;

    Instruction* result = nullptr;
    if (isIntCoords)
    {
        // A fetch works on the bare image, without the sampler, so the image is taken back out of
        // the combined value. This case is tested first, and a depth reference read above plays no
        // part in it.
        Instruction* image = context.Image(declaration.ImageType, sampledImage);
        result = context.ImageFetch(resultType, image, coords, operandsMask, View(operands));
    }
    else if (isGather)
    {
        result = isShadow ? context.ImageDrefGather(resultType, sampledImage, coords, dref, operandsMask,
                                                    View(operands))
                          : context.ImageGather(resultType, sampledImage, coords, component, operandsMask,
                                                View(operands));
    }
    else if (isShadow)
    {
        // The helper receives the level but not the operand list. Requiring Lod to be the only
        // operand keeps offsets or gradients from being dropped. A sample outside a fragment
        // shader that was given level 0 above can also come this way.
        if (isArray && hasLodLevel && dims == 2 && mask == static_cast<std::uint32_t>(ImageOperandsMask::Lod))
        {
            result =
                ShadowInstructions::GeneratePcssSample(context, declaration, sampledImage, coords, dref, lod);
        }
        else if (hasLodLevel || hasDerivatives)
        {
            // Gradients are an explicit level of detail too.
            result = context.ImageSampleDrefExplicitLod(resultType, sampledImage, coords, dref, operandsMask,
                                                        View(operands));
        }
        else
        {
            result = context.ImageSampleDrefImplicitLod(resultType, sampledImage, coords, dref, operandsMask,
                                                        View(operands));
        }
    }
    else if (hasLodLevel || hasDerivatives)
    {
        result =
            context.ImageSampleExplicitLod(resultType, sampledImage, coords, operandsMask, View(operands));
    }
    else
    {
        result =
            context.ImageSampleImplicitLod(resultType, sampledImage, coords, operandsMask, View(operands));
    }

    if (vectorResult)
    {
        // For samples, fetches and image loads Index is a mask of components, whereas in the query
        // methods it is the number of a single component.
        AggregateType type = texture.GetVectorType(AggregateType::FP32);
        return {type, GetSwizzledResult(context, result, type, texture.Index)};
    }
    return {AggregateType::FP32, result};
}

// Answers one of the two values of a level-of-detail query, chosen by Index. Outside fragment
// programs it returns before any source is read or any texture loaded.
OperationResult TextureInstructions::GenerateLod(CodeGenContext& context, AstOperation& operation)
{
    AstTextureOperation& texture = AsTextureOperation(operation);
    // Levels of detail come from derivatives, which only fragment programs
    // have: elsewhere a sample takes level 0, and so the query answers 0.
    if (context.Definitions.Stage != ShaderStage::Fragment)
    {
        context.GpuAccessor.Log("Level-of-detail query outside a fragment program; it reads 0.");
        return {AggregateType::FP32, context.ConstantFP32(0.0f)};
    }
    std::int32_t sourceIndex = 0;
    const SamplerDeclaration& declaration = context.Samplers.At(texture.GetTextureSetAndBinding());
    Instruction* sampledImage = GenerateSampledImageLoad(context, texture, declaration, sourceIndex);
    SourceReader src(context, texture, sourceIndex);

    Instruction* f32 = context.TypeFP32();
    InstructionList values;
    std::int32_t dims = SamplerTypeExtensions::GetDimensions(texture.Type);
    // The query takes no array layer: the level depends on how the coordinates change within a
    // layer, not on which layer is used.
    for (std::int32_t i = 0; i < dims; i++)
    {
        values.push_back(src(AggregateType::FP32));
    }
    Instruction* coords = Combine(context, f32, values);

    // The query gives (mipmap level, level of detail): nothing else to pick.
    if (texture.Index < 0 || texture.Index > 1)
    {
        throw Common::InvalidOperationException("Lod component index " + std::to_string(texture.Index) +
                                                " is out of range.");
    }
    Instruction* lod = context.ImageQueryLod(context.TypeVector(f32, 2u), sampledImage, coords);
    return {AggregateType::FP32,
            context.CompositeExtract(f32, lod, {static_cast<std::uint32_t>(texture.Index)})};
}

// Goes through the combined value like the other texture methods and then extracts the image,
// because the query accepts only an image. No source beyond the array indices is read.
OperationResult TextureInstructions::GenerateTextureQuerySamples(CodeGenContext& context,
                                                                 AstOperation& operation)
{
    AstTextureOperation& texture = AsTextureOperation(operation);
    std::int32_t sourceIndex = 0;
    const SamplerDeclaration& declaration = context.Samplers.At(texture.GetTextureSetAndBinding());
    Instruction* sampledImage = GenerateSampledImageLoad(context, texture, declaration, sourceIndex);
    Instruction* image = context.Image(declaration.ImageType, sampledImage);
    return {AggregateType::S32, context.ImageQuerySamples(context.TypeS32(), image)};
}

// Answers one component of a texture's size: indices 0 to 2 are width, height and depth or layers
// as far as the type has them, and 3 is the number of mipmap levels.
OperationResult TextureInstructions::GenerateTextureQuerySize(CodeGenContext& context,
                                                              AstOperation& operation)
{
    AstTextureOperation& texture = AsTextureOperation(operation);
    std::int32_t sourceIndex = 0;
    const SamplerDeclaration& declaration = context.Samplers.At(texture.GetTextureSetAndBinding());
    Instruction* sampledImage = GenerateSampledImageLoad(context, texture, declaration, sourceIndex);
    SourceReader src(context, texture, sourceIndex);
    Instruction* image = context.Image(declaration.ImageType, sampledImage);
    Instruction* s32 = context.TypeS32();

    if (texture.Index < 0)
    {
        throw Common::InvalidOperationException("Size query component index " +
                                                std::to_string(texture.Index) + " is out of range.");
    }
    // The shape comes from the type recorded for the binding, not from the operation's own type,
    // so the size vector is built to match that record.
    SamplerType type = context.SamplersTypes.At(texture.GetTextureSetAndBinding());
    if (texture.Index == 3)
    {
        // A buffer or multisample texture has the one level, and no level
        // query.
        if (Has(type, SamplerType::Multisample) || (type & SamplerType::Mask) == SamplerType::TextureBuffer)
        {
            return {AggregateType::S32, context.ConstantS32(1)};
        }
        return {AggregateType::S32, context.ImageQueryLevels(s32, image)};
    }

    // The faces of a cube are measured by width and height alone, although a cube is sampled with
    // a three-component direction.
    std::int32_t count = (type & SamplerType::Mask) == SamplerType::TextureCube
                             ? 2
                             : SamplerTypeExtensions::GetDimensions(type);
    // The layer count follows the dimensions: a 2D array gives count 3, and index 2 then reads its
    // layers.
    if (Has(type, SamplerType::Array))
    {
        count++;
    }
    bool hasLod = !Has(type, SamplerType::Multisample) && type != SamplerType::TextureBuffer;

    Instruction* sizeType = count == 1 ? s32 : context.TypeVector(s32, static_cast<std::uint32_t>(count));
    // The level is read as a source only in the form that takes one; textures without mipmaps use
    // the other instruction and leave that source alone.
    Instruction* size = hasLod ? context.ImageQuerySizeLod(sizeType, image, src(AggregateType::S32))
                               : context.ImageQuerySize(sizeType, image);

    // A dimension that the texture lacks reads as 1: index 1 on a plain 1D texture, for example,
    // where count is 1.
    if (texture.Index >= count)
    {
        return {AggregateType::S32, context.ConstantS32(1)};
    }
    // A single size is already a scalar, and there is nothing to extract from it.
    if (count > 1)
    {
        return {AggregateType::S32,
                context.CompositeExtract(s32, size, {static_cast<std::uint32_t>(texture.Index)})};
    }
    return {AggregateType::S32, size};
}

// Reads one texel of a storage image. The format decides whether the components are float, signed
// or unsigned, and the result keeps that type through the swizzle.
OperationResult TextureInstructions::GenerateImageLoad(CodeGenContext& context, AstOperation& operation)
{
    AstTextureOperation& texture = AsTextureOperation(operation);
    AggregateType componentType = TextureFormatExtensions::GetComponentType(texture.Format);
    std::int32_t sourceIndex = 0;
    SourceReader src(context, texture, sourceIndex);
    const ImageDeclaration& declaration = context.Images.At(texture.GetTextureSetAndBinding());
    Instruction* image = LoadImage(context, declaration, src);
    Instruction* coords = ReadImageCoordinates(context, texture.Type, src);

    // Reading an image whose format is unknown needs its own capability. It is a module-wide
    // declaration, so the flag on the context keeps later loads from adding it again.
    if (texture.Format == TextureFormat::Unknown && !context.ReadWithoutFormatDeclared)
    {
        context.AddCapability(Specification::Capability::StorageImageReadWithoutFormat);
        context.ReadWithoutFormatDeclared = true;
    }

    // The read is typed as four components whatever the format, which is what the component mask
    // in Index expects to pick from.
    Instruction* texel = context.ImageRead(context.TypeVector(context.GetType(componentType), 4u), image,
                                           coords, ImageOperandsMask::MaskNone);
    AggregateType type = texture.GetVectorType(componentType);
    return {type, GetSwizzledResult(context, texel, type, texture.Index)};
}

// Writes one texel. The sources are the array index if there is one, the coordinates, and then up
// to four component values.
OperationResult TextureInstructions::GenerateImageStore(CodeGenContext& context, AstOperation& operation)
{
    AstTextureOperation& texture = AsTextureOperation(operation);
    AggregateType componentType = TextureFormatExtensions::GetComponentType(texture.Format);
    std::int32_t sourceIndex = 0;
    SourceReader src(context, texture, sourceIndex);
    const ImageDeclaration& declaration = context.Images.At(texture.GetTextureSetAndBinding());
    Instruction* image = LoadImage(context, declaration, src);
    Instruction* coords = ReadImageCoordinates(context, texture.Type, src);

    // Missing components are written as zeros.
    InstructionList components;
    for (int i = 0; i < 4; i++)
    {
        // The reader advances sourceIndex itself, so this test sees the current position. With a
        // single value v left, the texel becomes (v, 0, 0, 0).
        components.push_back(sourceIndex < texture.SourcesCount() ? src(componentType)
                                                                  : ZeroOf(context, componentType));
    }
    Instruction* texel =
        context.CompositeConstruct(context.TypeVector(context.GetType(componentType), 4u), View(components));
    context.ImageWrite(image, coords, texel, ImageOperandsMask::MaskNone);
    // A store produces no value for other operations to use.
    return OperationResult::Invalid();
}

// Performs an atomic operation on one texel and returns the value it held before. Atomics work
// through a pointer to the texel, so this method needs the image variable itself and uses
// ImageVariable where loads and stores use LoadImage.
OperationResult TextureInstructions::GenerateImageAtomic(CodeGenContext& context, AstOperation& operation)
{
    AstTextureOperation& texture = AsTextureOperation(operation);
    AggregateType componentType = TextureFormatExtensions::GetComponentType(texture.Format);
    Instruction* type = context.GetType(componentType);
    Instruction* pointerType = context.TypePointer(Specification::StorageClass::Image, type);
    std::int32_t sourceIndex = 0;
    SourceReader src(context, texture, sourceIndex);
    const ImageDeclaration& declaration = context.Images.At(texture.GetTextureSetAndBinding());
    Instruction* variable = ImageVariable(context, declaration, src);
    Instruction* coords = ReadImageCoordinates(context, texture.Type, src);
    // The first value after the coordinates is the operand, except for CAS, where it is the value
    // to compare with.
    Instruction* value = src(componentType);

    // The last argument is the sample number, which must be 0 for an image that is not
    // multisampled.
    Instruction* texel = context.ImageTexelPointer(pointerType, variable, coords, context.ConstantU32(0));
    Instruction* scope = context.ConstantU32(static_cast<std::uint32_t>(Specification::Scope::Device));
    // Zero semantics make the operation atomic on its own texel without ordering accesses to other
    // memory.
    Instruction* semantics = context.ConstantU32(0);
    // Only minimum and maximum depend on the sign: the bits 0xFFFFFFFF are the smaller value
    // against 1 when signed, and the larger when unsigned.
    bool isSigned = componentType == AggregateType::S32;

    Instruction* result = nullptr;
    TextureFlags atomic = texture.Flags & TextureFlags::AtomicMask;
    switch (atomic)
    {
    case TextureFlags::Add:
        result = context.AtomicIAdd(type, texel, scope, semantics, value);
        break;
    case TextureFlags::Minimum:
        result = isSigned ? context.AtomicSMin(type, texel, scope, semantics, value)
                          : context.AtomicUMin(type, texel, scope, semantics, value);
        break;
    case TextureFlags::Maximum:
        result = isSigned ? context.AtomicSMax(type, texel, scope, semantics, value)
                          : context.AtomicUMax(type, texel, scope, semantics, value);
        break;
    case TextureFlags::Increment:
        result = context.AtomicIIncrement(type, texel, scope, semantics);
        break;
    case TextureFlags::Decrement:
        result = context.AtomicIDecrement(type, texel, scope, semantics);
        break;
    case TextureFlags::BitwiseAnd:
        result = context.AtomicAnd(type, texel, scope, semantics, value);
        break;
    case TextureFlags::BitwiseOr:
        result = context.AtomicOr(type, texel, scope, semantics, value);
        break;
    case TextureFlags::BitwiseXor:
        result = context.AtomicXor(type, texel, scope, semantics, value);
        break;
    case TextureFlags::Swap:
        result = context.AtomicExchange(type, texel, scope, semantics, value);
        break;
    case TextureFlags::CAS:
        // The instruction wants the new value before the comparand, the reverse of the source
        // order. The second value source is therefore read here and passed first, followed by the
        // one read earlier.
        result = context.AtomicCompareExchange(type, texel, scope, semantics, semantics, src(componentType),
                                               value);
        break;
    default:
        // Not an operation the guest has: adding instead would silently
        // corrupt the image.
        throw Common::InvalidOperationException("Invalid image atomic operation " +
                                                Hex(static_cast<std::uint32_t>(atomic) >> 16) + ".");
    }
    return {componentType, result};
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
