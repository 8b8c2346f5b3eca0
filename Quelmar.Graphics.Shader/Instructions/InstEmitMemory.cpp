#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsMemory.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandType.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <cstdint>
#include <string>
#include <utility>

// Constant-buffer, global, local and shared memory loads and stores, and the
// global and shared atomics.

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using namespace Decoders;
using IntermediateRepresentation::NewOperation;
using IntermediateRepresentation::OperandType;

namespace
{

constexpr std::uint32_t RegisterZero = 255;

// A 64-bit guest address as two 32-bit words.
struct Address
{
    Operand* Low;
    Operand* High;
};

ResourceManager& Resources(const EmitterContext& context)
{
    if (context.ResourceManager == nullptr)
    {
        throw Common::InvalidOperationException("A bare emitter context has no resource manager.");
    }
    return *context.ResourceManager;
}

ShaderStage Stage(const EmitterContext& context)
{
    if (context.TranslatorContext == nullptr)
    {
        throw Common::InvalidOperationException("A bare emitter context has no shader definitions.");
    }
    return context.TranslatorContext->Definitions.Stage;
}

// Loads, stores and atomics of shared memory exist in compute programs only;
// elsewhere the instruction is noted and left out.
bool CheckComputeStage(EmitterContext& context, const char* name)
{
    ShaderStage stage = Stage(context);
    if (stage == ShaderStage::Compute)
    {
        return true;
    }
    context.GpuAccessor().Log(std::string(name) + " instruction is not valid on \"" +
                              Common::EnumToString(stage) + "\" stage.");
    return false;
}

// Register rd + index of a multi-register source; registers past R254 are RZ,
// which reads 0.
Operand* SourceRegister(std::uint32_t rd, std::uint32_t index)
{
    std::uint32_t r = rd + index;
    return Reg(r < RegisterZero ? r : RegisterZero);
}

// Whether destination register rd + index exists: writes stop at RZ.
bool HasDestRegister(std::uint32_t rd, std::uint32_t index)
{
    return rd + index < RegisterZero;
}

// The same size numbers read as the global-load size type.
LsSize AsLsSize(LsSize2 size)
{
    return static_cast<LsSize>(static_cast<std::int32_t>(size));
}

bool IsSmall(LsSize size)
{
    return size < LsSize::B32;
}

// The address Ra + offset. With `extended` it is the 64-bit sum of the pair
// Ra, Ra + 1 and the sign-extended offset: the carry out of the low word and,
// for a negative offset, the all-ones high word of its extension go into the
// high word. Without it the address is 32 bits and the high word is 0.
Address Get40BitsAddress(EmitterContext& context, std::uint32_t ra, bool extended, std::int32_t offset)
{
    Operand* low = Reg(ra);
    Operand* high = extended && ra != RegisterZero ? Reg(ra + 1) : Const(0);
    Operand* off = Const(offset);
    low = IAdd(context, low, off);
    if (extended)
    {
        Operand* carry = ICompareLessUnsigned(context, low, off);
        bool negative = offset < 0;
        high = IAdd(context, high,
                    ConditionalSelect(context, carry, Const(negative ? 0 : 1), Const(negative ? -1 : 0)));
    }
    return {low, high};
}

StorageKind GetStorageKind(LsSize size)
{
    switch (size)
    {
    case LsSize::U8:
        return StorageKind::GlobalMemoryU8;
    case LsSize::S8:
        return StorageKind::GlobalMemoryS8;
    case LsSize::U16:
        return StorageKind::GlobalMemoryU16;
    case LsSize::S16:
        return StorageKind::GlobalMemoryS16;
    default:
        return StorageKind::GlobalMemory;
    }
}

// Registers moved by one access; 7 is a second 128-bit size.
std::uint32_t GetVectorCount(LsSize size)
{
    switch (static_cast<std::int32_t>(size))
    {
    case static_cast<std::int32_t>(LsSize::B64):
        return 2;
    case static_cast<std::int32_t>(LsSize::B128):
    case 7:
        return 4;
    default:
        return 1;
    }
}

// The 8- or 16-bit value at bitOffset of word, extended to 32 bits; the
// word itself for the other sizes.
Operand* ExtractSmallInt(EmitterContext& context, LsSize size, Operand* bitOffset, Operand* word)
{
    Operand* value = ShiftRightU32(context, word, bitOffset);
    switch (size)
    {
    case LsSize::U8:
        return InstEmitHelper::ZeroExtendTo32(context, value, 8);
    case LsSize::S8:
        return BitfieldExtractS32(context, value, Const(0), Const(8));
    case LsSize::U16:
        return InstEmitHelper::ZeroExtendTo32(context, value, 16);
    case LsSize::S16:
        return BitfieldExtractS32(context, value, Const(0), Const(16));
    default:
        return value;
    }
}

// word with the low 8 or 16 bits of value put at bitOffset; value itself for
// the other sizes.
Operand* InsertSmallInt(EmitterContext& context, LsSize size, Operand* bitOffset, Operand* word,
                        Operand* value)
{
    switch (size)
    {
    case LsSize::U8:
    case LsSize::S8:
        return BitfieldInsert(context, word, BitwiseAnd(context, value, Const(0xFF)), bitOffset, Const(8));
    case LsSize::U16:
    case LsSize::S16:
        return BitfieldInsert(context, word, BitwiseAnd(context, value, Const(0xFFFF)),
                              HelperFunctionManager::InsideWord(context, bitOffset, 16), Const(16));
    default:
        return value;
    }
}

// One atomic on the memory `kind` at the address (a, b); a note and 0 for the
// operations and sizes the host has no atomic for.
Operand* EmitAtomicOp(EmitterContext& context, StorageKind kind, AtomOp op, AtomSize type, Operand* a,
                      Operand* b, Operand* value)
{
    using IntOp = Operand* (*)(EmitterContext&, StorageKind, Operand*, Operand*, Operand*);
    IntOp unsignedOp = nullptr;
    IntOp signedOp = nullptr;
    switch (op)
    {
    case AtomOp::Add:
        unsignedOp = signedOp = &AtomicAdd;
        break;
    case AtomOp::Min:
        unsignedOp = &AtomicMinU32;
        signedOp = &AtomicMinS32;
        break;
    case AtomOp::Max:
        unsignedOp = &AtomicMaxU32;
        signedOp = &AtomicMaxS32;
        break;
    case AtomOp::And:
        unsignedOp = signedOp = &AtomicAnd;
        break;
    case AtomOp::Or:
        unsignedOp = signedOp = &AtomicOr;
        break;
    case AtomOp::Xor:
        unsignedOp = signedOp = &AtomicXor;
        break;
    case AtomOp::Exch:
        unsignedOp = signedOp = &AtomicSwap;
        break;
    case AtomOp::Inc:
    case AtomOp::Dec:
        // Wrapping steps of a 32-bit word (the comparison is unsigned for
        // either size).
        if (type == AtomSize::U32 || type == AtomSize::S32)
        {
            return InstEmitHelper::EmitWrappingStep(
                context, op == AtomOp::Inc, value, [&] { return AtomicAdd(context, kind, a, b, Const(0)); },
                [&](Operand* comparand, Operand* swapped)
                { return AtomicCompareAndSwap(context, kind, a, b, comparand, swapped); });
        }
        context.GpuAccessor().Log("Invalid reduction type: " + Common::EnumToString(type) + ".");
        return Const(0);
    default:
        context.GpuAccessor().Log("Invalid atomic operation: " + Common::EnumToString(op) + ".");
        return Const(0);
    }

    if (type == AtomSize::U32)
    {
        return unsignedOp(context, kind, a, b, value);
    }
    if (type == AtomSize::S32)
    {
        return signedOp(context, kind, a, b, value);
    }
    if (op == AtomOp::Add && type == AtomSize::F32FtzRn && kind == StorageKind::GlobalMemory)
    {
        Operand* dest = Local();
        context.Add(NewOperation(Instruction::AtomicAdd | Instruction::FP32, StorageKind::GlobalMemory, dest,
                                 {a, b, value}));
        return dest;
    }
    context.GpuAccessor().Log("Invalid reduction type: " + Common::EnumToString(type) + ".");
    return Const(0);
}

// Word wordOffset of the constant buffer in slot. A slot computed at run time
// has no binding to read: the value is 0.
Operand* EmitLoadConstant(EmitterContext& context, Operand* slot, Operand* wordOffset)
{
    Operand* vector = ShiftRightU32(context, wordOffset, Const(2));
    Operand* component = BitwiseAnd(context, wordOffset, Const(3));
    if (slot->Type != OperandType::Constant)
    {
        return Const(0);
    }
    std::int32_t binding = Resources(context).GetConstantBufferBinding(slot->Value);
    return Load(context, StorageKind::ConstantBuffer, binding, Const(0), vector, component);
}

// A local or shared memory access of one to four words from a byte address.
struct WordAccess
{
    LsSize Size = LsSize::B32;
    std::int32_t Id = 0;
    std::uint32_t Count = 1;
    Operand* Base = nullptr;

    // Byte address, word index and bit offset in the word of element i.
    struct Element
    {
        Operand* Byte;
        Operand* Word;
        Operand* Bit;
    };

    Element At(EmitterContext& context, std::int32_t offset, std::uint32_t i) const
    {
        Operand* byte = IAdd(context, Base, Const(offset + static_cast<std::int32_t>(4 * i)));
        Operand* word = ShiftRightU32(context, byte, Const(2));
        Operand* bit = ShiftLeft(context, BitwiseAnd(context, byte, Const(3)), Const(3));
        return {byte, word, bit};
    }
};

// Starts an access of `size` at `address`; size 7 is noted with `invalidNote`
// and gives false.
bool BeginWordAccess(EmitterContext& context, StorageKind kind, LsSize2 size, Operand* address,
                     const char* invalidNote, WordAccess& access)
{
    if (size > LsSize2::B128)
    {
        context.GpuAccessor().Log(invalidNote + Common::EnumToString(size) + ".");
        return false;
    }
    access.Size = AsLsSize(size);
    access.Id = kind == StorageKind::LocalMemory ? Resources(context).LocalMemoryId()
                                                 : Resources(context).SharedMemoryId();
    access.Count = GetVectorCount(access.Size);
    access.Base = Copy(context, address);
    return true;
}

// Local and shared memory loads.
void EmitLoad(EmitterContext& context, StorageKind kind, LsSize2 size, Operand* address, std::uint32_t rd,
              std::int32_t offset)
{
    WordAccess access;
    if (!BeginWordAccess(context, kind, size, address, "Invalid load size: ", access))
    {
        return;
    }
    for (std::uint32_t i = 0; i < access.Count && HasDestRegister(rd, i); i++)
    {
        WordAccess::Element element = access.At(context, offset, i);
        Operand* value = Load(context, kind, access.Id, element.Word);
        if (IsSmall(access.Size))
        {
            value = ExtractSmallInt(context, access.Size, element.Bit, value);
        }
        Copy(context, Reg(rd + i), value);
    }
}

// Local and shared memory stores. Small local stores rewrite their whole word;
// small shared stores address bytes, rewritten later.
void EmitStore(EmitterContext& context, StorageKind kind, LsSize2 size, Operand* address, std::uint32_t rd,
               std::int32_t offset)
{
    WordAccess access;
    if (!BeginWordAccess(context, kind, size, address, "Invalid store size: ", access))
    {
        return;
    }
    for (std::uint32_t i = 0; i < access.Count; i++)
    {
        Operand* value = SourceRegister(rd, i);
        WordAccess::Element element = access.At(context, offset, i);

        if (kind == StorageKind::LocalMemory)
        {
            if (IsSmall(access.Size))
            {
                Operand* word = Load(context, StorageKind::LocalMemory, access.Id, element.Word);
                value = InsertSmallInt(context, access.Size, element.Bit, word, value);
            }
            Store(context, StorageKind::LocalMemory, access.Id, element.Word, value);
        }
        else if (access.Size == LsSize::U8 || access.Size == LsSize::S8)
        {
            Store(context, StorageKind::SharedMemory8, access.Id, element.Byte, value);
        }
        else if (access.Size == LsSize::U16 || access.Size == LsSize::S16)
        {
            Store(context, StorageKind::SharedMemory16, access.Id, element.Byte, value);
        }
        else
        {
            Store(context, StorageKind::SharedMemory, access.Id, element.Word, value);
        }
    }
}

// The global-memory access of element i: address Ra + offset + 4 * i and the
// high word of the first element's address.
Operand* ElementAddress(EmitterContext& context, Operand* base, std::int32_t offset, std::uint32_t i)
{
    return IAdd(context, base, Const(offset + static_cast<std::int32_t>(4 * i)));
}

void EmitLdg(EmitterContext& context, LsSize size, std::uint32_t ra, std::uint32_t rd, std::int32_t offset,
             bool extended)
{
    std::uint32_t count = GetVectorCount(size);
    StorageKind kind = GetStorageKind(size);
    Operand* high = Get40BitsAddress(context, ra, extended, offset).High;
    Operand* base = Copy(context, Reg(ra));

    for (std::uint32_t i = 0; i < count && HasDestRegister(rd, i); i++)
    {
        Operand* value = Load(context, kind, ElementAddress(context, base, offset, i), high);
        Copy(context, Reg(rd + i), value);
    }
}

void EmitStg(EmitterContext& context, LsSize2 size2, std::uint32_t ra, std::uint32_t rd, std::int32_t offset,
             bool extended)
{
    if (size2 > LsSize2::B128)
    {
        context.GpuAccessor().Log("Invalid store size: " + Common::EnumToString(size2) + ".");
        return;
    }
    LsSize size = AsLsSize(size2);
    std::uint32_t count = GetVectorCount(size);
    StorageKind kind = GetStorageKind(size);
    Operand* high = Get40BitsAddress(context, ra, extended, offset).High;
    Operand* base = Copy(context, Reg(ra));

    for (std::uint32_t i = 0; i < count; i++)
    {
        Operand* value = SourceRegister(rd, i);
        Operand* address = ElementAddress(context, base, offset, i);
        context.Add(NewOperation(Instruction::Store, kind, nullptr, {address, high, value}));
    }
}

} // namespace

// ATOM, ATOM.CAS, ATOMS, RED

void InstEmit::Atom(EmitterContext& context)
{
    auto op = context.GetOp<InstAtom>();
    Address address = Get40BitsAddress(context, op.Ra(), op.E(), op.Offset());
    Operand* result = EmitAtomicOp(context, StorageKind::GlobalMemory, op.Op(), op.Size(), address.Low,
                                   address.High, Reg(op.Rb()));
    Copy(context, Reg(op.Rd()), result);
}

void InstEmit::AtomCas(EmitterContext& context)
{
    auto op = context.GetOp<InstAtomCas>();
    Address address = Get40BitsAddress(context, op.Ra(), op.E(), 0);
    bool noSource = op.Rb() == RegisterZero;
    Operand* comparand = noSource || op.Mode() == 1 ? Const(0) : Reg(op.Rb());
    Operand* value = noSource || op.Mode() == 2 ? Const(0) : Reg(op.Rb() + 1);
    Operand* result =
        AtomicCompareAndSwap(context, StorageKind::GlobalMemory, address.Low, address.High, comparand, value);
    Copy(context, Reg(op.Rd()), result);
}

void InstEmit::Atoms(EmitterContext& context)
{
    if (!CheckComputeStage(context, "Atoms"))
    {
        return;
    }
    auto op = context.GetOp<InstAtoms>();
    Operand* word = IAdd(context, ShiftRightU32(context, Reg(op.Ra()), Const(2)), Const(op.Offset()));
    static constexpr AtomSize Sizes[] = {AtomSize::U32, AtomSize::S32, AtomSize::U64, AtomSize::S64};
    AtomSize size = Sizes[op.Size() & 3];
    Operand* result = EmitAtomicOp(context, StorageKind::SharedMemory, op.Op(), size,
                                   Const(Resources(context).SharedMemoryId()), word, Reg(op.Rb()));
    Copy(context, Reg(op.Rd()), result);
}

void InstEmit::Red(EmitterContext& context)
{
    auto op = context.GetOp<InstRed>();
    Address address = Get40BitsAddress(context, op.Ra(), op.E(), op.Offset());
    EmitAtomicOp(context, StorageKind::GlobalMemory, static_cast<AtomOp>(static_cast<std::int32_t>(op.Op())),
                 op.Size(), address.Low, address.High, Reg(op.Rd()));
}

// LDC

void InstEmit::Ldc(EmitterContext& context)
{
    auto op = context.GetOp<InstLdc>();
    LsSize2 size2 = op.Size();
    if (size2 > LsSize2::B64)
    {
        context.GpuAccessor().Log("Invalid LDC size: " + Common::EnumToString(size2) + ".");
        return;
    }
    LsSize size = AsLsSize(size2);
    bool small = IsSmall(size);
    std::uint32_t count = size == LsSize::B64 ? 2 : 1;

    Operand* slot = Const(static_cast<std::int32_t>(op.Slot()));
    Operand* a = Reg(op.Ra());
    if (op.AddressMode() >= 2)
    {
        // The slot comes from the high half of Ra: no binding is known, so the
        // loads below read 0.
        context.GpuAccessor().Log(
            "LDC with a constant buffer chosen at run time is not supported; it reads 0.");
        slot = IAdd(context, slot, BitfieldExtractU32(context, a, Const(16), Const(16)));
        a = BitwiseAnd(context, a, Const(0xFFFF));
    }

    Operand* address = IAdd(context, a, Const(op.Offset()));
    Operand* word = ShiftRightU32(context, address, Const(2));
    for (std::uint32_t i = 0; i < count && HasDestRegister(op.Rd(), i); i++)
    {
        Operand* value =
            EmitLoadConstant(context, slot, IAdd(context, word, Const(static_cast<std::int32_t>(i))));
        if (small)
        {
            Operand* bit = ShiftLeft(context, BitwiseAnd(context, address, Const(3)), Const(3));
            value = ExtractSmallInt(context, size, bit, value);
        }
        Copy(context, Reg(op.Rd() + i), value);
    }
}

// LDG, STG

void InstEmit::Ldg(EmitterContext& context)
{
    auto op = context.GetOp<InstLdg>();
    EmitLdg(context, op.Size(), op.Ra(), op.Rd(), op.Offset(), op.E());
}

void InstEmit::Stg(EmitterContext& context)
{
    auto op = context.GetOp<InstStg>();
    EmitStg(context, op.Size(), op.Ra(), op.Rd(), op.Offset(), op.E());
}

// LDL, STL, LDS, STS

void InstEmit::Ldl(EmitterContext& context)
{
    auto op = context.GetOp<InstLdl>();
    EmitLoad(context, StorageKind::LocalMemory, op.Size(), Reg(op.Ra()), op.Rd(), op.Offset());
}

void InstEmit::Stl(EmitterContext& context)
{
    auto op = context.GetOp<InstStl>();
    EmitStore(context, StorageKind::LocalMemory, op.Size(), Reg(op.Ra()), op.Rd(), op.Offset());
}

void InstEmit::Lds(EmitterContext& context)
{
    if (!CheckComputeStage(context, "Lds"))
    {
        return;
    }
    auto op = context.GetOp<InstLds>();
    EmitLoad(context, StorageKind::SharedMemory, op.Size(), Reg(op.Ra()), op.Rd(), op.Offset());
}

void InstEmit::Sts(EmitterContext& context)
{
    if (!CheckComputeStage(context, "Sts"))
    {
        return;
    }
    auto op = context.GetOp<InstSts>();
    EmitStore(context, StorageKind::SharedMemory, op.Size(), Reg(op.Ra()), op.Rd(), op.Offset());
}

} // namespace Quelmar::Graphics::Shader::Instructions
