#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/OrderedSet.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedFunctionType.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Quelmar::Graphics::Shader::Decoders
{

class Block;

// One guest function: the main program at address 0 or the target of a CAL.
// Every function has its own blocks, even where two functions share code.
class DecodedFunction
{
public:
    explicit DecodedFunction(std::uint64_t address) : Address(address) {}
    DecodedFunction(const DecodedFunction&) = delete;
    DecodedFunction& operator=(const DecodedFunction&) = delete;

    // Functions whose CAL reaches this one.
    Common::OrderedSet<DecodedFunction*, Common::PointerHash> Callers;
    std::uint64_t Address;
    // Numbered by the translation core; -1 until then.
    std::int32_t Id = -1;
    DecodedFunctionType Type = DecodedFunctionType::Normal;

    // The blocks in ascending address order; empty until SetBlocks.
    std::span<Block* const> Blocks() const { return blocks_; }

    // Stores the blocks once; a second call is an InvalidOperationException.
    void SetBlocks(std::vector<Block*> blocks);

    // Removes a caller; a function that loses its last caller is omitted.
    void RemoveCaller(DecodedFunction* caller);

private:
    std::vector<Block*> blocks_;
    bool blocksSet_ = false;
};

} // namespace Quelmar::Graphics::Shader::Decoders
