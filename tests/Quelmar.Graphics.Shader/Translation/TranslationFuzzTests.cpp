#include "../CodeGen/Glsl/GlslTestHarness.h"
#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"
#include "support/SpirvTools.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace KorvaneTest;

namespace
{

using Rng = std::mt19937_64;

// Translates this many mutated corpus programs to SPIR-V. The environment
// variable KORVANE_FUZZ_PROGRAMS asks for more (a longer local run);
// KORVANE_FUZZ_VALIDATE_EVERY=<n> validates one module in n;
// KORVANE_FUZZ_SEED=<n> starts the generator elsewhere;
// KORVANE_FUZZ_ONLY=<index> translates only that program and prints it;
// KORVANE_FUZZ_GLSL=1 also translates every mutant to GLSL (OpenGL host)
// and compiles the texts it validates, one in n as for the modules.
constexpr int DefaultProgramCount = 5000;

// One module in this many goes through the validator, which costs more than
// the translation itself.
constexpr int ValidateEvery = 10;

// How a guest program may make its translation fail: its code runs out or
// points outside itself, a branch lands where its block cannot be split,
// its header is cut short or names no graphics stage, a geometry header
// names no output primitive, a conversion's format field names no format,
// or it would take more work to decode than a decode may spend. One more waits for a pass not built yet: texel offsets that are
// not constants (the texture pass turns them into coordinate arithmetic). Every other problem of
// a program must become a note; any other failure is a fault of the library.
struct AllowedFailure
{
    const char* Phase;
    const char* Kind;
    const char* MessageStart;
};
const AllowedFailure AllowedFailures[] = {
    {"decoding", "ArgumentOutOfRangeException", ""},
    {"decoding", "IndexOutOfRangeException", "The code ends inside a block, at byte "},
    {"decoding", "IndexOutOfRangeException", "The program is shorter than its 80-byte header."},
    {"decoding", "ArgumentException", "Can't split at right block address."},
    {"decoding", "InvalidOperationException", "Invalid shader stage "},
    {"decoding", "InvalidOperationException", "The program is too large to decode: "},
    {"decoding", "InvalidOperationException", "The program's control flow is too complex to decode: "},
    {"translation", "InvalidOperationException", "Invalid output topology "},
    {"translation", "ArgumentException", "Invalid floating point type "},
    {"translation", "ArgumentException", "The type "},
    {"translation", "InvalidOperationException", "The texel offset of a texture operation must be a constant."},
};

bool IsAllowed(const std::string& phase, const Quelmar::Common::Exception& failure)
{
    for (const AllowedFailure& allowed : AllowedFailures)
    {
        if (phase == allowed.Phase && std::string(failure.KindName()) == allowed.Kind &&
            failure.Message().rfind(allowed.MessageStart, 0) == 0)
        {
            return true;
        }
    }
    return false;
}

// The validator's word for a module whose calls recurse, which the library
// translates as the guest wrote it (a call into its own function) and the
// translator program then refuses.
constexpr const char* RecursionComplaint = "Entry points may not have a call graph with cycles.";

// A translation slower than this is taken for a hang.
constexpr double SlowestAllowedSeconds = 20.0;

int EnvironmentNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

std::uint64_t Pick(Rng& rng, std::uint64_t bound)
{
    return bound == 0 ? 0 : std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(rng);
}

bool Chance(Rng& rng, int percent)
{
    return static_cast<int>(Pick(rng, 100)) < percent;
}

struct Seed
{
    const CorpusProgram* Program;
    std::vector<std::uint8_t> Header; // 80 bytes for graphics, empty for compute
    std::vector<std::uint64_t> Words; // code
    std::vector<std::uint8_t> C1;
};

std::vector<Seed> LoadSeeds()
{
    std::vector<Seed> seeds;
    for (const CorpusProgram& program : MaxwellCorpus())
    {
        const std::vector<std::uint8_t> bytes = program.LoadBinary();
        Seed seed{&program, {}, {}, program.ConstantBuffer1()};
        const std::size_t start = program.CodeStart();
        seed.Header.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start));
        for (std::size_t i = start; i + 8 <= bytes.size(); i += 8)
        {
            std::uint64_t word = 0;
            for (int b = 0; b < 8; b++)
            {
                word |= static_cast<std::uint64_t>(bytes[i + b]) << (8 * b);
            }
            seed.Words.push_back(word);
        }
        seeds.push_back(std::move(seed));
    }
    return seeds;
}

struct Mutant
{
    std::string Origin; // the corpus program and what was done to it
    bool Compute = false;
    TranslationFlags Flags = TranslationFlags::None;
    std::vector<std::uint8_t> Code; // header (graphics) and code
    std::vector<std::uint8_t> C1;
    bool Float64 = true;
    bool ReducedPrecision = false;
    bool ZeroLocals = false;
};

// Corpus programs with a few mutations each: bits flipped in instruction
// words, instruction words swapped, duplicated, replaced by random words or
// by instruction words of other programs or inserted again, branches and
// pushes given new targets, header bytes changed, the code cut short.
// Scheduling words (the first of each 32-byte group) are otherwise left
// alone, so most instructions stay decodable.
class MutantGenerator
{
public:
    explicit MutantGenerator(std::uint64_t seed) : rng_(seed), seeds_(LoadSeeds()) {}

    Mutant Next()
    {
        const Seed& seed = seeds_[Pick(rng_, seeds_.size())];
        Mutant mutant;
        mutant.Origin = std::string(seed.Program->Name);
        mutant.Compute = seed.Program->Stage == ShaderStage::Compute;
        mutant.C1 = seed.C1;
        std::vector<std::uint8_t> header = seed.Header;
        std::vector<std::uint64_t> words = seed.Words;

        const int mutations = 1 + static_cast<int>(Pick(rng_, Chance(rng_, 70) ? 3 : 12));
        for (int m = 0; m < mutations; m++)
        {
            const std::size_t i = InstructionIndex(words);
            const std::size_t j = InstructionIndex(words);
            switch (Pick(rng_, 10))
            {
            case 0:
            case 1:
            case 2: {
                const std::uint64_t bit = Pick(rng_, 64);
                words[i] ^= std::uint64_t{1} << bit;
                Describe(" flip " + std::to_string(i) + ":" + std::to_string(bit));
                break;
            }
            case 3:
                std::swap(words[i], words[j]);
                Describe(" swap " + std::to_string(i) + "," + std::to_string(j));
                break;
            case 4:
                words[j] = words[i];
                Describe(" copy " + std::to_string(i) + ">" + std::to_string(j));
                break;
            case 5:
                words[i] = rng_();
                Describe(" random " + std::to_string(i));
                break;
            case 6:
            case 7: {
                // An instruction of another program, often of another stage.
                const Seed& donor = seeds_[Pick(rng_, seeds_.size())];
                const std::size_t k = InstructionIndex(donor.Words);
                words[i] = donor.Words[k];
                Describe(" from " + std::string(donor.Program->Name) + ":" + std::to_string(k) + ">" +
                         std::to_string(i));
                break;
            }
            case 8:
                if (Chance(rng_, 50))
                {
                    Retarget(words, i);
                }
                else if (!header.empty())
                {
                    const std::size_t at = Pick(rng_, header.size());
                    if (Chance(rng_, 50))
                    {
                        header[at] ^= static_cast<std::uint8_t>(1u << Pick(rng_, 8));
                    }
                    else
                    {
                        header[at] = static_cast<std::uint8_t>(Pick(rng_, 256));
                    }
                    Describe(" header " + std::to_string(at));
                }
                break;
            default:
                // A word of the program inserted again: everything after it
                // moves by one word, so relative targets land elsewhere and
                // scheduling words among the instructions.
                if (words.size() > 1)
                {
                    words.insert(words.begin() + static_cast<std::ptrdiff_t>(j), words[i]);
                    Describe(" insert " + std::to_string(i) + ">" + std::to_string(j));
                }
                break;
            }
        }

        for (std::uint8_t byte : header)
        {
            mutant.Code.push_back(byte);
        }
        for (std::uint64_t word : words)
        {
            for (int b = 0; b < 8; b++)
            {
                mutant.Code.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
            }
        }
        if (Chance(rng_, 12))
        {
            // Cut short, possibly inside a word or inside the header.
            const std::size_t size = Chance(rng_, 90) ? header.size() + Pick(rng_, words.size() * 8 + 1)
                                                      : Pick(rng_, mutant.Code.size() + 1);
            mutant.Code.resize(size);
            Describe(" cut " + std::to_string(size));
        }
        if (Chance(rng_, 10))
        {
            mutant.C1.resize(Pick(rng_, 65));
            for (std::uint8_t& byte : mutant.C1)
            {
                byte = static_cast<std::uint8_t>(Pick(rng_, 256));
            }
            Describe(" c1 " + std::to_string(mutant.C1.size()));
        }
        mutant.Flags = mutant.Compute ? TranslationFlags::Compute : TranslationFlags::None;
        if (Chance(rng_, 50))
        {
            mutant.Flags |= TranslationFlags::DebugMode;
        }
        mutant.Float64 = !Chance(rng_, 10);
        mutant.ReducedPrecision = Chance(rng_, 10);
        mutant.ZeroLocals = Chance(rng_, 10);
        mutant.Origin += description_;
        description_.clear();
        return mutant;
    }

private:
    // Any word that is not a scheduling word.
    std::size_t InstructionIndex(const std::vector<std::uint64_t>& words)
    {
        std::size_t i = Pick(rng_, words.size());
        if (i % 4 == 0)
        {
            i = i + 1 < words.size() ? i + 1 : i;
        }
        return i;
    }

    // A branch, call or push near `from` gets a new target: an instruction
    // of the program (or, rarely, just past it).
    void Retarget(std::vector<std::uint64_t>& words, std::size_t from)
    {
        using namespace Quelmar::Graphics::Shader::Decoders;
        for (std::size_t n = 0; n < words.size(); n++)
        {
            const std::size_t i = (from + n) % words.size();
            const InstOp op = InstTable::GetOp(i * 8, words[i]);
            const bool steers = HasFlag(op.Props, InstProps::Bra) || op.Name == InstName::Pbk ||
                                op.Name == InstName::Pcnt || op.Name == InstName::Ssy;
            if (i % 4 == 0 || !steers)
            {
                continue;
            }
            const std::size_t target = InstructionIndex(words) + (Chance(rng_, 5) ? words.size() : 0);
            const auto offset = static_cast<std::int64_t>(target * 8) - static_cast<std::int64_t>(i * 8 + 8);
            const std::uint64_t field = static_cast<std::uint64_t>(offset) & 0xFFFFFF;
            words[i] = (words[i] & ~(std::uint64_t{0xFFFFFF} << 20)) | field << 20;
            Describe(" retarget " + std::to_string(i) + ">" + std::to_string(target));
            return;
        }
    }

    void Describe(const std::string& text) { description_ += text; }

    Rng rng_;
    std::vector<Seed> seeds_;
    std::string description_;
};

struct FailureKind
{
    int Count = 0;
    std::string FirstProgram;
};

// A message without its numbers, so that one fault or failure seen in many
// programs is counted once.
std::string FaultKey(const std::string& message)
{
    std::string line = message.substr(0, message.find('\n'));
    std::string key;
    for (char c : line)
    {
        if (c >= '0' && c <= '9')
        {
            if (key.empty() || key.back() != '#')
            {
                key += '#';
            }
            continue;
        }
        key += c;
    }
    return key;
}

// The compiler's first error line of a message (its first line names the
// file).
std::string GlslErrorLine(const std::string& message)
{
    const std::size_t at = message.find("ERROR:");
    return at == std::string::npos ? message : message.substr(at);
}

void Count(std::map<std::string, FailureKind>& kinds, const std::string& key, const std::string& program)
{
    FailureKind& kind = kinds[key];
    if (kind.Count++ == 0)
    {
        kind.FirstProgram = program;
    }
}

void Print(const char* title, const std::map<std::string, FailureKind>& kinds)
{
    if (!kinds.empty())
    {
        std::printf("%s\n", title);
    }
    for (const auto& [message, kind] : kinds)
    {
        std::printf("  %5d x %s\n          first: %s\n", kind.Count, message.c_str(), kind.FirstProgram.c_str());
    }
}

// What one target's translations came to over a run.
struct TargetTally
{
    const char* Name; // "" for SPIR-V, "glsl " for GLSL: prefixes the keys
    int Translated = 0;
    int Validated = 0;
    int Failed = 0;
};

struct RunRecord
{
    double Slowest = 0;
    std::string SlowestProgram;
    std::map<std::string, FailureKind> Failures; // "phase: Kind: first line of the message"
    std::map<std::string, FailureKind> Faults;   // invalid modules or texts, failures of other kinds
};

// Decodes and translates one mutant for one target, on an accessor of its
// own. A failure is counted as allowed or as a fault; the result is empty
// then. The time taken goes to `seconds`.
std::optional<ShaderProgram> TranslateMutant(const Mutant& mutant, TargetLanguage language, std::int32_t graphicsApi,
                                             const std::string& name, TargetTally& tally, RunRecord& record,
                                             double& seconds)
{
    FakeGpuAccessor accessor(mutant.Code);
    accessor.ConstantBuffer1 = mutant.C1;
    accessor.SupportsShaderFloat64 = mutant.Float64;
    accessor.ReducedPrecision = mutant.ReducedPrecision;
    accessor.ZeroLocals = mutant.ZeroLocals;

    const auto started = std::chrono::steady_clock::now();
    std::optional<ShaderProgram> result;
    const char* phase = "decoding";
    try
    {
        auto context = Translator::DecodeShader(0, accessor, TranslationOptions{language, graphicsApi, mutant.Flags});
        phase = "translation";
        result = context->Translate(false);
        tally.Translated++;
    }
    catch (const Quelmar::Common::Exception& e)
    {
        const std::string key = std::string(tally.Name) + phase + ": " + e.KindName() + ": " +
                                FaultKey(std::string(e.FirstLine()));
        if (IsAllowed(phase, e))
        {
            Count(record.Failures, key, name);
            tally.Failed++;
        }
        else
        {
            Count(record.Faults, "undocumented failure in " + key, name);
        }
    }
    catch (const std::exception& e)
    {
        Count(record.Faults,
              std::string(tally.Name) + phase + ": failure outside the library's kinds: " + e.what(), name);
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (seconds > record.Slowest)
    {
        record.Slowest = seconds;
        record.SlowestProgram = std::string(tally.Name) + name;
    }
    return result;
}

// The compiler's limits raised where a host's are above its defaults: the
// pool arrays of 32768 textures or images that bindless handles index, and
// the up to 4095 vertices a geometry header may ask for.
const std::vector<std::pair<std::string, int>> HostLimits = {
    {"MaxCombinedTextureImageUnits", 65536},
    {"MaxImageUnits", 65536},
    {"MaxCombinedImageUnitsAndFragmentOutputs", 65536},
    {"MaxGeometryOutputVertices", 4096},
    {"MaxGeometryTotalOutputComponents", 65536 * 4},
};

// The installed compiler lacks GL_EXT_texture_shadow_lod: a shadow sample
// on an array, cube or cube-array sampler with an explicit level, a bias or
// an offset finds no function there, though the text is right.
bool IsShadowLodGap(const std::string& problem, const std::string& text)
{
    const std::string error = GlslErrorLine(problem);
    return error.find("no matching overloaded function found") != std::string::npos &&
           error.find("'texture") != std::string::npos &&
           (text.find("ArrayShadow ") != std::string::npos || text.find("CubeShadow ") != std::string::npos);
}

// GLSL texts waiting for the compiler, by stage: its start-up costs far
// more than a text, so one run checks many texts.
class PendingTexts
{
public:
    PendingTexts(RunRecord& record, std::size_t batchSize, bool print)
        : record_(record), batchSize_(batchSize), print_(print)
    {
    }

    void Add(const std::string& stage, const std::string& name, const std::string& text)
    {
        Batch& batch = batches_[stage];
        batch.Names.push_back(name);
        batch.Texts.push_back(text);
        if (batch.Texts.size() >= batchSize_)
        {
            Check(stage, batch);
        }
    }

    void CheckAll()
    {
        for (auto& [stage, batch] : batches_)
        {
            Check(stage, batch);
        }
    }

private:
    struct Batch
    {
        std::vector<std::string> Names;
        std::vector<std::string> Texts;
    };

    void Check(const std::string& stage, Batch& batch)
    {
        const std::vector<std::string> problems = ValidateGlslTexts(batch.Texts, stage, HostLimits);
        for (std::size_t i = 0; i < problems.size(); i++)
        {
            if (problems[i].empty())
            {
                continue;
            }
            if (IsShadowLodGap(problems[i], batch.Texts[i]))
            {
                Count(record_.Failures, "glsl known gap: shadow sample with a level, bias or offset on an array sampler",
                      batch.Names[i]);
                continue;
            }
            Count(record_.Faults, "invalid text: " + FaultKey(GlslErrorLine(problems[i])), batch.Names[i]);
            if (print_)
            {
                std::printf("%s\n%s\n", problems[i].c_str(), batch.Texts[i].c_str());
            }
        }
        batch = {};
    }

    RunRecord& record_;
    std::size_t batchSize_;
    bool print_;
    std::map<std::string, Batch> batches_;
};

TEST(TranslationFuzzTest, MutatedCorpusProgramsTranslateToValidModulesOrFailCleanly)
{
    const int only = EnvironmentNumber("KORVANE_FUZZ_ONLY", -1);
    const int count = only >= 0 ? only + 1 : EnvironmentNumber("KORVANE_FUZZ_PROGRAMS", DefaultProgramCount);
    const int validateEvery = std::max(1, EnvironmentNumber("KORVANE_FUZZ_VALIDATE_EVERY", ValidateEvery));
    const bool glsl = EnvironmentNumber("KORVANE_FUZZ_GLSL", 0) != 0;
    MutantGenerator generator(static_cast<std::uint64_t>(EnvironmentNumber("KORVANE_FUZZ_SEED", 0x5175)));

    TargetTally spirv{""};
    TargetTally text{"glsl "};
    RunRecord record;
    PendingTexts pending(record, only >= 0 ? 1 : 32, only >= 0);

    for (int index = 0; index < count; index++)
    {
        const Mutant mutant = generator.Next();
        if (only >= 0 && index != only)
        {
            continue;
        }
        const std::string name = "program " + std::to_string(index) + " (" + mutant.Origin + ")";
        if (only >= 0)
        {
            std::printf("%s\n", name.c_str());
        }

        double seconds = 0;
        std::optional<ShaderProgram> program =
            TranslateMutant(mutant, TargetLanguage::Spirv, 1, name, spirv, record, seconds);
        ASSERT_LT(seconds, SlowestAllowedSeconds) << name;
        if (program && (only >= 0 || spirv.Translated % validateEvery == 0))
        {
            ASSERT_TRUE(program->BinaryCode.has_value()) << name;
            spirv.Validated++;
            const std::string problem = ValidateSpirv(*program->BinaryCode);
            if (problem.find(RecursionComplaint) != std::string::npos)
            {
                // A call that reaches its own function again: the
                // translator program refuses such a module, as it must.
                Count(record.Failures, "refused: recursive call graph", name);
                spirv.Failed++;
            }
            else if (!problem.empty())
            {
                Count(record.Faults, "invalid module: " + FaultKey(problem), name);
                if (only >= 0)
                {
                    std::printf("%s\n%s\n", problem.c_str(), DisassembleSpirv(*program->BinaryCode, false).c_str());
                }
            }
        }

        if (!glsl)
        {
            continue;
        }
        // The text an OpenGL host asks for (graphics-API selector 0).
        program = TranslateMutant(mutant, TargetLanguage::Glsl, 0, name, text, record, seconds);
        ASSERT_LT(seconds, SlowestAllowedSeconds) << "glsl " << name;
        if (program && (only >= 0 || text.Translated % validateEvery == 0))
        {
            ASSERT_TRUE(program->Code.has_value()) << name;
            text.Validated++;
            pending.Add(GlslStageName(program->Info.Stage), name, *program->Code);
        }
    }
    pending.CheckAll();

    for (const TargetTally* tally : {&spirv, &text})
    {
        if (tally == &text && !glsl)
        {
            continue;
        }
        std::printf("%stranslated %d, validated %d, failed %d\n", tally->Name, tally->Translated, tally->Validated,
                    tally->Failed);
    }
    std::printf("slowest %.0f ms: %s\n", record.Slowest * 1000, record.SlowestProgram.c_str());
    Print("failures:", record.Failures);
    Print("faults:", record.Faults);
    EXPECT_TRUE(record.Faults.empty()) << record.Faults.size() << " kinds of fault, listed above";
    if (only < 0)
    {
        // Most mutants are still programs.
        EXPECT_GT(spirv.Translated, count / 2);
    }
}

// The fuzz run checks its texts in batches: an error must be pinned on the
// text that has it, and a warning must fail no text.
TEST(TranslationFuzzTest, GlslBatchCheckPinsEachErrorOnItsOwnText)
{
    struct Case
    {
        const char* Text;
        bool Fails;
    };
    const Case cases[] = {
        {"#version 450\nvoid main() {}\n", false},
        {"#version 450\nvoid main() { int x = y; }\n", true},
        {"#version 450\n#extension GL_NOT_AN_EXTENSION : enable\nvoid main() {}\n", false},
        {"#version 450\nout vec4 colour;\nvoid main() { colour = vec3(1.0); }\n", true},
        {"#version 450\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n", false},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases)
    {
        texts.push_back(c.Text);
    }
    const std::vector<std::string> messages = ValidateGlslTexts(texts, "frag");
    ASSERT_EQ(messages.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); i++)
    {
        EXPECT_EQ(!messages[i].empty(), cases[i].Fails) << i << ": " << messages[i];
        EXPECT_EQ(messages[i].empty(), ValidateGlsl(texts[i], "frag").empty()) << i;
    }
}

} // namespace
