/*
 * Generates the SPIR-V for loads, stores and atomics on shader inputs and outputs, buffers, local
 * and shared memory, and guest device addresses. Operations name their target in the leading
 * sources and carry the values to write or compare at the end, and index counts are derived from
 * that layout. Loads and stores first split off device addresses, then skip inputs and outputs the
 * stage lacks, and otherwise use GetStoragePointer, which also serves the atomics. Device
 * addresses are translated by emitted code that walks a table in a storage buffer and yields two
 * pointers: reads use the first, writes go to both.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/MemoryInstructions.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Common/SmallVector.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/IoMap.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/ShadowInstructions.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/ShaderProperties.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <string>

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::StorageKind;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::IoDefinition;
using Translation::AggregateType;
using IrInstruction = IntermediateRepresentation::Instruction;
using Instruction = Spv::Builder::Instruction;
using StorageClass = Spv::Specification::StorageClass;
namespace Specification = Spv::Specification;

namespace
{

// Device address table layout, in 32-bit words.
constexpr std::uint32_t UnmappedAddressWord = 0;       // words 0-1
// This word holds the index where the records begin, so the record of entry n starts at that value
// plus 4n.
constexpr std::uint32_t RecordsStartWord = 2;          // word 2
// A separate sink for the second pointer, so that a write without a second mapping still has
// somewhere to go.
constexpr std::uint32_t UnmappedSecondAddressWord = 3; // words 3-4
// Region numbers have 16 bits (40 address bits less the 24 inside a region), so the directory
// takes 65536 words.
constexpr std::uint32_t DirectoryWord = 16;            // one word per 16 MB region
// Directly after the directory: 16 + 65536 = 65552.
constexpr std::uint32_t PageTablesWord = 65552;        // 4096 words per table
// One word for each 4 KB page of a region: 16 MB / 4 KB = 4096.
constexpr std::uint32_t PageTableWords = 4096;
// Two 64-bit values, low word first: the offsets of the first and of the second mapping.
constexpr std::uint32_t RecordWords = 4;
// Guest addresses span 40 bits: a high word from this value on lies outside.
constexpr std::uint32_t AddressHighLimit = 256;

// Atomics are made at device scope because the memory they touch may be shared by invocations of
// different workgroups.
constexpr std::uint32_t DeviceScope = static_cast<std::uint32_t>(Specification::Scope::Device);

// A range test on the enumeration: the global memory kinds must stay contiguous, with GlobalMemory
// first and GlobalMemoryU16 last. A kind placed between them would be sent down the device address
// path.
bool IsDeviceAddressKind(StorageKind kind)
{
    return kind >= StorageKind::GlobalMemory && kind <= StorageKind::GlobalMemoryU16;
}

std::string InstructionName(IrInstruction inst)
{
    return Common::EnumToString(InstructionExtensions::Opcode(inst));
}

// Being noreturn lets ConstantSource dereference its operand after the check without a further
// branch.
[[noreturn]] void ThrowNotConstant(const AstOperation& operation, const char* which)
{
    throw Common::InvalidOperationException(
        std::string(which) + " input of " + InstructionName(operation.Inst) + " with " +
        Common::EnumToString(operation.StorageKind) + " storage must be a constant operand.");
}

// The value of a source that must be a constant operand (binding, member,
// memory id, variable or location).
std::int32_t ConstantSource(const AstOperation& operation, std::int32_t index, const char* which)
{
    const AstOperand* operand = StructuredIr::AstCast<AstOperand>(operation.GetSource(index));
    // A null operand here means the source is another kind of node, such as a nested operation
    // whose value is known only when the shader runs.
    if (operand == nullptr || operand->Type != OperandType::Constant)
    {
        ThrowNotConstant(operation, which);
    }
    return operand->Value;
}

// Accepts an operand of any type, unlike ConstantSource. The device address paths use it for the
// table source and read its Value as a storage buffer binding.
const AstOperand& OperandSource(const AstOperation& operation, std::int32_t index)
{
    const AstOperand* operand = StructuredIr::AstCast<AstOperand>(operation.GetSource(index));
    if (operand == nullptr)
    {
        throw Common::InvalidOperationException("Source " + std::to_string(index) + " of " +
                                                InstructionName(operation.Inst) + " must be an operand.");
    }
    return *operand;
}

// These are the operations whose last source is a value and not part of the address. Index counts
// subtract one for them; compare-and-swap has a second value, which is subtracted separately.
bool IsStoreOrAtomic(IrInstruction inst)
{
    IrInstruction opcode = InstructionExtensions::Opcode(inst);
    return opcode == IrInstruction::Store || InstructionExtensions::IsAtomic(opcode);
}

// In these stages position, point size and clip distances are reached through the block. In the
// fragment stage the same variables are looked up on their own.
bool HasPerVertexBlock(ShaderStage stage)
{
    return stage == ShaderStage::Vertex || stage == ShaderStage::TessellationControl ||
           stage == ShaderStage::TessellationEvaluation || stage == ShaderStage::Geometry;
}

// Device-address helpers on unsigned 32- and 64-bit values.
class AddressBuilder
{
public:
    explicit AddressBuilder(CodeGenContext& context)
        : context_(context), u32_(context.TypeU32()), u64_(context.TypeInt(64, false))
    {
    }

    Instruction* U32() const { return u32_; }
    Instruction* U64() const { return u64_; }
    Instruction* C(std::uint32_t value) { return context_.ConstantU32(value); }

    // (high << 32) | low, as a 64-bit unsigned value.
    Instruction* Wide(Instruction* low, Instruction* high)
    {
        // The high word is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. High 1 and low 0x1000 give 0x100001000.
        Instruction* wideHigh = context_.ShiftLeftLogical(u64_, context_.UConvert(u64_, high), C(32));
        return context_.BitwiseOr(u64_, context_.UConvert(u64_, low), wideHigh);
    }

private:
    CodeGenContext& context_;
    Instruction* u32_;
    Instruction* u64_;
};

// The word index of a local or shared memory access, kept inside the
// memory's `length` words: a word past the end (or a negative one) is the
// last word, as the access would otherwise reach past the array.
Instruction* MemoryIndex(CodeGenContext& context, StructuredIr::IAstNode* source, std::int32_t length)
{
    // The length must be at least 1, or the subtraction would wrap and the limit would vanish;
    // GetStoragePointer calls this only for a positive length.
    auto last = static_cast<std::uint32_t>(length - 1);
    const AstOperand* operand = StructuredIr::AstCast<AstOperand>(source);
    if (operand != nullptr && operand->Type == OperandType::Constant)
    {
        // The unsigned view makes one comparison cover both ends. With a length of 4, index 7
        // becomes 3, and -1 becomes 0xFFFFFFFF and then 3 as well.
        auto index = static_cast<std::uint32_t>(operand->Value);
        return context.ConstantS32(static_cast<std::int32_t>(index > last ? last : index));
    }
    Instruction* u32 = context.TypeU32();
    // The same limit applied when the shader runs: the index is fetched as unsigned, so a negative
    // one counts as very large and the minimum picks the last word.
    return context.GlslUMin(u32, context.Get(AggregateType::U32, source), context.ConstantU32(last));
}

} // namespace

// The shadow adjustment is tied to floating-point results, so integer loads and device address
// loads, which return U32 or S32, pass through unchanged.
OperationResult MemoryInstructions::GenerateLoad(CodeGenContext& context, AstOperation& operation)
{
    OperationResult result = GenerateLoadOrStore(context, operation, false);
    if (result.Type == AggregateType::FP32 && ShadowInstructions::IsShadowSpread(context, operation))
    {
        result.Value = ShadowInstructions::ScaleByShadowSpread(context, result.Value);
    }
    return result;
}

OperationResult MemoryInstructions::GenerateStore(CodeGenContext& context, AstOperation& operation)
{
    return GenerateLoadOrStore(context, operation, true);
}

// The atomic entry points differ only in the emitter they hand to GenerateAtomicMemoryBinary.
// Compare-and-swap has a form of its own because it takes two values.
OperationResult MemoryInstructions::GenerateAtomicAdd(CodeGenContext& context, AstOperation& operation)
{
    return GenerateAtomicMemoryBinary(context, operation, context.Delegates.AtomicIAdd);
}

OperationResult MemoryInstructions::GenerateAtomicAnd(CodeGenContext& context, AstOperation& operation)
{
    return GenerateAtomicMemoryBinary(context, operation, context.Delegates.AtomicAnd);
}

OperationResult MemoryInstructions::GenerateAtomicCompareAndSwap(CodeGenContext& context,
                                                                 AstOperation& operation)
{
    return GenerateAtomicMemoryCas(context, operation);
}

OperationResult MemoryInstructions::GenerateAtomicMinS32(CodeGenContext& context, AstOperation& operation)
{
    // Signedness lies in the chosen instruction, not in the value type: between 0xFFFFFFFF and 1
    // the signed minimum keeps 0xFFFFFFFF (-1), while the unsigned one keeps 1.
    return GenerateAtomicMemoryBinary(context, operation, context.Delegates.AtomicSMin);
}

OperationResult MemoryInstructions::GenerateAtomicMinU32(CodeGenContext& context, AstOperation& operation)
{
    return GenerateAtomicMemoryBinary(context, operation, context.Delegates.AtomicUMin);
}

OperationResult MemoryInstructions::GenerateAtomicMaxS32(CodeGenContext& context, AstOperation& operation)
{
    return GenerateAtomicMemoryBinary(context, operation, context.Delegates.AtomicSMax);
}

OperationResult MemoryInstructions::GenerateAtomicMaxU32(CodeGenContext& context, AstOperation& operation)
{
    return GenerateAtomicMemoryBinary(context, operation, context.Delegates.AtomicUMax);
}

OperationResult MemoryInstructions::GenerateAtomicOr(CodeGenContext& context, AstOperation& operation)
{
    return GenerateAtomicMemoryBinary(context, operation, context.Delegates.AtomicOr);
}

OperationResult MemoryInstructions::GenerateAtomicSwap(CodeGenContext& context, AstOperation& operation)
{
    return GenerateAtomicMemoryBinary(context, operation, context.Delegates.AtomicExchange);
}

OperationResult MemoryInstructions::GenerateAtomicXor(CodeGenContext& context, AstOperation& operation)
{
    return GenerateAtomicMemoryBinary(context, operation, context.Delegates.AtomicXor);
}

// The pointer is resolved first because that call also settles the value type, in which the last
// source is then fetched. The result is the value memory held before the operation, as SPIR-V
// atomics return it.
OperationResult MemoryInstructions::GenerateAtomicMemoryBinary(CodeGenContext& context,
                                                               AstOperation& operation,
                                                               const AtomicEmitter& emitter)
{
    AggregateType valueType = AggregateType::Invalid;
    Instruction* secondPointer = nullptr;
    Instruction* pointer = GetStoragePointer(context, operation, valueType, secondPointer);
    Instruction* value = context.Get(valueType, operation.GetSource(operation.SourcesCount() - 1));

    Instruction* type = context.GetType(valueType);
    Instruction* scope = context.ConstantU32(DeviceScope);
    // Zero is relaxed semantics: the operation itself is atomic but does not order other memory
    // accesses around it.
    Instruction* semantics = context.ConstantU32(0);
    Instruction* result = emitter(type, pointer, scope, semantics, value);
    // Only GlobalMemory gives a second pointer. The operation is repeated there to keep the other
    // mapping up to date, and its result is dropped, so the program sees the first mapping's old
    // value.
    if (secondPointer != nullptr)
    {
        emitter(type, secondPointer, scope, semantics, value);
    }
    return {valueType, result};
}

OperationResult MemoryInstructions::GenerateAtomicMemoryCas(CodeGenContext& context, AstOperation& operation)
{
    AggregateType valueType = AggregateType::Invalid;
    Instruction* secondPointer = nullptr;
    Instruction* pointer = GetStoragePointer(context, operation, valueType, secondPointer);
    std::int32_t count = operation.SourcesCount();
    // The comparator is the last source but one and the new value is the last, which is why the
    // shared binary form cannot be used.
    Instruction* comparator = context.Get(valueType, operation.GetSource(count - 2));
    Instruction* value = context.Get(valueType, operation.GetSource(count - 1));

    Instruction* type = context.GetType(valueType);
    Instruction* scope = context.ConstantU32(DeviceScope);
    Instruction* semantics = context.ConstantU32(0);
    // SPIR-V takes the new value before the comparator, the reverse of the source order. The two
    // semantics operands are for the equal and the unequal case.
    Instruction* result =
        context.AtomicCompareExchange(type, pointer, scope, semantics, semantics, value, comparator);
    // The second mapping is compared with its own contents, so it changes only if it holds the
    // comparator too, whatever happened at the first.
    if (secondPointer != nullptr)
    {
        context.AtomicCompareExchange(type, secondPointer, scope, semantics, semantics, value, comparator);
    }
    return {valueType, result};
}

OperationResult MemoryInstructions::GenerateLoadOrStore(CodeGenContext& context, AstOperation& operation,
                                                        bool isStore)
{
    // This test has to come before GetStoragePointer, which knows only the 32-bit global kind and
    // throws for the 8- and 16-bit ones.
    if (IsDeviceAddressKind(operation.StorageKind))
    {
        return GenerateDeviceAddressLoadOrStore(context, operation, isStore);
    }

    AggregateType unavailableType = AggregateType::Invalid;
    // Checked before the pointer is built, as GetStoragePointer would look up a variable that has
    // no declaration.
    if (IsUnavailableIo(context, operation, unavailableType))
    {
        // The declarations left the variable out with a note, or have no
        // element at its location: a load reads zero and a store goes
        // nowhere.
        if (isStore)
        {
            // The value source is not fetched either, so no instructions are emitted for it here.
            return OperationResult::Invalid();
        }
        return {unavailableType, context.GetUndefined(unavailableType)};
    }

    AggregateType valueType = AggregateType::Invalid;
    Instruction* secondPointer = nullptr;
    // The second pointer stays null on this path, because device addresses have already been
    // handled above; one load or store is enough.
    Instruction* pointer = GetStoragePointer(context, operation, valueType, secondPointer);
    if (isStore)
    {
        Instruction* value = context.Get(valueType, operation.GetSource(operation.SourcesCount() - 1));
        context.Store(pointer, value);
        return OperationResult::Invalid();
    }
    return {valueType, context.Load(context.GetType(valueType), pointer)};
}

// Source 0 is the table's binding, sources 1 and 2 are the low and high address words, and a
// stored value comes last. Both pointers address the aligned 32-bit word that contains the
// address, so narrower widths have to pick their bits out of it.
OperationResult MemoryInstructions::GenerateDeviceAddressLoadOrStore(CodeGenContext& context,
                                                                     AstOperation& operation, bool isStore)
{
    const AstOperand& table = OperandSource(operation, 0);
    Instruction* low = context.Get(AggregateType::U32, operation.GetSource(1));
    Instruction* high = context.Get(AggregateType::U32, operation.GetSource(2));
    Instruction* secondPointer = nullptr;
    Instruction* pointer = GetDeviceAddressPointers(context, table.Value, low, high, secondPointer);

    std::uint32_t width = 32;
    bool isSigned = false;
    // The signed kinds only add the sign flag and share the width of the unsigned kind below them.
    // Plain GlobalMemory keeps the defaults, 32 bits without sign.
    switch (operation.StorageKind)
    {
    case StorageKind::GlobalMemoryS8:
        isSigned = true;
        [[fallthrough]];
    case StorageKind::GlobalMemoryU8:
        width = 8;
        break;
    case StorageKind::GlobalMemoryS16:
        isSigned = true;
        [[fallthrough]];
    case StorageKind::GlobalMemoryU16:
        width = 16;
        break;
    default:
        break;
    }

    Instruction* u32 = context.TypeU32();
    if (width == 32)
    {
        if (!isStore)
        {
            // Reads use the first mapping alone, since stores keep the second one equal to it.
            return {AggregateType::U32, LoadAligned(context, u32, pointer)};
        }
        Instruction* value =
            context.Get(AggregateType::U32, operation.GetSource(operation.SourcesCount() - 1));
        StoreAligned(context, pointer, value);
        // No test is needed for a missing second mapping: the pointer then leads to the second
        // sink.
        StoreAligned(context, secondPointer, value);
        return OperationResult::Invalid();
    }

    // A narrow access is the 8- or 16-bit part of the aligned word that holds
    // the address.
    Instruction* byteOffset = context.BitwiseAnd(u32, low, context.ConstantU32(width == 8 ? 3u : 2u));
    // Bytes to bits: an 8-bit access at an address ending in 3 shifts by 24. For 16 bits the
    // offset keeps only bit 1, so the shift is 0 or 16 and the part never crosses the word.
    Instruction* shift = context.ShiftLeftLogical(u32, byteOffset, context.ConstantU32(3));
    Instruction* mask = context.ConstantU32(width == 8 ? 0xFFu : 0xFFFFu);

    if (!isStore)
    {
        Instruction* word = LoadAligned(context, u32, pointer);
        if (isSigned)
        {
            Instruction* s32 = context.TypeS32();
            // The extract copies the part's top bit upwards. With word 0x0000FE00 and byte offset
            // 1, the shift is 8, the part is 0xFE and the result is -2; the unsigned path below
            // gives 254.
            Instruction* value =
                context.BitFieldSExtract(s32, context.Bitcast(s32, word), shift, context.ConstantU32(width));
            return {AggregateType::S32, value};
        }
        return {AggregateType::U32,
                context.BitwiseAnd(u32, context.ShiftRightLogical(u32, word, shift), mask)};
    }

    // The other bytes of the word may be written concurrently by other
    // invocations: clear and set the part with atomics.
    Instruction* value = context.Get(AggregateType::U32, operation.GetSource(operation.SourcesCount() - 1));
    // The value is cut to its width first, or its upper bits would be merged into the neighbouring
    // bytes. Storing 0x1AB as a byte at offset 1 gives bits 0xAB00 and the clearing mask
    // 0xFFFF00FF.
    Instruction* bits = context.ShiftLeftLogical(u32, context.BitwiseAnd(u32, value, mask), shift);
    Instruction* clear = context.Not(u32, context.ShiftLeftLogical(u32, mask, shift));
    Instruction* scope = context.ConstantU32(DeviceScope);
    Instruction* semantics = context.ConstantU32(0);
    for (Instruction* target : {pointer, secondPointer})
    {
        // The clear must come before the OR; the other way round it would erase the bits just
        // written.
        context.AtomicAnd(u32, target, scope, semantics, clear);
        context.AtomicOr(u32, target, scope, semantics, bits);
    }
    return OperationResult::Invalid();
}

// Matters only when the user attributes form one array. With per-location declarations each
// location is a variable of its own, and this answers false at once.
bool MemoryInstructions::IsPastUserArray(const Translation::ShaderDefinitions& definitions,
                                         const AstOperation& operation, IoVariable variable, bool isOutput)
{
    if (variable != IoVariable::UserDefined || definitions.HasPerLocationInputOrOutput(variable, isOutput))
    {
        return false;
    }
    // The address sources end with the location and the component (after
    // the vertex, when there is one); stored or exchanged values follow.
    const IrInstruction inst = InstructionExtensions::Opcode(operation.Inst);
    // A load has no trailing value, a store or ordinary atomic has one, and compare-and-swap has
    // two.
    const std::int32_t values = (IsStoreOrAtomic(inst) ? 1 : 0) + (inst == IrInstruction::AtomicCompareAndSwap ? 1 : 0);
    // A store of variable, location, component and value has 4 - 1 - 2 = 1, the location. A load
    // of variable, vertex, location and component has 4 - 0 - 2 = 2, skipping the vertex.
    const std::int32_t locationSource = operation.SourcesCount() - values - 2;
    // Source 0 is the variable itself, so an index below 1 means the operation names no location.
    if (locationSource < 1)
    {
        return false;
    }
    const AstOperand* location = StructuredIr::AstCast<AstOperand>(operation.GetSource(locationSource));
    // A location computed in the shader cannot be judged here and counts as inside the array.
    if (location == nullptr || location->Type != OperandType::Constant)
    {
        return false;
    }
    // As unsigned, a negative location is also past the end; with 16 locations, 16 is the first
    // one refused.
    auto value = static_cast<std::uint32_t>(location->Value);
    return value >= static_cast<std::uint32_t>(IoMap::GetSpirvBuiltInArrayLength(IoVariable::UserDefined));
}

// Sets valueType only when the answer is true; on false the caller's value is left as it was and
// GetStoragePointer determines the type. Storage kinds other than inputs and outputs are never
// unavailable.
bool MemoryInstructions::IsUnavailableIo(const CodeGenContext& context, const AstOperation& operation,
                                         AggregateType& valueType)
{
    StorageKind kind = operation.StorageKind;
    bool isOutput = kind == StorageKind::Output || kind == StorageKind::OutputPerPatch;
    if (!isOutput && kind != StorageKind::Input && kind != StorageKind::InputPerPatch)
    {
        return false;
    }
    auto variable = static_cast<IoVariable>(ConstantSource(operation, 0, "First"));
    if (IoMap::IsAvailable(variable, context.Definitions.Stage, isOutput))
    {
        if (IsPastUserArray(context.Definitions, operation, variable, isOutput))
        {
            // The stage's user attributes are one array, which has no such
            // location: as for a variable left out.
            valueType = AggregateType::FP32;
            return true;
        }
        return false;
    }
    // An access reads one scalar, so the vector and array flags are removed: a FragmentCoord load
    // is FP32, not a four-component vector.
    valueType = IoMap::GetSpirvBuiltIn(variable).Type & AggregateType::ElementTypeMask;
    if (valueType == AggregateType::Invalid)
    {
        // A user attribute or colour output: the bits of a zero are the same
        // in every 32-bit type.
        valueType = AggregateType::FP32;
    }
    return true;
}

// Returns a pointer to one scalar and sets valueType to its type. The storage kind decides how
// many leading sources select the object; the sources left between those and the trailing values
// become access chain indexes. The second pointer is null except for GlobalMemory, so callers test
// it before repeating a write.
Instruction* MemoryInstructions::GetStoragePointer(CodeGenContext& context, AstOperation& operation,
                                                   AggregateType& valueType, Instruction*& secondPointer)
{
    secondPointer = nullptr;
    StorageKind kind = operation.StorageKind;
    StorageClass storageClass = StorageClass::Private;
    Instruction* baseObject = nullptr;
    // First source that is an index. Source 0 always names the variable, binding or memory, and
    // firstIndex moves on when further sources are used up in choosing the object.
    std::int32_t firstIndex = 1;
    // Negative means the variable is not a member of the gl_PerVertex block.
    std::int32_t perVertexMember = -1;
    // Words of a local or shared memory array (0 when not one): its index
    // comes from guest addresses, which may lie anywhere.
    std::int32_t memoryLength = 0;
    bool storeOrAtomic = IsStoreOrAtomic(operation.Inst);

    switch (kind)
    {
    case StorageKind::GlobalMemory:
    {
        valueType = AggregateType::U32;
        const AstOperand& table = OperandSource(operation, 0);
        Instruction* low = context.Get(AggregateType::U32, operation.GetSource(1));
        Instruction* high = context.Get(AggregateType::U32, operation.GetSource(2));
        return GetDeviceAddressPointers(context, table.Value, low, high, secondPointer);
    }

    case StorageKind::Input:
    case StorageKind::InputPerPatch:
    case StorageKind::Output:
    case StorageKind::OutputPerPatch:
    {
        auto variable = static_cast<IoVariable>(ConstantSource(operation, 0, "First"));
        bool isOutput = kind == StorageKind::Output || kind == StorageKind::OutputPerPatch;
        bool isPerPatch = kind == StorageKind::InputPerPatch || kind == StorageKind::OutputPerPatch;
        std::int32_t location = 0;
        std::int32_t component = 0;
        const Translation::ShaderDefinitions& definitions = context.Definitions;

        // Here each location is a separate variable, so the location must be constant: it selects
        // the object to look up and is not an index into it.
        if (definitions.HasPerLocationInputOrOutput(variable, isOutput))
        {
            location = ConstantSource(operation, 1, "Second");
            firstIndex = 2;
            // A scalar transform-feedback output is declared per component;
            // only an address source (never the stored value) can name it.
            std::int32_t addressSources = operation.SourcesCount() - (storeOrAtomic ? 1 : 0);
            // A load of variable, location and component has three address sources, so source 2 is
            // a component. A store of variable, location and value has only two, and its source 2
            // is the value.
            if (addressSources > 2 && variable == IoVariable::UserDefined &&
                definitions.HasTransformFeedbackOutputs(isOutput))
            {
                const AstOperand* componentOperand =
                    StructuredIr::AstCast<AstOperand>(operation.GetSource(2));
                if (componentOperand != nullptr && componentOperand->Type == OperandType::Constant &&
                    definitions.GetTransformFeedbackOutputComponents(location, componentOperand->Value) == 1)
                {
                    // The component now belongs to the lookup key. With firstIndex at 3, a load
                    // with three sources has no index left and the scalar variable is used
                    // directly.
                    component = componentOperand->Value;
                    firstIndex = 3;
                }
            }
        }

        if (variable == IoVariable::UserDefined)
        {
            // When the attributes form one array the location is still 0 here, and the real one
            // stays among the index sources.
            valueType = definitions.GetUserDefinedType(location, isOutput);
        }
        else if (variable == IoVariable::FragmentOutputColor)
        {
            valueType = definitions.GetFragmentOutputColorType(location);
        }
        else
        {
            valueType = IoMap::GetSpirvBuiltIn(variable).Type;
            // Position, point size and clip distances of the vertex-processing
            // stages are members of the gl_PerVertex block.
            if ((variable == IoVariable::ClipDistance || variable == IoVariable::PointSize ||
                 variable == IoVariable::Position) &&
                HasPerVertexBlock(definitions.Stage))
            {
                // The member is noted before the variable is replaced, because the block is filed
                // under Position: a PointSize access looks up Position and then selects member 1.
                perVertexMember = IoMap::GetPerVertexStructFieldIndex(variable);
                variable = IoVariable::Position;
            }
        }

        storageClass = isOutput ? StorageClass::Output : StorageClass::Input;
        auto& variables = isPerPatch ? (isOutput ? context.OutputsPerPatch : context.InputsPerPatch)
                                     : (isOutput ? context.Outputs : context.Inputs);
        // All four parts of the key must match the declaration, so location and component stay 0
        // for anything not declared per location.
        baseObject = variables.At(IoDefinition{kind, variable, location, component});
        break;
    }

    case StorageKind::ConstantBuffer:
    case StorageKind::StorageBuffer:
    {
        std::int32_t binding = ConstantSource(operation, 0, "First");
        // The member must be constant because it decides the value type. It is not consumed:
        // firstIndex stays 1, so the same source becomes the first access chain index, the struct
        // member.
        std::int32_t member = ConstantSource(operation, 1, "Second");
        bool isConstant = kind == StorageKind::ConstantBuffer;
        const StructuredIr::BufferDefinition& definition =
            (isConstant ? context.Properties.ConstantBuffers() : context.Properties.StorageBuffers())
                .At(binding);
        const auto& fields = definition.Type->Fields;
        if (member < 0 || static_cast<std::size_t>(member) >= fields.size())
        {
            throw Common::IndexOutOfRangeException();
        }
        valueType = fields[static_cast<std::size_t>(member)].Type;
        // Storage buffers use the Uniform class as well, and GetDeviceAddressPointers forms its
        // table pointers with the same class; these must change together with the declarations.
        storageClass = StorageClass::Uniform;
        baseObject = (isConstant ? context.ConstantBuffers : context.StorageBuffers).At(binding);
        break;
    }

    case StorageKind::LocalMemory:
    case StorageKind::SharedMemory:
    {
        std::int32_t id = ConstantSource(operation, 0, "First");
        bool isLocal = kind == StorageKind::LocalMemory;
        const StructuredIr::MemoryDefinition& memory =
            (isLocal ? context.Properties.LocalMemories() : context.Properties.SharedMemories()).At(id);
        valueType = memory.Type;
        // A memory that is not an array, or has no length, leaves the limit at 0, and its indexes
        // are passed on without clamping.
        if ((memory.Type & AggregateType::Array) != AggregateType::Invalid && memory.ArrayLength > 0)
        {
            memoryLength = memory.ArrayLength;
        }
        storageClass = isLocal ? StorageClass::Private : StorageClass::Workgroup;
        baseObject = (isLocal ? context.LocalMemories : context.SharedMemories).At(id);
        break;
    }

    default:
        throw Common::InvalidOperationException("Invalid storage kind " + Common::EnumToString(kind) + ".");
    }

    // Every pointer addresses one scalar.
    valueType = valueType & AggregateType::ElementTypeMask;
    // The class must equal that of the base object, since an access chain cannot change storage
    // class.
    Instruction* pointerType = context.GetPointerType(storageClass, valueType);

    // A storage buffer store of binding, member, word and value has 4 - 1 - 1 = 2 indexes: the
    // member and the word.
    std::int32_t indexCount = operation.SourcesCount() - firstIndex - (storeOrAtomic ? 1 : 0);
    Common::SmallVector<Instruction*, 4> indexes;

    if (perVertexMember >= 0)
    {
        Instruction* member = context.ConstantS32(perVertexMember);
        std::int32_t source = firstIndex;
        if (IoMap::IsPerVertexArrayBuiltIn(kind, context.Definitions.Stage))
        {
            // The block is arrayed over vertices: the vertex index comes first.
            indexes.push_back(context.Get(AggregateType::S32, operation.GetSource(source++)));
            indexCount--;
        }
        // The member index comes from the variable and not from a source, so it is placed between
        // the vertex, if any, and the element. Loading a Position component from a geometry input
        // gives the chain vertex, 0, component.
        indexes.push_back(member);
        for (std::int32_t i = 0; i < indexCount; i++)
        {
            indexes.push_back(context.Get(AggregateType::S32, operation.GetSource(source++)));
        }
        return context.AccessChain(pointerType, baseObject,
                                   std::span<Instruction* const>(indexes.data(), indexes.size()));
    }

    // The comparator is a second trailing value, and only one was subtracted above.
    if (InstructionExtensions::Opcode(operation.Inst) == IrInstruction::AtomicCompareAndSwap)
    {
        indexCount--;
    }
    // Too few sources for the storage kind; without this the loops would be skipped and a
    // malformed operation would go on.
    if (indexCount < 0)
    {
        throw Common::IndexOutOfRangeException();
    }
    // The variable is itself the scalar, and its own pointer already has the right type.
    if (indexCount == 0)
    {
        return baseObject;
    }
    for (std::int32_t i = 0; i < indexCount; i++)
    {
        StructuredIr::IAstNode* source = operation.GetSource(firstIndex + i);
        // Only the first index selects a word of the memory array, so it is the one that is
        // clamped.
        if (i == 0 && memoryLength > 0)
        {
            indexes.push_back(MemoryIndex(context, source, memoryLength));
            continue;
        }
        indexes.push_back(context.Get(AggregateType::S32, source));
    }
    return context.AccessChain(pointerType, baseObject,
                               std::span<Instruction* const>(indexes.data(), indexes.size()));
}

// Translates a guest address without branches: every table read is emitted unconditionally and
// selects choose the result, so even an unmapped address must lead to valid table indexes. Address
// high 1, low 0x23456789 gives region 0x123, page 0x456 and word offset 0x788.
Instruction* MemoryInstructions::GetDeviceAddressPointers(CodeGenContext& context, std::int32_t binding,
                                                          Instruction* addressLow, Instruction* addressHigh,
                                                          Instruction*& secondPointer)
{
    AddressBuilder b(context);
    Instruction* u32 = b.U32();
    Instruction* u64 = b.U64();
    Instruction* boolType = context.TypeBool();
    Instruction* tableVariable = context.StorageBuffers.At(binding);
    Instruction* wordPointerType = context.TypePointer(StorageClass::Uniform, u32);
    // The table's words are an array in member 0 of the buffer, so each read is a chain of member
    // and word index.
    Instruction* dataMember = context.ConstantS32(0);
    auto tableWord = [&](Instruction* index)
    { return context.Load(u32, context.AccessChain(wordPointerType, tableVariable, dataMember, index)); };

    // Region (address bits 24-39) -> page table -> page entry -> record.
    Instruction* inRange = context.ULessThan(boolType, addressHigh, b.C(AddressHighLimit));
    Instruction* regionBits = context.BitwiseOr(u32, context.ShiftLeftLogical(u32, addressHigh, b.C(8)),
                                                context.ShiftRightLogical(u32, addressLow, b.C(24)));
    // Region 0 stands in for an address out of range only to keep the directory read inside its
    // 65536 words; the entry found there is rejected through inRange below.
    Instruction* region = context.Select(u32, inRange, regionBits, b.C(0));
    Instruction* table = tableWord(context.IAdd(u32, region, b.C(DirectoryWord)));
    Instruction* page =
        context.BitwiseAnd(u32, context.ShiftRightLogical(u32, addressLow, b.C(12)), b.C(4095));
    // Table 2 and page 5 give 2 * 4096 + 65552 + 5 = word 73749.
    Instruction* tableStart =
        context.IAdd(u32, context.IMul(u32, table, b.C(PageTableWords)), b.C(PageTablesWord));
    Instruction* entry = tableWord(context.IAdd(u32, tableStart, page));
    // An address beyond the 40-bit guest space has no mapping: it goes to
    // the unmapped sinks rather than to whatever region 0 maps.
    Instruction* mapped = context.LogicalAnd(boolType, context.INotEqual(boolType, entry, b.C(0)), inRange);

    // Entry 0 means no mapping, yet record 0 is still read; the selects below discard what it
    // holds.
    Instruction* record =
        context.IAdd(u32, tableWord(b.C(RecordsStartWord)), context.IMul(u32, entry, b.C(RecordWords)));
    Instruction* r0 = tableWord(record);
    Instruction* r1 = tableWord(context.IAdd(u32, record, b.C(1)));
    Instruction* r2 = tableWord(context.IAdd(u32, record, b.C(2)));
    Instruction* r3 = tableWord(context.IAdd(u32, record, b.C(3)));

    // The low two bits are dropped because both pointers address whole words; narrow accesses work
    // out their part from the original low word.
    Instruction* aligned = context.BitwiseAnd(u32, addressLow, b.C(~3u));
    // 4092 keeps the offset inside the 4 KB page and aligned to a word. It is added to the sink
    // addresses, so each sink has to cover a full page.
    Instruction* pageOffset = context.UConvert(u64, context.BitwiseAnd(u32, addressLow, b.C(4092)));
    Instruction* guestAddress = b.Wide(aligned, addressHigh);

    Instruction* unmapped = context.IAdd(
        u64, b.Wide(tableWord(b.C(UnmappedAddressWord)), tableWord(b.C(UnmappedAddressWord + 1))),
        pageOffset);
    // The record holds an offset that is added to the guest address, not an address. The sum wraps
    // at 64 bits, so an offset can also lead downwards: guest 0x5000 plus 0xFFFFFFFFFFFFF000 is
    // 0x4000.
    Instruction* first =
        context.Select(u64, mapped, context.IAdd(u64, guestAddress, b.Wide(r0, r1)), unmapped);

    // Equal offsets mean the page has a single mapping. The second pointer must then go to its
    // sink, or an atomic add of 1 would reach the same word twice and add 2.
    Instruction* sameAsFirst =
        context.LogicalAnd(boolType, context.IEqual(boolType, r2, r0), context.IEqual(boolType, r3, r1));
    Instruction* hasSecond = context.LogicalAnd(boolType, mapped, context.LogicalNot(boolType, sameAsFirst));
    Instruction* unmappedSecond = context.IAdd(
        u64, b.Wide(tableWord(b.C(UnmappedSecondAddressWord)), tableWord(b.C(UnmappedSecondAddressWord + 1))),
        pageOffset);
    Instruction* second =
        context.Select(u64, hasSecond, context.IAdd(u64, guestAddress, b.Wide(r2, r3)), unmappedSecond);

    // The results are raw 64-bit addresses, so the pointers use the physical storage class instead
    // of a descriptor's.
    Instruction* pointerType = context.TypePointer(StorageClass::PhysicalStorageBuffer, u32);
    Instruction* firstPointer = context.ConvertUToPtr(pointerType, first);
    secondPointer = context.ConvertUToPtr(pointerType, second);
    return firstPointer;
}

// Physical storage accesses must state their alignment. The pointers from GetDeviceAddressPointers
// are formed from a word-aligned address, which is what the 4 relies on.
Instruction* MemoryInstructions::LoadAligned(CodeGenContext& context, Instruction* resultType,
                                             Instruction* pointer)
{
    Instruction* load = context.Load(resultType, pointer, Specification::MemoryAccessMask::Aligned);
    // The Aligned flag requires the byte count as the literal right after the mask, so nothing may
    // be appended to the instruction before it.
    load->AddOperand(Spv::Builder::Literal(4u));
    return load;
}

void MemoryInstructions::StoreAligned(CodeGenContext& context, Instruction* pointer, Instruction* value)
{
    Instruction* store = context.Store(pointer, value, Specification::MemoryAccessMask::Aligned);
    store->AddOperand(Spv::Builder::Literal(4u));
}

// Loads the variable through its own pointer, without an access chain, so it suits inputs declared
// as one scalar at location 0 and component 0. The input must already be declared in the context.
Instruction* MemoryInstructions::GetScalarInput(CodeGenContext& context, IoVariable variable)
{
    AggregateType type = IoMap::GetSpirvBuiltIn(variable).Type & AggregateType::ElementTypeMask;
    Instruction* input = context.Inputs.At(IoDefinition{StorageKind::Input, variable, 0, 0});
    return context.Load(context.GetType(type), input);
}

void MemoryInstructions::MarkNonUniform(CodeGenContext& context, Instruction* instruction)
{
    // Without host support neither the capabilities nor the decoration may appear in the module,
    // so the instruction is left as it is.
    if (!context.HostCapabilities.SupportsNonUniformIndexing)
    {
        return;
    }
    // The extension and capabilities belong to the module, so the flag in the context has them
    // declared on the first use only, while the decoration is needed on each marked instruction.
    if (!context.NonUniformDeclared)
    {
        context.AddExtension("SPV_EXT_descriptor_indexing");
        context.AddCapability(Specification::Capability::ShaderNonUniform);
        context.AddCapability(Specification::Capability::SampledImageArrayNonUniformIndexing);
        context.AddCapability(Specification::Capability::StorageImageArrayNonUniformIndexing);
        context.NonUniformDeclared = true;
    }
    context.Decorate(instruction, Specification::Decoration::NonUniform);
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
