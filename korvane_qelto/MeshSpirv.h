#pragma once

#include <cstdint>
#include <span>

namespace korvane_qelto
{

// Checks and rewrites of the SPIR-V modules the translator writes.
class MeshSpirv
{
public:
    MeshSpirv() = delete;

    // The id of a function on a recursive call cycle, or -1. Vulkan forbids
    // recursion, so such a module must never reach the host. The search
    // follows callers in the order of their first call and callees in call
    // order, and answers the target of the first back edge it meets (for a
    // function calling itself, its own id).
    static std::int64_t CallCycle(std::span<const std::uint8_t> spirv);
};

} // namespace korvane_qelto
