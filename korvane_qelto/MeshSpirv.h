#pragma once

#include "korvane_qelto/AmpereLowering.h"

#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

namespace korvane_qelto
{

// Checks and rewrites of the SPIR-V modules the translator writes.
class MeshSpirv
{
public:
    MeshSpirv() = delete;

    // One instruction of a module being rewritten: its opcode and every
    // word after the first (result type and result id included). Written
    // back with a fresh first word, so operand lists may grow or shrink.
    struct Insn
    {
        std::uint32_t Opcode = 0;
        std::vector<std::uint32_t> Operands;

        // Operand i; an instruction too short for it is malformed.
        std::uint32_t& At(std::size_t i);
        std::uint32_t At(std::size_t i) const;
    };

    // The id of a function on a recursive call cycle, or -1. Vulkan forbids
    // recursion, so such a module must never reach the host. The search
    // follows callers in the order of their first call and callees in call
    // order, and answers the target of the first back edge it meets (for a
    // function calling itself, its own id).
    static std::int64_t CallCycle(std::span<const std::uint8_t> spirv);

    // Rewrites the compute module the library made of an sm86 task or mesh
    // program into a SPIR-V 1.4 task or mesh module of SPV_EXT_mesh_shader:
    // a new entry function runs the compute main function and then moves
    // what it left in shared memory into the mesh outputs or the task
    // payload, laid out as `mesh` says.
    static std::vector<std::uint8_t> Convert(std::span<const std::uint8_t> spirv,
                                             const AmpereLowering::MeshInfo& mesh);

    // A SPIR-V literal string: the UTF-8 bytes and a terminating zero,
    // packed little-endian into words, the last one padded with zeros.
    static std::vector<std::uint32_t> Str(std::string_view text);

    // The generic output locations a mesh program writes, each once.
    static std::set<std::int32_t> GenericLocations(const AmpereLowering::MeshInfo& mesh);
};

} // namespace korvane_qelto
