// Builds and writes a SPIR-V module of 100,000 function-body instructions
// over a realistic mix of types, constants, arithmetic, memory access and
// GLSL.std.450 calls. With warm pools (reused across modules, as the
// generator keeps them) building allocates no records; the cold variant
// makes fresh pools for every module.
#include "Spv.Builder/Module.h"
#include "Spv.Builder/ModulePools.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{

using namespace Spv::Builder;
namespace Spec = Spv::Specification;

constexpr std::size_t BodyInstructions = 100000;

std::vector<std::uint8_t> BuildModule(Module& m)
{
    m.AddCapability(Spec::Capability::Shader);
    m.SetMemoryModel(Spec::AddressingModel::Logical, Spec::MemoryModel::GLSL450);

    Instruction* voidType = m.TypeVoid();
    Instruction* main = m.Function(voidType, Spec::FunctionControlMask::MaskNone, m.TypeFunction(voidType));
    m.AddFunction(main);
    m.AddLabel(m.Label());

    Instruction* u32 = m.TypeInt(32, 0);
    Instruction* f32 = m.TypeFloat(32);
    Instruction* vec4 = m.TypeVector(f32, 4);
    Instruction* localPointer = m.TypePointer(Spec::StorageClass::Function, f32);
    Instruction* local = m.Variable(localPointer, Spec::StorageClass::Function);
    m.AddLocalVariable(local);

    Instruction* integer = m.Constant(u32, 1u);
    Instruction* real = m.Constant(f32, 1.0f);
    std::uint32_t step = 0;
    // Nine instructions per round; each round asks for its types and
    // constants again, as the generator does, and the module de-duplicates.
    while (m.FunctionDefinitions().size() + 9 <= BodyInstructions - 2)
    {
        Instruction* k = m.Constant(m.TypeInt(32, 0), step % 1024);
        Instruction* x = m.Constant(m.TypeFloat(32), static_cast<float>(step % 256));
        integer = m.IAdd(u32, integer, k);
        integer = m.BitwiseXor(u32, integer, m.ShiftLeftLogical(u32, integer, m.Constant(u32, 3u)));
        real = m.GlslFma(f32, real, x, m.ConvertUToF(f32, integer));
        m.Store(local, real);
        real = m.FMul(f32, m.Load(f32, local), x);
        Instruction* v = m.CompositeConstruct(vec4, {real, real, x, real});
        real = m.CompositeExtract(f32, v, {2u});
        step++;
    }
    while (m.FunctionDefinitions().size() < BodyInstructions - 2)
    {
        integer = m.IAdd(u32, integer, integer);
    }
    m.Return();
    m.FunctionEnd();
    m.AddEntryPoint(Spec::ExecutionModel::GLCompute, main, "main", {});
    m.AddExecutionMode(main, Spec::ExecutionMode::LocalSize, {64u, 1u, 1u});
    return m.Generate();
}

void BuildAndWriteWarmPools(benchmark::State& state)
{
    ModulePools pools;
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        Module m(0x00010300, pools);
        std::vector<std::uint8_t> binary = BuildModule(m);
        bytes = binary.size();
        benchmark::DoNotOptimize(binary.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * BodyInstructions));
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BuildAndWriteColdPools(benchmark::State& state)
{
    for (auto _ : state)
    {
        Module m(0x00010300);
        std::vector<std::uint8_t> binary = BuildModule(m);
        benchmark::DoNotOptimize(binary.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * BodyInstructions));
}

BENCHMARK(BuildAndWriteWarmPools)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildAndWriteColdPools)->Unit(benchmark::kMillisecond);

} // namespace
