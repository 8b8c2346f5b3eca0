/*
 * Supplies what tests need to execute translated programs beside their reference sources. It runs
 * translation jobs from data folders, draws repeatable random contents for buffers, images and
 * vertex inputs, and decides when two results count as equal. These meet in Bind, which parses the
 * GLSL source, fills a resource for what it finds and gives the same bytes to both sides, under
 * the source's binding numbers and under those of the translation's report. Draws come from a
 * generator passed along by reference, so contents depend on the order of the calls.
 */
#include "CorpusExecutionSupport.h"

#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/JobObject.h"
#include "korvane_qelto/ProgramFiles.h"

#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace KorvaneTest::Execution
{

namespace fs = std::filesystem;
using korvane_qelto::DoduQelto;
using korvane_qelto::JobObject;
using korvane_qelto::ProgramFiles;

// KORVANE_SM86_MORE_DIR can move the folder sm86_more elsewhere. An unset or empty variable falls
// back to the folder under KORVANE_TEST_DATA_DIR, and other folders ignore it.
fs::path DataFolder(const std::string& folder)
{
    const char* variant = folder == "sm86_more" ? std::getenv("KORVANE_SM86_MORE_DIR") : nullptr;
    return variant != nullptr && *variant != '\0' ? fs::path(variant)
                                                  : fs::path(KORVANE_TEST_DATA_DIR) / folder;
}

// An empty result means the program is there; otherwise the text says where it was looked for.
// Presence is judged by the .params.json file alone, not by the job list.
std::string AbsentFromFolder(const std::string& folder, const std::string& name)
{
    const fs::path data = DataFolder(folder);
    return fs::exists(data / (name + ".params.json")) ? "" : "not in " + data.string();
}

// Looks up the key in the folder's jobs.json, translates that job into a temporary folder and
// reads the written files back. The first job with the key decides the result. A failed
// translation or an unknown key is reported through Error, with the other members left unfilled.
Translated TranslateJob(const std::string& folder, const std::string& key, const nlohmann::json& extra,
                        bool glsl)
{
    const fs::path data = DataFolder(folder);
    // The process id in the path keeps test processes that run at the same time from overwriting
    // each other's files. Repeated runs of a key within one process reuse the same file names.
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
        // Set before the members of `extra` are merged, so that a code path in `extra` replaces
        // this one. TranslateRegression relies on that order.
        json["code"] = (data / json.at("code").get<std::string>()).string();
        if (extra.is_object())
        {
            for (const auto& [member, value] : extra.items())
            {
                // The value is converted through its text, so this does not depend on
                // JobObject::Json being the same type as nlohmann::json.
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
        // The optional holds a message on failure. Returning here matters because the files read
        // below could be missing, or left over from an earlier run of the same key.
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

// Borrows the settings of a job in the maxwell folder and swaps in the code of a regression
// program. The checks stop at the first failure, in the order translation, module, text, and
// `translated` keeps what was produced up to then for the caller to inspect.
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

// Recognizes the case by the opening words of a note, so rewording that message in the translator
// makes this return false. A report without a notes list throws.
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

// Copies bytes instead of writing through a cast pointer, so `offset` needs no alignment. The
// caller has to keep offset + 4 within the vector.
void PutFloat(std::vector<std::uint8_t>& bytes, std::size_t offset, float value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

} // namespace

// Builds the block for a square target of `size` pixels, which must not be zero because it is a
// divisor. For 32, the inverse entries are 2 / 32 = 0.0625. Bytes that are not written below stay
// zero.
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
        // The last float starts at 192 + 16 * 72 = 1344, well inside the 2048 bytes. The 12 bytes
        // after each one are the padding that std140 gives to float arrays.
        PutFloat(bytes, 192 + 16 * index, 1.0f);
    }
    return bytes;
}

// Gives unit floats or raw random bytes. In float mode a tail shorter than four bytes stays zero:
// a count of 10 gives two floats and two zero bytes.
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
            // The generator yields 32 random bits; the shift leaves the top eight, a value from 0
            // to 255.
            byte = static_cast<std::uint8_t>(random() >> 24);
        }
    }
    return bytes;
}

// Draws one 32-bit word out of eight equal chances: two for a unit float, one for a float within
// 1000 of zero, two for a listed special, one for a small integer, one for raw bits and one for an
// assembled float. It returns bits rather than a float, so NaN payloads and integers pass
// unchanged.
std::uint32_t EdgeWord(std::mt19937& random)
{
    static const std::uint32_t special[] = {
        0x00000000u, 0x80000000u, 0x7fc00000u, 0xffc00000u, 0x7f800000u, 0xff800000u, // zeros, NaNs, infinities
        0x00000001u, 0x007fffffu, 0x80000001u, 0x807fffffu,                           // denormals
        0x00800000u, 0x80800000u, 0x7f7fffffu, 0xff7fffffu,                           // smallest, largest normals
        0x3f800000u, 0xbf800000u, 0x3f000000u, 0x4b800000u, 0x4b800001u,              // 1, -1, 0.5, 2^24, 2^24 + 2
        0x4f000000u, 0xcf000000u, 0x4f800000u, 0x7149f2cau, 0x0da24260u,              // 2^31, -2^31, 2^32, 1e30, 1e-30
        0x7fffffffu, 0x80000001u, 0xffffffffu, 0x7ffffffeu,                           // integer extremes
    };
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    switch (random() % 8)
    {
    case 0:
    case 1:
        return std::bit_cast<std::uint32_t>(unit(random));
    case 2:
        return std::bit_cast<std::uint32_t>(std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(random));
    case 3:
    case 4:
        return special[random() % std::size(special)];
    // The remainder is 0 to 79, so the result runs from -16 to 63. A negative value becomes its
    // two's complement word: -1 is 0xffffffff.
    case 5:
        // A small integer, an index or a count.
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(random() % 80) - 16);
    case 6:
        return random();
    // Sign and mantissa come from one draw and the exponent from another, which makes exponents 0
    // and 255 as likely as the rest. These give zeros and denormals, or infinities and NaNs.
    default:
        // Any sign and exponent, normal or not.
        return (random() & 0x807fffffu) | ((random() % 256) << 23);
    }
}

// The double counterpart of EdgeWord, with six equal chances: two for a unit value, one each for a
// value within 1000 of zero, a listed special, a whole number from -16 to 63, and assembled bits.
double EdgeDouble(std::mt19937& random)
{
    static const std::uint64_t special[] = {
        0x0000000000000000ull, 0x8000000000000000ull, 0x7ff8000000000000ull, 0xfff8000000000000ull,
        0x7ff0000000000000ull, 0xfff0000000000000ull, 0x0000000000000001ull, 0x000fffffffffffffull,
        0x8000000000000001ull, 0x0010000000000000ull, 0x7fefffffffffffffull, 0xffefffffffffffffull,
        0x3ff0000000000000ull, 0xbff0000000000000ull, 0x4340000000000001ull, 0x3810000000000000ull,
        0x47efffffe0000000ull, 0x36a0000000000000ull, // FLT_MAX, FLT_TRUE_MIN
    };
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    switch (random() % 6)
    {
    case 0:
    case 1:
        return unit(random);
    case 2:
        return std::uniform_real_distribution<double>(-1000.0, 1000.0)(random);
    case 3:
        return std::bit_cast<double>(special[random() % std::size(special)]);
    case 4:
        return static_cast<double>(static_cast<std::int32_t>(random() % 80) - 16);
    default:
    {
        // A double needs 64 bits and the generator gives 32 at a time. The mask below clears the
        // eleven exponent bits, which a separate draw then fills with 0 to 2047.
        const std::uint64_t bits = (std::uint64_t{random()} << 32) | random();
        return std::bit_cast<double>((bits & 0x800fffffffffffffull) | (std::uint64_t{random() % 2048} << 52));
    }
    }
}

// Fills whole elements and leaves a shorter tail zero. `elementSize` is 4 or 8: 8 gives doubles,
// and the other branch copies four bytes, so a smaller size would make the writes overlap.
std::vector<std::uint8_t> EdgeBytes(std::mt19937& random, std::size_t count, std::size_t elementSize)
{
    // Some sets are mostly ordinary values, so that a program's later steps
    // see edge values among sensible ones instead of NaN everywhere.
    const std::uint32_t ordinaryPercent = std::array<std::uint32_t, 3>{0, 60, 95}[random() % 3];
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<std::uint8_t> bytes(count, 0);
    for (std::size_t offset = 0; offset + elementSize <= count; offset += elementSize)
    {
        // The percentage was drawn once for the whole set. At 60, a draw of 0 to 59 gives a unit
        // value and 60 to 99 an edge value.
        const bool ordinary = random() % 100 < ordinaryPercent;
        if (elementSize == 8)
        {
            const double value = ordinary ? static_cast<double>(unit(random)) : EdgeDouble(random);
            std::memcpy(bytes.data() + offset, &value, 8);
        }
        else
        {
            const std::uint32_t word = ordinary ? std::bit_cast<std::uint32_t>(unit(random)) : EdgeWord(random);
            std::memcpy(bytes.data() + offset, &word, 4);
        }
    }
    return bytes;
}

// Finds declarations in source order by regular expression. "layout(location = 3) flat in ivec2
// id;" gives number 3, type ivec2 and name id. Blocks with braces and names with an array suffix
// do not match. A layout without a location or binding leaves Number at its default.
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
        // The captured text keeps the blank after the last qualifier, as in "flat in ".
        // VertexStagesFor depends on it when it appends the type directly.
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
    // The last character tells the size: vec3 gives 3, while float and uint end in a letter and
    // give 1. The type must not be empty.
    char last = type.back();
    return last >= '2' && last <= '4' ? last - '0' : 1;
}

bool IsInteger(const std::string& type)
{
    return type.starts_with("int") || type.starts_with("uint") || type.starts_with("ivec") ||
           type.starts_with("uvec");
}

} // namespace

namespace
{

// The bits of one input component at one corner, drawn for a seeded draw.
std::uint32_t CornerWord(std::mt19937& random, bool integer, bool flat, const std::pair<float, float>* range)
{
    // A range applies to float inputs, flat or interpolated, and replaces the draws below. Each
    // end has one chance in eight of being taken exactly, as the uniform draw would seldom hit it.
    if (range != nullptr && !integer)
    {
        const std::uint32_t pick = random() % 8;
        const float value = pick == 0   ? range->first
                            : pick == 1 ? range->second
                                        : std::uniform_real_distribution<float>(range->first, range->second)(random);
        return std::bit_cast<std::uint32_t>(value);
    }
    if (integer)
    {
        static const std::uint32_t extremes[] = {0x80000000u, 0x7fffffffu, 0xffffffffu, 0x80000001u};
        const std::uint32_t pick = random() % 10;
        // Seven draws in ten give a small integer from -2 to 9, two give an extreme and one gives
        // raw bits, so values used as an index are mostly small.
        return pick < 7 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(random() % 12) - 2)
               : pick < 9 ? extremes[random() % std::size(extremes)]
                          : random();
    }
    // A flat input is not interpolated, so NaNs and infinities may appear here.
    if (flat)
    {
        return EdgeWord(random);
    }
    // Interpolated: finite, so that every sample between the corners is.
    static const float specials[] = {0.0f, -0.0f, 1.0e-40f, -1.0e-40f, 1.0f, -1.0f, 1.0e6f, -1.0e6f, 1.0e-20f};
    const std::uint32_t pick = random() % 8;
    // Picks 0 to 2 draw from [0, 1), picks 3 to 5 from [-4, 4), and the last two take a listed
    // special.
    const float value = pick < 3   ? std::uniform_real_distribution<float>(0.0f, 1.0f)(random)
                        : pick < 6 ? std::uniform_real_distribution<float>(-4.0f, 4.0f)(random)
                                   : specials[random() % std::size(specials)];
    return std::bit_cast<std::uint32_t>(value);
}

// The first `components` of a uvec4 expression, as a GLSL type of that many.
std::string Leading(const std::string& vector, int components)
{
    // Two components give the swizzle .xy; one gives .x, which turns the vector into a scalar.
    return components == 4 ? vector : vector + "." + std::string("xyzw").substr(0, components);
}

} // namespace

// Writes two vertex stages that pass on the same values. The first declares each input with its
// own type, the second as a vec4 that carries integers as their bits. Seed 0 uses fixed formulas
// of the corner number; another seed uses tables of random words, with floats held to `ranges`,
// which is keyed by location.
VertexStages VertexStagesFor(const std::vector<Declaration>& inputs, std::uint32_t seed,
                             const std::map<int, std::pair<float, float>>& ranges)
{
    const std::string head = "#version 460\n"
                             "const vec2 corners[6] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0),\n"
                             "                               vec2(-1.0, 1.0), vec2(1.0, -1.0), vec2(1.0, 1.0));\n";
    std::string typedOut, untypedOut, body;
    // Two triangles cover the target. As w is 1, 1.25 or 1.5 within a triangle,
    // perspective-correct interpolation differs from linear, while the division by w restores the
    // corner: corner 1 is (1.25, -1.25, 0.625, 1.25) and ends at (1, -1, 0.5).
    body += "void main() {\n"
            "    vec2 c = corners[gl_VertexIndex];\n"
            "    float w = 1.0 + 0.25 * float(gl_VertexIndex % 3);\n"
            "    gl_Position = vec4(c * w, 0.5 * w, w);\n"
            "    float k = float(gl_VertexIndex);\n";
    std::string typedBody = body, untypedBody = body;
    std::mt19937 random(seed);
    for (const Declaration& input : inputs)
    {
        const std::string location = std::to_string(input.Number);
        const std::string name = "v" + location;
        std::string qualifiers = input.Qualifiers;
        // "flat in " becomes "flat out ", so the interpolation qualifiers stay the same at both
        // ends. An entry without "in" would make replace throw, so the caller passes inputs alone.
        qualifiers.replace(qualifiers.find("in"), 2, "out");
        const int components = Components(input.Type);
        if (seed != 0)
        {
            // A table of each corner's bits; the translated side takes all
            // four words of its vec4.
            const bool integer = IsInteger(input.Type);
            const bool flat = input.Qualifiers.find("flat") != std::string::npos;
            const auto range = ranges.find(input.Number);
            std::string table = "const uvec4 t" + location + "[6] = uvec4[](";
            for (int corner = 0; corner < 6; ++corner)
            {
                table += corner == 0 ? "uvec4(" : ", uvec4(";
                for (int component = 0; component < 4; ++component)
                {
                    // Words past the type's component count are drawn too, so a vector's size does
                    // not shift the draws for later corners. A location with no entry in `ranges`
                    // passes a null range.
                    table += (component == 0 ? "" : ", ") + std::to_string(CornerWord(random, integer, flat, range == ranges.end() ? nullptr : &range->second)) + "u";
                }
                table += ")";
            }
            table += ");\n";
            const std::string corner = "t" + location + "[gl_VertexIndex]";
            // For location 2, a vec2 reads uintBitsToFloat(t2[gl_VertexIndex].xy) and an ivec2
            // reads ivec2(t2[gl_VertexIndex].xy), where the conversion from uint to int keeps the
            // bits.
            const std::string value = integer ? input.Type + "(" + Leading(corner, components) + ")"
                                              : "uintBitsToFloat(" + Leading(corner, components) + ")";
            typedOut += table + "layout(location = " + location + ") " + qualifiers + input.Type + " " + name + ";\n";
            untypedOut += table + "layout(location = " + location + ") " + qualifiers + "vec4 " + name + ";\n";
            typedBody += "    " + name + " = " + value + ";\n";
            untypedBody += "    " + name + " = uintBitsToFloat(" + corner + ");\n";
            continue;
        }
        std::string value;
        if (IsInteger(input.Type))
        {
            // Small values: materials, layers and ids index short lists.
            const std::string scalar = input.Type.starts_with("u") ? "uint" : "int";
            // For a uvec3 at location 5, corner 2 gives (2 + 5) % 4 = 3, then 5 % 3 = 2, then 1.
            // The first component varies by corner; the others do not.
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
            // At location 2, corner 3 has the full vector (0, 1, 0.7, 0.79), since c is (-1, 1)
            // and k is 3. Shorter vectors keep the leading components. A lone float gets its own
            // formula, because the first component takes just the values 0 and 1 at the corners.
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
            // Missing integer components are zero. An ivec2 becomes intBitsToFloat(ivec4(value, 0,
            // 0)), which moves the bits into the vec4 without converting them to float values.
            std::string vector = input.Type.starts_with("u") ? "uvec4" : "ivec4";
            std::string pad = components == 1 ? ", 0, 0, 0" : components == 2 ? ", 0, 0" : components == 3 ? ", 0" : "";
            padded = std::string(input.Type.starts_with("u") ? "uintBitsToFloat(" : "intBitsToFloat(") + vector + "(" +
                     value + pad + "))";
        }
        else
        {
            // Missing float components are filled from (0, 0, 0, 1): a vec2 gets 0.0 and 1.0, a
            // vec3 gets 1.0.
            std::string pad = components == 1 ? ", 0.0, 0.0, 1.0" : components == 2 ? ", 0.0, 1.0"
                                                                : components == 3   ? ", 1.0"
                                                                                    : "";
            padded = "vec4(" + value + pad + ")";
        }
        untypedBody += "    " + name + " = " + padded + ";\n";
    }
    // The typed stage comes first in the result, the vec4 stage second.
    return {head + typedOut + typedBody + "}\n", head + untypedOut + untypedBody + "}\n"};
}

// A source with edits applied, each to the first place of its text; ""
// when a text is missing.
std::string Edited(std::string source, const std::vector<std::pair<std::string, std::string>>& edits)
{
    // The edits run in order on the changed text, so a later one can match what an earlier one
    // inserted. One missing text discards the whole source instead of returning it half edited.
    for (const auto& [from, to] : edits)
    {
        const std::size_t at = source.find(from);
        if (at == std::string::npos)
        {
            return "";
        }
        source.replace(at, from.size(), to);
    }
    return source;
}

// Two floats are close when at most `ulps` steps between representable values separate them. NaN
// matches NaN whatever its sign or payload, and does not match a number.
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
        // The bits of negative floats grow with magnitude, so their magnitude is negated to put
        // both signs on one ascending line. The smallest denormals, 0x80000001 and 0x00000001, map
        // to -1 and 1 and are 2 apart. With 64 bits the subtraction cannot overflow.
        std::int64_t bits = std::bit_cast<std::int32_t>(value);
        return bits < 0 ? -(bits & 0x7fffffff) : bits;
    };
    std::int64_t distance = ordered(a) - ordered(b);
    // Infinity follows the largest finite float on this line: 0x7f7fffff and 0x7f800000 are 1
    // apart, so a tolerance of 1 or more accepts one for the other.
    return (distance < 0 ? -distance : distance) <= static_cast<std::int64_t>(ulps);
}

namespace
{

// An unknown element name makes at() throw instead of giving a wrong size.
std::size_t ElementSize(const std::string& elem)
{
    static const std::map<std::string, std::size_t> sizes = {
        {"i8", 1},  {"u8", 1},  {"i16", 2}, {"u16", 2}, {"f16", 2}, {"bf16", 2},
        {"i32", 4}, {"u32", 4}, {"f32", 4}, {"i64", 8}, {"u64", 8}, {"f64", 8}};
    return sizes.at(elem);
}

// JSON numbers cannot express NaN or infinities, so the data spells them as strings. A string
// other than "NaN" and "-Infinity" is read as positive infinity.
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
    // A null leaves the bytes as they are, which is zero in ElementBytes. CompareElements skips
    // nulls to match.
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
        // Copies the low bytes of the 64-bit value, which come first on a little-endian host: -2
        // as i16 is stored as fe ff.
        std::int64_t integer = value.get<std::int64_t>();
        std::memcpy(at, &integer, ElementSize(elem));
    }
    else
    {
        std::uint64_t integer = value.get<std::uint64_t>();
        std::memcpy(at, &integer, ElementSize(elem));
    }
}

// The reverse of PutElement, widened to double. Types of up to 32 bits and f64 keep their value,
// but a 64-bit integer past 2^53 can be rounded, so CompareElements reads whole-number
// expectations by a separate path.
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
        // Puts the 16 bits back as the high half of a float: 0x3f80 becomes 0x3f800000, which is
        // 1.0.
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
    // This is the u64 case. Unknown names do not get this far from CompareElements, because
    // ElementSize has already thrown for them.
    return get(std::uint64_t{});
}

} // namespace

// Builds constant bank 0 for a kernel launch: block size from 0x0, grid size from 0xc,
// `localMemory` at 0x28, and parameters at the offsets given in the data. The grid's second axis
// is at 0xc + 4 = 0x10.
std::vector<std::uint8_t> CudaConstantBank0(const nlohmann::json& params, std::uint32_t localMemory)
{
    const nlohmann::json& bank = params.at("cbank0");
    // The minimum of 0x200 bytes leaves room for the launch words even if the data gives a smaller
    // size. A parameter's offset and element have to fit in the resulting size.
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
        // Other kinds of parameter are skipped and their bytes are left alone, so a caller that
        // needs them has to write them itself.
        if (param.at("kind") == "value")
        {
            PutElement(bytes.data() + param.at("offset").get<std::size_t>(), param.at("value"),
                       param.at("elem").get<std::string>());
        }
    }
    return bytes;
}

// Packs the values without gaps, so three i16 values take 6 bytes.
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

// Returns "" on a match, otherwise a text about the first element that fails. A null expectation
// accepts whatever is there. A buffer that ends too early is a mismatch, but bytes after the last
// expected element are not looked at.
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
        if ((elem[0] == 'i' || elem[0] == 'u') && expected[index].is_number_integer())
        {
            // Integers exactly, 64-bit ones too: a double holds 53 bits.
            const std::int64_t wantSigned = expected[index].get<std::int64_t>();
            const std::uint64_t wantUnsigned = expected[index].get<std::uint64_t>();
            std::uint64_t raw = 0;
            std::memcpy(&raw, got.data() + index * size, size);
            // The number of unused high bits, 56 for i8. Shifting the byte 0xfe to the top and
            // back down spreads its sign bit through the word, which gives -2.
            const unsigned spare = 64 - 8 * static_cast<unsigned>(size);
            const std::int64_t haveSigned = static_cast<std::int64_t>(raw << spare) >> spare;
            const bool isSigned = elem[0] == 'i';
            const long double want = isSigned ? static_cast<long double>(wantSigned)
                                              : static_cast<long double>(wantUnsigned);
            const long double have = isSigned ? static_cast<long double>(haveSigned) : static_cast<long double>(raw);
            // The tolerances apply to integers as well: with absolute 1 and relative 0.01, an
            // expected 200 accepts 197 to 203.
            if (std::fabs(have - want) > absolute + relative * std::fabs(want))
            {
                return "element " + std::to_string(index) + ": " +
                       (isSigned ? std::to_string(haveSigned) : std::to_string(raw)) + ", expected " +
                       (isSigned ? std::to_string(wantSigned) : std::to_string(wantUnsigned));
            }
            continue;
        }
        const double want = Number(expected[index]);
        const double have = GetElement(got.data() + index * size, elem);
        // Infinity is compared exactly, since a relative tolerance times infinity is infinite and
        // would accept finite values too.
        const bool same = std::isnan(want) ? std::isnan(have)
                          : std::isinf(want) ? have == want
                                             : std::fabs(have - want) <= absolute + relative * std::fabs(want);
        if (!same)
        {
            std::ostringstream text;
            // Seventeen significant digits are enough to show two different doubles as different.
            text.precision(17);
            text << "element " << index << ": " << have << ", expected " << want;
            return text.str();
        }
    }
    return "";
}

namespace
{

using Json = nlohmann::json;
using Resource = VulkanPipelineHarness::Resource;

// Ties together a format's GLSL layout name, its name in the translation report and its Vulkan
// value. Rows with an empty GLSL name cover formats that a report can give to a view.
struct ImageFormat
{
    const char* Glsl;
    const char* Report;
    VkFormat Format;
};
const ImageFormat ImageFormats[] = {
    {"r32f", "R32Float", VK_FORMAT_R32_SFLOAT},
    {"r32ui", "R32Uint", VK_FORMAT_R32_UINT},
    {"rgba8", "R8G8B8A8Unorm", VK_FORMAT_R8G8B8A8_UNORM},
    {"rgba16f", "R16G16B16A16Float", VK_FORMAT_R16G16B16A16_SFLOAT},
    {"rg16", "R16G16Unorm", VK_FORMAT_R16G16_UNORM},
    {"r32i", "R32Sint", VK_FORMAT_R32_SINT},
    {"", "R32G32Uint", VK_FORMAT_R32G32_UINT},
    {"", "R16G16Float", VK_FORMAT_R16G16_SFLOAT},
    {"", "R32G32B32A32Float", VK_FORMAT_R32G32B32A32_SFLOAT},
};

VkFormat FormatOfGlsl(const std::string& glsl)
{
    for (const ImageFormat& format : ImageFormats)
    {
        if (glsl == format.Glsl)
        {
            return format.Format;
        }
    }
    throw std::runtime_error("no Vulkan format for image format " + glsl);
}

// "Unknown" falls back to the format of the image's memory, which comes from the reference source.
// A name that is not in the table throws, so a new format needs a row first.
VkFormat FormatOfReport(const std::string& name, VkFormat memory)
{
    if (name == "Unknown")
    {
        return memory;
    }
    for (const ImageFormat& format : ImageFormats)
    {
        if (name == format.Report)
        {
            return format.Format;
        }
    }
    throw std::runtime_error("no Vulkan format for reported format " + name);
}

// A finite half at the edges now and then: zeros of both signs, denormals,
// the largest magnitudes; else any finite bits.
std::uint16_t EdgeHalf(std::mt19937& random)
{
    static const std::uint16_t special[] = {0x0000, 0x8000, 0x0001, 0x83ff, 0x0400, 0x7bff, 0xfbff, 0x3c00, 0xbc00};
    if (random() % 3 == 0)
    {
        return special[random() % std::size(special)];
    }
    const std::uint16_t bits = static_cast<std::uint16_t>(random());
    // An exponent field of all ones means infinity or NaN. Clearing its top bit makes the half
    // finite and keeps sign and mantissa: 0xfe00, a NaN, becomes 0xbe00, which is -1.5.
    return (bits & 0x7c00) == 0x7c00 ? static_cast<std::uint16_t>(bits & 0xbfff) : bits;
}

// Texels that every format reads back unchanged: unit floats, halves in
// [0, 1), any bits for normalized and integer formats. Explored texels
// (`edges`) reach the edges: any 32-bit float in r32f images, depths of
// exactly 0 and 1 among those in [0, 1], any finite half.
std::vector<std::uint8_t> Texels(std::mt19937& random, VkFormat format, std::size_t count, bool edges = false)
{
    const std::size_t size = count * VulkanPipelineHarness::TexelSize(format);
    if (edges && format == VK_FORMAT_R32_SFLOAT)
    {
        return EdgeBytes(random, size);
    }
    if (edges && format == VK_FORMAT_D32_SFLOAT)
    {
        std::vector<std::uint8_t> bytes = RandomBytes(random, size, true);
        for (std::size_t offset = 0; offset + 4 <= size; offset += 4)
        {
            // About one depth in four is replaced by exactly 0 or 1, values that the unit draw
            // would seldom hit.
            if (random() % 4 == 0)
            {
                const float depth = random() % 2 == 0 ? 0.0f : 1.0f;
                std::memcpy(bytes.data() + offset, &depth, 4);
            }
        }
        return bytes;
    }
    if (edges && format == VK_FORMAT_R16G16B16A16_SFLOAT)
    {
        std::vector<std::uint8_t> bytes(size, 0);
        for (std::size_t offset = 0; offset + 2 <= size; offset += 2)
        {
            const std::uint16_t half = EdgeHalf(random);
            std::memcpy(bytes.data() + offset, &half, 2);
        }
        return bytes;
    }
    if (format == VK_FORMAT_R32_SFLOAT || format == VK_FORMAT_D32_SFLOAT)
    {
        return RandomBytes(random, size, true);
    }
    std::vector<std::uint8_t> bytes = RandomBytes(random, size, false);
    if (format == VK_FORMAT_R16G16B16A16_SFLOAT)
    {
        for (std::size_t offset = 0; offset + 2 <= size; offset += 2)
        {
            // Raw bits could form a NaN, so one random byte is divided by 256 instead. The result
            // is exact in a half and below 1: 128 gives 0.5 and 255 gives 0.99609375.
            _Float16 half = static_cast<_Float16>(static_cast<float>(bytes[offset]) / 256.0f);
            std::memcpy(bytes.data() + offset, &half, 2);
        }
    }
    return bytes;
}

// A texture for a GLSL sampler type: 8 x 8 with four levels.
Resource Texture(std::mt19937& random, const std::string& type, bool edges)
{
    Resource texture;
    texture.Type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    texture.Width = texture.Height = 8;
    texture.Levels = 4;
    texture.Format = type.starts_with("usampler") ? VK_FORMAT_R8G8B8A8_UINT : VK_FORMAT_R8G8B8A8_UNORM;
    // Has to come after the choice of a colour format, which it replaces: a shadow sampler
    // compares against depths.
    if (type.find("Shadow") != std::string::npos)
    {
        texture.Format = VK_FORMAT_D32_SFLOAT;
        texture.Compare = true;
    }
    // Integer texels cannot be filtered linearly, so these samplers read the nearest one.
    if (type.starts_with("usampler") || type.starts_with("isampler"))
    {
        texture.Linear = false;
    }
    if (type.find("Cube") != std::string::npos)
    {
        texture.ViewType = VK_IMAGE_VIEW_TYPE_CUBE;
        texture.Layers = 6;
    }
    else if (type.find("Array") != std::string::npos)
    {
        texture.ViewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        texture.Layers = 4;
    }
    else if (type.find("3D") != std::string::npos)
    {
        texture.ViewType = VK_IMAGE_VIEW_TYPE_3D;
        texture.Depth = 8;
    }
    std::size_t texels = 0;
    for (std::uint32_t level = 0; level < texture.Levels; ++level)
    {
        // Each side halves per level down to 1. An 8 x 8 layer has 64 + 16 + 4 + 1 = 85 texels, so
        // a cube has 510, and a 3D texture has 512 + 64 + 8 + 1 = 585.
        texels += std::size_t{std::max(1u, texture.Width >> level)} * std::max(1u, texture.Height >> level) *
                  std::max(1u, texture.Depth >> level) * texture.Layers;
    }
    texture.Bytes = Texels(random, texture.Format, texels, edges);
    return texture;
}

// Keeps the words of a limit within its range.
void Keep(std::vector<std::uint8_t>& bytes, const Limit& limit, std::mt19937& random)
{
    // Visits words `Stride` bytes apart, starting at `Offset`; a Count of 0 means up to the end of
    // the buffer. Offset 8, Stride 16 and Count 3 select the words at 8, 24 and 40. A word that
    // does not fit whole ends the loop.
    for (std::size_t index = 0, offset = limit.Offset; (limit.Count == 0 || index < limit.Count) &&
                                                       offset + 4 <= bytes.size();
         ++index, offset += limit.Stride)
    {
        float value;
        std::memcpy(&value, bytes.data() + offset, 4);
        // A float already in range is kept, while a NaN fails both comparisons and is redrawn.
        // Words under an integer limit do not take this exit and are replaced even when in range.
        if (limit.Type == Limit::Kind::Float && value >= limit.Low && value <= limit.High)
        {
            continue;
        }
        const double drawn = std::uniform_real_distribution<double>(limit.Low, limit.High)(random);
        const std::uint32_t pick = random() % 4;
        const double kept = pick == 0 ? limit.Low : pick == 1 ? limit.High : drawn;
        if (limit.Type == Limit::Kind::Float)
        {
            // Narrowing a double to float can round it past a bound, so the result is clamped
            // again as a float.
            value = std::clamp(static_cast<float>(kept), static_cast<float>(limit.Low),
                               static_cast<float>(limit.High));
            std::memcpy(bytes.data() + offset, &value, 4);
        }
        else
        {
            // Rounding down keeps a drawn value below a whole High, so High itself comes from its
            // own pick. With limits 0 and 3, the uniform draw gives 0 to 2 and one pick in four
            // gives 3.
            const std::int32_t integer = static_cast<std::int32_t>(std::floor(kept));
            std::memcpy(bytes.data() + offset, &integer, 4);
        }
    }
}



// Keeps the words of a resource within every limit the setup has for it.
void KeepToLimits(std::vector<std::uint8_t>& bytes, const Setup& setup, Limit::Of resource, std::uint32_t binding,
                  std::mt19937& random)
{
    // Limits run in the order of the setup. Where two cover the same word, the later one sees the
    // result of the earlier and can change it.
    for (const Limit& limit : setup.Limits)
    {
        if (limit.Resource == resource && limit.Binding == binding)
        {
            Keep(bytes, limit, random);
        }
    }
}

// The contents of a buffer: the fixed inputs' unit floats, or explored
// words (doubles for a block of doubles) kept to the setup's limits.
std::vector<std::uint8_t> BufferBytes(std::mt19937& random, std::size_t size, const Inputs& inputs,
                                      const Setup& setup, Limit::Of resource, std::uint32_t binding, bool doubles)
{
    // Seed 0 marks the fixed inputs, which do not use the limits. Bind writes the setup's own
    // values over uniform block 0 for them.
    if (inputs.Seed == 0)
    {
        return RandomBytes(random, size, true);
    }
    std::vector<std::uint8_t> bytes = EdgeBytes(random, size, doubles ? 8 : 4);
    for (std::size_t offset = 0; doubles && inputs.SingleDoubles && offset + 8 <= size; offset += 8)
    {
        double value;
        std::memcpy(&value, bytes.data() + offset, 8);
        // Redraws large finite doubles within 1000 of zero, but leaves infinities and NaNs. It has
        // to run before KeepToLimits, or it could undo a limited word.
        if (std::isfinite(value) && std::fabs(value) > 1.0e15)
        {
            value = std::uniform_real_distribution<double>(-1000.0, 1000.0)(random);
            std::memcpy(bytes.data() + offset, &value, 8);
        }
    }
    KeepToLimits(bytes, setup, resource, binding, random);
    return bytes;
}

} // namespace

// Searches the text of the members, so a single double makes BufferBytes fill the whole block in
// 8-byte elements, other members included.
bool HoldsDoubleMembers(const std::string& members)
{
    return members.find("double") != std::string::npos || members.find("dvec") != std::string::npos;
}

// Builds two lists of resources from the GLSL source. A resource that the report does not mention
// goes into Reference alone, since the translation does not use it. `handleBase` locates the
// stage's handles and buffer records, and `localSize` is null unless the program is a compute one.
Bound Bind(const std::string& name, const Setup& setup, const std::string& source, const Json& report,
           const std::string& c1Hex, std::uint32_t handleBase, const std::uint32_t* localSize, const Inputs& inputs)
{
    Bound bound;
    const bool explored = inputs.Seed != 0;
    // Mixing in the name gives programs different contents under one seed. One generator serves
    // the whole function, so adding, removing or moving a draw changes the contents of the
    // resources that follow.
    std::mt19937 random((explored ? inputs.Seed * 0x9e3779b9u : 0x6b6f7276u) ^
                        static_cast<std::uint32_t>(std::hash<std::string>{}(name)));
    // Collects the report bindings that found a resource. The loop at the end reports the ones
    // left over.
    std::set<std::int64_t> usedBindings;

    // Returns the first matching entry of a report list and marks its binding as used, or null if
    // there is none. The pointer refers into `report` and is valid no longer than it.
    auto reported = [&](const char* list, auto&& matches) -> const Json*
    {
        for (const Json& entry : report.at(list))
        {
            if (matches(entry))
            {
                usedBindings.insert(entry.at("binding").get<std::int64_t>());
                return &entry;
            }
        }
        return nullptr;
    };

    // Uniform blocks: constant buffer binding + 2.
    static const std::regex block(R"(layout\s*\(\s*std140\s*,\s*binding\s*=\s*(\d+)\s*\)\s*uniform\s+\w+\s*\{([^}]*)\})");
    for (auto match = std::sregex_iterator(source.begin(), source.end(), block); match != std::sregex_iterator();
         ++match)
    {
        const int binding = std::stoi((*match)[1]);
        Resource buffer;
        buffer.Type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        buffer.Bytes = BufferBytes(random, 4096, inputs, setup, Limit::Of::UniformBlock,
                                   static_cast<std::uint32_t>(binding), HoldsDoubleMembers((*match)[2]));
        // The fixed inputs get the setup's values at their byte offsets on top of the random
        // floats. Explored contents were already held to the limits in BufferBytes.
        if (binding == 0 && !explored)
        {
            for (auto [offset, value] : setup.Integers)
                std::memcpy(buffer.Bytes.data() + offset, &value, 4);
            for (auto [offset, value] : setup.Doubles)
                std::memcpy(buffer.Bytes.data() + offset, &value, 8);
            for (auto [offset, value] : setup.Floats)
                std::memcpy(buffer.Bytes.data() + offset, &value, 4);
        }
        buffer.Number = UniformBlockBase + binding;
        bound.Reference.push_back(buffer);
        const Json* entry = reported("cbufs", [&](const Json& e) { return e.at("slot") == binding + 2; });
        if (entry != nullptr)
        {
            // Reference already has its copy, so changing the number here affects just the
            // translated side, and both keep identical bytes.
            buffer.Number = entry->at("binding").get<std::uint32_t>();
            bound.Translated.push_back(buffer);
        }
    }

    for (const Declaration& declaration : Declarations(source))
    {
        // Declarations also returns stage inputs and outputs, which need no descriptor. A negative
        // Number means that the layout gave none.
        if (declaration.Qualifiers.find("uniform") == std::string::npos || declaration.Number < 0)
        {
            continue;
        }
        const std::uint32_t binding = static_cast<std::uint32_t>(declaration.Number);
        if (declaration.Type.find("sampler") != std::string::npos)
        {
            Resource texture = Texture(random, declaration.Type, explored);
            texture.Number = binding;
            bound.Reference.push_back(texture);
            // Texture b has the handle handleBase + b, and images start 32 later. With a base of
            // 8, texture 3 is handle 11 and image 3 is handle 43.
            const Json* entry = reported("textures", [&](const Json& e) { return e.at("handle") == handleBase + binding; });
            if (entry != nullptr)
            {
                texture.Number = entry->at("binding").get<std::uint32_t>();
                // An entry marked separate binds the image without its sampler, which needs
                // another descriptor type for the same contents.
                texture.Type = entry->at("separate").get<bool>() ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                                                                 : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
                bound.Translated.push_back(texture);
            }
        }
        else if (declaration.Type.find("image") != std::string::npos)
        {
            Resource image;
            const bool buffer = declaration.Type.find("Buffer") != std::string::npos;
            image.Format = FormatOfGlsl(declaration.Format);
            image.Type = buffer ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
            image.Width = setup.Width;
            image.Height = setup.Height;
            if (declaration.Type.find("3D") != std::string::npos)
            {
                image.ViewType = VK_IMAGE_VIEW_TYPE_3D;
                image.Width = image.Height = 8;
                image.Depth = setup.Depth;
            }
            // A texel buffer is linear, so its length is the setup's width times its height.
            std::size_t texels = buffer ? std::size_t{setup.Width} * setup.Height
                                        : std::size_t{image.Width} * image.Height * image.Depth;
            image.Bytes = Texels(random, image.Format, texels, explored);
            if (explored)
            {
                KeepToLimits(image.Bytes, setup, Limit::Of::Image, binding, random);
            }
            image.Number = ImageBase + binding;
            const std::size_t referenceIndex = bound.Reference.size();
            bound.Reference.push_back(image);
            const std::uint32_t handle = handleBase + 32 + binding;
            // The first view of the image owns its memory and is compared.
            int owner = -1;
            // Adds one view of the image to Translated. The first call leaves SameAs at -1 and
            // records the pair to compare. Later calls set SameAs to the index of that first view,
            // so they name its memory instead of standing for separate contents.
            auto addView = [&](const Json& entry, auto&& adjust)
            {
                usedBindings.insert(entry.at("binding").get<std::int64_t>());
                Resource view = image;
                view.Number = entry.at("binding").get<std::uint32_t>();
                adjust(view);
                view.SameAs = owner;
                if (owner < 0)
                {
                    owner = static_cast<int>(bound.Translated.size());
                    bound.Written.push_back({referenceIndex, bound.Translated.size()});
                }
                bound.Translated.push_back(view);
            };
            for (const Json& entry : report.at("images"))
            {
                if (entry.at("handle") == handle)
                {
                    // The memory keeps the source's format, while ViewFormat is the one the report
                    // gives, which can differ.
                    addView(entry, [&](Resource& view)
                            { view.ViewFormat = FormatOfReport(entry.at("format").get<std::string>(), image.Format); });
                }
            }
            // Size queries read the image through a texture binding.
            for (const Json& entry : report.at("textures"))
            {
                // Runs after the loop over the storage images, so that a storage view, if there is
                // one, becomes the owner.
                if (entry.at("handle") == handle)
                {
                    addView(entry,
                            [&](Resource& view)
                            {
                                view.Type = buffer ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
                                                   : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
                                view.Linear = false;
                            });
                }
            }
        }
    }

    // Storage buffers: binding b is a record at 0xa0 + 16 b from the stage's
    // base in constant buffer 0, a 64-bit address and a 32-bit size.
    std::vector<std::uint8_t> bank0(65536, 0);
    // A compute program reads its launch sizes where the guest driver puts
    // them: the workgroup size from 0x0, the number of groups from 0xc.
    if (localSize != nullptr)
    {
        for (std::size_t axis = 0; axis < 3; ++axis)
        {
            std::memcpy(bank0.data() + 4 * axis, &localSize[axis], 4);
            // Axis 1 goes to 0x4 and 0x10, the same places that CudaConstantBank0 uses.
            std::memcpy(bank0.data() + 0xc + 4 * axis, &setup.Groups[axis], 4);
        }
    }
    static const std::regex storage(R"(layout\s*\(\s*std430\s*,\s*binding\s*=\s*(\d+)\s*\)[^{;]*buffer\s+\w+\s*\{([^}]*)\})");
    // A block of integers only is compared bit for bit; one with floats (or
    // structures, which hold floats in these programs) with the float rule.
    static const std::regex member(R"((\w+)\s+\w+\s*(\[[^\]]*\])?\s*;)");
    auto integersOnly = [](const std::string& members)
    {
        static const std::regex integer(R"(u?int|[iu]vec[234]|bool)");
        for (auto field = std::sregex_iterator(members.begin(), members.end(), member);
             field != std::sregex_iterator(); ++field)
        {
            // The whole type name has to match, so a structure's name or a float type makes the
            // block count as not integer.
            if (!std::regex_match((*field)[1].str(), integer))
            {
                return false;
            }
        }
        return true;
    };
    for (auto match = std::sregex_iterator(source.begin(), source.end(), storage); match != std::sregex_iterator();
         ++match)
    {
        const std::uint32_t binding = static_cast<std::uint32_t>(std::stoi((*match)[1]));
        Resource buffer;
        buffer.Type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        const std::string members = (*match)[2];
        buffer.Bytes = BufferBytes(random, StorageBufferBytes, inputs, setup, Limit::Of::StorageBlock, binding,
                                   HoldsDoubleMembers(members));
        buffer.Number = BufferBase + binding;
        // A storage buffer has no texel format; the field tells which comparison rule applies.
        buffer.Format = integersOnly(members) ? VK_FORMAT_R32_UINT : VK_FORMAT_R32_SFLOAT;
        // `handleBase` counts 32-bit words, hence the factor 4. With a base of 8, binding 2 has
        // its record at 32 + 160 + 32 = 224.
        const std::size_t record = 4 * handleBase + 0xa0 + 16 * binding;
        // Places the buffers 4 GiB apart, binding 0 at 0x100000000 and binding 1 at 0x200000000,
        // so their address ranges do not meet and none starts at zero.
        const std::uint64_t address = 0x100000000ull * (binding + 1);
        const std::uint32_t size = StorageBufferBytes;
        std::memcpy(bank0.data() + record, &address, 8);
        std::memcpy(bank0.data() + record + 8, &size, 4);
        const std::size_t referenceIndex = bound.Reference.size();
        bound.Reference.push_back(buffer);
        // The report counts cb_offset in words, so it is scaled to bytes before it is compared
        // with the record.
        const Json* entry = reported("sbufs", [&](const Json& e)
                                     { return e.at("cb_slot") == 0 && 4 * e.at("cb_offset").get<std::size_t>() == record; });
        if (entry != nullptr)
        {
            buffer.Number = entry->at("binding").get<std::uint32_t>();
            bound.Written.push_back({referenceIndex, bound.Translated.size()});
            bound.Translated.push_back(buffer);
        }
    }

    // Constant buffers 0 (host values) and 1 (the compiler's constants).
    for (const Json& entry : report.at("cbufs"))
    {
        const std::int64_t slot = entry.at("slot").get<std::int64_t>();
        // Slots from 2 up are the source's uniform blocks, handled above.
        if (slot > 1)
        {
            continue;
        }
        Resource buffer;
        buffer.Type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        buffer.Number = entry.at("binding").get<std::uint32_t>();
        // Copies the bank, so this loop has to come after the one that writes the storage buffer
        // records into it.
        buffer.Bytes = bank0;
        if (slot == 1)
        {
            buffer.Bytes.assign(bank0.size(), 0);
            // Two hexadecimal digits make one byte: "0000803f" sets 00 00 80 3f. An odd last digit
            // and digits past the buffer's end are ignored, and bytes without digits stay zero.
            for (std::size_t index = 0; index + 1 < c1Hex.size() && index / 2 < buffer.Bytes.size(); index += 2)
            {
                buffer.Bytes[index / 2] = static_cast<std::uint8_t>(std::stoi(c1Hex.substr(index, 2), nullptr, 16));
            }
            // A fragment program that takes derivatives keeps 16 bytes of
            // helper constants here, which the compiler leaves zero and the
            // guest driver fills: the first is the factor of every vertical
            // derivative (dFdy(v) is Ddy(v * factor)), +1 for a target whose
            // rows run down the screen, as the host's do.
            if (handleBase == FragmentHandleBase && c1Hex.size() == 32)
            {
                const float factor = 1.0f;
                std::memcpy(buffer.Bytes.data(), &factor, 4);
            }
        }
        usedBindings.insert(buffer.Number);
        bound.Translated.push_back(buffer);
    }
    // The support buffer is added to the translated side alone, at binding 0, with values for a
    // target of 32 pixels.
    Resource support;
    support.Type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    support.Number = 0;
    support.Bytes = SupportBufferBytes(32);
    bound.Translated.push_back(support);

    for (const char* list : {"cbufs", "sbufs", "textures", "images"})
    {
        for (const Json& entry : report.at(list))
        {
            // An entry that nothing above claimed would leave the translated program with an
            // unbound descriptor. If there are several, Failure keeps the last one.
            if (!usedBindings.contains(entry.at("binding").get<std::int64_t>()))
            {
                bound.Failure = std::string("no guest resource for the report's ") + list + " entry " + entry.dump();
            }
        }
    }
    return bound;
}

// Returns the first problem found, or "" if module and text both hold up. `compiled` receives the
// module built from the text. Requiring equal bindings lets one list of resources serve both
// forms.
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

// Guest instructions that load R0 to R7 from a row of constant buffer 1 chosen by the value read
// into R21. They have to run before the code that uses those registers, and they overwrite R20 and
// R21.
std::vector<std::uint64_t> RegisterLoadsFromConstantBuffer1()
{
    using Quelmar::Graphics::Shader::Instructions::InstEmit;
    std::vector<std::uint64_t> code = {Encode(&InstEmit::S2r).Rd(21).Bits(20, 8, 0x21),
                                       Encode(&InstEmit::ShlI).Rd(20).Ra(21).Imm20(5)};
    for (std::uint32_t pair = 0; pair < 4; ++pair)
    {
        // Each load fills two registers: pair 3 writes R6 and R7 from byte 24 of the row. The
        // shift by 5 above makes a row 32 bytes, the spacing that RegisterInputs uses.
        code.push_back(
            Encode(&InstEmit::Ldc).Rd(2 * pair).Ra(20).Bits(20, 16, 8 * pair).Bits(36, 5, 1).Bits(48, 3, 5));
    }
    return code;
}

// Lays out the buffer that those loads read, with eight words for each invocation.
std::vector<std::uint8_t> RegisterInputs(std::uint32_t invocations,
                                         const std::function<std::array<std::uint32_t, 8>(std::uint32_t)>& registers)
{
    std::vector<std::uint8_t> bytes(65536, 0);
    // The 65536 bytes hold 2048 rows. Invocations beyond that get no row, and unused rows stay
    // zero.
    for (std::uint32_t i = 0; i < invocations && 32 * (i + 1) <= bytes.size(); ++i)
    {
        const std::array<std::uint32_t, 8> values = registers(i);
        std::memcpy(bytes.data() + 32 * i, values.data(), 32);
    }
    return bytes;
}

} // namespace KorvaneTest::Execution

