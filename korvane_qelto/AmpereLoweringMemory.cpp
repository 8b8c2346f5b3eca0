/*
 * Turns one decoded 128-bit memory instruction into 64-bit words. Each handler checks the mode
 * bits of Current, throws through Fail when it does not accept the encoding, maps the registers,
 * brings the address into one register or pair and emits the guarded access. GlobalAddress does
 * the address step for Ldg and Stg and may emit additions, so it has to run before the word that
 * uses its result is emitted; the other handlers form their addresses in place. Address sums and
 * staged data go into a few fixed scratch registers, which carry nothing from one instruction to
 * the next.
 */
#include "korvane_qelto/AmpereHandlerForms.h"
#include "korvane_qelto/AmpereLoweringLowerer.h"

namespace korvane_qelto
{

// Loads, stores and atomics of the constant, global, local and shared
// address spaces. The sm86 forms add a uniform register to the address and
// allow wider accesses; the uniform register is folded into a scratch
// register with one addition and wide local accesses are split. Memory words
// carry the guard, set-up words do not.

using W = AmpereWords;
using F = AmpereHandlerForms;

namespace
{

constexpr int LocalAddress = F::Scratch;
// The access word names only the low register of a 64-bit address, so the high half has to stay
// the register right after it.
constexpr int GlobalAddressLow = 244;
constexpr int GlobalAddressHigh = 245;
// First of up to four consecutive registers, R248-R251, that Stg fills with zeros. They must not
// overlap R244 and R245, because the address is formed after the zeros are written.
constexpr int ZeroData = 248;
constexpr int SharedAddress = F::TempA;
// AtomgCas passes only this register to its word, so AtomicValue has to be the next one.
// AtomsPopcInc keeps its constant here while SharedAddress holds the address, so those two must
// differ.
constexpr int AtomicCompare = F::TempB;
constexpr int AtomicValue = F::TempC;

// Registers an access of `LsSize2` size covers.
constexpr int Width(std::uint32_t size)
{
    return size == F::SizeB128 ? 4 : size == F::SizeB64 ? 2 : 1;
}

// A data register suits a 64-bit access when even, a 128-bit access when a
// multiple of 4.
constexpr bool SuitsSize(std::uint32_t reg, std::uint32_t size)
{
    // R6 suits 64 bits (6 % 2 = 0) but not 128 bits (6 % 4 = 2). RZ is 255 and fails both wide
    // sizes, which is why Stg treats it separately.
    return reg % static_cast<std::uint32_t>(Width(size)) == 0;
}

// Sign-extends the 24-bit offset of bits 40-63.
std::int32_t Offset24(const AmpereLowering::Insn& insn)
{
    // The left shift moves bit 23 into the sign position and the arithmetic right shift spreads
    // it: 0xfffffc becomes 0xfffffc00, then -4.
    const std::uint32_t raw = insn.Bits(40, 24);
    return static_cast<std::int32_t>(raw << 8) >> 8;
}

// The 20-bit signed offset field of the global atomics, bits 28-47.
constexpr bool FitsAtomicOffset(std::int32_t offset)
{
    // The range is -524288 to 524287. Callers refuse an offset outside it; they do not add it to
    // the address.
    return offset >= -0x80000 && offset <= 0x7ffff;
}

constexpr std::uint64_t E64 = W::Bit(true, 48); // 64-bit address of the atomics

} // namespace

void AmpereLowering::Lowerer::Ldc()
{
    const std::uint32_t size = Current.Bits(73, 3);
    const std::uint32_t mode = Current.Bits(78, 2);
    const std::uint32_t encodedBank = Current.Bits(54, 5);
    // Bank 24 of the source encoding is bank 17 in the emitted word, the same renumbering Uldc
    // does.
    const std::uint32_t bank = encodedBank == 24 ? 17 : encodedBank;
    // The mask leaves out the size bits (73-75) and mode bits (78-79), which were read above;
    // another set bit in 64-95 would be a modifier that the emitted word does not carry.
    if (size > F::SizeB64 || (mode != 0 && mode != 2) ||
        (Current.Bits(64, 32) & ~((7u << 9) | (3u << 14))) != 0 || Current.Bits(32, 6) != 0 ||
        Current.Bits(59, 5) != 0 || bank >= 18)
    {
        throw Fail("LDC mode");
    }
    const std::uint32_t rd = Current.Bits(16, 8);
    if (size == F::SizeB64 && (rd & 1) != 0)
    {
        throw Fail("LDC.64 odd destination");
    }
    const int d = Gpr(rd, Width(size));
    const int index = Gpr(Current.Bits(24, 8));
    Emit(W::Ldc | Guard | W::Rd(d) | W::Ra(index) | W::Field(Current.Bits(38, 16), 20, 16) |
         W::Field(bank, 36, 5) | W::Field(mode, 44, 2) | W::Field(size, 48, 3));
}

// Returns the register that goes into Ra of the global access: RZ, a mapped pair, or the scratch
// pair after two emitted additions. Bit n of `mode` is instruction bit 64 + n.
int AmpereLowering::Lowerer::GlobalAddress(bool uniformForm, bool store)
{
    const std::uint32_t r = Current.Bits(24, 8);
    const std::uint32_t mode = Current.Bits(64, 32);
    const std::uint32_t sizeBits = 7u << 9;
    const auto pair = [this](std::uint32_t reg)
    {
        if (reg == F::RZ || (reg & 1) != 0)
        {
            throw Fail("global address pair");
        }
        return Gpr(reg, 2);
    };

    if (!uniformForm)
    {
        const bool matches =
            store ? (mode & ~sizeBits) == 0x10a100 : (mode & ~(sizeBits | (1u << 13))) == 0x1e8100;
        if (!matches)
        {
            throw Fail("global access mode");
        }
        // RZ is let through before the pair check, which would refuse it; the address is then the
        // offset alone.
        return r == F::RZ ? F::RZ : pair(r);
    }

    // A store keeps its data register in bits 32-39, so its uniform register sits at bit 64
    // instead of bit 32.
    const std::uint32_t u = Current.Bits(store ? 64 : 32, 6);
    const std::uint32_t uniformBits = 0x3fu;
    // In these modes the general pair is the whole address and the uniform field is not used.
    const bool alone = (mode & ~(uniformBits | sizeBits)) == (store ? 0xc101100u : 0xc1e1100u) ||
                       (!store && mode == 0xc1ebd00);
    if (!alone)
    {
        // Bit 26 is instruction bit 90, which is read further down to choose between a 64-bit and
        // a 32-bit general register, so both values must pass here.
        std::uint32_t ignored = uniformBits | sizeBits | (1u << 14) | (1u << 26);
        if (!store)
        {
            ignored |= 1u << 13;
        }
        if ((mode & ~ignored) != (store ? 0x810a100u : 0x81e8100u))
        {
            throw Fail("global access uniform mode");
        }
    }
    // The uniform field of a load is six bits wide; the two bits above it must be clear.
    if (!store && Current.Bits(38, 2) != 0)
    {
        throw Fail("global access uniform mode");
    }
    if (alone)
    {
        return pair(r);
    }

    // An odd pair is refused before it is mapped: a spilling attempt would
    // otherwise refuse it as a pair crossing its uniform register group.
    if (u != URZ && (u & 1) != 0)
    {
        throw Fail("global uniform address pair");
    }
    const int uniform = Ur(u, 2);
    // With no general register there is nothing to add, so the mapped uniform pair is used
    // directly and no scratch register is written.
    if (r == F::RZ)
    {
        return uniform;
    }
    // The general register is a 64-bit pair (bit 90) or a 32-bit offset.
    const bool wide = Current.Bit(90);
    // Only the 64-bit form needs an even register; a 32-bit offset may be in an odd one.
    if (wide && (r & 1) != 0)
    {
        throw Fail("global address pair");
    }
    const int low = Gpr(r, wide ? 2 : 1);
    // The low addition must come directly before the high one, which consumes its carry:
    // 0xfffffff0 + 0x20 gives 0x10 and carries 1 into the high word.
    Emit(F::AddWritingCarry(GlobalAddressLow, low, uniform));
    // A 32-bit offset contributes RZ as its high word, so it is zero-extended. RZ has no register
    // after it, hence the test before adding 1 to `uniform`.
    Emit(F::AddWithCarry(GlobalAddressHigh, wide ? low + 1 : F::RZ, uniform == F::RZ ? F::RZ : uniform + 1));
    return GlobalAddressLow;
}

void AmpereLowering::Lowerer::Ldg(std::uint32_t op)
{
    const std::uint32_t size = Current.Bits(73, 3);
    const std::uint32_t rd = Current.Bits(16, 8);
    // A wide load into RZ fails here as well, since 255 is not a multiple of 2 or 4.
    if (size > F::SizeB128 || !SuitsSize(rd, size))
    {
        throw Fail("LDG size");
    }
    // Without a uniform register, bits 32-39 have no use in this form and must be zero.
    if (op == 0x381 && Current.Bits(32, 8) != 0)
    {
        throw Fail("LDG mode");
    }
    const int address = GlobalAddress(op == 0x981, false);
    const int d = Gpr(rd, Width(size));
    Emit(F::Ldg | Guard | W::Rd(d) | W::Ra(address) | W::Offset24(Offset24(Current)) | W::Bit(true, 45) |
         W::Field(size, 48, 3));
}

void AmpereLowering::Lowerer::Stg(std::uint32_t op)
{
    const std::uint32_t size = Current.Bits(73, 3);
    if (size > F::SizeB128 || !Current.Bit(72))
    {
        throw Fail("STG size");
    }
    const std::uint32_t rd = Current.Bits(32, 8);
    // A wide store of RZ cannot name RZ as the start of a group of two or four registers, so real
    // registers are zeroed for it. Narrower stores use RZ itself.
    const bool zeros = rd == F::RZ && (size == F::SizeB64 || size == F::SizeB128);
    if (!zeros && rd != F::RZ && !SuitsSize(rd, size))
    {
        throw Fail("STG size");
    }
    int data = F::RZ;
    if (zeros)
    {
        for (int i = 0; i < Width(size); ++i)
        {
            // Unguarded, like other set-up: only scratch registers change, and the store that
            // reads them carries the guard.
            Mov32i(ZeroData + i, 0, false);
        }
        data = ZeroData;
    }
    const int address = GlobalAddress(op == 0x986, true);
    if (!zeros)
    {
        data = Gpr(rd, Width(size));
    }
    Emit(F::Stg | Guard | W::Rd(data) | W::Ra(address) | W::Offset24(Offset24(Current)) | W::Bit(true, 45) |
         W::Field(size, 48, 3));
}

// Splits a 64-bit or 128-bit access into 32-bit words. Each word moves one register, so the data
// register needs no alignment here.
void AmpereLowering::Lowerer::LocalAccess(bool store)
{
    const std::uint32_t size = Current.Bits(73, 3);
    const bool uniform = Current.Bit(91);
    // Bit 27 (the uniform flag) and the size are read separately. The fields masked out below
    // depend on the form, and what remains must be exactly 0x100000.
    std::uint32_t mode = Current.Bits(64, 32) & ~(1u << 27) & ~(7u << 9);
    if (store && uniform)
    {
        mode &= ~0x3fu;
    }
    if (!store)
    {
        mode &= ~(1u << 21);
    }
    const bool registersClear =
        store ? Current.Bits(16, 8) == 0 : (uniform ? Current.Bits(38, 2) == 0 : Current.Bits(32, 8) == 0);
    if (size > F::SizeB128 || mode != 0x100000 || !registersClear)
    {
        throw Fail("local memory mode");
    }
    const int count = Width(size);
    const std::int32_t offset = Offset24(Current);
    // The last word's offset must still fit the signed 24-bit field.
    if (std::int64_t{offset} + 4 * (count - 1) > 0x7fffff)
    {
        throw Fail("local memory mode");
    }

    int address = Gpr(Current.Bits(24, 8));
    const std::uint32_t dataReg = Current.Bits(store ? 32 : 16, 8);
    const int data = dataReg == F::RZ ? F::RZ : Gpr(dataReg, count);
    if (uniform)
    {
        const int u = Ur(Current.Bits(store ? 64 : 32, 6));
        if (u != F::RZ)
        {
            if (address == F::RZ)
            {
                address = u;
            }
            else
            {
                Iadd3(LocalAddress, address, u, F::RZ, false, false);
                address = LocalAddress;
            }
        }
    }
    // A split load must not overwrite its own address before the last word.
    if (!store && count > 1 && data != F::RZ && address >= data && address < data + count)
    {
        Mov(LocalAddress, address, false);
        address = LocalAddress;
    }
    // Sizes 0 to 3 keep their code; the larger ones are emitted as 32-bit words.
    const std::uint64_t base =
        (store ? W::Stl : W::Ldl) | Guard | W::Ra(address) | W::Field(size > 3 ? F::SizeB32 : size, 48, 3);
    for (int i = 0; i < count; ++i)
    {
        // A 128-bit access at offset 16 uses offsets 16, 20, 24 and 28. RZ is repeated, not
        // counted up.
        Emit(base | W::Rd(data == F::RZ ? F::RZ : data + i) | W::Offset24(std::int64_t{offset} + 4 * i));
    }
}

void AmpereLowering::Lowerer::SharedAccess(std::uint32_t op)
{
    const std::uint32_t size = Current.Bits(73, 3);
    const std::uint32_t scale = Current.Bits(78, 2);
    // Bit 91 is no uniform flag for 0x388, so if it is set there the mode comparison below fails.
    const bool hasUniform = op != 0x388 && Current.Bit(91);
    std::uint32_t mode = Current.Bits(64, 32);
    if (hasUniform)
    {
        mode &= ~(1u << 27);
        if (op == 0x988)
        {
            mode &= ~0xffu;
        }
    }
    if (mode != ((size << 9) | (scale << 14)) || size > F::SizeB128 ||
        (op == 0x984 && !hasUniform && Current.Bits(32, 8) != 0) || (op == 0x988 && !hasUniform))
    {
        throw Fail("shared memory addressing mode");
    }
    const bool load = op == 0x984;
    const std::uint32_t dataReg = Current.Bits(load ? 16 : 32, 8);
    int address = Gpr(Current.Bits(24, 8));
    // The emitted access has no scale, so the index is shifted first: scale 1 shifts by 2 (times
    // 4), scale 3 by 4 (times 16). The uniform register is added afterwards and stays unscaled:
    // index 3, scale 2 and uniform 64 give 24 + 64 = 88.
    if (scale != 0 && address != F::RZ)
    {
        Emit(F::ShlI | W::PredicatePT | W::Rd(SharedAddress) | W::Ra(address) | W::Field(scale + 1, 20, 19));
        address = SharedAddress;
    }
    if (hasUniform)
    {
        const int u = Ur(Current.Bits(load ? 32 : 64, 8));
        if (u != F::RZ)
        {
            Iadd3(SharedAddress, address, u, F::RZ, false, false);
            address = SharedAddress;
        }
    }
    const int data = dataReg == F::RZ ? F::RZ : Gpr(dataReg, Width(size));
    Emit((load ? F::Lds : F::Sts) | Guard | W::Rd(data) | W::Ra(address) | W::Offset24(Offset24(Current)) |
         W::Field(size, 48, 3));
}

void AmpereLowering::Lowerer::Atomg(bool uniformForm)
{
    const std::uint32_t mode = Current.Bits(64, 32);
    const std::uint32_t opBits = 15u << 23;
    // The even-register tests also refuse RZ (255) and uniform register 63, so an atomic has a
    // real address pair.
    const bool accepted = uniformForm
                              ? Current.Bits(24, 8) == F::RZ && (mode & ~(0x3fu | opBits)) == 0x81ee140 &&
                                    Current.Bits(64, 6) % 2 == 0
                              : (mode & ~opBits) == 0x1ee100 && Current.Bits(24, 8) % 2 == 0;
    if (!accepted)
    {
        throw Fail("ATOMG mode");
    }
    const std::uint32_t op = Current.Bits(87, 4);
    const std::int32_t offset = Offset24(Current);
    if (op > 8 || !FitsAtomicOffset(offset))
    {
        throw Fail("ATOMG operation/offset");
    }
    const int address = uniformForm ? Ur(Current.Bits(64, 6), 2) : Gpr(Current.Bits(24, 8), 2);
    const int data = Gpr(Current.Bits(32, 8));
    const int d = Gpr(Current.Bits(16, 8));
    // After the range check the low 20 bits hold the signed offset completely: -4 is stored as
    // 0xffffc.
    Emit(F::Atom | Guard | W::Rd(d) | W::Ra(address) | W::Rb(data) |
         W::Field(static_cast<std::uint32_t>(offset), 28, 20) | E64 | W::Field(op, 52, 4));
}

void AmpereLowering::Lowerer::AtomgCas()
{
    const std::uint32_t r = Current.Bits(24, 8);
    // The emitted word gets no offset, so a nonzero one is refused. Bits 64-71 are left out of the
    // comparison because they name the register with the new value.
    if ((Current.Bits(64, 32) & ~0xffu) != 0x1ee100 || Current.Bits(40, 24) != 0 || (r & 1) != 0)
    {
        throw Fail("ATOMG.CAS mode");
    }
    // The 64-bit form reads the compare value from Rb and the new value from
    // Rb + 1.
    Mov(AtomicCompare, Gpr(Current.Bits(32, 8)), false);
    // The two source registers need not be neighbours; the copies make them so.
    Mov(AtomicValue, Gpr(Current.Bits(64, 8)), false);
    const int address = Gpr(r, 2);
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::AtomCas | Guard | W::Rd(d) | W::Ra(address) | W::Rb(AtomicCompare) | E64);
}

void AmpereLowering::Lowerer::Red()
{
    const std::uint32_t size = Current.Bits(73, 3);
    const std::uint32_t op = Current.Bits(87, 3);
    const std::uint32_t r = Current.Bits(24, 8);
    // RZ in the general field selects the form whose address pair is a uniform register named in
    // bits 64-69.
    const bool uniform = r == F::RZ;
    std::uint32_t ignored = (7u << 9) | (7u << 23);
    if (uniform)
    {
        ignored |= 0x3fu;
    }
    const std::uint32_t expected = 0x10e100u + (uniform ? 0xc000000u : 0u);
    if ((Current.Bits(64, 32) & ~ignored) != expected || (size != 0 && size != 1 && size != 3) ||
        (size == 3 && op != 0))
    {
        throw Fail("RED mode");
    }
    const std::uint32_t addressReg = uniform ? Current.Bits(64, 6) : r;
    const std::int32_t offset = Offset24(Current);
    if ((addressReg & 1) != 0 || !FitsAtomicOffset(offset))
    {
        throw Fail("RED address");
    }
    // Every size taken here has one 32-bit data register: size 3 is the
    // float addition (F32.FTZ.RN), which the 64-bit RED encodes as size 3
    // too; the 64-bit integer sizes (2 and 5) are refused above.
    const int address = uniform ? Ur(addressReg, 2) : Gpr(addressReg, 2);
    const int data = Gpr(Current.Bits(32, 8));
    // A reduction returns nothing, so the data register takes the Rd position.
    Emit(F::Red | Guard | W::Rd(data) | W::Ra(address) | W::Field(size, 20, 3) | W::Field(op, 23, 3) |
         W::Field(static_cast<std::uint32_t>(offset), 28, 20) | E64);
}

void AmpereLowering::Lowerer::Atoms()
{
    const std::uint32_t op = Current.Bits(87, 4);
    const std::int32_t offset = Offset24(Current);
    // No range check is needed: a 24-bit offset divided by 4 runs from -0x200000 to 0x1fffff,
    // exactly a signed 22-bit field. A remainder would be lost in the division, so it is refused.
    if ((Current.Bits(64, 32) & ~((1u << 9) | (15u << 23))) != 0 || op > 8 || offset % 4 != 0)
    {
        throw Fail("ATOMS mode");
    }
    const int address = Gpr(Current.Bits(24, 8));
    const int data = Gpr(Current.Bits(32, 8));
    const int d = Gpr(Current.Bits(16, 8));
    Emit(F::Atoms | Guard | W::Rd(d) | W::Ra(address) | W::Rb(data) | W::Bit(Current.Bit(73), 28) |
         W::Field(static_cast<std::uint32_t>(offset / 4), 30, 22) | W::Field(op, 52, 4));
}

void AmpereLowering::Lowerer::AtomsPopcInc()
{
    // Read as unsigned here, so an offset with its top bit set fails the upper limit below.
    const std::uint32_t offset = Current.Bits(40, 24);
    if ((Current.Bits(64, 32) & ~(0x3fu | (3u << 14))) != 0xd000000 || Current.Bits(32, 8) != 0 ||
        Current.Bits(16, 8) != F::RZ || offset % 4 != 0 || offset >= 0x400000)
    {
        throw Fail("ATOMS.POPC.INC mode");
    }
    int address = Gpr(Current.Bits(24, 8));
    const std::uint32_t scale = Current.Bits(78, 2);
    // Same order as in SharedAccess: scale the general register, then add the uniform one.
    if (scale != 0 && address != F::RZ)
    {
        Emit(F::ShlI | W::PredicatePT | W::Rd(SharedAddress) | W::Ra(address) | W::Field(scale + 1, 20, 19));
        address = SharedAddress;
    }
    const std::uint32_t u = Current.Bits(64, 6);
    if (u != 63)
    {
        Iadd3(SharedAddress, address, Ur(u), F::RZ, false, false);
        address = SharedAddress;
    }
    // Every active thread adds 1.
    Mov32i(AtomicCompare, 1, false);
    // Rd is RZ because the old value is not wanted, and the operation field that Atoms fills at
    // bit 52 stays 0.
    Emit(F::Atoms | Guard | W::Rd(F::RZ) | W::Ra(address) | W::Rb(AtomicCompare) |
         W::Field(offset / 4, 30, 22));
}

} // namespace korvane_qelto
