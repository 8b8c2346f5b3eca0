// What the translation fuzz targets share: a program's translation as a job
// makes it, and what every module is held to.
#pragma once

#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/DoduQeltoAccessor.h"
#include "korvane_qelto/JobObject.h"
#include "korvane_qelto/MeshSpirv.h"
#include "tests/support/SpirvLayout.h"

#include <spirv-tools/libspirv.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace KorvaneFuzz
{

// The module of a 64-bit program translated for the job; none when the
// translator refuses the program, with its error, or when a job would refuse
// the module for its recursive calls.
inline std::optional<std::vector<std::uint8_t>> TranslateToSpirv(std::vector<std::uint8_t> program,
                                                                 const korvane_qelto::JobObject& job)
{
    using namespace Quelmar::Graphics::Shader;
    try
    {
        korvane_qelto::DoduQelto::Accessor accessor(std::move(program), job);
        ShaderProgram translated = korvane_qelto::DoduQelto::TranslateShader(
            accessor, Translation::TranslationOptions{Translation::TargetLanguage::Spirv, 1,
                                                      korvane_qelto::DoduQelto::TranslationFlagsOf(job)});
        if (translated.BinaryCode && korvane_qelto::MeshSpirv::CallCycle(*translated.BinaryCode) >= 0)
        {
            return std::nullopt;
        }
        return std::move(translated.BinaryCode);
    }
    catch (...)
    {
        return std::nullopt;
    }
}

// spirv-val's rules for the Vulkan environment the module is for, and the
// layout rule it does not check yet (SpirvLayout.h): a module that breaks
// one is a fault of the translator, and stops the run with the message.

inline void RequireValidModule(std::span<const std::uint8_t> module, spv_target_env environment,
                               const char* what)
{
    std::vector<std::uint32_t> words(module.size() / 4);
    for (std::size_t i = 0; i < words.size(); i++)
    {
        words[i] = static_cast<std::uint32_t>(module[i * 4]) | static_cast<std::uint32_t>(module[i * 4 + 1]) << 8 |
                   static_cast<std::uint32_t>(module[i * 4 + 2]) << 16 |
                   static_cast<std::uint32_t>(module[i * 4 + 3]) << 24;
    }
    spvtools::SpirvTools tools(environment);
    std::string message;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* text)
                             { message += text; });
    if (module.size() % 4 != 0 || !tools.Validate(words))
    {
        std::fprintf(stderr, "fault: the validator rejects the module (%s): %s\n", what, message.c_str());
        std::abort();
    }
    if (std::string layout = KorvaneTest::ExplicitLayoutOutsideBlocks(module); !layout.empty())
    {
        std::fprintf(stderr, "fault: explicit layout outside a block (%s): %s\n", what, layout.c_str());
        std::abort();
    }
}

} // namespace KorvaneFuzz
