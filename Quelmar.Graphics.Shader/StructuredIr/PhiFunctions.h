#pragma once

#include <span>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{
class BasicBlock;
}

namespace Quelmar::Graphics::Shader::StructuredIr
{

// Takes a function out of SSA form before structuring.
class PhiFunctions
{
public:
    PhiFunctions() = delete;

    // Replaces each phi `d = phi(b1: v1, b2: v2, ...)` by a fresh local t:
    // `t = Copy vi` at the end of each predecessor bi (before its final
    // branch, discard or return) and `d = Copy t` where the phi was. Going
    // through t keeps phis that read each other's destinations (a swap)
    // correct. New IR goes to the current arena.
    static void Remove(std::span<IntermediateRepresentation::BasicBlock* const> blocks);
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
