#pragma once

#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>

namespace Quelmar::Common
{
class Arena;
}

namespace Quelmar::Graphics::Shader::StructuredIr
{

class AstOperand;
class GotoStatement;

// How deep blocks may nest below a function's main block, and the message
// of the error past it.
struct NestingLimit
{
    std::int32_t Depth = std::numeric_limits<std::int32_t>::max();
    std::string Message;
};

// Removes the gotos structuring left in one function: each goto is moved
// through the tree until it is a sibling of its label, then the nodes
// between them are wrapped in an If (forward) or DoWhile (backward) on the
// goto's temporary. Moving a goto out of a loop adds a conditional break;
// wrapping exits of an outer loop in a new loop reroutes them through Bool
// temporaries. The result has no gotos; it may have LoopBreak and
// LoopContinue operations and new temporaries.
class GotoElimination
{
public:
    // Makes a new local of the given type in the function being rewritten.
    using TempFactory = std::function<AstOperand*(Translation::AggregateType type)>;

    GotoElimination() = delete;

    // The gotos of one function in creation order (the last is eliminated
    // first). New nodes go to `arena`; `newTemp` is used only during the
    // call. An Else block on a goto's path that does not follow an If is an
    // InvalidOperationException("Found an else without a matching if.").
    //
    // Blocks only ever nest deeper here. As soon as one nests more than
    // `limit.Depth` levels below the function's main block (or the tree
    // already does when the call starts), the call fails with an
    // InvalidOperationException(limit.Message): a tree far too deep to
    // generate code from can take time and memory growing with the square
    // of its gotos to build.
    static void Eliminate(std::span<GotoStatement* const> gotos, Common::Arena& arena,
                          const TempFactory& newTemp, const NestingLimit& limit = {});
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
