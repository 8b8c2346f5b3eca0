// sm86 kernels, lowered and emitted, run warp by warp on 32 interpreted
// lanes with their parameters files: the public warp-level kernels (what
// they compute where a host subgroup holds the whole warp) and further
// kernels of tests/data/sm86_more.
#include "AmpereLoweringTestSupport.h"
#include "CorpusExecutionSupport.h"

#include "korvane_qelto/ProgramFiles.h"

#include "support/EmitterHarness.h"
#include "support/WarpInterpreter.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

using namespace AmpereTest;
using korvane_qelto::AmpereLowering;
using korvane_qelto::ProgramFiles;
using KorvaneTest::EmitterHarness;
using KorvaneTest::IrInterpreter;
using KorvaneTest::WarpInterpreter;
using Json = nlohmann::json;
using IoVariable = IrInterpreter::IoVariable;

// Where the interpreted lanes find buffer n of the parameters file.
constexpr std::uint64_t BufferAddress(std::size_t n)
{
    return 0x10000000ull * (n + 1);
}

// Runs a kernel's whole launch warp by warp: each lane reads the
// parameters' constant bank and buffers, and a buffer's final bytes are
// those some lane wrote, else the initial ones. "" when every written buffer
// has its expected contents, else the first difference. A shuffle may read
// an inactive lane (which reads 0 here) only where `inactiveReads` says the
// kernel's code masks that value away.
std::string RunKernelOnWarps(const std::string& folder, const std::string& name, bool inactiveReads = false)
{
    const std::filesystem::path data = KorvaneTest::Execution::DataFolder(folder);
    const Json params = Json::parse(ProgramFiles::ReadAllText((data / (name + ".params.json")).string()));
    const std::vector<std::uint8_t> code = ProgramFiles::ReadAllBytes((data / (name + ".bin")).string());
    std::int32_t local = 0;
    const std::vector<std::uint8_t> image =
        AmpereLowering::Lower(code, static_cast<std::int32_t>(code.size()), false, local, nullptr, nullptr, 4096);
    EmitterHarness harness;
    harness.Emit(ImageWords(image, 0), false);

    std::vector<std::uint8_t> bank = KorvaneTest::Execution::CudaConstantBank0(params, 4096);
    std::vector<std::string> names;
    std::vector<std::vector<std::uint8_t>> initial, final;
    for (const Json& param : params.at("params"))
    {
        if (param.at("kind") != "buffer")
        {
            continue;
        }
        const std::uint64_t address = BufferAddress(names.size());
        std::memcpy(bank.data() + param.at("offset").get<std::size_t>(), &address, 8);
        const std::string buffer = param.at("name").get<std::string>();
        const Json& description = params.at("buffers").at(buffer);
        std::vector<std::uint8_t> bytes =
            KorvaneTest::Execution::ElementBytes(description.at("init"), description.at("elem").get<std::string>());
        bytes.resize(description.at("bytes").get<std::size_t>(), 0);
        names.push_back(buffer);
        initial.push_back(bytes);
        final.push_back(bytes);
    }

    const Json& launch = params.at("launch");
    const std::uint32_t threads = launch.at("block").at(0).get<std::uint32_t>();
    if (launch.at("block").at(1) != 1 || launch.at("block").at(2) != 1 || launch.at("grid") != Json::array({1, 1, 1}) ||
        threads % 32 != 0)
    {
        return "not one block of whole warps along x";
    }
    for (std::uint32_t first = 0; first < threads; first += 32)
    {
        WarpInterpreter warp(32);
        for (std::int32_t lane = 0; lane < 32; ++lane)
        {
            IrInterpreter& interpreter = warp.Lane(lane);
            interpreter.SetConstantBuffer(0, bank);
            interpreter.BindConstantBuffers(harness.Resources());
            for (std::size_t n = 0; n < names.size(); ++n)
            {
                interpreter.SetGlobalBytes(BufferAddress(n), initial[n]);
            }
            interpreter.SetInput(IoVariable::ThreadId, {0}, first + static_cast<std::uint32_t>(lane));
            interpreter.SetInput(IoVariable::ThreadId, {1}, 0);
            interpreter.SetInput(IoVariable::ThreadId, {2}, 0);
        }
        warp.RunOperations(harness.Operations());
        if (warp.UndefinedLaneReads() != 0 && !inactiveReads)
        {
            return "a shuffle read a lane outside the warp";
        }
        for (std::int32_t lane = 0; lane < 32; ++lane)
        {
            for (std::size_t n = 0; n < names.size(); ++n)
            {
                for (std::size_t at = 0; at < initial[n].size(); ++at)
                {
                    const std::uint8_t byte = warp.Lane(lane).GlobalByte(BufferAddress(n) + at);
                    if (byte != initial[n][at])
                    {
                        final[n][at] = byte;
                    }
                }
            }
        }
    }
    for (std::size_t n = 0; n < names.size(); ++n)
    {
        if (!params.at("expected").contains(names[n]))
        {
            continue;
        }
        const Json& compare = params.at("compare").at(names[n]);
        const std::string difference = KorvaneTest::Execution::CompareElements(
            final[n], params.at("expected").at(names[n]),
            params.at("buffers").at(names[n]).at("elem").get<std::string>(), compare.at("abs").get<double>(),
            compare.at("rel").get<double>());
        if (!difference.empty())
        {
            return names[n] + ", " + difference;
        }
    }
    return "";
}

class Sm86WarpKernelTest : public ::testing::TestWithParam<std::string>
{
};

// Ballots, votes, the four shuffle modes and the emulated matrix multiply
// (lane shuffles of the operand fragments) over whole warps.
TEST_P(Sm86WarpKernelTest, ComputesWhatTheKernelComputesOnA32LaneWarp)
{
    EXPECT_EQ(RunKernelOnWarps("sm86", GetParam()), "");
}

INSTANTIATE_TEST_SUITE_P(Kernel, Sm86WarpKernelTest, ::testing::Values("warp_vote", "warp_shuffle", "wmma_simple"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

class Sm86MoreKernelTest : public ::testing::TestWithParam<std::string>
{
};

// funnel_more: clamped and wrapping funnel shifts by amounts around 32 and
// 64; imad_neg: multiply-adds with negated constant-bank and register
// addends; shfl_width: shuffles within segments of 8 and 16 lanes and by
// lane registers beyond 31; warp_reduce: REDUX in each operation (its sum
// is unsigned: the signed REDUX.SUM that __reduce_add_sync on int compiles
// to is refused with "REDUX mode", signedness going with MIN and MAX only);
// wmma_half_acc: MOVM transposes and HMMA with half accumulators;
// shuffle_clamp: shuffles whose lane and clamp word are both registers, and
// matches of all lanes; matrix_load: LDSM of one, two and four matrices,
// plain and transposed (every lane writes the whole tile, as each lane here
// has shared memory of its own); warp_partial: scans and reductions by
// shuffles up and down, ballots, and votes under a partial lane mask;
// warp_compact and warp_sort: stream compaction by ballots and a sort by
// shuffles within the warp; shuffle_flags: shuffles of each mode writing
// whether the source lane was in range, within segments and across them;
// warp_tiles: tiles of 4, 8 and 16 lanes (shuffles of the tile's width,
// the tile's bits of ballots and votes), a warp sum by REDUX and the two
// halves of the warp shuffled and voted apart.
TEST_P(Sm86MoreKernelTest, ComputesWhatTheKernelComputes)
{
    if (const std::string absent = KorvaneTest::Execution::AbsentFromFolder("sm86_more", GetParam());
        !absent.empty())
    {
        GTEST_SKIP() << absent;
    }
    EXPECT_EQ(RunKernelOnWarps("sm86_more", GetParam()), "");
}

INSTANTIATE_TEST_SUITE_P(Kernel, Sm86MoreKernelTest, ::testing::Values("funnel_more", "imad_neg", "shfl_width", "warp_reduce", "wmma_half_acc",
                                                                      "shuffle_clamp", "matrix_load", "warp_partial",
                                                                      "warp_compact", "warp_sort", "shuffle_flags",
                                                                      "warp_tiles"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// warp_lanes: the lane masks, votes, ballots and REDUX of each operation
// over the lanes a literal mask names. The REDUX emulation reads the value
// of every lane, inactive ones too, and masks what an inactive lane gives
// away: the host leaves that value undefined, and the result must not
// depend on it.
TEST(Sm86MoreKernelTest, LaneMasksVotesAndReductionsOverPartialWarps)
{
    EXPECT_EQ(RunKernelOnWarps("sm86_more", "warp_lanes", true), "");
}

} // namespace
