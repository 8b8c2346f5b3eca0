#pragma once

namespace Quelmar::Graphics::Shader::StructuredIr
{

class IAstNode;
class StructuredProgramContext;

// The last pass over each structured function: folds single-use and cheap
// expressions into their readers, deletes assignments whose result is never
// read, and deletes empty If and Else blocks.
//
// An expression moves only where it computes the same value: every local it
// reads has one definition (the dominating one of the SSA form), or no
// definition of it lies between the assignment and the reader; and an
// expression that reads memory, an image or a texture (or an output) does
// not move past a store, atomic, image store, barrier, call or vertex
// emission. Where that cannot be shown from the tree the assignment stays.
class AstOptimizer
{
public:
    AstOptimizer() = delete;

    // Works on the context's current function. In debug mode only empty
    // blocks are removed.
    static void Optimize(StructuredProgramContext& context);

    // Whether the node changes memory or takes the other invocations of
    // the subgroup along (atomics, calls, ballots, shuffles, votes): such an
    // operation stays where it is, evaluated in every invocation that
    // reaches it.
    static bool HasSideEffects(const IAstNode* node);
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
