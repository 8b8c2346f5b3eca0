/*
 * Runs a structured shader program by walking its syntax tree. Blocks and statements are handled
 * here and report through Flow whether to go on, leave a loop or leave the function, while
 * instructions are rebuilt as IR operations and executed by machine_, so both forms share one set
 * of instruction semantics. Run moves the locals given by SetLocal into the entry frame and moves
 * them back at the end, where Value and HasValue find the results. Each call gets its own frame,
 * linked to its caller's so that out-arguments can reach the caller's variables. Malformed trees
 * end in Fail, which throws.
 */
#include "AstInterpreter.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstComment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstTextureOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using namespace Quelmar::Graphics::Shader::StructuredIr;
using Quelmar::Common::EnumToString;

namespace KorvaneTest
{

namespace
{

// Each shader call nests several C++ calls, so endless recursion is stopped here before it
// exhausts the native stack.
constexpr std::int32_t MaxCallDepth = 256;

// For these two instructions Index is a component mask: 0b0111 means three lanes. A mask with a
// single bit gives a plain scalar.
bool IsVectorResult(const AstOperation& op)
{
    Instruction code = op.Inst & Instruction::Mask;
    return (code == Instruction::TextureSample || code == Instruction::ImageLoad) &&
           std::popcount(static_cast<std::uint32_t>(op.Index)) > 1;
}

} // namespace

// Always throws, which is why functions with a result may end in a call to it.
void AstInterpreter::Fail(const std::string& message)
{
    throw std::runtime_error("AstInterpreter: " + message);
}

// Counted for child blocks, loop passes and statements, so a loop that does not end is cut off
// with an error instead of hanging the test.
void AstInterpreter::Step()
{
    if (++steps_ > StepLimit)
    {
        Fail("step limit of " + std::to_string(StepLimit) + " reached");
    }
}

void AstInterpreter::Run(const StructuredProgramInfo& program, std::int32_t entry)
{
    // State is reset before the index is checked, so a run that fails there does not show the
    // results of an earlier one.
    machine_.BeginRun();
    // Call looks functions up through this pointer, so the program must stay alive during the run.
    program_ = &program;
    steps_ = 0;
    discarded_ = false;
    returnValue_.reset();
    unassignedReads_ = 0;
    callDepth_ = 0;

    if (entry < 0 || static_cast<std::size_t>(entry) >= program.Functions.size())
    {
        Fail("no function with index " + std::to_string(entry));
    }
    Frame frame;
    // Swapped rather than copied, and swapped back by Restore even when Fail throws, so the locals
    // can be inspected after a failed run. They also carry over: a second Run starts with the
    // values the first one left.
    frame.Locals.swap(entryLocals_);
    struct Restore
    {
        Frame& From;
        std::unordered_map<const AstOperand*, Datum>& To;
        ~Restore() { From.Locals.swap(To); }
    } restore{frame, entryLocals_};

    const StructuredFunction& function = *program.Functions[static_cast<std::size_t>(entry)];
    // Loops consume Break and Continue themselves, so either one arriving here had no loop around
    // it.
    Flow flow = ExecuteBlock(*function.MainBlock, frame);
    if (flow == Flow::Break || flow == Flow::Continue)
    {
        Fail("loop break or continue outside of a loop in " + function.Name);
    }
    // Stays empty when the entry function ends without returning a value.
    returnValue_ = frame.ReturnValue;
}

// Locals are identified by the operand's address, so this must be the very node the program uses,
// not an equal one.
void AstInterpreter::SetLocal(const AstOperand* local, std::uint64_t value)
{
    if (!local || !local->IsLocal())
    {
        throw std::invalid_argument("AstInterpreter::SetLocal needs a local variable operand");
    }
    entryLocals_[local] = Datum::Scalar(value);
}

std::uint64_t AstInterpreter::Value(const AstOperand* local) const
{
    auto it = entryLocals_.find(local);
    if (it == entryLocals_.end())
    {
        Fail("the local has no value");
    }
    // Gives the first lane, also when the local holds a vector.
    return it->second.Lanes[0];
}

// True for locals that were set beforehand or assigned in the entry frame. Locals of called
// functions live in frames of their own and do not appear here.
bool AstInterpreter::HasValue(const AstOperand* local) const
{
    return entryLocals_.contains(local);
}

// ---------------------------------------------------------------------------
// Statements

AstInterpreter::Flow AstInterpreter::ExecuteBlock(const AstBlock& block, Frame& frame)
{
    // Whether the If (or ElseIf chain) just before was taken, for an Else.
    std::optional<bool> previousTaken;
    for (const IAstNode* node : block)
    {
        Flow flow;
        if (const auto* child = AstCast<AstBlock>(node))
        {
            flow = ExecuteChild(*child, frame, previousTaken);
        }
        else
        {
            // Any statement in between, even a comment node, breaks the chain, and an Else after
            // it is an error.
            previousTaken.reset();
            flow = ExecuteStatement(*node, frame);
        }
        // The rest of the block is skipped and the reason handed to the enclosing loop or call.
        if (flow != Flow::Normal)
        {
            return flow;
        }
    }
    return Flow::Normal;
}

AstInterpreter::Flow AstInterpreter::ExecuteChild(const AstBlock& child, Frame& frame,
                                                  std::optional<bool>& previousTaken)
{
    // Counted even if the condition turns out false.
    Step();
    switch (child.Type)
    {
    case AstBlockType::If:
    {
        bool taken = Condition(child.Condition(), frame);
        previousTaken = taken;
        return taken ? ExecuteBlock(child, frame) : Flow::Normal;
    }
    case AstBlockType::ElseIf:
    case AstBlockType::Else:
    {
        if (!previousTaken)
        {
            Fail(EnumToString(child.Type) + " block without an If before it");
        }
        // previousTaken stays true, so later branches of the chain are skipped too, without
        // evaluating their conditions.
        if (*previousTaken)
        {
            return Flow::Normal;
        }
        bool taken = child.Type == AstBlockType::Else || Condition(child.Condition(), frame);
        // For If false, ElseIf true, Else, the value goes from false to true and the Else is
        // skipped. An Else that runs clears it, since nothing may follow in that chain.
        previousTaken = child.Type == AstBlockType::Else ? std::optional<bool>() : std::optional<bool>(taken);
        return taken ? ExecuteBlock(child, frame) : Flow::Normal;
    }
    case AstBlockType::DoWhile:
    case AstBlockType::While:
    {
        previousTaken.reset();
        bool testFirst = child.Type == AstBlockType::While;
        // One loop serves both kinds: While tests here before each pass, DoWhile at the bottom
        // after it. Continue needs no case of its own, because it ends the block early and falls
        // through to that test.
        while (!testFirst || Condition(child.Condition(), frame))
        {
            Step();
            Flow flow = ExecuteBlock(child, frame);
            if (flow == Flow::Break)
            {
                break;
            }
            // These concern more than the loop, so they are passed outwards, while a Break ends
            // here and becomes Normal.
            if (flow == Flow::Return || flow == Flow::Stop)
            {
                return flow;
            }
            if (!testFirst && !Condition(child.Condition(), frame))
            {
                break;
            }
        }
        return Flow::Normal;
    }
    case AstBlockType::Main:
        previousTaken.reset();
        return ExecuteBlock(child, frame);
    }
    Fail("unknown block type " + std::to_string(static_cast<int>(child.Type)));
}

AstInterpreter::Flow AstInterpreter::ExecuteStatement(const IAstNode& node, Frame& frame)
{
    Step();
    if (const auto* assignment = AstCast<AstAssignment>(&node))
    {
        // The source is evaluated before the write takes place, so x = x + 1 reads the old x.
        Write(assignment->Destination(), Evaluate(assignment->Source(), frame), frame);
        return Flow::Normal;
    }
    if (AstCast<AstComment>(&node))
    {
        return Flow::Normal;
    }
    const auto* op = AstCast<AstOperation>(&node);
    if (!op)
    {
        Fail("a statement that is no assignment, comment or operation");
    }
    switch (op->Inst)
    {
    case Instruction::LoopBreak:
        return Flow::Break;
    case Instruction::LoopContinue:
        return Flow::Continue;
    case Instruction::Return:
        if (op->SourcesCount() > 0)
        {
            // A function returns a single scalar, the first lane of the value.
            frame.ReturnValue = Evaluate(op->GetSource(0), frame).Lanes[0];
        }
        return Flow::Return;
    case Instruction::Discard:
        // The machine only records the event here; ending execution is done by the Stop below.
        ExecuteOnMachine(*op, {}, 0);
        discarded_ = true;
        return Flow::Stop;
    case Instruction::Branch:
    case Instruction::BranchIfFalse:
    case Instruction::BranchIfTrue:
        Fail("a goto is left in the structured program");
    default:
        // The result is not wanted, but the operation still runs for its side effects and its
        // out-arguments.
        EvaluateOperation(*op, frame, false);
        return Flow::Normal;
    }
}

bool AstInterpreter::Condition(const IAstNode* node, Frame& frame)
{
    if (!node)
    {
        Fail("a conditional block without a condition");
    }
    // Only the low 32 bits decide, so 0x100000000 counts as false.
    return static_cast<std::uint32_t>(Evaluate(node, frame).Lanes[0]) != 0;
}

// ---------------------------------------------------------------------------
// Expressions

AstInterpreter::Datum AstInterpreter::Evaluate(const IAstNode* node, Frame& frame)
{
    if (const auto* operand = AstCast<AstOperand>(node))
    {
        return Read(*operand, frame);
    }
    if (const auto* op = AstCast<AstOperation>(node))
    {
        return EvaluateOperation(*op, frame, true);
    }
    Fail(node ? "an expression that is no operand or operation" : "a missing expression");
}

// Evaluates the sources, lets the machine execute, then stores the out-arguments. Call and
// VectorExtract are handled first, since they need a new frame or a whole vector while the machine
// is given scalars.
AstInterpreter::Datum AstInterpreter::EvaluateOperation(const AstOperation& op, Frame& frame,
                                                        bool wantsResult)
{
    Instruction code = op.Inst & Instruction::Mask;
    if (code == Instruction::Call)
    {
        return Call(op, frame);
    }
    if (code == Instruction::VectorExtract)
    {
        if (op.ReadSourcesCount() != 2)
        {
            Fail("VectorExtract needs a vector and an index");
        }
        Datum vector = Evaluate(op.GetSource(0), frame);
        std::uint32_t index = static_cast<std::uint32_t>(Evaluate(op.GetSource(1), frame).Lanes[0]);
        // The index is unsigned, so a negative one becomes very large and is refused here as well.
        if (index >= static_cast<std::uint32_t>(vector.Count))
        {
            Fail("VectorExtract index " + std::to_string(index) + " outside a vector of " +
                 std::to_string(vector.Count));
        }
        return Datum::Scalar(vector.Lanes[index]);
    }

    std::vector<std::uint64_t> sources;
    for (std::int32_t i = 0; i < op.ReadSourcesCount(); i++)
    {
        Datum value = Evaluate(op.GetSource(i), frame);
        if (value.Count != 1)
        {
            Fail("a vector used as the source of " + EnumToString(op.Inst));
        }
        sources.push_back(value.Lanes[0]);
    }

    // Out-arguments are the sources past those that are read: with 5 sources of which 3 are read,
    // sources 3 and 4 are written.
    std::int32_t outArguments = op.SourcesCount() - op.ReadSourcesCount();
    // Out values follow the main result in the destination list. An operation with out-arguments
    // therefore gets a main result even if nobody wants it, which puts its first out value at
    // position 1.
    std::int32_t results = IsVectorResult(op) ? std::popcount(static_cast<std::uint32_t>(op.Index))
                                              : (wantsResult || outArguments > 0 ? 1 : 0);
    std::vector<std::uint64_t> values = ExecuteOnMachine(op, sources, results + outArguments);

    for (std::int32_t i = 0; i < outArguments; i++)
    {
        Write(op.GetSource(op.ReadSourcesCount() + i),
              Datum::Scalar(values[static_cast<std::size_t>(results + i)]), frame);
    }
    Datum result;
    result.Count = std::max(results, 1);
    // A Datum has room for four lanes.
    for (std::int32_t i = 0; i < results && i < 4; i++)
    {
        result.Lanes[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(i)];
    }
    return result;
}

// Grows the pool on demand. The operands are held by pointer, so their addresses stay valid as
// keys when the list is enlarged.
Operand* AstInterpreter::Scratch(std::size_t index)
{
    while (scratch_.size() <= index)
    {
        scratch_.push_back(std::make_unique<Operand>(OperandType::LocalVariable, 0));
    }
    return scratch_[index].get();
}

// Builds a throw-away IR operation over scratch locals holding the source
// values and lets the machine execute it.
std::vector<std::uint64_t> AstInterpreter::ExecuteOnMachine(const AstOperation& op,
                                                            const std::vector<std::uint64_t>& sources,
                                                            std::int32_t destCount)
{
    // One frame and operand list reused by every instruction: this runs for
    // nearly every node the program evaluates.
    Quelmar::Common::ArenaScope arenaScope(scratchArena_);
    // Because this state is shared, the source values must be computed before the call: evaluating
    // a nested operation in between would overwrite it.
    IrInterpreter::Frame& frame = scratchFrame_;
    frame.Locals.clear();
    std::vector<Operand*>& operands = scratchOperands_;
    operands.clear();
    for (std::size_t i = 0; i < sources.size() + static_cast<std::size_t>(destCount); i++)
    {
        operands.push_back(Scratch(i));
    }
    // Sources take the first scratch operands and destinations the rest: two sources and one
    // result use 0 and 1 for input and 2 for output.
    for (std::size_t i = 0; i < sources.size(); i++)
    {
        frame.Locals[operands[i]] = sources[i];
    }
    // Both spans point into the operand list, which must not grow from here on.
    std::span<Operand* const> sourceOperands(operands.data(), sources.size());
    std::span<Operand* const> destOperands(operands.data() + sources.size(),
                                           static_cast<std::size_t>(destCount));

    // The throw-away operation registers itself with its operands; undo
    // that whatever happens.
    struct Cleanup
    {
        // Without this the pooled operands would keep pointers to an operation that no longer
        // exists. It also runs when the machine throws.
        std::vector<Operand*>& Operands;
        ~Cleanup()
        {
            for (Operand* operand : Operands)
            {
                operand->Uses.Clear();
                operand->Assignment = nullptr;
            }
        }
    } cleanup{operands};

    // Tested first because a texture operation carries a type, format and bindings that a plain
    // Operation would lose.
    if (const auto* texture = AstCast<AstTextureOperation>(&op))
    {
        TextureOperation scratchOp(texture->Inst, texture->Type, texture->Format, texture->Flags,
                                   texture->Set, texture->Binding, texture->Index, destOperands,
                                   sourceOperands);
        scratchOp.SamplerSet = texture->SamplerSet;
        scratchOp.SamplerBinding = texture->SamplerBinding;
        machine_.Execute(scratchOp, frame);
    }
    else
    {
        Operation scratchOp(op.Inst, op.Index, destOperands, sourceOperands);
        scratchOp.StorageKind = op.StorageKind;
        scratchOp.ForcePrecise = op.ForcePrecise;
        // Recorded instead of executed, since ExecuteStatement itself ends the flow.
        if (op.Inst == Instruction::Discard)
        {
            machine_.RecordEvent(scratchOp, frame);
        }
        else
        {
            machine_.Execute(scratchOp, frame);
        }
    }

    std::vector<std::uint64_t> results;
    results.reserve(static_cast<std::size_t>(destCount));
    for (Operand* dest : destOperands)
    {
        auto it = frame.Locals.find(dest);
        // A destination the machine did not write reads as zero.
        results.push_back(it == frame.Locals.end() ? 0 : it->second);
    }
    return results;
}

// Source 0 is the function index and the sources after it are the arguments.
AstInterpreter::Datum AstInterpreter::Call(const AstOperation& op, Frame& frame)
{
    if (op.ReadSourcesCount() < 1)
    {
        Fail("call without a function index");
    }
    // Read as a signed 32-bit number, so 0xFFFFFFFF becomes -1 and is refused below.
    std::int64_t id = static_cast<std::int32_t>(Evaluate(op.GetSource(0), frame).Lanes[0]);
    if (id < 0 || static_cast<std::size_t>(id) >= program_->Functions.size())
    {
        Fail("call of function " + std::to_string(id) + ", which does not exist");
    }
    if (++callDepth_ > MaxCallDepth)
    {
        Fail("calls nested deeper than " + std::to_string(MaxCallDepth));
    }
    Frame callee;
    // The call node and the caller's frame let Read and Write trace an out-argument back to the
    // caller's variable.
    callee.Call = &op;
    callee.Caller = &frame;
    for (std::int32_t i = 1; i < op.ReadSourcesCount(); i++)
    {
        // Evaluated in the caller's frame before the callee starts, so these are passed by value.
        callee.Arguments.push_back(Evaluate(op.GetSource(i), frame));
    }
    const StructuredFunction& function = *program_->Functions[static_cast<std::size_t>(id)];
    Flow flow = ExecuteBlock(*function.MainBlock, callee);
    if (flow == Flow::Break || flow == Flow::Continue)
    {
        Fail("loop break or continue outside of a loop in " + function.Name);
    }
    if (flow == Flow::Stop)
    {
        discarded_ = true;
    }
    callDepth_--;
    // A callee that returns no value yields 0.
    return Datum::Scalar(callee.ReturnValue.value_or(0));
}

// ---------------------------------------------------------------------------
// Operands

const IAstNode* AstInterpreter::ArgumentNode(std::int32_t index, const Frame& frame) const
{
    // Source 0 is the function index, so argument 0 is source 1. The sum is made in 64 bits so
    // that the largest index cannot overflow.
    std::int64_t position = static_cast<std::int64_t>(index) + 1;
    if (index < 0 || position >= frame.Call->SourcesCount())
    {
        Fail("argument " + std::to_string(index) + " has no operand at the call");
    }
    return frame.Call->GetSource(static_cast<std::int32_t>(position));
}

AstInterpreter::Datum AstInterpreter::Read(const AstOperand& operand, Frame& frame)
{
    switch (operand.Type)
    {
    case OperandType::LocalVariable:
    {
        auto it = frame.Locals.find(&operand);
        if (it == frame.Locals.end())
        {
            // Not an error: the read gives 0 and is counted, so that a test can check for it.
            unassignedReads_++;
            return Datum::Scalar(0);
        }
        return it->second;
    }
    case OperandType::Constant:
        // Going through 32 unsigned bits avoids sign extension: -1 reads as 0x00000000FFFFFFFF.
        return Datum::Scalar(static_cast<std::uint32_t>(operand.Value));
    case OperandType::Undefined:
        machine_.undefinedReads_++;
        return Datum::Scalar(0);
    case OperandType::ConstantBuffer:
        // The operand packs two numbers, the upper five bits and the lower 27: 0x10000005 splits
        // into 2 and 5. The 0x1F mask removes sign bits brought in by the shift.
        return Datum::Scalar(
            machine_.ReadCbufOperand((operand.Value >> 27) & 0x1F, operand.Value & 0x7FFFFFF));
    case OperandType::Register:
    {
        // OperandHelper takes an IR operand, so one is made just to decode the register.
        Operand ir(OperandType::Register, operand.Value);
        return Datum::Scalar(machine_.ReadRegister(OperandHelper::GetRegister(ir), nullptr));
    }
    case OperandType::Argument:
    {
        if (!frame.Call)
        {
            // The entry function has no call node, so its arguments come from the list kept on the
            // machine.
            if (operand.Value < 0 ||
                static_cast<std::size_t>(operand.Value) >= machine_.EntryArguments.size())
            {
                Fail("entry argument " + std::to_string(operand.Value) + " is not set");
            }
            return Datum::Scalar(machine_.EntryArguments[static_cast<std::size_t>(operand.Value)]);
        }
        // Arguments that are read were stored in the frame at the call; those beyond the list are
        // out-arguments and are looked up at the caller.
        if (operand.Value >= 0 && static_cast<std::size_t>(operand.Value) < frame.Arguments.size())
        {
            return frame.Arguments[static_cast<std::size_t>(operand.Value)];
        }
        const auto* callerOperand = AstCast<AstOperand>(ArgumentNode(operand.Value, frame));
        if (!callerOperand)
        {
            Fail("out-argument " + std::to_string(operand.Value) + " is no operand at the call");
        }
        // Read in the caller's frame, where the operand may itself be an argument, so this can
        // climb several calls.
        return Read(*callerOperand, *frame.Caller);
    }
    case OperandType::Label:
        break;
    }
    Fail("operand of type " + EnumToString(operand.Type) + " read as a value");
}

void AstInterpreter::Write(const IAstNode* node, const Datum& value, Frame& frame)
{
    const auto* operand = AstCast<AstOperand>(node);
    if (!operand)
    {
        Fail("assignment to something that is no operand");
    }
    switch (operand->Type)
    {
    case OperandType::LocalVariable:
        frame.Locals[operand] = value;
        return;
    case OperandType::Constant:
        // Storing to a constant is accepted and has no effect.
        return;
    case OperandType::Register:
    {
        Operand ir(OperandType::Register, operand->Value);
        machine_.WriteRegister(OperandHelper::GetRegister(ir), value.Lanes[0], nullptr);
        return;
    }
    case OperandType::Argument:
    {
        if (!frame.Call)
        {
            // Indices 0 to 1023 are allowed, which keeps a damaged index from growing the list
            // without limit.
            if (operand->Value < 0 || operand->Value >= 1024)
            {
                Fail("entry argument " + std::to_string(operand->Value) + " out of range");
            }
            std::size_t index = static_cast<std::size_t>(operand->Value);
            if (machine_.EntryArguments.size() <= index)
            {
                // Gaps are filled with zeros: writing argument 3 of an empty list gives four
                // entries.
                machine_.EntryArguments.resize(index + 1);
            }
            machine_.EntryArguments[index] = value.Lanes[0];
            return;
        }
        if (operand->Value >= 0 && static_cast<std::size_t>(operand->Value) < frame.Arguments.size())
        {
            // The callee's own copy is updated as well, so that its later reads see the new value.
            frame.Arguments[static_cast<std::size_t>(operand->Value)] = value;
        }
        // The caller's variable itself, as an IR argument is the caller's
        // operand.
        const IAstNode* callerNode = ArgumentNode(operand->Value, frame);
        const auto* callerOperand = AstCast<AstOperand>(callerNode);
        // If the call passed a constant or an expression, there is no variable to update and the
        // caller is left unchanged.
        if (callerOperand && callerOperand->Type != OperandType::Constant)
        {
            Write(callerOperand, value, *frame.Caller);
        }
        return;
    }
    default:
        break;
    }
    Fail("cannot write to an operand of type " + EnumToString(operand->Type));
}

} // namespace KorvaneTest
