#include "Quelmar.Graphics.Shader/Translation/TextureUseCheck.h"

#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation
{

using namespace IntermediateRepresentation;

namespace
{

// What decides the coordinates a texture takes: its dimension, whether it
// is an array and whether it is multisampled. Depth comparison is not part
// of it in a module, where one texture may be read with and without a
// comparison; a GLSL sampler either compares or does not, so there it is.
SamplerType ShapeOf(SamplerType type, bool comparisonIsShape)
{
    return type & (SamplerType::Mask | SamplerType::Array | SamplerType::Multisample |
                   (comparisonIsShape ? SamplerType::Shadow : SamplerType::None));
}

} // namespace

SamplerType TextureUseCheck::HostForm(SamplerType type)
{
    const SamplerType dimension = type & SamplerType::Mask;
    if (dimension == SamplerType::Texture3D || dimension == SamplerType::TextureBuffer)
    {
        type = type & ~(SamplerType::Array | SamplerType::Shadow | SamplerType::Multisample);
    }
    else if (dimension != SamplerType::Texture2D)
    {
        type = type & ~SamplerType::Multisample;
    }
    if (HasFlag(type, SamplerType::Multisample))
    {
        type = type & ~SamplerType::Shadow;
    }
    return type;
}

void TextureUseCheck::Run(std::span<Function* const> functions, const ResourceManager& resources,
                          IGpuAccessor& gpuAccessor, bool comparisonIsShape)
{
    // One note per declaration and shape of use, however often it is used.
    std::vector<std::tuple<bool, SetBindingPair, SamplerType>> noted;
    for (Function* function : functions)
    {
        for (BasicBlock* block : function->Blocks)
        {
            for (auto* node = block->Operations.First(); node != nullptr;)
            {
                auto* next = node->Next();
                auto* texOp = NodeCast<TextureOperation>(node->Value);
                if (texOp == nullptr)
                {
                    node = next;
                    continue;
                }
                // A size or sample-count query's type is a guess (its word
                // has no full shape), so the declaration's shape is the one
                // it takes. A level-of-detail query names its shape and reads
                // coordinates of it, as a sample does.
                const Instruction opcode = InstructionExtensions::Opcode(texOp->Inst);
                if (opcode == Instruction::TextureQuerySamples && !HasFlag(texOp->Flags, TextureFlags::Bindless))
                {
                    // A texture declared without samples has one, and hosts
                    // ask only multisampled images for their count.
                    const TextureDefinition* declared = resources.Properties().Textures().TryGetValue(
                        SetBindingPair{texOp->Set, texOp->Binding});
                    if (declared != nullptr && !HasFlag(declared->Type, SamplerType::Multisample) &&
                        texOp->DestsCount() > 0)
                    {
                        block->Operations.AddBefore(node, NewOperation(Instruction::Copy, texOp->GetDest(0),
                                                                       {OperandHelper::Const(1)}));
                        Optimizations::Utils::DeleteNode(node, texOp);
                    }
                    node = next;
                    continue;
                }
                if (HasFlag(texOp->Flags, TextureFlags::Bindless) || opcode == Instruction::TextureQuerySize ||
                    ShapeOf(texOp->Type, false) == SamplerType::None)
                {
                    node = next;
                    continue;
                }
                const bool isImage = InstructionExtensions::IsImage(opcode);
                const auto& declarations =
                    isImage ? resources.Properties().Images() : resources.Properties().Textures();
                const TextureDefinition* declared =
                    declarations.TryGetValue(SetBindingPair{texOp->Set, texOp->Binding});
                // A gather reads a 2D footprint: hosts gather from 2D and
                // cube textures only.
                const SamplerType dimension = texOp->Type & SamplerType::Mask;
                const bool impossibleGather = HasFlag(texOp->Flags, TextureFlags::Gather) &&
                                              dimension != SamplerType::Texture2D &&
                                              dimension != SamplerType::TextureCube;
                // A fetch names a texel by integer coordinates, which a cube
                // map's faces do not have on any host.
                const bool impossibleFetch = !isImage && HasFlag(texOp->Flags, TextureFlags::IntCoords) &&
                                             dimension == SamplerType::TextureCube;
                const bool hostHasIt =
                    HostForm(texOp->Type) == texOp->Type && !impossibleGather && !impossibleFetch;
                // A level-of-detail query takes comparing samplers as well.
                const bool compares = comparisonIsShape && opcode != Instruction::Lod;
                if (hostHasIt && (declared == nullptr || ShapeOf(declared->Type, false) == SamplerType::None ||
                                  ShapeOf(declared->Type, compares) == ShapeOf(texOp->Type, compares)))
                {
                    node = next;
                    continue;
                }
                const auto use =
                    std::make_tuple(isImage, SetBindingPair{texOp->Set, texOp->Binding}, texOp->Type);
                if (std::find(noted.begin(), noted.end(), use) == noted.end())
                {
                    noted.push_back(use);
                    const std::string used = SamplerTypeExtensions::GetGlslTextureTypeName(texOp->Type);
                    // Uses that differ only in depth comparison are named by
                    // their samplers, which tell them apart.
                    const bool comparisonOnly =
                        hostHasIt && ShapeOf(declared->Type, false) == ShapeOf(texOp->Type, false);
                    auto name = [comparisonOnly](SamplerType type)
                    {
                        return comparisonOnly ? SamplerTypeExtensions::GetGlslSamplerTypeName(type)
                                              : SamplerTypeExtensions::GetGlslTextureTypeName(type);
                    };
                    gpuAccessor.Log(
                        std::string(isImage ? "Image" : "Texture") + " binding " +
                        std::to_string(texOp->Binding) +
                        (hostHasIt ? " is declared as " + name(declared->Type) + " and used as " + name(texOp->Type)
                         : impossibleGather ? " is gathered as " + used + ", which no host can do"
                         : impossibleFetch  ? " is fetched from as " + used + ", which no host can do"
                                            : " is used as " + used + ", which no host has") +
                        "; such uses read zero and write nothing.");
                }
                for (std::int32_t index = 0; index < texOp->DestsCount(); index++)
                {
                    block->Operations.AddBefore(node, NewOperation(Instruction::Copy, texOp->GetDest(index),
                                                                   {OperandHelper::Const(0)}));
                }
                Optimizations::Utils::DeleteNode(node, texOp);
                node = next;
            }
        }
    }
}

} // namespace Quelmar::Graphics::Shader::Translation
