#pragma once

#include "Quelmar.Graphics.Shader/Decoders/TexDim.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureFlags.h"
#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/SetBindingPair.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"

#include <cstdint>
#include <vector>

namespace Quelmar::Graphics::Shader::Instructions
{

// Pieces shared by the texture, compact texture and surface emitters.
class InstEmitTextureHelper
{
public:
    // Reads consecutive registers from a start register: each read copies
    // the next register and moves on; RZ (255) reads as a copy of 0, and
    // past it every read is Const(0) without IR.
    class RegisterReader
    {
    public:
        explicit RegisterReader(std::uint32_t start) : next_(start) {}

        Operand* Read(Translation::EmitterContext& context);

    private:
        std::uint32_t next_;
    };

    // The sampler type of a texture instruction's dimension field; a value
    // outside 0-7 is an ArgumentException.
    static SamplerType ConvertSamplerType(Decoders::TexDim dim);

    // One-dimensional textures are sampled as two-dimensional ones: for a 1D
    // type, appends the Const(0) second coordinate and makes the type 2D
    // (keeping its flags). Answers whether the type was 1D.
    static bool WidenTexture1D(SamplerType& type, std::vector<Operand*>& sources);

    // Appends one coordinate per dimension of the type, read from the
    // reader, then WidenTexture1D, then the array index when there is one.
    // Answers whether the type was 1D.
    static bool ReadCoordinates(Translation::EmitterContext& context, RegisterReader& reader,
                                SamplerType& type, Operand* arrayIndex, std::vector<Operand*>& sources);

    // Registers rd, rd + 1, ... for `count` results, stopping before RZ.
    static std::vector<Operand*> Destinations(std::uint32_t rd, std::int32_t count);

    // (0, 0) for a bindless operation (the handle travels in source 0),
    // else the resource manager's binding of the bound texture or image.
    static SetBindingPair GetBinding(Translation::EmitterContext& context,
                                     IntermediateRepresentation::Instruction inst, SamplerType type,
                                     TextureFormat format, IntermediateRepresentation::TextureFlags flags,
                                     std::int32_t handle);

    // One TextureSample of the texture named by the flags and handle.
    static void EmitTextureSample(Translation::EmitterContext& context, SamplerType type,
                                  IntermediateRepresentation::TextureFlags flags, std::int32_t handle,
                                  std::int32_t componentMask, const std::vector<Operand*>& dests,
                                  const std::vector<Operand*>& sources);
};

} // namespace Quelmar::Graphics::Shader::Instructions
