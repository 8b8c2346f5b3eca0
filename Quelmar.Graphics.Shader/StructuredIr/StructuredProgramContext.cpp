/*
 * Builds the statement tree of one function at a time from its basic blocks, visited in index
 * order. The caller enters a function, then for each block enters it, adds its operations and
 * hands over its branch, and finally leaves the function. New nodes go to the end of the innermost
 * open block, and a stack of saved blocks with exclusive end indices decides when a loop or If
 * closes. Branches that fit neither shape become a flag assignment plus a goto record, which the
 * caller eliminates once the tree is built. IR locals map to one tree node each per function,
 * while the program-wide results gather in Info.
 */
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramContext.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstHelper.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/Translation/AttributeUsage.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <algorithm>

namespace Quelmar::Graphics::Shader::StructuredIr
{

using namespace IntermediateRepresentation;
using Translation::AggregateType;

StructuredProgramContext::StructuredProgramContext(const Translation::AttributeUsage& attributeUsage,
                                                   const Translation::ShaderDefinitions& definitions,
                                                   Translation::ResourceManager& resourceManager,
                                                   bool debugMode, bool floatsInPreciseLocals)
    : Definitions(definitions),
      ResourceManager(resourceManager),
      DebugMode(debugMode),
      FloatsInPreciseLocals(floatsInPreciseLocals)
{
    // A passthrough geometry shader copies these inputs whether or not its
    // code reads them.
    if (definitions.GpPassthrough)
    {
        // Bit n stands for user-defined input location n: a mask of 0b101 records locations 0 and
        // 2, each with component 0.
        std::uint32_t passthrough = attributeUsage.PassthroughAttributes;
        for (std::int32_t bit = 0; bit < 32; bit++)
        {
            if ((passthrough >> bit) & 1)
            {
                Info.IoDefinitions.Add(IoDefinition{StorageKind::Input, IoVariable::UserDefined, bit, 0});
            }
        }
        Info.IoDefinitions.Add(IoDefinition{StorageKind::Input, IoVariable::Position, 0, 0});
        Info.IoDefinitions.Add(IoDefinition{StorageKind::Input, IoVariable::PointSize, 0, 0});
        Info.IoDefinitions.Add(IoDefinition{StorageKind::Input, IoVariable::ClipDistance, 0, 0});
    }
}

StructuredFunction& StructuredProgramContext::CurrentFunction() const
{
    if (!currentFunction_)
    {
        throw Common::InvalidOperationException("No function is being structured.");
    }
    return *currentFunction_;
}

// Drops all state of the previous function, since block indices start again at 0 and old labels or
// loop tails would match the wrong blocks. Both end indices start at blockCount, one past the last
// block, so the Main block stays open throughout.
void StructuredProgramContext::EnterFunction(std::int32_t blockCount, std::string name,
                                             AggregateType returnType, std::vector<AggregateType> inArguments,
                                             std::vector<AggregateType> outArguments)
{
    loopTails_.clear();
    blockStack_.clear();
    locals_.clear();
    gotoTempAssignments_.clear();
    gotos_.clear();
    loopExitOutsideLoop_ = false;

    currentBlock_ = NodeArena().New<AstBlock>(AstBlockType::Main, nullptr);
    currentEndIndex_ = blockCount;
    loopEndIndex_ = blockCount;
    currentFunction_ = NodeArena().New<StructuredFunction>(currentBlock_, std::move(name), returnType,
                                                           std::move(inArguments), std::move(outArguments));
}

// Publishes the finished function and clears the current pointers, so adding a node or temporary
// before the next EnterFunction throws. Passes that create temporaries for this function must
// therefore run before it.
void StructuredProgramContext::LeaveFunction()
{
    Info.Functions.push_back(&CurrentFunction());
    currentFunction_ = nullptr;
    currentBlock_ = nullptr;
}

void StructuredProgramContext::AddNode(IAstNode* node)
{
    if (!currentBlock_)
    {
        throw Common::InvalidOperationException("No function is being structured.");
    }
    currentBlock_->AddLast(node);
    const auto* operation = AstCast<AstOperation>(node);
    if (operation && !loopExitOutsideLoop_ &&
        (operation->Inst == Instruction::LoopBreak || operation->Inst == Instruction::LoopContinue))
    {
        // Looks outward through the parents as they stand now. The flag stays set until the next
        // function, and it describes only the tree as built: moving statements later, as goto
        // elimination does, makes it stale.
        bool inLoop = false;
        for (const AstBlock* block = currentBlock_; block && !inLoop; block = block->Parent())
        {
            inLoop = block->Type == AstBlockType::DoWhile || block->Type == AstBlockType::While;
        }
        loopExitOutsideLoop_ = !inLoop;
    }
}

AstOperand* StructuredProgramContext::NewConstant(std::int32_t value)
{
    return NodeArena().New<AstOperand>(OperandType::Constant, value);
}

void StructuredProgramContext::EnterBlock(BasicBlock* block)
{
    // Several blocks can end at the same index, so this repeats: an If ending at 5 inside another
    // If ending at 5 closes both when block 5 is entered.
    while (currentEndIndex_ == block->Index && !blockStack_.empty())
    {
        SavedBlock saved = blockStack_.back();
        blockStack_.pop_back();
        currentBlock_ = saved.Block;
        currentEndIndex_ = saved.EndIndex;
        loopEndIndex_ = saved.LoopEndIndex;
    }

    // A forward goto to this block has already made its label. It is placed after the finished
    // blocks close and before a loop opens here, so it runs once on entry and not on each
    // iteration.
    auto label = gotoTempAssignments_.find(block->Index);
    if (label != gotoTempAssignments_.end())
    {
        AddGotoTempReset(block, label->second);
    }

    LookForDoWhileStatements(block);
}

void StructuredProgramContext::LookForDoWhileStatements(BasicBlock* block)
{
    // Sorts a copy, leaving the IR's own order alone. The farthest back edge comes first, so the
    // loop covers as much as possible: for header 2 with predecessors 1, 4 and 6, block 6 makes a
    // DoWhile ending at 7, block 4 leads to a label, and 1 is a plain forward edge.
    std::vector<BasicBlock*> predecessors = block->Predecessors;
    std::stable_sort(predecessors.begin(), predecessors.end(),
                     [](const BasicBlock* a, const BasicBlock* b) { return a->Index > b->Index; });

    bool loopMade = false;
    for (BasicBlock* predecessor : predecessors)
    {
        if (predecessor->Index < block->Index)
        {
            break;
        }
        if (predecessor->Index < currentEndIndex_ && !loopMade)
        {
            auto* branch = NodeCast<Operation>(predecessor->GetLastOp());
            if (!branch ||
                (branch->Inst != Instruction::Branch && branch->Inst != Instruction::BranchIfFalse &&
                 branch->Inst != Instruction::BranchIfTrue))
            {
                throw Common::InvalidOperationException("A loop's back edge does not end in a branch.");
            }
            NewBlock(AstBlockType::DoWhile, GetBranchCond(AstBlockType::DoWhile, branch),
                     predecessor->Index + 1);
            // Tells LookForIfStatements that the branch ending this block is already expressed by
            // the loop's condition, so it adds no goto for it.
            loopTails_.insert(predecessor);
            loopMade = true;
        }
        else
        {
            // The back edge leaves the open block, or a second back edge:
            // the header gets a goto label.
            AddGotoTempReset(block, GetGotoTempAsg(block->Index));
            // One label serves every goto to this header, so the remaining back edges need nothing
            // more here.
            break;
        }
    }
}

// The new block is appended to the open one before it becomes current itself. endIndex is
// exclusive: the block closes when the block with that index is entered. An If keeps the loop end
// of the loop around it.
void StructuredProgramContext::NewBlock(AstBlockType type, IAstNode* condition, std::int32_t endIndex)
{
    auto* newBlock = NodeArena().New<AstBlock>(type, condition);
    AddNode(newBlock);
    blockStack_.push_back(SavedBlock{currentBlock_, currentEndIndex_, loopEndIndex_});
    currentBlock_ = newBlock;
    currentEndIndex_ = endIndex;
    if (type == AstBlockType::DoWhile)
    {
        loopEndIndex_ = endIndex;
    }
}

void StructuredProgramContext::LookForIfStatements(BasicBlock* block, Operation* branch)
{
    if (!block->Branch())
    {
        return;
    }
    std::int32_t target = block->Branch()->Index;
    // A target equal to the open block's end still nests, unless it is also the loop's end. In a
    // loop ending at 7 with an open If ending at 5, a branch to 5 makes a nested If. A branch to 7
    // must leave the loop, but an If would only fall to the loop's condition, so it becomes a
    // goto.
    bool inRange = target < currentEndIndex_ || (target == currentEndIndex_ && target < loopEndIndex_);
    bool backward = target <= block->Index;

    if (inRange && !backward)
    {
        // The blocks from here to the target become the body.
        NewBlock(AstBlockType::If, GetBranchCond(AstBlockType::If, branch), target);
    }
    else if (loopTails_.contains(block))
    {
        // The DoWhile made at the header already is this edge.
    }
    else
    {
        // The flag takes the branch condition just before the goto's own node, which carries no
        // condition and marks where the jump happens. All gotos to one target share the flag.
        AstAssignment* label = GetGotoTempAsg(target);
        AddNode(NodeArena().New<AstAssignment>(label->Destination(),
                                               GetBranchCond(AstBlockType::DoWhile, branch)));
        auto* gotoOperation = NodeArena().New<AstOperation>(branch->Inst, StorageKind::None, false,
                                                            std::initializer_list<IAstNode*>{});
        AddNode(gotoOperation);
        gotos_.push_back(NodeArena().New<GotoStatement>(gotoOperation, label, backward));
    }
}

// An If condition is the condition to fall through into the body; any
// other the condition to take the branch.
IAstNode* StructuredProgramContext::GetBranchCond(AstBlockType type, Operation* branch)
{
    if (branch->Inst == Instruction::Branch)
    {
        // For an unconditional branch from 3 to 5, block 4 becomes the body of an If whose
        // condition is 0, so it is never fallen into. As a loop or goto condition, -1 means always
        // taken.
        return NewConstant(type == AstBlockType::If ? 0 : -1);
    }
    if (branch->SourcesCount() < 1 || !branch->GetSource(0))
    {
        throw Common::InvalidOperationException("A conditional branch has no condition.");
    }
    IAstNode* cond = GetOperand(branch->GetSource(0));
    if ((branch->Inst == Instruction::BranchIfTrue && type == AstBlockType::If) ||
        (branch->Inst == Instruction::BranchIfFalse && type != AstBlockType::If))
    {
        cond = AstHelper::InverseCond(NodeArena(), cond);
    }
    return cond;
}

// Creates the label on first request without putting it in the tree. A forward goto asks before
// its target is reached, and EnterBlock places the label later; for a backward goto the header has
// already placed it.
AstAssignment* StructuredProgramContext::GetGotoTempAsg(std::int32_t index)
{
    auto it = gotoTempAssignments_.find(index);
    if (it != gotoTempAssignments_.end())
    {
        return it->second;
    }
    AstOperand* temp = NewTemp(AggregateType::Bool);
    auto* assignment = NodeArena().New<AstAssignment>(temp, NewConstant(0));
    gotoTempAssignments_.emplace(index, assignment);
    return assignment;
}

void StructuredProgramContext::AddGotoTempReset(BasicBlock* block, AstAssignment* label)
{
    // A parent means the label is already in the tree; a node must not be added twice.
    if (label->Parent())
    {
        return;
    }
    AddNode(label);
    // The temporary must be defined on every path, also where no goto to
    // this label was taken.
    if (block->Index != 0)
    {
        CurrentFunction().MainBlock->AddFirst(
            NodeArena().New<AstAssignment>(label->Destination(), NewConstant(0)));
    }
}

AstOperand* StructuredProgramContext::NewTemp(AggregateType type)
{
    auto* temp = NodeArena().New<AstOperand>(OperandType::LocalVariable, 0);
    temp->VarType = type;
    CurrentFunction().Locals.Add(temp);
    return temp;
}

// Each local yields the same node throughout a function, so a type set on it when it is assigned
// shows at every use. Other operands get a fresh node per call, and null gives null.
AstOperand* StructuredProgramContext::GetOperand(Operand* operand)
{
    if (!operand)
    {
        return nullptr;
    }
    if (operand->Type != OperandType::LocalVariable)
    {
        return NodeArena().New<AstOperand>(*operand);
    }
    // A value that does not name this local's place (a local not met yet in
    // this function) gives it the next one.
    const auto place = static_cast<std::uint32_t>(operand->Value);
    // The IR local's value serves as an index into locals_, and the stored pointer confirms it. A
    // leftover 3 with two entries fails the range test; a leftover 1 fails because entry 1 belongs
    // to another local. Either way the local gets place 2.
    if (place < locals_.size() && locals_[place].first == operand)
    {
        return locals_[place].second;
    }
    // The node's value is 0, as for every local, whatever place an earlier
    // function left in the IR local's.
    auto* local = NodeArena().New<AstOperand>(OperandType::LocalVariable, 0);
    CurrentFunction().Locals.AddNew(local);
    operand->Value = static_cast<std::int32_t>(locals_.size());
    locals_.emplace_back(operand, local);
    return local;
}

IAstNode* StructuredProgramContext::GetOperandOrCbLoad(Operand* operand)
{
    if (!operand || operand->Type != OperandType::ConstantBuffer)
    {
        return GetOperand(operand);
    }
    std::int32_t binding = ResourceManager.GetConstantBufferBinding(operand->GetCbufSlot());
    ResourceManager.MarkConstantBufferBindingUsed(binding);
    // The offset counts components, four to a vector: offset 13 reads vector 3, component 1.
    std::int32_t offset = operand->GetCbufOffset();
    // Binding, member 0 (the vec4 array), vector index, component.
    return NodeArena().New<AstOperation>(
        Instruction::Load, StorageKind::ConstantBuffer, false,
        std::initializer_list<IAstNode*>{NewConstant(binding), NewConstant(0), NewConstant(offset >> 2),
                                         NewConstant(offset & 3)});
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
