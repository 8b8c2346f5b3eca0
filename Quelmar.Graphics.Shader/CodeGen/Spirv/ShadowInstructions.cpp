#include "Quelmar.Graphics.Shader/CodeGen/Spirv/ShadowInstructions.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/MemoryInstructions.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/ShaderProperties.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <array>
#include <cstdint>
#include <span>

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::StorageKind;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using Instruction = Spv::Builder::Instruction;
using StorageClass = Spv::Specification::StorageClass;
namespace Specification = Spv::Specification;

namespace
{

struct Offset2
{
    float X;
    float Y;
};

// Where the blocker search looks, in units of the search radius.
constexpr std::array<Offset2, 8> BlockerSearchOffsets = {{
    {-0.7f, -0.7f},
    {0.7f, -0.7f},
    {-0.7f, 0.7f},
    {0.7f, 0.7f},
    {0.0f, -1.0f},
    {0.0f, 1.0f},
    {-1.0f, 0.0f},
    {1.0f, 0.0f},
}};

// The filter taps (a Poisson disk), in units of the filter radius.
constexpr std::array<Offset2, 8> FilterTaps = {{
    {-0.942f, -0.3991f},
    {0.9456f, -0.7689f},
    {-0.0942f, -0.9294f},
    {0.345f, 0.2939f},
    {-0.9159f, 0.4577f},
    {-0.8154f, -0.8791f},
    {-0.3828f, 0.2768f},
    {0.9748f, 0.7565f},
}};

// The mean of the taps: 2 divided by the float count of the tap table.
constexpr float FilterTapWeight = 2.0f / static_cast<float>(FilterTaps.size() * 2);

// The fragment stage's guest constant buffer 4, which never holds the value.
constexpr const char* FragmentConstantBuffer4 = "fp_c4";
// Element 56 of the guest constant buffer (byte offset 896), x or y.
constexpr std::int32_t ShadowSpreadElement = 56;
constexpr std::int32_t ShadowSpreadComponents = 2;

// A member of the support buffer (binding 0) that is four floats.
Instruction* LoadSupportVector(CodeGenContext& context, std::int32_t member)
{
    Instruction* supportBuffer = context.ConstantBuffers.At(0);
    Instruction* vec4 = context.TypeVector(context.TypeFP32(), 4u);
    Instruction* pointer = context.AccessChain(context.TypePointer(StorageClass::Uniform, vec4),
                                               supportBuffer, context.ConstantS32(member));
    return context.Load(vec4, pointer);
}

// Whether a loaded image or sampler comes out of an array of them (its
// pointer is an access chain), which marks what is made of it non-uniform.
bool IsLoadedFromArray(const Instruction* loaded)
{
    if (loaded->Opcode != Specification::Op::OpLoad || loaded->Operands.Count() < 1)
    {
        return false;
    }
    const Spv::Builder::IOperand* pointer = loaded->Operands.AsSpan()[0];
    return pointer->Type() == Spv::Builder::OperandType::Instruction &&
           static_cast<const Instruction*>(pointer)->Opcode == Specification::Op::OpAccessChain;
}

// The sampled image for use in the current block. A combined image and
// sampler made by OpSampledImage may only be used in the block it is made
// in, so each block of the filter makes its own from the same image and
// sampler (non-uniform as the first one is); a loaded one serves anywhere.
Instruction* SampledImageInBlock(CodeGenContext& context, Instruction* sampledImage)
{
    if (sampledImage->Opcode != Specification::Op::OpSampledImage || sampledImage->Operands.Count() != 2)
    {
        return sampledImage;
    }
    std::span<Spv::Builder::IOperand* const> operands = sampledImage->Operands.AsSpan();
    if (operands[0]->Type() != Spv::Builder::OperandType::Instruction ||
        operands[1]->Type() != Spv::Builder::OperandType::Instruction)
    {
        return sampledImage;
    }
    auto* image = static_cast<Instruction*>(operands[0]);
    auto* sampler = static_cast<Instruction*>(operands[1]);
    Instruction* made = context.SampledImage(sampledImage->ResultType, image, sampler);
    if (IsLoadedFromArray(image) || IsLoadedFromArray(sampler))
    {
        MemoryInstructions::MarkNonUniform(context, made);
    }
    return made;
}

bool IsConstant(const AstOperand* operand)
{
    return operand != nullptr && operand->Type == OperandType::Constant;
}

} // namespace

Instruction* ShadowInstructions::GeneratePcssSample(CodeGenContext& context,
                                                    const SamplerDeclaration& declaration,
                                                    Instruction* sampledImage, Instruction* coordinates,
                                                    Instruction* depthReference, Instruction* levelOfDetail)
{
    Instruction* f32 = context.TypeFP32();
    Instruction* s32 = context.TypeS32();
    Instruction* boolType = context.TypeBool();
    Instruction* vec2 = context.TypeVector(f32, 2u);
    Instruction* vec3 = context.TypeVector(f32, 3u);
    Instruction* vec4 = context.TypeVector(f32, 4u);
    Instruction* ivec2 = context.TypeVector(s32, 2u);
    Instruction* ivec3 = context.TypeVector(s32, 3u);
    Instruction* zero = context.ConstantFP32(0.0f);
    Instruction* one = context.ConstantFP32(1.0f);
    const auto lod = Specification::ImageOperandsMask::Lod;

    Instruction* pcss = LoadSupportVector(context, SupportBuffer::PcssField);
    Instruction* penumbraScale = context.CompositeExtract(f32, pcss, {0u});
    Instruction* minRadius = context.CompositeExtract(f32, pcss, {1u});
    Instruction* maxRadius = context.CompositeExtract(f32, pcss, {2u});
    Instruction* searchRadiusValue = context.CompositeExtract(f32, pcss, {3u});

    Instruction* softLabel = context.Label();
    Instruction* plainLabel = context.Label();
    Instruction* mergeLabel = context.Label();
    Instruction* enabled = context.FOrdGreaterThan(boolType, penumbraScale, zero);
    context.SelectionMerge(mergeLabel, Specification::SelectionControlMask::MaskNone);
    context.BranchConditional(enabled, softLabel, plainLabel);

    // Soft shadows off: the ordinary depth compare.
    context.AddLabel(plainLabel);
    Instruction* plainSampledImage = SampledImageInBlock(context, sampledImage);
    Instruction* plainResult = context.ImageSampleDrefExplicitLod(f32, plainSampledImage, coordinates,
                                                                  depthReference, lod, {levelOfDetail});
    context.Branch(mergeLabel);

    // Blocker search: the mean depth of the texels around the sample point
    // that are closer than the reference.
    context.AddLabel(softLabel);
    Instruction* softSampledImage = SampledImageInBlock(context, sampledImage);
    Instruction* image = context.Image(declaration.ImageType, softSampledImage);
    Instruction* size = context.ImageQuerySizeLod(ivec3, image, context.ConstantS32(0));
    Instruction* sizeXY = context.VectorShuffle(ivec2, size, size, {0u, 1u});
    Instruction* sizeF = context.ConvertSToF(vec2, sizeXY);
    Instruction* oneOne = context.ConstantComposite(ivec2, {context.ConstantS32(1), context.ConstantS32(1)});
    Instruction* maxTexel = context.ISub(ivec2, sizeXY, oneOne);
    Instruction* minTexel =
        context.ConstantComposite(ivec2, {context.ConstantS32(0), context.ConstantS32(0)});

    // The float texel positions are bounded before they become integers: a
    // float outside the integer range (a guest coordinate of 1e10 or an
    // infinity, a layer register near 2^31) has no defined conversion. In
    // range, the result is the integer clamp of the truncated value.
    Instruction* maxTexelF = context.ConvertSToF(vec2, maxTexel);
    Instruction* zeroZero = context.ConstantComposite(vec2, {zero, zero});

    Instruction* uv = context.VectorShuffle(vec2, coordinates, coordinates, {0u, 1u});
    Instruction* layerF = context.CompositeExtract(f32, coordinates, {2u});
    // The layer is clamped like x and y: a fetch outside the image has no
    // defined result.
    Instruction* maxLayer =
        context.ISub(s32, context.CompositeExtract(s32, size, {2u}), context.ConstantS32(1));
    Instruction* boundedLayerF = context.GlslNClamp(f32, layerF, zero, context.ConvertSToF(f32, maxLayer));
    Instruction* layer =
        context.GlslSClamp(s32, context.ConvertFToS(s32, boundedLayerF), context.ConstantS32(0), maxLayer);

    Instruction* searchRadius = context.CompositeConstruct(vec2, {searchRadiusValue, searchRadiusValue});
    Instruction* sum = zero;
    Instruction* count = zero;
    for (const Offset2& offset : BlockerSearchOffsets)
    {
        Instruction* offsetVector =
            context.ConstantComposite(vec2, {context.ConstantFP32(offset.X), context.ConstantFP32(offset.Y)});
        Instruction* position = context.FAdd(vec2, uv, context.FMul(vec2, offsetVector, searchRadius));
        Instruction* bounded =
            context.GlslNClamp(vec2, context.FMul(vec2, position, sizeF), zeroZero, maxTexelF);
        Instruction* texel =
            context.GlslSClamp(ivec2, context.ConvertFToS(ivec2, bounded), minTexel, maxTexel);
        Instruction* texelCoordinates =
            context.CompositeConstruct(ivec3, {context.CompositeExtract(s32, texel, {0u}),
                                               context.CompositeExtract(s32, texel, {1u}), layer});
        Instruction* fetched =
            context.ImageFetch(vec4, image, texelCoordinates, lod, {context.ConstantS32(0)});
        Instruction* depth = context.CompositeExtract(f32, fetched, {0u});
        Instruction* blocker = context.FOrdLessThan(boolType, depth, depthReference);
        sum = context.FAdd(f32, sum, context.Select(f32, blocker, depth, zero));
        count = context.FAdd(f32, count, context.Select(f32, blocker, one, zero));
    }

    // Penumbra width from the blocker distance, clamped to the host's range.
    Instruction* average = context.FDiv(f32, sum, context.GlslFMax(f32, count, one));
    Instruction* penumbra = context.FMul(f32, context.FSub(f32, depthReference, average), penumbraScale);
    Instruction* hasBlocker = context.FOrdGreaterThan(boolType, count, zero);
    Instruction* radius =
        context.GlslFClamp(f32, context.Select(f32, hasBlocker, penumbra, zero), minRadius, maxRadius);
    Instruction* filterRadius = context.CompositeConstruct(vec2, {radius, radius});

    Instruction* accumulated = zero;
    for (const Offset2& tap : FilterTaps)
    {
        Instruction* tapVector =
            context.ConstantComposite(vec2, {context.ConstantFP32(tap.X), context.ConstantFP32(tap.Y)});
        Instruction* position = context.FAdd(vec2, uv, context.FMul(vec2, tapVector, filterRadius));
        Instruction* tapCoordinates =
            context.CompositeConstruct(vec3, {context.CompositeExtract(f32, position, {0u}),
                                              context.CompositeExtract(f32, position, {1u}), layerF});
        Instruction* sample = context.ImageSampleDrefExplicitLod(f32, softSampledImage, tapCoordinates,
                                                                 depthReference, lod, {levelOfDetail});
        accumulated = context.FAdd(f32, accumulated, sample);
    }
    Instruction* softResult = context.FMul(f32, accumulated, context.ConstantFP32(FilterTapWeight));
    context.Branch(mergeLabel);

    context.AddLabel(mergeLabel);
    return context.Phi(f32, {softResult, softLabel, plainResult, plainLabel});
}

bool ShadowInstructions::IsShadowSpread(CodeGenContext& context, AstOperation& operation)
{
    if (context.Definitions.Stage != ShaderStage::Fragment ||
        operation.StorageKind != StorageKind::ConstantBuffer || operation.SourcesCount() != 4)
    {
        return false;
    }
    const AstOperand* sources[4];
    for (std::int32_t i = 0; i < 4; i++)
    {
        sources[i] = StructuredIr::AstCast<AstOperand>(operation.GetSource(i));
        if (!IsConstant(sources[i]))
        {
            return false;
        }
    }
    if (sources[1]->Value != 0 || sources[2]->Value != ShadowSpreadElement ||
        sources[3]->Value >= ShadowSpreadComponents)
    {
        return false;
    }

    const StructuredIr::BufferDefinition* buffer =
        context.Properties.ConstantBuffers().TryGetValue(sources[0]->Value);
    if (buffer == nullptr || buffer->Name == FragmentConstantBuffer4)
    {
        return false;
    }

    // Only shaders that sample a 2D array shadow texture (multisample or not).
    constexpr auto relevant = SamplerType::Mask | SamplerType::Array | SamplerType::Shadow;
    constexpr auto shadowArray2D = SamplerType::Texture2D | SamplerType::Array | SamplerType::Shadow;
    for (const auto& texture : context.Properties.Textures())
    {
        if ((texture.Value.Type & relevant) == shadowArray2D)
        {
            return true;
        }
    }
    return false;
}

Instruction* ShadowInstructions::ScaleByShadowSpread(CodeGenContext& context, Instruction* value)
{
    Instruction* f32 = context.TypeFP32();
    Instruction* spread = LoadSupportVector(context, SupportBuffer::ShadowSpreadField);
    return context.FMul(f32, value, context.CompositeExtract(f32, spread, {0u}));
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
