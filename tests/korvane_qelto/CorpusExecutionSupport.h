#pragma once

#include "VulkanPipelineHarness.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <random>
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
// `folder` is tests/data/<folder>; the job is the element of its jobs.json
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
// the whole target, with a different w at each corner.
struct VertexStages
{
    std::string Typed;
    std::string Untyped;
};
VertexStages VertexStagesFor(const std::vector<Declaration>& inputs);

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

} // namespace KorvaneTest::Execution
