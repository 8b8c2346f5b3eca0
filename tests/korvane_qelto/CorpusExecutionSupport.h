#pragma once

#include "VulkanPipelineHarness.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace KorvaneTest::Execution
{

// A corpus job translated by the translator program: module and report.
struct Translated
{
    std::string Error; // the job's error text; empty when it translated
    std::vector<std::uint8_t> Spirv;
    nlohmann::json Report;
    std::string Glsl; // the GLSL text, when asked for
};
// tests/data/<folder>; for "sm86_more", the folder KORVANE_SM86_MORE_DIR
// names when set: the same kernels built with other compiler settings
// (build_families.py with KORVANE_SM86_OUT), run by hand.
std::filesystem::path DataFolder(const std::string& folder);
// Why kernel `name` cannot be run from DataFolder(folder): a variant build
// may hold some of the kernels only. Empty when it can.
std::string AbsentFromFolder(const std::string& folder, const std::string& name);

// `folder` is DataFolder(folder); the job is the element of its jobs.json
// with this key, with the members of `extra` (an object, or null) added or
// replaced; with `glsl` the job also asks for its GLSL text.
Translated TranslateJob(const std::string& folder, const std::string& key,
                        const nlohmann::json& extra = nullptr, bool glsl = false);

// A program of tests/data/regressions translated as the corpus job `job` of
// tests/data/maxwell (a job of the program's stage), GLSL text included.
// Empty when the job translated and both its module and its text (compiled
// for `glslStage`) are valid; else what is wrong.
std::string TranslateRegression(const std::string& program, const std::string& job,
                                const std::string& glslStage, Translated& translated);

// The guest program reads and writes global memory that no pass has
// turned into storage buffers yet: such programs read 0 and drop stores.
bool UsesUnconvertedGlobalMemory(const nlohmann::json& report);

// The uniform buffer every translated module may read at binding 0: a
// 32 x 32 viewport, render scales of 1.
std::vector<std::uint8_t> SupportBufferBytes(std::uint32_t size);

// Seeded pseudo-random bytes: floats in [0, 1) (`floats`), else any bits.
std::vector<std::uint8_t> RandomBytes(std::mt19937& random, std::size_t count, bool floats);

// Seeded bytes that reach the edges of what a program may be given, as
// 32-bit words (`elementSize` 4) or doubles (8): zeros of both signs, NaN,
// infinities, denormals, the largest and smallest normal numbers, small and
// extreme integers, any bits, mixed with ordinary values.
std::vector<std::uint8_t> EdgeBytes(std::mt19937& random, std::size_t count, std::size_t elementSize = 4);
// One such 32-bit word, and one such double.
std::uint32_t EdgeWord(std::mt19937& random);
double EdgeDouble(std::mt19937& random);

// A declaration of a GLSL source: `layout(...) <qualifiers> <type> <name>;`
// with its location or binding and, for images, the format.
struct Declaration
{
    int Number = -1; // location or binding
    std::string Format;
    std::string Qualifiers; // flat, noperspective, centroid, sample, in, out, uniform ...
    std::string Type;
    std::string Name;
};
std::vector<Declaration> Declarations(const std::string& source);

// Two vertex stages for a fragment program's inputs: one with the inputs'
// own types (for the program compiled from its source) and one with a vec4
// at each location holding the same bits (for the translated program, which
// takes every input as four 32-bit floats). Six vertices: two triangles over
// the whole target, with a different w at each corner. With a `seed`, each
// corner's values are drawn from it: floats of either sign up to large
// magnitudes (zeros, denormals and, for flat inputs, NaN and infinities
// among them) and integers from small indices to the extremes, floats of
// the inputs at the locations of `ranges` within theirs; without one,
// coordinates mostly in [0, 1] and small integers.
struct VertexStages
{
    std::string Typed;
    std::string Untyped;
};
VertexStages VertexStagesFor(const std::vector<Declaration>& inputs, std::uint32_t seed = 0,
                             const std::map<int, std::pair<float, float>>& ranges = {});

// A GLSL source compiled for Vulkan has each kind of resource in a binding
// range of its own, since GLSL's uniform blocks, samplers, images and
// buffers each count from 0 but share one descriptor set in Vulkan.
constexpr std::uint32_t UniformBlockBase = 16, ImageBase = 32, BufferBase = 48;
// The size of each storage buffer a source declares.
constexpr std::uint32_t StorageBufferBytes = 16384;
// The start of constant buffer 0 the guest compiler gives a fragment
// program, in words: its texture handles count from there.
constexpr std::uint32_t FragmentHandleBase = 0x690 / 4;

// A range that explored inputs keep to where the source needs one: an
// index must stay inside its buffer, a loop bound must stay short, a float
// converted to an integer must be finite and in range (GLSL leaves all of
// those undefined). Words of `Count` elements `Stride` bytes apart from
// `Offset` (Count 0: to the end) of the resource with that source binding.
struct Limit
{
    enum class Of
    {
        UniformBlock,
        StorageBlock,
        Image,
    };
    enum class Kind
    {
        Integer, // drawn anew in [Low, High], the ends often
        Float,   // a float outside [Low, High] (or NaN) drawn anew within it
    };
    Of Resource;
    std::uint32_t Binding;
    Kind Type;
    double Low, High;
    std::size_t Offset = 0, Stride = 4, Count = 1;
};

// How a program is set up beyond what its declarations say: integers and
// doubles its uniform blocks need to be sensible, image sizes and the
// dispatch of compute programs; for explored inputs, which stand in for the
// fixed integers, doubles and floats, the ranges its source needs.
struct Setup
{
    std::vector<Limit> Limits;
    // The ranges of explored floats of fragment inputs (by location).
    std::map<int, std::pair<float, float>> InputRanges;
    // What the translation does by design that the source does not, as
    // edits of the source (the first text replaced by the second) for runs
    // on explored inputs, which reach where it shows.
    std::vector<std::pair<std::string, std::string>> SourceEdits;
    std::vector<std::pair<std::size_t, std::int32_t>> Integers; // block 0 byte offset, value
    std::vector<std::pair<std::size_t, double>> Doubles;
    std::vector<std::pair<std::size_t, float>> Floats;
    std::uint32_t Width = 32, Height = 32, Depth = 4;
    std::uint32_t Groups[3] = {1, 1, 1};
    // Images (source bindings) whose contents depend on the order in which
    // invocations run, in the source itself: not compared.
    std::set<std::uint32_t> Unordered;
};

// How the inputs of a run are drawn: the fixed ones (seed 0) or an
// explored set; for a translation that computes doubles in single
// precision, explored doubles stay where single precision holds their
// squares.
struct Inputs
{
    std::uint32_t Seed = 0;
    bool SingleDoubles = false;
};

// The resources of one program, once for the module compiled from the
// source (by the source's bindings, separated) and once for the translated
// module (by the report's bindings), sharing their contents.
struct Bound
{
    std::vector<VulkanPipelineHarness::Resource> Reference;
    std::vector<VulkanPipelineHarness::Resource> Translated;
    // Which resources to compare afterwards: indices into both lists.
    std::vector<std::pair<std::size_t, std::size_t>> Written;
    std::string Failure;
};

// Whether the members of a block hold doubles.
bool HoldsDoubleMembers(const std::string& members);

// Binds a guest program's resources from its GLSL source's declarations and
// its translation's report: uniform blocks (constant buffer binding + 2),
// textures and images by their handles from `handleBase` (images 32
// handles on), storage buffers by their records in constant buffer 0,
// constant buffer 1 from `c1Hex` and, for a compute program, its workgroup
// size (`localSize`, else null) where the guest driver puts it. The fixed
// inputs (seed 0) of the program `name` or an explored set of them.
Bound Bind(const std::string& name, const Setup& setup, const std::string& source, const nlohmann::json& report,
           const std::string& c1Hex, std::uint32_t handleBase, const std::uint32_t* localSize = nullptr,
           const Inputs& inputs = {});

// A source with edits applied, each to the first place of its text; ""
// when a text is missing.
std::string Edited(std::string source, const std::vector<std::pair<std::string, std::string>>& edits);

// Floats equal within `ulps` units in the last place (NaNs equal NaNs).
bool CloseFloats(float a, float b, std::uint32_t ulps);

// Constant buffer 0 as CUDA's driver lays it out for a kernel of a
// parameters file: block and grid sizes at 0x0 and 0xc, the stack top at
// 0x28, by-value parameters at their offsets. Pointer parameters are left 0:
// their buffers are bound as the report's storage buffers.
std::vector<std::uint8_t> CudaConstantBank0(const nlohmann::json& params, std::uint32_t localMemory);
// An element list of a parameters file ("init" or "expected") as bytes of
// its element type; null elements (not checked) become 0.
std::vector<std::uint8_t> ElementBytes(const nlohmann::json& values, const std::string& elem);
// A kernel's written buffer against its "expected" with the parameters
// file's tolerances; "" when it passes, else the first differing element.
std::string CompareElements(std::span<const std::uint8_t> got, const nlohmann::json& expected,
                            const std::string& elem, double absolute, double relative);

// One guest program translated to a module and to GLSL text, made ready to
// run both: "" when the module validates and the text compiles for `stage`
// (into `compiled`) and declares the module's bindings; else what is wrong.
std::string CompileBoth(std::span<const std::uint8_t> module, const std::string& text, const std::string& stage,
                        std::vector<std::uint8_t>& compiled);

// Guest words that load R0-R7 of each invocation of a compute program from
// constant buffer 1, 32 bytes per invocation. R21 is left holding the
// invocation's index and R20 its byte offset there.
std::vector<std::uint64_t> RegisterLoadsFromConstantBuffer1();
// The constant buffer 1 those words read: R0-R7 of each of `invocations`
// invocations, as `registers` gives them, in 64 KB.
std::vector<std::uint8_t> RegisterInputs(std::uint32_t invocations,
                                         const std::function<std::array<std::uint32_t, 8>(std::uint32_t)>& registers);

} // namespace KorvaneTest::Execution
