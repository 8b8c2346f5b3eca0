#pragma once

#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"

#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace Quelmar::Graphics::Shader::CodeGen
{

// Both back ends write an expression by recursion down its operations. Goto
// elimination chains a condition as long as the gotos into one block, and
// propagation folds a thousand levels, so an expression may be deeper than
// any stack: past this many operations on one path down, a back end writes
// its operations ahead, innermost first, each one finding its sources
// written. Each level of the recursion takes a handful of frames, so this
// stays far inside the stack, with the larger frames of sanitizer builds
// too.
constexpr std::int32_t MaxRecursiveExpressionHeight = 256;
// Recursion writes an operation read by several others once per reader; an
// expression whose operations read the ones below twice would double with
// every level. Past this many operations written by recursion (each read
// counted), the operations are written ahead, each once.
constexpr std::int64_t MaxRecursiveExpressionSize = std::int64_t{1} << 16;

// Whether recursion serves for `root`: no path down holds more than
// MaxRecursiveExpressionHeight operations, and recursion writes at most
// MaxRecursiveExpressionSize. The walk takes each source once per reader, as
// recursion does, on a stack no deeper than recursion may go, so the common
// small expression costs no allocation.
inline bool FitsRecursion(const StructuredIr::AstOperation& root)
{
    struct Pending
    {
        const StructuredIr::AstOperation* Node;
        std::int32_t NextSource;
    };
    std::array<Pending, MaxRecursiveExpressionHeight> pending;
    std::size_t depth = 0;
    std::int64_t size = 1;
    pending[depth++] = {&root, 0};
    while (depth > 0)
    {
        Pending& top = pending[depth - 1];
        if (top.NextSource >= top.Node->SourcesCount())
        {
            depth--;
            continue;
        }
        const auto* source = StructuredIr::AstCast<StructuredIr::AstOperation>(top.Node->GetSource(top.NextSource++));
        if (source == nullptr)
        {
            continue;
        }
        if (depth == pending.size() || ++size > MaxRecursiveExpressionSize)
        {
            return false;
        }
        pending[depth++] = {source, 0};
    }
    return true;
}

// The operations of the expression `root` (each once, root last), every one
// after its sources in the order of its sources, when some path down from
// root holds more than MaxRecursiveExpressionHeight operations or recursion
// would write more than MaxRecursiveExpressionSize; empty otherwise, and
// recursion serves.
template <typename Operation> std::vector<Operation*> DeepExpressionBottomUp(Operation& root)
{
    std::vector<Operation*> order;
    if (FitsRecursion(root))
    {
        return order;
    }
    struct Pending
    {
        Operation* Node;
        std::int32_t NextSource;
    };
    std::unordered_set<const StructuredIr::AstOperation*> seen{&root};
    std::vector<Pending> pending{{&root, 0}};
    while (!pending.empty())
    {
        Pending& top = pending.back();
        if (top.NextSource < top.Node->SourcesCount())
        {
            auto* source = StructuredIr::AstCast<StructuredIr::AstOperation>(top.Node->GetSource(top.NextSource++));
            if (source != nullptr && seen.insert(source).second)
            {
                pending.push_back({source, 0});
            }
            continue;
        }
        order.push_back(top.Node);
        pending.pop_back();
    }
    return order;
}

// One more expression written inside another, for the time it is written.
class ExpressionLevel
{
public:
    explicit ExpressionLevel(std::int32_t& depth) : depth_(depth) { depth_++; }
    ~ExpressionLevel() { depth_--; }
    ExpressionLevel(const ExpressionLevel&) = delete;
    ExpressionLevel& operator=(const ExpressionLevel&) = delete;

private:
    std::int32_t& depth_;
};

} // namespace Quelmar::Graphics::Shader::CodeGen
