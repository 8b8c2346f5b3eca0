#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgram.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Common/FlatHashMap.h"
#include "Quelmar.Common/SmallVector.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/CommentNode.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstComment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstHelper.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOptimizer.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstTextureOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/GotoElimination.h"
#include "Quelmar.Graphics.Shader/StructuredIr/InstructionInfo.h"
#include "Quelmar.Graphics.Shader/StructuredIr/OperandInfo.h"
#include "Quelmar.Graphics.Shader/StructuredIr/PhiFunctions.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramContext.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <bit>
#include <algorithm>
#include <vector>

namespace Quelmar::Graphics::Shader::StructuredIr
{

using namespace IntermediateRepresentation;
using Translation::AggregateType;
using Translation::TargetLanguage;

namespace
{

[[noreturn]] void ThrowLoopExitOutsideLoop()
{
    throw Common::InvalidOperationException("A loop break or continue is not inside a loop.");
}

bool IsBranch(Instruction inst)
{
    return inst == Instruction::Branch || inst == Instruction::BranchIfFalse ||
           inst == Instruction::BranchIfTrue;
}

Instruction GetLogicalFromBitwiseInst(Instruction inst)
{
    switch (inst)
    {
    case Instruction::BitwiseAnd:
        return Instruction::LogicalAnd;
    case Instruction::BitwiseExclusiveOr:
        return Instruction::LogicalExclusiveOr;
    case Instruction::BitwiseNot:
        return Instruction::LogicalNot;
    case Instruction::BitwiseOr:
        return Instruction::LogicalOr;
    default:
        throw Common::ArgumentException("Unexpected instruction \"" + Common::EnumToString(inst) + "\".");
    }
}

bool IsBitwise(Instruction inst)
{
    return inst == Instruction::BitwiseAnd || inst == Instruction::BitwiseExclusiveOr ||
           inst == Instruction::BitwiseNot || inst == Instruction::BitwiseOr;
}

bool AllBoolOperands(std::span<IAstNode* const> sources)
{
    for (IAstNode* source : sources)
    {
        auto* operand = AstCast<AstOperand>(source);
        if (!operand || operand->VarType != AggregateType::Bool)
        {
            return false;
        }
    }
    return true;
}

AggregateType WidenToVector(AggregateType scalar, std::int32_t components)
{
    switch (components)
    {
    case 2:
        return scalar | AggregateType::Vector2;
    case 3:
        return scalar | AggregateType::Vector3;
    case 4:
        return scalar | AggregateType::Vector4;
    default:
        return scalar;
    }
}

void SetHelperBits(StructuredProgramInfo& info, Instruction inst)
{
    switch (inst)
    {
    case Instruction::FSIBegin:
    case Instruction::FSIEnd:
        info.UsedHelperFunctions |= HelperFunctionsMask::FragmentShaderInterlock;
        break;
    case Instruction::MultiplyHighS32:
        info.UsedHelperFunctions |= HelperFunctionsMask::MultiplyHighS32;
        break;
    case Instruction::MultiplyHighU32:
        info.UsedHelperFunctions |= HelperFunctionsMask::MultiplyHighU32;
        break;
    case Instruction::SwizzleAdd:
        info.UsedHelperFunctions |= HelperFunctionsMask::SwizzleAdd;
        break;
    default:
        break;
    }
}

} // namespace

StructuredProgramInfo StructuredProgram::MakeStructuredProgram(
    std::span<Function* const> functions, const Translation::AttributeUsage& attributeUsage,
    const Translation::ShaderDefinitions& definitions, Translation::ResourceManager& resourceManager,
    TargetLanguage targetLanguage, bool debugMode, bool floatsInPreciseLocals)
{
    StructuredProgramContext context(attributeUsage, definitions, resourceManager, debugMode, floatsInPreciseLocals);

    for (Function* function : functions)
    {
        if (!function)
        {
            throw Common::ArgumentException("Value cannot be null.", "functions");
        }
        AggregateType returnType = function->ReturnsValue ? AggregateType::S32 : AggregateType::Void;
        std::vector<AggregateType> inArguments(
            static_cast<std::size_t>(std::max(function->InArgumentsCount, 0)), AggregateType::S32);
        std::vector<AggregateType> outArguments(
            static_cast<std::size_t>(std::max(function->OutArgumentsCount, 0)), AggregateType::S32);

        context.EnterFunction(static_cast<std::int32_t>(function->Blocks.size()), function->Name, returnType,
                              std::move(inArguments), std::move(outArguments));

        PhiFunctions::Remove(function->Blocks);

        // Loop exits come from the IR itself or from goto elimination; a
        // function with neither has none to check.
        bool loopExits = false;
        for (std::size_t i = 0; i < function->Blocks.size(); i++)
        {
            BasicBlock* block = function->Blocks[i];
            if (block->Index != static_cast<std::int32_t>(i))
            {
                throw Common::InvalidOperationException(
                    "A block's index is not its position in the function.");
            }
            context.EnterBlock(block);
            for (BasicBlock::Node* item = block->Operations.First(); item; item = item->Next())
            {
                // The operations of a large program lie far apart: the next
                // one is fetched while this one is structured.
                if (const BasicBlock::Node* following = item->Next())
                {
                    __builtin_prefetch(following->Value);
                }
                auto* operation = NodeCast<Operation>(item->Value);
                if (!operation)
                {
                    throw Common::InvalidOperationException("A block node is not an operation.");
                }
                const Instruction opcode = operation->Inst & Instruction::Mask;
                loopExits = loopExits || opcode == Instruction::LoopBreak || opcode == Instruction::LoopContinue;
                if (IsBranch(operation->Inst))
                {
                    context.LookForIfStatements(block, operation);
                }
                else
                {
                    AddOperation(context, *operation, targetLanguage, functions);
                }
            }
        }

        // The code generators refuse a function nested deeper than
        // MaxNesting. Of what elimination builds, only the removal of empty
        // blocks is taken away again, and it removes no block that holds a
        // block, so it lowers the nesting by one level at most: a tree
        // deeper than that fails with the generators' error as soon as
        // elimination makes it, not after it has spent time growing with
        // the square of the gotos on the rest.
        const NestingLimit nestingLimit{AstHelper::MaxNesting + 1,
                                        AstHelper::NestingTooDeepMessage(targetLanguage)};
        // Without gotos the tree stays as built, and the exits were checked
        // where they were added; goto elimination moves statements into and
        // out of loops, so then the whole tree is walked.
        bool hadGotos = !context.Gotos().empty();
        GotoElimination::Eliminate(context.Gotos(), context.NodeArena(),
                                   [&context](AggregateType type) { return context.NewTemp(type); }, nestingLimit);
        if (hadGotos)
        {
            CheckLoopExits(context.CurrentFunction().MainBlock, false);
        }
        else if (loopExits && context.LoopExitOutsideLoop())
        {
            ThrowLoopExitOutsideLoop();
        }

        AstOptimizer::Optimize(context);

        context.LeaveFunction();
    }

    return std::move(context.Info);
}

// A break or continue needs a loop around it; the IR never has one outside a
// loop, so one here means malformed input.
void StructuredProgram::CheckLoopExits(const AstBlock* block, bool inLoop)
{
    for (IAstNode* node : *block)
    {
        if (auto* child = AstCast<AstBlock>(node))
        {
            CheckLoopExits(child, inLoop || child->Type == AstBlockType::DoWhile ||
                                      child->Type == AstBlockType::While);
        }
        else if (auto* op = AstCast<AstOperation>(node))
        {
            if (!inLoop && (op->Inst == Instruction::LoopBreak || op->Inst == Instruction::LoopContinue))
            {
                ThrowLoopExitOutsideLoop();
            }
        }
    }
}

void StructuredProgram::RecordIo(StructuredProgramContext& context, const Operation& operation)
{
    StorageKind kind = operation.StorageKind;
    if (kind == StorageKind::Input || kind == StorageKind::InputPerPatch || kind == StorageKind::Output ||
        kind == StorageKind::OutputPerPatch)
    {
        for (std::int32_t i = 0; i < operation.SourcesCount() && i < 3; i++)
        {
            if (!operation.GetSource(i))
            {
                throw Common::InvalidOperationException("An input or output access has a missing source.");
            }
        }
        if (operation.SourcesCount() < 1)
        {
            throw Common::InvalidOperationException("An input or output access names no variable.");
        }
        auto variable = static_cast<IoVariable>(operation.GetSource(0)->Value);
        bool isOutput = kind == StorageKind::Output || kind == StorageKind::OutputPerPatch;
        std::int32_t location = 0;
        std::int32_t component = 0;
        if (context.Definitions.HasPerLocationInputOrOutput(variable, isOutput) &&
            operation.SourcesCount() > 1)
        {
            location = operation.GetSource(1)->Value;
            if (operation.SourcesCount() > 2 && operation.GetSource(2)->Type == OperandType::Constant &&
                variable == IoVariable::UserDefined &&
                context.Definitions.HasTransformFeedbackOutputs(isOutput) &&
                context.Definitions.GetTransformFeedbackOutputComponents(location,
                                                                         operation.GetSource(2)->Value) == 1)
            {
                component = operation.GetSource(2)->Value;
            }
        }
        context.Info.IoDefinitions.Add(IoDefinition{kind, variable, location, component});
    }
    else if (kind == StorageKind::ConstantBuffer && operation.SourcesCount() > 0 && operation.GetSource(0) &&
             operation.GetSource(0)->Type == OperandType::Constant)
    {
        context.ResourceManager.MarkConstantBufferBindingUsed(operation.GetSource(0)->Value);
    }
}

void StructuredProgram::AddOperation(StructuredProgramContext& context, Operation& operation,
                                     TargetLanguage targetLanguage, std::span<Function* const> functions)
{
    Common::Arena& arena = context.NodeArena();
    Instruction inst = operation.Inst;
    StorageKind storageKind = operation.StorageKind;

    if (inst == Instruction::Load || inst == Instruction::Store)
    {
        RecordIo(context, operation);
    }

    bool vectorDest = inst == Instruction::ImageLoad || inst == Instruction::TextureSample;
    std::int32_t sourcesCount = operation.SourcesCount();
    std::int32_t outDestsCount = operation.DestsCount() != 0 && !vectorDest ? operation.DestsCount() - 1 : 0;
    // Most operations have a handful of sources: no heap allocation for them.
    Common::SmallVector<IAstNode*, 8> sources;
    for (std::int32_t i = 0; i < sourcesCount + outDestsCount; i++)
    {
        sources.push_back(nullptr);
    }

    if (inst == Instruction::Call && targetLanguage == TargetLanguage::Spirv)
    {
        // SPIR-V passes arguments by pointer: in-arguments go through
        // temporaries of their own.
        if (sourcesCount < 1)
        {
            throw Common::InvalidOperationException("A call names no function.");
        }
        if (!operation.GetSource(0))
        {
            throw Common::InvalidOperationException("A call names no function.");
        }
        std::int32_t calleeId = operation.GetSource(0)->Value;
        if (calleeId < 0 || static_cast<std::size_t>(calleeId) >= functions.size() ||
            !functions[static_cast<std::size_t>(calleeId)])
        {
            throw Common::InvalidOperationException("A call names a function that does not exist.");
        }
        std::int32_t calleeInArguments = functions[static_cast<std::size_t>(calleeId)]->InArgumentsCount;
        sources[0] = context.NewConstant(calleeId);
        for (std::int32_t i = 1; i < sourcesCount; i++)
        {
            IAstNode* node = context.GetOperandOrCbLoad(operation.GetSource(i));
            if (i - 1 < calleeInArguments)
            {
                AstOperand* temp = context.NewTemp(AggregateType::S32);
                context.AddNode(arena.New<AstAssignment>(temp, node));
                sources[static_cast<std::size_t>(i)] = temp;
            }
            else
            {
                sources[static_cast<std::size_t>(i)] = node;
            }
        }
    }
    else
    {
        for (std::int32_t i = 0; i < sourcesCount; i++)
        {
            sources[static_cast<std::size_t>(i)] = context.GetOperandOrCbLoad(operation.GetSource(i));
        }
    }

    for (std::int32_t i = 0; i < outDestsCount; i++)
    {
        Operand* irDest = operation.GetDest(i + 1);
        AstOperand* dest = context.GetOperand(irDest);
        if (!dest)
        {
            throw Common::InvalidOperationException("An out-argument of an operation is missing.");
        }
        // Past the sources the type table knows, the readers decide.
        dest->VarType = InstructionInfo::HasSrcVarType(inst, sourcesCount + i)
                            ? InstructionInfo::GetSrcVarType(inst, sourcesCount + i)
                            : GetVarTypeFromUses(context, irDest);
        sources[static_cast<std::size_t>(sourcesCount + i)] = dest;
    }

    auto* texture = NodeCast<TextureOperation>(&operation);
    auto newOperation = [&](Instruction instruction) -> AstOperation*
    {
        AstOperation* node;
        if (texture)
        {
            node = arena.New<AstTextureOperation>(instruction, texture->Type, texture->Format, texture->Flags,
                                                  texture->Set, texture->Binding, texture->SamplerSet,
                                                  texture->SamplerBinding, sources, sourcesCount);
        }
        else
        {
            node = arena.New<AstOperation>(instruction, storageKind, operation.ForcePrecise, sources,
                                           sourcesCount);
        }
        node->Index = operation.Index;
        return node;
    };

    std::int32_t componentsCount = std::popcount(static_cast<std::uint32_t>(operation.Index));

    if (vectorDest && componentsCount > 1)
    {
        AggregateType type = InstructionInfo::GetDestVarType(inst);
        if (inst == Instruction::ImageLoad && texture)
        {
            type = TextureFormatExtensions::GetComponentType(texture->Format);
        }
        AstOperand* vector = context.NewTemp(WidenToVector(type, componentsCount));
        context.AddNode(arena.New<AstAssignment>(vector, newOperation(inst)));
        for (std::int32_t i = 0; i < operation.DestsCount(); i++)
        {
            AstOperand* dest = context.GetOperand(operation.GetDest(i));
            if (!dest)
            {
                continue;
            }
            dest->VarType = type;
            auto* extract =
                arena.New<AstOperation>(Instruction::VectorExtract, StorageKind::None, false,
                                        std::initializer_list<IAstNode*>{vector, context.NewConstant(i)});
            context.AddNode(arena.New<AstAssignment>(dest, extract));
        }
    }
    else if (operation.DestsCount() > 0 && operation.Dest())
    {
        AstOperand* dest = context.GetOperand(operation.Dest());
        if (IsBitwise(inst) && AllBoolOperands(std::span<IAstNode* const>(sources)))
        {
            inst = GetLogicalFromBitwiseInst(inst);
        }

        if (inst == Instruction::ConditionalSelect || inst == Instruction::Copy)
        {
            dest->VarType = GetVarTypeFromUses(context, operation.Dest());
            // A select of floats selects in their type: a double cannot pass
            // through the 32-bit integer select.
            if (inst == Instruction::ConditionalSelect && dest->VarType == AggregateType::FP32)
            {
                inst |= Instruction::FP32;
            }
            else if (inst == Instruction::ConditionalSelect && dest->VarType == AggregateType::FP64)
            {
                inst |= Instruction::FP64;
            }
        }
        else
        {
            dest->VarType = InstructionInfo::GetDestVarType(inst);
        }

        IAstNode* source;
        if (texture)
        {
            if (inst == Instruction::ImageLoad)
            {
                dest->VarType = TextureFormatExtensions::GetComponentType(texture->Format);
            }
            source = newOperation(inst);
        }
        else if (inst == Instruction::Copy)
        {
            if (sources.empty())
            {
                throw Common::InvalidOperationException("A copy has no source.");
            }
            source = sources[0];
        }
        else
        {
            source = newOperation(inst);
        }
        context.AddNode(arena.New<AstAssignment>(dest, source));
    }
    else if (inst == Instruction::Comment)
    {
        auto* comment = NodeCast<CommentNode>(&operation);
        if (!comment)
        {
            throw Common::InvalidOperationException("A comment instruction is not a comment node.");
        }
        context.AddNode(arena.New<AstComment>(comment->Comment));
    }
    else
    {
        context.AddNode(newOperation(inst));
    }

    SetHelperBits(context.Info, operation.Inst);
}

namespace
{

// The local a value is copied into when copies into that one local are all
// its readers besides phis (a phi's copies at the ends of several
// predecessors). The breadth-first search, which passes phis by, goes on
// from such a value exactly as the search from that local would, so both
// have one answer.
Operand* SoleCopyDest(const Operand* operand)
{
    Operand* copyDest = nullptr;
    for (INode* use : operand->Uses)
    {
        auto* operation = NodeCast<Operation>(use);
        if (!operation)
        {
            continue;
        }
        if (operation->Inst != Instruction::Copy || operation->DestsCount() < 1)
        {
            return nullptr;
        }
        Operand* dest = operation->Dest();
        if (!dest || dest == operand || dest->Type != OperandType::LocalVariable ||
            (copyDest && dest != copyDest))
        {
            return nullptr;
        }
        copyDest = dest;
    }
    return copyDest;
}

} // namespace

// The type the readers of a value want, remembered per value: phi copies chain
// a value through every join it passes, and each link is asked about.
AggregateType StructuredProgram::GetVarTypeFromUses(StructuredProgramContext& context, Operand* dest)
{
    auto& known = context.VarTypesFromUses;
    // Follows sole copies without recursion; a link being resolved is marked
    // Invalid, so a cycle of sole copies (no reader at all) ends the walk.
    AggregateType type = AggregateType::S32;
    Operand* operand = dest;
    std::vector<Operand*> chain;
    while (true)
    {
        if (const AggregateType* found = known.TryGetValue(operand))
        {
            type = *found == AggregateType::Invalid ? AggregateType::S32 : *found;
            break;
        }
        Operand* next = SoleCopyDest(operand);
        if (!next)
        {
            type = SearchVarTypeFromUses(context, operand);
            known.Set(operand, type);
            break;
        }
        known.Set(operand, AggregateType::Invalid);
        chain.push_back(operand);
        operand = next;
    }
    for (Operand* link : chain)
    {
        known.Set(link, type);
    }
    return type;
}

// The type the readers of a value want: the first non-copy reader found
// breadth-first through copies decides; S32 when there is none.
AggregateType StructuredProgram::SearchVarTypeFromUses(StructuredProgramContext& context, Operand* dest)
{
    // First in, first out; the queue is also the visited set, searched
    // linearly while it is short.
    Common::SmallVector<Operand*, 8> queue;
    queue.push_back(dest);
    // Open addressing: a search through a large web of copies costs no
    // allocation per value reached.
    Common::FlatHashMap<Operand*, bool> visited;
    auto firstVisit = [&](Operand* operand) {
        if (queue.size() < 16)
        {
            return std::find(queue.begin(), queue.end(), operand) == queue.end();
        }
        if (visited.Count() == 0)
        {
            visited.Reserve(queue.size() * 2);
            for (Operand* reached : queue)
            {
                visited.TryAdd(reached, true);
            }
        }
        return visited.TryAdd(operand, true);
    };
    for (std::size_t head = 0; head < queue.size(); head++)
    {
        Operand* operand = queue[head];
        for (INode* use : operand->Uses)
        {
            auto* operation = NodeCast<Operation>(use);
            if (!operation)
            {
                continue;
            }
            if (operation->Inst == Instruction::Copy)
            {
                Operand* copyDest = operation->Dest();
                if (!copyDest)
                {
                    continue;
                }
                if (copyDest->Type == OperandType::LocalVariable)
                {
                    if (firstVisit(copyDest))
                    {
                        queue.push_back(copyDest);
                    }
                }
                else
                {
                    return OperandInfo::GetVarType(copyDest->Type);
                }
                continue;
            }
            for (std::int32_t i = 0; i < operation->SourcesCount(); i++)
            {
                if (operation->GetSource(i) == operand)
                {
                    return InstructionInfo::HasSrcVarType(operation->Inst, i)
                               ? InstructionInfo::GetSrcVarType(operation->Inst, i)
                               : AggregateType::S32;
                }
            }
        }
    }
    // Every value reached copies on only into values reached, and none has
    // another reader: their own searches would find nothing either. Values
    // carried unread through every join of a large program are then
    // searched once, not once per join.
    for (Operand* reached : queue)
    {
        context.VarTypesFromUses.Set(reached, AggregateType::S32);
    }
    return AggregateType::S32;
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
