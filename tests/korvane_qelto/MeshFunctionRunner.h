#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace KorvaneTest
{

// Runs the entry function of a rewritten task or mesh module on the CPU, so
// tests can check what it moves where. It knows the few instructions that
// function is made of: loads, stores, access chains, integer arithmetic,
// UMin, bitcasts, composites, structured branches and phis, the workgroup
// barriers, the call of the compute main function and the two mesh
// instructions. The invocations run one after another between barriers;
// the compute main function itself is stood in for by `program`, which
// sees the shared words once every invocation has reached the second
// barrier.
class MeshFunctionRunner
{
public:
    struct Result
    {
        std::vector<std::uint32_t> Shared;
        std::vector<std::uint32_t> Payload;
        // OpSetMeshOutputsEXT's counts, OpEmitMeshTasksEXT's group counts;
        // none when not reached. Every invocation must agree.
        std::optional<std::pair<std::uint32_t, std::uint32_t>> MeshOutputs;
        std::optional<std::vector<std::uint32_t>> Tasks;
        // Output words by variable ("Position", "PointSize", "Location<l>",
        // "Indices"), then by (element, component); a scalar element has
        // component 0. Words never stored are missing.
        std::map<std::string, std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>> Outputs;
        // Instructions executed, over every invocation.
        std::uint64_t Steps = 0;
    };

    explicit MeshFunctionRunner(std::span<const std::uint8_t> module);

    Result Run(std::uint32_t invocations, std::vector<std::uint32_t> shared, std::vector<std::uint32_t> payload,
               const std::function<void(std::vector<std::uint32_t>&)>& program = {}) const;

private:
    struct Instruction
    {
        std::uint32_t Opcode = 0;
        std::vector<std::uint32_t> Operands;
    };
    std::vector<Instruction> function_;
    std::map<std::uint32_t, std::uint32_t> constants_;
    std::map<std::uint32_t, std::string> outputNames_;
    std::uint32_t localIndex_ = 0;
    std::uint32_t shared_ = 0;
    std::uint32_t payload_ = 0;
};

} // namespace KorvaneTest
