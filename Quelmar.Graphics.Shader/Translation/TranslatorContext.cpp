#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"

namespace Quelmar::Graphics::Shader::Translation
{

TranslatorContext::TranslatorContext(std::unique_ptr<Common::Arena> arena, ShaderDefinitions definitions,
                                     IGpuAccessor& gpuAccessor, std::uint64_t address, std::int32_t localMemorySize,
                                     std::int32_t size, Decoders::DecodedProgram program, TranslationOptions options)
    : arena_(std::move(arena)), Definitions(std::move(definitions)), Program(std::move(program)),
      GpuAccessor(gpuAccessor), Address(address), LocalMemorySize(localMemorySize), Size(size), Options(options)
{
}

TranslatorContext::~TranslatorContext() = default;

ShaderDefinitions TranslatorContext::GetDefinitions(bool asCompute) const
{
    if (!asCompute)
    {
        return Definitions;
    }
    return ShaderDefinitions(ShaderStage::Compute, 32, 32, 1);
}

ResourceReservations TranslatorContext::GetResourceReservations()
{
    IoUsage usage = Program.GetIoUsage();
    if (Definitions.GpPassthrough)
    {
        usage = usage.Combine(VertexOutputUsage);
    }
    return ResourceReservations(GpuAccessor, VertexOutputUsage, usage);
}

std::unique_ptr<ResourceManager> TranslatorContext::CreateResourceManager(bool asCompute)
{
    auto manager = std::make_unique<ResourceManager>(Definitions.Stage, GpuAccessor, GetResourceReservations());
    if (asCompute)
    {
        manager->DeclareAsComputeResources(Program.AttributeUsage, Definitions.GraphicsState.Topology);
    }
    return manager;
}

} // namespace Quelmar::Graphics::Shader::Translation
