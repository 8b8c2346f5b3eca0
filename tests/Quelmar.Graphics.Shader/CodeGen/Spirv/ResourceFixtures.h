#pragma once

#include "SpirvTestHarness.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureFlags.h"
#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstTextureOperation.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"
#include "Quelmar.Graphics.Shader/TextureUsageFlags.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace KorvaneTest
{

// Resources a test program reads, declared as the translation core declares
// them, and texture operations on them.
class ResourceFixtures
{
public:
    using SamplerType = Quelmar::Graphics::Shader::SamplerType;
    using TextureFormat = Quelmar::Graphics::Shader::TextureFormat;
    using TextureFlags = Quelmar::Graphics::Shader::IntermediateRepresentation::TextureFlags;
    using TextureUsageFlags = Quelmar::Graphics::Shader::TextureUsageFlags;
    using AstTextureOperation = Quelmar::Graphics::Shader::StructuredIr::AstTextureOperation;

    // "support_buffer" at binding 0.
    static void AddSupportBuffer(SpirvTestHarness& h);
    // A guest constant buffer: "data", 4096 vectors of four floats, std140.
    static void AddConstantBuffer(SpirvTestHarness& h, std::int32_t binding, const std::string& name);
    // A storage buffer: "data", a run-time array of unsigned words, std430.
    // The device address table is one of these.
    static void AddStorageBuffer(SpirvTestHarness& h, std::int32_t binding,
                                 const std::string& name = "s_buf");
    static void AddTexture(SpirvTestHarness& h, std::int32_t binding, SamplerType type,
                           std::int32_t arrayLength = 1, bool separate = false);
    static void AddImage(SpirvTestHarness& h, std::int32_t binding, SamplerType type, TextureFormat format,
                         TextureUsageFlags flags = TextureUsageFlags::None, std::int32_t arrayLength = 1);

    // A texture or image operation on (set 0, binding); samplerBinding -1
    // means no separate sampler.
    static AstTextureOperation* Texture(SpirvTestHarness& h, SpirvTestHarness::IrInstruction inst,
                                        SamplerType type, TextureFlags flags, std::int32_t binding,
                                        std::initializer_list<SpirvTestHarness::IAstNode*> sources,
                                        std::int32_t index = 0xF,
                                        TextureFormat format = TextureFormat::Unknown,
                                        std::int32_t samplerBinding = -1);
};

} // namespace KorvaneTest
