#pragma once

#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/TranslationOptions.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace KorvaneTest
{

// Small valid Vulkan modules built with the SPIR-V module builder, standing
// in for the translator's output.
//
// Compute: local size 1x1x1, writes 7 to element 0 of a storage buffer
// { uint values[]; } at set 0, binding `storageBinding`.
std::vector<std::uint8_t> ComputeModule(std::uint32_t storageBinding = 1);
// Vertex: writes a constant gl_Position.
std::vector<std::uint8_t> VertexModule();
// Fragment: samples a combined 2D image sampler at set 0, binding
// `textureBinding`, into output location 0.
std::vector<std::uint8_t> FragmentModule(std::uint32_t textureBinding = 1);

// A module of raw words whose functions call each other as `calls` says
// (pairs of caller and callee ids, in order); functions are defined in the
// order of `functions`. Only the words the call-graph check reads are
// meaningful: such modules are not valid SPIR-V and never leave the tests.
std::vector<std::uint8_t> CallGraphWords(const std::vector<std::uint32_t>& functions,
                                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& calls);

// A stand-in for the library's translation pass: lets a test touch the
// accessor as the library would, and answers a fixed program.
struct FakeShaderPass
{
    // Called with the accessor of every pass, before the answer is built.
    std::function<void(Quelmar::Graphics::Shader::IGpuAccessor&,
                       Quelmar::Graphics::Shader::Translation::TranslationOptions)>
        Touch;
    // The SPIR-V answer; ComputeModule() when empty.
    std::vector<std::uint8_t> Spirv;
    // The GLSL answer; without one the GLSL pass fails as not implemented.
    std::string Glsl;
    std::vector<Quelmar::Graphics::Shader::BufferDescriptor> CBuffers;
    std::vector<Quelmar::Graphics::Shader::BufferDescriptor> SBuffers;
    std::vector<Quelmar::Graphics::Shader::TextureDescriptor> Textures;
    std::vector<Quelmar::Graphics::Shader::TextureDescriptor> Images;
    bool UsesFragCoord = false;
    std::int32_t FragmentOutputMap = 0;
    // The options of every pass, in order.
    std::vector<Quelmar::Graphics::Shader::Translation::TranslationOptions> Calls;

    Quelmar::Graphics::Shader::ShaderProgram operator()(
        Quelmar::Graphics::Shader::IGpuAccessor& accessor,
        Quelmar::Graphics::Shader::Translation::TranslationOptions options);
};

// An empty folder of the running test's own, below the system's temporary
// folder; made anew for every run.
std::filesystem::path FreshTestFolder();

// One run of the translator program with the library's real translation
// pass: its exit code and what it wrote.
struct ProgramRun
{
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};
ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::string& input = {});

} // namespace KorvaneTest
