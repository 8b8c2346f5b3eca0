// Global, shared, local and constant memory forms run on the CPU Vulkan
// driver, translated once to a module and once to GLSL text: both must write
// what the guest instruction writes, computed here from the instruction's
// definition.
//
// - ATOM and RED on global memory: every integer operation, the float add,
//   ATOM.CAS and its modes, negative and large offsets, 64-bit addresses.
// - ATOMS on shared memory, signed minimum and maximum included; the 64-bit
//   sizes have no host form and give 0.
// - Sized loads and stores at byte and half-word positions inside a word on
//   global, shared and local memory, and LDC of every size.
#include "GuestExecutionHarness.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace
{

using namespace KorvaneTest::GuestExecution;

// An empty fixture that gives these tests their own suite name; running a program and collecting
// its output comes from the base class.
class MemoryFormExecutionTest : public GuestExecutionTest
{
};

// Every bit set: the largest unsigned value but -1 when read as signed, so it lands at opposite
// ends of the two orders.
constexpr std::uint32_t Max = 0xFFFFFFFF;

// Operands mixing signs and magnitudes, so that signed and unsigned order
// differ.
constexpr std::uint32_t Values[] = {0,          1,          5,          0x7FFFFFFF, 0x80000000, Max,
                                    0xFFFFFFFB, 0x12345678, 0x8000F00D, 0x00FF00FF, 0xC0000000, 0x40000000,
                                    3,          0xFFFF0000, 0x7FFF8001, 0xDEADBEEF};
constexpr std::size_t ValueCount = std::size(Values);

// The index wraps over the 16 values, so callers can pass any mix of invocation and word number.
// ValueAt(21) is Values[5], which is Max.
std::uint32_t ValueAt(std::size_t n)
{
    return Values[n % ValueCount];
}

// R24:R25 = the storage buffer's guest address + `regionBytes` * invocation
// (its high word 0); `extra` is added to the low word.
Words RegionAddress(std::uint32_t regionBytes, std::uint32_t extra = 0)
{
    // The scale is done as a shift, so `regionBytes` must be a power of two: 32 gives a shift of
    // 5, and invocation 3 lands 96 bytes in. R23 is used as scratch. The additions touch only R24
    // and carry nothing into R25, so the region must not cross a 4 GiB boundary.
    return {
        Encode(&InstEmit::MovC).Rd(24).Cbuf(0, GlobalAddressWord),
        Encode(&InstEmit::MovC).Rd(25).Cbuf(0, GlobalAddressWord + 1),
        Encode(&InstEmit::ShlI).Rd(23).Ra(21).Imm20(std::countr_zero(regionBytes)),
        Encode(&InstEmit::IaddR).Rd(24).Ra(24).Rb(23),
        Encode(&InstEmit::Iadd32i).Rd(24).Ra(24).Imm32(extra),
    };
}

// Selects how SizedAccessProgram forms the region start, and whether it sets the 64-bit address
// flag, which it does for Global only.
enum class Space
{
    Global,
    Shared,
    Local,
};

// ---------------------------------------------------------------------------
// ATOM, ATOM.CAS, RED

enum : std::uint32_t
{
    // These are the raw numbers placed in the instruction's operation field, and Apply switches on
    // the same numbers. OpExch needs four bits, so it does not fit the three-bit field used for
    // RED.
    OpAdd = 0,
    OpMin = 1,
    OpMax = 2,
    OpAnd = 5,
    OpOr = 6,
    OpXor = 7,
    OpExch = 8,
};
enum : std::uint32_t
{
    // Raw size field numbers of ATOM and RED. ATOMS numbers its sizes differently, which is why
    // the shared test maps them before it calls Apply.
    SizeU32 = 0,
    SizeS32 = 1,
    SizeU64 = 2,
    SizeF32 = 3,
    SizeS64 = 5,
};

// What an atomic stores over `old` with operand v; `valid` is cleared for the
// forms without a host atomic (memory is left alone).
std::uint32_t Apply(std::uint32_t op, std::uint32_t size, std::uint32_t old, std::uint32_t v)
{
    // Only the 32-bit signed size counts here. The tests leave 64-bit forms out before they use
    // the result, so those need no case of their own.
    const bool isSigned = size == SizeS32;
    const auto s = [](std::uint32_t x) { return static_cast<std::int32_t>(x); };
    switch (op)
    {
    case OpAdd:
        if (size == SizeF32)
        {
            // The words hold float bit patterns, so they are reinterpreted, added as floats and
            // turned back into bits. The tests then compare the bits exactly, with no tolerance.
            return F(std::bit_cast<float>(old) + std::bit_cast<float>(v));
        }
        // Unsigned addition wraps modulo 2^32, which yields the same bits for signed and unsigned
        // operands, so one line serves both sizes.
        return old + v;
    case OpMin:
        // With old = 5 and v = 0xFFFFFFFB, the signed form sees -5 and stores v, while the
        // unsigned form keeps 5.
        return isSigned ? (s(v) < s(old) ? v : old) : std::min(old, v);
    case OpMax:
        return isSigned ? (s(v) > s(old) ? v : old) : std::max(old, v);
    case OpAnd:
        return old & v;
    case OpOr:
        return old | v;
    case OpXor:
        return old ^ v;
    case OpExch:
        return v;
    default:
        return old;
    }
}

// One operation and size under test. Both numbers go unchanged into the encoded instruction and
// into the expected value, and the name appears only in failure messages.
struct AtomForm
{
    const char* Name;
    std::uint32_t Op;
    std::uint32_t Size;
};

// Each invocation works on 8 words of its own, word j with operand Rj, the
// old value in R(8 + j). ATOM forms use the 64-bit address R24:R25 with the
// byte offset 4 * j; RED forms alternate a 32-bit address.
TEST_F(MemoryFormExecutionTest, GlobalAtomicsAndReductionsOfEveryOperation)
{
    // The position in a set is also the word index and the operand register. ADD.F32 must
    // therefore stay at position 1, where the inputs below are prepared as floats, and a set led
    // by EXCH is one that RED skips.
    const AtomForm forms[][8] = {
        {{"ADD", OpAdd, SizeU32}, {"MIN.U32", OpMin, SizeU32}, {"MIN.S32", OpMin, SizeS32},
         {"MAX.U32", OpMax, SizeU32}, {"MAX.S32", OpMax, SizeS32}, {"AND", OpAnd, SizeU32},
         {"OR", OpOr, SizeS32}, {"XOR", OpXor, SizeU32}},
        {{"EXCH", OpExch, SizeU32}, {"ADD.F32", OpAdd, SizeF32}, {"ADD.S32", OpAdd, SizeS32},
         {"EXCH.S32", OpExch, SizeS32}, {"XOR.S32", OpXor, SizeS32}, {"AND.S32", OpAnd, SizeS32},
         {"MIN.U64", OpMin, SizeU64}, {"ADD.S64", OpAdd, SizeS64}},
    };
    std::vector<Registers> inputs;
    std::vector<std::uint32_t> memory(8 * Invocations);
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        Registers r{};
        for (std::uint32_t j = 0; j < 8; ++j)
        {
            // Operand and memory step through the table at different rates, so the pairs vary by
            // invocation. Invocation 0, word 2 pairs operand 5 with old value 0xFFFFFFFF: MIN.S32
            // keeps the old value, whereas an unsigned minimum would store 5.
            r[j] = ValueAt(3 * i + j);
            memory[8 * i + j] = ValueAt(5 * i + 2 * j + 1);
        }
        // The float add's operands: no subnormals, no NaN.
        r[1] = F(0.75f * static_cast<float>(i) - 2.5f);
        memory[8 * i + 1] = F(1.0f / static_cast<float>(i + 1));
        inputs.push_back(r);
    }
    for (bool reduction : {false, true})
    {
        for (const auto& set : forms)
        {
            // The test looks only at the first entry but drops the whole set, so RED runs just the
            // first set of forms.
            if (reduction && set[0].Op == OpExch)
            {
                continue; // RED has no exchange
            }
            SCOPED_TRACE(reduction ? "RED" : "ATOM");
            SCOPED_TRACE(set[0].Name);
            // 32 bytes are the 8 words of one invocation, so no two invocations touch the same
            // word and the old values are predictable.
            Words body = RegionAddress(32);
            for (std::uint32_t j = 0; j < 8; ++j)
            {
                const AtomForm& f = set[j];
                if (reduction)
                {
                    // Bit 48 selects the 64-bit address R24:R25 and is set for even j only. Odd j
                    // uses R24 alone, which reaches the same place because the high word is 0.
                    body.push_back(Encode(&InstEmit::Red)
                                       .Rd(j)
                                       .Ra(24)
                                       .SignedBits(28, 20, 4 * j)
                                       .Bit(48, j % 2 == 0)
                                       .Bits(20, 3, f.Size)
                                       .Bits(23, 3, f.Op));
                    // RED returns no old value, so the result register is cleared to give the
                    // comparison below a known 0.
                    body.push_back(Mov32i(8 + j, 0));
                }
                else
                {
                    // The operand comes from Rj and the old value goes to R(8 + j), so no atomic
                    // overwrites the operand of a later one.
                    body.push_back(Encode(&InstEmit::Atom)
                                       .Rd(8 + j)
                                       .Ra(24)
                                       .Rb(j)
                                       .SignedBits(28, 20, 4 * j)
                                       .Bit(48)
                                       .Bits(49, 3, f.Size)
                                       .Bits(52, 4, f.Op));
                }
            }
            ProgramRun module, text;
            RunBoth(body, inputs, memory, module, text);
            // A fatal assertion inside a helper ends only that helper. Without this check the test
            // would go on to read runs that may not have been filled in.
            if (HasFatalFailure())
            {
                return;
            }
            for (const ProgramRun* run : {&module, &text})
            {
                SCOPED_TRACE(run == &module ? "module" : "GLSL text");
                // The size is asserted first because the loops below index the memory without
                // bounds checks.
                ASSERT_EQ(run->Memory.size(), memory.size());
                for (std::uint32_t i = 0; i < Invocations; ++i)
                {
                    for (std::uint32_t j = 0; j < 8; ++j)
                    {
                        const AtomForm& f = set[j];
                        // The 64-bit sizes have no host form: the word must keep its old value and
                        // the result register must read 0.
                        const bool hosted = f.Size == SizeU32 || f.Size == SizeS32 || f.Size == SizeF32;
                        const std::uint32_t old = memory[8 * i + j];
                        const std::uint32_t stored = hosted ? Apply(f.Op, f.Size, old, inputs[i][j]) : old;
                        EXPECT_EQ(run->Memory[8 * i + j], stored) << f.Name << ", invocation " << i;
                        // The 0 has two sources: for RED it is the explicit move after the
                        // instruction, for an ATOM without a host form it is the result of the
                        // translated instruction itself.
                        const std::uint32_t result = reduction || !hosted ? 0 : old;
                        EXPECT_EQ(run->Stored[i][j], result) << f.Name << ", invocation " << i;
                    }
                }
            }
        }
    }
}

// ATOM.CAS on words 0-4 of the invocation's own 8 (address register R28:R29,
// no offset field): R2 / R3 (compare, new), mode 1 (0 / R5), mode 2 (R6 /
// 0), Rb = RZ (0 / 0), and Rb = R254 (R254 / RZ). Words 5-7: ATOM.ADD with a
// negative offset, with an offset near the field's largest, and without the
// E flag.
TEST_F(MemoryFormExecutionTest, GlobalCompareAndSwapAndOffsets)
{
    std::vector<Registers> inputs;
    std::vector<std::uint32_t> memory(8 * Invocations);
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        Registers r{};
        for (std::uint32_t j = 0; j < 8; ++j)
        {
            // Memory and registers take different strides, so outside the cases forced below a
            // compare usually meets a different value. In invocation 1, word 0 holds 0xFFFFFFFF
            // while R2 is 0x00FF00FF, so the word must stay as it is.
            r[j] = ValueAt(7 * i + j);
            memory[8 * i + j] = ValueAt(3 * i + j + 2);
        }
        // Half of the compares succeed.
        if (i % 2 == 0)
        {
            // Each assignment plants the value which that word's CAS compares with. In invocation
            // 0, word 0 becomes R2 = 5, so the swap stores R3 = 0x7FFFFFFF and returns 5.
            memory[8 * i + 0] = r[2];
            memory[8 * i + 1] = 0;
            memory[8 * i + 2] = r[6];
            // Words 3 and 4 swap 0 for 0, so a successful compare leaves memory unchanged. What
            // they can show is that a non-zero word is not cleared and that the old value comes
            // back.
            memory[8 * i + 3] = 0;
            memory[8 * i + 4] = 0; // R254 reads 0 here
        }
        inputs.push_back(r);
    }
    // The compare and new values come from the pair Rb, Rb + 1 in mode 0. Mode 1 replaces the
    // compare value by 0 and keeps the new value in Rb + 1, and mode 2 compares with Rb and stores
    // 0.
    const auto cas = [](std::uint32_t rd, std::uint32_t rb, std::uint32_t mode)
    { return Encode(&InstEmit::AtomCas).Rd(rd).Ra(28).Rb(rb).Bit(48).Bits(50, 2, mode); };
    // CAS has no offset to encode, so R28 is rebuilt from the region start before each one.
    const auto at = [](std::uint32_t word) { return Encode(&InstEmit::Iadd32i).Rd(28).Ra(24).Imm32(4 * word); };
    // The operand register is derived from the destination: rd = 13 adds R5 and leaves the old
    // value in R13, which matches word 5 in the checks.
    const auto add = [](std::uint32_t rd, std::uint32_t ra, std::int32_t offset, bool extended)
    {
        return Encode(&InstEmit::Atom).Rd(rd).Ra(ra).Rb(rd - 8).SignedBits(28, 20, offset).Bit(48, extended).Bits(
            49, 3, SizeU32);
    };
    // The signed 20-bit offset field ends at 0x7FFFF, so this multiple of 4 still fits while using
    // nearly its whole positive range.
    constexpr std::int32_t Far = 0x7FFF0;
    Words body = RegionAddress(32);
    // R29 and R254 must be set before the first CAS, as R28:R29 is its address and R254 a compare
    // operand. The second use of R28, as word 6 - Far, must follow the last CAS. R29 and R31 copy
    // the high word with no carry or borrow, so the buffer's low address word must be at least Far
    // - 24 and leave room for 0x40000 above it.
    const Words tail = {
        Encode(&InstEmit::MovR).Rd(29).Rb(25), Mov32i(254, 0),
        at(0), cas(8, 2, 0),
        at(1), cas(9, 4, 1),
        at(2), cas(10, 6, 2),
        at(3), cas(11, RZ, 0),
        at(4), cas(12, 254, 0),
        // R30:R31 = word 5 + 0x40000, R28:R29 = word 6 - Far.
        Encode(&InstEmit::Iadd32i).Rd(30).Ra(24).Imm32(4 * 5 + 0x40000), Encode(&InstEmit::MovR).Rd(31).Rb(25),
        add(13, 30, -0x40000, true),
        Encode(&InstEmit::Iadd32i).Rd(28).Ra(24).Imm32(4 * 6 - Far),
        add(14, 28, Far, true),
        add(15, 24, 4 * 7, false),
    };
    body.insert(body.end(), tail.begin(), tail.end());
    ProgramRun module, text;
    RunBoth(body, inputs, memory, module, text);
    if (HasFatalFailure())
    {
        return;
    }
    for (const ProgramRun* run : {&module, &text})
    {
        SCOPED_TRACE(run == &module ? "module" : "GLSL text");
        ASSERT_EQ(run->Memory.size(), memory.size());
        for (std::uint32_t i = 0; i < Invocations; ++i)
        {
            const Registers& r = inputs[i];
            const std::uint32_t* old = &memory[8 * i];
            // The compare and new value of each CAS, in word order, as the modes and the zero
            // register resolve them.
            const std::pair<std::uint32_t, std::uint32_t> swaps[] = {{r[2], r[3]}, {0, r[5]}, {r[6], 0}, {0, 0}, {0, 0}};
            for (std::uint32_t j = 0; j < 5; ++j)
            {
                const std::uint32_t stored = old[j] == swaps[j].first ? swaps[j].second : old[j];
                EXPECT_EQ(run->Memory[8 * i + j], stored) << "CAS " << j << ", invocation " << i;
                // The old value is returned whether or not the swap took place.
                EXPECT_EQ(run->Stored[i][j], old[j]) << "CAS " << j << ", invocation " << i;
            }
            for (std::uint32_t j = 5; j < 8; ++j)
            {
                // The three additions differ only in how the address is formed, so a wrong offset
                // or flag shows up as a word that was not changed.
                EXPECT_EQ(run->Memory[8 * i + j], old[j] + r[j]) << "ADD " << j << ", invocation " << i;
                EXPECT_EQ(run->Stored[i][j], old[j]) << "ADD " << j << ", invocation " << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// ATOMS

// Each invocation stores R4-R7 to its own 4 words (byte 16 * invocation),
// runs three atomics on words 0-2 with operands R0-R2 (old values in R8-R10)
// and one on the common word 64 with operand R3; after a barrier R11 reads
// the common word and R12-R15 the own words.
TEST_F(MemoryFormExecutionTest, SharedAtomicsOfEveryOperation)
{
    // The own words have one writer each, so their old values can be checked. The common word is
    // hit by all invocations at once, so only its final value is checked.
    struct Set
    {
        AtomForm Own[3];
        AtomForm Common;
    };
    // ATOMS sizes: 0 U32, 1 S32, 2 U64, 3 S64.
    const Set sets[] = {
        {{{"ADD", OpAdd, 0}, {"MIN.S32", OpMin, 1}, {"MAX.S32", OpMax, 1}}, {"MIN.S32", OpMin, 1}},
        {{{"EXCH", OpExch, 0}, {"MIN.U32", OpMin, 0}, {"MAX.U32", OpMax, 0}}, {"MAX.S32", OpMax, 1}},
        {{{"AND", OpAnd, 0}, {"OR", OpOr, 1}, {"XOR", OpXor, 0}}, {"ADD", OpAdd, 0}},
        {{{"MIN.U64", OpMin, 2}, {"ADD.S64", OpAdd, 3}, {"EXCH.S32", OpExch, 1}}, {"MAX.U32", OpMax, 0}},
    };
    // ATOMS encodes S64 as 3, a number that means F32 in ATOM. Passing it to Apply unmapped would
    // select the float rules.
    const auto asAtomSize = [](std::uint32_t size)
    { return size == 0 ? SizeU32 : size == 1 ? SizeS32 : size == 2 ? SizeU64 : SizeS64; };
    std::vector<Registers> inputs;
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        Registers r{};
        for (std::uint32_t j = 0; j < 8; ++j)
        {
            r[j] = ValueAt(5 * i + 3 * j);
        }
        inputs.push_back(r);
    }
    // The index of the first word behind the invocations' own 4-word blocks: 4 * 16 = 64, which is
    // byte 256.
    constexpr std::int32_t CommonWord = 4 * Invocations;
    // The offset of LDS and STS counts bytes. Size 6 moves four registers and size 4 moves one.
    const auto shared = [](InstEmitter emitter, std::uint32_t rd, std::uint32_t ra, std::int32_t offset,
                           std::uint32_t size)
    { return Encode(emitter).Rd(rd).Ra(ra).SignedBits(20, 24, offset).Bits(48, 3, size); };
    for (const Set& set : sets)
    {
        SCOPED_TRACE(set.Own[0].Name);
        // The offset here counts words, not bytes, so the common word is CommonWord for ATOMS but
        // 4 * CommonWord for the loads and stores.
        const auto atoms = [](std::uint32_t rd, std::uint32_t ra, std::uint32_t rb, std::int32_t word, const AtomForm& f)
        {
            return Encode(&InstEmit::Atoms).Rd(rd).Ra(ra).Rb(rb).Bits(28, 2, f.Size).SignedBits(30, 22, word).Bits(
                52, 4, f.Op);
        };
        // The first barrier keeps a late store of 0 to the common word from wiping out an atomic
        // that already ran. The second makes sure that the atomics of all invocations are done
        // before anyone reads the common word. The common atomic drops its old value into RZ,
        // since that value depends on the order of execution.
        const Words body = {
            Encode(&InstEmit::ShlI).Rd(28).Ra(21).Imm20(4),
            shared(&InstEmit::Sts, 4, 28, 0, 6),
            shared(&InstEmit::Sts, RZ, RZ, 4 * CommonWord, 4),
            Encode(&InstEmit::Bar),
            atoms(8, 28, 0, 0, set.Own[0]),
            atoms(9, 28, 1, 1, set.Own[1]),
            atoms(10, 28, 2, 2, set.Own[2]),
            atoms(RZ, RZ, 3, CommonWord, set.Common),
            Encode(&InstEmit::Bar),
            shared(&InstEmit::Lds, 11, RZ, 4 * CommonWord, 4),
            shared(&InstEmit::Lds, 12, 28, 0, 6),
        };
        ProgramRun module, text;
        // The last argument is the shared memory size in bytes, 4 * 65 = 260, just enough to
        // include the common word.
        RunBoth(body, inputs, {}, module, text, 4 * (CommonWord + 1));
        if (HasFatalFailure())
        {
            return;
        }
        // The invocations run in no fixed order, but the common operations are minimum, maximum
        // and wrapping addition, for which any order gives the same result. An exchange would not
        // fit here. The start value 0 matches the store before the first barrier.
        std::uint32_t common = 0;
        for (std::uint32_t i = 0; i < Invocations; ++i)
        {
            common = Apply(set.Common.Op, asAtomSize(set.Common.Size), common, inputs[i][3]);
        }
        for (const ProgramRun* run : {&module, &text})
        {
            SCOPED_TRACE(run == &module ? "module" : "GLSL text");
            for (std::uint32_t i = 0; i < Invocations; ++i)
            {
                for (std::uint32_t j = 0; j < 3; ++j)
                {
                    const AtomForm& f = set.Own[j];
                    // ATOMS sizes 0 and 1 are the 32-bit ones.
                    const bool hosted = f.Size < 2;
                    const std::uint32_t old = inputs[i][4 + j];
                    EXPECT_EQ(run->Stored[i][j], hosted ? old : 0) << f.Name << ", invocation " << i;
                    // Stored[i][4 + j] is R(12 + j), word j as read back after the atomics; a form
                    // without a host atomic must leave the value stored from R(4 + j).
                    EXPECT_EQ(run->Stored[i][4 + j], hosted ? Apply(f.Op, asAtomSize(f.Size), old, inputs[i][j]) : old)
                        << f.Name << ", invocation " << i;
                }
                // No atomic addresses word 3, so it must still hold R7; a write that strays past
                // word 2 would show here.
                EXPECT_EQ(run->Stored[i][7], inputs[i][7]) << "invocation " << i;
                EXPECT_EQ(run->Stored[i][3], common) << set.Common.Name << ", invocation " << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Sized loads and stores

enum : std::uint32_t
{
    // The order matters: ByteMemory::Store treats anything below B32 as part of a word and
    // anything below U16 as a single byte.
    U8 = 0,
    S8 = 1,
    U16 = 2,
    S16 = 3,
    B32 = 4,
    B64 = 5,
    B128 = 6,
};

// Sizes below a word still occupy one full register, because a small load extends its value to 32
// bits.
std::uint32_t RegisterCount(std::uint32_t size)
{
    return size == B64 ? 2 : size == B128 ? 4 : 1;
}

// Byte-addressed memory as the guest sees it.
struct ByteMemory
{
    // Accesses go through at(), so a table entry that leaves the region throws instead of reading
    // stray memory.
    std::vector<std::uint8_t> Bytes;

    void Store(std::uint32_t size, std::uint32_t address, const std::uint32_t* values)
    {
        // A small store takes the low bits of the register, lowest byte first, and leaves the
        // neighbouring bytes alone. Signedness makes no difference to a store.
        if (size < B32)
        {
            const std::uint32_t bytes = size < U16 ? 1 : 2;
            for (std::uint32_t b = 0; b < bytes; ++b)
            {
                Bytes.at(address + b) = static_cast<std::uint8_t>(values[0] >> (8 * b));
            }
            return;
        }
        // Taking the address of the last byte makes at() check the end of the access, and the
        // subtraction steps back to its start. A 64-bit store at byte 40 checks byte 47 and copies
        // to 40-47. The copy uses host byte order, so it agrees with the byte-wise branch on a
        // little-endian host.
        std::memcpy(&Bytes.at(address + 4 * RegisterCount(size) - 1) - (4 * RegisterCount(size) - 1), values,
                    4 * RegisterCount(size));
    }

    void Load(std::uint32_t size, std::uint32_t address, std::uint32_t* values) const
    {
        switch (size)
        {
        case U8:
            values[0] = Bytes.at(address);
            return;
        case S8:
            // The cast through int8_t copies bit 7 into the upper 24 bits: 0x80 loads as
            // 0xFFFFFF80.
            values[0] = static_cast<std::uint32_t>(static_cast<std::int8_t>(Bytes.at(address)));
            return;
        case U16:
        case S16:
        {
            // The lower address holds the low byte: 0x0D followed by 0xF0 gives 0xF00D, which S16
            // then extends to 0xFFFFF00D.
            const std::uint16_t half = static_cast<std::uint16_t>(Bytes.at(address) | Bytes.at(address + 1) << 8);
            values[0] = size == U16 ? half : static_cast<std::uint32_t>(static_cast<std::int16_t>(half));
            return;
        }
        default:
            std::memcpy(values, &Bytes.at(address + 4 * RegisterCount(size) - 1) - (4 * RegisterCount(size) - 1),
                        4 * RegisterCount(size));
        }
    }
};

// One access of the sized-access programs: address register 24 (region
// start), 28 (+ byte i & 3 of invocation i) or 30 (+ half-word 2 * (i & 1)),
// or 32 (region start + 0x1000, with a negative offset).
struct Access
{
    bool Store;
    std::uint32_t Size;
    std::uint32_t Ra;
    std::int32_t Offset;
    std::uint32_t Rd; // first register stored or loaded
};

// R32 points this far past the region start, so an offset of 40 - Far = -4056 comes back to byte
// 40 and exercises a negative offset.
constexpr std::int32_t Far = 0x1000;
// Must be a power of two for the shift that scales the invocation number, and must match the four
// 16-byte stores that fill the region.
constexpr std::uint32_t RegionBytes = 64;

// Each invocation fills its 64-byte region from R0-R7 with four 128-bit
// stores, then runs the table's accesses.
const Access SizedAccesses[][15] = {
    {
        {true, U8, 28, 0, 1},
        {true, S8, 28, 4, 2},
        {true, U16, 30, 8, 3},
        {true, S16, 30, 12, 0},
        {true, B64, 32, 40 - Far, 6},
        {true, B32, 24, 52, 5},
        {true, U8, 28, 33, 7},
        {false, B32, 24, 0, 8},
        {false, B32, 24, 4, 9},
        {false, U8, 28, 8, 10},
        {false, S8, 28, 12, 11},
        {false, U16, 30, 32, 12},
        {false, S16, 30, 36, 13},
        {false, B64, 32, 40 - Far, 14},
    },
    {
        {true, B128, 24, 16, 0},
        {true, S16, 30, 48, 1},
        {true, S8, 28, 56, 5},
        {false, B128, 32, 48 - Far, 8},
        {false, B128, 24, 16, 12},
    },
};

struct SpaceForm
{
    const char* Name;
    Space Where;
    InstEmitter LoadEmitter, StoreEmitter;
};

// The same access tables run against each entry, so the three memories are held to one set of
// expected values.
const SpaceForm SpaceForms[] = {
    {"LDG / STG", Space::Global, &InstEmit::Ldg, &InstEmit::Stg},
    {"LDS / STS", Space::Shared, &InstEmit::Lds, &InstEmit::Sts},
    {"LDL / STL", Space::Local, &InstEmit::Ldl, &InstEmit::Stl},
};

// Emits the address setup, the four filling stores and then the table's accesses.
// SizedAccessResults replays the same steps on the host, so a change to the fill or to an address
// register must be made in both.
Words SizedAccessProgram(const SpaceForm& form, const Access* accesses, std::size_t count)
{
    // R24 = region start, R25, R29, R31, R33 = 0 (high words).
    Words body = form.Where == Space::Global
                     ? RegionAddress(RegionBytes)
                     : Words{Encode(&InstEmit::ShlI).Rd(24).Ra(21).Imm20(std::countr_zero(RegionBytes)), Mov32i(25, 0)};
    // The high words: the buffer address's.
    const Words address = {
        Encode(&InstEmit::MovR).Rd(29).Rb(25),
        Encode(&InstEmit::MovR).Rd(31).Rb(25),
        Encode(&InstEmit::MovR).Rd(33).Rb(25),
        Encode(&InstEmit::Lop32i).Rd(28).Ra(21).Imm32(3),
        Encode(&InstEmit::IaddR).Rd(28).Ra(28).Rb(24),
        Encode(&InstEmit::Lop32i).Rd(30).Ra(21).Imm32(1),
        Encode(&InstEmit::IaddR).Rd(30).Ra(30).Rb(30),
        Encode(&InstEmit::IaddR).Rd(30).Ra(30).Rb(24),
        Encode(&InstEmit::Iadd32i).Rd(32).Ra(24).Imm32(Far),
    };
    // These must precede the accesses that use them. Invocation 5 gets R28 = start + 1 and R30 =
    // start + 2, the latter by adding the masked bit to itself.
    body.insert(body.end(), address.begin(), address.end());
    const auto access = [&](bool store, std::uint32_t size, std::uint32_t ra, std::int32_t offset, std::uint32_t rd,
                            bool extended)
    {
        GuestWordEncoder word = Encode(store ? form.StoreEmitter : form.LoadEmitter)
                                    .Rd(rd)
                                    .Ra(ra)
                                    .SignedBits(20, 24, offset)
                                    .Bits(48, 3, size);
        // Only the global forms receive this flag, which makes the address a register pair; shared
        // and local accesses use a single address register.
        if (form.Where == Space::Global)
        {
            word.Bit(45, extended);
        }
        return static_cast<std::uint64_t>(word);
    };
    for (std::uint32_t k = 0; k < 4; ++k)
    {
        // R0-R3 fill bytes 0-15 and 32-47, R4-R7 fill bytes 16-31 and 48-63. The address width
        // alternates too, so global stores are tried with and without the high word.
        body.push_back(access(true, B128, 24, static_cast<std::int32_t>(16 * k), 4 * (k % 2), k % 2 == 0));
    }
    for (std::size_t n = 0; n < count; ++n)
    {
        const Access& a = accesses[n];
        // The tables are shorter than their 15 slots and the unused slots are zero. Such an entry
        // ends the list, so a U8 load from R0 into R0 cannot be listed.
        if (a.Ra == 0 && a.Rd == 0 && !a.Store && a.Size == 0)
        {
            break; // the rest of the table
        }
        body.push_back(access(a.Store, a.Size, a.Ra, a.Offset, a.Rd, true));
    }
    return body;
}

// What invocation i's registers R8-R15 hold after the table's accesses.
Results SizedAccessResults(const Access* accesses, std::size_t count, std::uint32_t invocation, const Registers& r)
{
    ByteMemory memory;
    memory.Bytes.assign(RegionBytes, 0);
    for (std::uint32_t k = 0; k < 4; ++k)
    {
        memory.Store(B128, 16 * k, r.data() + 4 * (k % 2));
    }
    // R8-R15 start at 0, as they do in the guest program, where the test puts moves of 0 in front.
    std::array<std::uint32_t, 16> registers{};
    std::copy(r.begin(), r.end(), registers.begin());
    for (std::size_t n = 0; n < count; ++n)
    {
        const Access& a = accesses[n];
        if (a.Ra == 0 && a.Rd == 0 && !a.Store && a.Size == 0)
        {
            break;
        }
        // Addresses are relative to the region start, so the base is only the part that R28, R30
        // or R32 adds to it.
        const std::uint32_t base = a.Ra == 28 ? (invocation & 3) : a.Ra == 30 ? 2 * (invocation & 1) : a.Ra == 32 ? Far : 0;
        // The unsigned sum wraps back into the region for negative offsets: 0x1000 + 0xFFFFF028 =
        // 0x28, byte 40.
        const std::uint32_t address = base + static_cast<std::uint32_t>(a.Offset);
        if (a.Store)
        {
            memory.Store(a.Size, address, registers.data() + a.Rd);
        }
        else
        {
            memory.Load(a.Size, address, registers.data() + a.Rd);
        }
    }
    Results results{};
    std::copy(registers.begin() + 8, registers.end(), results.begin());
    return results;
}

TEST_F(MemoryFormExecutionTest, SizedLoadsAndStoresInsideAWord)
{
    std::vector<Registers> inputs;
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        Registers r{};
        for (std::uint32_t j = 0; j < 8; ++j)
        {
            // Mixing in a different byte pattern per register keeps the bytes distinguishable even
            // where the table value is 0. In invocation 0, R0 becomes 0x01010101 and R1 becomes
            // 0x02020203.
            r[j] = ValueAt(3 * i + j) ^ (0x01010101u * (j + 1));
        }
        inputs.push_back(r);
    }
    for (const SpaceForm& form : SpaceForms)
    {
        SCOPED_TRACE(form.Name);
        for (const auto& table : SizedAccesses)
        {
            Words body = SizedAccessProgram(form, table, std::size(table));
            for (std::uint32_t rd = 8; rd < 16; ++rd)
            {
                // Inserting at the front runs these moves before any load, so a register that no
                // access loads reads 0, as in the host model.
                body.insert(body.begin(), Mov32i(rd, 0));
            }
            ProgramRun module, text;
            // The extra Far / 4 words keep R32, which lies 0x1000 bytes past each region, inside
            // the buffer. Shared memory needs only the regions themselves.
            RunBoth(body, inputs, std::vector<std::uint32_t>(RegionBytes / 4 * Invocations + Far / 4, 0), module,
                    text, RegionBytes * Invocations);
            if (HasFatalFailure())
            {
                return;
            }
            for (const ProgramRun* run : {&module, &text})
            {
                SCOPED_TRACE(run == &module ? "module" : "GLSL text");
                for (std::uint32_t i = 0; i < Invocations; ++i)
                {
                    const Results expected = SizedAccessResults(table, std::size(table), i, inputs[i]);
                    for (std::uint32_t j = 0; j < 8; ++j)
                    {
                        // Stores are judged through the loads that follow them, since global,
                        // shared and local memory can all be observed that way.
                        EXPECT_EQ(run->Stored[i][j], expected[j]) << "R" << 8 + j << ", invocation " << i;
                    }
                }
            }
        }
    }
}

// Every invocation stores byte i of words 0-3 and half-word i of words 4-11
// of a common area, at once: the read-modify-write of one invocation may not
// lose another's. The shared form reads the words back after a barrier.
TEST_F(MemoryFormExecutionTest, SmallStoresOfManyInvocationsToOneWord)
{
    std::vector<Registers> inputs;
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        // The largest values are 0xAF and 0xBF0F for invocation 15, so each fits its byte or
        // half-word and identifies the invocation that wrote it.
        inputs.push_back({0xA0 + i, 0xB000 + 0x101 * i, 0, 0, 0, 0, 0, 0});
    }
    std::array<std::uint32_t, 12> expected{};
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        // Invocation 5 puts 0xA5 in byte 1 of word 1 and 0xB505 in the upper half of word 6. The
        // 16 invocations together cover all 12 words completely, so the initial contents do not
        // affect the result.
        expected[i / 4] |= (0xA0 + i) << (8 * (i % 4));
        expected[4 + i / 2] |= (0xB000 + 0x101 * i) << (16 * (i % 2));
    }
    for (bool global : {true, false})
    {
        SCOPED_TRACE(global ? "STG" : "STS");
        const InstEmitter store = global ? &InstEmit::Stg : &InstEmit::Sts;
        // Global: R24 = the buffer's address + i; shared: byte address i in R21.
        Words body = global ? RegionAddress(1) : Words{};
        // Adding the invocation number a second time gives 2 * i, and the offset 16 skips the byte
        // area: invocation 5 writes at byte 26. R28 is the high half of the address R27:R28 and
        // matters only for the global form.
        const Words tail = {
            Encode(store).Rd(0).Ra(global ? 24 : 21).Bits(48, 3, U8).Bit(45, global),
            Encode(&InstEmit::IaddR).Rd(27).Ra(21).Rb(global ? 24 : 21),
            Encode(&InstEmit::MovR).Rd(28).Rb(25),
            Encode(store).Rd(1).Ra(27).SignedBits(20, 24, 16).Bits(48, 3, U16).Bit(45, global),
            Encode(&InstEmit::Bar),
        };
        body.insert(body.end(), tail.begin(), tail.end());
        for (std::uint32_t k = 0; k < 8; ++k)
        {
            // Global results are taken from the buffer after the run, so the registers are only
            // cleared. The shared words have to be loaded, and the eight result registers hold
            // words 0-7.
            body.push_back(global ? Mov32i(8 + k, 0)
                                  : std::uint64_t{Encode(&InstEmit::Lds).Rd(8 + k).Ra(RZ).SignedBits(20, 24, 4 * k).Bits(
                                        48, 3, B32)});
        }
        ProgramRun module, text;
        RunBoth(body, inputs, std::vector<std::uint32_t>(12, 0), module, text, 48);
        if (HasFatalFailure())
        {
            return;
        }
        for (const ProgramRun* run : {&module, &text})
        {
            SCOPED_TRACE(run == &module ? "module" : "GLSL text");
            for (std::uint32_t w = 0; w < 8; ++w)
            {
                // After the barrier the invocations read the same shared words, so checking
                // invocation 0 is enough.
                const std::uint32_t got = global ? run->Memory.at(w) : run->Stored[0][w];
                EXPECT_EQ(got, expected[w]) << std::hex << "word " << w;
            }
            if (global)
            {
                for (std::uint32_t w = 8; w < 12; ++w)
                {
                    EXPECT_EQ(run->Memory.at(w), expected[w]) << std::hex << "word " << w;
                }
            }
        }
    }
}

// LDC of every size from constant buffer 1 (R0-R7 of each invocation, at
// byte 32 * invocation), at byte and half-word positions inside a word.
TEST_F(MemoryFormExecutionTest, ConstantLoadsOfEverySize)
{
    std::vector<Registers> inputs;
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        Registers r{};
        for (std::uint32_t j = 0; j < 8; ++j)
        {
            // The multiplication binds before the exclusive or, so R0 keeps its table value and
            // the other registers get a pattern that depends on j.
            r[j] = ValueAt(5 * i + j) ^ 0x80818283u * j;
        }
        inputs.push_back(r);
    }
    // The five bits at position 36 select constant buffer 1, and the offset is a signed byte count
    // of 16 bits.
    const auto ldc = [](std::uint32_t rd, std::uint32_t ra, std::int32_t offset, std::uint32_t size)
    { return Encode(&InstEmit::Ldc).Rd(rd).Ra(ra).SignedBits(20, 16, offset).Bits(36, 5, 1).Bits(48, 3, size); };
    struct Load
    {
        std::uint32_t Size;
        std::uint32_t Ra;
        std::int32_t Offset;
        std::uint32_t Rd;
    };
    // Together the loads fill R8-R15 exactly once, the 64-bit one taking both R14 and R15, so no
    // result register is left undefined.
    const Load loads[] = {
        {U8, 28, 0, 8}, {S8, 28, 4, 9}, {U16, 30, 8, 10}, {S16, 30, 12, 11},
        {B32, 20, 16, 12}, {S8, 28, 20, 13}, {B64, 20, 24, 14},
    };
    // R20 is the start of the invocation's 32-byte block. R28 adds the invocation number modulo 4
    // and R30 adds 0 or 2, so byte and half-word loads reach different positions inside a word.
    Words body = {
        Encode(&InstEmit::Lop32i).Rd(28).Ra(21).Imm32(3),
        Encode(&InstEmit::IaddR).Rd(28).Ra(28).Rb(20),
        Encode(&InstEmit::Lop32i).Rd(30).Ra(21).Imm32(1),
        Encode(&InstEmit::IaddR).Rd(30).Ra(30).Rb(30),
        Encode(&InstEmit::IaddR).Rd(30).Ra(30).Rb(20),
    };
    for (const Load& l : loads)
    {
        body.push_back(ldc(l.Rd, l.Ra, l.Offset, l.Size));
    }
    ProgramRun module, text;
    RunBoth(body, inputs, {}, module, text);
    if (HasFatalFailure())
    {
        return;
    }
    for (const ProgramRun* run : {&module, &text})
    {
        SCOPED_TRACE(run == &module ? "module" : "GLSL text");
        for (std::uint32_t i = 0; i < Invocations; ++i)
        {
            ByteMemory memory;
            memory.Bytes.assign(32, 0);
            std::memcpy(memory.Bytes.data(), inputs[i].data(), 32);
            std::array<std::uint32_t, 16> registers{};
            for (const Load& l : loads)
            {
                // The model holds a single block, so R20 counts as 0. For invocation 1 the U16
                // load reads bytes 10-11, the upper half of R2 = 0x1337537E, and R10 must be
                // 0x1337.
                const std::uint32_t base = l.Ra == 28 ? (i & 3) : l.Ra == 30 ? 2 * (i & 1) : 0;
                memory.Load(l.Size, base + static_cast<std::uint32_t>(l.Offset), registers.data() + l.Rd);
            }
            for (std::uint32_t j = 0; j < 8; ++j)
            {
                EXPECT_EQ(run->Stored[i][j], registers[8 + j]) << "R" << 8 + j << ", invocation " << i;
            }
        }
    }
}

} // namespace
