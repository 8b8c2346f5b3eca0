/*
 * Shared steps for emitting texture instructions: consuming source registers in order, mapping
 * dimensions to sampler types, listing destination registers and finding the binding of a sample.
 * One-dimensional textures become two-dimensional ones with a constant second coordinate, so a
 * caller has to go on with the type as updated here. EmitTextureSample is the last step: it gets
 * the binding and then emits the sample, treating depth comparisons separately.
 */
#include "Quelmar.Graphics.Shader/Instructions/InstEmitTextureHelper.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"

#include <bit>
#include <span>

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::TextureFlags;

namespace
{

constexpr std::uint32_t RegisterZero = 255;

} // namespace

// Each call takes the next register and advances, so calls must follow the register order of the
// instruction. Starting at 254, the reads give R254, then register 255, then the constant 0 for
// each later call, as the counter stays at 256.
Operand* InstEmitTextureHelper::RegisterReader::Read(EmitterContext& context)
{
    if (next_ > RegisterZero)
    {
        return Const(0);
    }
    return Copy(context, Reg(next_++));
}

SamplerType InstEmitTextureHelper::ConvertSamplerType(Decoders::TexDim dim)
{
    switch (dim)
    {
    case Decoders::TexDim::_1d:
        return SamplerType::Texture1D;
    case Decoders::TexDim::Array1d:
        return SamplerType::Texture1D | SamplerType::Array;
    case Decoders::TexDim::_2d:
        return SamplerType::Texture2D;
    case Decoders::TexDim::Array2d:
        return SamplerType::Texture2D | SamplerType::Array;
    case Decoders::TexDim::_3d:
        return SamplerType::Texture3D;
    case Decoders::TexDim::Array3d:
        return SamplerType::Texture3D | SamplerType::Array;
    case Decoders::TexDim::Cube:
        return SamplerType::TextureCube;
    case Decoders::TexDim::ArrayCube:
        return SamplerType::TextureCube | SamplerType::Array;
    }
    // A value outside the enum has no fallback type, so it raises an exception here instead of
    // giving None.
    throw Common::ArgumentException("Invalid texture dimensions \"" +
                                    std::to_string(static_cast<std::int32_t>(dim)) + "\".");
}

// Call this right after the coordinates are pushed and before any other source: the 0 is appended
// at the end and has to land in the second coordinate's place. The result tells whether the type
// was changed; bits outside Mask are kept.
bool InstEmitTextureHelper::WidenTexture1D(SamplerType& type, std::vector<Operand*>& sources)
{
    if ((type & SamplerType::Mask) != SamplerType::Texture1D)
    {
        return false;
    }
    sources.push_back(Const(0));
    type = (type & ~SamplerType::Mask) | SamplerType::Texture2D;
    return true;
}

bool InstEmitTextureHelper::ReadCoordinates(EmitterContext& context, RegisterReader& reader,
                                            SamplerType& type, Operand* arrayIndex,
                                            std::vector<Operand*>& sources)
{
    // Counted before the type is widened, so a 1D texture consumes one register and not two.
    std::int32_t coordinates = SamplerTypeExtensions::GetDimensions(type);
    for (std::int32_t i = 0; i < coordinates; i++)
    {
        sources.push_back(reader.Read(context));
    }
    // Has to come before the array index is appended: a 1D array gives x, 0, array index.
    bool was1D = WidenTexture1D(type, sources);
    if (arrayIndex != nullptr)
    {
        sources.push_back(arrayIndex);
    }
    return was1D;
}

// The list can be shorter than count, since it ends before register 255. With rd = 253 and count =
// 4 it holds R253 and R254, and with rd = 255 it is empty.
std::vector<Operand*> InstEmitTextureHelper::Destinations(std::uint32_t rd, std::int32_t count)
{
    std::vector<Operand*> dests;
    for (std::int32_t i = 0; i < count; i++)
    {
        // The sum is 64 bits wide so that a large rd cannot wrap round to a low register.
        std::uint64_t r = std::uint64_t{rd} + static_cast<std::uint64_t>(i);
        if (r >= RegisterZero)
        {
            break;
        }
        dests.push_back(Reg(static_cast<std::uint32_t>(r)));
    }
    return dests;
}

SetBindingPair InstEmitTextureHelper::GetBinding(EmitterContext& context, Instruction inst, SamplerType type,
                                                 TextureFormat format, TextureFlags flags,
                                                 std::int32_t handle)
{
    // Bindless accesses get a fixed pair and need no resource manager, so this test comes before
    // the null check.
    if (HasFlag(flags, TextureFlags::Bindless))
    {
        return SetBindingPair{0, 0};
    }
    if (context.ResourceManager == nullptr)
    {
        throw Common::InvalidOperationException("A bare emitter context has no resource manager.");
    }
    return context.ResourceManager->GetTextureOrImageBinding(inst, type, format, flags, -1, handle);
}

void InstEmitTextureHelper::EmitTextureSample(EmitterContext& context, SamplerType type, TextureFlags flags,
                                              std::int32_t handle, std::int32_t componentMask,
                                              const std::vector<Operand*>& dests,
                                              const std::vector<Operand*>& sources)
{
    SetBindingPair binding =
        GetBinding(context, Instruction::TextureSample, type, TextureFormat::Unknown, flags, handle);
    // A depth comparison yields one value, whatever the mask asks for: it
    // is sampled as the lowest requested component and copied to the rest.
    auto mask = static_cast<std::uint32_t>(componentMask);
    bool isComparison = HasFlag(type, SamplerType::Shadow) && !HasFlag(flags, TextureFlags::Gather);
    // A comparison gather is left out because it returns several results, not one. The check for
    // empty dests protects the access to dests[0] below.
    if (!isComparison || std::popcount(mask) < 2 || dests.empty())
    {
        TextureSample(context, type, flags, binding, componentMask, dests, sources);
        return;
    }
    Operand* value = dests[0];
    // The expression mask & (~mask + 1) keeps the lowest set bit, so 0xA becomes 0x2 and the mask
    // matches the single destination passed.
    TextureSample(context, type, flags, binding, static_cast<std::int32_t>(mask & (~mask + 1)),
                  std::span<Operand* const>(&value, 1), sources);
    // Starts at 1 because the sample has already written entry 0.
    for (std::size_t i = 1; i < dests.size(); i++)
    {
        Copy(context, dests[i], value);
    }
}

} // namespace Quelmar::Graphics::Shader::Instructions
