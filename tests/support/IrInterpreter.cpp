/*
 * Executes IR on simulated registers, locals, memories and I/O, so a test can set inputs, run, and
 * read back results. A run takes either a flat operation list with labels or a set of functions
 * made of blocks; both loops handle control flow themselves and hand other operations to Execute,
 * which picks a handler by instruction. Values travel as raw 64-bit patterns, and floats are
 * rebuilt from them where needed. Malformed IR throws with the operation's text, while cases the
 * host leaves undefined get a fixed result and a counter. Registers, memories and I/O survive from
 * run to run; logs and counters do not.
 */
#include "IrInterpreter.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <type_traits>

using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Quelmar::Graphics::Shader::Decoders::RegisterType;
using Quelmar::Graphics::Shader::StructuredIr::StructureField;
using Quelmar::Graphics::Shader::StructuredIr::StructureType;
using Quelmar::Graphics::Shader::Translation::AggregateType;
using Quelmar::Graphics::Shader::Translation::AggregateTypeExtensions;

namespace KorvaneTest
{

namespace
{

// Comparisons, votes and the constant predicate share this one encoding of true. Conditions test
// for nonzero instead of comparing with it, so other nonzero values count as true as well.
constexpr std::uint64_t TrueValue = IrInterpreter::True;
// CallFunction recurses on the host stack, so endless recursion in the IR has to end here and not
// in a stack overflow. The entry function counts as the first level.
constexpr std::int32_t MaxCallDepth = 256;
// Writing to an entry argument grows the list to fit, so this bound keeps a stray index from
// asking for a huge allocation.
constexpr std::int32_t MaxEntryArguments = 1024;

std::uint64_t Bool(bool value)
{
    return value ? TrueValue : 0;
}

// Reinterprets the bits: 0xFFFFFFFF becomes -1, and Unsigned turns it back. C++20 defines both
// casts as modulo 2^32, so no value is out of range.
std::int32_t Signed(std::uint32_t value)
{
    return static_cast<std::int32_t>(value);
}

std::uint32_t Unsigned(std::int32_t value)
{
    return static_cast<std::uint32_t>(value);
}

// A float uses the low 32 bits and ignores the upper half; a double needs all 64.
template <typename T> T FromBits(std::uint64_t bits)
{
    if constexpr (std::is_same_v<T, float>)
    {
        return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    }
    else
    {
        return std::bit_cast<double>(bits);
    }
}

// The inverse of FromBits. A float pattern is zero-extended, so 1.0f becomes 0x3F800000 with a
// clear upper half, which keeps results comparable as whole 64-bit values.
template <typename T> std::uint64_t ToBits(T value)
{
    if constexpr (std::is_same_v<T, float>)
    {
        return std::bit_cast<std::uint32_t>(value);
    }
    else
    {
        return std::bit_cast<std::uint64_t>(value);
    }
}

template <typename T> constexpr std::uint64_t SignBit()
{
    return std::is_same_v<T, float> ? 0x80000000ull : 0x8000000000000000ull;
}

// Minimum and maximum that ignore a NaN operand; -0 counts as below +0.
template <typename T> T NanAwareMin(T a, T b)
{
    if (std::isnan(a))
    {
        return b;
    }
    if (std::isnan(b))
    {
        return a;
    }
    // The two zeros compare equal, so the plain comparison below would return a whatever the
    // signs. The sign bit decides instead: the minimum of +0 and -0 is -0 in either order.
    if (a == 0 && b == 0)
    {
        return std::signbit(a) ? a : b;
    }
    return b < a ? b : a;
}

// Mirrors NanAwareMin, with +0 winning over -0. When both operands are NaN the first test returns
// b, so the result is NaN.
template <typename T> T NanAwareMax(T a, T b)
{
    if (std::isnan(a))
    {
        return b;
    }
    if (std::isnan(b))
    {
        return a;
    }
    if (a == 0 && b == 0)
    {
        return std::signbit(a) ? b : a;
    }
    return b > a ? b : a;
}

// Shifting a 32-bit value by 32 is undefined in C++, hence the separate full-width case. A count
// of 4 gives 0xF and 0 gives 0.
std::uint32_t LowMask(std::uint32_t count)
{
    return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
}

// Takes bits from the bottom of the input and pushes them in at the bottom of the result, so the
// first one taken ends at the top: 1 becomes 0x80000000.
std::uint32_t ReverseBits(std::uint32_t value)
{
    std::uint32_t result = 0;
    for (int i = 0; i < 32; i++)
    {
        result = (result << 1) | ((value >> i) & 1);
    }
    return result;
}

// Round to nearest even; overflow gives infinity, NaN stays NaN.
std::uint16_t FloatToHalf(float value)
{
    std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    // Moves the sign from bit 31 to bit 15, where the half keeps it; the branches below just OR it
    // in.
    std::uint32_t sign = (bits >> 16) & 0x8000;
    std::uint32_t exponent = (bits >> 23) & 0xFF;
    std::uint32_t mantissa = bits & 0x7FFFFF;
    if (exponent == 0xFF)
    {
        // Setting 0x200 keeps a NaN a NaN even when its upper ten mantissa bits are zero; the
        // shifted mantissa alone would then read as infinity.
        return static_cast<std::uint16_t>(sign | 0x7C00 | (mantissa != 0 ? 0x200 | (mantissa >> 13) : 0));
    }
    // Changes the exponent bias from 127 to 15. For 1.0f the exponent 127 becomes 15, giving
    // 0x3C00; for 65536 it becomes 31, which is past the finite range.
    std::int32_t halfExponent = static_cast<std::int32_t>(exponent) - 127 + 15;
    if (halfExponent >= 31)
    {
        return static_cast<std::uint16_t>(sign | 0x7C00);
    }
    if (halfExponent <= 0)
    {
        // Half subnormal range: below 2^-25 everything rounds to zero.
        if (halfExponent < -10)
        {
            return static_cast<std::uint16_t>(sign);
        }
        // A half subnormal has no implied leading one, so the float's hidden bit is made explicit
        // and shifted into the mantissa. For 2^-24, halfExponent is -9 and shift is 23, so
        // 0x800000 becomes 1, the smallest half.
        std::uint32_t full = mantissa | 0x800000;
        std::uint32_t shift = static_cast<std::uint32_t>(14 - halfExponent);
        std::uint32_t half = full >> shift;
        std::uint32_t rest = full & ((1u << shift) - 1);
        std::uint32_t halfway = 1u << (shift - 1);
        // The bits shifted out decide the rounding, and an exact tie goes to the even neighbour.
        // For 2^-25, half is 0 and rest equals halfway, so the result stays 0.
        if (rest > halfway || (rest == halfway && (half & 1) != 0))
        {
            half++;
        }
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = static_cast<std::uint32_t>(halfExponent) << 10 | (mantissa >> 13);
    std::uint32_t rest = mantissa & 0x1FFF;
    // The thirteen dropped bits are compared with their midpoint 0x1000. For 65520 half is 0x7BFF
    // with rest 0x1000, an odd tie, so it rounds up to 0x7C00, which is infinity.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1) != 0))
    {
        half++; // a carry into the exponent is still the right encoding
    }
    return static_cast<std::uint16_t>(sign | half);
}

float HalfToFloat(std::uint16_t half)
{
    std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1F;
    std::uint32_t mantissa = half & 0x3FF;
    if (exponent == 0)
    {
        // Zero and subnormals are worth mantissa times 2^-24, which a float holds exactly. The
        // sign is added as a bit afterwards so that 0x8000 gives -0.
        float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        return std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) | sign);
    }
    if (exponent == 31)
    {
        // A NaN comes out quiet, as conversions give it.
        return std::bit_cast<float>(sign | 0x7F800000 | (mantissa << 13) | (mantissa != 0 ? 0x400000u : 0u));
    }
    // 112 is the difference of the biases 127 and 15. The half 0x3C00 has exponent 15, which
    // becomes 127 and gives 0x3F800000, or 1.0f.
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// Round to nearest even; magnitudes past the float range become infinity
// (spelled out: a plain cast of them is undefined in C++).
float NarrowToFloat(double value)
{
    constexpr double overflow = 0x1.ffffffp127; // halfway between the largest float and 2^128
    // The halfway value itself goes to infinity, because the largest float has an odd mantissa and
    // ties go to even. Infinities and NaN skip both range checks and reach the cast at the end.
    if (std::isfinite(value) && std::fabs(value) >= overflow)
    {
        return std::copysign(std::numeric_limits<float>::infinity(),
                             static_cast<float>(std::signbit(value) ? -1 : 1));
    }
    // Values above the largest float but below the halfway point are nearer to that float and
    // round back to it with their sign kept.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
    {
        return std::copysign(std::numeric_limits<float>::max(),
                             static_cast<float>(std::signbit(value) ? -1 : 1));
    }
    return static_cast<float>(value);
}

// Saturating conversions as the guest does them; `undefined` is set where
// the host's conversion would be undefined.
std::uint32_t ToS32(double value, bool& undefined)
{
    // The flag is raised here but not cleared, so the caller must start it at false. The same
    // holds for ToU32.
    if (std::isnan(value))
    {
        undefined = true;
        return 0;
    }
    double truncated = std::trunc(value);
    // The range is tested after truncation, so -2147483648.9 still fits and is not reported, while
    // -2147483649.0 saturates to 0x80000000 and is.
    if (truncated < -2147483648.0)
    {
        undefined = true;
        return 0x80000000u;
    }
    if (truncated > 2147483647.0)
    {
        undefined = true;
        return 0x7FFFFFFFu;
    }
    return Unsigned(static_cast<std::int32_t>(truncated));
}

// As in ToS32, truncation comes first: -0.5 becomes -0, which is not below zero, and converts to 0
// without a report. -1.0 also gives 0 but sets the flag.
std::uint32_t ToU32(double value, bool& undefined)
{
    if (std::isnan(value))
    {
        undefined = true;
        return 0;
    }
    double truncated = std::trunc(value);
    if (truncated < 0)
    {
        undefined = true;
        return 0;
    }
    if (truncated > 4294967295.0)
    {
        undefined = true;
        return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(truncated);
}

// These four kinds are addressed by an I/O variable plus indexes and live in io_, apart from the
// word and byte memories.
bool IsIoKind(StorageKind kind)
{
    return kind == StorageKind::Input || kind == StorageKind::InputPerPatch || kind == StorageKind::Output ||
           kind == StorageKind::OutputPerPatch;
}

// Gives the access width in bytes. 0 means the kind is not global memory, which LoadFrom and
// StoreTo turn into a failure.
std::int32_t GlobalWidth(StorageKind kind)
{
    switch (kind)
    {
    case StorageKind::GlobalMemory:
        return 4;
    case StorageKind::GlobalMemoryS8:
    case StorageKind::GlobalMemoryU8:
        return 1;
    case StorageKind::GlobalMemoryS16:
    case StorageKind::GlobalMemoryU16:
        return 2;
    default:
        return 0;
    }
}

// Adding 15 and clearing the low four bits leaves multiples of 16 alone: 12 becomes 16, 16 stays
// 16 and 0 stays 0.
std::uint64_t RoundUp16(std::uint64_t size)
{
    return (size + 15) & ~std::uint64_t(15);
}

// Bytes of one member in a block where every member takes whole 16-byte
// fields and arrays have a 16-byte stride.
std::uint64_t FieldBytes(const StructureField& field)
{
    // The array flag is removed so that the size is that of one element; the length is applied
    // below.
    std::uint64_t element = static_cast<std::uint64_t>(
        AggregateTypeExtensions::GetSizeInBytes(field.Type & ~AggregateType::Array));
    if (HasFlag(field.Type, AggregateType::Array))
    {
        // The stride is rounded before multiplying, so three 4-byte elements take 48 bytes, not
        // 16. A length of zero or less counts as no bytes.
        return RoundUp16(element) * static_cast<std::uint64_t>(std::max(field.ArrayLength, 0));
    }
    return RoundUp16(element);
}

// One array of 4096 four-component vectors, 65536 bytes in all. The static object is built on
// first use and shared by the bindings made through BindConstantBuffer.
std::shared_ptr<const StructureType> GuestConstantBufferLayout()
{
    static const std::shared_ptr<const StructureType> layout =
        std::make_shared<const StructureType>(std::vector<StructureField>{
            {AggregateType::FP32 | AggregateType::Vector4 | AggregateType::Array, "data", 4096}});
    return layout;
}

// The widest result is "0x", sixteen digits and the terminator, 19 characters, so the buffer has
// room to spare.
std::string Hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

// Binding 0 starts out as a uniform block with the support buffer's layout, so SetUniformWord
// works on it without setup. Binding 0 again replaces it together with its bytes.
IrInterpreter::IrInterpreter()
{
    SetUniformBlock(0, Quelmar::Graphics::Shader::SupportBuffer::GetStructureType());
}

// ---------------------------------------------------------------------------
// Test-facing state

void IrInterpreter::SetGpr(std::int32_t index, std::uint32_t value)
{
    // Goes through the same path as IR writes, so index 255 is accepted and dropped, and an index
    // outside 0 to 255 throws.
    SetRegister(Register(index, RegisterType::General), value);
}

std::uint32_t IrInterpreter::Gpr(std::int32_t index) const
{
    // Registers hold 64 bits internally; this returns the low word. Use RegisterValue to see the
    // upper half.
    return static_cast<std::uint32_t>(RegisterValue(Register(index, RegisterType::General)));
}

void IrInterpreter::SetPredicate(std::int32_t index, bool value)
{
    // A write to predicate 7 is dropped, and it goes on reading as true.
    SetRegister(Register(index, RegisterType::Predicate), Bool(value));
}

bool IrInterpreter::Predicate(std::int32_t index) const
{
    return static_cast<std::uint32_t>(RegisterValue(Register(index, RegisterType::Predicate))) != 0;
}

void IrInterpreter::SetFlag(std::int32_t index, bool value)
{
    SetRegister(Register(index, RegisterType::Flag), Bool(value));
}

bool IrInterpreter::Flag(std::int32_t index) const
{
    return static_cast<std::uint32_t>(RegisterValue(Register(index, RegisterType::Flag))) != 0;
}

void IrInterpreter::SetRegister(Register reg, std::uint64_t value)
{
    // Takes the full 64 bits unchanged. The null node means that a failure message has no
    // operation to quote.
    WriteRegister(reg, value, nullptr);
}

std::uint64_t IrInterpreter::RegisterValue(Register reg) const
{
    return ReadRegister(reg, nullptr);
}

// Locals are keyed by operand address, so the test must pass the very object that the IR uses. The
// value goes into the entry frame, which a called function does not see except through its
// arguments. BeginRun leaves that frame alone, so the value is still there when the run starts.
void IrInterpreter::SetLocal(const Operand* local, std::uint64_t value)
{
    if (!local || local->Type != OperandType::LocalVariable)
    {
        throw std::invalid_argument("IrInterpreter::SetLocal needs a local variable operand");
    }
    entryFrame_.Locals[local] = value;
}

std::uint64_t IrInterpreter::Value(const Operand* operand)
{
    // Follows the same rules as a source read by an operation: an unassigned local throws, and an
    // undefined operand gives 0 and raises the count of undefined reads. HasValue asks about a
    // local without either effect.
    return Read(operand, entryFrame_, nullptr);
}

bool IrInterpreter::HasValue(const Operand* local) const
{
    return entryFrame_.Locals.contains(local);
}

void IrInterpreter::SetConstantBuffer(std::int32_t slot, std::vector<std::uint8_t> bytes)
{
    // Replaces the whole slot. Bytes beyond the end of the new contents read as zero.
    constantBuffers_[slot] = std::move(bytes);
}

void IrInterpreter::SetConstantBufferWords(std::int32_t slot, std::span<const std::uint32_t> words)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(words.size() * 4);
    for (std::uint32_t word : words)
    {
        // Words are split low byte first, so 0x11223344 is stored as 44 33 22 11. ReadCbufOperand
        // and LoadConstantBuffer reassemble bytes in the same order.
        for (int i = 0; i < 4; i++)
        {
            bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        }
    }
    constantBuffers_[slot] = std::move(bytes);
}

void IrInterpreter::BindConstantBuffer(std::int32_t binding, std::int32_t slot)
{
    // The binding keeps the slot number, not the contents, and LoadConstantBuffer looks the slot
    // up on each load. The slot may therefore be filled before or after this call.
    constantBufferBindings_[binding] = ConstantBufferBinding{GuestConstantBufferLayout(), slot, {}};
}

void IrInterpreter::SetUniformBlock(std::int32_t binding, std::shared_ptr<const StructureType> layout)
{
    if (!layout)
    {
        throw std::invalid_argument("IrInterpreter::SetUniformBlock needs a layout");
    }
    // An empty slot marks a block that owns its bytes, the kind that SetUniformWord accepts.
    // Setting a layout again discards the words written earlier.
    constantBufferBindings_[binding] = ConstantBufferBinding{std::move(layout), std::nullopt, {}};
}

void IrInterpreter::SetUniformWord(std::int32_t binding, std::int32_t byteOffset, std::uint32_t value)
{
    auto it = constantBufferBindings_.find(binding);
    // A binding backed by a slot is refused, because loads from it take their bytes from
    // constantBuffers_ and would not see a word written here.
    if (it == constantBufferBindings_.end() || it->second.Slot || byteOffset < 0)
    {
        throw std::invalid_argument("IrInterpreter::SetUniformWord: binding " + std::to_string(binding) +
                                    " is no uniform block, or the offset is negative");
    }
    std::vector<std::uint8_t>& bytes = it->second.Bytes;
    std::size_t offset = static_cast<std::size_t>(byteOffset);
    // The byte store grows on demand and fills the gap with zeros, the same value that a load past
    // its end gives.
    if (bytes.size() < offset + 4)
    {
        bytes.resize(offset + 4);
    }
    for (int i = 0; i < 4; i++)
    {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The 8-bit and 16-bit shared kinds are views of the same words as SharedMemory, so they map to
// one key. Without this, a byte store would be invisible to a later word load. Other kinds, global
// memory included, are rejected because they are not stored as words.
IrInterpreter::MemoryKey IrInterpreter::NormalizeMemoryKey(StorageKind kind, std::int32_t id)
{
    switch (kind)
    {
    case StorageKind::LocalMemory:
    case StorageKind::StorageBuffer:
        return {kind, id};
    case StorageKind::SharedMemory:
    case StorageKind::SharedMemory8:
    case StorageKind::SharedMemory16:
        return {StorageKind::SharedMemory, id};
    default:
        throw std::invalid_argument("IrInterpreter: " + Quelmar::Common::EnumToString(kind) +
                                    " is no word memory");
    }
}

// The index counts 32-bit words, not bytes: byte address 8 is index 2.
void IrInterpreter::SetMemoryWord(StorageKind kind, std::int32_t id, std::uint64_t index, std::uint32_t value)
{
    memories_[NormalizeMemoryKey(kind, id)][index] = value;
}

// Writes indexes 0 upward and leaves words beyond the span as they were, so it overlays the memory
// and does not replace it.
void IrInterpreter::SetMemoryWords(StorageKind kind, std::int32_t id, std::span<const std::uint32_t> words)
{
    WordMemory& memory = memories_[NormalizeMemoryKey(kind, id)];
    for (std::size_t i = 0; i < words.size(); i++)
    {
        memory[i] = words[i];
    }
}

std::uint32_t IrInterpreter::MemoryWord(StorageKind kind, std::int32_t id, std::uint64_t index) const
{
    // Looks up with find, so asking for a word creates no entry. A missing memory and a missing
    // word both read as zero.
    auto memory = memories_.find(NormalizeMemoryKey(kind, id));
    if (memory == memories_.end())
    {
        return 0;
    }
    auto word = memory->second.find(index);
    return word == memory->second.end() ? 0 : word->second;
}

// Global memory is a sparse map with one entry per byte, so tests can use high addresses without
// reserving the range below them.
void IrInterpreter::SetGlobalBytes(std::uint64_t address, std::span<const std::uint8_t> bytes)
{
    for (std::size_t i = 0; i < bytes.size(); i++)
    {
        globalMemory_[address + i] = bytes[i];
    }
}

void IrInterpreter::SetGlobalWord(std::uint64_t address, std::uint32_t value)
{
    for (std::uint64_t i = 0; i < 4; i++)
    {
        globalMemory_[address + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint8_t IrInterpreter::GlobalByte(std::uint64_t address) const
{
    auto it = globalMemory_.find(address);
    return it == globalMemory_.end() ? 0 : it->second;
}

// Assembles the word from single bytes, so the address needs no alignment, and bytes that were not
// set contribute zero.
std::uint32_t IrInterpreter::GlobalWord(std::uint64_t address) const
{
    std::uint32_t value = 0;
    for (std::uint64_t i = 0; i < 4; i++)
    {
        value |= static_cast<std::uint32_t>(GlobalByte(address + i)) << (8 * i);
    }
    return value;
}

// The index list is part of the key: the same variable with indexes {0} and {1} has two separate
// values.
void IrInterpreter::SetIo(StorageKind kind, IoVariable variable, std::vector<std::uint32_t> indexes,
                          std::uint64_t value)
{
    io_[IoKey{kind, variable, std::move(indexes)}] = value;
}

// Supplies the value for this kind and variable whenever the exact index list has no entry of its
// own. It does not make HasIo true.
void IrInterpreter::SetIoDefault(StorageKind kind, IoVariable variable, std::uint64_t value)
{
    ioDefaults_[{kind, variable}] = value;
}

std::uint64_t IrInterpreter::Io(StorageKind kind, IoVariable variable,
                                const std::vector<std::uint32_t>& indexes) const
{
    // Looks for the exact indexes first, then the variable's default, then falls back to zero.
    auto it = io_.find(IoKey{kind, variable, indexes});
    if (it != io_.end())
    {
        return it->second;
    }
    auto fallback = ioDefaults_.find({kind, variable});
    return fallback == ioDefaults_.end() ? 0 : fallback->second;
}

bool IrInterpreter::HasIo(StorageKind kind, IoVariable variable,
                          const std::vector<std::uint32_t>& indexes) const
{
    // Ignores defaults, so it tells whether this exact location was set by the test or stored to
    // by the IR, even if the value was zero.
    return io_.contains(IoKey{kind, variable, indexes});
}

std::int32_t IrInterpreter::EventCount(Instruction inst) const
{
    // Compares the complete instruction value, flags included, and sees the events of the latest
    // run, since BeginRun clears the list.
    return static_cast<std::int32_t>(std::count_if(
        events_.begin(), events_.end(), [inst](const Event& event) { return event.Inst == inst; }));
}

// Gives one line per recorded operation. With results, a float add that produced 1.0 ends in " ->
// 0x3f800000"; operations without results, such as a taken branch, get no arrow.
std::string IrInterpreter::TraceText(bool withResults) const
{
    std::string text;
    for (const TraceEntry& entry : trace_)
    {
        text += entry.Text;
        if (withResults && !entry.Results.empty())
        {
            text += " ->";
            for (std::uint64_t result : entry.Results)
            {
                text += " " + Hex(result);
            }
        }
        text += "\n";
    }
    return text;
}

std::uint32_t IrInterpreter::Bits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

std::uint64_t IrInterpreter::Bits(double value)
{
    return std::bit_cast<std::uint64_t>(value);
}

float IrInterpreter::AsFloat(std::uint64_t bits)
{
    return FromBits<float>(bits);
}

double IrInterpreter::AsDouble(std::uint64_t bits)
{
    return FromBits<double>(bits);
}

// ---------------------------------------------------------------------------
// Running

void IrInterpreter::BeginRun()
{
    // What is reset here describes a single run. Registers, memories, I/O, entry arguments and the
    // entry frame's locals are left alone, so inputs set beforehand survive, and a second run
    // starts from the state the first one left.
    steps_ = 0;
    discarded_ = false;
    stopped_ = false;
    returnValue_.reset();
    textureCalls_.clear();
    events_.clear();
    trace_.clear();
    // A new dump starts local and label numbering again at 0, so equal runs give equal trace text.
    traceDump_ = IrDump();
    undefinedShifts_ = 0;
    undefinedBitfields_ = 0;
    undefinedConversions_ = 0;
    undefinedReads_ = 0;
    // An exception skips the decrement at the end of CallFunction, so the depth must be reset here
    // or a failed run would use up levels of the next one.
    callDepth_ = 0;
}

void IrInterpreter::Step(const INode* node)
{
    // Phis and labels count as steps too, so even a loop made of one label and one branch comes to
    // an end. The check precedes the work, which means that the operation over the limit is not
    // executed.
    if (++steps_ > StepLimit)
    {
        Fail(node, "step limit of " + std::to_string(StepLimit) + " reached");
    }
}

void IrInterpreter::RunOperations(std::span<Operation* const> operations)
{
    BeginRun();
    // With no functions set, ExecuteCall rejects a call in a flat list instead of using those of
    // an earlier run.
    functions_ = {};
    FlatProgram program = PrepareFlat(operations);
    std::size_t pc = 0;
    // pc is a position in the list. Reaching the end without a return is a normal finish and
    // leaves the return value empty.
    while (pc < operations.size() && !stopped_)
    {
        pc = StepFlat(program, pc);
    }
}

IrInterpreter::FlatProgram IrInterpreter::PrepareFlat(std::span<Operation* const> operations) const
{
    FlatProgram program{operations, {}};
    // Labels are collected before anything runs because a branch may jump forward to a label not
    // yet reached. The same pass rejects null operations, so StepFlat can dereference its entry
    // unchecked.
    for (std::size_t i = 0; i < operations.size(); i++)
    {
        const Operation* op = operations[i];
        if (!op)
        {
            throw std::runtime_error("IrInterpreter: null operation at position " + std::to_string(i));
        }
        if (op->Inst == Instruction::MarkLabel)
        {
            if (op->DestsCount() != 1 || !op->GetDest(0) || op->GetDest(0)->Type != OperandType::Label)
            {
                Fail(op, "MarkLabel needs one label destination");
            }
            // emplace refuses a second entry for the same label operand; two marks would make the
            // branch target ambiguous.
            if (!program.Labels.emplace(op->GetDest(0), i).second)
            {
                Fail(op, "label marked twice");
            }
        }
    }
    return program;
}

// Runs one operation and returns the position to go on with. Returning the list's size ends the
// loop in RunOperations.
std::size_t IrInterpreter::StepFlat(const FlatProgram& program, std::size_t pc)
{
    const std::size_t end = program.Operations.size();
    const Operation& op = *program.Operations[pc];
    Step(&op);
    Instruction inst = op.Inst;
    if (inst == Instruction::Branch || inst == Instruction::BranchIfTrue || inst == Instruction::BranchIfFalse)
    {
        bool taken = true;
        if (inst != Instruction::Branch)
        {
            NeedSources(op, 1);
            bool condition = Src32(op, 0, entryFrame_) != 0;
            // Taken when the condition has the value the branch asks for: a zero source gives
            // false, which matches BranchIfFalse and not BranchIfTrue.
            taken = condition == (inst == Instruction::BranchIfTrue);
        }
        Record(op, entryFrame_);
        if (!taken)
        {
            return pc + 1;
        }
        auto target = program.Labels.find(op.Dest());
        if (target == program.Labels.end())
        {
            Fail(&op, "branch target has no MarkLabel");
        }
        // Control lands on the MarkLabel itself, which costs one step and has no effect, and then
        // runs on from there.
        return target->second;
    }
    if (inst == Instruction::Return)
    {
        if (op.SourcesCount() > 0)
        {
            returnValue_ = Src(op, 0, entryFrame_);
        }
        Record(op, entryFrame_);
        return end;
    }
    if (inst == Instruction::Discard)
    {
        // The event and the trace entry are written before the run is marked as stopped, so a
        // discard shows up in both logs.
        RecordEvent(op, entryFrame_);
        Record(op, entryFrame_);
        discarded_ = true;
        stopped_ = true;
        return end;
    }
    // The trace reads the destinations back to get the results, so Record has to come after
    // Execute.
    Execute(op, entryFrame_);
    Record(op, entryFrame_);
    return pc + 1;
}

void IrInterpreter::RunFunctions(std::span<Function* const> functions, std::int32_t entry)
{
    BeginRun();
    // The span does not own the functions; the caller's array must stay alive until this call
    // returns. It is cleared below so that it does not dangle.
    functions_ = functions;
    // The entry function runs in the entry frame, which is how it sees locals from SetLocal and
    // how Value can read its locals afterwards.
    returnValue_ = CallFunction(entry, entryFrame_, nullptr);
    functions_ = {};
}

// Walks a function block by block from the first one, until a return, a discard or a block with no
// successor. The result is empty unless a return carried a value. `call` is null for the entry
// function and otherwise serves for error messages.
std::optional<std::uint64_t> IrInterpreter::CallFunction(std::int32_t id, Frame& frame, const Operation* call)
{
    if (id < 0 || static_cast<std::size_t>(id) >= functions_.size() ||
        !functions_[static_cast<std::size_t>(id)])
    {
        Fail(call, "no function with id " + std::to_string(id));
    }
    const Function& function = *functions_[static_cast<std::size_t>(id)];
    if (function.Blocks.empty())
    {
        Fail(call, "function " + function.Name + " has no blocks");
    }
    // Counted before any block runs, so the limit is hit on entry to the function that would
    // exceed it.
    if (++callDepth_ > MaxCallDepth)
    {
        Fail(call, "calls nested deeper than " + std::to_string(MaxCallDepth));
    }

    std::optional<std::uint64_t> result;
    BasicBlock* previous = nullptr;
    BasicBlock* block = function.Blocks[0];
    while (block && !stopped_)
    {
        // Falling through is the default. A taken branch below replaces it, and a null successor
        // ends the function without a return value.
        BasicBlock* next = block->Next();
        bool returned = false;

        // Leading phis read their sources together, as on the edge taken.
        std::vector<std::pair<const PhiNode*, std::uint64_t>> phiValues;
        BasicBlock::Node* node = block->Operations.First();
        for (; node && node->Value && node->Value->Kind() == NodeKind::PhiNode; node = node->Next())
        {
            const auto* phi = NodeCast<PhiNode>(node->Value);
            Step(phi);
            // A source names the block the value was found in: the
            // predecessor itself, or the nearest of its dominators.
            const Operand* source = nullptr;
            // Tries the predecessor first and then climbs the dominator tree until a source names
            // the block. If control came from b3 and the phi lists b1, which immediately dominates
            // b3, the b1 value is used.
            for (BasicBlock* from = previous; from && !source;)
            {
                for (const PhiNode::PhiSource& entry : phi->Sources())
                {
                    if (entry.Block == from)
                    {
                        source = entry.Value;
                        break;
                    }
                }
                // A block that is its own immediate dominator is treated as the root of the tree;
                // without this test the climb would not end there.
                from = from->ImmediateDominator == from ? nullptr : from->ImmediateDominator;
            }
            if (!source)
            {
                Fail(phi, previous ? "phi has no source for the block control came from"
                                   : "phi in the function's entry block");
            }
            phiValues.emplace_back(phi, Read(source, frame, phi));
        }
        // Written only after the leading phis have been read. If x and y hold 1 and 2, and the
        // phis are x from y and y from x, they end as 2 and 1; writing at once would leave both at
        // 2.
        for (const auto& [phi, value] : phiValues)
        {
            Write(phi->Dest, value, frame, phi);
        }

        // Goes on from the node where the phi loop stopped, so the leading phis are not visited
        // again.
        for (; node && !stopped_; node = node->Next())
        {
            const INode* current = node->Value;
            // A phi placed after an ordinary operation could no longer read its sources as they
            // were on entry to the block, so it is rejected.
            if (current && current->Kind() == NodeKind::PhiNode)
            {
                Fail(current, "phi after other nodes of its block");
            }
            const auto* op = NodeCast<Operation>(current);
            if (!op)
            {
                Fail(current, "node that is no operation");
            }
            Step(op);
            Instruction inst = op->Inst;
            if (inst == Instruction::Branch || inst == Instruction::BranchIfTrue ||
                inst == Instruction::BranchIfFalse)
            {
                bool taken = true;
                if (inst != Instruction::Branch)
                {
                    NeedSources(*op, 1);
                    bool condition = Src32(*op, 0, frame) != 0;
                    taken = condition == (inst == Instruction::BranchIfTrue);
                }
                // A branch that is not taken leaves the fallthrough block in place. Either way the
                // block ends here, and nodes after the branch do not run.
                if (taken)
                {
                    next = block->Branch();
                    if (!next)
                    {
                        Fail(op, "branch in a block without a branch successor");
                    }
                }
                Record(*op, frame);
                break;
            }
            if (inst == Instruction::Return)
            {
                if (op->SourcesCount() > 0)
                {
                    result = Src(*op, 0, frame);
                }
                Record(*op, frame);
                returned = true;
                break;
            }
            if (inst == Instruction::Discard)
            {
                RecordEvent(*op, frame);
                Record(*op, frame);
                discarded_ = true;
                stopped_ = true;
                break;
            }
            Execute(*op, frame);
            Record(*op, frame);
        }
        // Leaves the walk itself; the break in the return case above only left the node loop.
        if (returned)
        {
            break;
        }
        // Remembered for the phis of the next block, which choose their source by the block
        // control came from.
        previous = block;
        block = next;
    }
    // Balances the increment on return and discard alike. Failures throw past this line, and
    // BeginRun makes up for that.
    callDepth_--;
    return result;
}

void IrInterpreter::Record(const Operation& op, Frame& frame)
{
    // Labels are left out of the trace although they count as steps.
    if (!TraceEnabled || op.Inst == Instruction::MarkLabel)
    {
        return;
    }
    // The dump is kept for the whole run, so a local has the same number on every trace line that
    // mentions it.
    TraceEntry entry{&op, traceDump_.Node(&op), {}};
    for (std::int32_t i = 0; i < op.DestsCount(); i++)
    {
        const Operand* dest = op.GetDest(i);
        if (!dest || dest->Type == OperandType::Label)
        {
            continue;
        }
        if (dest->Type == OperandType::LocalVariable)
        {
            // Looked up directly, not through Read, because an unassigned local would throw there.
            // A call whose function returned no value can leave its destination unassigned, and
            // the trace then shows 0.
            auto it = frame.Locals.find(dest);
            entry.Results.push_back(it == frame.Locals.end() ? 0 : it->second);
        }
        else
        {
            entry.Results.push_back(Read(dest, frame, &op));
        }
    }
    // A return has no destination to read back, so the returned value is listed as its result.
    if (op.Inst == Instruction::Return && op.SourcesCount() > 0)
    {
        entry.Results.push_back(Read(op.GetSource(0), frame, &op));
    }
    trace_.push_back(std::move(entry));
}

void IrInterpreter::RecordEvent(const Operation& op, Frame& frame)
{
    Event event;
    event.Inst = op.Inst;
    for (std::int32_t i = 0; i < op.SourcesCount(); i++)
    {
        // Source values are captured now, since the operands may change before the test looks at
        // the event.
        event.Sources.push_back(Src(op, i, frame));
    }
    // The outputs are copied as they stand at this vertex; stores for the next vertex overwrite
    // io_. Only locations with an entry appear, not values from SetIoDefault.
    if (op.Inst == Instruction::EmitVertex)
    {
        for (const auto& [key, value] : io_)
        {
            if (key.Kind == StorageKind::Output || key.Kind == StorageKind::OutputPerPatch)
            {
                event.Outputs.emplace(key, value);
            }
        }
    }
    events_.push_back(std::move(event));
}

// ---------------------------------------------------------------------------
// Operands

std::uint64_t IrInterpreter::ReadRegister(Register reg, const INode* node) const
{
    switch (reg.Type)
    {
    case RegisterType::General:
        if (reg.Index >= 0 && reg.Index < 256)
        {
            // General register 255 is the zero register and has no stored value.
            return reg.Index == 255 ? 0 : gprs_[reg.Index];
        }
        break;
    case RegisterType::Predicate:
        if (reg.Index >= 0 && reg.Index < 8)
        {
            // Predicate 7 is the constant true, matching the dropped writes in WriteRegister.
            return reg.Index == 7 ? TrueValue : predicates_[reg.Index];
        }
        break;
    case RegisterType::Flag:
        if (reg.Index >= 0 && reg.Index < 4)
        {
            return flags_[reg.Index];
        }
        break;
    }
    // Reached for an index outside the register file. Fail throws, which is why no value is
    // returned here.
    Fail(node, "no register " + Quelmar::Common::EnumToString(reg.Type) + " " + std::to_string(reg.Index));
}

// Accepts the same index ranges as ReadRegister. Writes to general register 255 and predicate 7
// are valid but have no effect, so code can use them to discard a result.
void IrInterpreter::WriteRegister(Register reg, std::uint64_t value, const INode* node)
{
    switch (reg.Type)
    {
    case RegisterType::General:
        if (reg.Index >= 0 && reg.Index < 256)
        {
            if (reg.Index != 255)
            {
                gprs_[reg.Index] = value;
            }
            return;
        }
        break;
    case RegisterType::Predicate:
        if (reg.Index >= 0 && reg.Index < 8)
        {
            if (reg.Index != 7)
            {
                predicates_[reg.Index] = value;
            }
            return;
        }
        break;
    case RegisterType::Flag:
        if (reg.Index >= 0 && reg.Index < 4)
        {
            flags_[reg.Index] = value;
            return;
        }
        break;
    }
    Fail(node, "no register " + Quelmar::Common::EnumToString(reg.Type) + " " + std::to_string(reg.Index));
}

std::uint32_t IrInterpreter::ReadCbufOperand(std::int32_t slot, std::int64_t wordOffset) const
{
    auto buffer = constantBuffers_.find(slot);
    // An unset slot and a negative offset read as zero instead of failing.
    if (buffer == constantBuffers_.end() || wordOffset < 0)
    {
        return 0;
    }
    std::uint32_t value = 0;
    std::uint64_t byte = static_cast<std::uint64_t>(wordOffset) * 4;
    for (std::uint64_t i = 0; i < 4; i++)
    {
        // Checked per byte, so a word that straddles the end keeps the bytes that exist. With 6
        // bytes set, word 1 takes bytes 4 and 5 and has a zero upper half.
        if (byte + i < buffer->second.size())
        {
            value |= static_cast<std::uint32_t>(buffer->second[byte + i]) << (8 * i);
        }
    }
    return value;
}

// The caller's operand an argument stands for: the call's sources after the
// function id, then its destinations after the return value.
const IrInterpreter::Operand* IrInterpreter::ArgumentOperand(const Operand* argument, Frame& frame,
                                                             const INode* node) const
{
    const Operation* call = frame.Call;
    std::int64_t index = argument->Value;
    // The first source is the function id, so it is not counted. For a call with sources id, a, b
    // and destinations r, x this is 2: argument 0 is a, 1 is b, and 2 is x. r receives the return
    // value and is no argument.
    std::int64_t sourceArguments = call->SourcesCount() - 1;
    const Operand* operand = nullptr;
    if (index >= 0 && index < sourceArguments)
    {
        operand = call->GetSource(static_cast<std::int32_t>(index + 1));
    }
    else if (index >= sourceArguments && index - sourceArguments + 1 < call->DestsCount())
    {
        operand = call->GetDest(static_cast<std::int32_t>(index - sourceArguments + 1));
    }
    if (!operand)
    {
        Fail(node, "argument " + std::to_string(index) + " has no operand at the call `" + Text(call) + "`");
    }
    return operand;
}

std::uint64_t IrInterpreter::Read(const Operand* operand, Frame& frame, const INode* node)
{
    if (!operand)
    {
        Fail(node, "null source");
    }
    switch (operand->Type)
    {
    case OperandType::Argument:
        // A frame without a call is the entry frame, whose arguments come from the test.
        if (!frame.Call)
        {
            if (operand->Value < 0 || static_cast<std::size_t>(operand->Value) >= EntryArguments.size())
            {
                Fail(node, "entry argument " + std::to_string(operand->Value) + " is not set");
            }
            return EntryArguments[static_cast<std::size_t>(operand->Value)];
        }
        // Arguments are passed by reference: the caller's operand is read now, in the caller's
        // frame, and not copied at the call. If that operand is itself an argument, the lookup
        // climbs one more frame.
        return Read(ArgumentOperand(operand, frame, node), *frame.Caller, frame.Call);
    case OperandType::Constant:
        // Zero-extended, so the constant -1 reads as 0x00000000FFFFFFFF and the upper half stays
        // clear.
        return Unsigned(operand->Value);
    case OperandType::ConstantBuffer:
        return ReadCbufOperand(operand->GetCbufSlot(), operand->GetCbufOffset());
    case OperandType::LocalVariable:
    {
        auto it = frame.Locals.find(operand);
        if (it == frame.Locals.end())
        {
            // Failing here exposes a missing assignment; a silent zero could let a wrong result
            // pass.
            FailOperand(node, "read of unassigned local ", operand, "");
        }
        return it->second;
    }
    case OperandType::Register:
        return ReadRegister(OperandHelper::GetRegister(*operand), node);
    // Legal to read, but the count lets a test check whether a result may depend on it.
    case OperandType::Undefined:
        undefinedReads_++;
        return 0;
    case OperandType::Label:
        break;
    }
    FailOperand(node, "operand ", operand, " read as a value");
}

void IrInterpreter::Write(const Operand* operand, std::uint64_t value, Frame& frame, const INode* node)
{
    if (!operand)
    {
        return; // a call without a place for the return value
    }
    switch (operand->Type)
    {
    case OperandType::LocalVariable:
        frame.Locals[operand] = value;
        return;
    case OperandType::Register:
        WriteRegister(OperandHelper::GetRegister(*operand), value, node);
        return;
    case OperandType::Constant:
        // The operation still runs and may have other effects; just this result is lost.
        return; // RZ and PT as destinations drop the value
    case OperandType::Argument:
        if (!frame.Call)
        {
            if (operand->Value < 0 || operand->Value >= MaxEntryArguments)
            {
                Fail(node, "entry argument " + std::to_string(operand->Value) + " out of range");
            }
            std::size_t index = static_cast<std::size_t>(operand->Value);
            // Grows the list so that the index exists. Reads do not grow it, so an argument that
            // was neither set nor written fails.
            if (EntryArguments.size() <= index)
            {
                EntryArguments.resize(index + 1);
            }
            EntryArguments[index] = value;
            return;
        }
        // Resolves to the caller's operand and writes there at once, so an output argument is
        // visible to the caller without any copy back on return.
        Write(ArgumentOperand(operand, frame, node), value, *frame.Caller, frame.Call);
        return;
    default:
        break;
    }
    FailOperand(node, "cannot write to ", operand, "");
}

std::uint64_t IrInterpreter::Src(const Operation& op, std::int32_t index, Frame& frame)
{
    // Guards instructions with a variable number of sources; those with a fixed number are checked
    // by NeedSources first.
    if (index >= op.SourcesCount())
    {
        Fail(&op, "missing source " + std::to_string(index));
    }
    return Read(op.GetSource(index), frame, &op);
}

void IrInterpreter::SetResult(const Operation& op, std::uint64_t value, Frame& frame)
{
    // An operation may have no destination, for example an atomic whose old value is not wanted.
    // Its effects stand and the result is dropped.
    if (op.DestsCount() > 0)
    {
        Write(op.GetDest(0), value, frame, &op);
    }
}

void IrInterpreter::NeedSources(const Operation& op, std::int32_t count) const
{
    // Demands the exact count, so a surplus source is an error as well as a missing one.
    if (op.SourcesCount() != count)
    {
        Fail(&op, "expects " + std::to_string(count) + " sources, has " + std::to_string(op.SourcesCount()));
    }
}

std::string IrInterpreter::Text(const INode* node) const
{
    // A new dump numbers the locals from %0 for this one message, so they need not match the
    // numbers in the trace.
    IrDump dump;
    return node ? dump.Node(node) : std::string();
}

void IrInterpreter::Fail(const INode* node, const std::string& message) const
{
    std::string text = "IrInterpreter: " + message;
    if (node)
    {
        text += " in `" + Text(node) + "`";
    }
    // Throws on every path. Callers rely on this and go on without a return or a break, as in the
    // default cases of the instruction switches.
    throw std::runtime_error(text);
}

// Numbers the node's operands first so the operand's name matches the
// node's text.
void IrInterpreter::FailOperand(const INode* node, const std::string& before, const Operand* operand,
                                const std::string& after) const
{
    IrDump dump;
    std::string nodeText = node ? dump.Node(node) : std::string();
    std::string text = "IrInterpreter: " + before + dump.Operand(operand) + after;
    if (node)
    {
        text += " in `" + nodeText + "`";
    }
    throw std::runtime_error(text);
}

// ---------------------------------------------------------------------------
// Instructions

void IrInterpreter::Execute(const Operation& op, Frame& frame)
{
    // Texture nodes are told apart by node kind, so this must come before the switch, which has no
    // texture cases.
    if (op.Kind() == NodeKind::TextureOperation)
    {
        ExecuteTexture(op, frame);
        return;
    }
    // Flags are masked off for the dispatch; the handlers look at op.Inst again where the type
    // matters.
    Instruction code = op.Inst & Instruction::Mask;
    bool fp32 = HasFlag(op.Inst, Instruction::FP32);
    bool fp64 = HasFlag(op.Inst, Instruction::FP64);
    switch (code)
    {
    case Instruction::Comment:
    case Instruction::MarkLabel:
        return;
    case Instruction::Copy:
        NeedSources(op, 1);
        SetResult(op, Src(op, 0, frame), frame);
        return;
    case Instruction::ConditionalSelect:
        NeedSources(op, 3);
        // Only the chosen source is read, so an unassigned local on the other side is no failure.
        // The chosen value passes through with all 64 bits.
        SetResult(op, Src32(op, 0, frame) != 0 ? Src(op, 1, frame) : Src(op, 2, frame), frame);
        return;
    case Instruction::Call:
        ExecuteCall(op, frame);
        return;
    case Instruction::Barrier:
    case Instruction::GroupMemoryBarrier:
    case Instruction::MemoryBarrier:
    case Instruction::EmitVertex:
    case Instruction::EndPrimitive:
    case Instruction::FSIBegin:
    case Instruction::FSIEnd:
        // One invocation runs alone, so there is nothing to wait for; the event log is what a test
        // can check.
        RecordEvent(op, frame);
        return;
    case Instruction::Load:
    case Instruction::Store:
    case Instruction::AtomicAdd:
    case Instruction::AtomicAnd:
    case Instruction::AtomicCompareAndSwap:
    case Instruction::AtomicMinS32:
    case Instruction::AtomicMinU32:
    case Instruction::AtomicMaxS32:
    case Instruction::AtomicMaxU32:
    case Instruction::AtomicOr:
    case Instruction::AtomicSwap:
    case Instruction::AtomicXor:
        ExecuteMemory(op, frame);
        return;
    case Instruction::Ballot:
    case Instruction::VoteAll:
    case Instruction::VoteAllEqual:
    case Instruction::VoteAny:
    case Instruction::Shuffle:
    case Instruction::ShuffleDown:
    case Instruction::ShuffleUp:
    case Instruction::ShuffleXor:
    case Instruction::SwizzleAdd:
    case Instruction::Ddx:
    case Instruction::Ddy:
        ExecuteSubgroup(op, frame);
        return;
    case Instruction::ConvertFP32ToFP64:
    case Instruction::ConvertFP64ToFP32:
    case Instruction::ConvertFP32ToS32:
    case Instruction::ConvertFP32ToU32:
    case Instruction::ConvertFP64ToS32:
    case Instruction::ConvertFP64ToU32:
    case Instruction::ConvertS32ToFP32:
    case Instruction::ConvertS32ToFP64:
    case Instruction::ConvertU32ToFP32:
    case Instruction::ConvertU32ToFP64:
    case Instruction::PackDouble2x32:
    case Instruction::UnpackDouble2x32:
    case Instruction::PackHalf2x16:
    case Instruction::UnpackHalf2x16:
        ExecuteConversion(op, frame);
        return;
    case Instruction::Branch:
    case Instruction::BranchIfFalse:
    case Instruction::BranchIfTrue:
    case Instruction::Return:
    case Instruction::Discard:
        // StepFlat and CallFunction handle these before calling Execute, because it cannot change
        // where the run continues.
        Fail(&op, "control flow in the middle of a run");
    default:
        break;
    }
    // The arithmetic instructions that remain choose their type by flag: FP64 double, FP32 float,
    // neither 32-bit integer. Both flags together would have no single meaning.
    if (fp32 && fp64)
    {
        Fail(&op, "both float type flags");
    }
    if (fp64)
    {
        ExecuteFloat<double>(op, frame);
    }
    else if (fp32)
    {
        ExecuteFloat<float>(op, frame);
    }
    else
    {
        ExecuteInteger(op, frame);
    }
}

// The low five bits are used, so a shift by 33 acts as a shift by 1. Such a count is tallied
// because the host leaves it undefined.
std::uint32_t IrInterpreter::CheckedShift(std::uint32_t count)
{
    if (count >= 32)
    {
        undefinedShifts_++;
    }
    return count & 31;
}

// Clips offset and count to the 32 bits there are; true when they already
// fitted (the host leaves other cases undefined).
bool IrInterpreter::ClampBitfield(std::uint32_t& offset, std::uint32_t& count)
{
    // Added in 64 bits because the sum can wrap in 32: offset 0xFFFFFFFF with count 1 would become
    // 0 and seem to fit.
    if (static_cast<std::uint64_t>(offset) + count <= 32)
    {
        return true;
    }
    undefinedBitfields_++;
    // The offset is clipped first because the room left for the count depends on it. Offset 28
    // with count 8 becomes 28 and 4; offset 40 becomes 32 with count 0, which the callers handle
    // before they shift.
    offset = std::min(offset, 32u);
    count = std::min(count, 32 - offset);
    return false;
}

void IrInterpreter::ExecuteInteger(const Operation& op, Frame& frame)
{
    // The three helpers check the number of sources, read them in order as 32-bit values and write
    // the zero-extended result, leaving the cases below just the arithmetic.
    auto unary = [&](auto f)
    {
        NeedSources(op, 1);
        SetResult(op, f(Src32(op, 0, frame)), frame);
    };
    auto binary = [&](auto f)
    {
        NeedSources(op, 2);
        std::uint32_t a = Src32(op, 0, frame);
        std::uint32_t b = Src32(op, 1, frame);
        SetResult(op, f(a, b), frame);
    };
    auto ternary = [&](auto f)
    {
        NeedSources(op, 3);
        std::uint32_t a = Src32(op, 0, frame);
        std::uint32_t b = Src32(op, 1, frame);
        std::uint32_t c = Src32(op, 2, frame);
        SetResult(op, f(a, b, c), frame);
    };
    using U = std::uint32_t;

    // Uses the instruction with its flags. Execute has ruled out FP32 and FP64, so a value with
    // some other bit set matches no case and fails as unknown.
    switch (op.Inst)
    {
    case Instruction::Absolute:
        // Negating in unsigned arithmetic avoids signed overflow: 0x80000000 has no positive
        // counterpart and stays as it is.
        unary([](U a) -> std::uint64_t { return Signed(a) < 0 ? 0u - a : a; });
        return;
    case Instruction::Negate:
        unary([](U a) -> std::uint64_t { return 0u - a; });
        return;
    case Instruction::Add:
        // The sum is formed in 32 bits and widened afterwards, so 0xFFFFFFFF plus 1 gives 0 with
        // no carry into the upper half.
        binary([](U a, U b) -> std::uint64_t { return a + b; });
        return;
    case Instruction::Subtract:
        binary([](U a, U b) -> std::uint64_t { return a - b; });
        return;
    case Instruction::Multiply:
        binary([](U a, U b) -> std::uint64_t { return a * b; });
        return;
    case Instruction::Divide:
        binary(
            [](U a, U b) -> std::uint64_t
            {
                // Division by zero is undefined in C++; here it gives 0.
                if (b == 0)
                {
                    return 0;
                }
                // -2147483648 divided by -1 does not fit in 32 bits and would be undefined, so the
                // dividend is returned, which is the wrapped quotient.
                if (a == 0x80000000u && b == 0xFFFFFFFFu)
                {
                    return a;
                }
                return Unsigned(Signed(a) / Signed(b));
            });
        return;
    case Instruction::MultiplyHighS32:
        binary(
            [](U a, U b) -> std::uint64_t
            {
                // Both factors are sign-extended before multiplying. -1 times 1 is -1 in 64 bits,
                // so the high word is 0xFFFFFFFF; the unsigned form gives 0 for the same bits.
                std::int64_t product = static_cast<std::int64_t>(Signed(a)) * Signed(b);
                return static_cast<std::uint32_t>(static_cast<std::uint64_t>(product) >> 32);
            });
        return;
    case Instruction::MultiplyHighU32:
        binary([](U a, U b) -> std::uint64_t
               { return static_cast<std::uint32_t>((static_cast<std::uint64_t>(a) * b) >> 32); });
        return;
    case Instruction::Minimum:
        binary([](U a, U b) -> std::uint64_t { return Unsigned(std::min(Signed(a), Signed(b))); });
        return;
    case Instruction::Maximum:
        binary([](U a, U b) -> std::uint64_t { return Unsigned(std::max(Signed(a), Signed(b))); });
        return;
    case Instruction::MinimumU32:
        binary([](U a, U b) -> std::uint64_t { return std::min(a, b); });
        return;
    case Instruction::MaximumU32:
        binary([](U a, U b) -> std::uint64_t { return std::max(a, b); });
        return;
    case Instruction::Clamp:
        // The upper bound is applied last, so it wins when the bounds are crossed: with lo 5 and
        // hi 3 the result is 3.
        ternary([](U x, U lo, U hi) -> std::uint64_t
                { return Unsigned(std::min(std::max(Signed(x), Signed(lo)), Signed(hi))); });
        return;
    case Instruction::ClampU32:
        ternary([](U x, U lo, U hi) -> std::uint64_t { return std::min(std::max(x, lo), hi); });
        return;
    case Instruction::BitwiseAnd:
        binary([](U a, U b) -> std::uint64_t { return a & b; });
        return;
    case Instruction::BitwiseOr:
        binary([](U a, U b) -> std::uint64_t { return a | b; });
        return;
    case Instruction::BitwiseExclusiveOr:
        binary([](U a, U b) -> std::uint64_t { return a ^ b; });
        return;
    case Instruction::BitwiseNot:
        unary([](U a) -> std::uint64_t { return ~a; });
        return;
    case Instruction::ShiftLeft:
        binary([this](U a, U b) -> std::uint64_t { return a << CheckedShift(b); });
        return;
    case Instruction::ShiftRightS32:
        // Shifting a signed value right copies the sign bit: 0x80000000 shifted by 4 gives
        // 0xF8000000, where the unsigned form gives 0x08000000.
        binary([this](U a, U b) -> std::uint64_t { return Unsigned(Signed(a) >> CheckedShift(b)); });
        return;
    case Instruction::ShiftRightU32:
        binary([this](U a, U b) -> std::uint64_t { return a >> CheckedShift(b); });
        return;
    case Instruction::BitCount:
        unary([](U a) -> std::uint64_t { return static_cast<U>(std::popcount(a)); });
        return;
    case Instruction::BitfieldReverse:
        unary([](U a) -> std::uint64_t { return ReverseBits(a); });
        return;
    case Instruction::FindLSB:
        // Zero has no set bit and gives all ones, or -1. Otherwise the result counts from the
        // bottom: 8 gives 3.
        unary([](U a) -> std::uint64_t
              { return a == 0 ? 0xFFFFFFFFu : static_cast<U>(std::countr_zero(a)); });
        return;
    case Instruction::FindMSBU32:
        // The position counts from bit 0, not from the top: 0x10 has 27 leading zeros, so the
        // result is 4.
        unary([](U a) -> std::uint64_t
              { return a == 0 ? 0xFFFFFFFFu : 31u - static_cast<U>(std::countl_zero(a)); });
        return;
    case Instruction::FindMSBS32:
        unary(
            [](U a) -> std::uint64_t
            {
                // For a negative number the highest bit that differs from the sign is wanted, so
                // it is inverted first. -8 becomes 7 and gives 2; -1 becomes 0 and, like 0 itself,
                // gives all ones.
                U magnitude = Signed(a) < 0 ? ~a : a;
                return magnitude == 0 ? 0xFFFFFFFFu : 31u - static_cast<U>(std::countl_zero(magnitude));
            });
        return;
    case Instruction::BitfieldExtractS32:
    case Instruction::BitfieldExtractU32:
    {
        bool isSigned = op.Inst == Instruction::BitfieldExtractS32;
        ternary(
            [this, isSigned](U value, U offset, U count) -> std::uint64_t
            {
                ClampBitfield(offset, count);
                // Must come before the shifts: an empty field can have offset 32, and the sign
                // test below uses count - 1.
                if (count == 0)
                {
                    return 0;
                }
                U mask = LowMask(count);
                U bits = (value >> offset) & mask;
                // Copies the field's top bit upward. Extracting 4 bits at offset 4 from 0xF0 gives
                // 0xF, which becomes 0xFFFFFFFF when signed and stays 15 otherwise. A 32-bit field
                // already has its sign in place.
                if (isSigned && count < 32 && ((bits >> (count - 1)) & 1) != 0)
                {
                    bits |= ~mask;
                }
                return bits;
            });
        return;
    }
    case Instruction::BitfieldInsert:
    {
        NeedSources(op, 4);
        U base = Src32(op, 0, frame);
        U insert = Src32(op, 1, frame);
        U offset = Src32(op, 2, frame);
        U count = Src32(op, 3, frame);
        ClampBitfield(offset, count);
        // An empty field leaves the base unchanged. It also keeps an offset of 32 away from the
        // shifts below.
        if (count == 0)
        {
            SetResult(op, base, frame);
            return;
        }
        // The mask covers the field at its final position. Inserting 0xAB at offset 8 with count 8
        // into 0xFFFFFFFF uses mask 0xFF00 and gives 0xFFFFABFF; surplus high bits of the inserted
        // value are cut off.
        U mask = LowMask(count) << offset;
        SetResult(op, (base & ~mask) | ((insert << offset) & mask), frame);
        return;
    }
    case Instruction::CompareEqual:
        binary([](U a, U b) { return Bool(a == b); });
        return;
    case Instruction::CompareNotEqual:
        binary([](U a, U b) { return Bool(a != b); });
        return;
    case Instruction::CompareLess:
        // The comparisons without U32 in their name are signed: 0xFFFFFFFF is less than 0 here,
        // but greater in the unsigned cases.
        binary([](U a, U b) { return Bool(Signed(a) < Signed(b)); });
        return;
    case Instruction::CompareLessOrEqual:
        binary([](U a, U b) { return Bool(Signed(a) <= Signed(b)); });
        return;
    case Instruction::CompareGreater:
        binary([](U a, U b) { return Bool(Signed(a) > Signed(b)); });
        return;
    case Instruction::CompareGreaterOrEqual:
        binary([](U a, U b) { return Bool(Signed(a) >= Signed(b)); });
        return;
    case Instruction::CompareLessU32:
        binary([](U a, U b) { return Bool(a < b); });
        return;
    case Instruction::CompareLessOrEqualU32:
        binary([](U a, U b) { return Bool(a <= b); });
        return;
    case Instruction::CompareGreaterU32:
        binary([](U a, U b) { return Bool(a > b); });
        return;
    case Instruction::CompareGreaterOrEqualU32:
        binary([](U a, U b) { return Bool(a >= b); });
        return;
    case Instruction::LogicalAnd:
        // Operands are judged as zero or nonzero, so 1 and 2 give true although their bitwise AND
        // is 0.
        binary([](U a, U b) { return Bool(a != 0 && b != 0); });
        return;
    case Instruction::LogicalOr:
        binary([](U a, U b) { return Bool(a != 0 || b != 0); });
        return;
    case Instruction::LogicalExclusiveOr:
        binary([](U a, U b) { return Bool((a != 0) != (b != 0)); });
        return;
    case Instruction::LogicalNot:
        unary([](U a) { return Bool(a == 0); });
        return;
    case Instruction::Ceiling:
    case Instruction::Cosine:
    case Instruction::ExponentB2:
    case Instruction::Floor:
    case Instruction::FusedMultiplyAdd:
    case Instruction::IsNan:
    case Instruction::LogarithmB2:
    case Instruction::Modulo:
    case Instruction::ReciprocalSquareRoot:
    case Instruction::Round:
    case Instruction::Sine:
    case Instruction::SquareRoot:
    case Instruction::Truncate:
        // These instructions are known but need a float type, so the message names the missing
        // flag instead of calling them unknown.
        Fail(&op, "float instruction without FP32 or FP64 flag");
    default:
        Fail(&op, "unknown instruction");
    }
}

template <typename T> void IrInterpreter::ExecuteFloat(const Operation& op, Frame& frame)
{
    // Reads all 64 bits of the source; for float, FromBits then drops the upper half.
    auto get = [&](std::int32_t index) { return FromBits<T>(Src(op, index, frame)); };
    auto unary = [&](auto f)
    {
        NeedSources(op, 1);
        SetResult(op, ToBits<T>(f(get(0))), frame);
    };
    auto binary = [&](auto f)
    {
        NeedSources(op, 2);
        T a = get(0);
        T b = get(1);
        SetResult(op, ToBits<T>(f(a, b)), frame);
    };
    auto compare = [&](auto f)
    {
        NeedSources(op, 2);
        T a = get(0);
        T b = get(1);
        // Ordered: a NaN operand makes every comparison false.
        SetResult(op, Bool(!std::isnan(a) && !std::isnan(b) && f(a, b)), frame);
    };
    // Clears stale upper bits in the two bitwise cases below, so a float result there is
    // zero-extended just like one from ToBits.
    constexpr std::uint64_t valueMask = std::is_same_v<T, float> ? 0xFFFFFFFFull : ~0ull;

    switch (op.Inst & Instruction::Mask)
    {
    case Instruction::Absolute:
        NeedSources(op, 1);
        // Clearing the sign as a bit works for zeros, infinities and NaN alike and keeps a NaN's
        // payload. -0 becomes +0.
        SetResult(op, Src(op, 0, frame) & valueMask & ~SignBit<T>(), frame);
        return;
    case Instruction::Negate:
        NeedSources(op, 1);
        // Flips the sign bit instead of subtracting from zero, which would turn +0 into +0 and not
        // -0.
        SetResult(op, (Src(op, 0, frame) & valueMask) ^ SignBit<T>(), frame);
        return;
    case Instruction::Add:
        binary([](T a, T b) { return a + b; });
        return;
    case Instruction::Subtract:
        binary([](T a, T b) { return a - b; });
        return;
    case Instruction::Multiply:
        binary([](T a, T b) { return a * b; });
        return;
    case Instruction::Divide:
        binary([](T a, T b) { return a / b; });
        return;
    case Instruction::Modulo:
        // Rounds the quotient down, so the result takes the sign of the divisor: -1 modulo 3 is -1
        // - 3 * -1, which is 2, where std::fmod would give -1.
        binary([](T a, T b) { return a - b * std::floor(a / b); });
        return;
    case Instruction::Minimum:
        binary([](T a, T b) { return NanAwareMin(a, b); });
        return;
    case Instruction::Maximum:
        binary([](T a, T b) { return NanAwareMax(a, b); });
        return;
    case Instruction::FusedMultiplyAdd:
    {
        NeedSources(op, 3);
        T a = get(0);
        T b = get(1);
        T c = get(2);
        // The product is not rounded before the addition, so the result can differ in the last bit
        // from a separate multiply and add.
        SetResult(op, ToBits<T>(std::fma(a, b, c)), frame);
        return;
    }
    case Instruction::Clamp:
    {
        NeedSources(op, 3);
        T x = get(0);
        T lo = get(1);
        T hi = get(2);
        // A NaN x drops out in the maximum and gives lo, which is then limited by hi. With crossed
        // bounds hi wins, as in the integer clamp.
        SetResult(op, ToBits<T>(NanAwareMin(NanAwareMax(x, lo), hi)), frame);
        return;
    }
    case Instruction::Floor:
        unary([](T a) { return std::floor(a); });
        return;
    case Instruction::Ceiling:
        unary([](T a) { return std::ceil(a); });
        return;
    case Instruction::Truncate:
        unary([](T a) { return std::trunc(a); });
        return;
    case Instruction::Round:
        unary([](T a) { return std::nearbyint(a); }); // ties to even in the default rounding mode
        return;
    case Instruction::SquareRoot:
        unary([](T a) { return std::sqrt(a); });
        return;
    case Instruction::ReciprocalSquareRoot:
        // Computed in two rounded steps. An input of +0 gives +infinity, and a negative one gives
        // NaN.
        unary([](T a) { return T(1) / std::sqrt(a); });
        return;
    case Instruction::ExponentB2:
        unary([](T a) { return std::exp2(a); });
        return;
    case Instruction::LogarithmB2:
        unary([](T a) { return std::log2(a); });
        return;
    case Instruction::Sine:
        unary([](T a) { return std::sin(a); });
        return;
    case Instruction::Cosine:
        unary([](T a) { return std::cos(a); });
        return;
    case Instruction::IsNan:
        NeedSources(op, 1);
        // The result is a boolean and not a float, so it goes through Bool and not ToBits.
        SetResult(op, Bool(std::isnan(get(0))), frame);
        return;
    case Instruction::CompareEqual:
        compare([](T a, T b) { return a == b; });
        return;
    case Instruction::CompareNotEqual:
        // The NaN check in `compare` applies here as well, so NaN is not "not equal" to anything,
        // unlike with the C++ operator.
        compare([](T a, T b) { return a != b; });
        return;
    case Instruction::CompareLess:
        compare([](T a, T b) { return a < b; });
        return;
    case Instruction::CompareLessOrEqual:
        compare([](T a, T b) { return a <= b; });
        return;
    case Instruction::CompareGreater:
        compare([](T a, T b) { return a > b; });
        return;
    case Instruction::CompareGreaterOrEqual:
        compare([](T a, T b) { return a >= b; });
        return;
    default:
        Fail(&op, "instruction has no float form");
    }
}

void IrInterpreter::ExecuteConversion(const Operation& op, Frame& frame)
{
    Instruction code = op.Inst & Instruction::Mask;
    if (code == Instruction::PackDouble2x32 || code == Instruction::PackHalf2x16)
    {
        NeedSources(op, 2);
        std::uint32_t low = Src32(op, 0, frame);
        std::uint32_t high = Src32(op, 1, frame);
        if (code == Instruction::PackDouble2x32)
        {
            // The first source is the low word. Low 0 and high 0x3FF00000 make the double 1.0; the
            // cast comes before the shift because shifting a 32-bit value by 32 is undefined.
            SetResult(op, static_cast<std::uint64_t>(high) << 32 | low, frame);
        }
        else
        {
            // The second source goes to the upper half: 1.0 and 2.0 become 0x3C00 and 0x4000,
            // packed as 0x40003C00.
            std::uint32_t packed = static_cast<std::uint32_t>(FloatToHalf(FromBits<float>(high))) << 16 |
                                   FloatToHalf(FromBits<float>(low));
            SetResult(op, packed, frame);
        }
        return;
    }

    NeedSources(op, 1);
    std::uint64_t a = Src(op, 0, frame);
    bool undefined = false;
    std::uint64_t result = 0;
    switch (code)
    {
    case Instruction::UnpackDouble2x32:
    case Instruction::UnpackHalf2x16:
        // The operation's Index chooses the half to unpack. It also sets the shift distance below,
        // so other values are rejected first.
        if (op.Index != 0 && op.Index != 1)
        {
            Fail(&op, "component index must be 0 or 1");
        }
        if (code == Instruction::UnpackDouble2x32)
        {
            result = op.Index == 0 ? (a & 0xFFFFFFFF) : (a >> 32);
        }
        else
        {
            result = ToBits(HalfToFloat(static_cast<std::uint16_t>(a >> (op.Index * 16))));
        }
        break;
    case Instruction::ConvertFP32ToFP64:
        result = ToBits(static_cast<double>(FromBits<float>(a)));
        break;
    case Instruction::ConvertFP64ToFP32:
        result = ToBits(NarrowToFloat(FromBits<double>(a)));
        break;
    case Instruction::ConvertFP32ToS32:
        // Widening a float to double is exact, so one helper serves both source types and rounds
        // nothing before it truncates.
        result = ToS32(FromBits<float>(a), undefined);
        break;
    case Instruction::ConvertFP32ToU32:
        result = ToU32(FromBits<float>(a), undefined);
        break;
    case Instruction::ConvertFP64ToS32:
        result = ToS32(FromBits<double>(a), undefined);
        break;
    case Instruction::ConvertFP64ToU32:
        result = ToU32(FromBits<double>(a), undefined);
        break;
    case Instruction::ConvertS32ToFP32:
        // A float has 24 bits of precision, so large integers are rounded: 16777217 becomes
        // 16777216. The conversions to double further down are exact for 32-bit inputs.
        result = ToBits(static_cast<float>(Signed(static_cast<std::uint32_t>(a))));
        break;
    case Instruction::ConvertU32ToFP32:
        result = ToBits(static_cast<float>(static_cast<std::uint32_t>(a)));
        break;
    case Instruction::ConvertS32ToFP64:
        result = ToBits(static_cast<double>(Signed(static_cast<std::uint32_t>(a))));
        break;
    case Instruction::ConvertU32ToFP64:
        result = ToBits(static_cast<double>(static_cast<std::uint32_t>(a)));
        break;
    default:
        Fail(&op, "unknown instruction");
    }
    // Counted once per operation. The saturated value is still written, so the run goes on with
    // the guest's result.
    if (undefined)
    {
        undefinedConversions_++;
    }
    SetResult(op, result, frame);
}

void IrInterpreter::ExecuteSubgroup(const Operation& op, Frame& frame)
{
    // The run stands for a single lane, whose number comes from the SubgroupLaneId input and is 0
    // unless the test sets it.
    std::uint32_t lane = static_cast<std::uint32_t>(Io(StorageKind::Input, IoVariable::SubgroupLaneId, {}));
    switch (op.Inst & Instruction::Mask)
    {
    case Instruction::Ballot:
    {
        NeedSources(op, 1);
        bool predicate = Src32(op, 0, frame) != 0;
        // Index selects one 32-bit word of the lane mask. Lane 37 belongs to word 1 as bit 5, so
        // Index 1 yields 0x20 and other words yield 0.
        bool ownWord = op.Index >= 0 && static_cast<std::uint32_t>(op.Index) == lane / 32;
        SetResult(op, predicate && ownWord ? 1u << (lane % 32) : 0u, frame);
        return;
    }
    case Instruction::VoteAll:
    case Instruction::VoteAny:
        NeedSources(op, 1);
        // With one lane taking part, "all" and "any" both come down to its own predicate.
        SetResult(op, Bool(Src32(op, 0, frame) != 0), frame);
        return;
    case Instruction::VoteAllEqual:
        NeedSources(op, 1);
        // The value does not matter, since one lane agrees with itself, but the read still reports
        // an unassigned local or undefined operand.
        Src(op, 0, frame);
        SetResult(op, TrueValue, frame);
        return;
    case Instruction::Shuffle:
    case Instruction::ShuffleDown:
    case Instruction::ShuffleUp:
    case Instruction::ShuffleXor:
    {
        if (op.SourcesCount() != 2 && op.SourcesCount() != 3)
        {
            Fail(&op, "shuffle expects 2 or 3 sources");
        }
        std::uint64_t value = Src(op, 0, frame);
        std::uint32_t b = Src32(op, 1, frame);
        // There is no other lane to read from, so the lane's own value is returned whatever lane
        // was asked for. The validity below is still worked out from the real lane numbers.
        SetResult(op, value, frame);
        if (op.SourcesCount() == 3 && op.DestsCount() > 1)
        {
            // Validity of the source lane as the guest decides it.
            std::uint32_t c = Src32(op, 2, frame);
            // The third source packs a clamp in bits 0 to 4 and a segment mask in bits 8 to 12.
            // For lane 5 and c 0x0407, clamp is 7 and segMask 4, so minLane is 4 and maxLane is 7.
            // ShuffleDown by 2 reaches lane 7 and is valid; by 3 it is not.
            std::uint32_t clamp = c & 31;
            std::uint32_t segMask = (c >> 8) & 31;
            std::uint32_t minLane = lane & segMask;
            std::uint32_t maxLane = (clamp & ~segMask) | minLane;
            bool valid = false;
            switch (op.Inst & Instruction::Mask)
            {
            case Instruction::Shuffle:
                valid = ((b & ~segMask) | minLane) <= maxLane;
                break;
            case Instruction::ShuffleDown:
                valid = lane + b <= maxLane;
                break;
            case Instruction::ShuffleUp:
                // Compared as signed because lane - b can drop below zero: lane 1 shifted up by 2
                // gives -1, which would pass as a huge number in an unsigned comparison.
                valid = Signed(lane - b) >= Signed(minLane);
                break;
            default:
                valid = (lane ^ b) <= maxLane;
                break;
            }
            Write(op.GetDest(1), Bool(valid), frame, &op);
        }
        return;
    }
    case Instruction::SwizzleAdd:
    {
        NeedSources(op, 3);
        static constexpr float A[] = {1.0f, -1.0f, 1.0f, 0.0f};
        static constexpr float B[] = {1.0f, 1.0f, -1.0f, 1.0f};
        float x = FromBits<float>(Src(op, 0, frame));
        float y = FromBits<float>(Src(op, 1, frame));
        std::uint32_t mask = Src32(op, 2, frame);
        // The mask holds two bits for each of the four lanes in a quad; lane 6 has position 2 and
        // uses bits 4 and 5. The selector k picks x + y for 0, y - x for 1, x - y for 2, and y
        // alone for 3 when x is finite.
        std::uint32_t k = (mask >> ((lane & 3) * 2)) & 3;
        float product = x * A[k];
        float other = y * B[k];
        SetResult(op, ToBits(product + other), frame);
        return;
    }
    case Instruction::Ddx:
    case Instruction::Ddy:
        NeedSources(op, 1);
        Src(op, 0, frame);
        // A derivative is a difference between neighbouring lanes, and with one lane there is
        // none. The source is read above so that faulty operands still show.
        SetResult(op, 0, frame);
        return;
    default:
        Fail(&op, "unknown instruction");
    }
}

void IrInterpreter::ExecuteTexture(const Operation& op, Frame& frame)
{
    // Checked before anything is logged, so an unexpected instruction on a texture node leaves no
    // call record.
    switch (op.Inst & Instruction::Mask)
    {
    case Instruction::TextureSample:
    case Instruction::TextureQuerySamples:
    case Instruction::TextureQuerySize:
    case Instruction::Lod:
    case Instruction::ImageLoad:
    case Instruction::ImageStore:
    case Instruction::ImageAtomic:
        break;
    default:
        Fail(&op, "unknown texture instruction");
    }
    // The cast relies on Execute having checked the node kind.
    const auto& texture = static_cast<const TextureOperation&>(op);
    TextureCall call;
    call.Operation = &texture;
    call.Inst = texture.Inst;
    call.Type = texture.Type;
    call.Format = texture.Format;
    call.Flags = texture.Flags;
    call.Set = texture.Set;
    call.Binding = texture.Binding;
    call.Index = texture.Index;
    for (std::int32_t i = 0; i < op.SourcesCount(); i++)
    {
        call.Sources.push_back(Src(op, i, frame));
    }
    // Logged before TextureResult is asked, so the call is on record even if the callback throws.
    textureCalls_.push_back(call);
    for (std::int32_t i = 0; i < op.DestsCount(); i++)
    {
        // The callback is asked once per destination, with the destination's position and the full
        // call. Without a callback the results are 0; an operation without destinations does not
        // reach it.
        Write(op.GetDest(i), TextureResult ? TextureResult(call, i) : 0, frame, &op);
    }
}

void IrInterpreter::ExecuteCall(const Operation& op, Frame& frame)
{
    if (op.SourcesCount() < 1)
    {
        Fail(&op, "call without a function id");
    }
    if (functions_.empty())
    {
        Fail(&op, "calls run only under RunFunctions");
    }
    // Each call gets its own frame, so recursive calls do not overwrite each other's locals. The
    // pointers to the call and the caller's frame are what argument operands are resolved through,
    // and both outlive the callee.
    Frame callee;
    callee.Call = &op;
    callee.Caller = &frame;
    std::optional<std::uint64_t> result = CallFunction(Signed(Src32(op, 0, frame)), callee, &op);
    // If the function returned no value or a discard stopped the run, the destination keeps what
    // it had.
    if (result && !stopped_ && op.DestsCount() > 0)
    {
        Write(op.GetDest(0), *result, frame, &op);
    }
}

// ---------------------------------------------------------------------------
// Memory

IrInterpreter::IoKey IrInterpreter::MakeIoKey(StorageKind kind, std::span<const std::uint64_t> address) const
{
    // The first address component names the variable and the rest are its indexes, cut to 32 bits.
    // The address must not be empty; LoadFrom and StoreTo check that first.
    IoKey key{kind, static_cast<IoVariable>(Signed(static_cast<std::uint32_t>(address[0]))), {}};
    for (std::size_t i = 1; i < address.size(); i++)
    {
        key.Indexes.push_back(static_cast<std::uint32_t>(address[i]));
    }
    return key;
}

IrInterpreter::IoKey IrInterpreter::ResolveIoKey(const Operation& op, std::span<const std::uint64_t> address) const
{
    IoKey key = MakeIoKey(op.StorageKind, address);
    // Without a hook the address is used as it stands. A hook can map it to another key, for
    // example to make two ways of addressing one location meet.
    if (!IoAddressing)
    {
        return key;
    }
    try
    {
        return IoAddressing(op, key);
    }
    catch (const std::runtime_error& error)
    {
        // Rethrown through Fail so that the message also quotes the operation. Exceptions of other
        // types pass through unchanged.
        Fail(&op, error.what());
    }
}

void IrInterpreter::MapStorageBuffer(std::int32_t binding, std::uint64_t start)
{
    // From now on, accesses to this binding go to global memory at `start` instead of the buffer's
    // own word memory. Words set earlier through SetMemoryWord are not moved.
    storageBufferStarts_[binding] = start;
}

std::optional<std::uint64_t> IrInterpreter::MappedStorageAddress(const Operation& op,
                                                                 std::span<const std::uint64_t> address) const
{
    // An empty result tells the caller to use word memory, which then also reports an address of
    // the wrong shape.
    if (op.StorageKind != StorageKind::StorageBuffer || address.size() != 3)
    {
        return std::nullopt;
    }
    auto start = storageBufferStarts_.find(Signed(static_cast<std::uint32_t>(address[0])));
    if (start == storageBufferStarts_.end())
    {
        return std::nullopt;
    }
    // Widened before multiplying, so word index 0x40000000 becomes byte offset 0x100000000 instead
    // of wrapping to 0.
    return start->second + 4 * static_cast<std::uint64_t>(static_cast<std::uint32_t>(address[2]));
}

// Returns the word map and sets `index` to the word within it, so that loads and stores share one
// set of address checks. The map is created if it did not exist.
IrInterpreter::WordMemory& IrInterpreter::WordMemoryFor(const Operation& op,
                                                        std::span<const std::uint64_t> address,
                                                        std::uint64_t& index)
{
    std::int32_t id = Signed(static_cast<std::uint32_t>(address[0]));
    if (op.StorageKind == StorageKind::StorageBuffer)
    {
        if (address.size() != 3 || static_cast<std::uint32_t>(address[1]) != 0)
        {
            Fail(&op, "storage buffer access needs binding, member 0 and word index");
        }
        index = static_cast<std::uint32_t>(address[2]);
    }
    else if (address.size() == 1 || address.size() == 2)
    {
        // An address made of the id alone means word 0.
        index = address.size() == 2 ? static_cast<std::uint32_t>(address[1]) : 0;
    }
    else
    {
        Fail(&op, "memory access needs an id and at most one word index");
    }
    return memories_[NormalizeMemoryKey(op.StorageKind, id)];
}

std::uint64_t IrInterpreter::LoadConstantBuffer(const Operation& op, std::span<const std::uint64_t> address)
{
    std::int32_t bindingNumber = Signed(static_cast<std::uint32_t>(address[0]));
    auto binding = constantBufferBindings_.find(bindingNumber);
    // An unknown binding fails, while a known one whose slot has no contents reads as zero.
    if (binding == constantBufferBindings_.end())
    {
        Fail(&op, "no constant buffer at binding " + std::to_string(bindingNumber) +
                      " (BindConstantBuffer or SetUniformBlock)");
    }
    if (address.size() < 2)
    {
        Fail(&op, "constant-buffer load without a member index");
    }
    const std::vector<StructureField>& fields = binding->second.Layout->Fields;
    std::uint64_t member = static_cast<std::uint32_t>(address[1]);
    if (member >= fields.size())
    {
        Fail(&op, "constant-buffer member " + std::to_string(member) + " does not exist");
    }
    // Members lie one after another, so the offset is the total size of those before. It must
    // follow the rounding in FieldBytes: two scalars ahead put the member at byte 32.
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < member; i++)
    {
        offset += FieldBytes(fields[i]);
    }
    const StructureField& field = fields[member];
    bool isArray = HasFlag(field.Type, AggregateType::Array);
    // Holds the highest component index and not the number of components, as the uses below show:
    // 0 is a scalar, and components + 1 gives the count.
    std::uint32_t components =
        static_cast<std::uint32_t>((field.Type & AggregateType::ElementCountMask)) >> 8;
    bool isVector = components != 0;
    std::uint64_t elementSize = (field.Type & AggregateType::ElementTypeMask) == AggregateType::FP64 ? 8 : 4;
    // Binding and member, then an element index for arrays and a component index for vectors. A
    // different number of indexes is an error.
    std::size_t expected = 2 + (isArray ? 1 : 0) + (isVector ? 1 : 0);
    if (address.size() != expected)
    {
        Fail(&op,
             "constant-buffer member " + field.Name + " needs " + std::to_string(expected - 2) + " indexes");
    }
    std::size_t next = 2;
    bool outside = false;
    if (isArray)
    {
        std::uint64_t element = static_cast<std::uint32_t>(address[next++]);
        outside = field.ArrayLength > 0 && element >= static_cast<std::uint64_t>(field.ArrayLength);
        // Elements are spaced in whole 16-byte steps. In an array of four-component floats,
        // element 2 component 1 lies at 2 * 16 + 4, byte 36 of the member.
        offset += element * RoundUp16(elementSize * (components + 1));
    }
    if (isVector)
    {
        std::uint64_t component = static_cast<std::uint32_t>(address[next++]);
        if (component > components)
        {
            Fail(&op, "component " + std::to_string(component) + " outside the vector");
        }
        offset += component * elementSize;
    }
    // An array index past the end reads as zero. It is acted on after the component check, so a
    // bad component still fails.
    if (outside)
    {
        return 0;
    }

    const std::vector<std::uint8_t>* bytes = &binding->second.Bytes;
    // Static so that the pointer taken below stays valid; it stands in for a slot that has not
    // been set.
    static const std::vector<std::uint8_t> empty;
    if (binding->second.Slot)
    {
        auto buffer = constantBuffers_.find(*binding->second.Slot);
        bytes = buffer == constantBuffers_.end() ? &empty : &buffer->second;
    }
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < elementSize; i++)
    {
        // Loads past the end fill up with zeros byte by byte. For FP64 members the loop gathers
        // eight bytes into the 64-bit result.
        if (offset + i < bytes->size())
        {
            value |= static_cast<std::uint64_t>((*bytes)[offset + i]) << (8 * i);
        }
    }
    return value;
}

std::uint64_t IrInterpreter::LoadFrom(const Operation& op, std::span<const std::uint64_t> address)
{
    if (address.empty())
    {
        Fail(&op, "memory access without an address");
    }
    StorageKind kind = op.StorageKind;
    if (IsIoKind(kind))
    {
        IoKey key = ResolveIoKey(op, address);
        // I/O values come back with all 64 bits, just as they were stored.
        return Io(kind, key.Variable, key.Indexes);
    }
    switch (kind)
    {
    case StorageKind::ConstantBuffer:
        return LoadConstantBuffer(op, address);
    case StorageKind::StorageBuffer:
    case StorageKind::LocalMemory:
    case StorageKind::SharedMemory:
    {
        // The mapping is tried first, so a mapped storage buffer sees bytes written through global
        // addresses and the other way round.
        if (std::optional<std::uint64_t> at = MappedStorageAddress(op, address))
        {
            return GlobalWord(*at);
        }
        std::uint64_t index = 0;
        WordMemory& memory = WordMemoryFor(op, address, index);
        auto word = memory.find(index);
        return word == memory.end() ? 0 : word->second;
    }
    case StorageKind::SharedMemory8:
    case StorageKind::SharedMemory16:
    {
        if (address.size() != 2)
        {
            Fail(&op, "small shared access needs an id and a byte address");
        }
        const WordMemory& memory =
            memories_[NormalizeMemoryKey(kind, Signed(static_cast<std::uint32_t>(address[0])))];
        std::uint64_t byteAddress = static_cast<std::uint32_t>(address[1]);
        std::uint32_t value = 0;
        // Each byte is fetched from its own word, so a 16-bit access may cross a word boundary: at
        // byte address 3 it takes the top byte of word 0 and the bottom byte of word 1.
        for (std::uint64_t i = 0; i < (kind == StorageKind::SharedMemory8 ? 1u : 2u); i++)
        {
            std::uint64_t at = byteAddress + i;
            auto word = memory.find(at >> 2);
            std::uint32_t byte = word == memory.end() ? 0 : (word->second >> ((at & 3) * 8)) & 0xFF;
            value |= byte << (8 * i);
        }
        return value;
    }
    default:
        break;
    }
    std::int32_t width = GlobalWidth(kind);
    if (width == 0)
    {
        Fail(&op, "load from an unknown storage kind");
    }
    // With three components the first is skipped, leaving the low and high address words.
    if (address.size() == 3)
    {
        address = address.subspan(1);
    }
    if (address.size() != 2)
    {
        Fail(&op, "global access needs the address low and high words");
    }
    // Each half is cut to 32 bits before joining, so stray upper bits cannot leak in: low 0x10 and
    // high 1 give 0x100000010.
    std::uint64_t at = (address[0] & 0xFFFFFFFF) | (address[1] & 0xFFFFFFFF) << 32;
    std::uint32_t value = 0;
    for (std::int32_t i = 0; i < width; i++)
    {
        value |= static_cast<std::uint32_t>(GlobalByte(at + static_cast<std::uint64_t>(i))) << (8 * i);
    }
    // The signed kinds extend the top bit to 32 bits: byte 0x80 loads as 0xFFFFFF80 here and as
    // 0x80 through GlobalMemoryU8.
    if (kind == StorageKind::GlobalMemoryS8 && (value & 0x80) != 0)
    {
        value |= 0xFFFFFF00u;
    }
    if (kind == StorageKind::GlobalMemoryS16 && (value & 0x8000) != 0)
    {
        value |= 0xFFFF0000u;
    }
    return value;
}

void IrInterpreter::StoreTo(const Operation& op, std::span<const std::uint64_t> address, std::uint64_t value)
{
    if (address.empty())
    {
        Fail(&op, "memory access without an address");
    }
    StorageKind kind = op.StorageKind;
    if (IsIoKind(kind))
    {
        // Creates the entry if needed, which is what HasIo and the snapshot at EmitVertex look
        // for.
        io_[ResolveIoKey(op, address)] = value;
        return;
    }
    switch (kind)
    {
    case StorageKind::StorageBuffer:
    case StorageKind::LocalMemory:
    case StorageKind::SharedMemory:
    {
        if (std::optional<std::uint64_t> at = MappedStorageAddress(op, address))
        {
            // Uses the same address as the load path, so a mapped buffer is kept in global memory
            // alone.
            SetGlobalWord(*at, static_cast<std::uint32_t>(value));
            return;
        }
        std::uint64_t index = 0;
        WordMemory& memory = WordMemoryFor(op, address, index);
        memory[index] = static_cast<std::uint32_t>(value);
        return;
    }
    case StorageKind::SharedMemory8:
    case StorageKind::SharedMemory16:
    {
        if (address.size() != 2)
        {
            Fail(&op, "small shared access needs an id and a byte address");
        }
        WordMemory& memory =
            memories_[NormalizeMemoryKey(kind, Signed(static_cast<std::uint32_t>(address[0])))];
        std::uint64_t byteAddress = static_cast<std::uint32_t>(address[1]);
        for (std::uint64_t i = 0; i < (kind == StorageKind::SharedMemory8 ? 1u : 2u); i++)
        {
            std::uint64_t at = byteAddress + i;
            std::uint32_t shift = static_cast<std::uint32_t>(at & 3) * 8;
            // A missing word is created as zero, so the bytes not written read as zero later.
            std::uint32_t& word = memory[at >> 2];
            // Replaces one byte and keeps the other three. Storing 0xAB at byte address 1 turns
            // 0x11223344 into 0x1122AB44.
            word = (word & ~(0xFFu << shift)) |
                   (((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF) << shift);
        }
        return;
    }
    case StorageKind::ConstantBuffer:
        Fail(&op, "store to a constant buffer");
    default:
        break;
    }
    std::int32_t width = GlobalWidth(kind);
    if (width == 0)
    {
        Fail(&op, "store to an unknown storage kind");
    }
    if (address.size() == 3)
    {
        address = address.subspan(1);
    }
    if (address.size() != 2)
    {
        Fail(&op, "global access needs the address low and high words");
    }
    std::uint64_t at = (address[0] & 0xFFFFFFFF) | (address[1] & 0xFFFFFFFF) << 32;
    // Writes the low `width` bytes, lowest first. Signedness plays no part in a store, so the S8
    // and U8 kinds act alike here.
    for (std::int32_t i = 0; i < width; i++)
    {
        globalMemory_[at + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void IrInterpreter::ExecuteMemory(const Operation& op, Frame& frame)
{
    std::vector<std::uint64_t> sources;
    // All sources are read before memory is touched. What they mean depends on the instruction: a
    // load uses them all as the address, the others keep values at the end.
    for (std::int32_t i = 0; i < op.SourcesCount(); i++)
    {
        sources.push_back(Src(op, i, frame));
    }
    std::span<const std::uint64_t> all(sources);
    Instruction code = op.Inst & Instruction::Mask;
    if (code == Instruction::Load)
    {
        SetResult(op, LoadFrom(op, all), frame);
        return;
    }
    if (code == Instruction::Store)
    {
        if (sources.size() < 2)
        {
            Fail(&op, "store needs an address and a value");
        }
        StoreTo(op, all.first(sources.size() - 1), sources.back());
        return;
    }

    // Atomics: the value last, a compare value before it for CAS.
    StorageKind kind = op.StorageKind;
    // Atomics work on whole 32-bit words, so the small shared and global kinds and I/O are
    // refused.
    if (kind != StorageKind::StorageBuffer && kind != StorageKind::LocalMemory &&
        kind != StorageKind::SharedMemory && kind != StorageKind::GlobalMemory)
    {
        Fail(&op, "atomic on a storage kind without 32-bit atomics");
    }
    bool isCas = code == Instruction::AtomicCompareAndSwap;
    std::size_t values = isCas ? 2 : 1;
    // At least one address component must remain once the values are taken off.
    if (sources.size() < values + 1)
    {
        Fail(&op, "atomic needs an address and its values");
    }
    // AtomicAdd alone may carry a flag, and that flag must be FP32; an FP64 add or a float minimum
    // is rejected.
    if (op.Inst != code && !(code == Instruction::AtomicAdd && op.Inst == (code | Instruction::FP32)))
    {
        Fail(&op, "atomic with an unexpected type flag");
    }
    std::span<const std::uint64_t> address = all.first(sources.size() - values);
    // Load and store go through the same routines as plain accesses, so atomics follow storage
    // buffer mappings too. Nothing else runs between the two, so the update needs no lock.
    std::uint32_t old = static_cast<std::uint32_t>(LoadFrom(op, address));
    std::uint32_t value = static_cast<std::uint32_t>(sources.back());
    std::uint32_t result = old;
    switch (code)
    {
    case Instruction::AtomicAdd:
        // A float add works on the stored bit pattern: 0x3F800000 plus 0x3F800000 gives
        // 0x40000000, which is 1.0 + 1.0 = 2.0.
        result = HasFlag(op.Inst, Instruction::FP32)
                     ? static_cast<std::uint32_t>(ToBits(FromBits<float>(old) + FromBits<float>(value)))
                     : old + value;
        break;
    case Instruction::AtomicAnd:
        result = old & value;
        break;
    case Instruction::AtomicOr:
        result = old | value;
        break;
    case Instruction::AtomicXor:
        result = old ^ value;
        break;
    case Instruction::AtomicMinS32:
        result = Unsigned(std::min(Signed(old), Signed(value)));
        break;
    case Instruction::AtomicMaxS32:
        result = Unsigned(std::max(Signed(old), Signed(value)));
        break;
    case Instruction::AtomicMinU32:
        result = std::min(old, value);
        break;
    case Instruction::AtomicMaxU32:
        result = std::max(old, value);
        break;
    case Instruction::AtomicSwap:
        result = value;
        break;
    case Instruction::AtomicCompareAndSwap:
        // With 5 in memory, compare value 5 and new value 9, memory becomes 9. With compare value
        // 4 it keeps 5, and the store below writes the old value back.
        result = old == static_cast<std::uint32_t>(sources[sources.size() - 2]) ? value : old;
        break;
    default:
        Fail(&op, "unknown instruction");
    }
    StoreTo(op, address, result);
    // The destination receives the value from before the update, so after a compare-and-swap the
    // IR can tell whether it succeeded. Writing it last also means the destination does not change
    // if the store fails.
    SetResult(op, old, frame);
}

} // namespace KorvaneTest
