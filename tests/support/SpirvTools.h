#pragma once

#include "Quelmar.Graphics.Shader/ShaderProgram.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace KorvaneTest
{

// Runs the installed SPIRV-Tools validator on a module. Returns an empty
// string when the module is valid, else the validator's message (or the
// layout rule of SpirvLayout.h the validator does not check yet). Every
// module a test produces goes through here: a module the validator rejects
// is a bug.
std::string ValidateSpirv(std::span<const std::uint8_t> module, std::string targetEnv = "vulkan1.1");
std::string ValidateSpirv(std::span<const std::uint32_t> module, std::string targetEnv = "vulkan1.1");

// The disassembler's text of a module, with raw ids (%12) or friendly
// names. A module the disassembler cannot read gives "spirv-dis failed: "
// and its message.
std::string DisassembleSpirv(std::span<const std::uint8_t> module, bool rawIds = true);
std::string DisassembleSpirv(std::span<const std::uint32_t> module, bool rawIds = true);

// Runs glslangValidator on a GLSL text for its stage ("vert", "tesc",
// "tese", "geom", "frag" or "comp"), with OpenGL semantics. Returns an
// empty string when the text compiles, else the compiler's message. Every
// GLSL text a test produces goes through here.
std::string ValidateGlsl(const std::string& text, const std::string& stage);
// The same with some of the compiler's resource limits raised (a host's
// limits may be above its defaults): {"MaxImageUnits", 65536}, say.
std::string ValidateGlsl(const std::string& text, const std::string& stage,
                         const std::vector<std::pair<std::string, int>>& limits);

// ValidateGlsl over several texts of one stage in one compiler run (its
// start-up costs far more than a text): one message a text, empty where
// the text compiles. `limits` as for ValidateGlsl.
std::vector<std::string> ValidateGlslTexts(const std::vector<std::string>& texts, const std::string& stage,
                                           const std::vector<std::pair<std::string, int>>& limits = {});

// The check of a whole translation: an empty string when the program's
// module passes the validator, or its GLSL text compiles for `glslStage`;
// else the message, with the module's disassembly or the text.
std::string ValidateProgram(const Quelmar::Graphics::Shader::ShaderProgram& program, const std::string& glslStage);

// Compiles a GLSL text for its stage into a Vulkan 1.1 SPIR-V module with
// glslangValidator. Returns an empty string and fills `module` when the
// text compiles, else the compiler's message.
std::string CompileGlsl(const std::string& text, const std::string& stage, std::vector<std::uint8_t>& module);

} // namespace KorvaneTest
