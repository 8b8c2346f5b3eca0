#pragma once

#include "Quelmar.Graphics.Shader/Decoders/InstOp.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace Quelmar::Graphics::Shader::Decoders
{
class Block;
class DecodedFunction;
class DecodedProgram;
} // namespace Quelmar::Graphics::Shader::Decoders

namespace Quelmar::Graphics::Shader::Translation
{

// Recognises the small routines with which guest fragment programs build a
// fragment-interlock lock in memory (the lock address, the last-thread test,
// the begin wait and the end release), by comparing the trees of their
// instructions with fixed pattern trees. Matched routines are marked so
// that their calls become interlock operations instead of translated code.
class FunctionMatch
{
public:
    FunctionMatch() = delete;

    enum class TreeNodeType : std::uint8_t
    {
        Op = 0,
        Label = 1,
    };

    struct TreeNode;

    struct TreeNodeUse
    {
        TreeNode* Node = nullptr;
        // Destination index within Node; -1 for RZ or PT; -(r) - 2 for a
        // register r read before the function defines it.
        std::int32_t Index = -1;
        bool Inverted = false;
    };

    // One instruction or label of a guest function.
    struct TreeNode
    {
        std::vector<TreeNodeUse> Uses;
        TreeNodeType Type = TreeNodeType::Op;
        // Label number, or for order-dependent instructions the number of
        // labels before them.
        std::uint8_t Order = 0;
        Decoders::InstOp Op;

        // The predicate destination of ISETP (bits 3-5).
        std::int32_t GetPd() const { return static_cast<std::int32_t>((Op.RawOpCode >> 3) & 7); }
    };

    class PatternTreeNode;

    struct PatternTreeNodeUse
    {
        const PatternTreeNode* Node = nullptr;
        // As TreeNodeUse; -(k) - 2 names external register k.
        std::int32_t Index = -1;
        bool Inverted = false;
    };

    class PatternTreeNode
    {
    public:
        using MatchFunction = std::function<bool(std::uint64_t word)>;

        PatternTreeNode(Decoders::InstName name, MatchFunction match, TreeNodeType type = TreeNodeType::Op,
                        std::uint8_t order = 0, bool isImm = false)
            : Name(name), Match(std::move(match)), Type(type), Order(order), IsImm(isImm)
        {
        }

        // The instruction has this node's name and its word passes Match.
        bool Matches(const Decoders::InstOp& op) const;

        std::vector<PatternTreeNodeUse> Uses;
        Decoders::InstName Name;
        MatchFunction Match;
        TreeNodeType Type;
        std::uint8_t Order;
        bool IsImm;
    };

    using ExternalRegisters = std::array<std::uint8_t, 4>;

    // Marks the helpers of `program` (omitted, interlock begin, interlock
    // end) and drops the calls the begin and end helpers make to the
    // last-thread helper.
    static void RunPass(Decoders::DecodedProgram& program);

    // The roots of the function's instruction tree, in program order: the
    // nodes whose results no later instruction of the function reads. The
    // nodes are owned by `storage`.
    static std::vector<TreeNode*> BuildTree(std::span<Decoders::Block* const> blocks,
                                            std::vector<std::unique_ptr<TreeNode>>& storage);
    static bool IsOrderDependant(Decoders::InstName name);
    static bool Matches(std::span<const PatternTreeNode* const> pattern, std::span<TreeNode* const> tree,
                        const ExternalRegisters* externalRegs);
    static bool Matches(const PatternTreeNode& pattern, const TreeNode& node,
                        const ExternalRegisters* externalRegs);
    static bool MatchesFsi(std::span<const PatternTreeNode* const> pattern, Decoders::DecodedProgram& program,
                           Decoders::DecodedFunction& function, std::span<TreeNode* const> tree,
                           ExternalRegisters& externalRegs);

    // The shared pattern trees, built on first use.
    class PatternTrees
    {
    public:
        std::vector<const PatternTreeNode*> FsiGetAddressTree;
        std::vector<const PatternTreeNode*> FsiGetAddressV2Tree;
        std::vector<const PatternTreeNode*> FsiIsLastWarpThreadTree;
        std::vector<const PatternTreeNode*> FsiBeginPatternTree;
        std::vector<const PatternTreeNode*> FsiEndPatternTree;

        static const PatternTrees& Get();

    private:
        PatternTrees();
        PatternTreeNode* New(PatternTreeNode node);

        std::vector<std::unique_ptr<PatternTreeNode>> storage_;
    };
};

} // namespace Quelmar::Graphics::Shader::Translation
