// The translator against the public corpus, one whole request at a time
// (reading the request and the program, the translation, writing the module
// and its report), in-process:
//  - BM_Request/<program>: every 64-bit and sm86 corpus program, and the
//    further sm86 kernels built here (tests/data/sm86_more, named
//    "sm86_more_<kernel>");
//  - BM_Glslang/<program>: glslang compiling the same program's GLSL source
//    to SPIR-V for Vulkan, where the corpus has one (for the further kernels,
//    their GLSL ports);
//  - BM_CorpusRatio: both side by side in one run, reporting the median
//    request time and the median, 90th percentile and largest ratio of the
//    translation's time to glslang's, over all programs and over the further
//    kernels alone (per program table on stderr);
//  - BM_Growth/<copies>: a real program chained 1, 4, 16 and 64 times;
//  - BM_ServiceMemory100000: the resident size of a service run of 100,000
//    requests, sampled as it goes: growth after the first tenth shows
//    something of a job outliving it.
#include "korvane_qelto/DoduQelto.h"
#include "Quelmar.Graphics.Shader/Decoders/InstName.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#ifdef KORVANE_BENCH_GLSLANG
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace
{

using korvane_qelto::DoduQelto;
using Quelmar::Graphics::Shader::Decoders::InstName;
using Quelmar::Graphics::Shader::Decoders::InstTable;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const fs::path Maxwell = fs::path(KORVANE_DATA_DIR) / "maxwell";
const fs::path Sm86 = fs::path(KORVANE_DATA_DIR) / "sm86";
const fs::path Sm86More = fs::path(KORVANE_DATA_DIR) / "sm86_more";

struct CorpusProgram
{
    std::string Name;
    Json Job;            // the job, "code" an absolute path
    fs::path GlslSource; // empty when the corpus has none
    bool BuiltHere = false; // one of the further kernels, not of the public corpus
};

std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The jobs of a folder's jobs.json, each named its key after the prefix,
// with the GLSL source named after the key where the folder has one.
void AddJobs(const fs::path& folder, const std::string& prefix, bool builtHere, std::vector<CorpusProgram>& list)
{
    std::ifstream jobs(folder / "jobs.json");
    for (Json job : Json::parse(jobs))
    {
        CorpusProgram program;
        const std::string key = job["key"].get<std::string>();
        program.Name = prefix + key;
        job["key"] = program.Name;
        job["code"] = (folder / job["code"].get<std::string>()).string();
        program.Job = job;
        for (const char* extension : {".vert", ".tesc", ".tese", ".geom", ".frag", ".comp"})
        {
            if (fs::exists(folder / (key + extension)))
            {
                program.GlslSource = folder / (key + extension);
            }
        }
        program.BuiltHere = builtHere;
        list.push_back(std::move(program));
    }
}

const std::vector<CorpusProgram>& Corpus()
{
    static const std::vector<CorpusProgram> programs = [] {
        std::vector<CorpusProgram> list;
        AddJobs(Maxwell, "", false, list);
        std::vector<fs::path> kernels;
        for (const auto& entry : fs::directory_iterator(Sm86))
        {
            const std::string file = entry.path().filename().string();
            if (file.size() > 12 && file.ends_with(".params.json"))
            {
                kernels.push_back(entry.path());
            }
        }
        std::sort(kernels.begin(), kernels.end());
        for (const fs::path& params : kernels)
        {
            std::ifstream file(params);
            const Json description = Json::parse(file);
            const std::string name = params.filename().string().substr(0, params.filename().string().size() - 12);
            CorpusProgram program;
            program.Name = "sm86_" + name;
            program.Job = {{"key", program.Name},
                           {"code", (Sm86 / (name + ".bin")).string()},
                           {"sm86", true},
                           {"stage", "cs"},
                           {"local", description["launch"]["block"]}};
            list.push_back(std::move(program));
        }
        AddJobs(Sm86More, "sm86_more_", true, list);
        return list;
    }();
    return programs;
}

// The run's own output folder (one per process, so that runs side by side
// do not write into or remove each other's), removed at exit.
struct RunFolder
{
    fs::path Path;
    RunFolder()
        : Path(fs::temp_directory_path() / ("korvane_qelto_corpus_bench_" + std::to_string(getpid())))
    {
        fs::remove_all(Path);
        fs::create_directories(Path);
    }
    ~RunFolder()
    {
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
};

const fs::path& OutputFolder()
{
    static const RunFolder folder;
    return folder.Path;
}

std::string RequestLine(const Json& job)
{
    Json request = {{"job", job}, {"out", OutputFolder().string()}};
    return request.dump() + "\n";
}

// One service run over the given request lines; the replies.
std::string Serve(const std::string& requests)
{
    std::istringstream in(requests);
    std::ostringstream out;
    std::ostringstream err;
    DoduQelto program(in, out, err);
    const std::vector<std::string> arguments = {"--serve"};
    program.Main(arguments);
    return out.str();
}

bool AllOk(const std::string& replies)
{
    std::istringstream lines(replies);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.rfind("ok ", 0) != 0)
        {
            return false;
        }
    }
    return true;
}

#ifdef KORVANE_BENCH_GLSLANG
EShLanguage StageOf(const fs::path& source)
{
    static const std::map<std::string, EShLanguage> stages = {
        {".vert", EShLangVertex}, {".tesc", EShLangTessControl}, {".tese", EShLangTessEvaluation},
        {".geom", EShLangGeometry}, {".frag", EShLangFragment},   {".comp", EShLangCompute}};
    return stages.at(source.extension().string());
}

// glslang compiling a GLSL source to SPIR-V, as a host would: for Vulkan
// 1.1, or for OpenGL where the source is written for it (gl_VertexID and
// gl_InstanceID); the module's size in words, or none when it does not
// compile for that client.
std::optional<std::size_t> TryCompileGlsl(const std::string& text, EShLanguage stage, bool openGl)
{
    static const bool initialised = glslang::InitializeProcess();
    (void)initialised;
    const char* strings[] = {text.c_str()};
    glslang::TShader shader(stage);
    shader.setStrings(strings, 1);
    if (openGl)
    {
        shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientOpenGL, 100);
        shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
    }
    else
    {
        shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 100);
        shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
    }
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
    const auto messages =
        static_cast<EShMessages>(openGl ? EShMsgSpvRules : EShMsgSpvRules | EShMsgVulkanRules);
    if (!shader.parse(GetDefaultResources(), 460, false, messages))
    {
        return std::nullopt;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages))
    {
        return std::nullopt;
    }
    std::vector<unsigned int> spirv;
    glslang::SpvOptions options;
    glslang::GlslangToSpv(*program.getIntermediate(stage), spirv, &options);
    return spirv.size();
}

// Whether the source is one written for OpenGL (it does not compile for
// Vulkan but does for OpenGL).
bool IsOpenGlSource(const std::string& text, EShLanguage stage)
{
    return !TryCompileGlsl(text, stage, false) && TryCompileGlsl(text, stage, true);
}

std::size_t CompileGlsl(const std::string& text, EShLanguage stage, bool openGl)
{
    if (std::optional<std::size_t> words = TryCompileGlsl(text, stage, openGl))
    {
        return *words;
    }
    throw std::runtime_error("glslang could not compile a corpus source");
}
#endif

double ThreadMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The median of repeated timings of work, in microseconds of this thread's
// processor time: on a shared machine the wall clock mostly measures the
// other processes. Both sides of a comparison run on this thread alone.
template <typename Work> double MedianMicroseconds(int repeats, Work&& work)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; i++)
    {
        const double start = ThreadMicroseconds();
        work();
        times.push_back(ThreadMicroseconds() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double Quantile(std::vector<double> values, double q)
{
    if (values.empty())
    {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // Nearest rank.
    std::size_t rank = static_cast<std::size_t>(q * static_cast<double>(values.size()) + 0.999999);
    rank = std::clamp<std::size_t>(rank, 1, values.size());
    return values[rank - 1];
}

void BM_Request(benchmark::State& state, const CorpusProgram* program)
{
    const std::string request = RequestLine(program->Job);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Serve(request));
    }
    state.counters["ok"] = AllOk(Serve(request)) ? 1 : 0;
}

#ifdef KORVANE_BENCH_GLSLANG
void BM_Glslang(benchmark::State& state, const CorpusProgram* program)
{
    const std::string text = ReadText(program->GlslSource);
    const EShLanguage stage = StageOf(program->GlslSource);
    const bool openGl = IsOpenGlSource(text, stage);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(CompileGlsl(text, stage, openGl));
    }
}
#endif

// Both side by side in one run. Each figure is the median of many repeats
// after a warm-up; the ratio is the translation's time over glslang's, taken
// into the figures for the programs translated (not refused). The "more_"
// figures are those of the further kernels built here alone.
void BM_CorpusRatio(benchmark::State& state)
{
    constexpr int Repeats = 41;
    std::vector<double> requestTimes;
    std::vector<double> ratios;
    std::vector<double> moreRatios; // the further kernels' alone
    std::string table = "program                        request_us  glslang_us  ratio  ok\n";
    for (auto _ : state)
    {
        requestTimes.clear();
        ratios.clear();
        moreRatios.clear();
        for (const CorpusProgram& program : Corpus())
        {
            const std::string request = RequestLine(program.Job);
            const bool ok = AllOk(Serve(request));
            const double request_us = MedianMicroseconds(Repeats, [&] { benchmark::DoNotOptimize(Serve(request)); });
            requestTimes.push_back(request_us);
            char line[160];
            std::snprintf(line, sizeof line, "%-30s %10.1f", program.Name.c_str(), request_us);
            table += line;
#ifdef KORVANE_BENCH_GLSLANG
            if (!program.GlslSource.empty())
            {
                const std::string text = ReadText(program.GlslSource);
                const EShLanguage stage = StageOf(program.GlslSource);
                const bool openGl = IsOpenGlSource(text, stage);
                CompileGlsl(text, stage, openGl);
                const double glslang_us = MedianMicroseconds(
                    Repeats, [&] { benchmark::DoNotOptimize(CompileGlsl(text, stage, openGl)); });
                // A refused request stops early: its time is no translation's.
                if (ok)
                {
                    ratios.push_back(request_us / glslang_us);
                    if (program.BuiltHere)
                    {
                        moreRatios.push_back(request_us / glslang_us);
                    }
                }
                std::snprintf(line, sizeof line, "  %10.1f  %5.3f", glslang_us, request_us / glslang_us);
                table += line;
            }
            else
#endif
            {
                table += "           -      -";
            }
            table += ok ? "  ok\n" : "  refused\n";
        }
    }
    std::fprintf(stderr, "%s", table.c_str());
    state.counters["programs"] = static_cast<double>(requestTimes.size());
    state.counters["median_request_us"] = Quantile(requestTimes, 0.5);
    state.counters["compared"] = static_cast<double>(ratios.size());
    state.counters["median_ratio"] = Quantile(ratios, 0.5);
    state.counters["p90_ratio"] = Quantile(ratios, 0.9);
    state.counters["max_ratio"] = Quantile(ratios, 1.0);
    state.counters["more_compared"] = static_cast<double>(moreRatios.size());
    state.counters["more_median_ratio"] = Quantile(moreRatios, 0.5);
    state.counters["more_p90_ratio"] = Quantile(moreRatios, 0.9);
    state.counters["more_max_ratio"] = Quantile(moreRatios, 1.0);
}
BENCHMARK(BM_CorpusRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

// A program made of copies of a real one, each running on into the next:
// every copy but the last has its final EXIT, and whatever follows it in the
// code, turned into NOPs, and the next copy starts at the next 32-byte group
// so every relative branch keeps its target within its own copy.
std::vector<std::uint8_t> Chained(const std::vector<std::uint8_t>& program, std::size_t header, int copies)
{
    const std::size_t codeSize = program.size() - header;
    if (codeSize % 32 != 0)
    {
        throw std::runtime_error("code is not made of whole 32-byte groups");
    }
    auto word = [&](std::size_t index) {
        std::uint64_t value = 0;
        std::memcpy(&value, program.data() + header + index * 8, 8);
        return value;
    };
    std::uint64_t nop = 0;
    std::optional<std::size_t> exit;
    for (std::size_t i = 0; i < codeSize / 8; i++)
    {
        if (i % 4 == 0)
        {
            continue; // scheduling word
        }
        const InstName name = InstTable::GetOp(i * 8, word(i)).Name;
        if (name == InstName::Exit && !exit.has_value())
        {
            // The final EXIT is the one followed only by the branch to
            // itself and padding.
            bool last = true;
            for (std::size_t j = i + 1; j < codeSize / 8 && last; j++)
            {
                if (j % 4 != 0 && InstTable::GetOp(j * 8, word(j)).Name == InstName::Exit)
                {
                    last = false;
                }
            }
            if (last)
            {
                exit = i;
            }
        }
        if (name == InstName::Nop && nop == 0)
        {
            nop = word(i);
        }
    }
    if (!exit.has_value() || nop == 0)
    {
        throw std::runtime_error("no final EXIT or no NOP to fill with");
    }
    // The copy's length: up to the end of the group of its final EXIT.
    const std::size_t copyWords = (*exit / 4 + 1) * 4;
    std::vector<std::uint8_t> chained(program.begin(), program.begin() + static_cast<std::ptrdiff_t>(header));
    for (int copy = 0; copy < copies; copy++)
    {
        const bool lastCopy = copy == copies - 1;
        const std::size_t words = lastCopy ? codeSize / 8 : copyWords;
        for (std::size_t i = 0; i < words; i++)
        {
            std::uint64_t value = word(i);
            if (!lastCopy && i >= *exit && i % 4 != 0)
            {
                value = nop;
            }
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
            chained.insert(chained.end(), bytes, bytes + 8);
        }
    }
    return chained;
}

// The chained program's request for copies of the named corpus program.
std::string GrowthRequest(const std::string& name, int copies)
{
    for (const CorpusProgram& program : Corpus())
    {
        if (program.Name != name)
        {
            continue;
        }
        const bool compute = program.Job.value("stage", "") == "cs";
        const std::vector<std::uint8_t> chained =
            Chained(ReadBytes(program.Job["code"].get<std::string>()), compute ? 0 : 80, copies);
        const fs::path code = OutputFolder() / (name + "_x" + std::to_string(copies) + ".bin");
        std::ofstream(code, std::ios::binary)
            .write(reinterpret_cast<const char*>(chained.data()), static_cast<std::streamsize>(chained.size()));
        Json job = program.Job;
        job["key"] = name + "_x" + std::to_string(copies);
        job["code"] = code.string();
        return RequestLine(job);
    }
    throw std::runtime_error("no corpus program " + name);
}

void BM_Growth(benchmark::State& state, const char* name)
{
    const int copies = static_cast<int>(state.range(0));
    const std::string request = GrowthRequest(name, copies);
    if (!AllOk(Serve(request)))
    {
        state.SkipWithError(("the chained program failed: " + Serve(request)).c_str());
        return;
    }
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Serve(request));
    }
    state.counters["copies"] = copies;
}
BENCHMARK_CAPTURE(BM_Growth, fs_material_switch, "fs_material_switch")
    ->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Growth, cs_local_array_sort, "cs_local_array_sort")
    ->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Growth, tes_quad_bezier, "tes_quad_bezier")
    ->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

// Resident size now, in KiB.
long ResidentKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("VmRSS:", 0) == 0)
        {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// 100,000 requests going round the corpus, served in batches of 10,000 by
// one service loop each (the requests of one batch are held in memory). The
// resident size and the allocator's bytes in use after the first batch
// against the last show growth.
void BM_ServiceMemory100000(benchmark::State& state)
{
    constexpr std::size_t Total = 100000;
    constexpr std::size_t Batch = 10000;
    std::vector<std::string> lines;
    for (const CorpusProgram& program : Corpus())
    {
        lines.push_back(RequestLine(program.Job));
    }
    std::vector<long> resident;
    std::vector<double> heap;
    for (auto _ : state)
    {
        for (std::size_t done = 0; done < Total; done += Batch)
        {
            {
                std::string requests;
                for (std::size_t i = done; i < done + Batch; i++)
                {
                    requests += lines[i % lines.size()];
                }
                benchmark::DoNotOptimize(Serve(requests).size());
            } // the requests and replies are gone before measuring
            resident.push_back(ResidentKib());
            heap.push_back(static_cast<double>(mallinfo2().uordblks) / 1024);
            std::fprintf(stderr, "after %zu requests: resident %ld KiB, heap in use %.1f KiB\n", done + Batch,
                         resident.back(), heap.back());
        }
    }
    state.counters["rss_after_10000_kib"] = static_cast<double>(resident.front());
    state.counters["rss_after_100000_kib"] = static_cast<double>(resident.back());
    state.counters["rss_growth_kib"] = static_cast<double>(resident.back() - resident.front());
    // Bytes the allocator holds for the program: growth here is something
    // kept, where resident growth may also be fragmentation.
    state.counters["heap_growth_kib"] = heap.back() - heap.front();
}
BENCHMARK(BM_ServiceMemory100000)->Iterations(1)->Unit(benchmark::kSecond);

// One benchmark per corpus program, registered at start-up. The process
// is set up as the translator's own main sets it up.
const bool Registered = [] {
    DoduQelto::ConfigureProcessMemory();
    for (const CorpusProgram& program : Corpus())
    {
        benchmark::RegisterBenchmark(("BM_Request/" + program.Name).c_str(), BM_Request, &program)
            ->Unit(benchmark::kMicrosecond);
#ifdef KORVANE_BENCH_GLSLANG
        if (!program.GlslSource.empty())
        {
            benchmark::RegisterBenchmark(("BM_Glslang/" + program.Name).c_str(), BM_Glslang, &program)
                ->Unit(benchmark::kMicrosecond);
        }
#endif
    }
    return true;
}();

} // namespace
