/*
 * Turns single operations of the structured program into SPIR-V: calls, returns, discards, loop
 * jumps, barriers, subgroup operations, packing, conversions, bit scans and selection. Methods
 * that take operands read them through the context in the type they need, emit instructions on
 * that same context, and hand back the result paired with its type, or an invalid result where the
 * operation yields no value. Families that differ only in the opcode share one helper that
 * receives the builder method as a member pointer. The methods are linked by state in the context:
 * a return, or a discard that becomes one, sets MayHaveReturned, and the barrier reads it later to
 * decide whether it may stay. Operations that the current stage or host cannot express are dropped
 * or replaced, while malformed operands throw.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SpecialInstructions.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Common/SmallVector.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/MemoryInstructions.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::OperandType;
using StructuredIr::AstBlockType;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::HelperFunctionsMask;
using Translation::AggregateType;
using IrInstruction = IntermediateRepresentation::Instruction;
using Instruction = Spv::Builder::Instruction;
namespace Specification = Spv::Specification;

namespace
{

// Scope and memory-semantics operands are unsigned 32-bit constants.
Instruction* ScopeConstant(CodeGenContext& context, Specification::Scope scope)
{
    // These operands are ids of constants, not literals, so the enum value has to become a
    // constant instruction before it can be passed on.
    return context.ConstantU32(static_cast<std::uint32_t>(scope));
}

// Takes a plain integer because callers combine mask bits with OR; zero asks for no memory
// ordering at all.
Instruction* SemanticsConstant(CodeGenContext& context, std::uint32_t semantics)
{
    return context.ConstantU32(semantics);
}

// The type is the one the caller wants the source in, not necessarily the one the source has, so
// each caller must name the type its opcode expects.
Instruction* Src(CodeGenContext& context, AstOperation& operation, std::int32_t index, AggregateType type)
{
    return context.Get(type, operation.GetSource(index));
}

// A component index taken from the operation's Index field must name one of
// the `count` components of the value it selects from: anything else would
// make an out-of-range OpCompositeExtract, which no consumer accepts.
std::uint32_t CheckedComponent(const AstOperation& operation, std::int32_t count, const char* what)
{
    // The test runs on the signed value before the cast. An Index of -1 would otherwise turn into
    // 4294967295, and with a count of 4 only 0 to 3 pass.
    if (operation.Index < 0 || operation.Index >= count)
    {
        throw Common::InvalidOperationException(std::string(what) + " component index " +
                                                std::to_string(operation.Index) + " is out of range.");
    }
    return static_cast<std::uint32_t>(operation.Index);
}

// The flavour of an operation that exists for FP64, FP32 and S32.
AggregateType FlavourType(IrInstruction inst)
{
    // S32 is the fallback for an operation without a float flag, so use this only where an integer
    // flavour really exists; GenerateIsNan makes its own choice for that reason.
    if (HasFlag(inst, IrInstruction::FP64))
    {
        return AggregateType::FP64;
    }
    if (HasFlag(inst, IrInstruction::FP32))
    {
        return AggregateType::FP32;
    }
    return AggregateType::S32;
}

// Every barrier orders memory with acquire-release semantics.
constexpr std::uint32_t AcquireRelease =
    static_cast<std::uint32_t>(Specification::MemorySemanticsMask::AcquireRelease);
// Names the kind of memory only. It has to be joined with an ordering bit such as AcquireRelease
// to have any effect in a barrier.
constexpr std::uint32_t WorkgroupMemory =
    static_cast<std::uint32_t>(Specification::MemorySemanticsMask::WorkgroupMemory);
// One ordering bit joined with the storage kinds to be ordered: uniform, workgroup, atomic counter
// and image memory. Both standalone memory barriers use it and differ only in scope.
constexpr std::uint32_t AllMemory =
    AcquireRelease | static_cast<std::uint32_t>(Specification::MemorySemanticsMask::UniformMemory) |
    WorkgroupMemory | static_cast<std::uint32_t>(Specification::MemorySemanticsMask::AtomicCounterMemory) |
    static_cast<std::uint32_t>(Specification::MemorySemanticsMask::ImageMemory);

using SubgroupEmitter = Instruction* (Spv::Builder::Module::*)(Instruction*, Instruction*, Instruction*);
using ShuffleEmitter = Instruction* (Spv::Builder::Module::*)(Instruction*, Instruction*, Instruction*,
                                                              Instruction*);
using ConvertEmitter = Instruction* (Spv::Builder::Module::*)(Instruction*, Instruction*);

// Shared body of the three votes. Each reduces one Bool per active invocation of the subgroup to a
// single Bool that all of them receive, so only the opcode varies.
OperationResult GenerateVote(CodeGenContext& context, AstOperation& operation, SubgroupEmitter emit)
{
    Instruction* predicate = Src(context, operation, 0, AggregateType::Bool);
    Instruction* result = (context.*emit)(context.TypeBool(),
                                          ScopeConstant(context, Specification::Scope::Subgroup), predicate);
    return {AggregateType::Bool, result};
}

// Shared body of the four shuffles. Source 0 is read as FP32 and source 1 as U32; what the second
// number means (a lane, a distance or a mask) depends on the opcode passed in.
OperationResult GenerateShuffleOf(CodeGenContext& context, AstOperation& operation, ShuffleEmitter emit)
{
    Instruction* value = Src(context, operation, 0, AggregateType::FP32);
    Instruction* lane = Src(context, operation, 1, AggregateType::U32);
    Instruction* result = (context.*emit)(
        context.TypeFP32(), ScopeConstant(context, Specification::Scope::Subgroup), value, lane);
    return {AggregateType::FP32, result};
}

// The relative shuffles have a capability of their own, beyond the one of
// the plain shuffles that every module declares: added once, on first use.
void RequireShuffleRelative(CodeGenContext& context)
{
    // The list is searched before adding, so a program with many relative shuffles still declares
    // the capability once.
    const auto capability = Specification::Capability::GroupNonUniformShuffleRelative;
    const std::vector<Specification::Capability>& declared = context.Capabilities();
    if (std::find(declared.begin(), declared.end(), capability) == declared.end())
    {
        context.AddCapability(capability);
    }
}

// Shared body of the one-operand operations, bit scans included. The result type handed to the
// builder and the type reported to the caller both come from "to", so they cannot drift apart;
// "from" must suit the opcode, for example a float type for ConvertFToS.
OperationResult GenerateConversion(CodeGenContext& context, AstOperation& operation, ConvertEmitter emit,
                                   AggregateType from, AggregateType to)
{
    Instruction* value = Src(context, operation, 0, from);
    return {to, (context.*emit)(context.GetType(to), value)};
}

// The interlock is a fragment feature, declared (capability and ordering
// mode) only when the host has it and the program's helper mask says so.
bool InterlockDeclared(const CodeGenContext& context)
{
    // Begin and end both ask this same question, so a program gets either both instructions or
    // neither. If the condition changes, the place that declares the capability and the ordering
    // mode has to change with it, or the instructions would appear undeclared.
    return context.HostCapabilities.SupportsFragmentShaderInterlock &&
           context.Definitions.Stage == ShaderStage::Fragment &&
           (context.Info.UsedHelperFunctions & HelperFunctionsMask::FragmentShaderInterlock) !=
               HelperFunctionsMask::None;
}

} // namespace

// Functions.

OperationResult SpecialInstructions::GenerateCall(CodeGenContext& context, AstOperation& operation)
{
    // Source 0 holds the callee's index in the function table, not a value to load. SPIR-V calls
    // name their callee statically, so an index computed at run time cannot be expressed.
    const AstOperand* target = StructuredIr::AstCast<AstOperand>(operation.GetSource(0));
    if (target == nullptr || target->Type != OperandType::Constant)
    {
        throw Common::InvalidOperationException("The target of a call must be a constant function index.");
    }
    const CodeGenContext::FunctionEntry& callee = context.Functions.At(target->Value);

    // Arguments are the caller's variables themselves, so the callee reads
    // and writes them in place (in and out arguments alike).
    Common::SmallVector<Instruction*, 8> arguments;
    // Starts at 1 because source 0 is the callee. An operation with three sources therefore passes
    // two arguments, in source order.
    for (std::int32_t index = 1; index < operation.SourcesCount(); index++)
    {
        // Only an operand can stand for a variable. A nested operation yields a value with no
        // storage the callee could write to, so the cast gives null and the call is refused.
        AstOperand* argument = StructuredIr::AstCast<AstOperand>(operation.GetSource(index));
        if (argument == nullptr)
        {
            throw Common::InvalidOperationException("A call argument must be a local variable.");
        }
        arguments.push_back(context.LocalVariable(argument));
    }

    // The type comes from the callee's own definition, so the call matches the function it names.
    // For a void callee the result carries Void and must not be used as a value.
    AggregateType returnType = callee.Function->ReturnType;
    Instruction* result =
        context.FunctionCall(context.GetType(returnType), callee.SpirvFunction,
                             std::span<Instruction* const>(arguments.data(), arguments.size()));
    return {returnType, result};
}

// Emits the return that fits the current function's type. Either form ends the SPIR-V block, so no
// instruction may follow it in that block.
OperationResult SpecialInstructions::GenerateReturn(CodeGenContext& context, AstOperation& operation)
{
    // Some invocations may have left the function from here on, even if this return sits in a
    // conditional block. GenerateBarrier reads the flag: in "if (c) return; barrier();" the
    // barrier is back in the main block, yet not every invocation is sure to reach it.
    context.MayHaveReturned = true;
    AggregateType returnType = context.CurrentFunction->ReturnType;
    bool returnsValue = returnType != AggregateType::Void;
    // A return that does not match its function's type has no valid form:
    // OpReturn in a value-returning function, or a value returned from a
    // void one, would be rejected by every consumer.
    if (returnsValue != (operation.SourcesCount() != 0))
    {
        // Both mismatches land here, and returnsValue tells them apart: true means the function
        // needs a value and got none, false means a void function was given one.
        throw Common::InvalidOperationException(returnsValue
                                                    ? "Return without a value in a function that returns one."
                                                    : "Return with a value in a function without one.");
    }
    if (returnsValue)
    {
        context.ReturnValue(Src(context, operation, 0, returnType));
    }
    else
    {
        context.Return();
    }
    return OperationResult::Invalid();
}

// Ends a fragment invocation with a kill. In other stages it becomes a return, and then has to
// keep the same rules as GenerateReturn: set the flag and match the function's type.
OperationResult SpecialInstructions::GenerateDiscard(CodeGenContext& context, AstOperation&)
{
    if (context.Definitions.Stage == ShaderStage::Fragment)
    {
        context.Kill();
        return OperationResult::Invalid();
    }
    // Only fragment invocations can be killed (a guest program of another
    // stage may still hold a KIL). Returning ends the invocation from the
    // entry function; from a called function it only leaves that function.
    context.GpuAccessor.Log("Discard outside a fragment program; the function returns instead.");
    // The replacement is a real return, so barriers that come later must see it just as they see
    // one from GenerateReturn.
    context.MayHaveReturned = true;
    if (context.CurrentFunction->ReturnType == AggregateType::Void)
    {
        context.Return();
    }
    else
    {
        // A function with a result cannot use a bare return, so a null constant of its return
        // type, zero for numbers and false for Bool, serves as the value.
        context.ReturnValue(context.ConstantNull(context.GetType(context.CurrentFunction->ReturnType)));
    }
    return OperationResult::Invalid();
}

// Vertices and primitives are emitted by geometry programs only; an OUT in
// a program of another stage has nowhere to go.
OperationResult SpecialInstructions::GenerateEmitVertex(CodeGenContext& context, AstOperation&)
{
    // The emit instruction is valid only in geometry programs, so elsewhere nothing is generated
    // and the log entry is the only trace of the operation.
    if (context.Definitions.Stage != ShaderStage::Geometry)
    {
        context.GpuAccessor.Log("Vertex emission outside a geometry program is removed.");
        return OperationResult::Invalid();
    }
    context.EmitVertex();
    return OperationResult::Invalid();
}

OperationResult SpecialInstructions::GenerateEndPrimitive(CodeGenContext& context, AstOperation&)
{
    // Same rule as for vertex emission. The two checks must agree, so that a program of another
    // stage keeps neither instruction.
    if (context.Definitions.Stage != ShaderStage::Geometry)
    {
        context.GpuAccessor.Log("Primitive end outside a geometry program is removed.");
        return OperationResult::Invalid();
    }
    context.EndPrimitive();
    return OperationResult::Invalid();
}

OperationResult SpecialInstructions::GenerateLoopBreak(CodeGenContext& context, AstOperation&)
{
    // The branch is a terminator: it closes the current block, and no new label is opened here for
    // code that might follow.
    context.Branch(context.GetLoopBreakLabel());
    return OperationResult::Invalid();
}

// Jumps to the loop's continue target, or marks the spot as unreachable when the loop has already
// been left on this path.
OperationResult SpecialInstructions::GenerateLoopContinue(CodeGenContext& context, AstOperation&)
{
    Instruction* target = context.GetLoopContinueLabel();
    // After a terminator of the loop, a continue is never run, and a back
    // edge from a block the loop does not reach is invalid.
    if (context.IsDeadCodeWithin(context.GetEnclosingLoop()))
    {
        // The block still needs a terminator to be well formed. Unreachable supplies one without
        // adding an edge to the continue target.
        context.Unreachable();
    }
    else
    {
        context.Branch(target);
    }
    return OperationResult::Invalid();
}

// Barriers.

OperationResult SpecialInstructions::GenerateBarrier(CodeGenContext& context, AstOperation&)
{
    // Only compute and tessellation control invocations work in groups that
    // can wait for each other.
    ShaderStage stage = context.Definitions.Stage;
    // In the stages turned away here the operation leaves no instruction behind, and translation
    // goes on after the log entry.
    if (stage != ShaderStage::Compute && stage != ShaderStage::TessellationControl)
    {
        context.GpuAccessor.Log("Shader has barrier outside a compute or tessellation control program, the "
                                "barrier will be removed.");
        return OperationResult::Invalid();
    }
    // Without divergent-barrier support a barrier is kept only where every
    // invocation of the workgroup reaches it: straight-line code of the entry
    // function before any return.
    bool uniform = context.CurrentBlock != nullptr && context.CurrentBlock->Type == AstBlockType::Main &&
                   !context.MayHaveReturned && context.IsMainFunction;
    // All four conditions of "uniform" are needed when the host gives no guarantee. A barrier
    // inside an if, after a return or in a called function may be skipped by part of the group,
    // and the invocations that did arrive could wait forever.
    if (context.HostCapabilities.SupportsShaderBarrierDivergence || uniform)
    {
        // The execution scope is the workgroup in both stages; in tessellation control that means
        // the invocations of one patch. Only the memory scope and semantics differ between the
        // branches.
        Instruction* workgroup = ScopeConstant(context, Specification::Scope::Workgroup);
        if (stage == ShaderStage::TessellationControl)
        {
            // The patch's invocations wait for each other; their outputs need
            // no workgroup memory scope (which this memory model does not
            // allow there).
            context.ControlBarrier(workgroup, ScopeConstant(context, Specification::Scope::Invocation),
                                   SemanticsConstant(context, 0));
        }
        else
        {
            // Arguments are execution scope, memory scope and semantics. With the last two, writes
            // to shared memory made before the barrier are visible to the group after it; waiting
            // alone would not promise that.
            context.ControlBarrier(workgroup, workgroup,
                                   SemanticsConstant(context, AcquireRelease | WorkgroupMemory));
        }
    }
    else
    {
        context.GpuAccessor.Log(
            "Shader has barrier on potentially divergent block, the barrier will be removed.");
    }
    return OperationResult::Invalid();
}

// Orders memory accesses without making invocations wait for each other, so unlike GenerateBarrier
// it needs no check for divergent code and is kept in every stage.
OperationResult SpecialInstructions::GenerateGroupMemoryBarrier(CodeGenContext& context, AstOperation&)
{
    // Workgroup scope exists for compute programs only; elsewhere the device
    // scope, which orders at least as much, stands in.
    Specification::Scope scope = context.Definitions.Stage == ShaderStage::Compute ? Specification::Scope::Workgroup
                                                                                   : Specification::Scope::Device;
    context.MemoryBarrier(ScopeConstant(context, scope), SemanticsConstant(context, AllMemory));
    return OperationResult::Invalid();
}

// Same memory kinds as the group barrier, but device scope even in compute programs, so the
// ordering also reaches invocations of other workgroups.
OperationResult SpecialInstructions::GenerateMemoryBarrier(CodeGenContext& context, AstOperation&)
{
    context.MemoryBarrier(ScopeConstant(context, Specification::Scope::Device),
                          SemanticsConstant(context, AllMemory));
    return OperationResult::Invalid();
}

// Subgroup operations.

OperationResult SpecialInstructions::GenerateBallot(CodeGenContext& context, AstOperation& operation)
{
    // The ballot is a 128-bit mask in four words, and Index picks the word. Word c covers lanes
    // 32c to 32c + 31, so the bit of lane 37 is bit 5 of word 1. The index is checked first, so a
    // bad one throws before anything is emitted.
    std::uint32_t component = CheckedComponent(operation, 4, "Ballot");
    Instruction* predicate = Src(context, operation, 0, AggregateType::Bool);
    Instruction* uvec4 = context.TypeVector(context.TypeU32(), 4u);
    Instruction* ballot = context.GroupNonUniformBallot(
        uvec4, ScopeConstant(context, Specification::Scope::Subgroup), predicate);
    return {AggregateType::U32, context.CompositeExtract(context.TypeU32(), ballot, {component})};
}

OperationResult SpecialInstructions::GenerateVoteAll(CodeGenContext& context, AstOperation& operation)
{
    return GenerateVote(context, operation, &Spv::Builder::Module::GroupNonUniformAll);
}

// True when the predicate is the same everywhere, whichever value that is. If all active lanes
// hold false, this vote gives true while GenerateVoteAll gives false.
OperationResult SpecialInstructions::GenerateVoteAllEqual(CodeGenContext& context, AstOperation& operation)
{
    return GenerateVote(context, operation, &Spv::Builder::Module::GroupNonUniformAllEqual);
}

OperationResult SpecialInstructions::GenerateVoteAny(CodeGenContext& context, AstOperation& operation)
{
    return GenerateVote(context, operation, &Spv::Builder::Module::GroupNonUniformAny);
}

// Source 1 is the absolute lane to read from: with 2, every invocation receives the value held by
// lane 2.
OperationResult SpecialInstructions::GenerateShuffle(CodeGenContext& context, AstOperation& operation)
{
    return GenerateShuffleOf(context, operation, &Spv::Builder::Module::GroupNonUniformShuffle);
}

// Source 1 is a distance added to the reader's own lane: with 2, lane 5 reads from lane 7. The
// capability has to be requested here because the shared shuffle body does not know which opcode
// it was given.
OperationResult SpecialInstructions::GenerateShuffleDown(CodeGenContext& context, AstOperation& operation)
{
    RequireShuffleRelative(context);
    return GenerateShuffleOf(context, operation, &Spv::Builder::Module::GroupNonUniformShuffleDown);
}

// The distance is subtracted instead: with 2, lane 5 reads from lane 3. Like the downward form it
// needs the extra capability.
OperationResult SpecialInstructions::GenerateShuffleUp(CodeGenContext& context, AstOperation& operation)
{
    RequireShuffleRelative(context);
    return GenerateShuffleOf(context, operation, &Spv::Builder::Module::GroupNonUniformShuffleUp);
}

// The source lane is the reader's own lane XOR source 1: with 3, lane 5 reads from lane 6 and lane
// 6 from lane 5. It counts as a plain shuffle, so no capability is requested.
OperationResult SpecialInstructions::GenerateShuffleXor(CodeGenContext& context, AstOperation& operation)
{
    return GenerateShuffleOf(context, operation, &Spv::Builder::Module::GroupNonUniformShuffleXor);
}

// Adds x and y with signs chosen per lane of a quad. The mask holds four 2-bit selectors, and the
// selector indexes two constant vectors of factors, so the choice needs no branches.
OperationResult SpecialInstructions::GenerateSwizzleAdd(CodeGenContext& context, AstOperation& operation)
{
    Instruction* x = Src(context, operation, 0, AggregateType::FP32);
    Instruction* y = Src(context, operation, 1, AggregateType::FP32);
    Instruction* mask = Src(context, operation, 2, AggregateType::U32);

    Instruction* f32 = context.TypeFP32();
    Instruction* u32 = context.TypeU32();
    Instruction* vec4 = context.TypeVector(f32, 4u);
    Instruction* one = context.ConstantFP32(1.0f);
    Instruction* minusOne = context.ConstantFP32(-1.0f);
    Instruction* zero = context.ConstantFP32(0.0f);
    // Selector k of a lane gives x * A[k] + y * B[k]: x + y, -x + y, x - y, y.
    Instruction* factorsX = context.ConstantComposite(vec4, {one, minusOne, one, zero});
    // The two vectors are read with the same selector, so they must be changed together. Entry 3
    // pairs 0 for x with 1 for y, which leaves y alone.
    Instruction* factorsY = context.ConstantComposite(vec4, {one, one, minusOne, one});

    Instruction* lane = MemoryInstructions::GetScalarInput(context, IoVariable::SubgroupLaneId);
    // The shift is twice the lane's place in its quad, since each selector is two bits wide. Lane
    // 6 has place 6 & 3 = 2, so its shift is 4.
    Instruction* shift = context.ShiftLeftLogical(u32, context.BitwiseAnd(u32, lane, context.ConstantU32(3)),
                                                  context.ConstantU32(1));
    // The final AND drops the selectors of higher lanes. With mask 0xE4 and shift 4, 0xE4 >> 4 is
    // 0xE and 0xE & 3 is 2, so lane 6 computes x - y.
    Instruction* selector =
        context.BitwiseAnd(u32, context.ShiftRightLogical(u32, mask, shift), context.ConstantU32(3));

    Instruction* factorX = context.VectorExtractDynamic(f32, factorsX, selector);
    Instruction* factorY = context.VectorExtractDynamic(f32, factorsY, selector);
    Instruction* result = context.FAdd(f32, context.FMul(f32, x, factorX), context.FMul(f32, y, factorY));
    return {AggregateType::FP32, result};
}

// Opens the section in which overlapping fragments run one at a time. It emits nothing when the
// interlock is not declared, and the operation then has no effect.
OperationResult SpecialInstructions::GenerateFSIBegin(CodeGenContext& context, AstOperation&)
{
    if (InterlockDeclared(context))
    {
        context.BeginInvocationInterlockEXT();
    }
    return OperationResult::Invalid();
}

// Closes the section opened by GenerateFSIBegin, under the same condition, so an end is not
// emitted where the begin was left out.
OperationResult SpecialInstructions::GenerateFSIEnd(CodeGenContext& context, AstOperation&)
{
    if (InterlockDeclared(context))
    {
        context.EndInvocationInterlockEXT();
    }
    return OperationResult::Invalid();
}

// Packing.

OperationResult SpecialInstructions::GeneratePackDouble2x32(CodeGenContext& context, AstOperation& operation)
{
    // Source 0 is the low word and source 1 the high word; swapping them gives a different number.
    // The double 1.0 is made of low 0 and high 0x3FF00000.
    Instruction* low = Src(context, operation, 0, AggregateType::U32);
    Instruction* high = Src(context, operation, 1, AggregateType::U32);
    Instruction* words = context.CompositeConstruct(context.TypeVector(context.TypeU32(), 2u), {low, high});
    return {AggregateType::FP64, context.GlslPackDouble2x32(context.TypeFP64(), words)};
}

// Converts two FP32 values to half precision and joins them in one word, source 0 in the low 16
// bits. The pair 1.0 and 2.0 becomes 0x3C00 and 0x4000, so the result is 0x40003C00.
OperationResult SpecialInstructions::GeneratePackHalf2x16(CodeGenContext& context, AstOperation& operation)
{
    Instruction* low = Src(context, operation, 0, AggregateType::FP32);
    Instruction* high = Src(context, operation, 1, AggregateType::FP32);
    Instruction* halves = context.CompositeConstruct(context.TypeVector(context.TypeFP32(), 2u), {low, high});
    return {AggregateType::U32, context.GlslPackHalf2x16(context.TypeU32(), halves)};
}

OperationResult SpecialInstructions::GenerateUnpackDouble2x32(CodeGenContext& context,
                                                              AstOperation& operation)
{
    // Index 0 selects the low word and 1 the high word, in the same order as
    // GeneratePackDouble2x32. For the double 1.0, index 1 gives 0x3FF00000.
    std::uint32_t component = CheckedComponent(operation, 2, "UnpackDouble2x32");
    Instruction* value = Src(context, operation, 0, AggregateType::FP64);
    Instruction* words = context.GlslUnpackDouble2x32(context.TypeVector(context.TypeU32(), 2u), value);
    return {AggregateType::U32, context.CompositeExtract(context.TypeU32(), words, {component})};
}

// Widens both halves to FP32 and keeps one: 0x40003C00 gives 1.0 for index 0, the low half, and
// 2.0 for index 1.
OperationResult SpecialInstructions::GenerateUnpackHalf2x16(CodeGenContext& context, AstOperation& operation)
{
    std::uint32_t component = CheckedComponent(operation, 2, "UnpackHalf2x16");
    Instruction* value = Src(context, operation, 0, AggregateType::U32);
    Instruction* halves = context.GlslUnpackHalf2x16(context.TypeVector(context.TypeFP32(), 2u), value);
    return {AggregateType::FP32, context.CompositeExtract(context.TypeFP32(), halves, {component})};
}

// Multiply-high: member 1 of the extended product is its high word.

OperationResult SpecialInstructions::GenerateMultiplyHighS32(CodeGenContext& context, AstOperation& operation)
{
    Instruction* x = Src(context, operation, 0, AggregateType::S32);
    Instruction* y = Src(context, operation, 1, AggregateType::S32);
    Instruction* s32 = context.TypeS32();
    // The instruction returns low and high word together in a two-member struct, whose members
    // must have the operands' type. A plain 32-bit multiply would lose the high word.
    Instruction* product = context.SMulExtended(context.TypeStruct(false, {s32, s32}), x, y);
    return {AggregateType::S32, context.CompositeExtract(s32, product, {1u})};
}

// Differs from the signed form only in how the operands are read, but the high word depends on it:
// 0x80000000 times 2 gives 1 here, while the signed method gives -1 for the same bits.
OperationResult SpecialInstructions::GenerateMultiplyHighU32(CodeGenContext& context, AstOperation& operation)
{
    Instruction* x = Src(context, operation, 0, AggregateType::U32);
    Instruction* y = Src(context, operation, 1, AggregateType::U32);
    Instruction* u32 = context.TypeU32();
    Instruction* product = context.UMulExtended(context.TypeStruct(false, {u32, u32}), x, y);
    return {AggregateType::U32, context.CompositeExtract(u32, product, {1u})};
}

// Conversions.

OperationResult SpecialInstructions::GenerateConvertFP32ToFP64(CodeGenContext& context,
                                                               AstOperation& operation)
{
    return GenerateConversion(context, operation, &Spv::Builder::Module::FConvert, AggregateType::FP32,
                              AggregateType::FP64);
}

// Uses the same opcode as the widening conversion, since FConvert takes the direction from its
// operand and result types. Precision that FP32 cannot hold is lost.
OperationResult SpecialInstructions::GenerateConvertFP64ToFP32(CodeGenContext& context,
                                                               AstOperation& operation)
{
    return GenerateConversion(context, operation, &Spv::Builder::Module::FConvert, AggregateType::FP64,
                              AggregateType::FP32);
}

// The fraction is cut off toward zero, so -1.75 becomes -1. No clamp is added here, and SPIR-V
// leaves the result undefined for a value outside the target's range, so any saturation has to
// come before this operation.
OperationResult SpecialInstructions::GenerateConvertFP32ToS32(CodeGenContext& context,
                                                              AstOperation& operation)
{
    return GenerateConversion(context, operation, &Spv::Builder::Module::ConvertFToS, AggregateType::FP32,
                              AggregateType::S32);
}

OperationResult SpecialInstructions::GenerateConvertFP32ToU32(CodeGenContext& context,
                                                              AstOperation& operation)
{
    return GenerateConversion(context, operation, &Spv::Builder::Module::ConvertFToU, AggregateType::FP32,
                              AggregateType::U32);
}

OperationResult SpecialInstructions::GenerateConvertFP64ToS32(CodeGenContext& context,
                                                              AstOperation& operation)
{
    return GenerateConversion(context, operation, &Spv::Builder::Module::ConvertFToS, AggregateType::FP64,
                              AggregateType::S32);
}

// The source must be in the range of U32 after truncation, as nothing here clamps negative or
// oversized values.
OperationResult SpecialInstructions::GenerateConvertFP64ToU32(CodeGenContext& context,
                                                              AstOperation& operation)
{
    return GenerateConversion(context, operation, &Spv::Builder::Module::ConvertFToU, AggregateType::FP64,
                              AggregateType::U32);
}

OperationResult SpecialInstructions::GenerateConvertS32ToFP32(CodeGenContext& context,
                                                              AstOperation& operation)
{
    return GenerateConversion(context, operation, &Spv::Builder::Module::ConvertSToF, AggregateType::S32,
                              AggregateType::FP32);
}

// Exact for every input, since a double holds all 32-bit integers. The FP32 form has to round
// large ones, for example 16777217.
OperationResult SpecialInstructions::GenerateConvertS32ToFP64(CodeGenContext& context,
                                                              AstOperation& operation)
{
    return GenerateConversion(context, operation, &Spv::Builder::Module::ConvertSToF, AggregateType::S32,
                              AggregateType::FP64);
}

OperationResult SpecialInstructions::GenerateConvertU32ToFP32(CodeGenContext& context,
                                                              AstOperation& operation)
{
    return GenerateConversion(context, operation, &Spv::Builder::Module::ConvertUToF, AggregateType::U32,
                              AggregateType::FP32);
}

// Signedness picks the opcode: the bits 0xFFFFFFFF become 4294967295.0 here but -1.0 through the
// S32 conversion.
OperationResult SpecialInstructions::GenerateConvertU32ToFP64(CodeGenContext& context,
                                                              AstOperation& operation)
{
    return GenerateConversion(context, operation, &Spv::Builder::Module::ConvertUToF, AggregateType::U32,
                              AggregateType::FP64);
}

// Bit scans.

OperationResult SpecialInstructions::GenerateFindLSB(CodeGenContext& context, AstOperation& operation)
{
    return GenerateConversion(context, operation, &Spv::Builder::Module::GlslFindILsb, AggregateType::U32,
                              AggregateType::U32);
}

// For a negative input the scan looks for the highest zero bit instead of the highest one: 8 gives
// 3, and -8 gives 2. Both 0 and -1 have no such bit and give 0xFFFFFFFF. The operand is signed,
// but the result is reported as U32.
OperationResult SpecialInstructions::GenerateFindMSBS32(CodeGenContext& context, AstOperation& operation)
{
    return GenerateConversion(context, operation, &Spv::Builder::Module::GlslFindSMsb, AggregateType::S32,
                              AggregateType::U32);
}

// Treats the top bit as an ordinary bit: 0x80000000 gives 31, and zero gives 0xFFFFFFFF.
OperationResult SpecialInstructions::GenerateFindMSBU32(CodeGenContext& context, AstOperation& operation)
{
    return GenerateConversion(context, operation, &Spv::Builder::Module::GlslFindUMsb, AggregateType::U32,
                              AggregateType::U32);
}

// Selection and extraction.

OperationResult SpecialInstructions::GenerateConditionalSelect(CodeGenContext& context,
                                                               AstOperation& operation)
{
    // Only the condition has a fixed type. The flavour flags of the operation set the type of both
    // values, because Select requires them to match its result type.
    Instruction* condition = Src(context, operation, 0, AggregateType::Bool);
    AggregateType type = FlavourType(operation.Inst);
    Instruction* whenTrue = Src(context, operation, 1, type);
    Instruction* whenFalse = Src(context, operation, 2, type);
    // Select chooses between two values that already exist; it does not skip the work of computing
    // the other one.
    return {type, context.Select(context.GetType(type), condition, whenTrue, whenFalse)};
}

// Takes one element of a vector whose type is known only from the operand. A constant index is
// checked now and encoded as a literal, while any other index is resolved when the shader runs.
OperationResult SpecialInstructions::GenerateVectorExtract(CodeGenContext& context, AstOperation& operation)
{
    AggregateType vectorType = AggregateType::Invalid;
    // The operand keeps its own type and reports it through vectorType. Asking for a fixed type
    // would hide the element type and count needed below.
    Instruction* vector = context.GetWithType(operation.GetSource(0), vectorType);
    AggregateType elementCount = vectorType & AggregateType::ElementCountMask;
    // Arrays are refused along with scalars, because the dynamic extract accepts vectors only.
    if (elementCount == AggregateType::Scalar ||
        (vectorType & AggregateType::Array) != AggregateType::Invalid)
    {
        throw Common::InvalidOperationException("VectorExtract of a value that is not a vector (" +
                                                Common::EnumToString(vectorType) + ").");
    }
    // Clearing the count bits leaves the scalar type of one element, which is also the type of the
    // result.
    AggregateType elementType = vectorType & ~AggregateType::ElementCountMask;
    Instruction* elementSpirvType = context.GetType(elementType);

    const AstOperand* index = StructuredIr::AstCast<AstOperand>(operation.GetSource(1));
    if (index != nullptr && index->Type == OperandType::Constant)
    {
        // The count field sits at bit 8 and stores the number of elements minus one: a field of
        // 0x300 gives 3 + 1 = 4, so indices 0 to 3 are allowed.
        std::int32_t count = (static_cast<std::int32_t>(elementCount) >> 8) + 1;
        if (index->Value < 0 || index->Value >= count)
        {
            throw Common::InvalidOperationException("VectorExtract component index " +
                                                    std::to_string(index->Value) + " is out of range.");
        }
        Instruction* element =
            context.CompositeExtract(elementSpirvType, vector, {static_cast<std::uint32_t>(index->Value)});
        return {elementType, element};
    }
    // The value is unknown at this point, so no range check is possible here; an index beyond the
    // vector gives an undefined result in SPIR-V.
    Instruction* dynamicIndex = Src(context, operation, 1, AggregateType::S32);
    return {elementType, context.VectorExtractDynamic(elementSpirvType, vector, dynamicIndex)};
}

OperationResult SpecialInstructions::GenerateIsNan(CodeGenContext& context, AstOperation& operation)
{
    // An operation without the FP64 flag is read as FP32, since there is no integer form of this
    // test.
    AggregateType type =
        HasFlag(operation.Inst, IrInstruction::FP64) ? AggregateType::FP64 : AggregateType::FP32;
    Instruction* value = Src(context, operation, 0, type);
    return {AggregateType::Bool, context.IsNan(context.TypeBool(), value)};
}

// Comments have no effect on the module. The method still exists so that the operation can be
// handled like the others, and its invalid result shows that there is no value to use.
OperationResult SpecialInstructions::GenerateComment(CodeGenContext&, AstOperation&)
{
    return OperationResult::Invalid();
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
