/*
 * Turns attribute, interpolation, special-register and stage-buffer instructions into 64-bit
 * words. Each handler reads its fields from Current, throws Fail for a mode it cannot carry over,
 * maps guest registers through Gpr or Ur, and emits words under Guard. Stage-buffer handlers also
 * need Mesh with its layout already filled in: they pick a base from stage and region, add the
 * immediate offset and access shared memory there. CheckRegion compares that offset with the
 * region's size before a word is emitted.
 */
#include "korvane_qelto/AmpereHandlerForms.h"
#include "korvane_qelto/AmpereLoweringLowerer.h"

#include <algorithm>
#include <string>

namespace korvane_qelto
{

// Attribute loads and stores, interpolation, special registers and the
// stage buffer of task and mesh programs, which lives in shared memory as
// MeshInfo lays it out.

using W = AmpereWords;
using F = AmpereHandlerForms;

namespace
{

// Zeros stored in place of F::RZ.
constexpr int ZeroData = 248;
// Special register: workgroup index X.
constexpr std::uint32_t WorkgroupIndexX = 0x25;
// `LsSize2` of the stage-buffer accesses.
constexpr std::uint32_t SizeByte = F::SizeByte;
constexpr std::uint32_t Size32 = F::SizeB32;
// Largest offset of the signed 24-bit shared-memory offset field.
constexpr std::int64_t MaxSharedOffset = 0x7fffff;

// Stage-buffer regions and the bytes the mesh layout gave each: the vertex
// outputs, the primitive count word followed by the index bytes, and the
// task payload.
constexpr std::uint32_t VertexRegion = 15;
constexpr std::uint32_t IndexRegion = 0;
// This region names the word that IndexRegion's bytes begin with, so both start at VertexBytes in
// shared memory.
constexpr std::uint32_t PrimitiveCountRegion = 1;
constexpr std::uint32_t PayloadRegion = 7;

std::int64_t RegionBytes(const AmpereLowering::MeshInfo& mesh, std::uint32_t region)
{
    switch (region)
    {
    case VertexRegion:
        return mesh.VertexBytes;
    case IndexRegion:
        // One byte per index, after the 4-byte count: 3 indices and 126 primitives give 4 + 378 =
        // 382 bytes. Widening the first factor keeps the product in 64 bits.
        return 4 + std::int64_t{mesh.IndicesPerPrimitive()} * mesh.MaxPrimitives;
    case PayloadRegion:
        return mesh.Payload;
    // PrimitiveCountRegion ends here as well. With a size of 0 its access would fail CheckRegion,
    // so Isbewr leaves it out of that check.
    default:
        return 0;
    }
}

// The word carries no predicate, so callers must OR in Guard. They also keep offset within 0 to
// MaxSharedOffset beforehand.
constexpr std::uint64_t SharedAccessWord(std::uint64_t base, int data, int address, std::int64_t offset,
                                         std::uint32_t size)
{
    return base | W::Rd(data) | W::Ra(address) | W::Offset24(offset) | W::Field(size, 48, 3);
}

} // namespace

void AmpereLowering::Lowerer::AttributeAccess(bool store)
{
    const std::uint32_t count = Current.Bits(74, 2) + 1;
    const std::uint32_t address = Current.Bits(40, 10);
    // The last word must end within 1024 bytes: address 0x3f8 with two words ends at 1024 and
    // passes, with three it ends at 1028 and is refused. Bits 24-31 must name the zero register,
    // as an index register is not carried over.
    if (Current.Bit(76) || Current.Bit(77) || (store && Current.Bit(79)) || address % 4 != 0 ||
        address + 4 * count > 1024 || Current.Bits(24, 8) != F::RZ)
    {
        throw Fail("indexed/patch attribute access");
    }
    // A one-word store to 0x5c has no counterpart in the 64-bit program.
    if (store && count == 1 && address == 0x5c)
    {
        return;
    }
    const int width = static_cast<int>(count);
    int data = 0;
    if (!store)
    {
        if (Current.Bits(16, 8) == F::RZ)
        {
            return;
        }
        data = Gpr(Current.Bits(16, 8), width);
    }
    else if (Current.Bits(32, 8) == F::RZ)
    {
        // The store takes consecutive registers starting at data, so each one needs its own zero:
        // a count of 3 fills 248 to 250.
        for (int i = 0; i < width; ++i)
        {
            Mov32i(ZeroData + i, 0, false);
        }
        data = ZeroData;
    }
    else
    {
        data = Gpr(Current.Bits(32, 8), width);
    }
    // The vertex register sits in bits 64-71 of a store but in bits 32-39 of a load, where a store
    // keeps its data register.
    const int vertex = Gpr(Current.Bits(store ? 64 : 32, 8));
    const std::uint64_t common = Guard | W::Rd(data) | W::Ra(F::RZ) | W::Field(address, 20, 11) |
                                 W::Rc(vertex) | W::Field(count - 1, 47, 2);
    // The conditional binds loosest, so bit 79 is added to loads only; stores that set it were
    // refused above.
    Emit(store ? F::Ast | common : F::Ald | common | W::Bit(Current.Bit(79), 32));
}

void AmpereLowering::Lowerer::Ipa()
{
    // Bits 76-77 are accepted only as 0 or 1 and move to bits 52-53 of the new word.
    if (Current.Bits(32, 8) != F::RZ || Current.Bits(76, 2) > 1 || Current.Bit(79) ||
        Current.Bits(81, 3) != W::PT)
    {
        throw Fail("IPA mode");
    }
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::Ipa | Guard | W::Rd(d) | W::Ra(F::RZ) | W::Rb(F::RZ) | W::Field(Current.Bits(64, 8), 30, 8) |
         W::Field(W::PT, 47, 3) | W::Field(Current.Bits(76, 2), 52, 2) | W::Bit(Current.Bit(78), 55));
}

void AmpereLowering::Lowerer::S2r(bool uniform)
{
    const std::uint32_t reg = Current.Bits(72, 8);
    // Apart from the register number in bits 72-79, the upper word must be clear: register 0x25
    // requires exactly 0x2500.
    if (Current.Bits(32, 32) != 0 || Current.Bits(64, 32) != reg << 8)
    {
        throw Fail("special register mode");
    }
    const int d = uniform ? Ur(Current.Bits(16, 8)) : Gpr(Current.Bits(16, 8));
    // Tested after the mapping, so one comparison serves general and uniform destinations alike.
    if (d == F::RZ)
    {
        return;
    }
    // Special register 0x84 is answered with the constant 0x10100.
    if (reg == 0x84)
    {
        Mov32i(d, 0x10100, true);
        return;
    }
    Emit(F::S2r | Guard | W::Rd(d) | W::Field(reg, 20, 8));
}

void AmpereLowering::Lowerer::Cs2r()
{
    if (Current.Bits(72, 8) != F::RZ || !Current.Bit(80))
    {
        throw Fail("CS2R special register");
    }
    // Tested before the mapping, since no register pair starts at the zero register.
    if (Current.Bits(16, 8) == F::RZ)
    {
        return;
    }
    const int d = Gpr(Current.Bits(16, 8), 2);
    Mov32i(d, 0, true);
    Mov32i(d + 1, 0, true);
}

// Uniform registers are held in host registers too, so the transfer becomes an ordinary move.
void AmpereLowering::Lowerer::R2ur()
{
    if (Current.Bits(32, 32) != 0 || Current.Bits(64, 32) != 0xe0000)
    {
        throw Fail("R2UR mode");
    }
    const int u = Ur(Current.Bits(16, 8));
    if (u == F::RZ)
    {
        return;
    }
    Mov(u, Gpr(Current.Bits(24, 8)), true);
}

void AmpereLowering::Lowerer::Isbewr()
{
    if (Mesh == nullptr)
    {
        throw Fail("ISBEWR outside a task or mesh program");
    }
    const std::uint32_t region = Current.Bits(75, 4);
    const std::uint32_t offset = Current.Bits(40, 24);
    // The mask 0x1f << 11 covers bits 75-79, the region number and the flag that must be set;
    // other bits of that word must be zero.
    if (!Current.Bit(79) || (Current.Bits(64, 32) & ~(0x1fu << 11)) != 0 || offset >= 0x10000)
    {
        throw Fail("ISBEWR mode");
    }
    const int address = Gpr(Current.Bits(24, 8));
    const int value = Gpr(Current.Bits(32, 8));

    std::int64_t target = 0;
    std::uint32_t size = Size32;
    if (Mesh->Stage == 7 && region == VertexRegion)
    {
        target = std::int64_t{Mesh->VertexBase} + offset;
    }
    else if (Mesh->Stage == 7 && region == IndexRegion)
    {
        // Offsets count from the primitive count word, so the first index byte is at offset 4:
        // with VertexBytes 0x800 it lands at 0x804.
        target = std::int64_t{Mesh->VertexBytes} + offset;
        size = SizeByte;
    }
    else if (Mesh->Stage == 7 && region == PrimitiveCountRegion)
    {
        if (address != F::RZ)
        {
            throw Fail("ISBEWR primitive count at a register address");
        }
        target = Mesh->VertexBytes;
    }
    else if (Mesh->Stage == 6 && region == PayloadRegion)
    {
        target = std::int64_t{Mesh->PayloadOffset} + offset;
    }
    else
    {
        throw Fail("ISBEWR region " + std::to_string(region) + " in a stage " + std::to_string(Mesh->Stage) +
                   " program");
    }
    if (region != PrimitiveCountRegion)
    {
        CheckRegion("ISBEWR", region, offset, size == SizeByte ? 1 : 4);
    }
    // The layout comes from the job; an offset the field cannot hold would
    // be written truncated.
    if (target < 0 || target > MaxSharedOffset)
    {
        throw Fail("ISBEWR shared offset 0x" + Hex(static_cast<std::uint64_t>(target)));
    }
    Emit(SharedAccessWord(F::Sts, value, address, target, size) | Guard);
}

void AmpereLowering::Lowerer::Isberd()
{
    if (Mesh == nullptr)
    {
        throw Fail("ISBERD outside a task or mesh program");
    }
    const std::uint32_t region = Current.Bits(75, 4);
    const std::uint32_t offset = Current.Bits(40, 24);
    const bool payload = Current.Bit(79);
    const bool taskPayload = region == PayloadRegion && Mesh->Stage == 6;
    if ((Current.Bits(64, 32) & ~(0x1fu << 11)) != 0 || (payload && !taskPayload) ||
        Current.Bits(32, 8) != 0 || offset >= 0x10000)
    {
        throw Fail("ISBERD mode");
    }
    const int address = Gpr(Current.Bits(24, 8));
    const int d = Gpr(Current.Bits(16, 8));
    // A discarded result needs no read, so a region that would be refused further down is accepted
    // here.
    if (d == F::RZ)
    {
        return;
    }
    // Shared by the stage 6 read of its own payload and the stage 7 read of the task's payload;
    // both use PayloadOffset, the base Isbewr stores to.
    const auto load = [&]()
    {
        CheckRegion("ISBERD", region, offset, 4);
        const std::int64_t target = std::int64_t{Mesh->PayloadOffset} + offset;
        if (target < 0 || target > MaxSharedOffset)
        {
            throw Fail("ISBERD shared offset 0x" + Hex(static_cast<std::uint64_t>(target)));
        }
        Emit(SharedAccessWord(F::Lds, d, address, target, Size32) | Guard);
    };
    if (payload)
    {
        load();
        return;
    }
    // This must stay ahead of the stage 7 payload load: a read of that region at the zero register
    // and offset 0 yields the workgroup index, not the first payload word.
    if ((region == VertexRegion || region == PayloadRegion) && address == F::RZ && offset == 0)
    {
        Emit(F::S2r | Guard | W::Rd(d) | W::Field(WorkgroupIndexX, 20, 8));
        return;
    }
    if (region == PayloadRegion && Mesh->Stage == 7 && Mesh->Task)
    {
        load();
        return;
    }
    throw Fail("ISBERD region " + std::to_string(region) + " at a nonzero address");
}

void AmpereLowering::Lowerer::CheckRegion(std::string_view what, std::uint32_t region, std::uint32_t offset,
                                          int accessBytes) const
{
    // The layout was sized from the job's vertex and primitive counts and
    // payload; an access past a region would land in the next one.
    const std::int64_t bytes = RegionBytes(*Mesh, region);
    // An access may end exactly at the region's end: with 16 bytes, a 4-byte access at offset 12
    // passes and one at 13 throws. The sum is taken in 64 bits and cannot wrap.
    if (std::int64_t{offset} + accessBytes > bytes)
    {
        // A negative size is reported as 0, as the unsigned cast would otherwise print a huge
        // number.
        throw Fail(std::string(what) + " region " + std::to_string(region) + " offset 0x" + Hex(offset) +
                   " past the region's 0x" +
                   Hex(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0))) + " bytes");
    }
}

} // namespace korvane_qelto
