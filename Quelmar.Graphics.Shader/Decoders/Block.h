#pragma once

#include "Quelmar.Common/OrderedMap.h"
#include "Quelmar.Graphics.Shader/Decoders/InstOp.h"
#include "Quelmar.Graphics.Shader/Decoders/SyncTarget.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Quelmar::Graphics::Shader::Decoders
{

class PushOpInfo;

// A basic block of decoded guest instructions. Addresses are byte offsets
// from the program's start address. Blocks are owned by the decoded program
// and linked by plain pointers, which stay valid as long as the program.
class Block
{
public:
    explicit Block(std::uint64_t address) : Address(address) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    std::vector<Block*> Predecessors;
    // The fall-through block first when the block has one (HasNext), then
    // branch, jump-table and pop targets in the order they were found.
    std::vector<Block*> Successors;
    std::vector<InstOp> Ops;
    // The block's PBK, PCNT, SSY and PRET instructions, in address order.
    std::vector<PushOpInfo*> PushOps;
    // Only for blocks that end with BRK, CONT, SYNC or RET: the push instructions
    // that pop consumes, keyed by the push instruction's address.
    Common::OrderedMap<std::uint64_t, SyncTarget> SyncTargets;
    std::uint64_t Address;
    // Past the last instruction, and past a scheduling word behind it when
    // filling stopped there; 0 until the block is filled.
    std::uint64_t EndAddress = 0;

    // The last instruction, or the all-zero InstOp for an empty block.
    InstOp GetLastOp() const;

    // Whether control may continue into the following block: the block has
    // instructions and does not end in an unconditional branch.
    bool HasNext() const;

    // Moves everything from right's address on into right, an empty block
    // whose address lies inside this one; this block then continues into
    // right alone. Fails with an ArgumentException when no instruction of
    // this block starts at or after right's address.
    void Split(Block& right);

    // The index of the first of the address-ordered ops at or after
    // address: where a block that holds them splits for a block there.
    // Fails with the same ArgumentException as Split when there is none.
    static std::size_t SplitIndex(std::span<const InstOp> ops, std::uint64_t address);

    // Split without the instructions and push instructions: right takes the
    // end address, the edges out and the pops' consumers, and this block
    // continues into right alone. The caller moves the instructions.
    void SplitEdges(Block& right);
};

} // namespace Quelmar::Graphics::Shader::Decoders
