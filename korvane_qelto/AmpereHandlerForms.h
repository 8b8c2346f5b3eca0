#pragma once

#include "korvane_qelto/AmpereWords.h"

#include <cstdint>

namespace korvane_qelto
{

// Base words of the 64-bit forms the per-instruction handlers build: the
// opcode bits of each form with every field clear (predicate field 0 too,
// so the handler ORs in Guard or PT). Fields go in with AmpereWords.
struct AmpereHandlerForms
{
    // Floating point.
    static constexpr std::uint64_t FaddR = 0x5c58000000000000;
    static constexpr std::uint64_t FmulR = 0x5c68000000000000;
    static constexpr std::uint64_t FfmaR = 0x5980000000000000;
    static constexpr std::uint64_t FmnmxR = 0x5c60000000000000;
    static constexpr std::uint64_t FmnmxI = 0x3860000000000000; // 19-bit float immediate bits 20-38
    static constexpr std::uint64_t Mufu = 0x5080000000000000;
    static constexpr std::uint64_t F2fR = 0x5ca8000000000000;
    static constexpr std::uint64_t FsetpR = 0x5bb0000000000000;
    static constexpr std::uint64_t FsetR = 0x5800000000000000; // bit 52: result 1.0 instead of a mask

    // Conversions.
    static constexpr std::uint64_t F2iR = 0x5cb0000000000000;
    static constexpr std::uint64_t I2fR = 0x5cb8000000000000;

    // Integer arithmetic and logic.
    static constexpr std::uint64_t IaddR = 0x5c10000000000000;
    static constexpr std::uint64_t Iadd32i = 0x1c00000000000000;
    static constexpr std::uint64_t ImadR = 0x5a00000000000000;
    static constexpr std::uint64_t ImulR = 0x5c38000000000000;
    static constexpr std::uint64_t ImnmxR = 0x5c20000000000000;
    static constexpr std::uint64_t IscaddR = 0x5c18000000000000;
    static constexpr std::uint64_t IsetpR = 0x5b60000000000000;
    static constexpr std::uint64_t LopR = 0x5c40000000000000;
    static constexpr std::uint64_t Lop3R = 0x5be0000000000000;
    static constexpr std::uint64_t ShfLR = 0x5bf8000000000000;
    static constexpr std::uint64_t ShfRR = 0x5cf8000000000000;
    static constexpr std::uint64_t ShlR = 0x5c48000000000000;
    static constexpr std::uint64_t ShlI = 0x3848000000000000;
    static constexpr std::uint64_t ShrR = 0x5c28000000000000;
    static constexpr std::uint64_t ShrI = 0x3828000000000000;
    static constexpr std::uint64_t BfeI = 0x3800000000000000;
    static constexpr std::uint64_t PrmtR = 0x5bc0000000000000;
    static constexpr std::uint64_t FloR = 0x5c30000000000000;
    static constexpr std::uint64_t PopcR = 0x5c08000000000000;
    static constexpr std::uint64_t Psetp = 0x5090000000000000;

    // Attributes, special registers and memory.
    static constexpr std::uint64_t Ald = 0xefd8000000000000;
    static constexpr std::uint64_t Ast = 0xeff0000000000000;
    static constexpr std::uint64_t Ipa = 0xe000000000000000;
    static constexpr std::uint64_t S2r = 0xf0c8000000000000;
    static constexpr std::uint64_t Lds = 0xef48000000000000;
    static constexpr std::uint64_t Sts = 0xef58000000000000;
    static constexpr std::uint64_t Ldg = 0xeed0000000000000;
    static constexpr std::uint64_t Stg = 0xeed8000000000000;
    static constexpr std::uint64_t Atom = 0xed00000000000000;
    static constexpr std::uint64_t AtomCas = 0xeef0000000000000;
    static constexpr std::uint64_t Atoms = 0xec00000000000000;
    static constexpr std::uint64_t Red = 0xebf8000000000000;
    // BAR.SYNC 0 with predicate PT: the only barrier the lowering writes.
    static constexpr std::uint64_t BarSync = 0xf0a81b8000070000;

    // ISETP.NE.U32 Pp := Ra != RZ, second destination PT, combined with PT;
    // OR in Ra, the destination (bits 3-5) and the predicate field.
    static constexpr std::uint64_t IsetpNeZero = 0x5b6a03800ff00007;

    // IADD Rd := Ra + Rb writing the carry (.CC, bit 47) or adding it (.X,
    // bit 43); unguarded.
    static constexpr std::uint64_t AddWritingCarry(int d, int a, int b)
    {
        return IaddR | AmpereWords::Bit(true, 47) | AmpereWords::PredicatePT | AmpereWords::Rd(d) |
               AmpereWords::Ra(a) | AmpereWords::Rb(b);
    }
    static constexpr std::uint64_t AddWithCarry(int d, int a, int b)
    {
        return IaddR | AmpereWords::Bit(true, 43) | AmpereWords::PredicatePT | AmpereWords::Rd(d) |
               AmpereWords::Ra(a) | AmpereWords::Rb(b);
    }

    // ---- Words of the emulation sequences (warp, matrix, half precision),
    // all unguarded (PT) unless a guard is passed. ----
    using W_ = AmpereWords;
    static constexpr std::uint64_t ShflBase = 0xef10000000000000;
    static constexpr std::uint64_t VoteBase = 0x50d8000000000000;
    static constexpr std::uint64_t FswzaddBase = 0x50f8000000000000;
    static constexpr std::uint64_t Hsetp2R = 0x5d20000000000000;
    // VOTE.ANY R240, PT: the mask of the active lanes.
    static constexpr std::uint64_t Ballot = 0x50d9e380000700f0;
    static constexpr int BallotRegister = 240;
    // SHFL.IDX d <- value of the lane in laneRegister, clamp 0x1f.
    static constexpr std::uint64_t ShuffleFrom(int d, int value, int laneRegister)
    {
        return 0xef17007c20070000 | W_::Rb(laneRegister) | W_::Ra(value) | W_::Rd(d);
    }
    // The same with an immediate lane.
    static constexpr std::uint64_t ShuffleFromLane(int d, int value, std::uint32_t lane)
    {
        return 0xef17007c20070000 | W_::Bit(true, 28) | W_::Field(lane, 20, 5) | W_::Ra(value) | W_::Rd(d);
    }
    // F2F.F32.F16 d <- one half of source (Sh bit 41 selects the high one),
    // with the negation (bit 45) and absolute value (bit 49) of B.
    static constexpr std::uint64_t Widen(int d, int source, bool high, bool negate = false, bool absolute = false)
    {
        return F2fR | 0x600 | W_::PredicatePT | W_::Rd(d) | W_::Rb(source) | W_::Bit(high, 41) |
               W_::Bit(negate, 45) | W_::Bit(absolute, 49);
    }
    // F2F.F16.F32 d <- source.
    static constexpr std::uint64_t Narrow(int d, int source)
    {
        return F2fR | 0x900 | W_::PredicatePT | W_::Rd(d) | W_::Rb(source);
    }
    // ISCADD d <- (high << 16) + low: two halves into one register.
    static constexpr std::uint64_t PackHalves(int d, int high, int low, std::uint64_t predicate)
    {
        return IscaddR | predicate | W_::Rd(d) | W_::Ra(high) | W_::Rb(low) | W_::Field(16, 39, 5);
    }
    // LOP d <- a AND b, or a AND NOT b, writing no predicate: LOP also
    // writes the predicate bits 48-50 name, and 0 there is P0.
    static constexpr std::uint64_t AndRegisters(int d, int a, int b, bool invertB, std::uint64_t predicate)
    {
        return LopR | predicate | W_::Rd(d) | W_::Ra(a) | W_::Rb(b) | W_::Bit(invertB, 40) |
               W_::Field(And, 41, 2) | W_::Field(W_::PT, 48, 3);
    }
    static constexpr std::uint64_t ShiftRight(int d, int a, std::uint32_t n)
    {
        return ShrI | W_::PredicatePT | W_::Field(n, 20, 19) | W_::Ra(a) | W_::Rd(d);
    }
    static constexpr std::uint64_t ShiftLeft(int d, int a, std::uint32_t n)
    {
        return ShlI | W_::PredicatePT | W_::Field(n, 20, 19) | W_::Ra(a) | W_::Rd(d);
    }
    static constexpr std::uint64_t AddImmediate(int d, int a, std::uint32_t immediate)
    {
        return Iadd32i | W_::PredicatePT | W_::Imm32(immediate) | W_::Ra(a) | W_::Rd(d);
    }
    // S2R d <- SR_LANEID.
    static constexpr std::uint64_t LaneId(int d) { return S2r | W_::PredicatePT | W_::Rd(d); }
    // LOP3 d <- f(a, b, RZ) with an 8-bit truth table.
    static constexpr std::uint64_t Lop3Table(int d, int a, int b, std::uint32_t table)
    {
        return 0x5be77f8000070000 | W_::Rb(b) | W_::Ra(a) | W_::Rd(d) | W_::Field(table, 28, 8);
    }
    static constexpr std::uint32_t TableAnd = 0xc0;
    static constexpr std::uint32_t TableOrNot = 0xf3;
    static constexpr std::uint32_t TableOr = 0xfc;
    static constexpr std::uint32_t TableXor = 0x3c;

    // Host temporaries shared by the handler families: operands A, B and C
    // arrive in R252-R254 when they need a register of their own; R239 is
    // the general scratch register.
    static constexpr int TempA = 252;
    static constexpr int TempB = 253;
    static constexpr int TempC = 254;
    static constexpr int Scratch = 239;
    static constexpr int RZ = AmpereWords::RZ;

    // A 4-bit predicate operand that is never true; as the selecting
    // predicate of IMNMX/FMNMX it picks the maximum.
    static constexpr std::uint32_t NotPT = 15;
    // Logic operations of LOP and LOP32I.
    static constexpr std::uint32_t And = 0;
    static constexpr std::uint32_t Or = 1;
    static constexpr std::uint32_t Xor = 2;
    // `LsSize2` codes.
    static constexpr std::uint32_t SizeByte = 0;
    static constexpr std::uint32_t SizeB32 = 4;
    static constexpr std::uint32_t SizeB64 = 5;
    static constexpr std::uint32_t SizeB128 = 6;

    // Field values shared by several handlers.
    static constexpr std::uint32_t MufuSin = 1;
    static constexpr std::uint32_t FCompNum = 7;
    static constexpr std::uint32_t FloatF16 = 1;
    static constexpr std::uint32_t FloatF32 = 2;
    static constexpr std::uint32_t Int32 = 2;
};

} // namespace korvane_qelto
