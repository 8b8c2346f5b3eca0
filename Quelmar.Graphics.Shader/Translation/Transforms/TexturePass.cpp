#include "Quelmar.Graphics.Shader/Translation/Transforms/TexturePass.h"

#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/TexturePassScaleIndices.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::NodeKind;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandList;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::TextureFlags;
using IntermediateRepresentation::TextureOperation;
using Node = BasicBlock::Node;

namespace
{

constexpr Instruction FAdd = Instruction::Add | Instruction::FP32;
constexpr Instruction FMultiply = Instruction::Multiply | Instruction::FP32;
constexpr Instruction FDivide = Instruction::Divide | Instruction::FP32;
constexpr Instruction FMaximum = Instruction::Maximum | Instruction::FP32;
constexpr Instruction FMinimum = Instruction::Minimum | Instruction::FP32;
constexpr Instruction FLog2 = Instruction::LogarithmB2 | Instruction::FP32;

// Levels of the largest texture a host has (a side of 2^15 texels).
constexpr std::int32_t MaxLevels = 16;

SamplerType BaseType(SamplerType type)
{
    return type & SamplerType::Mask;
}

// Coordinate count of the sampler type; 0 for a type without dimensions.
std::int32_t Dimensions(SamplerType type)
{
    switch (BaseType(type))
    {
    case SamplerType::Texture1D:
    case SamplerType::TextureBuffer:
        return 1;
    case SamplerType::Texture2D:
        return 2;
    case SamplerType::Texture3D:
    case SamplerType::TextureCube:
        return 3;
    default:
        return 0;
    }
}

bool IsScaledStage(ShaderStage stage)
{
    return stage == ShaderStage::Compute || stage == ShaderStage::Vertex || stage == ShaderStage::Fragment;
}

// Everything the pass inserts goes before one node of the list.
class Inserter
{
public:
    explicit Inserter(Node* before) : before_(before) {}

    void MoveBefore(Node* before) { before_ = before; }

    Node* Insert(Operation* operation) { return before_->List()->AddBefore(before_, operation); }

    Operand* Emit(Instruction inst, std::initializer_list<Operand*> sources)
    {
        Operand* dest = OperandHelper::Local();
        Insert(IntermediateRepresentation::NewOperation(inst, dest, sources));
        return dest;
    }

    Operand* GenerateI2f(Operand* value) { return Emit(Instruction::ConvertS32ToFP32, {value}); }
    Operand* GenerateF2i(Operand* value) { return Emit(Instruction::ConvertFP32ToS32, {value}); }

    // A texture operation of `inst` on the texture of `texture`.
    Operand* EmitTexture(const TextureOperation& texture, Instruction inst, std::int32_t index,
                         std::span<Operand* const> sources)
    {
        Operand* dest = OperandHelper::Local();
        Insert(NewTexture(texture, inst, texture.Flags, index, OperandList(&dest, 1), sources));
        return dest;
    }

    // A texture operation on the texture of `texture`, through its sampler
    // too: an operation on an array of textures with a separate array of
    // samplers names both (its handle sources index them).
    static TextureOperation* NewTexture(const TextureOperation& texture, Instruction inst, TextureFlags flags,
                                        std::int32_t index, OperandList dests, OperandList sources)
    {
        auto* operation = Common::New<TextureOperation>(inst, texture.Type, texture.Format, flags, texture.Set,
                                                        texture.Binding, index, dests, sources);
        operation->SamplerSet = texture.SamplerSet;
        operation->SamplerBinding = texture.SamplerBinding;
        return operation;
    }

    // The size of the texture in dimension `component` at the integer level
    // `level`, or at level 0 when it is null; `handles` are the operation's
    // sources that pick the texture (and sampler).
    Operand* QuerySize(const TextureOperation& texture, std::span<Operand* const> handles, std::int32_t component,
                       Operand* level)
    {
        std::vector<Operand*> sources(handles.begin(), handles.end());
        sources.push_back(level ? level : OperandHelper::Const(0));
        return EmitTexture(texture, Instruction::TextureQuerySize, component, sources);
    }

    std::vector<Operand*> QuerySizes(const TextureOperation& texture, std::span<Operand* const> handles,
                                     std::int32_t count, Operand* level)
    {
        std::vector<Operand*> sizes;
        for (std::int32_t i = 0; i < count; i++)
        {
            sizes.push_back(QuerySize(texture, handles, i, level));
        }
        return sizes;
    }

    // The float level `level` as a level the texture has: a size query of
    // any other level has no defined answer. The level is brought into
    // the range of levels a texture can have before it becomes an integer
    // (no integer holds an infinite one, such as a bias from a register or
    // the level of zero derivatives).
    Operand* ExistingLevel(const TextureOperation& texture, std::span<Operand* const> handles, Operand* level)
    {
        Operand* positive = Emit(FMaximum, {level, OperandHelper::ConstF(0.0f)});
        Operand* bounded = Emit(FMinimum, {positive, OperandHelper::ConstF(float(MaxLevels - 1))});
        Operand* levels = QuerySize(texture, handles, 3, nullptr);
        Operand* last = Emit(Instruction::Add, {levels, OperandHelper::Const(-1)});
        Operand* below = Emit(Instruction::Minimum, {GenerateF2i(bounded), last});
        return Emit(Instruction::Maximum, {below, OperandHelper::Const(0)});
    }

    // The level of detail of explicit derivatives (every d/dx, then every
    // d/dy): log2 of the longer of the two, in texels of level 0.
    Operand* LevelOfDerivatives(const TextureOperation& texture, std::span<Operand* const> handles,
                                std::span<Operand* const> derivatives)
    {
        const std::int32_t count = static_cast<std::int32_t>(derivatives.size() / 2);
        std::vector<Operand*> sizes = QuerySizes(texture, handles, count, nullptr);
        Operand* longest = nullptr;
        for (std::int32_t axis = 0; axis < 2; axis++)
        {
            Operand* squared = nullptr;
            for (std::int32_t k = 0; k < count; k++)
            {
                Operand* texels = Emit(FMultiply, {derivatives[static_cast<std::size_t>(axis * count + k)],
                                                   GenerateI2f(sizes[static_cast<std::size_t>(k)])});
                Operand* square = Emit(FMultiply, {texels, texels});
                squared = squared ? Emit(FAdd, {squared, square}) : square;
            }
            longest = longest ? Emit(FMaximum, {longest, squared}) : squared;
        }
        // log2 of the length is half the log2 of its square.
        Operand* log = Emit(FLog2, {longest});
        return Emit(FMultiply, {log, OperandHelper::ConstF(0.5f)});
    }

private:
    Node* before_;
};

bool HasHandle(const TextureOperation& texture, const ResourceManager& resources)
{
    return HasFlag(texture.Flags, TextureFlags::Bindless) ||
           resources.IsArrayOfTexturesOrImages(texture.Binding, false);
}

// The sources before the coordinates: the bindless handle or the index into
// an array of textures, then the index into a separate array of samplers
// when the operation has one.
std::int32_t HandleCount(const TextureOperation& texture, const ResourceManager& resources)
{
    std::int32_t count = HasHandle(texture, resources) ? 1 : 0;
    if (texture.SamplerBinding >= 0 && resources.IsArrayOfTexturesOrImages(texture.SamplerBinding, false))
    {
        count++;
    }
    return count;
}

bool HasDescriptor(const ResourceManager& resources, std::int32_t binding, bool isImage)
{
    for (const auto& entry : isImage ? resources.Images() : resources.Textures())
    {
        if (entry.Value.Binding == binding)
        {
            return true;
        }
    }
    return false;
}

// A constant operand for the render-scale index of the texture, filled now
// or at the end of the translation; null when the texture has no entry.
Operand* ScaleIndex(TransformContext& context, const TextureOperation& texture, bool isImage)
{
    if (!HasDescriptor(*context.ResourceManager, texture.Binding, isImage))
    {
        return nullptr;
    }
    Operand* operand = OperandHelper::Const(0);
    if (context.ScaleIndices)
    {
        context.ScaleIndices->Add(operand, texture.Binding, isImage);
    }
    else
    {
        operand->Value = TexturePassScaleIndices::IndexOf(*context.ResourceManager, texture.Binding, isImage);
    }
    return operand;
}

void InsertTexelFetchScale(TransformContext& context, Node* node, TextureOperation& texture)
{
    const bool isImage = texture.Inst == Instruction::ImageLoad;
    const bool isFetch = texture.Inst == Instruction::TextureSample && HasFlag(texture.Flags, TextureFlags::IntCoords);
    if ((!isImage && !isFetch) || HasFlag(texture.Flags, TextureFlags::Bindless) ||
        context.ResourceManager->IsArrayOfTexturesOrImages(texture.Binding, isImage) || !IsScaledStage(context.Stage) ||
        BaseType(texture.Type) != SamplerType::Texture2D || texture.SourcesCount() < 2)
    {
        return;
    }
    Operand* index = ScaleIndex(context, texture, isImage);
    if (!index)
    {
        return;
    }
    std::int32_t id = context.HelperFunctionManager->GetOrCreateFunctionId(HelperFunctionName::TexelFetchScale);
    Inserter inserter(node);
    for (std::int32_t i = 0; i < 2; i++)
    {
        Operand* scaled = context.Stage == ShaderStage::Fragment
                              ? inserter.Emit(Instruction::Call, {OperandHelper::Const(id), texture.GetSource(i),
                                                                  index, OperandHelper::Const(i)})
                              : inserter.Emit(Instruction::Call,
                                              {OperandHelper::Const(id), texture.GetSource(i), index});
        texture.SetSource(i, scaled);
    }
}

void InsertTextureSizeUnscale(TransformContext& context, Node* node, TextureOperation& texture)
{
    if (texture.Inst != Instruction::TextureQuerySize || texture.Index < 0 || texture.Index >= 2 ||
        HasFlag(texture.Flags, TextureFlags::Bindless) ||
        context.ResourceManager->IsArrayOfTexturesOrImages(texture.Binding, false) || !IsScaledStage(context.Stage) ||
        BaseType(texture.Type) != SamplerType::Texture2D)
    {
        return;
    }
    Operand* index = ScaleIndex(context, texture, false);
    if (!index)
    {
        return;
    }
    std::int32_t id = context.HelperFunctionManager->GetOrCreateFunctionId(HelperFunctionName::TextureSizeUnscale);
    for (std::int32_t d = texture.DestsCount() - 1; d >= 0; d--)
    {
        Operand* dest = texture.GetDest(d);
        if (!dest || dest->Type != OperandType::LocalVariable)
        {
            continue;
        }
        Operand* unscaled = OperandHelper::Local();
        std::vector<IntermediateRepresentation::INode*> users(dest->Uses.begin(), dest->Uses.end());
        for (IntermediateRepresentation::INode* user : users)
        {
            for (std::int32_t s = 0; s < user->SourcesCount(); s++)
            {
                if (user->GetSource(s) == dest)
                {
                    user->SetSource(s, unscaled);
                }
            }
        }
        node->List()->AddAfter(node, IntermediateRepresentation::NewOperation(
                                         Instruction::Call, unscaled, {OperandHelper::Const(id), dest, index}));
    }
}

void InsertCoordGatherBias(TransformContext& context, Node* node, TextureOperation& texture)
{
    if (!HasFlag(texture.Flags, TextureFlags::Gather))
    {
        return;
    }
    // Only a real sub-texel precision moves the coordinates: a negative one
    // means nothing, and beyond the float's fraction the bias vanishes.
    std::int32_t precision = std::min(context.GpuAccessor->QueryHostGatherBiasPrecision(),
                                      TexturePass::MaxGatherBiasPrecision);
    if (precision <= 0)
    {
        return;
    }
    const std::int32_t first = HandleCount(texture, *context.ResourceManager);
    const std::int32_t count = BaseType(texture.Type) == SamplerType::TextureCube ? 2 : Dimensions(texture.Type);
    if (texture.SourcesCount() < first + count)
    {
        return;
    }
    std::vector<Operand*> handles;
    for (std::int32_t i = 0; i < first; i++)
    {
        handles.push_back(texture.GetSource(i));
    }
    Inserter inserter(node);
    const float steps = std::ldexp(1.0f, precision + 1);
    for (std::int32_t i = 0; i < count; i++)
    {
        Operand* size = inserter.QuerySize(texture, handles, i, nullptr);
        Operand* scaled = inserter.Emit(FMultiply, {inserter.GenerateI2f(size), OperandHelper::ConstF(steps)});
        Operand* bias = inserter.Emit(FDivide, {OperandHelper::ConstF(1.0f), scaled});
        Operand* biased = inserter.Emit(FAdd, {texture.GetSource(first + i), bias});
        texture.SetSource(first + i, biased);
    }
}

Node* InsertConstOffsets(TransformContext& context, Node* node, TextureOperation& texture)
{
    const bool hasOffset = HasFlag(texture.Flags, TextureFlags::Offset);
    const bool hasOffsets = HasFlag(texture.Flags, TextureFlags::Offsets);
    const std::int32_t count = Dimensions(texture.Type);
    if ((!hasOffset && !hasOffsets) || count == 0)
    {
        return node;
    }
    const bool isGather = HasFlag(texture.Flags, TextureFlags::Gather);
    const bool isShadow = HasFlag(texture.Type, SamplerType::Shadow);
    const bool hasLodLevel = HasFlag(texture.Flags, TextureFlags::LodLevel);
    const std::int32_t offsetsCount = hasOffsets ? 4 * count : count;
    const std::int32_t handleCount = HandleCount(texture, *context.ResourceManager);

    std::int32_t lead = handleCount + count;
    lead += HasFlag(texture.Type, SamplerType::Array) ? 1 : 0;
    lead += isShadow ? 1 : 0;
    lead += HasFlag(texture.Flags, TextureFlags::Derivatives) ? 2 * count : 0;
    lead += hasLodLevel || HasFlag(texture.Type, SamplerType::Multisample) ? 1 : 0;
    const std::int32_t tail = (HasFlag(texture.Flags, TextureFlags::LodBias) ? 1 : 0) + (isGather && !isShadow ? 1 : 0);
    // Sources not laid out as a sample's are left alone.
    if (texture.SourcesCount() != lead + offsetsCount + tail)
    {
        return node;
    }

    std::vector<Operand*> sources;
    std::vector<Operand*> offsets;
    bool allConstant = true;
    for (std::int32_t i = 0; i < texture.SourcesCount(); i++)
    {
        Operand* source = texture.GetSource(i);
        if (i >= lead && i < lead + offsetsCount)
        {
            allConstant = allConstant && source && source->Type == OperandType::Constant;
            offsets.push_back(source);
        }
        else
        {
            sources.push_back(source);
        }
    }
    if (allConstant)
    {
        return node;
    }
    // Hosts have no texel offsets on cube textures, and the code generators
    // leave constant ones out. Offsets from registers are left out the same
    // way: as coordinate arithmetic they would turn the direction (its
    // third component has no size in texels to divide by) and sample
    // another place, or another face.
    if (BaseType(texture.Type) == SamplerType::TextureCube)
    {
        for (std::int32_t i = lead; i < lead + offsetsCount; i++)
        {
            texture.SetSource(i, OperandHelper::Const(0));
        }
        return node;
    }

    const std::vector<Operand*> handles(sources.begin(), sources.begin() + handleCount);
    const TextureFlags flags = texture.Flags & ~(TextureFlags::Offset | TextureFlags::Offsets);
    Inserter inserter(node);

    if (isGather && hasOffsets)
    {
        std::vector<Operand*> sizes = inserter.QuerySizes(texture, handles, count, nullptr);
        std::vector<Operand*> working = sources;
        std::int32_t nextDest = 0;
        for (std::int32_t c = 0; c < 4; c++)
        {
            if ((texture.Index & (1 << c)) == 0)
            {
                continue;
            }
            for (std::int32_t k = 0; k < count; k++)
            {
                Operand* quotient = inserter.Emit(
                    FDivide, {inserter.GenerateI2f(offsets[k + count * c]), inserter.GenerateI2f(sizes[k])});
                working[handleCount + k] = inserter.Emit(FAdd, {sources[handleCount + k], quotient});
            }
            Operand* dest = nextDest < texture.DestsCount() ? texture.GetDest(nextDest) : nullptr;
            nextDest++;
            Node* sample = inserter.Insert(Inserter::NewTexture(
                texture, Instruction::TextureSample, flags, 8,
                dest ? OperandList(&dest, 1) : OperandList(), working));
            // The next component's work goes before this sample.
            inserter.MoveBefore(sample);
        }
    }
    else
    {
        if (HasFlag(texture.Flags, TextureFlags::IntCoords))
        {
            for (std::int32_t k = 0; k < count; k++)
            {
                sources[handleCount + k] = inserter.Emit(Instruction::Add, {sources[handleCount + k], offsets[k]});
            }
        }
        else
        {
            std::vector<Operand*> sizes;
            if (isGather)
            {
                sizes = inserter.QuerySizes(texture, handles, count, nullptr);
            }
            else
            {
                // The offset is in texels of the level the sample reads: the
                // explicit level when the operation has one; the level of
                // its explicit derivatives; else the level the hardware
                // picks (only fragment programs have one) with the bias
                // added; elsewhere the bias is the level.
                const bool hasBias = HasFlag(texture.Flags, TextureFlags::LodBias);
                Operand* level = nullptr;
                if (hasLodLevel)
                {
                    level = sources[lead - 1];
                }
                else if (HasFlag(texture.Flags, TextureFlags::Derivatives))
                {
                    std::int32_t first = handleCount + count;
                    first += HasFlag(texture.Type, SamplerType::Array) ? 1 : 0;
                    first += isShadow ? 1 : 0;
                    const std::vector<Operand*> derivatives(sources.begin() + first,
                                                            sources.begin() + first + 2 * count);
                    level = inserter.LevelOfDerivatives(texture, handles, derivatives);
                }
                else if (context.Stage == ShaderStage::Fragment)
                {
                    std::vector<Operand*> coords(sources.begin(), sources.begin() + handleCount + count);
                    level = inserter.EmitTexture(texture, Instruction::Lod, 0, coords);
                    if (hasBias)
                    {
                        level = inserter.Emit(FAdd, {level, sources[lead]});
                    }
                }
                else if (hasBias)
                {
                    level = sources[lead];
                }
                if (level)
                {
                    level = inserter.ExistingLevel(texture, handles, level);
                }
                sizes = inserter.QuerySizes(texture, handles, count, level);
            }
            for (std::int32_t k = 0; k < count; k++)
            {
                Operand* quotient = inserter.Emit(
                    FDivide, {inserter.GenerateI2f(offsets[k]), inserter.GenerateI2f(sizes[k])});
                sources[handleCount + k] = inserter.Emit(FAdd, {sources[handleCount + k], quotient});
            }
        }
        inserter.Insert(
            Inserter::NewTexture(texture, Instruction::TextureSample, flags, texture.Index, texture.Dests(), sources));
    }

    // The walk goes on after the last new sample, so none is visited again.
    Node* last = node->Previous();
    node->List()->Remove(node);
    for (std::int32_t i = 0; i < texture.SourcesCount(); i++)
    {
        texture.SetSource(i, nullptr);
    }
    return last;
}

} // namespace

bool TexturePass::IsEnabled(IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags)
{
    return true;
}

Node* TexturePass::RunPass(TransformContext& context, Node* node)
{
    auto* texture = IntermediateRepresentation::NodeCast<TextureOperation>(node->Value);
    if (!texture || texture->Kind() != NodeKind::TextureOperation || !context.ResourceManager ||
        !context.GpuAccessor)
    {
        return node;
    }
    // Without a helper-function manager there are no scaling helpers.
    if (context.HelperFunctionManager)
    {
        InsertTexelFetchScale(context, node, *texture);
        InsertTextureSizeUnscale(context, node, *texture);
    }
    if (texture->Inst == Instruction::TextureSample)
    {
        InsertCoordGatherBias(context, node, *texture);
        node = InsertConstOffsets(context, node, *texture);
    }
    return node;
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
