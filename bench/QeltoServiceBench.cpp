// The translator program with the real translation: time per job in batch
// and in service mode over the guest corpus (reading the job, the whole
// translation, the recursion check, writing the module and its report), and
// the peak memory of a service run of 10,000 jobs, which shows whether
// anything of one job outlives it.
#include "korvane_qelto/DoduQelto.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using korvane_qelto::DoduQelto;
namespace fs = std::filesystem;

// The corpus jobs, each naming its program by absolute path, as one JSON
// text per job.
std::vector<std::string> CorpusJobs()
{
    const fs::path folder = KORVANE_CORPUS_DIR;
    std::ifstream file(folder / "jobs.json");
    const nlohmann::ordered_json jobs = nlohmann::ordered_json::parse(file);
    std::vector<std::string> texts;
    for (nlohmann::ordered_json job : jobs)
    {
        job["code"] = (folder / job["code"].get<std::string>()).string();
        texts.push_back(job.dump());
    }
    return texts;
}

struct Workspace
{
    fs::path Root;
    std::vector<std::string> Jobs = CorpusJobs();

    Workspace()
    {
        Root = fs::temp_directory_path() / "korvane_qelto_bench";
        fs::remove_all(Root);
        fs::create_directories(Root / "out");
    }
    ~Workspace() { fs::remove_all(Root); }

    // count requests, going round the corpus.
    std::string Requests(std::size_t count) const
    {
        const std::string out = (Root / "out").string();
        std::string text;
        for (std::size_t i = 0; i < count; i++)
        {
            text += R"({"job": )";
            text += Jobs[i % Jobs.size()];
            text += R"(, "out": ")";
            text += out;
            text += "\"}\n";
        }
        return text;
    }

    // The jobs file of count jobs, going round the corpus.
    std::string JobsFile(std::size_t count) const
    {
        std::string text = "[";
        for (std::size_t i = 0; i < count; i++)
        {
            if (i != 0)
            {
                text += ',';
            }
            text += Jobs[i % Jobs.size()];
        }
        text += "]";
        const std::string path = (Root / "jobs.json").string();
        std::ofstream(path) << text;
        return path;
    }
};

// The first reply that is not "ok", or empty when all are.
std::string FirstFailure(const std::string& replies)
{
    std::istringstream lines(replies);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.rfind("ok ", 0) != 0)
        {
            return line;
        }
    }
    return "";
}

void SetPerJob(benchmark::State& state, std::size_t jobs)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * jobs));
    state.counters["per_job"] = benchmark::Counter(static_cast<double>(state.iterations() * jobs),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One service run over the whole corpus.
void BM_ServiceJob(benchmark::State& state)
{
    Workspace workspace;
    const std::size_t jobs = workspace.Jobs.size();
    const std::string requests = workspace.Requests(jobs);
    const std::vector<std::string> arguments = {"--serve"};
    for (auto _ : state)
    {
        std::istringstream in(requests);
        std::ostringstream out;
        std::ostringstream err;
        DoduQelto program(in, out, err);
        benchmark::DoNotOptimize(program.Main(arguments));
        if (const std::string failure = FirstFailure(out.str()); !failure.empty())
        {
            state.SkipWithError(("a job failed: " + failure).c_str());
            break;
        }
    }
    SetPerJob(state, jobs);
}
BENCHMARK(BM_ServiceJob)->Unit(benchmark::kMillisecond);

// The process is set up as the translator's own main sets it up.
const bool Configured = [] {
    DoduQelto::ConfigureProcessMemory();
    return true;
}();

// One batch run over the whole corpus.
void BM_BatchJob(benchmark::State& state)
{
    Workspace workspace;
    const std::size_t jobs = workspace.Jobs.size();
    const std::vector<std::string> arguments = {workspace.JobsFile(jobs), (workspace.Root / "out").string()};
    for (auto _ : state)
    {
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        DoduQelto program(in, out, err);
        if (program.Main(arguments) != 0)
        {
            state.SkipWithError(("a job failed: " + err.str().substr(0, err.str().find('\n'))).c_str());
            break;
        }
    }
    SetPerJob(state, jobs);
}
BENCHMARK(BM_BatchJob)->Unit(benchmark::kMillisecond);

// One service run of 10,000 jobs. The peak resident size is the process's
// high-water mark, so run this one alone for a clean figure:
//   qelto_service_bench --benchmark_filter=PeakMemory
void BM_ServicePeakMemory10000(benchmark::State& state)
{
    Workspace workspace;
    const std::string requests = workspace.Requests(10000);
    const std::vector<std::string> arguments = {"--serve"};
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state)
    {
        std::istringstream in(requests);
        std::ostringstream out;
        std::ostringstream err;
        DoduQelto program(in, out, err);
        benchmark::DoNotOptimize(program.Main(arguments));
        if (const std::string failure = FirstFailure(out.str()); !failure.empty())
        {
            state.SkipWithError(("a job failed: " + failure).c_str());
            break;
        }
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    state.counters["peak_rss_kib"] = static_cast<double>(after.ru_maxrss);
    state.counters["rss_growth_kib"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss);
}
BENCHMARK(BM_ServicePeakMemory10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
