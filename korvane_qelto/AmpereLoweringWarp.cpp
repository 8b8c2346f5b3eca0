#include "korvane_qelto/AmpereHandlerForms.h"
#include "korvane_qelto/AmpereLoweringLowerer.h"

namespace korvane_qelto
{

// Instructions that exchange data between the 32 threads of a warp. VOTE,
// SHFL and FSWZADD have a 64-bit twin; the warp reduction REDUX, the
// all-lanes MATCH and the 8x8 transposing MOVM are built from ballots, lane
// shuffles and ordinary arithmetic. Emulation words are unguarded.

using W = AmpereWords;
using F = AmpereHandlerForms;

namespace
{

constexpr int Ballot = F::BallotRegister; // R240
constexpr int Lane = 241;
constexpr int Mask = 242;
constexpr int Second = 243;

// P2R R237 <- predicates under mask; P2R R238 <- R238 with the masked
// predicates merged in; R2P predicates <- R237 under mask.
constexpr std::uint64_t SavePredicates(std::uint32_t mask)
{
    return W::P2rI | W::PredicatePT | W::Field(mask, 20, 8) | W::Ra(W::RZ) | W::Rd(237);
}
constexpr std::uint64_t MergeUniformPredicates(std::uint32_t mask)
{
    return W::P2rI | W::PredicatePT | W::Field(mask, 20, 8) | W::Ra(238) | W::Rd(238);
}
constexpr std::uint64_t RestorePredicates(std::uint32_t mask)
{
    return W::R2pI | W::PredicatePT | W::Field(mask, 20, 8) | W::Ra(237);
}

// IMNMX.U32 d <- min (selector PT) or max (selector !PT) of a and b.
constexpr std::uint64_t UnsignedMinMax(int d, int a, int b, bool minimum)
{
    return F::ImnmxR | W::PredicatePT | W::Rd(d) | W::Ra(a) | W::Rb(b) |
           W::PredicateOperand(minimum ? W::PT : F::NotPT, 39);
}

// ISETP.EQ Pp <- a == b, combined by AND with the predicate combine.
constexpr std::uint64_t SetEqual(std::uint32_t p, int a, int b, std::uint32_t combine)
{
    return F::IsetpR | W::PredicatePT | W::Field(W::PT, 0, 3) | W::Field(p, 3, 3) | W::Ra(a) | W::Rb(b) |
           W::PredicateOperand(combine, 39) | W::Field(2, 49, 3);
}

} // namespace

void AmpereLowering::Lowerer::Vote(bool uniform)
{
    const std::uint32_t mode = Current.Bits(72, 2);
    const std::uint32_t allowed = (3u << 8) | (7u << 17) | (0xfu << 23);
    if (Current.Bits(32, 32) != 0 || mode > 2 || (Current.Bits(64, 32) & ~allowed) != 0 ||
        (uniform && (Current.Bits(24, 8) != 0 || Guard != W::PredicatePT)))
    {
        throw Fail("VOTE mode");
    }
    const std::uint32_t rd = Current.Bits(16, 8);
    // A uniform destination goes through the uniform mapping: URZ is RZ,
    // and a field of 64 or more names no uniform register and fails.
    const int ballot = uniform ? Ur(rd) : Gpr(rd);
    const std::uint32_t p = Current.Bits(81, 3);
    const std::uint64_t word = F::VoteBase | Guard | W::Rd(ballot) | W::PredicateOperand(Current.Bits(87, 4), 39) |
                               W::Field(p, 45, 3) | W::Field(mode, 48, 2);
    if (!uniform || p == W::PT)
    {
        return Emit(word);
    }
    // The destination is the uniform predicate UPp, kept in bit p of R238:
    // the vote writes Pp, which is saved before and restored after.
    const std::uint32_t bit = 1u << p;
    Emit(SavePredicates(bit));
    Emit(word);
    Emit(MergeUniformPredicates(bit));
    Emit(RestorePredicates(bit));
}

void AmpereLowering::Lowerer::Shfl(std::uint32_t op)
{
    const bool laneImmediate = op == 0x989 || op == 0xf89;
    const bool clampImmediate = op == 0x589 || op == 0xf89;
    const std::uint32_t allowed = (7u << 17) | (clampImmediate ? 0u : 0xffu);
    if ((Current.Bits(64, 32) & ~allowed) != 0 || Current.Bits(60, 4) != 0 ||
        (laneImmediate ? Current.Bits(32, 8) != 0 : Current.Bits(53, 5) != 0))
    {
        throw Fail("SHFL mode");
    }
    // Registers are mapped one statement at a time: spilled groups are
    // staged in the order they are mapped, which an expression would leave
    // to the compiler.
    const int d = Gpr(Current.Bits(16, 8));
    const int value = Gpr(Current.Bits(24, 8));
    std::uint64_t word = F::ShflBase | Guard | W::Rd(d) | W::Ra(value) | W::Field(Current.Bits(58, 2), 30, 2) |
                         W::Field(Current.Bits(81, 3), 48, 3);
    if (laneImmediate)
    {
        word |= W::Field(Current.Bits(53, 5), 20, 5) | W::Bit(true, 28);
    }
    else
    {
        // The warp's shuffle reads only bits 0-4 of a lane (or distance)
        // register: lane 33 is lane 1. The 64-bit shuffle takes the whole
        // register and finds 33 out of range, so keep the five bits.
        int lane = Gpr(Current.Bits(32, 8));
        if (lane != F::RZ)
        {
            Lop32i(F::Scratch, lane, 31, F::And);
            lane = F::Scratch;
        }
        word |= W::Rb(lane);
    }
    word |= clampImmediate ? W::Field(Current.Bits(40, 13), 34, 13) | W::Bit(true, 29)
                           : W::Rc(Gpr(Current.Bits(64, 8)));
    Emit(word);
}

void AmpereLowering::Lowerer::Fswzadd()
{
    if (Current.Bits(32, 32) > 0xff || Current.Bits(64, 32) > 0xff)
    {
        throw Fail("FSWZADD mode");
    }
    // The 64-bit form orders the two bits of each lane's operation the
    // other way round.
    const std::uint32_t pattern = Current.Bits(32, 8);
    const std::uint32_t swapped = ((pattern & 0x55) << 1) | ((pattern & 0xaa) >> 1);
    const int d = Gpr(Current.Bits(16, 8));
    const int a = Gpr(Current.Bits(24, 8));
    const int b = Gpr(Current.Bits(64, 8));
    Emit(F::FswzaddBase | Guard | W::Rd(d) | W::Ra(a) | W::Rb(b) | W::Field(swapped, 28, 8));
}

void AmpereLowering::Lowerer::Redux()
{
    const std::uint32_t op = Current.Bits(78, 3);
    const bool isSigned = Current.Bit(73);
    constexpr std::uint32_t Or = 1, Xor = 2, Add = 3, Min = 4, Max = 5;
    if (op < Or || op > Max || Current.Bits(32, 32) != 0 || (Current.Bits(64, 32) & ~((1u << 9) | (7u << 14))) != 0 ||
        (isSigned && op != Min && op != Max) || Guard != W::PredicatePT)
    {
        throw Fail("REDUX mode");
    }
    const std::uint32_t rd = Current.Bits(16, 8);
    const int d = Ur(rd);
    const int s = Gpr(Current.Bits(24, 8));
    if (d == RZ)
    {
        return;
    }
    constexpr std::uint32_t SignBit = 0x80000000;
    Emit(F::Ballot);
    Mov32i(d, op == Min ? 0xffffffff : 0, false);
    for (std::uint32_t i = 0; i < 32; ++i)
    {
        Emit(F::ShuffleFromLane(Lane, s, i));
        if (isSigned)
        {
            Lop32i(Lane, Lane, SignBit, F::Xor);
        }
        // Mask: all ones when lane i is active, so that an inactive lane
        // contributes the operation's identity.
        Emit(F::ShiftRight(Mask, Ballot, i));
        Lop32i(Mask, Mask, 1, F::And);
        Iadd3(Mask, RZ, Mask, RZ, false, true);
        Emit(F::Lop3Table(Lane, Lane, Mask, op == Min ? F::TableOrNot : F::TableAnd));
        switch (op)
        {
        case Or:
            Emit(F::Lop3Table(d, d, Lane, F::TableOr));
            break;
        case Xor:
            Emit(F::Lop3Table(d, d, Lane, F::TableXor));
            break;
        case Add:
            Iadd3(d, d, Lane, RZ, false, false);
            break;
        default:
            Emit(UnsignedMinMax(d, d, Lane, op == Min));
            break;
        }
    }
    if (isSigned)
    {
        // Signed minimum and maximum ran as unsigned ones on sign-flipped
        // values.
        Lop32i(d, d, SignBit, F::Xor);
    }
}

void AmpereLowering::Lowerer::Match()
{
    const std::uint32_t p = Current.Bits(81, 3);
    const bool wide = Current.Bit(73);
    if (Current.Bits(32, 32) != 0 || (Current.Bits(64, 32) & ~((1u << 9) | (7u << 17))) != 0 ||
        Guard != W::PredicatePT || p == W::PT)
    {
        throw Fail("MATCH mode");
    }
    const std::uint32_t rv = Current.Bits(24, 8);
    if (wide && (rv == RZ || (rv & 1) != 0))
    {
        throw Fail("MATCH.U64 register pair");
    }
    const int value = wide ? Gpr(rv, 2) : Gpr(rv);
    const std::uint32_t rd = Current.Bits(16, 8);
    const int d = Gpr(rd);
    Emit(F::Ballot);
    // The highest active lane's value is the one every lane compares with.
    Emit(F::FloR | W::PredicatePT | W::Rd(Lane) | W::Rb(Ballot));
    Emit(F::ShuffleFrom(Mask, value, Lane));
    Emit(SetEqual(p, value, Mask, W::PT));
    if (wide)
    {
        Emit(F::ShuffleFrom(Second, value + 1, Lane));
        Emit(SetEqual(p, value + 1, Second, p));
    }
    // VOTE.ALL Pp <- Pp.
    Emit(F::VoteBase | W::PredicatePT | W::Rd(RZ) | W::PredicateOperand(p, 39) | W::Field(p, 45, 3));
    if (d != RZ)
    {
        Sel(d, Ballot, RZ, p, true);
    }
}

void AmpereLowering::Lowerer::Movm()
{
    if (Current.Bits(32, 32) != 0 || Current.Bits(64, 32) != 0)
    {
        throw Fail("MOVM mode");
    }
    const int source = Gpr(Current.Bits(24, 8));
    const int d = Gpr(Current.Bits(16, 8));
    constexpr int LaneReg = F::Scratch; // R239
    constexpr int Row = 240;
    constexpr int Shift = 241;
    constexpr int Low = 244;
    constexpr int High = 245;
    Emit(F::LaneId(LaneReg));
    // Lane 8 * quad + lane / 8 holds row 2 * quad of this lane's column
    // group; the lane four above it holds row 2 * quad + 1.
    Lop32i(Row, LaneReg, 3, F::And);
    Emit(F::ShiftLeft(Row, Row, 3));
    Emit(F::ShiftRight(Shift, LaneReg, 3));
    Emit(F::IaddR | W::PredicatePT | W::Rd(Row) | W::Ra(Row) | W::Rb(Shift));
    Emit(F::ShuffleFrom(Low, source, Row));
    Emit(F::AddImmediate(Row, Row, 4));
    Emit(F::ShuffleFrom(High, source, Row));
    // Which half holds the column: 0 or 16 bits up.
    Emit(F::ShiftRight(Shift, LaneReg, 2));
    Lop32i(Shift, Shift, 1, F::And);
    Emit(F::ShiftLeft(Shift, Shift, 4));
    Emit(F::ShrR | W::PredicatePT | W::Rd(Low) | W::Ra(Low) | W::Rb(Shift));
    Lop32i(Low, Low, 0xffff, F::And);
    Emit(F::ShrR | W::PredicatePT | W::Rd(High) | W::Ra(High) | W::Rb(Shift));
    Emit(F::PackHalves(d, High, Low, Guard));
}

} // namespace korvane_qelto
