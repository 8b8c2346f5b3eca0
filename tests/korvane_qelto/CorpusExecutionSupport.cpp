#include "CorpusExecutionSupport.h"

#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/JobObject.h"
#include "korvane_qelto/ProgramFiles.h"

#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace KorvaneTest::Execution
{

namespace fs = std::filesystem;
using korvane_qelto::DoduQelto;
using korvane_qelto::JobObject;
using korvane_qelto::ProgramFiles;

Translated TranslateJob(const std::string& folder, const std::string& key, const nlohmann::json& extra,
                        bool glsl)
{
    const fs::path data = fs::path(KORVANE_TEST_DATA_DIR) / folder;
    const fs::path out =
        fs::temp_directory_path() / "korvane_qelto_tests" / ("Execution-" + std::to_string(getpid())) / folder;
    fs::create_directories(out);
    Translated result;
    for (JobObject::Json json : JobObject::Json::parse(ProgramFiles::ReadAllText((data / "jobs.json").string())))
    {
        if (json.at("key") != key)
        {
            continue;
        }
        json["code"] = (data / json.at("code").get<std::string>()).string();
        if (extra.is_object())
        {
            for (const auto& [member, value] : extra.items())
            {
                json[member] = JobObject::Json::parse(value.dump());
            }
        }
        if (glsl)
        {
            json["glsl_out"] = (out / (key + ".glsl")).string();
        }
        std::istringstream in;
        std::ostringstream stdOut;
        std::ostringstream stdErr;
        DoduQelto program(in, stdOut, stdErr);
        JobObject job(json);
        if (std::optional<std::string> error = program.Translate(job, out.string()))
        {
            result.Error = *error;
            return result;
        }
        result.Spirv = ProgramFiles::ReadAllBytes((out / (key + ".spv")).string());
        result.Report = nlohmann::json::parse(ProgramFiles::ReadAllText((out / (key + ".res.json")).string()));
        if (glsl)
        {
            result.Glsl = ProgramFiles::ReadAllText((out / (key + ".glsl")).string());
        }
        return result;
    }
    result.Error = "no job " + key + " in " + folder;
    return result;
}

std::string TranslateRegression(const std::string& program, const std::string& job,
                                const std::string& glslStage, Translated& translated)
{
    const fs::path code = fs::path(KORVANE_TEST_DATA_DIR) / "regressions" / program;
    translated = TranslateJob("maxwell", job, {{"code", code.string()}}, true);
    if (!translated.Error.empty())
    {
        return "the job failed: " + translated.Error;
    }
    if (std::string error = ValidateSpirv(translated.Spirv); !error.empty())
    {
        return "invalid module: " + error;
    }
    if (std::string error = ValidateGlsl(translated.Glsl, glslStage); !error.empty())
    {
        return "invalid GLSL text: " + error;
    }
    return {};
}

bool UsesUnconvertedGlobalMemory(const nlohmann::json& report)
{
    for (const auto& note : report.at("notes"))
    {
        if (note.get<std::string>().starts_with("Failed to reserve storage buffer for global memory"))
        {
            return true;
        }
    }
    return false;
}

namespace
{

void PutFloat(std::vector<std::uint8_t>& bytes, std::size_t offset, float value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

} // namespace

std::vector<std::uint8_t> SupportBufferBytes(std::uint32_t size)
{
    std::vector<std::uint8_t> bytes(2048, 0);
    const float extent = static_cast<float>(size);
    // viewport_inverse, viewport_size
    PutFloat(bytes, 144, 2.0f / extent);
    PutFloat(bytes, 148, 2.0f / extent);
    PutFloat(bytes, 160, extent);
    PutFloat(bytes, 164, extent);
    PutFloat(bytes, 168, 1.0f);
    PutFloat(bytes, 172, 1.0f);
    // render_scale: 73 floats at a 16-byte stride
    for (std::size_t index = 0; index < 73; ++index)
    {
        PutFloat(bytes, 192 + 16 * index, 1.0f);
    }
    return bytes;
}

std::vector<std::uint8_t> RandomBytes(std::mt19937& random, std::size_t count, bool floats)
{
    std::vector<std::uint8_t> bytes(count, 0);
    if (floats)
    {
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (std::size_t offset = 0; offset + 4 <= count; offset += 4)
        {
            PutFloat(bytes, offset, unit(random));
        }
    }
    else
    {
        for (std::uint8_t& byte : bytes)
        {
            byte = static_cast<std::uint8_t>(random() >> 24);
        }
    }
    return bytes;
}

std::vector<Declaration> Declarations(const std::string& source)
{
    static const std::regex pattern(
        R"(layout\s*\(([^)]*)\)\s*((?:(?:flat|noperspective|centroid|sample|in|out|uniform|readonly|writeonly|coherent)\s+)*)(\w+)\s+(\w+)\s*;)");
    static const std::regex number(R"((?:location|binding)\s*=\s*(\d+))");
    static const std::regex format(R"(\b(r32f|r32ui|rgba8|rgba16f|rg16|r32i)\b)");
    std::vector<Declaration> declarations;
    for (auto match = std::sregex_iterator(source.begin(), source.end(), pattern); match != std::sregex_iterator();
         ++match)
    {
        Declaration declaration;
        const std::string layout = (*match)[1];
        std::smatch part;
        if (std::regex_search(layout, part, number))
        {
            declaration.Number = std::stoi(part[1]);
        }
        if (std::regex_search(layout, part, format))
        {
            declaration.Format = part[1];
        }
        declaration.Qualifiers = (*match)[2];
        declaration.Type = (*match)[3];
        declaration.Name = (*match)[4];
        declarations.push_back(declaration);
    }
    return declarations;
}

namespace
{

// Components of a GLSL scalar or vector type, and whether it is an integer.
int Components(const std::string& type)
{
    char last = type.back();
    return last >= '2' && last <= '4' ? last - '0' : 1;
}

bool IsInteger(const std::string& type)
{
    return type.starts_with("int") || type.starts_with("uint") || type.starts_with("ivec") ||
           type.starts_with("uvec");
}

} // namespace

VertexStages VertexStagesFor(const std::vector<Declaration>& inputs)
{
    const std::string head = "#version 460\n"
                             "const vec2 corners[6] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0),\n"
                             "                               vec2(-1.0, 1.0), vec2(1.0, -1.0), vec2(1.0, 1.0));\n";
    std::string typedOut, untypedOut, body;
    body += "void main() {\n"
            "    vec2 c = corners[gl_VertexIndex];\n"
            "    float w = 1.0 + 0.25 * float(gl_VertexIndex % 3);\n"
            "    gl_Position = vec4(c * w, 0.5 * w, w);\n"
            "    float k = float(gl_VertexIndex);\n";
    std::string typedBody = body, untypedBody = body;
    for (const Declaration& input : inputs)
    {
        const std::string location = std::to_string(input.Number);
        const std::string name = "v" + location;
        std::string qualifiers = input.Qualifiers;
        qualifiers.replace(qualifiers.find("in"), 2, "out");
        const int components = Components(input.Type);
        std::string value;
        if (IsInteger(input.Type))
        {
            // Small values: materials, layers and ids index short lists.
            const std::string scalar = input.Type.starts_with("u") ? "uint" : "int";
            value = scalar + "((gl_VertexIndex + " + location + ") % 4)";
            if (components > 1)
            {
                value = input.Type + "(" + value + ", " + scalar + "(" + location + " % 3)" +
                        (components > 2 ? ", " + scalar + "(1)" : "") + (components > 3 ? ", " + scalar + "(2)" : "") +
                        ")";
            }
        }
        else
        {
            // Different at each corner; coordinates mostly in [0, 1].
            value = "vec4(c * 0.5 + 0.5, 0.3 + 0.1 * k + 0.05 * " + location + ".0, 1.0 - 0.07 * k)";
            if (components < 4)
            {
                value = input.Type + "(" + value + ")";
                if (components == 1)
                {
                    value = "float(0.25 + 0.1 * k + 0.03 * " + location + ".0)";
                }
            }
        }
        typedOut += "layout(location = " + location + ") " + qualifiers + input.Type + " " + name + ";\n";
        untypedOut += "layout(location = " + location + ") " + qualifiers + "vec4 " + name + ";\n";
        typedBody += "    " + name + " = " + value + ";\n";
        std::string padded;
        if (IsInteger(input.Type))
        {
            std::string vector = input.Type.starts_with("u") ? "uvec4" : "ivec4";
            std::string pad = components == 1 ? ", 0, 0, 0" : components == 2 ? ", 0, 0" : components == 3 ? ", 0" : "";
            padded = std::string(input.Type.starts_with("u") ? "uintBitsToFloat(" : "intBitsToFloat(") + vector + "(" +
                     value + pad + "))";
        }
        else
        {
            std::string pad = components == 1 ? ", 0.0, 0.0, 1.0" : components == 2 ? ", 0.0, 1.0"
                                                                : components == 3   ? ", 1.0"
                                                                                    : "";
            padded = "vec4(" + value + pad + ")";
        }
        untypedBody += "    " + name + " = " + padded + ";\n";
    }
    return {head + typedOut + typedBody + "}\n", head + untypedOut + untypedBody + "}\n"};
}

bool CloseFloats(float a, float b, std::uint32_t ulps)
{
    if (std::isnan(a) || std::isnan(b))
    {
        return std::isnan(a) && std::isnan(b);
    }
    if (a == b)
    {
        return true;
    }
    // Distance in representable floats, across zero too.
    auto ordered = [](float value)
    {
        std::int64_t bits = std::bit_cast<std::int32_t>(value);
        return bits < 0 ? -(bits & 0x7fffffff) : bits;
    };
    std::int64_t distance = ordered(a) - ordered(b);
    return (distance < 0 ? -distance : distance) <= static_cast<std::int64_t>(ulps);
}

namespace
{

std::size_t ElementSize(const std::string& elem)
{
    static const std::map<std::string, std::size_t> sizes = {
        {"i8", 1},  {"u8", 1},  {"i16", 2}, {"u16", 2}, {"f16", 2}, {"bf16", 2},
        {"i32", 4}, {"u32", 4}, {"f32", 4}, {"i64", 8}, {"u64", 8}, {"f64", 8}};
    return sizes.at(elem);
}

double Number(const nlohmann::json& value)
{
    if (value.is_string())
    {
        const std::string text = value.get<std::string>();
        return text == "NaN" ? std::nan("") : text == "-Infinity" ? -INFINITY : INFINITY;
    }
    return value.get<double>();
}

void PutElement(std::uint8_t* at, const nlohmann::json& value, const std::string& elem)
{
    if (value.is_null())
    {
        return;
    }
    auto put = [at](auto typed) { std::memcpy(at, &typed, sizeof typed); };
    if (elem == "f32")
    {
        put(static_cast<float>(Number(value)));
    }
    else if (elem == "f64")
    {
        put(Number(value));
    }
    else if (elem == "f16")
    {
        _Float16 half = static_cast<_Float16>(Number(value));
        std::memcpy(at, &half, 2);
    }
    else if (elem == "bf16")
    {
        // The values are exact bfloat16 numbers: the high half of a float.
        put(static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(static_cast<float>(Number(value))) >> 16));
    }
    else if (elem[0] == 'i')
    {
        std::int64_t integer = value.get<std::int64_t>();
        std::memcpy(at, &integer, ElementSize(elem));
    }
    else
    {
        std::uint64_t integer = value.get<std::uint64_t>();
        std::memcpy(at, &integer, ElementSize(elem));
    }
}

double GetElement(const std::uint8_t* at, const std::string& elem)
{
    auto get = [at](auto typed)
    {
        std::memcpy(&typed, at, sizeof typed);
        return static_cast<double>(typed);
    };
    if (elem == "f32")
        return get(float{});
    if (elem == "f64")
        return get(double{});
    if (elem == "f16")
        return get(_Float16{});
    if (elem == "bf16")
    {
        std::uint16_t high;
        std::memcpy(&high, at, 2);
        return std::bit_cast<float>(static_cast<std::uint32_t>(high) << 16);
    }
    if (elem == "i8")
        return get(std::int8_t{});
    if (elem == "u8")
        return get(std::uint8_t{});
    if (elem == "i16")
        return get(std::int16_t{});
    if (elem == "u16")
        return get(std::uint16_t{});
    if (elem == "i32")
        return get(std::int32_t{});
    if (elem == "u32")
        return get(std::uint32_t{});
    if (elem == "i64")
        return get(std::int64_t{});
    return get(std::uint64_t{});
}

} // namespace

std::vector<std::uint8_t> CudaConstantBank0(const nlohmann::json& params, std::uint32_t localMemory)
{
    const nlohmann::json& bank = params.at("cbank0");
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(bank.at("size").get<std::size_t>(), 0x200), 0);
    auto put32 = [&bytes](std::size_t offset, std::uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); };
    const nlohmann::json& launch = params.at("launch");
    for (std::size_t axis = 0; axis < 3; ++axis)
    {
        put32(0x0 + 4 * axis, launch.at("block").at(axis).get<std::uint32_t>());
        put32(0xc + 4 * axis, launch.at("grid").at(axis).get<std::uint32_t>());
    }
    put32(0x28, localMemory);
    for (const auto& param : params.at("params"))
    {
        if (param.at("kind") == "value")
        {
            PutElement(bytes.data() + param.at("offset").get<std::size_t>(), param.at("value"),
                       param.at("elem").get<std::string>());
        }
    }
    return bytes;
}

std::vector<std::uint8_t> ElementBytes(const nlohmann::json& values, const std::string& elem)
{
    const std::size_t size = ElementSize(elem);
    std::vector<std::uint8_t> bytes(values.size() * size, 0);
    for (std::size_t index = 0; index < values.size(); ++index)
    {
        PutElement(bytes.data() + index * size, values[index], elem);
    }
    return bytes;
}

std::string CompareElements(std::span<const std::uint8_t> got, const nlohmann::json& expected,
                            const std::string& elem, double absolute, double relative)
{
    const std::size_t size = ElementSize(elem);
    for (std::size_t index = 0; index < expected.size(); ++index)
    {
        if (expected[index].is_null())
        {
            continue;
        }
        if ((index + 1) * size > got.size())
        {
            return "only " + std::to_string(got.size()) + " bytes";
        }
        const double want = Number(expected[index]);
        const double have = GetElement(got.data() + index * size, elem);
        const bool same = std::isnan(want) ? std::isnan(have)
                          : std::isinf(want) ? have == want
                                             : std::fabs(have - want) <= absolute + relative * std::fabs(want);
        if (!same)
        {
            std::ostringstream text;
            text.precision(17);
            text << "element " << index << ": " << have << ", expected " << want;
            return text.str();
        }
    }
    return "";
}

std::string CompileBoth(std::span<const std::uint8_t> module, const std::string& text, const std::string& stage,
                        std::vector<std::uint8_t>& compiled)
{
    if (std::string error = ValidateSpirv(module); !error.empty())
    {
        return "the module is not valid: " + error + "\n" + DisassembleSpirv(module, false);
    }
    if (std::string error = CompileGlsl(text, stage, compiled); !error.empty())
    {
        return "the text does not compile: " + error + "\n" + text;
    }
    if (VulkanPipelineHarness::BindingsOfModule(compiled) != VulkanPipelineHarness::BindingsOfModule(module))
    {
        return "the text declares other bindings than the module:\n" + text;
    }
    return "";
}

std::vector<std::uint64_t> RegisterLoadsFromConstantBuffer1()
{
    using Quelmar::Graphics::Shader::Instructions::InstEmit;
    std::vector<std::uint64_t> code = {Encode(&InstEmit::S2r).Rd(21).Bits(20, 8, 0x21),
                                       Encode(&InstEmit::ShlI).Rd(20).Ra(21).Imm20(5)};
    for (std::uint32_t pair = 0; pair < 4; ++pair)
    {
        code.push_back(
            Encode(&InstEmit::Ldc).Rd(2 * pair).Ra(20).Bits(20, 16, 8 * pair).Bits(36, 5, 1).Bits(48, 3, 5));
    }
    return code;
}

} // namespace KorvaneTest::Execution

