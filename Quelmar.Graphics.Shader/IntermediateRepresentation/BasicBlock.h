#pragma once

#include "Quelmar.Common/LinkedList.h"
#include "Quelmar.Common/OrderedSet.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/INode.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"

#include <vector>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

// A basic block: an ordered list of nodes, a fall-through successor (Next)
// and a branch-target successor (Branch). Setting either keeps the
// successors' predecessor lists exact: each lists every block with an edge
// to it, once per edge.
class BasicBlock
{
public:
    using NodeList = Common::LinkedList<INode*>;
    using Node = NodeList::Node;

    BasicBlock() = default;
    explicit BasicBlock(std::int32_t index) : Index(index) {}
    BasicBlock(const BasicBlock&) = delete;
    BasicBlock& operator=(const BasicBlock&) = delete;

    NodeList Operations;
    std::vector<BasicBlock*> Predecessors;
    // The blocks this one's dominance ends at, each once, in the order they
    // were found.
    std::vector<BasicBlock*> DominanceFrontiers;
    BasicBlock* ImmediateDominator = nullptr;
    std::int32_t Index = 0;

    BasicBlock* Next() const { return next_; }
    BasicBlock* Branch() const { return branch_; }
    void SetNext(BasicBlock* block) { next_ = AddSuccessor(next_, block); }
    void SetBranch(BasicBlock* block) { branch_ = AddSuccessor(branch_, block); }
    bool HasBranch() const { return branch_ != nullptr; }

    // The last node, or null for an empty block.
    INode* GetLastOp() const;

    // Adds the node at the end, or in front of a final control-flow
    // operation so the block still ends with it.
    Node* Append(INode* node);

    // Branch, BranchIfFalse, BranchIfTrue, Discard and Return, compared
    // whole (control-flow instructions never carry a type flag).
    static bool IsControlFlowInst(Instruction inst);

private:
    BasicBlock* AddSuccessor(BasicBlock* oldBlock, BasicBlock* newBlock);

    BasicBlock* next_ = nullptr;
    BasicBlock* branch_ = nullptr;
};

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
