#pragma once

#include "Quelmar.Graphics.Shader/StructuredIr/IAstNode.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"

#include <cstdint>
#include <string>

namespace Quelmar::Common
{
class Arena;
}

namespace Quelmar::Graphics::Shader::StructuredIr
{

class AstBlock;
class AstOperand;

// Use/definition bookkeeping and small tree helpers.
class AstHelper
{
public:
    AstHelper() = delete;

    // The node as a local-variable operand, or null.
    static AstOperand* AsLocal(IAstNode* node);

    // Record (or drop) `parent` as a reader or writer of `node` when node is
    // a local-variable operand; other nodes, and null, are ignored.
    static void AddUse(IAstNode* node, IAstNode* parent);
    static void AddDef(IAstNode* node, IAstNode* parent);
    static void RemoveUse(IAstNode* node, IAstNode* parent);
    static void RemoveDef(IAstNode* node, IAstNode* parent);
    // The same as AddUse and AddDef for a parent that is not yet recorded
    // there (a node being made): a large use set is not searched first.
    static void AddFirstUse(IAstNode* node, IAstNode* parent);
    static void AddFirstDef(IAstNode* node, IAstNode* parent);

    // A new LogicalNot(cond) in the arena.
    static IAstNode* InverseCond(Common::Arena& arena, IAstNode* cond);

    // The sibling after / before the node in its block, or null.
    static IAstNode* Next(const IAstNode* node) { return node->NextSibling(); }
    static IAstNode* Previous(const IAstNode* node) { return node->PreviousSibling(); }

    // How deep blocks may nest below a function's main block. A module holds
    // at most 1023 nested constructs, and GLSL compilers' parsers give up a
    // little deeper (glslang near 1240 nested ifs). The program walks recurse
    // once per level, so a guest program nested far deeper would also run
    // them out of stack.
    static constexpr std::int32_t MaxNesting = 1023;
    // The message of the InvalidOperationException a program nested deeper
    // than MaxNesting fails with when translated to `language`.
    static std::string NestingTooDeepMessage(Translation::TargetLanguage language);
    // How deep blocks nest below `main`, counted without recursion.
    static std::int32_t Nesting(const AstBlock* main);
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
