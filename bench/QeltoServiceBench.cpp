// The translator program around the library: time per job in batch and in
// service mode (reading the job, the accessor, the recursion check, writing
// the module and its report), and the peak memory of a service run of
// 10,000 jobs, which shows whether anything of one job outlives it.
//
// The translation pass is a stand-in answering a fixed module, so the
// figures are the program's own cost; with KORVANE_BENCH_REAL_PASS set in the
// environment the library's pass runs instead (once code generation exists).
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Spv.Builder/Module.h"
#include "Spv.Builder/ModulePools.h"
#include "korvane_qelto/DoduQelto.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using korvane_qelto::DoduQelto;
namespace Spec = Spv::Specification;
namespace fs = std::filesystem;

// A compute module of a few dozen instructions, about what a small guest
// program becomes.
std::vector<std::uint8_t> SampleModule()
{
    Spv::Builder::ModulePools pools;
    Spv::Builder::Module m(0x00010300, pools);
    m.AddCapability(Spec::Capability::Shader);
    m.SetMemoryModel(Spec::AddressingModel::Logical, Spec::MemoryModel::GLSL450);
    Spv::Builder::Instruction* voidType = m.TypeVoid();
    Spv::Builder::Instruction* main =
        m.Function(voidType, Spec::FunctionControlMask::MaskNone, m.TypeFunction(voidType));
    m.AddFunction(main);
    m.AddLabel(m.Label());
    Spv::Builder::Instruction* u32 = m.TypeInt(32, 0);
    Spv::Builder::Instruction* value = m.Constant(u32, 1u);
    for (std::uint32_t i = 0; i < 32; i++)
    {
        value = m.IAdd(u32, value, m.Constant(u32, i));
    }
    m.Return();
    m.FunctionEnd();
    m.AddEntryPoint(Spec::ExecutionModel::GLCompute, main, "main", {});
    m.AddExecutionMode(main, Spec::ExecutionMode::LocalSize, {64u, 1u, 1u});
    return m.Generate();
}

DoduQelto::ShaderPass Pass()
{
    if (std::getenv("KORVANE_BENCH_REAL_PASS") != nullptr)
    {
        return DoduQelto::TranslateShader;
    }
    static const std::vector<std::uint8_t> module = SampleModule();
    return [](IGpuAccessor& accessor, Translation::TranslationOptions options) {
        // What a translation typically asks of the accessor.
        accessor.QueryComputeLocalSizeX();
        accessor.QuerySamplerType(0x5A, 2);
        accessor.CreateConstantBufferBinding(0);
        accessor.CreateTextureBinding(1, false);
        ShaderProgramInfo info({BufferDescriptor{0, 1, 0, 0, 0, 0}}, {},
                               {TextureDescriptor{0, 2, SamplerType::Texture2D, TextureFormat::Unknown, 2, 0x5A, 1,
                                                  false, TextureUsageFlags::None}},
                               {}, ShaderStage::Compute, 0, 0, 0, false, false, false, false, 0, 0);
        return ShaderProgram(std::move(info), options.TargetLanguage, module);
    };
}

struct Workspace
{
    fs::path Root;
    std::string Job;

    Workspace()
    {
        Root = fs::temp_directory_path() / "korvane_qelto_bench";
        fs::remove_all(Root);
        fs::create_directories(Root / "out");
        std::string code = KORVANE_SAMPLES_DIR "/cs_prefix_sum.bin";
        Job = R"({"key": "job", "code": ")" + code +
              R"(", "stage": "cs", "local": [512, 1, 1], "shared": 4096, "tex": {"0": "2d"}})";
    }
    ~Workspace() { fs::remove_all(Root); }

    std::string Requests(std::size_t count) const
    {
        std::string line = R"({"job": )" + Job + R"(, "out": ")" + (Root / "out").string() + "\"}\n";
        std::string text;
        text.reserve(line.size() * count);
        for (std::size_t i = 0; i < count; i++)
        {
            text += line;
        }
        return text;
    }
};

void BM_ServiceJob(benchmark::State& state)
{
    Workspace workspace;
    const std::size_t jobs = static_cast<std::size_t>(state.range(0));
    const std::string requests = workspace.Requests(jobs);
    std::vector<std::string> arguments = {"--serve"};
    for (auto _ : state)
    {
        std::istringstream in(requests);
        std::ostringstream out;
        std::ostringstream err;
        DoduQelto program(in, out, err, Pass());
        benchmark::DoNotOptimize(program.Main(arguments));
        if (out.str().rfind("ok ", 0) != 0)
        {
            state.SkipWithError(("the job failed: " + out.str().substr(0, out.str().find('\n'))).c_str());
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * jobs));
    state.counters["per_job"] = benchmark::Counter(static_cast<double>(state.iterations() * jobs),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ServiceJob)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_BatchJob(benchmark::State& state)
{
    Workspace workspace;
    const std::size_t jobs = static_cast<std::size_t>(state.range(0));
    std::string text = "[";
    for (std::size_t i = 0; i < jobs; i++)
    {
        text += (i == 0 ? "" : ",") + workspace.Job;
    }
    text += "]";
    const std::string jobsFile = (workspace.Root / "jobs.json").string();
    {
        std::ofstream(jobsFile) << text;
    }
    std::vector<std::string> arguments = {jobsFile, (workspace.Root / "out").string()};
    for (auto _ : state)
    {
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        DoduQelto program(in, out, err, Pass());
        if (program.Main(arguments) != 0)
        {
            state.SkipWithError(("a job failed: " + err.str().substr(0, err.str().find('\n'))).c_str());
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * jobs));
    state.counters["per_job"] = benchmark::Counter(static_cast<double>(state.iterations() * jobs),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BatchJob)->Arg(100)->Unit(benchmark::kMillisecond);

// One service run of 10,000 jobs. The peak resident size is the process's
// high-water mark, so run this one alone for a clean figure:
//   qelto_service_bench --benchmark_filter=PeakMemory
void BM_ServicePeakMemory10000(benchmark::State& state)
{
    Workspace workspace;
    const std::string requests = workspace.Requests(10000);
    std::vector<std::string> arguments = {"--serve"};
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state)
    {
        std::istringstream in(requests);
        std::ostringstream out;
        std::ostringstream err;
        DoduQelto program(in, out, err, Pass());
        benchmark::DoNotOptimize(program.Main(arguments));
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    state.counters["peak_rss_kib"] = static_cast<double>(after.ru_maxrss);
    state.counters["rss_growth_kib"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss);
}
BENCHMARK(BM_ServicePeakMemory10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
