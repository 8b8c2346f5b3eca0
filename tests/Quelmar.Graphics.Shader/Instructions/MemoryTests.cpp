/*
 * Runs the guest's constant buffer, global, local, shared and atomic memory instructions through
 * their emitters and compares the results with small models of guest memory. A typical test
 * encodes instruction words with the builders below, emits them into an EmitterHarness, seeds the
 * interpreter's registers and memory, runs it, and then checks registers, memory and the notes
 * left on the accessor. Expected values come from ByteModel, Extend, GuestAddress and AtomicModel,
 * which compute them without using the emitters. Emission comes before seeding, because the local
 * and shared memory ids are read from the harness's resources after Emit. The last two tests leave
 * the harness aside: one calls emitters directly for non-compute stages, the other translates a
 * whole compute program and validates its SPIR-V.
 */
#include "support/EmitterHarness.h"
#include "support/SpirvTools.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsMemory.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/StorageKind.h"
#include "Quelmar.Graphics.Shader/OutputTopology.h"
#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using Quelmar::Graphics::Shader::ShaderStage;
using Quelmar::Graphics::Shader::Decoders::AtomOp;
using Quelmar::Graphics::Shader::Decoders::AtomSize;
using Quelmar::Graphics::Shader::Decoders::LsSize2;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Operation;
using Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;

// As an address or a source this register number stands for the constant 0, and as a destination
// it drops the value. Vectors that reach it stop there.
constexpr std::uint32_t RZ = 255;
// Put into registers and memory before a run, so that a place left untouched can be told from one
// that was written with zero.
constexpr std::uint32_t Sentinel = 0xDEADBEEF;

// The cast is needed because the enumeration has no name for this value. LDG takes it as a 128-bit
// load, while LDC and the other loads and stores tested here answer it with a note.
constexpr LsSize2 Size7 = static_cast<LsSize2>(7); // no size

template <typename E> constexpr std::uint32_t Field(E value)
{
    return static_cast<std::uint32_t>(value);
}

std::string SizeName(LsSize2 size)
{
    return Quelmar::Common::EnumToString(size);
}

// Registers one access moves.
std::uint32_t Registers(LsSize2 size)
{
    // The comparison depends on the order of the enumerators and takes in Size7 as well, so a load
    // of that size is expected to fill four registers.
    return size == LsSize2::B64 ? 2 : size >= LsSize2::B128 ? 4 : 1;
}

// Bytes of one register's element.
std::uint32_t ElementBytes(LsSize2 size)
{
    // B64 and B128 also give 4, because a vector is moved as one 32-bit word per register. Like
    // Registers, this depends on the 8-bit sizes coming first and the 16-bit sizes next.
    return size <= LsSize2::S8 ? 1 : size <= LsSize2::S16 ? 2 : 4;
}

// The value a load of `size` gives for the little-endian bytes `raw`.
std::uint32_t Extend(std::uint32_t raw, LsSize2 size)
{
    // Bits of raw above the element are dropped before extending, so a caller may pass more bytes
    // than the size needs.
    switch (size)
    {
    case LsSize2::U8:
        return raw & 0xFF;
    case LsSize2::S8:
        // Narrowing to eight bits makes bit 7 the sign, and widening copies it upwards: 0xF1
        // becomes 0xFFFFFFF1, where U8 would give 0xF1.
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(raw & 0xFF)));
    case LsSize2::U16:
        return raw & 0xFFFF;
    case LsSize2::S16:
        // The same for bit 15: 0x8000 becomes 0xFFFF8000, and 0x7FFF stays as it is.
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(raw & 0xFFFF)));
    default:
        // B32 and the single words of wider vectors need no extension.
        return raw;
    }
}

// Byte-addressed memory as the guest sees it; unwritten bytes hold a
// pattern of their address.
struct ByteModel
{
    // Holds just the bytes that were written; At works out the rest on demand, so a model needs no
    // set-up and no bounds.
    std::map<std::uint64_t, std::uint8_t> Bytes;

    std::uint8_t At(std::uint64_t address) const
    {
        auto found = Bytes.find(address);
        // Addresses 0 to 3 give 0x0B, 0x30, 0x55 and 0x7A, so the word at 0 reads 0x7A55300B. The
        // multiplier is odd, so the pattern repeats only after 256 bytes and an access that is a
        // few bytes off reads a different value.
        return found != Bytes.end() ? found->second : static_cast<std::uint8_t>(address * 37 + 11);
    }
    std::uint32_t Read(std::uint64_t address, std::uint32_t count) const
    {
        // Assembles the bytes with the lowest address in the lowest bits. The count must be at
        // most 4, since a fifth byte would shift a 32-bit value by 32, which is undefined.
        std::uint32_t value = 0;
        for (std::uint32_t i = 0; i < count; i++)
        {
            value |= static_cast<std::uint32_t>(At(address + i)) << (8 * i);
        }
        return value;
    }
    void Write(std::uint64_t address, std::uint32_t count, std::uint32_t value)
    {
        // Stores the low count bytes and ignores the rest of the value: 0x8091A2B3 with a count of
        // 2 writes 0xB3 and then 0xA2, leaving the next two addresses alone.
        for (std::uint32_t i = 0; i < count; i++)
        {
            Bytes[address + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
};

// Instruction words.
GuestWordEncoder Ldc(std::uint32_t rd, std::uint32_t ra, std::int32_t offset, std::uint32_t slot,
                     LsSize2 size, std::uint32_t mode = 0)
{
    // The byte offset is a signed 16-bit field. The mode decides where the slot comes from: the
    // tests expect 0 and 1 to use the slot field, and 2 and 3 to take a slot known only at run
    // time.
    return Encode(&InstEmit::Ldc)
        .Rd(rd)
        .Ra(ra)
        .SignedBits(20, 16, offset)
        .Bits(36, 5, slot)
        .Bits(44, 2, mode)
        .Bits(48, 3, Field(size));
}

// LDG and STG share this layout, so the emitter is a parameter. The offset is signed and 24 bits
// wide, and bit 45 is the extension bit that makes Ra the low half of a 64-bit address pair.
GuestWordEncoder GlobalAccess(Quelmar::Graphics::Shader::Decoders::InstEmitter emitter, std::uint32_t rd,
                              std::uint32_t ra, std::int32_t offset, LsSize2 size, bool e)
{
    return Encode(emitter).Rd(rd).Ra(ra).SignedBits(20, 24, offset).Bit(45, e).Bits(48, 3, Field(size));
}

// The layout of GlobalAccess without the extension bit, used for local and shared loads and stores
// alike. For a store, rd names the register that holds the data.
GuestWordEncoder LocalAccess(Quelmar::Graphics::Shader::Decoders::InstEmitter emitter, std::uint32_t rd,
                             std::uint32_t ra, std::int32_t offset, LsSize2 size)
{
    return Encode(emitter).Rd(rd).Ra(ra).SignedBits(20, 24, offset).Bits(48, 3, Field(size));
}

// Rb supplies the operand and Rd receives the old memory word. The type takes three bits and the
// operation four.
GuestWordEncoder Atom(std::uint32_t rd, std::uint32_t ra, std::uint32_t rb, std::int32_t offset, bool e,
                      AtomSize type, AtomOp op)
{
    return Encode(&InstEmit::Atom)
        .Rd(rd)
        .Ra(ra)
        .Rb(rb)
        .SignedBits(28, 20, offset)
        .Bit(48, e)
        .Bits(49, 3, Field(type))
        .Bits(52, 4, Field(op));
}

// A reduction returns nothing, so the Rd field names the operand instead of a result. The
// operation has just three bits here, which is why the tests skip operations that do not fit.
GuestWordEncoder Red(std::uint32_t rd, std::uint32_t ra, std::int32_t offset, bool e, AtomSize type,
                     AtomOp op)
{
    return Encode(&InstEmit::Red)
        .Rd(rd)
        .Ra(ra)
        .Bits(20, 3, Field(type))
        .Bits(23, 3, Field(op))
        .SignedBits(28, 20, offset)
        .Bit(48, e);
}

// The offset counts words, not bytes, so -3 moves back 12 bytes. The type is passed as a raw
// number because its field has two bits, fewer than ATOM's.
GuestWordEncoder Atoms(std::uint32_t rd, std::uint32_t ra, std::uint32_t rb, std::int32_t offset,
                       std::uint32_t type, AtomOp op)
{
    return Encode(&InstEmit::Atoms)
        .Rd(rd)
        .Ra(ra)
        .Rb(rb)
        .Bits(28, 2, type)
        .SignedBits(30, 22, offset)
        .Bits(52, 4, Field(op));
}

// Rb names a pair: the comparand in Rb and the new value in Rb + 1. The mode can put zero in place
// of one of them: mode 1 replaces the comparand, mode 2 the new value.
GuestWordEncoder AtomCas(std::uint32_t rd, std::uint32_t ra, std::uint32_t rb, bool e, std::uint32_t mode)
{
    return Encode(&InstEmit::AtomCas).Rd(rd).Ra(ra).Rb(rb).Bit(48, e).Bits(50, 2, mode);
}

// Counts operations as emitted, not as executed, so it shows how an access was built even when the
// final memory contents would be the same.
std::int32_t CountOperations(const EmitterHarness& h, Instruction inst, StorageKind kind)
{
    std::int32_t count = 0;
    for (const Operation* operation : h.Operations())
    {
        // Inst may carry bits outside the mask, so they are removed before comparing. The storage
        // kind must match exactly: a store to SharedMemory8 does not count as one to SharedMemory.
        if ((operation->Inst & Instruction::Mask) == inst && operation->StorageKind == kind)
        {
            count++;
        }
    }
    return count;
}

// Guest global memory of the interpreter, filled from a model around an
// address.
void FillGlobal(IrInterpreter& interpreter, const ByteModel& model, std::uint64_t address)
{
    // Covers 80 bytes, from 32 below the address to 47 above it. The loop ends on inequality, so a
    // window that starts below address 0 would still finish after 80 steps as the unsigned counter
    // wraps.
    for (std::uint64_t at = address - 32; at != address + 48; at++)
    {
        interpreter.SetGlobalBytes(at, std::vector<std::uint8_t>{model.At(at)});
    }
}

// The 64-bit address an access with the extension bit forms from a
// register pair and a signed offset; without it the address is 32 bits.
std::uint64_t GuestAddress(std::uint32_t low, std::uint32_t high, std::int32_t offset, bool e)
{
    if (!e)
    {
        // The high register plays no part and the sum wraps at 32 bits: 0x10 with offset -0x20
        // gives 0xFFFFFFF0.
        return static_cast<std::uint32_t>(low + static_cast<std::uint32_t>(offset));
    }
    // The offset is sign-extended to 64 bits before adding, so a borrow reaches the high word:
    // 5:0x00000010 with -0x20 gives 4:0xFFFFFFF0. Zero-extending it would carry upwards instead of
    // borrowing.
    return ((static_cast<std::uint64_t>(high) << 32) | low) +
           static_cast<std::uint64_t>(std::int64_t{offset});
}

// LDC

struct LdcFixture
{
    // Not slot 0, so an emitter that ignored the slot field would read a different buffer from the
    // one seeded here.
    static constexpr std::uint32_t Slot = 3;
    std::vector<std::uint8_t> Bytes;

    LdcFixture()
    {
        // The fixed seed gives the same 96 bytes on each run, so a failing case can be repeated.
        std::mt19937 rng(4021);
        for (int i = 0; i < 96; i++)
        {
            Bytes.push_back(static_cast<std::uint8_t>(rng()));
        }
        Bytes[3] = 0x80; // sign bits of the upper half of word 0
        // The first two cases read this byte at address 6: U8 must give 0xF1 and S8 0xFFFFFFF1.
        Bytes[6] = 0xF1;
    }

    std::uint32_t Read(std::uint64_t address, std::uint32_t count) const
    {
        std::uint32_t value = 0;
        for (std::uint32_t i = 0; i < count; i++)
        {
            std::uint64_t at = address + i;
            // Bounds are checked per byte, and bytes past the end read as 0. That is the result
            // expected of a guest load beyond the buffer.
            value |= (at < Bytes.size() ? static_cast<std::uint32_t>(Bytes[at]) : 0u) << (8 * i);
        }
        return value;
    }
};

TEST(MemoryEmitterTest, LdcReadsTheSlotAtRaPlusOffsetInEverySize)
{
    LdcFixture cbuf;
    struct Case
    {
        LsSize2 Size;
        std::uint32_t Ra;
        std::uint32_t RaValue;
        std::int32_t Offset;
    };
    // The buffer ends at 0x60. A 64-bit load at 0x5C therefore gets the last real word in R4 and 0
    // in R5, while a 32-bit load at 0x60 gets 0. Negative offsets are covered too, such as 0x30 -
    // 0x10, which reads at 0x20.
    const Case cases[] = {
        {LsSize2::U8, RZ, 0, 6},        {LsSize2::S8, RZ, 0, 6},    {LsSize2::U8, 1, 4, 3},
        {LsSize2::S8, 1, 2, 1},         {LsSize2::U16, 1, 0, 2},    {LsSize2::S16, RZ, 0, 2},
        {LsSize2::U16, 1, 0x20, -2},    {LsSize2::S16, 1, 8, 6},    {LsSize2::B32, RZ, 0, 0x10},
        {LsSize2::B32, 1, 0x30, -0x10}, {LsSize2::B32, 1, 0x24, 0}, {LsSize2::B64, 1, 0x10, 8},
        {LsSize2::B64, RZ, 0, 0x38},    {LsSize2::B32, 1, 0x60, 0}, // first word past the bytes
        {LsSize2::B64, 1, 0x5C, 0},                                 // second word past the bytes
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(SizeName(c.Size)) + " at " + std::to_string(c.RaValue) + " + " +
                     std::to_string(c.Offset));
        EmitterHarness h;
        h.Emit({Ldc(4, c.Ra, c.Offset, LdcFixture::Slot, c.Size)});
        h.Interpreter.SetConstantBuffer(LdcFixture::Slot, cbuf.Bytes);
        h.Interpreter.SetGpr(1, c.RaValue);
        // R6 lies one past the widest LDC load, a 64-bit one into R4 and R5, so it must keep its
        // sentinel in all cases.
        for (std::int32_t r = 4; r < 7; r++)
        {
            h.Interpreter.SetGpr(r, Sentinel);
        }
        h.Run();

        // Unsigned arithmetic makes a negative offset work by wrapping: 0x20 + 0xFFFFFFFE is 0x1E.
        std::uint64_t address = static_cast<std::uint32_t>(c.RaValue + static_cast<std::uint32_t>(c.Offset));
        std::uint32_t width = ElementBytes(c.Size);
        EXPECT_EQ(h.Interpreter.Gpr(4), Extend(cbuf.Read(address, width), c.Size));
        // R5 takes the second word of a 64-bit load; for any narrower size it must still hold the
        // sentinel.
        EXPECT_EQ(h.Interpreter.Gpr(5), c.Size == LsSize2::B64 ? cbuf.Read(address + 4, 4) : Sentinel);
        EXPECT_EQ(h.Interpreter.Gpr(6), Sentinel);
        EXPECT_TRUE(h.Accessor.Notes.empty());
    }
}

TEST(MemoryEmitterTest, LdcStopsAtRz)
{
    // Into RZ: the address arithmetic only. A 64-bit load into R254 loads
    // R254 alone.
    EmitterHarness h;
    h.Emit({Ldc(RZ, 1, 0, 2, LsSize2::B64)});
    // Both words would land on RZ, so no load may be emitted at all.
    EXPECT_EQ(CountOperations(h, Instruction::Load, StorageKind::ConstantBuffer), 0);

    h.Emit({Ldc(254, RZ, 4, 2, LsSize2::B64)});
    // One load instead of two, because the second word's destination would be register 255.
    EXPECT_EQ(CountOperations(h, Instruction::Load, StorageKind::ConstantBuffer), 1);
    // Offset 4 selects the second word, so R254 must receive 0x1234.
    h.Interpreter.SetConstantBufferWords(2, std::vector<std::uint32_t>{7, 0x1234, 9});
    h.Run();
    EXPECT_EQ(h.Interpreter.Gpr(254), 0x1234u);
}

TEST(MemoryEmitterTest, LdcWithASlotChosenAtRunTimeReadsZeroWithANote)
{
    for (std::uint32_t mode : {2u, 3u})
    {
        SCOPED_TRACE("address mode " + std::to_string(mode));
        EmitterHarness h;
        h.Emit({Ldc(4, 1, 0, 0, LsSize2::B64, mode)});
        // Both candidate slots hold nonzero words, so a result of 0 cannot have come from either
        // buffer.
        h.Interpreter.SetConstantBufferWords(0, std::vector<std::uint32_t>{5, 6, 7, 8});
        h.Interpreter.SetConstantBufferWords(1, std::vector<std::uint32_t>{5, 6, 7, 8});
        h.Interpreter.SetGpr(1, 0x10000); // slot 1, byte 0
        h.Interpreter.SetGpr(4, Sentinel);
        h.Interpreter.SetGpr(5, Sentinel);
        h.Run();
        // Both destination registers are written with 0 instead of keeping the sentinel, so later
        // guest code does not see stale values.
        EXPECT_EQ(h.Interpreter.Gpr(4), 0u);
        EXPECT_EQ(h.Interpreter.Gpr(5), 0u);
        // A single note is expected although the load covers two registers.
        EXPECT_EQ(h.Accessor.Notes,
                  std::vector<std::string>{
                      "LDC with a constant buffer chosen at run time is not supported; it reads 0."});
    }

    // Mode 1 reads the slot of the instruction.
    EmitterHarness h;
    // Offset 4 in slot 1 is the second word, 6. R1 is not set here, so the expected value depends
    // on registers starting at 0.
    h.Emit({Ldc(4, 1, 4, 1, LsSize2::B32, 1)});
    h.Interpreter.SetConstantBufferWords(1, std::vector<std::uint32_t>{5, 6, 7, 8});
    h.Run();
    EXPECT_EQ(h.Interpreter.Gpr(4), 6u);
    EXPECT_TRUE(h.Accessor.Notes.empty());
}

TEST(MemoryEmitterTest, LdcOf128BitsIsNotedAndEmitsNothing)
{
    // LDG accepts both of these sizes as 128-bit loads, but for LDC they are invalid.
    for (LsSize2 size : {LsSize2::B128, Size7})
    {
        EmitterHarness h;
        h.Emit({Ldc(4, 1, 0, 0, size)});
        EXPECT_EQ(h.Accessor.Notes,
                  std::vector<std::string>{"Invalid LDC size: " + std::string(SizeName(size)) + "."});
        h.Interpreter.SetGpr(4, Sentinel);
        h.Run();
        // Unlike a load from a slot chosen at run time, an invalid size leaves the destination as
        // it was and does not write 0.
        EXPECT_EQ(h.Interpreter.Gpr(4), Sentinel);
        EXPECT_EQ(CountOperations(h, Instruction::Load, StorageKind::ConstantBuffer), 0);
    }
}

// LDG, STG

struct GlobalCase
{
    LsSize2 Size;
    // With the extension bit the address is the pair High:Low; without it High is loaded into R11
    // but must not affect the access.
    bool E;
    std::uint32_t Low;
    std::uint32_t High;
    std::int32_t Offset;
};

// Sizes, with and without the extension bit, carries and borrows into the
// high word, and negative offsets.
const GlobalCase GlobalCases[] = {
    {LsSize2::B32, false, 0x1000, 0x77, 0x10},    // the high register is ignored
    {LsSize2::B32, false, 0x10, 0, -0x20},        // 32-bit addresses wrap
    {LsSize2::B32, true, 0x1000, 0x12, 0x10},     //
    {LsSize2::B32, true, 0xFFFFFFF0, 0x12, 0x20}, // carry into the high word
    {LsSize2::B32, true, 0x10, 5, -0x20},         // borrow from the high word
    {LsSize2::B32, true, 0x100, 5, -0x20},        // negative offset, no borrow
    {LsSize2::B64, true, 0xFFFFFFF8, 3, 0x10},    //
    {LsSize2::B64, false, 0x2000, 0, -8},         //
    {LsSize2::B128, true, 0x40, 1, -0x40},        // negative offset to a zero low word
    {Size7, true, 0x3000, 2, 0x30},               // the second 128-bit size
    {LsSize2::U8, true, 0x1003, 1, 0},            //
    {LsSize2::S8, false, 0x1001, 0, 0x20},        //
    {LsSize2::U16, true, 0xFFFFFFFE, 0, 4},       //
    {LsSize2::S16, true, 0x100, 9, -0x102},       //
    {LsSize2::S16, false, 0x2002, 0, 0},          //
};

// The access of R4 at R10:R11 + offset, over memory that holds the model's
// bytes around the address.
void EmitGlobalCase(EmitterHarness& h, Quelmar::Graphics::Shader::Decoders::InstEmitter emitter,
                    const GlobalCase& c, const ByteModel& model)
{
    h.Emit({GlobalAccess(emitter, 4, 10, c.Offset, c.Size, c.E)});
    // The bytes are placed around the address that GuestAddress computes, so an emitted address
    // that is off by a few bytes reads a different pattern and the comparison fails.
    FillGlobal(h.Interpreter, model, GuestAddress(c.Low, c.High, c.Offset, c.E));
    h.Interpreter.SetGpr(10, c.Low);
    h.Interpreter.SetGpr(11, c.High);
}

TEST(MemoryEmitterTest, LdgLoadsFromTheAddressItsFormsDescribe)
{
    for (const GlobalCase& c : GlobalCases)
    {
        SCOPED_TRACE(std::string(SizeName(c.Size)) + (c.E ? ".E " : " ") + std::to_string(c.Low) + ":" +
                     std::to_string(c.High) + " + " + std::to_string(c.Offset));
        ByteModel model;
        std::uint64_t address = GuestAddress(c.Low, c.High, c.Offset, c.E);
        EmitterHarness h;
        EmitGlobalCase(h, &InstEmit::Ldg, c, model);
        // Covers R4 to R8, one register more than a 128-bit load fills, so a load that runs on too
        // far is noticed.
        for (std::int32_t r = 4; r < 9; r++)
        {
            h.Interpreter.SetGpr(r, Sentinel);
        }
        h.Run();

        std::uint32_t count = Registers(c.Size);
        std::uint32_t width = ElementBytes(c.Size);
        for (std::uint32_t i = 0; i < 5; i++)
        {
            // Register i takes the element at address + 4 * i, and registers past the count keep
            // the sentinel. For S8 at 0x1001 + 0x20 the pattern byte at 0x1021 is 0xD0, so R4 must
            // be 0xFFFFFFD0.
            std::uint32_t expected =
                i < count ? Extend(model.Read(address + 4 * i, width), c.Size) : Sentinel;
            EXPECT_EQ(h.Interpreter.Gpr(4 + static_cast<std::int32_t>(i)), expected) << "R" << 4 + i;
        }
        EXPECT_TRUE(h.Accessor.Notes.empty());
    }
}

TEST(MemoryEmitterTest, StgStoresAtTheAddressItsFormsDescribe)
{
    for (const GlobalCase& c : GlobalCases)
    {
        // A store of this size writes nothing, unlike the load, and has its own test below.
        if (c.Size == Size7)
        {
            continue;
        }
        SCOPED_TRACE(std::string(SizeName(c.Size)) + (c.E ? ".E " : " ") + std::to_string(c.Low) + ":" +
                     std::to_string(c.High) + " + " + std::to_string(c.Offset));
        ByteModel model;
        std::uint64_t address = GuestAddress(c.Low, c.High, c.Offset, c.E);
        EmitterHarness h;
        EmitGlobalCase(h, &InstEmit::Stg, c, model);
        for (std::uint32_t i = 0; i < 4; i++)
        {
            // The registers differ in all their bytes, 0x8091A2B3 and then 0x8192A3B4, so a
            // swapped or repeated register shows. All four are set, but just those the size covers
            // go into the model; a store that takes too many then disagrees with it.
            std::uint32_t value = 0x8091A2B3u + 0x01010101u * i;
            h.Interpreter.SetGpr(4 + static_cast<std::int32_t>(i), value);
            if (i < Registers(c.Size))
            {
                model.Write(address + 4 * i, ElementBytes(c.Size), value);
            }
        }
        h.Run();

        // Compares the whole seeded window and not just the stored bytes, so a narrow store that
        // overwrites its neighbours is caught as well.
        for (std::uint64_t at = address - 32; at != address + 48; at++)
        {
            ASSERT_EQ(h.Interpreter.GlobalByte(at), model.At(at)) << "byte " << at - address;
        }
    }
}

TEST(MemoryEmitterTest, GlobalAccessesThroughRzUseAddressZero)
{
    // RZ is the constant 0 (never a register read), high word included; a
    // negative offset reaches below zero in 64 bits.
    for (bool e : {false, true})
    {
        // With -0x40 the extended form must reach 0xFFFFFFFFFFFFFFC0, while the 32-bit form stops
        // at 0xFFFFFFC0.
        for (std::int32_t offset : {0x40, -0x40})
        {
            SCOPED_TRACE(std::string(e ? "E " : "") + std::to_string(offset));
            std::uint64_t address = GuestAddress(0, 0, offset, e);
            EmitterHarness h;
            // The store goes 8 bytes further on, just behind the 64-bit load, so the two accesses
            // do not overlap and can share one run.
            h.Emit({GlobalAccess(&InstEmit::Ldg, 4, RZ, offset, LsSize2::B64, e),
                    GlobalAccess(&InstEmit::Stg, 6, RZ, offset + 8, LsSize2::B32, e)});
            h.Interpreter.SetPredicate(0, true);
            h.Interpreter.SetGlobalWord(address, 0x11111111);
            h.Interpreter.SetGlobalWord(address + 4, 0x22222222);
            h.Interpreter.SetGpr(6, 0x33333333);
            h.Run();
            EXPECT_EQ(h.Interpreter.Gpr(4), 0x11111111u);
            EXPECT_EQ(h.Interpreter.Gpr(5), 0x22222222u);
            EXPECT_EQ(h.Interpreter.GlobalWord(address + 8), 0x33333333u);
        }
    }
}

TEST(MemoryEmitterTest, GlobalVectorsStopAtRz)
{
    // Loads into R253 fill R253 and R254; a 64-bit store from R254 stores
    // R254 and RZ; one from RZ stores zeros.
    EmitterHarness h;
    h.Emit({GlobalAccess(&InstEmit::Ldg, 253, 10, 0, LsSize2::B128, true),
            GlobalAccess(&InstEmit::Stg, 254, 10, 0x100, LsSize2::B64, true),
            GlobalAccess(&InstEmit::Stg, RZ, 10, 0x108, LsSize2::B64, true)});
    // Two loads, not four: the words meant for registers 255 and beyond are not fetched.
    EXPECT_EQ(CountOperations(h, Instruction::Load, StorageKind::GlobalMemory), 2);
    h.Interpreter.SetGpr(10, 0x1000);
    for (std::uint32_t i = 0; i < 4; i++)
    {
        h.Interpreter.SetGlobalWord(0x1000 + 4 * i, 0x100 + i);
    }
    // Nonzero contents make the zeros stored from RZ visible; memory that already held 0 would
    // hide a missing store.
    for (std::uint32_t at = 0x1100; at < 0x1110; at += 4)
    {
        h.Interpreter.SetGlobalWord(at, Sentinel);
    }
    h.Run();
    EXPECT_EQ(h.Interpreter.Gpr(253), 0x100u);
    EXPECT_EQ(h.Interpreter.Gpr(254), 0x101u);
    // This is the word the load has just put into R254, so the check also depends on the store
    // running after the load.
    EXPECT_EQ(h.Interpreter.GlobalWord(0x1100), 0x101u);
    EXPECT_EQ(h.Interpreter.GlobalWord(0x1104), 0u);
    EXPECT_EQ(h.Interpreter.GlobalWord(0x1108), 0u);
    EXPECT_EQ(h.Interpreter.GlobalWord(0x110C), 0u);
}

TEST(MemoryEmitterTest, StgOfSize7IsNotedAndStoresNothing)
{
    EmitterHarness h;
    h.Emit({GlobalAccess(&InstEmit::Stg, 4, 10, 0, Size7, true)});
    // The size appears as a number because the value has no name.
    EXPECT_EQ(h.Accessor.Notes, std::vector<std::string>{"Invalid store size: 7."});
    EXPECT_EQ(CountOperations(h, Instruction::Store, StorageKind::GlobalMemory), 0);
}

// LDL, STL, LDS, STS

struct WordMemoryCase
{
    const char* Name;
    Quelmar::Graphics::Shader::Decoders::InstEmitter Load;
    Quelmar::Graphics::Shader::Decoders::InstEmitter Store;
    // The kind used for whole words. Small shared stores use SharedMemory8 and SharedMemory16
    // instead, so counts by this kind suit 32-bit and wider accesses.
    StorageKind Kind;
};

// Local and shared memory obey the same rules for size, offset and RZ, so the tests that loop over
// this table check both with one body.
const WordMemoryCase WordMemories[] = {
    {"local", &InstEmit::Ldl, &InstEmit::Stl, StorageKind::LocalMemory},
    {"shared", &InstEmit::Lds, &InstEmit::Sts, StorageKind::SharedMemory},
};

// Called after Emit, and the tests that seed each size assert that the id is not negative before
// they use it.
std::int32_t MemoryId(EmitterHarness& h, StorageKind kind)
{
    return kind == StorageKind::LocalMemory ? h.Resources().LocalMemoryId() : h.Resources().SharedMemoryId();
}

// Every size at aligned byte addresses, from a register plus a signed offset.
struct LocalCase
{
    LsSize2 Size;
    std::uint32_t RaValue;
    std::int32_t Offset;
};

// The accesses must stay inside the 32 words that the test seeds, that is below byte 0x80. S8 at
// 0x20 - 5 reads byte 0x1B, the top byte of word 6, which checks that a byte is picked from the
// right place in its word.
const LocalCase LocalCases[] = {
    {LsSize2::U8, 0x10, 0},      {LsSize2::U8, 0x10, 3},      {LsSize2::S8, 0x12, 1},
    {LsSize2::S8, 0x20, -5},     {LsSize2::U16, 0x10, 2},     {LsSize2::S16, 0x16, 0},
    {LsSize2::S16, 0x30, -0x10}, {LsSize2::B32, 0x18, 4},     {LsSize2::B32, 0x40, -0x20},
    {LsSize2::B64, 0x20, 8},     {LsSize2::B128, 0x10, 0x10}, {LsSize2::B128, 0x40, -0x30},
};

TEST(MemoryEmitterTest, LocalAndSharedLoadsAndStoresAgreeWithByteMemory)
{
    for (const WordMemoryCase& memory : WordMemories)
    {
        for (const LocalCase& c : LocalCases)
        {
            SCOPED_TRACE(std::string(memory.Name) + " " + SizeName(c.Size) + " at " +
                         std::to_string(c.RaValue) + " + " + std::to_string(c.Offset));
            ByteModel model;
            std::vector<std::uint32_t> words;
            // Memory is seeded in words, so the model's bytes are packed four at a time; word 0
            // becomes 0x7A55300B.
            for (std::uint32_t w = 0; w < 32; w++)
            {
                words.push_back(model.Read(4 * w, 4));
            }
            std::uint32_t address = c.RaValue + static_cast<std::uint32_t>(c.Offset);
            std::uint32_t count = Registers(c.Size);
            std::uint32_t width = ElementBytes(c.Size);

            // The load, then the store of new values at the same address.
            EmitterHarness h;
            // The load comes first and must see the pattern, before the store replaces it at the
            // same address. Separate registers, from R4 and from R12, keep the loaded values apart
            // from the stored ones.
            h.Emit({LocalAccess(memory.Load, 4, 1, c.Offset, c.Size),
                    LocalAccess(memory.Store, 12, 1, c.Offset, c.Size)});
            std::int32_t id = MemoryId(h, memory.Kind);
            ASSERT_GE(id, 0);
            h.Interpreter.SetMemoryWords(memory.Kind, id, words);
            h.Interpreter.SetGpr(1, c.RaValue);
            for (std::uint32_t i = 0; i < 5; i++)
            {
                h.Interpreter.SetGpr(4 + static_cast<std::int32_t>(i), Sentinel);
            }
            for (std::uint32_t i = 0; i < 4; i++)
            {
                // The values go down from 0xC0D1E2F3 to 0xB0C1D2E3 and so on. All four registers
                // are set, whatever the size, so a store that takes too many changes a word the
                // model leaves alone.
                std::uint32_t value = 0xC0D1E2F3u - 0x10101010u * i;
                h.Interpreter.SetGpr(12 + static_cast<std::int32_t>(i), value);
            }
            h.Run();

            // The loaded registers are checked before the model takes the new values; updating it
            // first would compare the load with data stored after it.
            for (std::uint32_t i = 0; i < 5; i++)
            {
                std::uint32_t expected =
                    i < count ? Extend(model.Read(address + 4 * i, width), c.Size) : Sentinel;
                EXPECT_EQ(h.Interpreter.Gpr(4 + static_cast<std::int32_t>(i)), expected) << "R" << 4 + i;
            }
            for (std::uint32_t i = 0; i < count; i++)
            {
                model.Write(address + 4 * i, width, 0xC0D1E2F3u - 0x10101010u * i);
            }
            // Checks all seeded words, including the bytes next to a narrow store in the same
            // word, which must survive.
            for (std::uint32_t w = 0; w < 32; w++)
            {
                ASSERT_EQ(h.Interpreter.MemoryWord(memory.Kind, id, w), model.Read(4 * w, 4)) << "word " << w;
            }
            EXPECT_TRUE(h.Accessor.Notes.empty());
        }
    }
}

// The guest faults on a halfword at an odd address; the local store must still
// rewrite only its word, without a bit-field insert past bit 31 (undefined on the host).
TEST(MemoryEmitterTest, MisalignedHalfwordLocalStoresStayInsideTheirWord)
{
    const std::vector<std::uint32_t> before = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    // Address 1 puts the halfword at bits 8 to 23, which still fits. Addresses 3 and 7 start it at
    // bit 24, where 16 bits would run to bit 39 and past the end of the word.
    for (std::uint32_t address : {1u, 3u, 7u})
    {
        SCOPED_TRACE("16-bit local store at " + std::to_string(address));
        EmitterHarness h;
        h.Emit({LocalAccess(&InstEmit::Stl, 12, 1, 0, LsSize2::U16)});
        std::int32_t id = h.Resources().LocalMemoryId();
        ASSERT_GE(id, 0);
        h.Interpreter.SetMemoryWords(StorageKind::LocalMemory, id, before);
        h.Interpreter.SetGpr(1, address);
        h.Interpreter.SetGpr(12, 0x7E57);
        h.Run();
        // The interpreter counts bit-field operations whose range leaves the word, and none may
        // have happened.
        EXPECT_EQ(h.Interpreter.UndefinedBitfields(), 0);
        for (std::uint32_t w = 0; w < before.size(); w++)
        {
            // The addressed word is left unchecked, as a misaligned store has no agreed result
            // there; the other words must be unchanged.
            if (w != address / 4)
            {
                EXPECT_EQ(h.Interpreter.MemoryWord(StorageKind::LocalMemory, id, w), before[w]) << "word " << w;
            }
        }
    }
}

TEST(MemoryEmitterTest, SmallSharedStoresAddressBytesAndSmallLocalStoresRewriteTheirWord)
{
    EmitterHarness h;
    h.Emit({LocalAccess(&InstEmit::Sts, 2, 1, 1, LsSize2::U8),
            LocalAccess(&InstEmit::Sts, 2, 1, 6, LsSize2::S16),
            LocalAccess(&InstEmit::Stl, 2, 1, 1, LsSize2::U8)});
    // A small shared store must be a true byte or halfword store. Loading the word, changing part
    // of it and storing it back could lose a write that another invocation makes to a neighbouring
    // byte in between.
    EXPECT_EQ(CountOperations(h, Instruction::Store, StorageKind::SharedMemory8), 1);
    EXPECT_EQ(CountOperations(h, Instruction::Store, StorageKind::SharedMemory16), 1);
    EXPECT_EQ(CountOperations(h, Instruction::Store, StorageKind::SharedMemory), 0);
    // Local memory belongs to one invocation, so the word can be loaded, have its byte replaced
    // and be stored back: one load and one store.
    EXPECT_EQ(CountOperations(h, Instruction::Load, StorageKind::LocalMemory), 1);
    EXPECT_EQ(CountOperations(h, Instruction::Store, StorageKind::LocalMemory), 1);
}

TEST(MemoryEmitterTest, LocalAndSharedVectorsStopAtRz)
{
    for (const WordMemoryCase& memory : WordMemories)
    {
        SCOPED_TRACE(memory.Name);
        // A 128-bit load into R253 fills R253 and R254. A 64-bit store from
        // R254 stores R254 and RZ; from RZ it stores zeros.
        EmitterHarness h;
        h.Emit({LocalAccess(memory.Load, 253, RZ, 0, LsSize2::B128),
                LocalAccess(memory.Store, 254, RZ, 0x20, LsSize2::B64),
                LocalAccess(memory.Store, RZ, RZ, 0x28, LsSize2::B64)});
        // R253 and R254 need one load each; the other two words of the 128-bit vector have nowhere
        // to go.
        EXPECT_EQ(CountOperations(h, Instruction::Load, memory.Kind), 2);
        std::int32_t id = MemoryId(h, memory.Kind);
        // Words 8 to 11, the targets of the stores at 0x20 and 0x28, start as 9 so that stored
        // zeros can be seen.
        h.Interpreter.SetMemoryWords(memory.Kind, id,
                                     std::vector<std::uint32_t>{1, 2, 3, 4, 0, 0, 0, 0, 9, 9, 9, 9});
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(253), 1u);
        EXPECT_EQ(h.Interpreter.Gpr(254), 2u);
        // The load has already put word 1, with the value 2, into R254 by the time the store reads
        // it.
        EXPECT_EQ(h.Interpreter.MemoryWord(memory.Kind, id, 8), 2u);
        EXPECT_EQ(h.Interpreter.MemoryWord(memory.Kind, id, 9), 0u);
        EXPECT_EQ(h.Interpreter.MemoryWord(memory.Kind, id, 10), 0u);
        EXPECT_EQ(h.Interpreter.MemoryWord(memory.Kind, id, 11), 0u);
    }
}

TEST(MemoryEmitterTest, LocalAndSharedAccessesOfSize7AreNoted)
{
    for (const WordMemoryCase& memory : WordMemories)
    {
        SCOPED_TRACE(memory.Name);
        EmitterHarness h;
        h.Emit({LocalAccess(memory.Load, 4, 1, 0, Size7), LocalAccess(memory.Store, 4, 1, 0, Size7)});
        // One note per instruction, in the order in which they were emitted.
        EXPECT_EQ(h.Accessor.Notes,
                  (std::vector<std::string>{"Invalid load size: 7.", "Invalid store size: 7."}));
        EXPECT_EQ(CountOperations(h, Instruction::Load, memory.Kind), 0);
        EXPECT_EQ(CountOperations(h, Instruction::Store, memory.Kind), 0);
    }
}

// ATOM, RED, ATOMS, ATOM.CAS

// The 32-bit atomic operations the host has: the new memory word for the
// old word and the operand.
std::uint32_t AtomicModel(AtomOp op, AtomSize type, std::uint32_t old, std::uint32_t value)
{
    auto s = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
    // The sign matters for Min and Max alone: with 7 and 0x80000001 the signed minimum is
    // 0x80000001 and the unsigned one is 7. Add and the bitwise operations give the same bits
    // either way.
    bool isSigned = type == AtomSize::S32;
    switch (op)
    {
    case AtomOp::Add:
        // Add is the one operation with a float form here; the words are reinterpreted as floats,
        // not converted.
        if (type == AtomSize::F32FtzRn)
        {
            return std::bit_cast<std::uint32_t>(std::bit_cast<float>(old) + std::bit_cast<float>(value));
        }
        return old + value;
    case AtomOp::Min:
        return isSigned ? static_cast<std::uint32_t>(std::min(s(old), s(value))) : std::min(old, value);
    case AtomOp::Max:
        return isSigned ? static_cast<std::uint32_t>(std::max(s(old), s(value))) : std::max(old, value);
    case AtomOp::And:
        return old & value;
    case AtomOp::Or:
        return old | value;
    case AtomOp::Xor:
        return old ^ value;
    case AtomOp::Exch:
        return value;
    case AtomOp::Inc: // wraps at the operand, unsigned
        // 5 with operand 9 gives 6, while 5 with operand 5 goes back to 0.
        return old >= value ? 0 : old + 1;
    case AtomOp::Dec:
        // 0 with operand 4 restarts at 4, and an old value above the operand does the same:
        // 0xFFFFFFF0 with operand 3 gives 3. In between it counts down, so 7 with 0x80000001 gives
        // 6.
        return old == 0 || old > value ? value : old - 1;
    default:
        // An operation without a model fails the test instead of quietly comparing against the old
        // value.
        ADD_FAILURE() << "no model for operation " << Field(op);
        return old;
    }
}

struct AtomicValues
{
    std::uint32_t Old;
    std::uint32_t Value;
};

// The pairs reach the special cases: equal values wrap Inc, an old value of 0 restarts Dec, values
// with the top bit set separate signed from unsigned order, and two 0xFFFFFFFF words overflow an
// addition to 0xFFFFFFFE.
const AtomicValues IntegerValues[] = {{5, 9},          {0xFFFFFFF0, 3},         {7, 0x80000001},
                                     {0x12345678, 0x0F0F0F0F}, {5, 5}, {0, 4}, {0xFFFFFFFF, 0xFFFFFFFF}};

TEST(MemoryEmitterTest, AtomAndRedApplyTheirOperationToGlobalMemory)
{
    struct Form
    {
        AtomOp Op;
        AtomSize Type;
    };
    std::vector<Form> forms;
    for (AtomOp op : {AtomOp::Add, AtomOp::Min, AtomOp::Max, AtomOp::Inc, AtomOp::Dec, AtomOp::And, AtomOp::Or,
                      AtomOp::Xor, AtomOp::Exch})
    {
        forms.push_back({op, AtomSize::U32});
        forms.push_back({op, AtomSize::S32});
    }
    forms.push_back({AtomOp::Add, AtomSize::F32FtzRn});

    for (const Form& form : forms)
    {
        for (bool isRed : {false, true})
        {
            if (isRed && form.Op == AtomOp::Exch)
            {
                continue; // no reduction form
            }
            for (const AtomicValues& v : IntegerValues)
            {
                // Float runs keep the old value at 1.5 and derive the operand from the integer
                // pair: 9 becomes -2.25, and the sum must be -0.75.
                std::uint32_t old =
                    form.Type == AtomSize::F32FtzRn ? std::bit_cast<std::uint32_t>(1.5f) : v.Old;
                std::uint32_t value = form.Type == AtomSize::F32FtzRn
                                          ? std::bit_cast<std::uint32_t>(-0.25f * v.Value)
                                          : v.Value;
                SCOPED_TRACE((isRed ? "RED op " : "ATOM op ") + Quelmar::Common::EnumToString(form.Op) +
                             " type " + Quelmar::Common::EnumToString(form.Type) + " old " +
                             std::to_string(old) + " value " + std::to_string(value));
                // R10:R11 + 0x18 carries into the high word.
                const std::uint64_t address = 0x8'00000008;
                EmitterHarness h;
                // R2 holds the operand in both forms, through the Rb field for ATOM and the Rd
                // field for RED. Only ATOM names R4, as the place for the old value.
                h.Emit({isRed ? Red(2, 10, 0x18, true, form.Type, form.Op)
                              : Atom(4, 10, 2, 0x18, true, form.Type, form.Op)});
                // 7:0xFFFFFFF0 plus 0x18 is 8:0x00000008, so an address that lost the carry would
                // miss the seeded word.
                h.Interpreter.SetGpr(10, 0xFFFFFFF0);
                h.Interpreter.SetGpr(11, 7);
                h.Interpreter.SetGpr(2, value);
                h.Interpreter.SetGpr(4, Sentinel);
                h.Interpreter.SetGlobalWord(address, old);
                h.Run();
                EXPECT_EQ(h.Interpreter.GlobalWord(address), AtomicModel(form.Op, form.Type, old, value));
                // RED returns nothing, so R4 keeps its sentinel, whereas ATOM must return the word
                // from before the operation.
                EXPECT_EQ(h.Interpreter.Gpr(4), isRed ? Sentinel : old);
                EXPECT_EQ(h.Interpreter.Gpr(2), value);
                EXPECT_TRUE(h.Accessor.Notes.empty());
            }
        }
    }
}

TEST(MemoryEmitterTest, AtomicsWithoutAHostFormAreNotedAndYieldZero)
{
    struct Case
    {
        AtomOp Op;
        AtomSize Type;
        const char* Note;
    };
    // The 64-bit and packed half-float types are refused, as is a float with any operation here
    // other than Add. The last case has both an unknown operation and a 64-bit type, and its note
    // names the operation, so the operation is judged first.
    const Case cases[] = {
        {AtomOp::Min, AtomSize::U64, "Invalid reduction type: U64."},
        {AtomOp::Add, AtomSize::S64, "Invalid reduction type: S64."},
        {AtomOp::Add, AtomSize::F16x2FtzRn, "Invalid reduction type: F16x2FtzRn."},
        {AtomOp::Max, AtomSize::F32FtzRn, "Invalid reduction type: F32FtzRn."},
        {AtomOp::Exch, AtomSize::F32FtzRn, "Invalid reduction type: F32FtzRn."},
        {AtomOp::And, static_cast<AtomSize>(6), "Invalid reduction type: 6."},
        {AtomOp::Inc, AtomSize::U64, "Invalid reduction type: U64."},
        {AtomOp::Dec, AtomSize::F32FtzRn, "Invalid reduction type: F32FtzRn."},
        {AtomOp::Safeadd, AtomSize::U32, "Invalid atomic operation: Safeadd."},
        {static_cast<AtomOp>(9), AtomSize::U32, "Invalid atomic operation: 9."},
        {static_cast<AtomOp>(15), AtomSize::U64, "Invalid atomic operation: 15."},
    };
    for (const Case& c : cases)
    {
        for (bool isRed : {false, true})
        {
            if (isRed && c.Op > AtomOp::Xor)
            {
                continue; // the reduction's operation field has three bits
            }
            SCOPED_TRACE(std::string(isRed ? "RED " : "ATOM ") + c.Note);
            EmitterHarness h;
            h.Emit({isRed ? Red(2, 10, 0, false, c.Type, c.Op) : Atom(4, 10, 2, 0, false, c.Type, c.Op)});
            h.Interpreter.SetGpr(10, 0x100);
            h.Interpreter.SetGpr(2, 3);
            h.Interpreter.SetGpr(4, Sentinel);
            h.Interpreter.SetGlobalWord(0x100, 0x55);
            h.Run();
            EXPECT_EQ(h.Accessor.Notes, std::vector<std::string>{c.Note});
            // A refused operation must leave memory alone. ATOM still writes its result register,
            // with 0, so that it does not keep an old value.
            EXPECT_EQ(h.Interpreter.GlobalWord(0x100), 0x55u);
            EXPECT_EQ(h.Interpreter.Gpr(4), isRed ? Sentinel : 0u);
        }
    }
}

TEST(MemoryEmitterTest, AtomsApplyTheirOperationToSharedWords)
{
    for (AtomOp op : {AtomOp::Add, AtomOp::Min, AtomOp::Max, AtomOp::Inc, AtomOp::Dec, AtomOp::And, AtomOp::Or,
                      AtomOp::Xor, AtomOp::Exch})
    {
        for (AtomSize type : {AtomSize::U32, AtomSize::S32})
        {
            for (const AtomicValues& v : IntegerValues)
            {
                SCOPED_TRACE(Quelmar::Common::EnumToString(op) + " " + Quelmar::Common::EnumToString(type) +
                             " old " + std::to_string(v.Old) + " value " + std::to_string(v.Value));
                // Byte address 0x2B: word 10, then 3 words back.
                EmitterHarness h;
                // The low two bits of the byte address are dropped: 0x2B / 4 is word 10, and 10 -
                // 3 is word 7, the one seeded below.
                h.Emit({Atoms(4, 1, 2, -3, Field(type), op)});
                std::int32_t id = h.Resources().SharedMemoryId();
                ASSERT_GE(id, 0);
                h.Interpreter.SetMemoryWord(StorageKind::SharedMemory, id, 7, v.Old);
                h.Interpreter.SetGpr(1, 0x2B);
                h.Interpreter.SetGpr(2, v.Value);
                h.Run();
                EXPECT_EQ(h.Interpreter.MemoryWord(StorageKind::SharedMemory, id, 7),
                          AtomicModel(op, type, v.Old, v.Value));
                EXPECT_EQ(h.Interpreter.Gpr(4), v.Old);
                EXPECT_TRUE(h.Accessor.Notes.empty());
            }
        }
    }

    // The size field's 64-bit encodings.
    const char* const notes[] = {"Invalid reduction type: U64.", "Invalid reduction type: S64."};
    // Field value 2 selects U64 and 3 selects S64, which the index field - 2 maps onto the two
    // notes. Like ATOM, a refused ATOMS writes 0 to its result.
    for (std::uint32_t field : {2u, 3u})
    {
        EmitterHarness h;
        h.Emit({Atoms(4, 1, 2, 0, field, AtomOp::Add)});
        h.Interpreter.SetGpr(4, Sentinel);
        h.Run();
        EXPECT_EQ(h.Accessor.Notes, std::vector<std::string>{notes[field - 2]});
        EXPECT_EQ(h.Interpreter.Gpr(4), 0u);
    }
}

TEST(MemoryEmitterTest, AtomCasComparesAndSwapsWhatItsModeAndRbSay)
{
    struct Case
    {
        std::uint32_t Rb;
        std::uint32_t Mode;
        std::uint32_t Comparand;
        std::uint32_t NewValue;
    };
    // R6 = 40, R7 = 70.
    const Case cases[] = {
        {6, 0, 40, 70}, {6, 1, 0, 70}, {6, 2, 40, 0}, {6, 3, 40, 70}, {RZ, 0, 0, 0}, {RZ, 1, 0, 0},
    };
    for (const Case& c : cases)
    {
        // 0 matches a zero comparand, 40 matches R6 and 41 matches neither, so both a swap and a
        // refusal are tried in each mode that reads R6.
        for (std::uint32_t old : {0u, 40u, 41u})
        {
            SCOPED_TRACE("Rb " + std::to_string(c.Rb) + " mode " + std::to_string(c.Mode) + " old " +
                         std::to_string(old));
            EmitterHarness h;
            h.Emit({AtomCas(4, 10, c.Rb, true, c.Mode)});
            h.Interpreter.SetGpr(10, 0x20);
            h.Interpreter.SetGpr(11, 1);
            h.Interpreter.SetGpr(6, 40);
            h.Interpreter.SetGpr(7, 70);
            // R11:R10 is 1:0x20, so the extension bit has to bring in the high word to reach this
            // address.
            h.Interpreter.SetGlobalWord(0x1'00000020, old);
            h.Run();
            // In mode 1 an old value of 0 becomes 70, and in mode 2 an old value of 40 becomes 0.
            // With Rb = RZ comparand and new value are both 0, so memory stays the same whether or
            // not they match.
            EXPECT_EQ(h.Interpreter.GlobalWord(0x1'00000020), old == c.Comparand ? c.NewValue : old);
            // The old word is returned whether or not the swap took place.
            EXPECT_EQ(h.Interpreter.Gpr(4), old);
        }
    }
}

// Shared memory outside compute programs.
TEST(MemoryEmitterTest, SharedMemoryInstructionsAreNotedOutsideComputePrograms)
{
    namespace Shader = Quelmar::Graphics::Shader;
    struct Form
    {
        const char* Name;
        Shader::Decoders::InstEmitter Emitter;
        std::uint64_t Word;
    };
    const Form forms[] = {
        {"Atoms", &InstEmit::Atoms, Atoms(4, 1, 2, 0, 0, AtomOp::Add)},
        {"Lds", &InstEmit::Lds, LocalAccess(&InstEmit::Lds, 4, 1, 0, LsSize2::B32)},
        {"Sts", &InstEmit::Sts, LocalAccess(&InstEmit::Sts, 4, 1, 0, LsSize2::B32)},
    };
    // The name is paired with the stage because it is part of the expected note.
    const std::pair<ShaderStage, const char*> stages[] = {
        {ShaderStage::Vertex, "Vertex"},
        {ShaderStage::TessellationControl, "TessellationControl"},
        {ShaderStage::TessellationEvaluation, "TessellationEvaluation"},
        {ShaderStage::Geometry, "Geometry"},
        {ShaderStage::Fragment, "Fragment"},
    };
    for (const auto& [stage, stageName] : stages)
    {
        for (const Form& form : forms)
        {
            SCOPED_TRACE(std::string(form.Name) + " in " + stageName);
            FakeGpuAccessor accessor;
            Shader::Translation::ShaderDefinitions definitions(stage, accessor.GraphicsState, false, 1,
                                                               Shader::OutputTopology::PointList, 0, {}, 0,
                                                               false, false, true);
            Shader::Translation::TranslatorContext translation(
                std::make_unique<Quelmar::Common::Arena>(), definitions, accessor, 0, 0, 0,
                Shader::Decoders::DecodedProgram(accessor),
                Shader::Translation::TranslationOptions{Shader::Translation::TargetLanguage::Spirv, 1,
                                                        Shader::Translation::TranslationFlags::None});
            // Opened before the context is built and alive until the end of the iteration, so it
            // covers the emitter call.
            Quelmar::Common::ArenaScope scope(translation.Arena());
            Shader::Translation::EmitterContext context;
            // The context is filled by hand with what the emitter is given here, the translator
            // context and the raw instruction word, because the stage under test is set through
            // the definitions above.
            context.TranslatorContext = &translation;
            context.CurrentOp.RawOpCode = form.Word;
            form.Emitter(context);
            EXPECT_EQ(accessor.Notes,
                      std::vector<std::string>{std::string(form.Name) + " instruction is not valid on \"" +
                                               stageName + "\" stage."});
            // The instruction must stop at the note and add nothing to the program, not even
            // address arithmetic.
            EXPECT_EQ(context.OperationsCount(), 0);
        }
    }
}

// Every form through the whole translation: a valid module and no note of
// an unimplemented instruction. Global accesses have no storage buffer to
// map onto yet and are noted as such.
TEST(MemoryEmitterTest, EveryFormTranslatesIntoAValidModule)
{
    std::vector<std::uint64_t> words;
    for (std::int32_t n = 0; n <= 7; n++)
    {
        LsSize2 size = static_cast<LsSize2>(n);
        // LDC has no size above 64 bits, so wider ones are left to the test of invalid sizes.
        if (size > LsSize2::B64)
        {
            continue;
        }
        words.push_back(Ldc(4, 1, 8, 0, size));
        // Mode 2 adds the form whose slot is chosen at run time, which must also end in a valid
        // module even though it reads 0.
        words.push_back(Ldc(4, 1, 8, 3, size, 2));
    }
    for (std::int32_t n = 0; n <= 7; n++)
    {
        LsSize2 size = static_cast<LsSize2>(n);
        words.push_back(GlobalAccess(&InstEmit::Ldg, 4, 10, -8, size, true));
        // The extension bit alternates with the size, so stores with 32-bit and with 64-bit
        // addresses both take part.
        words.push_back(GlobalAccess(&InstEmit::Stg, 4, 10, 16, size, n % 2 == 0));
        words.push_back(LocalAccess(&InstEmit::Ldl, 4, 1, 4, size));
        words.push_back(LocalAccess(&InstEmit::Stl, 4, 1, -4, size));
        words.push_back(LocalAccess(&InstEmit::Lds, 4, 1, 4, size));
        words.push_back(LocalAccess(&InstEmit::Sts, 4, 1, 8, size));
    }
    for (AtomOp op : {AtomOp::Add, AtomOp::Min, AtomOp::Max, AtomOp::Inc, AtomOp::And, AtomOp::Or,
                      AtomOp::Xor, AtomOp::Exch})
    {
        for (AtomSize type : {AtomSize::U32, AtomSize::S32, AtomSize::U64, AtomSize::F32FtzRn})
        {
            words.push_back(Atom(4, 10, 5, -4, true, type, op));
            // The mask keeps the operation within RED's three-bit field. Likewise the type of
            // ATOMS is cut to two bits on the next line.
            words.push_back(Red(5, 10, 8, false, type, static_cast<AtomOp>(Field(op) & 7)));
            words.push_back(Atoms(4, 1, 5, 2, Field(type) & 3, op));
            // Stores R4 right after ATOMS has written it, so that a later instruction reads the
            // result. The STL after ATOM.CAS below does the same.
            words.push_back(LocalAccess(&InstEmit::Sts, 4, 1, 0, LsSize2::B32));
        }
    }
    for (std::uint32_t mode = 0; mode < 4; mode++)
    {
        words.push_back(AtomCas(4, 10, 6, true, mode));
        words.push_back(LocalAccess(&InstEmit::Stl, 4, 1, 0, LsSize2::B32));
    }

    FakeGpuAccessor accessor;
    accessor.SetCodeWords(EmitterHarness::Layout(
        [&]
        {
            // The exit must come last, after all the instructions above, so it is added just
            // before the words are laid out.
            words.push_back(EmitterHarness::ExitWord());
            return words;
        }()));
    namespace Translation = Quelmar::Graphics::Shader::Translation;
    // The Compute flag is required: in other stages LDS, STS and ATOMS only leave a note and emit
    // nothing.
    auto context = Translation::Translator::DecodeShader(
        0, accessor,
        Translation::TranslationOptions{Translation::TargetLanguage::Spirv, 1,
                                        Translation::TranslationFlags::Compute});
    Quelmar::Graphics::Shader::ShaderProgram program = context->Translate(false);
    ASSERT_TRUE(program.BinaryCode.has_value());
    EXPECT_EQ(ValidateSpirv(*program.BinaryCode), "");
    // Other notes are expected, since the words include invalid sizes and types as well as global
    // accesses; just those about an instruction that is not implemented fail the test.
    for (const std::string& note : accessor.Notes)
    {
        EXPECT_EQ(note.find("is not implemented"), std::string::npos) << note;
    }
}

} // namespace
