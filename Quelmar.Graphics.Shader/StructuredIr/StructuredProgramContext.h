#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/OrderedMap.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlockType.h"
#include "Quelmar.Graphics.Shader/StructuredIr/GotoStatement.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{
class BasicBlock;
class Operand;
class Operation;
} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation

namespace Quelmar::Graphics::Shader::Translation
{
class AttributeUsage;
class ResourceManager;
class ShaderDefinitions;
} // namespace Quelmar::Graphics::Shader::Translation

namespace Quelmar::Graphics::Shader::StructuredIr
{

class AstBlock;
class IAstNode;
class StructuredFunction;

// The state of structuring one shader: the program being built, and for the
// function being structured the block new nodes go to, the stack of open
// blocks, the loops made so far, the local-variable map and the gotos.
//
// The IR blocks are walked in index order. An If or DoWhile opened at one
// IR block ends when the walk reaches its end index; forward branches
// within the open range become Ifs, the chosen back edge of a loop header
// becomes a DoWhile, and every other branch a goto on a Bool temporary.
class StructuredProgramContext
{
public:
    StructuredProgramContext(const Translation::AttributeUsage& attributeUsage,
                             const Translation::ShaderDefinitions& definitions,
                             Translation::ResourceManager& resourceManager, bool debugMode,
                             bool floatsInPreciseLocals = false);

    StructuredProgramContext(const StructuredProgramContext&) = delete;
    StructuredProgramContext& operator=(const StructuredProgramContext&) = delete;

    StructuredProgramInfo Info;
    // The reader type found for each IR value asked about so far: a value
    // copied on through a chain of phi copies is resolved once for the chain.
    Common::OrderedMap<const IntermediateRepresentation::Operand*, Translation::AggregateType, Common::PointerHash>
        VarTypesFromUses;
    const Translation::ShaderDefinitions& Definitions;
    Translation::ResourceManager& ResourceManager;
    // Expression propagation is off in debug mode.
    const bool DebugMode;
    // Float arithmetic is folded only into values kept in precise locals: set
    // for a text that a shader compiler reads again, which may fuse or
    // reorder float operations everywhere else.
    const bool FloatsInPreciseLocals;

    Common::Arena& NodeArena() const { return Info.NodeArena(); }
    StructuredFunction& CurrentFunction() const;

    void EnterFunction(std::int32_t blockCount, std::string name, Translation::AggregateType returnType,
                       std::vector<Translation::AggregateType> inArguments,
                       std::vector<Translation::AggregateType> outArguments);
    void LeaveFunction();

    // Closes the blocks that end here, places a pending goto label and
    // opens the loop whose back edge comes to this block.
    void EnterBlock(IntermediateRepresentation::BasicBlock* block);

    // An If for a forward branch within the open range; nothing for the
    // back edge of a loop made here; a goto otherwise.
    void LookForIfStatements(IntermediateRepresentation::BasicBlock* block,
                             IntermediateRepresentation::Operation* branch);

    // A new local of the current function.
    AstOperand* NewTemp(Translation::AggregateType type);

    // Null for null; one node per IR local for the whole function; a new
    // node for every other operand.
    AstOperand* GetOperand(IntermediateRepresentation::Operand* operand);
    // A constant-buffer operand becomes a load from the buffer's binding
    // (which is marked used); anything else as GetOperand.
    IAstNode* GetOperandOrCbLoad(IntermediateRepresentation::Operand* operand);

    // Appends at the end of the current block.
    void AddNode(IAstNode* node);

    // Whether a loop break or continue statement was added outside every
    // loop of the current function. Goto elimination moves statements
    // later, so this holds for the final tree only when it had no goto.
    bool LoopExitOutsideLoop() const { return loopExitOutsideLoop_; }

    // The gotos of the current function, in creation order.
    const std::vector<GotoStatement*>& Gotos() const { return gotos_; }

    AstOperand* NewConstant(std::int32_t value);

private:
    struct SavedBlock
    {
        AstBlock* Block;
        std::int32_t EndIndex;
        std::int32_t LoopEndIndex;
    };

    void LookForDoWhileStatements(IntermediateRepresentation::BasicBlock* block);
    void NewBlock(AstBlockType type, IAstNode* condition, std::int32_t endIndex);
    IAstNode* GetBranchCond(AstBlockType type, IntermediateRepresentation::Operation* branch);
    AstAssignment* GetGotoTempAsg(std::int32_t index);
    void AddGotoTempReset(IntermediateRepresentation::BasicBlock* block, AstAssignment* label);

    StructuredFunction* currentFunction_ = nullptr;
    AstBlock* currentBlock_ = nullptr;
    std::int32_t currentEndIndex_ = 0;
    std::int32_t loopEndIndex_ = 0;
    std::vector<SavedBlock> blockStack_;
    std::unordered_set<const IntermediateRepresentation::BasicBlock*> loopTails_;
    // The one AstOperand of each IR local of the function, at the place the
    // local's value names: an operand read costs no lookup.
    std::vector<std::pair<const IntermediateRepresentation::Operand*, AstOperand*>> locals_;
    std::unordered_map<std::int32_t, AstAssignment*> gotoTempAssignments_;
    std::vector<GotoStatement*> gotos_;
    bool loopExitOutsideLoop_ = false;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
