#pragma once

#include "Quelmar.Graphics.Shader/ShaderProgramInfo.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quelmar::Graphics::Shader
{

// The result of one translation: the program description and either GLSL
// text or a SPIR-V module, never both.
class ShaderProgram
{
public:
    ShaderProgramInfo Info;
    // GLSL text; empty for binary targets.
    std::optional<std::string> Code;
    // SPIR-V module bytes; empty for text targets.
    std::optional<std::vector<std::uint8_t>> BinaryCode;
    Translation::TargetLanguage Language;

    ShaderProgram(ShaderProgramInfo info, Translation::TargetLanguage language, std::string code)
        : Info(std::move(info)), Code(std::move(code)), Language(language)
    {
    }

    ShaderProgram(ShaderProgramInfo info, Translation::TargetLanguage language,
                  std::vector<std::uint8_t> binaryCode)
        : Info(std::move(info)), BinaryCode(std::move(binaryCode)), Language(language)
    {
    }
};

} // namespace Quelmar::Graphics::Shader
