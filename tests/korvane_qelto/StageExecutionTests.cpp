// Translated vertex, geometry and tessellation programs of the corpus run in
// their own stage on the CPU Vulkan driver against their GLSL sources
// compiled for Vulkan, with the same seeded inputs; what each passes on to
// the next stage must agree (floats within the corpus runs' rule), and the
// translated GLSL text must pass on exactly what the module does.
//
// Vertex programs read their attributes from vertex buffers (one 16-byte
// element per vertex and location, in the format of the source's input
// type) and are drawn as points; a generated geometry stage writes every
// vertex's position, point size, clip distances and varyings to a storage
// buffer, so that vertices the rasteriser would clip are compared too. One
// instance is drawn (gl_InstanceID 0), and a layer or viewport index a
// vertex program writes (vs_layer_viewport) does not pass through the
// geometry stage: neither is compared yet.
//
// Geometry and tessellation evaluation programs get a generated vertex
// stage (and, before an evaluation program, a control stage passing its
// inputs on with fixed levels); a generated fragment stage writes the bits
// of every varying it receives (flat), gl_FragCoord and the layer to 32-bit
// colour targets. Tessellation control programs get a generated evaluation
// stage in point mode that writes the levels, control points and patch
// varyings of each patch to a storage buffer.

#include "CorpusExecutionSupport.h"
#include "DriverTestSuite.h"
#include "VulkanPipelineHarness.h"

#include "korvane_qelto/ProgramFiles.h"

#include "support/SpirvTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

namespace
{

namespace fs = std::filesystem;
using namespace KorvaneTest::Execution;
using korvane_qelto::ProgramFiles;
using KorvaneTest::VulkanPipelineHarness;
using Resource = VulkanPipelineHarness::Resource;
using Json = nlohmann::json;

const std::string Matches = "matches";

// The float rule of the corpus runs: 16 units in the last place, or 2^-20
// apart after cancellation.
constexpr std::uint32_t FloatUlps = 16;
constexpr float FloatAbsolute = 1.0f / (1 << 20);

// Vertices drawn: more than one row of the driver's vectors.
constexpr std::uint32_t Vertices = 24;

// The capture buffer's binding, past the source's resources' ranges.
constexpr std::uint32_t CaptureBinding = 60;
// Texture handles and storage buffer records of the vertex stage count in
// words from here in constant buffer 0.
constexpr std::uint32_t VertexHandleBase = 0x10 / 4;

std::string Source(const std::string& name, const std::string& extension)
{
    return ProgramFiles::ReadAllText((fs::path(KORVANE_TEST_DATA_DIR) / "maxwell" / (name + extension)).string());
}

// A GLSL text of OpenGL's for Vulkan: OpenGL's vertex and instance numbers
// become Vulkan's (the draws start at vertex 0 and instance 0, where both
// are the same), and an evaluation program's winding turns over: Vulkan's
// tessellation domain has its origin at the upper left, OpenGL's at the
// lower left, so the same triangles come out in the other vertex order
// unless cw and ccw trade places (as the translator's modules, made for
// Vulkan, have them).
std::string ForVulkan(const std::string& text)
{
    std::string vulkan = std::regex_replace(text, std::regex(R"(\bgl_VertexID\b)"), "gl_VertexIndex");
    vulkan = std::regex_replace(vulkan, std::regex(R"(\bgl_InstanceID\b)"), "gl_InstanceIndex");
    static const std::regex winding(R"((\blayout\s*\([^)]*\b)(c?cw)(\b[^)]*\)\s*in\s*;))");
    if (std::smatch match; std::regex_search(vulkan, match, winding))
    {
        vulkan = match.prefix().str() + match[1].str() + (match[2] == "cw" ? "ccw" : "cw") + match[3].str() +
                 match.suffix().str();
    }
    if ((vulkan.find("gl_BaseInstance") != std::string::npos || vulkan.find("gl_DrawID") != std::string::npos) &&
        vulkan.find("GL_ARB_shader_draw_parameters") == std::string::npos)
    {
        vulkan.insert(vulkan.find('\n') + 1, "#extension GL_ARB_shader_draw_parameters : require\n");
    }
    return vulkan;
}

// The source for Vulkan, each resource kind in a binding range of its own.
std::string SeparateBindings(const std::string& source)
{
    std::istringstream lines(ForVulkan(source));
    std::string line, text;
    static const std::regex binding(R"(binding\s*=\s*(\d+))");
    while (std::getline(lines, line))
    {
        std::smatch match;
        if (std::regex_search(line, match, binding))
        {
            const std::uint32_t shift = line.find(" buffer ") != std::string::npos ? BufferBase
                                        : line.find("{") != std::string::npos      ? UniformBlockBase
                                                                                   : 0;
            line = match.prefix().str() + "binding = " + std::to_string(std::stoi(match[1]) + shift) +
                   match.suffix().str();
        }
        text += line + "\n";
    }
    return text;
}

int Components(const std::string& type)
{
    const char last = type.back();
    return last >= '2' && last <= '4' ? last - '0' : 1;
}

bool IsInteger(const std::string& type)
{
    return type.starts_with("int") || type.starts_with("uint") || type.starts_with("ivec") ||
           type.starts_with("uvec");
}

// glslangValidator takes a good part of a second for each text: texts are
// compiled (and checked) once, those of one program side by side.
struct Compiled
{
    std::string Error;
    std::vector<std::uint8_t> Module;
};
std::mutex compiledMutex;
std::map<std::pair<std::string, std::string>, Compiled> compiledTexts;

// CompileGlsl, or for a stage "gl:<stage>" ValidateGlsl (no module).
std::string Compile(const std::string& text, const std::string& stage, std::vector<std::uint8_t>& module)
{
    const auto key = std::pair{text, stage};
    {
        std::lock_guard lock(compiledMutex);
        if (auto found = compiledTexts.find(key); found != compiledTexts.end())
        {
            module = found->second.Module;
            return found->second.Error;
        }
    }
    Compiled compiled;
    compiled.Error = stage.starts_with("gl:") ? KorvaneTest::ValidateGlsl(text, stage.substr(3))
                                              : KorvaneTest::CompileGlsl(text, stage, compiled.Module);
    module = compiled.Module;
    std::lock_guard lock(compiledMutex);
    compiledTexts.emplace(key, compiled);
    return compiled.Error;
}

void CompileTogether(const std::vector<std::pair<std::string, std::string>>& texts)
{
    std::vector<std::future<void>> running;
    for (const auto& [text, stage] : texts)
    {
        running.push_back(std::async(std::launch::async,
                                     [text, stage]
                                     {
                                         std::vector<std::uint8_t> module;
                                         Compile(text, stage, module);
                                     }));
    }
    for (std::future<void>& done : running)
    {
        done.get();
    }
}

const std::string PlainFragment =
    "#version 460\nlayout(location = 0) out vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";

// How a program is set up beyond its declarations: floats of its uniform
// block 0 where random ones would draw nothing (gs_normal_lines's lines
// leave the target through a random view projection).
Setup SetupOf(const std::string& name)
{
    Setup setup;
    if (name == "gs_normal_lines")
    {
        // viewProj halves x, y and z; length_ 0.3.
        for (std::size_t element = 0; element < 16; ++element)
        {
            setup.Floats.push_back({4 * element, element == 15 ? 1.0f : element % 5 == 0 ? 0.5f : 0.0f});
        }
        setup.Floats.push_back({64, 0.3f});
    }
    return setup;
}

Json JobOf(const std::string& key)
{
    for (const Json& entry :
         Json::parse(ProgramFiles::ReadAllText((fs::path(KORVANE_TEST_DATA_DIR) / "maxwell" / "jobs.json").string())))
    {
        if (entry.at("key") == key)
        {
            return entry;
        }
    }
    return Json();
}

// One value a stage passes on, as the capture holds it: four words per
// vertex, of which `Components` are defined.
struct Captured
{
    std::string Name;
    int Components = 4;
    bool Integer = false;
};

// A capture compares as the float rule says (integers bit for bit);
// "" when equal, else the first difference.
std::string CompareCaptures(const std::vector<Captured>& layout, std::span<const std::uint8_t> reference,
                            std::span<const std::uint8_t> got, std::size_t records, bool exact)
{
    if (reference.size() != got.size())
    {
        return "capture sizes " + std::to_string(got.size()) + " and " + std::to_string(reference.size());
    }
    const std::size_t stride = 16 * layout.size();
    for (std::size_t record = 0; record < records && (record + 1) * stride <= reference.size(); ++record)
    {
        for (std::size_t value = 0; value < layout.size(); ++value)
        {
            for (int component = 0; component < layout[value].Components; ++component)
            {
                const std::size_t offset = record * stride + 16 * value + 4 * static_cast<std::size_t>(component);
                std::uint32_t a, b;
                std::memcpy(&a, reference.data() + offset, 4);
                std::memcpy(&b, got.data() + offset, 4);
                float fa, fb;
                std::memcpy(&fa, &a, 4);
                std::memcpy(&fb, &b, 4);
                const bool same = a == b || (!exact && !layout[value].Integer &&
                                             (CloseFloats(fa, fb, FloatUlps) || std::fabs(fa - fb) <= FloatAbsolute));
                if (!same)
                {
                    std::ostringstream text;
                    text.precision(9);
                    text << "vertex " << record << ", " << layout[value].Name << "." << "xyzw"[component] << ": ";
                    if (layout[value].Integer)
                        text << b << ", expected " << a;
                    else
                        text << fb << ", expected " << fa;
                    return text.str();
                }
            }
        }
    }
    return "";
}

// The outputs of a vertex program's source: varyings by location and the
// built-ins it writes.
struct VertexOutputs
{
    std::vector<Declaration> Varyings;
    bool PointSize = false;
    int ClipDistances = 0;
};

VertexOutputs OutputsOf(const std::string& source)
{
    VertexOutputs outputs;
    for (const Declaration& declaration : Declarations(source))
    {
        if (declaration.Qualifiers.find("out") != std::string::npos && declaration.Number >= 0)
        {
            outputs.Varyings.push_back(declaration);
        }
    }
    outputs.PointSize = source.find("gl_PointSize =") != std::string::npos;
    std::smatch match;
    static const std::regex clip(R"(out\s+float\s+gl_ClipDistance\s*\[\s*(\d+)\s*\])");
    if (std::regex_search(source, match, clip))
    {
        outputs.ClipDistances = std::stoi(match[1]);
    }
    return outputs;
}

// The bits of a value of a GLSL type as uvec4: integers as they are, floats
// padded with zeros.
std::string Bits(const std::string& type, const std::string& value)
{
    const int components = Components(type);
    std::string pad;
    for (int component = components; component < 4; ++component)
    {
        pad += IsInteger(type) ? ", 0u" : ", 0.0";
    }
    return IsInteger(type) ? "uvec4(" + value + pad + ")" : "floatBitsToUint(vec4(" + value + pad + "))";
}

// A geometry stage taking points that writes what each vertex brought to
// the capture buffer, record gl_PrimitiveIDIn: the position, the point size
// and up to three clip distances, then each varying. `typed` takes the
// varyings with the source's types, else as vec4 holding the same bits.
std::string CapturingGeometryStage(const VertexOutputs& outputs, bool typed)
{
    std::string text = "#version 460\n"
                       "layout(points) in;\n"
                       "layout(points, max_vertices = 1) out;\n"
                       "layout(std430, binding = " + std::to_string(CaptureBinding) + ") buffer Capture { uvec4 words[]; };\n"
                       "in gl_PerVertex { vec4 gl_Position; float gl_PointSize;";
    if (outputs.ClipDistances > 0)
    {
        text += " float gl_ClipDistance[" + std::to_string(outputs.ClipDistances) + "];";
    }
    text += " } gl_in[];\n";
    std::string body = "void main() {\n"
                       "    uint record = uint(gl_PrimitiveIDIn) * " +
                       std::to_string(2 + outputs.Varyings.size()) + "u;\n"
                       "    words[record] = floatBitsToUint(gl_in[0].gl_Position);\n";
    std::string second = "vec4(" + std::string(outputs.PointSize ? "gl_in[0].gl_PointSize" : "0.0");
    for (int clip = 0; clip < 3; ++clip)
    {
        second += clip < outputs.ClipDistances ? ", gl_in[0].gl_ClipDistance[" + std::to_string(clip) + "]" : ", 0.0";
    }
    body += "    words[record + 1u] = floatBitsToUint(" + second + "));\n";
    for (std::size_t index = 0; index < outputs.Varyings.size(); ++index)
    {
        const Declaration& varying = outputs.Varyings[index];
        const std::string location = std::to_string(varying.Number);
        const std::string type = typed ? varying.Type : "vec4";
        text += "layout(location = " + location + ") in " + type + " v" + location + "[];\n";
        body += "    words[record + " + std::to_string(2 + index) + "u] = " + Bits(type, "v" + location + "[0]") +
                ";\n";
    }
    return text + body + "}\n";
}

std::vector<Captured> CaptureLayout(const VertexOutputs& outputs)
{
    std::vector<Captured> layout = {{"position", 4, false},
                                    {"point size and clip distances", 1 + outputs.ClipDistances, false}};
    for (const Declaration& varying : outputs.Varyings)
    {
        layout.push_back({"location " + std::to_string(varying.Number) + " (" + varying.Name + ")",
                          Components(varying.Type), IsInteger(varying.Type)});
    }
    return layout;
}

// Outcomes other than "matches" (the tests below show the causes where
// they are known):
// - vs_fp64_transform: the guest's double lengths are x * rsqrt(x) with a
//   32-bit root (Fp64TransformMatchesItsSourceWithTheGuestsLengths).
const std::string GuestLengths = "differs: vertex 2, location 1 (vAltitude).x: 0.91170454, expected 0.911705554";
// - gs_normal_lines: the guest fuses its cross product's differences
//   (NormalLinesMatchesItsSourceWithTheGuestsCrossProduct).
const std::string GuestCrossProduct = "differs: pixel 628, gl_FragCoord.z: 0.370690793, expected 0.37068975";
// - tes_tri_displace: the guest fuses its product of the view projection
//   and the position (a product, then three FFMAs, column by column) where
//   the source's compiler rounds each product; the positions differ in the
//   last place, and the rasteriser's 1/w over the small triangles carries
//   that to more than the float rule at a few pixels
//   (TriDisplaceMatchesItsSourceWithTheGuestsMatrixProduct).
const std::string GuestMatrixProduct = "differs: pixel 860, gl_FragCoord.w: 0.755122185, expected 0.755121052";
// - gs_point_sprite, tes_isoline_curve, tes_quad_bezier: a job cannot give
//   the translator the input primitive or the tessellation mode the host
//   draws with, and it assumes triangles (equal spacing, counter-clockwise);
//   run with the source's, the module would be used against its own
//   declaration.

struct StageCase
{
    std::string Program;
    // "matches", or why it is not compared (or what differs).
    std::string Result;
};

void PrintTo(const StageCase& stage, std::ostream* out)
{
    *out << stage.Program;
}

std::string NameOf(const ::testing::TestParamInfo<StageCase>& info)
{
    return info.param.Program;
}

// Runs a vertex program three ways: its source, its module and its GLSL
// text; "matches" or what differed.
std::string RunVertexProgram(VulkanPipelineHarness& harness, const std::string& name, const std::string& source)
{
    const Translated translated = TranslateJob("maxwell", name, nullptr, true);
    if (!translated.Error.empty())
    {
        return "the translator refuses it: " + translated.Error;
    }
    const VertexOutputs outputs = OutputsOf(source);
    CompileTogether({{translated.Glsl, "gl:vert"},
                     {SeparateBindings(source), "vert"},
                     {ForVulkan(translated.Glsl), "vert"},
                     {CapturingGeometryStage(outputs, true), "geom"},
                     {CapturingGeometryStage(outputs, false), "geom"},
                     {PlainFragment, "frag"}});
    if (std::string invalid = KorvaneTest::ValidateSpirv(translated.Spirv); !invalid.empty())
    {
        return "the module is invalid: " + invalid;
    }
    std::vector<std::uint8_t> ignored;
    if (std::string invalid = Compile(translated.Glsl, "gl:vert", ignored); !invalid.empty())
    {
        return "the GLSL text is invalid: " + invalid;
    }
    const Json job = JobOf(name);
    const Bound bound =
        Bind(name, SetupOf(name), source, translated.Report, job.value("c1", std::string()), VertexHandleBase);
    if (!bound.Failure.empty())
    {
        return bound.Failure;
    }
    std::vector<std::uint8_t> reference, text;
    if (std::string error = Compile(SeparateBindings(source), "vert", reference); !error.empty())
    {
        return "the source does not compile: " + error;
    }
    if (std::string error = Compile(ForVulkan(translated.Glsl), "vert", text); !error.empty())
    {
        return "the GLSL text does not compile: " + error;
    }

    std::vector<std::uint8_t> typedCapture, untypedCapture, fragment;
    for (auto [typed, module] : {std::pair{true, &typedCapture}, std::pair{false, &untypedCapture}})
    {
        const std::string stage = CapturingGeometryStage(outputs, typed);
        if (std::string error = Compile(stage, "geom", *module); !error.empty())
        {
            return "the capturing stage does not compile: " + error + stage;
        }
    }
    if (std::string error = Compile(PlainFragment, "frag", fragment);
        !error.empty())
    {
        return "the fragment stage does not compile: " + error;
    }

    // Attributes: floats in [0, 1), small integers; the vertex buffer
    // format has the components of the source's input type.
    std::mt19937 random(0x76657274u ^ static_cast<std::uint32_t>(std::hash<std::string>{}(name)));
    VulkanPipelineHarness::Stages stages;
    stages.Topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    for (const Declaration& input : Declarations(source))
    {
        if (input.Qualifiers.find("in") == std::string::npos || input.Number < 0 ||
            input.Qualifiers.find("uniform") != std::string::npos)
        {
            continue;
        }
        static const VkFormat floats[4] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT,
                                           VK_FORMAT_R32G32B32A32_SFLOAT};
        static const VkFormat uints[4] = {VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT,
                                          VK_FORMAT_R32G32B32A32_UINT};
        static const VkFormat ints[4] = {VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32_SINT,
                                         VK_FORMAT_R32G32B32A32_SINT};
        const int components = Components(input.Type);
        VulkanPipelineHarness::Stages::Attribute attribute;
        attribute.Location = static_cast<std::uint32_t>(input.Number);
        attribute.Bytes = RandomBytes(random, 16 * Vertices, !IsInteger(input.Type));
        attribute.Format = !IsInteger(input.Type)         ? floats[components - 1]
                           : input.Type.starts_with("u") ? uints[components - 1]
                                                         : ints[components - 1];
        stages.Attributes.push_back(attribute);
    }

    auto run = [&](std::span<const std::uint8_t> vertex, const std::vector<std::uint8_t>& capture,
                   std::vector<Resource> resources)
    {
        VulkanPipelineHarness::Stages with = stages;
        with.Geometry = capture;
        Resource buffer;
        buffer.Type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        buffer.Number = CaptureBinding;
        buffer.Bytes.assign(16 * (2 + outputs.Varyings.size()) * Vertices, 0xcd);
        resources.push_back(buffer);
        return harness.RunStages(vertex, fragment, with, resources, {VK_FORMAT_R8G8B8A8_UNORM}, 4, Vertices);
    };
    const VulkanPipelineHarness::Results expected = run(reference, typedCapture, bound.Reference);
    const VulkanPipelineHarness::Results got = run(translated.Spirv, untypedCapture, bound.Translated);
    const VulkanPipelineHarness::Results again = run(text, untypedCapture, bound.Translated);
    if (!expected.Failure.empty())
    {
        return "the reference does not run: " + expected.Failure;
    }
    if (!got.Failure.empty())
    {
        return "the translated module does not run: " + got.Failure;
    }
    if (!again.Failure.empty())
    {
        return "the GLSL text does not run: " + again.Failure;
    }
    const std::vector<Captured> layout = CaptureLayout(outputs);
    for (std::uint32_t record = 0; record < Vertices; ++record)
    {
        const std::size_t offset = 16 * layout.size() * record;
        if (expected.Resources.back().at(offset) == 0xcd || got.Resources.back().at(offset) == 0xcd)
        {
            return "the capture misses vertex " + std::to_string(record);
        }
    }
    if (std::string difference = CompareCaptures(layout, expected.Resources.back(), got.Resources.back(), Vertices, false);
        !difference.empty())
    {
        return "differs: " + difference;
    }
    if (std::string difference = CompareCaptures(layout, got.Resources.back(), again.Resources.back(), Vertices, true);
        !difference.empty())
    {
        return "the GLSL text differs from the module: " + difference;
    }
    return Matches;
}

// The primitive a geometry program takes, or a tessellation evaluation
// program's domain, spacing and winding, as its text declares them: the
// job has no member for what the host draws, and the translation declares
// what the translator assumes. A program whose source declares otherwise
// cannot run as its source does.
std::optional<std::string> InputLayoutDiffers(const std::string& source, const std::string& glsl, bool tessellation)
{
    static const std::regex sourceLayout(R"(layout\s*\(([^)]*)\)\s*in\s*;)");
    std::string words[2];
    std::string texts[2] = {source, glsl};
    for (int which = 0; which < 2; ++which)
    {
        std::smatch match;
        if (!std::regex_search(texts[which], match, sourceLayout))
        {
            return "no input layout in the " + std::string(which == 0 ? "source" : "GLSL text");
        }
        std::string list = match[1];
        static const std::regex word(R"(\b(points|lines|triangles|quads|isolines|equal_spacing|fractional_even_spacing|fractional_odd_spacing|cw|ccw)\b)");
        for (auto found = std::sregex_iterator(list.begin(), list.end(), word); found != std::sregex_iterator();
             ++found)
        {
            words[which] += (words[which].empty() ? "" : " ") + (*found)[1].str();
        }
        if (tessellation && which == 0)
        {
            // The defaults of a source that leaves them out.
            if (words[0].find("spacing") == std::string::npos)
                words[0] += " equal_spacing";
            if (words[0].find("cw") == std::string::npos)
                words[0] += " ccw";
        }
    }
    if (words[0] != words[1])
    {
        return "cannot run as its source: the job says nothing of the " +
               std::string(tessellation ? "tessellation mode" : "input primitive") + ", and the translation takes " +
               words[1] + " where the source takes " + words[0];
    }
    return std::nullopt;
}

// A geometry program's inputs and outputs: the source's declarations with
// their array brackets dropped.
std::vector<Declaration> GeometryDeclarations(const std::string& source)
{
    return Declarations(std::regex_replace(source, std::regex(R"((\w+)\s*\[\s*\]\s*;)"), "$1;"));
}

// A fragment stage that writes, for each of `inputs` (flat), its bits to
// the colour target of its index, then the bits of gl_FragCoord and the
// layer to the two targets after them. `typed` takes the inputs with their
// own types, else as vec4.
std::string CapturingFragmentStage(const std::vector<Declaration>& inputs, bool typed)
{
    std::string text = "#version 460\n", body = "void main() {\n";
    for (std::size_t index = 0; index < inputs.size(); ++index)
    {
        const std::string location = std::to_string(inputs[index].Number);
        const std::string type = typed ? inputs[index].Type : "vec4";
        text += "layout(location = " + location + ") flat in " + type + " v" + location + ";\n";
        text += "layout(location = " + std::to_string(index) + ") out uvec4 t" + std::to_string(index) + ";\n";
        body += "    t" + std::to_string(index) + " = " + Bits(type, "v" + location) + ";\n";
    }
    const std::string coord = std::to_string(inputs.size()), layer = std::to_string(inputs.size() + 1);
    text += "layout(location = " + coord + ") out uvec4 t" + coord + ";\n";
    text += "layout(location = " + layer + ") out uvec4 t" + layer + ";\n";
    body += "    t" + coord + " = floatBitsToUint(gl_FragCoord);\n";
    body += "    t" + layer + " = uvec4(uint(gl_Layer), 1u, 0u, 0u);\n";
    return text + body + "}\n";
}

// The targets of the capturing fragment stage of a source's run (`expected`),
// a module's (`got`) and its GLSL text's (`again`): a value per pixel.
std::string ComparePixels(const std::vector<Declaration>& outputs, const VulkanPipelineHarness::Results& expected,
                          const VulkanPipelineHarness::Results& got, const VulkanPipelineHarness::Results& again)
{
    std::size_t covered = 0;
    for (std::size_t pixel = 0; pixel < 32 * 32; ++pixel)
    {
        covered += expected.Targets.back().at(16 * pixel + 4) == 1 ? 1 : 0;
    }
    if (covered == 0)
    {
        return "the source draws nothing";
    }
    // Each target compares as a capture of one value per pixel.
    for (std::size_t target = 0; target < expected.Targets.size(); ++target)
    {
        const std::vector<Captured> layout = {
            target < outputs.size()
                ? Captured{"location " + std::to_string(outputs[target].Number) + " (" + outputs[target].Name + ")",
                           Components(outputs[target].Type), IsInteger(outputs[target].Type)}
            : target == outputs.size() ? Captured{"gl_FragCoord", 4, false}
                                       : Captured{"layer", 2, true}};
        static const std::regex record("^vertex");
        constexpr std::size_t Pixels = 32 * 32;
        if (std::string difference =
                CompareCaptures(layout, expected.Targets[target], got.Targets[target], Pixels, false);
            !difference.empty())
        {
            return "differs: " + std::regex_replace(difference, record, "pixel");
        }
        if (std::string difference = CompareCaptures(layout, got.Targets[target], again.Targets[target], Pixels, true);
            !difference.empty())
        {
            return "the GLSL text differs from the module: " + std::regex_replace(difference, record, "pixel");
        }
    }
    return Matches;
}

VkPrimitiveTopology InputTopology(const std::string& source)
{
    if (source.find("layout(points) in") != std::string::npos)
    {
        return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    }
    if (source.find("layout(lines) in") != std::string::npos)
    {
        return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    }
    return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

// Draws a geometry program three ways (source, module, GLSL text) behind
// the same generated vertex stage into 32 x 32 targets; "matches" or what
// differed.
std::string RunGeometryProgram(VulkanPipelineHarness& harness, const std::string& name, const std::string& source)
{
    const Translated translated = TranslateJob("maxwell", name, nullptr, true);
    if (!translated.Error.empty())
    {
        return "the translator refuses it: " + translated.Error;
    }
    std::vector<Declaration> inputs, outputs;
    for (const Declaration& declaration : GeometryDeclarations(source))
    {
        if (declaration.Number < 0 || declaration.Qualifiers.find("uniform") != std::string::npos)
        {
            continue;
        }
        (declaration.Qualifiers.find("out") != std::string::npos ? outputs : inputs).push_back(declaration);
    }
    if (std::optional<std::string> differs = InputLayoutDiffers(source, translated.Glsl, false))
    {
        return *differs;
    }
    const VertexStages vertex = VertexStagesFor(inputs);
    CompileTogether({{translated.Glsl, "gl:geom"},
                     {SeparateBindings(source), "geom"},
                     {translated.Glsl, "geom"},
                     {vertex.Typed, "vert"},
                     {vertex.Untyped, "vert"},
                     {CapturingFragmentStage(outputs, true), "frag"},
                     {CapturingFragmentStage(outputs, false), "frag"}});
    if (std::string invalid = KorvaneTest::ValidateSpirv(translated.Spirv); !invalid.empty())
    {
        return "the module is invalid: " + invalid;
    }
    std::vector<std::uint8_t> ignored;
    if (std::string invalid = Compile(translated.Glsl, "gl:geom", ignored); !invalid.empty())
    {
        return "the GLSL text is invalid: " + invalid;
    }
    const Json job = JobOf(name);
    const Bound bound =
        Bind(name, SetupOf(name), source, translated.Report, job.value("c1", std::string()), VertexHandleBase);
    if (!bound.Failure.empty())
    {
        return bound.Failure;
    }
    std::vector<std::uint8_t> reference, text;
    if (std::string error = Compile(SeparateBindings(source), "geom", reference); !error.empty())
    {
        return "the source does not compile: " + error;
    }
    if (std::string error = Compile(translated.Glsl, "geom", text); !error.empty())
    {
        return "the GLSL text does not compile: " + error;
    }
    std::vector<std::uint8_t> typedVertex, untypedVertex, typedFragment, untypedFragment;
    for (const auto& [glsl, stage, module] :
         {std::tuple{vertex.Typed, "vert", &typedVertex}, std::tuple{vertex.Untyped, "vert", &untypedVertex},
          std::tuple{CapturingFragmentStage(outputs, true), "frag", &typedFragment},
          std::tuple{CapturingFragmentStage(outputs, false), "frag", &untypedFragment}})
    {
        if (std::string error = Compile(glsl, stage, *module); !error.empty())
        {
            return "a generated stage does not compile: " + error + glsl;
        }
    }
    const std::vector<VkFormat> targets(outputs.size() + 2, VK_FORMAT_R32G32B32A32_UINT);
    auto run = [&](const std::vector<std::uint8_t>& vertexModule, std::span<const std::uint8_t> geometry,
                   const std::vector<std::uint8_t>& fragment, const std::vector<Resource>& resources)
    {
        VulkanPipelineHarness::Stages stages;
        stages.Geometry = geometry;
        stages.Topology = InputTopology(source);
        return harness.RunStages(vertexModule, fragment, stages, resources, targets, 32, 6);
    };
    const VulkanPipelineHarness::Results expected = run(typedVertex, reference, typedFragment, bound.Reference);
    const VulkanPipelineHarness::Results got = run(untypedVertex, translated.Spirv, untypedFragment, bound.Translated);
    const VulkanPipelineHarness::Results again = run(untypedVertex, text, untypedFragment, bound.Translated);
    if (!expected.Failure.empty())
    {
        return "the reference does not run: " + expected.Failure;
    }
    if (!got.Failure.empty())
    {
        return "the translated module does not run: " + got.Failure;
    }
    if (!again.Failure.empty())
    {
        return "the GLSL text does not run: " + again.Failure;
    }
    return ComparePixels(outputs, expected, got, again);
}

// A tessellation control stage passing `inputs` on (as they are, or as
// vec4) for patches of three vertices, with levels (2, 3, 4) and 3.
std::string PassingControlStage(const std::vector<Declaration>& inputs, bool typed)
{
    std::string text = "#version 460\nlayout(vertices = 3) out;\n", body = "void main() {\n";
    body += "    gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n";
    for (const Declaration& input : inputs)
    {
        const std::string location = std::to_string(input.Number);
        const std::string type = typed ? input.Type : "vec4";
        text += "layout(location = " + location + ") in " + type + " v" + location + "[];\n";
        text += "layout(location = " + location + ") out " + type + " w" + location + "[];\n";
        body += "    w" + location + "[gl_InvocationID] = v" + location + "[gl_InvocationID];\n";
    }
    body += "    gl_TessLevelOuter[0] = 2.0;\n    gl_TessLevelOuter[1] = 3.0;\n    gl_TessLevelOuter[2] = 4.0;\n"
            "    gl_TessLevelInner[0] = 3.0;\n";
    return text + body + "}\n";
}

// What a tessellation control program's patch holds, captured by a
// generated evaluation stage: record gl_PrimitiveID has the outer and inner
// levels, each control point's position, each varying of each control
// point, then each patch varying. `typed` takes the varyings with the
// source's types at the source's locations, else as vec4, patch varyings
// from location 16 on as the translation places them.
struct PatchCapture
{
    std::string Domain;
    int OuterLevels = 4, InnerLevels = 2;
    std::uint32_t ControlPoints = 3;
    std::vector<Declaration> Varyings, PatchVaryings;

    std::string Stage(bool typed) const
    {
        std::string text = "#version 460\nlayout(" + Domain + ", point_mode) in;\n"
                           "layout(std430, binding = " + std::to_string(CaptureBinding) + ") buffer Capture { uvec4 words[]; };\n";
        std::string body = "void main() {\n"
                           "    uint record = uint(gl_PrimitiveID) * " + std::to_string(Records()) + "u;\n"
                           "    words[record] = floatBitsToUint(vec4(gl_TessLevelOuter[0], gl_TessLevelOuter[1], "
                           "gl_TessLevelOuter[2], gl_TessLevelOuter[3]));\n"
                           "    words[record + 1u] = floatBitsToUint(vec4(gl_TessLevelInner[0], gl_TessLevelInner[1], 0.0, 0.0));\n";
        std::size_t word = 2;
        for (std::uint32_t point = 0; point < ControlPoints; ++point)
        {
            body += "    words[record + " + std::to_string(word++) + "u] = floatBitsToUint(gl_in[" +
                    std::to_string(point) + "].gl_Position);\n";
        }
        for (const Declaration& varying : Varyings)
        {
            const std::string location = std::to_string(varying.Number);
            const std::string type = typed ? varying.Type : "vec4";
            text += "layout(location = " + location + ") in " + type + " v" + location + "[];\n";
            for (std::uint32_t point = 0; point < ControlPoints; ++point)
            {
                body += "    words[record + " + std::to_string(word++) + "u] = " +
                        Bits(type, "v" + location + "[" + std::to_string(point) + "]") + ";\n";
            }
        }
        std::set<int> elements;
        for (const Declaration& varying : PatchVaryings)
        {
            if (typed)
            {
                const std::string location = std::to_string(varying.Number);
                text += "layout(location = " + location + ") patch in " + varying.Type + " p" + location + ";\n";
                body += "    words[record + " + std::to_string(word++) + "u] = " + Bits(varying.Type, "p" + location) +
                        ";\n";
                continue;
            }
            // The guest keeps patch location l at byte 0x20 + 16 l of its
            // patch space, whose vec4 elements count from byte 0x18: the
            // translation's patch element e (location 16 + e) holds it from
            // component 2 on.
            std::string components;
            for (int component = 0; component < 4; ++component)
            {
                const int address = 0x20 + 16 * varying.Number + 4 * component - 0x18;
                elements.insert(address / 16);
                components += std::string(component == 0 ? "" : ", ") + "p" + std::to_string(16 + address / 16) +
                              "." + "xyzw"[(address % 16) / 4];
            }
            body += "    words[record + " + std::to_string(word++) + "u] = floatBitsToUint(vec4(" + components + "));\n";
        }
        for (int element : elements)
        {
            text += "layout(location = " + std::to_string(16 + element) + ") patch in vec4 p" +
                    std::to_string(16 + element) + ";\n";
        }
        body += "    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);\n";
        return text + body + "}\n";
    }

    std::size_t Records() const
    {
        return 2 + ControlPoints * (1 + Varyings.size()) + PatchVaryings.size();
    }

    std::vector<Captured> Layout() const
    {
        std::vector<Captured> layout = {{"outer levels", OuterLevels, false}, {"inner levels", InnerLevels, false}};
        for (std::uint32_t point = 0; point < ControlPoints; ++point)
        {
            layout.push_back({"control point " + std::to_string(point) + " position", 4, false});
        }
        for (const Declaration& varying : Varyings)
        {
            for (std::uint32_t point = 0; point < ControlPoints; ++point)
            {
                layout.push_back({"control point " + std::to_string(point) + " location " +
                                      std::to_string(varying.Number) + " (" + varying.Name + ")",
                                  Components(varying.Type), IsInteger(varying.Type)});
            }
        }
        for (const Declaration& varying : PatchVaryings)
        {
            layout.push_back({"patch location " + std::to_string(varying.Number) + " (" + varying.Name + ")",
                              Components(varying.Type), IsInteger(varying.Type)});
        }
        return layout;
    }
};

// A program's translation, checked: the module and its GLSL text (for
// Vulkan) compiled, the source compiled, the resources bound.
struct Prepared
{
    std::string Failure;
    Translated Translation;
    Bound Resources;
    std::vector<std::uint8_t> Reference, Text;
};

Prepared Prepare(const std::string& name, const std::string& source, const std::string& stage,
                 std::uint32_t handleBase, std::vector<std::pair<std::string, std::string>> generated)
{
    Prepared prepared;
    prepared.Translation = TranslateJob("maxwell", name, nullptr, true);
    const Translated& translated = prepared.Translation;
    std::vector<std::uint8_t> ignored;
    if (translated.Error.empty() && stage == "tese")
    {
        if (std::optional<std::string> differs = InputLayoutDiffers(source, translated.Glsl, true))
        {
            prepared.Failure = *differs;
            return prepared;
        }
    }
    if (translated.Error.empty())
    {
        generated.insert(generated.end(), {{translated.Glsl, "gl:" + stage},
                                           {SeparateBindings(source), stage},
                                           {ForVulkan(translated.Glsl), stage}});
        CompileTogether(generated);
    }
    if (!translated.Error.empty())
    {
        prepared.Failure = "the translator refuses it: " + translated.Error;
    }
    else if (std::string invalid = KorvaneTest::ValidateSpirv(translated.Spirv); !invalid.empty())
    {
        prepared.Failure = "the module is invalid: " + invalid;
    }
    else if (std::string invalid = Compile(translated.Glsl, "gl:" + stage, ignored); !invalid.empty())
    {
        prepared.Failure = "the GLSL text is invalid: " + invalid;
    }
    else if (prepared.Resources = Bind(name, SetupOf(name), source, translated.Report, JobOf(name).value("c1", std::string()),
                                        handleBase);
             !prepared.Resources.Failure.empty())
    {
        prepared.Failure = prepared.Resources.Failure;
    }
    else if (std::string error = Compile(SeparateBindings(source), stage, prepared.Reference);
             !error.empty())
    {
        prepared.Failure = "the source does not compile: " + error;
    }
    else if (std::string error = Compile(ForVulkan(translated.Glsl), stage, prepared.Text);
             !error.empty())
    {
        prepared.Failure = "the GLSL text does not compile: " + error;
    }
    return prepared;
}

// The three runs of one program: source, module, GLSL text.
struct ThreeRuns
{
    VulkanPipelineHarness::Results Expected, Got, Again;
    std::string Failure;
};

ThreeRuns RunThreeWays(const Prepared& prepared,
                       const std::function<VulkanPipelineHarness::Results(bool typed, std::span<const std::uint8_t>,
                                                                          const std::vector<Resource>&)>& run)
{
    ThreeRuns runs;
    runs.Expected = run(true, prepared.Reference, prepared.Resources.Reference);
    runs.Got = run(false, prepared.Translation.Spirv, prepared.Resources.Translated);
    runs.Again = run(false, prepared.Text, prepared.Resources.Translated);
    if (!runs.Expected.Failure.empty())
        runs.Failure = "the reference does not run: " + runs.Expected.Failure;
    else if (!runs.Got.Failure.empty())
        runs.Failure = "the translated module does not run: " + runs.Got.Failure;
    else if (!runs.Again.Failure.empty())
        runs.Failure = "the GLSL text does not run: " + runs.Again.Failure;
    return runs;
}

// Texture handles of the tessellation evaluation stage count from here.
constexpr std::uint32_t TessEvaluationHandleBase = 0x350 / 4;

std::string RunControlProgram(VulkanPipelineHarness& harness, const std::string& name)
{
    const std::string source = Source(name, ".tesc");
    std::vector<Declaration> inputs;
    PatchCapture capture;
    for (const Declaration& declaration : GeometryDeclarations(source))
    {
        if (declaration.Number < 0 || declaration.Qualifiers.find("uniform") != std::string::npos)
            continue;
        if (declaration.Qualifiers.find("out") == std::string::npos)
            inputs.push_back(declaration);
        else
            capture.Varyings.push_back(declaration);
    }
    // Patch varyings, which the declarations' pattern leaves out.
    for (const Declaration& patch : Declarations(std::regex_replace(source, std::regex(R"(\bpatch\s+out\b)"), "out")))
    {
        if (patch.Number >= 0 && source.find("patch out " + patch.Type + " " + patch.Name) != std::string::npos)
            capture.PatchVaryings.push_back(patch);
    }
    std::smatch match;
    if (!std::regex_search(source, match, std::regex(R"(vertices\s*=\s*(\d+))")))
        return "no output patch size in the source";
    capture.ControlPoints = static_cast<std::uint32_t>(std::stoul(match[1]));
    const bool inner = source.find("gl_TessLevelInner") != std::string::npos;
    capture.Domain = capture.ControlPoints == 3 ? "triangles" : inner ? "quads" : "isolines";
    capture.OuterLevels = capture.Domain == "triangles" ? 3 : capture.Domain == "quads" ? 4 : 2;
    capture.InnerLevels = capture.Domain == "triangles" ? 1 : capture.Domain == "quads" ? 2 : 0;

    const VertexStages vertex = VertexStagesFor(inputs);
    const Prepared prepared = Prepare(name, source, "tesc", VertexHandleBase,
                                      {{vertex.Typed, "vert"},
                                       {vertex.Untyped, "vert"},
                                       {capture.Stage(true), "tese"},
                                       {capture.Stage(false), "tese"},
                                       {PlainFragment, "frag"}});
    if (!prepared.Failure.empty())
    {
        return prepared.Failure;
    }
    std::vector<std::uint8_t> typedVertex, untypedVertex, typedEvaluation, untypedEvaluation, fragment;
    for (const auto& [glsl, stage, module] :
         {std::tuple{vertex.Typed, "vert", &typedVertex}, std::tuple{vertex.Untyped, "vert", &untypedVertex},
          std::tuple{capture.Stage(true), "tese", &typedEvaluation},
          std::tuple{capture.Stage(false), "tese", &untypedEvaluation},
          std::tuple{PlainFragment, "frag", &fragment}})
    {
        if (std::string error = Compile(glsl, stage, *module); !error.empty())
        {
            return "a generated stage does not compile: " + error + glsl;
        }
    }
    const std::uint32_t patches = 6 / capture.ControlPoints;
    const ThreeRuns runs = RunThreeWays(
        prepared, [&](bool typed, std::span<const std::uint8_t> control, std::vector<Resource> resources)
        {
            VulkanPipelineHarness::Stages stages;
            stages.TessControl = control;
            stages.TessEvaluation = typed ? typedEvaluation : untypedEvaluation;
            stages.Topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
            stages.PatchControlPoints = capture.ControlPoints;
            Resource buffer;
            buffer.Type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            buffer.Number = CaptureBinding;
            buffer.Bytes.assign(16 * capture.Records() * patches, 0xcd);
            resources.push_back(buffer);
            return harness.RunStages(typed ? typedVertex : untypedVertex, fragment, stages, resources,
                                     {VK_FORMAT_R8G8B8A8_UNORM}, 4, patches * capture.ControlPoints);
        });
    if (!runs.Failure.empty())
    {
        return runs.Failure;
    }
    for (std::uint32_t patch = 0; patch < patches; ++patch)
    {
        if (runs.Expected.Resources.back().at(16 * capture.Records() * patch) == 0xcd)
        {
            return "the capture misses patch " + std::to_string(patch);
        }
    }
    static const std::regex record("^vertex");
    const std::vector<Captured> layout = capture.Layout();
    if (std::string difference =
            CompareCaptures(layout, runs.Expected.Resources.back(), runs.Got.Resources.back(), patches, false);
        !difference.empty())
    {
        return "differs: " + std::regex_replace(difference, record, "patch");
    }
    if (std::string difference =
            CompareCaptures(layout, runs.Got.Resources.back(), runs.Again.Resources.back(), patches, true);
        !difference.empty())
    {
        return "the GLSL text differs from the module: " + std::regex_replace(difference, record, "patch");
    }
    return Matches;
}

std::string RunEvaluationProgram(VulkanPipelineHarness& harness, const std::string& name, const std::string& source)
{
    std::vector<Declaration> inputs, outputs;
    for (const Declaration& declaration : GeometryDeclarations(source))
    {
        if (declaration.Number < 0 || declaration.Qualifiers.find("uniform") != std::string::npos)
            continue;
        (declaration.Qualifiers.find("out") != std::string::npos ? outputs : inputs).push_back(declaration);
    }
    const VertexStages vertex = VertexStagesFor(inputs);
    const Prepared prepared = Prepare(name, source, "tese", TessEvaluationHandleBase,
                                      {{vertex.Typed, "vert"},
                                       {vertex.Untyped, "vert"},
                                       {PassingControlStage(inputs, true), "tesc"},
                                       {PassingControlStage(inputs, false), "tesc"},
                                       {CapturingFragmentStage(outputs, true), "frag"},
                                       {CapturingFragmentStage(outputs, false), "frag"}});
    if (!prepared.Failure.empty())
    {
        return prepared.Failure;
    }
    std::vector<std::uint8_t> typedVertex, untypedVertex, typedControl, untypedControl, typedFragment,
        untypedFragment;
    for (const auto& [glsl, stage, module] :
         {std::tuple{vertex.Typed, "vert", &typedVertex}, std::tuple{vertex.Untyped, "vert", &untypedVertex},
          std::tuple{PassingControlStage(inputs, true), "tesc", &typedControl},
          std::tuple{PassingControlStage(inputs, false), "tesc", &untypedControl},
          std::tuple{CapturingFragmentStage(outputs, true), "frag", &typedFragment},
          std::tuple{CapturingFragmentStage(outputs, false), "frag", &untypedFragment}})
    {
        if (std::string error = Compile(glsl, stage, *module); !error.empty())
        {
            return "a generated stage does not compile: " + error + glsl;
        }
    }
    const std::vector<VkFormat> targets(outputs.size() + 2, VK_FORMAT_R32G32B32A32_UINT);
    const ThreeRuns runs = RunThreeWays(
        prepared, [&](bool typed, std::span<const std::uint8_t> evaluation, const std::vector<Resource>& resources)
        {
            VulkanPipelineHarness::Stages stages;
            stages.TessControl = typed ? typedControl : untypedControl;
            stages.TessEvaluation = evaluation;
            stages.Topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
            stages.PatchControlPoints = 3;
            return harness.RunStages(typed ? typedVertex : untypedVertex, typed ? typedFragment : untypedFragment,
                                     stages, resources, targets, 32, 6);
        });
    if (!runs.Failure.empty())
    {
        return runs.Failure;
    }
    return ComparePixels(outputs, runs.Expected, runs.Got, runs.Again);
}

class StageExecutionTest : public KorvaneTest::DriverOnlyTestSuite<::testing::TestWithParam<StageCase>>
{
};

TEST_P(StageExecutionTest, PassesOnWhatTheSourcePassesOn)
{
    const StageCase& stage = GetParam();
    std::string outcome;
    try
    {
        outcome = stage.Program.starts_with("vs_")    ? RunVertexProgram(*harness_, stage.Program, Source(stage.Program, ".vert"))
                  : stage.Program.starts_with("gs_")  ? RunGeometryProgram(*harness_, stage.Program, Source(stage.Program, ".geom"))
                  : stage.Program.starts_with("tcs_") ? RunControlProgram(*harness_, stage.Program)
                                                      : RunEvaluationProgram(*harness_, stage.Program, Source(stage.Program, ".tese"));
    }
    catch (const std::exception& failure)
    {
        outcome = std::string("the harness failed: ") + failure.what();
    }
    EXPECT_EQ(outcome, stage.Result);
}

// vs_fp64_transform's guest compiler takes the lengths of its double
// vectors (normalize and length) as x * rsqrt(x) with a reciprocal square
// root of 32 bits: the high word of the double, computed from the high word
// of x alone (MUFU.RSQ64H), without a refining step. Its altitude, a length
// less the radius, keeps the error of that root (2^-20 of the length), so
// the source's exact length differs from it beyond the float rule. With the
// source taking its lengths as the guest does, the two agree.
TEST_F(StageExecutionTest, Fp64TransformMatchesItsSourceWithTheGuestsLengths)
{
    std::string source = Source("vs_fp64_transform", ".vert");
    const std::string guestLengths =
        "double GuestInverseLength(dvec3 v) {\n"
        "    double x = dot(v, v);\n"
        "    double high = packDouble2x32(uvec2(0u, unpackDouble2x32(x).y));\n"
        "    return packDouble2x32(uvec2(0u, unpackDouble2x32(inversesqrt(high)).y));\n"
        "}\n"
        "double GuestLength(dvec3 v) { return dot(v, v) * GuestInverseLength(v); }\n"
        "void main() {\n";
    source = Edited(source, {{"void main() {\n", guestLengths},
                             {"normalize(dvec3(inDir))", "dvec3(inDir) * GuestInverseLength(dvec3(inDir))"},
                             {"length(local)", "GuestLength(local)"}});
    ASSERT_NE(source, "");
    EXPECT_EQ(RunVertexProgram(*harness_, "vs_fp64_transform", source), Matches);
}

// gs_normal_lines's face normal is a cross product of two edges, which
// cancels: the guest compiler fuses each of its differences with one of its
// products (FFMA) and takes the centre as a product with 1/3, where the
// source's compiler rounds each product. With the source computing them as
// the guest does, the two agree.
TEST_F(StageExecutionTest, NormalLinesMatchesItsSourceWithTheGuestsCrossProduct)
{
    std::string source = Source("gs_normal_lines", ".geom");
    const std::string guestCross =
        "vec3 GuestCross(vec3 u, vec3 v) {\n"
        "    return vec3(fma(u.y, v.z, -(u.z * v.y)), fma(u.z, v.x, -(u.x * v.z)), fma(u.x, v.y, -(u.y * v.x)));\n"
        "}\n"
        "void main() {\n";
    source = Edited(source, {{"void main() {\n", guestCross},
                             {"cross(b - a, c - a)", "GuestCross(b - a, c - a)"},
                             {"(a + b + c) / 3.0", "(a + b + c) * (1.0 / 3.0)"}});
    ASSERT_NE(source, "");
    EXPECT_EQ(RunGeometryProgram(*harness_, "gs_normal_lines", source), Matches);
}

// tes_tri_displace's guest compiler takes its view projection's product
// with the position as a product with the first column and three fused
// multiply-adds with the others (FMUL, FFMA), where the source's compiler
// rounds each product before the sum. The positions differ in the last
// place, which at a few pixels becomes more than the float rule in
// gl_FragCoord.w. With the source taking the product as the guest does, the
// two agree; the module and the GLSL text agree bit for bit only with the
// text's winding turned over for Vulkan, as the module has it.
TEST_F(StageExecutionTest, TriDisplaceMatchesItsSourceWithTheGuestsMatrixProduct)
{
    const std::string source =
        Edited(Source("tes_tri_displace", ".tese"),
               {{"    gl_Position = viewProj * p;\n",
                 "    precise vec4 position = fma(vec4(p.w), viewProj[3], fma(vec4(p.z), viewProj[2],\n"
                 "                                fma(vec4(p.y), viewProj[1], p.x * viewProj[0])));\n"
                 "    gl_Position = position;\n"}});
    ASSERT_NE(source, "");
    EXPECT_EQ(RunEvaluationProgram(*harness_, "tes_tri_displace", source), Matches);
}

INSTANTIATE_TEST_SUITE_P(Vertex, StageExecutionTest,
                         ::testing::Values(StageCase{"vs_basic_mvp", Matches}, StageCase{"vs_clip_pointsize", Matches},
                                           StageCase{"vs_fp64_transform", GuestLengths},
                                           StageCase{"vs_heightmap", Matches},
                                           StageCase{"vs_instanced_ssbo", Matches},
                                           StageCase{"vs_layer_viewport", Matches},
                                           StageCase{"vs_skinning", Matches}),
                         NameOf);
INSTANTIATE_TEST_SUITE_P(Geometry, StageExecutionTest,
                         ::testing::Values(StageCase{"gs_cube_layers", Matches}, StageCase{"gs_normal_lines", GuestCrossProduct},
                                           StageCase{"gs_point_sprite", "cannot run as its source: the job says nothing of the input primitive, and the translation "
                                                              "takes triangles where the source takes points"}, StageCase{"gs_wireframe", Matches}),
                         NameOf);
INSTANTIATE_TEST_SUITE_P(Tessellation, StageExecutionTest,
                         ::testing::Values(StageCase{"tcs_isoline", Matches}, StageCase{"tcs_quad_passthrough", Matches},
                                           StageCase{"tcs_tri_edge_lod", Matches},
                                           StageCase{"tes_isoline_curve", "cannot run as its source: the job says nothing of the tessellation mode, and the "
                                                                "translation takes triangles equal_spacing ccw where the source takes "
                                                                "isolines fractional_even_spacing ccw"},
                                           StageCase{"tes_quad_bezier", "cannot run as its source: the job says nothing of the tessellation mode, and the "
                                                              "translation takes triangles equal_spacing ccw where the source takes quads "
                                                              "fractional_odd_spacing cw"},
                                           StageCase{"tes_tri_displace", GuestMatrixProduct}),
                         NameOf);

} // namespace
