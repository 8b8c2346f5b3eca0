#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/OrderedMap.h"
#include "Quelmar.Common/OrderedSet.h"
#include "Quelmar.Graphics.Shader/Decoders/Block.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"
#include "Quelmar.Graphics.Shader/Decoders/InstName.h"
#include "Quelmar.Graphics.Shader/Decoders/InstOp.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation
{
class ShaderDefinitions;
}

namespace Quelmar::Graphics::Shader::Decoders
{

// Turns guest code into functions of basic blocks. Besides the control flow
// it resolves the structured-branch stack (which BRK, CONT, SYNC or RET pops
// which PBK, PCNT, SSY or PRET), BRX jump tables kept in constant buffer 1, and records
// the attributes, clip distances and features the program uses.
//
// Failures (each an exception; the partly built program is dropped):
// - code read beyond its end: a block that runs off the end without a branch,
//   or a branch, push or call target outside the code. The accessor's
//   GetCode fails for an address past the end (ArgumentOutOfRangeException),
//   an empty span at the very end is an IndexOutOfRangeException, and an
//   address that wraps around the 64-bit address space is an
//   ArgumentOutOfRangeException;
// - a target inside a block but behind its last instruction:
//   ArgumentException "Can't split at right block address.";
// - a program whose decoding would take more than a fixed amount of work
//   (instructions and blocks made over all functions, or steps of the
//   searches that resolve pops and jump tables): InvalidOperationException.
//   The guest controls that cost, and a few kilobytes of code could
//   otherwise keep the translator busy for hours.
// Jump-table entries that lead outside the code are not failures: they are
// ignored with a note to the accessor's log.
//
// Runs with the caller's arena current (Common::ArenaScope): the push
// entries' local variables are allocated there.
class Decoder
{
public:
    Decoder() = delete;

    // Decodes the code that starts at startAddress (the guest address, plus
    // 80 for graphics programs). Sets the definitions' attribute-indexing
    // flags when the program indexes attributes.
    static DecodedProgram Decode(Translation::ShaderDefinitions& definitions, IGpuAccessor& gpuAccessor,
                                 std::uint64_t startAddress);

    // BRK, CONT and SYNC.
    static bool IsPopBranch(InstName name);

    // Guard predicate PT without negation and, for BRA, EXIT, BRK, CONT and
    // SYNC, the condition-code test T (15).
    static bool IsUnconditional(const InstOp& op);
    // An unconditional instruction that ends its block and does not fall
    // through (every Bra-flag instruction except CAL).
    static bool IsUnconditionalBranch(const InstOp& op);

    // Halving search of an address-ordered block list for the block that
    // holds the address. Not found: the index of the last block probed (0
    // for an empty list), next to where a block at the address belongs.
    static std::pair<bool, std::size_t> BinarySearch(std::span<Block* const> blocks, std::uint64_t address);

private:
    class Context;
    class FunctionDecoder;
    class CodeReader;

    enum class MergeType : std::int32_t
    {
        Brk = 0,
        Cont = 1,
        Sync = 2,
        // PRET pushes the address a later RET goes to.
        Ret = 3,
    };

    enum class PathRestoreKind : std::int32_t
    {
        None = 0,
        PopToSize = 1,
        PushBranch = 2,
    };

    struct BlockLocation
    {
        Decoders::Block* Block = nullptr; // null: not found
        std::size_t Index = 0;

        bool IsImmInst(InstName name) const;
        const InstOp& Op() const { return Block->Ops[Index]; }
    };

    struct PathBlockState
    {
        Decoders::Block* Block = nullptr; // null: a restore action
        PathRestoreKind RestoreKind = PathRestoreKind::None;
        std::uint64_t RestoreValue = 0;
        MergeType RestoreMergeType = MergeType::Brk;
    };

    using BlockMap = Common::OrderedMap<std::uint64_t, Block*>;
    using BlockSet = Common::OrderedSet<Block*, Common::PointerHash>;
    using GetBlockFunc = std::function<Block*(std::uint64_t)>;

    static void FillBlock(Context& context, Block& block, std::uint64_t limit);
    static void SetUserAttributeUses(Context& context, InstName name, std::uint64_t word);
    static void PropagatePushOp(Context& context, const BlockMap& blocks, Block& block,
                                std::size_t pushOpIndex);
    static bool FindBrxTargets(Context& context, std::span<Block* const> blocks, const GetBlockFunc& getBlock,
                               Common::OrderedSet<std::uint64_t>& resolvedBrx);
    static std::pair<std::uint32_t, std::uint32_t> FindBrxTargetRange(Context& context, Block& block,
                                                                      std::uint32_t brxReg);
    static BlockLocation FindFirstRegWrite(Context& context, BlockSet& visited, BlockLocation location,
                                           std::uint32_t reg);
    static bool WritesToRegister(const InstOp& op, std::uint32_t reg);
    static MergeType GetMergeTypeFromPush(InstName name);
    static MergeType GetMergeTypeFromPop(InstName name);
};

} // namespace Quelmar::Graphics::Shader::Decoders
