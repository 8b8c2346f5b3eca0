/*
 * Turns structured shader nodes into SPIR-V values and keeps the labels, types and constants that
 * one module under construction needs. Reading a node starts at Get or GetWithType: operations go
 * through GenerateValue, which recurses or, for a deep expression, generates the sources first,
 * while operands become constants or loads. BitcastIfNeeded then brings a value to the requested
 * type. On the control flow side, a block's entry count decides which label a branch names and
 * which one EnterBlock places, so the two must stay in step. StartFunction has to run before a
 * function's locals and parameters are registered, because it clears both.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/CodeGenContext.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/DeepExpressions.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/Instructions.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"

#include <algorithm>
#include <bit>
#include <string>

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

using IntermediateRepresentation::OperandType;
using Spv::Specification::Op;
using StructuredIr::AstBlock;
using StructuredIr::AstBlockType;
using StructuredIr::AstNodeKind;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::IAstNode;
using Translation::AggregateType;

namespace
{

// The SPIR-V version word keeps the major number in its third byte and the minor in its second, so
// 0x00010300 is 1.3.
constexpr std::uint32_t SpirvVersion13 = 0x00010300;

// Closes the message too: the prefix "Invalid type " and a value named X give: Invalid type "X".
template <typename E> std::string Quoted(const char* prefix, E value)
{
    return std::string(prefix) + "\"" + Common::EnumToString(value) + "\".";
}

std::string NodeTypeName(const IAstNode* node)
{
    switch (node->Kind())
    {
    case AstNodeKind::Block:
        return "AstBlock";
    case AstNodeKind::Assignment:
        return "AstAssignment";
    case AstNodeKind::Comment:
        return "AstComment";
    case AstNodeKind::Operand:
        return "AstOperand";
    case AstNodeKind::Operation:
        return "AstOperation";
    case AstNodeKind::TextureOperation:
        return "AstTextureOperation";
    }
    // Reached only for a kind outside the cases above, so that building an error message does not
    // itself fail.
    return "IAstNode";
}

// Being noreturn, it lets the default case of the operand switch in Get end without a return
// value.
[[noreturn]] void ThrowInvalidOperandType(OperandType type)
{
    throw Common::InvalidOperationException(Quoted("Invalid operand type ", type));
}

// An operation read as an operand: it must make a value.
OperationResult RequireValue(const AstOperation& operation, const OperationResult& result)
{
    if (result.Value == nullptr)
    {
        throw Common::InvalidOperationException("Operation " + Common::EnumToString(operation.Inst) +
                                                " has no value to read.");
    }
    return result;
}

// The operations of a deep expression (each after its sources), generated
// in that order, so that each finds its sources' values waiting and
// generating it recurses one level. Their instructions come in the order
// recursion gives them, but for the conversions a reader makes of a source
// before it generates the next source; an operation read twice is
// generated once (its value dominates every reader, all coming after it),
// and one its reader leaves unread is generated all the same, unused.
OperationResult GenerateAhead(CodeGenContext& context, const std::vector<AstOperation*>& bottomUp)
{
    // Clears the waiting values on every way out, exceptions included. GenerateValue takes a
    // non-empty map as the sign that such a pass is running, so leftovers would mislead the next
    // expression.
    struct Forget
    {
        CodeGenContext& Context;
        ~Forget() { Context.GeneratedAhead.clear(); }
    } forget{context};
    ExpressionLevel level(context.ExpressionDepth);
    OperationResult result;
    for (AstOperation* operation : bottomUp)
    {
        result = Instructions::Generate(context, *operation);
        // Stored only after generation, so an entry always has its result. A result without a
        // value is stored as well and fails only if some reader asks for it.
        context.GeneratedAhead.emplace(operation, result);
    }
    // Sources come before their readers, so the last operation is the root of the expression and
    // `result` still holds its outcome.
    return RequireValue(*bottomUp.back(), result);
}

// Picks one of three ways: take a value already waiting, start a pass over a deep expression, or
// generate by plain recursion. An operation missing from a non-empty map is generated by recursion
// too.
OperationResult GenerateValue(CodeGenContext& context, AstOperation& operation)
{
    if (!context.GeneratedAhead.empty())
    {
        const auto found = context.GeneratedAhead.find(&operation);
        if (found != context.GeneratedAhead.end())
        {
            return RequireValue(operation, found->second);
        }
    }
    else if (context.ExpressionDepth == 0)
    {
        // Asked only at depth 0, so the expression is measured once from its root and not again at
        // each nested operation. An empty list means that recursion will do.
        const std::vector<AstOperation*> bottomUp = DeepExpressionBottomUp(operation);
        if (!bottomUp.empty())
        {
            return GenerateAhead(context, bottomUp);
        }
    }
    ExpressionLevel level(context.ExpressionDepth);
    return RequireValue(operation, Instructions::Generate(context, operation));
}

// Decides for IsBlockTerminated whether the last emitted instruction closes its SPIR-V block.
bool IsTerminator(Op opcode)
{
    switch (opcode)
    {
    case Op::OpBranch:
    case Op::OpBranchConditional:
    case Op::OpSwitch:
    case Op::OpReturn:
    case Op::OpReturnValue:
    case Op::OpKill:
    case Op::OpUnreachable:
        return true;
    default:
        return false;
    }
}

} // namespace

CodeGenContext::Instruction* CodeGenContext::BlockState::GetLabel(CodeGenContext& context, std::int32_t index)
{
    // Must come before the cast below: -1 would turn into a huge unsigned index and the loop would
    // go on making labels.
    if (index < 0)
    {
        throw Common::ArgumentOutOfRangeException("index");
    }
    // Fills any gap as well: with one label present and index 3, three more are made, so positions
    // keep matching entry numbers.
    while (Labels.size() <= static_cast<std::size_t>(index))
    {
        Labels.push_back(context.Label());
    }
    return Labels[static_cast<std::size_t>(index)];
}

// Info, the definitions, the properties and the accessor are held by reference, so they must
// outlive the context.
CodeGenContext::CodeGenContext(StructuredIr::StructuredProgramInfo& info, const CodeGenParameters& parameters,
                               Spv::Builder::GeneratorPool<Instruction>* instructionPool,
                               Spv::Builder::GeneratorPool<Spv::Builder::LiteralInteger>* integerPool,
                               Spv::Builder::GeneratorPool<Spv::Builder::LiteralString>* stringPool)
    : Module(SpirvVersion13, instructionPool, integerPool, stringPool), Info(info),
      AttributeUsage(parameters.AttributeUsage), Definitions(parameters.Definitions),
      Properties(parameters.Properties), HostCapabilities(parameters.HostCapabilities),
      GpuAccessor(parameters.GpuAccessor), GraphicsApi(parameters.GraphicsApi), Delegates(*this)
{
}

// Resets what belongs to a single function. Cached types and constants stay, since they are
// declared once for the whole module.
void CodeGenContext::StartFunction(bool isMainFunction)
{
    IsMainFunction = isMainFunction;
    MayHaveReturned = false;
    // Blocks left here by the previous function would make IsDeadCodeWithin and EnsureBlockOpen
    // judge this one by foreign blocks.
    deadCodeBlocks_.clear();
    Locals.clear();
    Parameters.Clear();
}

void CodeGenContext::EnterBlock(AstBlock* block)
{
    CurrentBlock = block;
    BlockState& state = GetBlockStateLazy(block);
    // The first entry takes label 0 and leaves the count at 1, so GetNextLabel now names label 1,
    // the one placed when emission resumes in this block.
    std::int32_t entry = state.EntryCount++;
    AddLabel(state.GetLabel(*this, entry));
}

CodeGenContext::BlockState& CodeGenContext::GetBlockStateLazy(AstBlock* block)
{
    if (BlockState** found = BlockStates.TryGetValue(block))
    {
        return **found;
    }
    // A deque does not move its elements when it grows at the end, so the pointers kept in
    // BlockStates stay valid.
    BlockState& state = blockStateStorage_.emplace_back();
    BlockStates.TryAdd(block, &state);
    return state;
}

// Leaves the entry count alone, so several branches asking before the next EnterBlock all get the
// same label.
CodeGenContext::Instruction* CodeGenContext::GetNextLabel(AstBlock* block)
{
    BlockState& state = GetBlockStateLazy(block);
    return state.GetLabel(*this, state.EntryCount);
}

CodeGenContext::Instruction* CodeGenContext::NewBlock()
{
    Instruction* label = Label();
    // The branch comes before the label because a SPIR-V block must end in a terminator before
    // another one starts.
    Branch(label);
    AddLabel(label);
    return label;
}

bool CodeGenContext::IsBlockTerminated() const
{
    // With no code emitted yet the answer is false, and EnsureBlockOpen then places no label.
    const std::vector<Instruction*>& code = FunctionDefinitions();
    return !code.empty() && IsTerminator(code.back()->Opcode);
}

void CodeGenContext::EnsureBlockOpen()
{
    if (IsBlockTerminated())
    {
        AddLabel(Label());
        // A second terminator in the same structured block adds no second entry, so the single pop
        // in LeaveDeadCode is enough.
        if (deadCodeBlocks_.empty() || deadCodeBlocks_.back() != CurrentBlock)
        {
            deadCodeBlocks_.push_back(CurrentBlock);
        }
    }
}

bool CodeGenContext::IsDeadCodeWithin(const AstBlock* loop) const
{
    // The innermost such block suffices: an outer one holds it, so it lies in
    // the loop only if the innermost does.
    if (deadCodeBlocks_.empty())
    {
        return false;
    }
    // The walk starts at the recorded block itself, so a terminator met directly in `loop` counts
    // as well as one in a nested block.
    for (const AstBlock* block = deadCodeBlocks_.back(); block != nullptr; block = block->Parent())
    {
        if (block == loop)
        {
            return true;
        }
    }
    return false;
}

void CodeGenContext::LeaveDeadCode(const AstBlock* block)
{
    // Leaving a block with no entry changes nothing. Comparing only the last entry relies on inner
    // blocks being left before outer ones.
    if (!deadCodeBlocks_.empty() && deadCodeBlocks_.back() == block)
    {
        deadCodeBlocks_.pop_back();
    }
}

void CodeGenContext::Unreachable()
{
    AddFunction(NewInstruction(Op::OpUnreachable));
}

// In SPIR-V 1.3 an entry point's interface names only Input and Output variables, which is why
// buffers, memories and samplers are not listed.
std::vector<CodeGenContext::Instruction*> CodeGenContext::GetMainInterface() const
{
    std::vector<Instruction*> interface;
    interface.reserve(Inputs.Count() + Outputs.Count() + InputsPerPatch.Count() + OutputsPerPatch.Count());
    for (const auto* map : {&Inputs, &Outputs, &InputsPerPatch, &OutputsPerPatch})
    {
        for (const auto& entry : *map)
        {
            interface.push_back(entry.Value);
        }
    }
    return interface;
}

AstBlock* CodeGenContext::GetEnclosingLoop() const
{
    // The current block is tested first, so code directly in a loop's body finds that loop and not
    // an outer one.
    for (AstBlock* block = CurrentBlock; block != nullptr; block = block->Parent())
    {
        if (block->Type == AstBlockType::DoWhile)
        {
            return block;
        }
    }
    throw Common::InvalidOperationException("Loop exit outside of any loop.");
}

CodeGenContext::Instruction* CodeGenContext::GetLoopBreakLabel()
{
    AstBlock* loop = GetEnclosingLoop();
    // The break target is a label of the parent block, so a loop without a parent has no place to
    // resume.
    if (loop->Parent() == nullptr)
    {
        throw Common::InvalidOperationException("Loop exit outside of any loop.");
    }
    // If the parent has been entered once, this is its label 1, which the next EnterBlock of the
    // parent places right after the loop.
    return GetNextLabel(loop->Parent());
}

CodeGenContext::Instruction* CodeGenContext::GetLoopContinueLabel()
{
    // The loop's targets must be in LoopTargets before code in its body asks for a continue.
    return LoopTargets.At(GetEnclosingLoop()).Continue;
}

CodeGenContext::Instruction* CodeGenContext::Get(AggregateType type, IAstNode* node)
{
    if (node == nullptr)
    {
        throw Common::ArgumentException("Missing operand.", "node");
    }
    if (AstOperation* operation = AstCast<AstOperation>(node))
    {
        OperationResult result = GenerateValue(*this, *operation);
        // The operation decides its own result type, and the cast to what the reader wants is
        // added afterwards.
        return BitcastIfNeeded(type, result.Type, result.Value);
    }
    if (AstOperand* operand = AstCast<AstOperand>(node))
    {
        switch (operand->Type)
        {
        case OperandType::Argument:
            return GetArgument(type, operand);
        case OperandType::Constant:
            // A constant is made directly in the requested type from its bits, so no cast
            // instruction is needed.
            return GetConstant(type, *operand);
        case OperandType::LocalVariable:
            return GetLocal(type, operand);
        case OperandType::Undefined:
            return GetUndefined(type);
        default:
            ThrowInvalidOperandType(operand->Type);
        }
    }
    throw Common::NotImplementedException(NodeTypeName(node));
}

// Reports the type through `type` instead of casting. Among operands only local variables are
// accepted; constants, arguments and undefined values throw, and `type` is then left unset.
CodeGenContext::Instruction* CodeGenContext::GetWithType(IAstNode* node, AggregateType& type)
{
    if (node == nullptr)
    {
        throw Common::ArgumentException("Missing operand.", "node");
    }
    if (AstOperation* operation = AstCast<AstOperation>(node))
    {
        OperationResult result = GenerateValue(*this, *operation);
        type = result.Type;
        return result.Value;
    }
    if (AstOperand* operand = AstCast<AstOperand>(node))
    {
        if (operand->Type != OperandType::LocalVariable)
        {
            ThrowInvalidOperandType(operand->Type);
        }
        type = operand->VarType;
        // Asking for the variable's own type makes the cast inside GetLocal do nothing.
        return GetLocal(operand->VarType, operand);
    }
    throw Common::NotImplementedException(NodeTypeName(node));
}

CodeGenContext::Instruction* CodeGenContext::TypeFP64()
{
    if (!HostCapabilities.SupportsShaderFloat64)
    {
        throw Common::NotImplementedException(
            "The program uses 64-bit floats, which the host lacks; they were not lowered to 32 bits.");
    }
    return TypeFloat(64);
}

CodeGenContext::Instruction* CodeGenContext::GetUndefined(AggregateType type)
{
    switch (type)
    {
    case AggregateType::Bool:
        // SPIR-V has separate instructions for boolean constants; OpConstant does not take a
        // boolean type.
        return ConstantFalse(TypeBool());
    case AggregateType::FP32:
        return Constant(TypeFP32(), 0.0f);
    case AggregateType::FP64:
        return Constant(TypeFP64(), 0.0);
    case AggregateType::S32:
        return Constant(TypeS32(), 0);
    case AggregateType::U32:
        return Constant(TypeU32(), 0u);
    default:
        // Vectors and arrays: OpConstant takes scalars only, the null
        // constant is the zero of any composite.
        if (type == AggregateType::Void || type == AggregateType::Invalid)
        {
            throw Common::InvalidOperationException(Quoted("Invalid type ", type));
        }
        // GetType runs with its default length of 1 here, so an array type yields a null array of
        // one element.
        return ConstantNull(GetType(type));
    }
}

CodeGenContext::Instruction* CodeGenContext::GetConstant(AggregateType type, const AstOperand& operand)
{
    // The stored bits are reread, not converted: 0x3F800000 gives 1.0 as FP32 but 1065353216 as
    // S32.
    return GetConstantBits(type, type == AggregateType::Bool ? (operand.Value != 0 ? 1u : 0u)
                                                             : static_cast<std::uint32_t>(operand.Value));
}

CodeGenContext::Instruction* CodeGenContext::GetConstantBits(AggregateType type, std::uint32_t bits)
{
    // The type fills the upper 32 bits and the value the lower 32, so FP32 1.0 and U32 0x3F800000
    // have separate entries. Bool bits are reduced to 0 or 1 first, so 1 and 2 share the entry for
    // true.
    const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(type)) << 32 |
                              (type == AggregateType::Bool ? (bits != 0 ? 1u : 0u) : bits);
    if (Instruction** known = constantsRead_.TryGetValue(key))
    {
        return *known;
    }
    Instruction* constant;
    switch (type)
    {
    case AggregateType::Bool:
        constant = bits != 0 ? ConstantTrue(TypeBool()) : ConstantFalse(TypeBool());
        break;
    case AggregateType::FP32:
        constant = Constant(TypeFP32(), std::bit_cast<float>(bits));
        break;
    case AggregateType::FP64:
        // The 32 bits are read as a float and then widened, so 0x3F800000 becomes the double 1.0.
        constant = Constant(TypeFP64(), static_cast<double>(std::bit_cast<float>(bits)));
        break;
    case AggregateType::S32:
        constant = Constant(TypeS32(), static_cast<std::int32_t>(bits));
        break;
    case AggregateType::U32:
        constant = Constant(TypeU32(), bits);
        break;
    default:
        throw Common::InvalidOperationException(Quoted("Invalid type ", type));
    }
    // Reached only for the scalar types handled above; a vector or other type has already thrown
    // and leaves no entry.
    constantsRead_.TryAdd(key, constant);
    return constant;
}

CodeGenContext::Instruction* CodeGenContext::GetLocal(AggregateType type, AstOperand* operand)
{
    Instruction* variable = LocalVariable(operand);
    // Loads anew at each read, since the variable may have been written in between. The load uses
    // the declared type, and only its result is cast.
    Instruction* value = Load(GetType(operand->VarType), variable);
    return BitcastIfNeeded(type, operand->VarType, value);
}

CodeGenContext::Instruction* CodeGenContext::LocalVariable(const AstOperand* local) const
{
    const auto slot = static_cast<std::size_t>(local->GeneratorSlot);
    // The slot number alone is not proof: a local of another function may carry the same one, so
    // the stored operand is compared too. A negative slot becomes a huge index and fails the first
    // test.
    if (slot >= Locals.size() || Locals[slot].first != local)
    {
        throw Common::KeyNotFoundException();
    }
    return Locals[slot].second;
}

CodeGenContext::Instruction* CodeGenContext::GetArgument(AggregateType type, AstOperand* operand)
{
    // The operand's value is the parameter's key, and what the map holds is a pointer to load
    // from, not the argument's value.
    Instruction* parameter = Parameters.At(operand->Value);
    Instruction* value = Load(GetType(operand->VarType), parameter);
    return BitcastIfNeeded(type, operand->VarType, value);
}

CodeGenContext::Instruction* CodeGenContext::GetBufferFieldType(AggregateType type, std::int32_t length)
{
    // Types that are not arrays, and arrays of no fixed length, take the ordinary path; the
    // separation below concerns fixed-size arrays only.
    if ((type & AggregateType::Array) == AggregateType::Invalid || length <= 0)
    {
        return GetType(type, length);
    }
    Instruction* element = GetType(type & ~AggregateType::Array);
    Instruction* count = ConstantU32(static_cast<std::uint32_t>(length));
    // Counted after the element type and length constant exist, so that any growth from here on
    // can only come from the array itself.
    const std::size_t declared = TypeDeclarationsList().size();
    // Calls the module's version on purpose: the TypeArray of this class would refuse to return an
    // array already laid out for buffers.
    Instruction* array = Module::TypeArray(element, count);
    const bool shared = std::find(bufferArrays_.begin(), bufferArrays_.end(), array->Id) != bufferArrays_.end();
    // An unchanged count means the module found an existing array. If that one is not a buffer
    // array, a memory may be using it, so a separate one is declared before the caller adds a
    // layout.
    if (!shared && TypeDeclarationsList().size() == declared)
    {
        // An equal array declared before for other storage stays as it is.
        array = Module::TypeArray(element, count, true);
    }
    if (!shared)
    {
        bufferArrays_.push_back(array->Id);
    }
    return array;
}

CodeGenContext::Instruction* CodeGenContext::TypeArray(Instruction* elementType, Instruction* length)
{
    Instruction* array = Module::TypeArray(elementType, length);
    // A match means the module handed back an array with a buffer layout, which other storage must
    // not use.
    if (std::find(bufferArrays_.begin(), bufferArrays_.end(), array->Id) != bufferArrays_.end())
    {
        // Declared anew, this is the array equal requests find from now on.
        array = Module::TypeArray(elementType, length, true);
    }
    return array;
}

CodeGenContext::Instruction* CodeGenContext::GetType(AggregateType type, std::int32_t length)
{
    if ((type & AggregateType::Array) != AggregateType::Invalid)
    {
        Instruction* element = GetType(type & ~AggregateType::Array);
        if (length > 0)
        {
            return TypeArray(element, ConstantU32(static_cast<std::uint32_t>(length)));
        }
        // A length of zero or less stands for an array sized at run time.
        return TypeRuntimeArray(element);
    }
    // Equal types are one declaration, so the first one made serves again.
    const std::int32_t slot = ValueTypeSlot(type);
    if (slot >= 0 && valueTypes_[static_cast<std::size_t>(slot)] != nullptr)
    {
        return valueTypes_[static_cast<std::size_t>(slot)];
    }
    Instruction* declared;
    AggregateType vector = type & AggregateType::ElementCountMask;
    if (vector != AggregateType::Scalar)
    {
        std::uint32_t count = vector == AggregateType::Vector2   ? 2u
                              : vector == AggregateType::Vector3 ? 3u
                                                                 : 4u;
        // The component type comes from GetType as well, so a vector and its scalar share one
        // cached declaration.
        declared = TypeVector(GetType(type & AggregateType::ElementTypeMask), count);
    }
    else
    {
        declared = GetScalarType(type);
    }
    if (slot >= 0)
    {
        // Stored only after the declaration succeeded, so an invalid type throws again on its next
        // use.
        valueTypes_[static_cast<std::size_t>(slot)] = declared;
    }
    return declared;
}

std::int32_t CodeGenContext::ValueTypeSlot(AggregateType type)
{
    const auto bits = static_cast<std::uint32_t>(type);
    // Accepts only an element type below 8 in the low byte and a vector size in bits 8 and 9.
    // Types with other bits set go uncached.
    if ((bits & ~0x3FFu) != 0 || (bits & 0xFFu) >= 8)
    {
        return -1;
    }
    // Packs the size above three element bits: 0x203 gives 2 * 8 + 3 = 19. The largest result is 3
    // * 8 + 7 = 31, which just fits ValueTypeSlots; widening either field means enlarging both
    // caches.
    return static_cast<std::int32_t>((bits >> 8) << 3 | (bits & 7u));
}

CodeGenContext::Instruction* CodeGenContext::GetPointerType(Spv::Specification::StorageClass storageClass,
                                                            AggregateType type)
{
    const std::int32_t slot = ValueTypeSlot(type);
    const auto storage = static_cast<std::uint32_t>(storageClass);
    // Storage classes numbered 16 or higher would index past the table, so they ask the module
    // each time.
    if (slot < 0 || storage >= PointerStorageClasses)
    {
        return TypePointer(storageClass, GetType(type));
    }
    // A reference into the table, so the assignment below fills the cache. Class 7 with slot 19
    // lands at 7 * 32 + 19 = 243.
    Instruction*& known = pointerTypes_[storage * ValueTypeSlots + static_cast<std::size_t>(slot)];
    if (known == nullptr)
    {
        known = TypePointer(storageClass, GetType(type));
    }
    return known;
}

CodeGenContext::Instruction* CodeGenContext::GetScalarType(AggregateType type)
{
    switch (type & AggregateType::ElementTypeMask)
    {
    case AggregateType::Void:
        return TypeVoid();
    case AggregateType::Bool:
        return TypeBool();
    case AggregateType::FP32:
        return TypeFloat(32);
    case AggregateType::FP64:
        // Goes through TypeFP64, so a host without 64-bit floats fails here too.
        return TypeFP64();
    case AggregateType::S32:
        return TypeInt(32, true);
    case AggregateType::U32:
        return TypeInt(32, false);
    default:
        throw Common::InvalidOperationException(Quoted("Invalid attribute type ", type));
    }
}

CodeGenContext::Instruction* CodeGenContext::BitcastIfNeeded(AggregateType dstType, AggregateType srcType,
                                                             Instruction* value)
{
    if (dstType == srcType)
    {
        return value;
    }
    if (dstType == AggregateType::Bool)
    {
        // Compares bits and not numbers: the float -0.0 has the bits 0x80000000 and therefore
        // reads as true.
        Instruction* asInteger = BitcastIfNeeded(AggregateType::S32, srcType, value);
        return INotEqual(TypeBool(), asInteger, ConstantS32(0));
    }
    if (srcType == AggregateType::Bool)
    {
        // OpBitcast does not accept booleans, so a number is selected first. True becomes -1,
        // which is 0xFFFFFFFF once cast to U32.
        value = Select(TypeS32(), value, ConstantS32(-1), ConstantS32(0));
        if (dstType == AggregateType::S32)
        {
            return value;
        }
    }
    // Keeps the bits as they are: FP32 1.0 read as S32 is 0x3F800000, not 1.
    return Bitcast(GetType(dstType), value);
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
