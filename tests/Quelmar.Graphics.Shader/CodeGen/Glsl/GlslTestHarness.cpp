/*
 * Turns a test harness's program into GLSL and offers the checks the tests build on. The harness
 * supplies info and parameters to the generator; the validating variant compiles the text on top
 * of the plain one, and the error variant turns a thrown exception into a string to compare. Line
 * splitting underlies the exact-line search.
 */
#include "GlslTestHarness.h"

#include "support/SpirvTools.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/GlslGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace KorvaneTest
{

using Quelmar::Graphics::Shader::ShaderStage;

std::string GlslStageName(ShaderStage stage)
{
    switch (stage)
    {
    case ShaderStage::Vertex:
        return "vert";
    case ShaderStage::TessellationControl:
        return "tesc";
    case ShaderStage::TessellationEvaluation:
        return "tese";
    case ShaderStage::Geometry:
        return "geom";
    case ShaderStage::Fragment:
        return "frag";
    // Compute lands here, and so would any stage value not listed above.
    default:
        return "comp";
    }
}

std::string GenerateGlsl(SpirvTestHarness& h)
{
    return Quelmar::Graphics::Shader::CodeGen::Glsl::GlslGenerator::Generate(h.Info, h.Parameters());
}

std::string GenerateValidGlsl(SpirvTestHarness& h)
{
    std::string text = GenerateGlsl(h);
    // Host API 1 is Vulkan: its text (descriptor sets, Vulkan built-ins)
    // is compiled with Vulkan semantics.
    std::vector<std::uint8_t> module;
    // Not fatal, so the text is still returned and the caller's own line checks run too; the
    // compiled module is discarded.
    EXPECT_EQ(h.GraphicsApi == 1 ? CompileGlsl(text, GlslStageName(h.Stage), module)
                                 : ValidateGlsl(text, GlslStageName(h.Stage)),
              "")
        << text;
    return text;
}

std::string GlslGenerationError(SpirvTestHarness& h)
{
    try
    {
        GenerateGlsl(h);
    }
    catch (const Quelmar::Common::Exception& e)
    {
        return e.Message();
    }
    return "generation succeeded";
}

std::vector<std::string> GlslLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start))
    {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // A last line without a line end is kept: "a\r\nb" gives "a" and "b", while "a\r\n" gives just
    // "a".
    if (start < text.size())
    {
        lines.push_back(text.substr(start));
    }
    return lines;
}

bool HasGlslLine(const std::string& text, const std::string& line)
{
    const std::vector<std::string> lines = GlslLines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace KorvaneTest
