#include "korvane_qelto/AmpereHandlerForms.h"
#include "korvane_qelto/AmpereLoweringLowerer.h"

namespace korvane_qelto
{

// The warp-wide matrix load LDSM and the half-precision matrix multiply HMMA
// have no 64-bit twin: each thread computes its own share from the lane id,
// values fetched from other lanes with shuffles, shared-memory loads and
// single-precision arithmetic.
//
// Lane layout: group = lane / 4 (0-7), quad = lane % 4. A thread holds row
// group of an 8x8 matrix of 16-bit elements, columns 2 * quad and
// 2 * quad + 1, as two halves of one register.

using W = AmpereWords;
using F = AmpereHandlerForms;

namespace
{

constexpr int LaneReg = F::Scratch; // R239
constexpr int RowLane = 240;
constexpr int LaneTemp = 241;
constexpr int Fetched = 242;

// A register group of n registers: RZ, or aligned to n and ending below RZ.
constexpr bool Fits(std::uint32_t reg, std::uint32_t n)
{
    return reg == W::RZ || (reg % n == 0 && reg + n < 256);
}

} // namespace

void AmpereLowering::Lowerer::Ldsm()
{
    const std::uint32_t c = Current.Bits(72, 2);
    const std::uint32_t n = 1u << c;
    const bool transposed = Current.Bit(78);
    const bool uniform = Current.Bit(91);
    const std::uint32_t allowed = (3u << 8) | (1u << 14) | (1u << 27);
    if (c == 3 || (Current.Bits(64, 32) & ~allowed) != 0 || (!uniform && Current.Bits(32, 8) != 0))
    {
        throw Fail("LDSM mode");
    }
    const std::uint32_t rd = Current.Bits(16, 8);
    if (rd == RZ)
    {
        return;
    }
    if (rd % n != 0 || rd + n >= 256)
    {
        throw Fail("LDSM destination alignment");
    }
    const int first = Gpr(rd, static_cast<int>(n));
    constexpr int Address = F::TempC; // R254
    constexpr int RowAddress = F::TempA; // R252
    int a = Gpr(Current.Bits(24, 8));
    if (uniform)
    {
        const int u = Ur(Current.Bits(32, 8));
        if (u != RZ)
        {
            Iadd3(Address, a, u, RZ, false, false);
            a = Address;
        }
    }
    if (a >= first && a < first + static_cast<int>(n))
    {
        // The loads overwrite the address register: keep the address apart.
        Mov(Address, a, false);
        a = Address;
    }
    const std::uint64_t offset = W::Field(Current.Bits(40, 24), 20, 24);
    const auto load = [&](int d, std::uint32_t size)
    { Emit(F::Lds | Guard | W::Rd(d) | W::Ra(RowAddress) | offset | W::Field(size, 48, 3)); };

    Emit(F::LaneId(LaneReg));
    if (!transposed)
    {
        // Row lane / 4 of each matrix; byte offset 4 * quad within the row.
        Emit(F::ShiftRight(RowLane, LaneReg, 2));
        Lop32i(LaneReg, LaneReg, 3, F::And);
        Emit(F::ShiftLeft(LaneReg, LaneReg, 2));
        for (std::uint32_t i = 0; i < n; ++i)
        {
            int row = RowLane;
            if (i > 0)
            {
                Emit(F::AddImmediate(LaneTemp, RowLane, 8 * i));
                row = LaneTemp;
            }
            Emit(F::ShuffleFrom(RowAddress, a, row));
            Iadd3(RowAddress, RowAddress, LaneReg, RZ, false, false);
            load(first + static_cast<int>(i), F::SizeB32);
        }
        return;
    }
    // Transposed: rows 2 * quad and 2 * quad + 1, column group, one 16-bit
    // element each.
    constexpr std::uint32_t SizeU16 = 2;
    constexpr int Low = 244;
    constexpr int High = 245;
    Lop32i(RowLane, LaneReg, 3, F::And);
    Emit(F::ShiftLeft(RowLane, RowLane, 1));
    Emit(F::ShiftRight(LaneTemp, LaneReg, 2));
    Emit(F::ShiftLeft(LaneTemp, LaneTemp, 1));
    for (std::uint32_t i = 0; i < n; ++i)
    {
        for (std::uint32_t j = 0; j < 2; ++j)
        {
            int row = RowLane;
            if (j + 8 * i != 0)
            {
                Emit(F::AddImmediate(Fetched, RowLane, j + 8 * i));
                row = Fetched;
            }
            Emit(F::ShuffleFrom(RowAddress, a, row));
            Iadd3(RowAddress, RowAddress, LaneTemp, RZ, false, false);
            load(Low + static_cast<int>(j), SizeU16);
        }
        Emit(F::PackHalves(first + static_cast<int>(i), High, Low, Guard));
    }
}

void AmpereLowering::Lowerer::Hmma()
{
    const bool k16 = Current.Bit(75);
    const bool f32 = Current.Bit(76);
    const std::uint32_t rd = Current.Bits(16, 8);
    const std::uint32_t ra = Current.Bits(24, 8);
    const std::uint32_t rb = Current.Bits(32, 8);
    const std::uint32_t rc = Current.Bits(64, 8);
    const std::uint32_t allowed = 0xffu | (1u << 11) | (1u << 12);
    if (Current.Bits(40, 24) != 0 || (Current.Bits(64, 32) & ~allowed) != 0 || Current.Bits(96, 9) != 0 ||
        Current.Bits(126, 2) != 0 || !Fits(rd, f32 ? 4 : 2) || !Fits(ra, k16 ? 4 : 2) || !Fits(rb, k16 ? 2 : 1) ||
        !Fits(rc, f32 ? 4 : 2))
    {
        throw Fail("HMMA mode");
    }
    if (rd == RZ)
    {
        return;
    }
    const int d = Gpr(rd, f32 ? 4 : 2);
    const int a = ra == RZ ? RZ : Gpr(ra, k16 ? 4 : 2);
    const int b = rb == RZ ? RZ : Gpr(rb, k16 ? 2 : 1);
    const int c = rc == RZ ? RZ : Gpr(rc, f32 ? 4 : 2);
    // Register i of a group, RZ throughout for RZ.
    const auto at = [](int base, int i) { return base == RZ ? RZ : base + i; };

    // Accumulators c0-c3: row group, columns 2 * quad and 2 * quad + 1,
    // then row group + 8, the same columns.
    constexpr int Acc = 249;
    for (int i = 0; i < 4; ++i)
    {
        if (c == RZ)
        {
            Mov32i(Acc + i, 0, false);
        }
        else if (f32)
        {
            Mov(Acc + i, c + i, false);
        }
        else
        {
            Emit(F::Widen(Acc + i, c + i / 2, (i & 1) != 0));
        }
    }
    constexpr int ColumnLane = RowLane; // R240: 8 * quad, the lane of column 2 * quad
    Emit(F::LaneId(LaneReg));
    Lop32i(ColumnLane, LaneReg, 3, F::And);
    Emit(F::ShiftLeft(ColumnLane, ColumnLane, 3));
    Lop32i(LaneReg, LaneReg, 28, F::And); // 4 * group, the first lane of the row
    const auto laneAt = [this](int base, int k)
    {
        if (k == 0)
        {
            return base;
        }
        Emit(F::AddImmediate(LaneTemp, base, static_cast<std::uint32_t>(k)));
        return LaneTemp;
    };
    constexpr int AHalves = 243; // R243-R246: rows group and group + 8, low and high
    constexpr int BLow = 247;
    constexpr int BHigh = 248;
    const int pairs = k16 ? 8 : 4;
    for (int p = 0; p < pairs; ++p)
    {
        const int q = p & 3;
        const int half = p >> 2;
        const int rowLane = laneAt(LaneReg, q);
        for (int j = 0; j < 2; ++j)
        {
            Emit(F::ShuffleFrom(Fetched, at(a, half * 2 + j), rowLane));
            Emit(F::Widen(AHalves + 2 * j, Fetched, false));
            Emit(F::Widen(AHalves + 2 * j + 1, Fetched, true));
        }
        for (int j = 0; j < 2; ++j)
        {
            Emit(F::ShuffleFrom(Fetched, at(b, half), laneAt(ColumnLane, 4 * j + q)));
            Emit(F::Widen(BLow, Fetched, false));
            Emit(F::Widen(BHigh, Fetched, true));
            for (const int t : {0, 2})
            {
                const int acc = Acc + j + t;
                Emit(F::FfmaR | W::PredicatePT | W::Rd(acc) | W::Ra(AHalves + t) | W::Rb(BLow) | W::Rc(acc));
                Emit(F::FfmaR | W::PredicatePT | W::Rd(acc) | W::Ra(AHalves + t + 1) | W::Rb(BHigh) | W::Rc(acc));
            }
        }
    }
    if (f32)
    {
        for (int i = 0; i < 4; ++i)
        {
            Mov(d + i, Acc + i, true);
        }
        return;
    }
    // Half-precision accumulators are rounded once, at the end.
    for (int i = 0; i < 4; ++i)
    {
        Emit(F::Narrow(Acc + i, Acc + i));
    }
    Emit(F::PackHalves(d, Acc + 1, Acc, Guard));
    Emit(F::PackHalves(d + 1, Acc + 3, Acc + 2, Guard));
}

} // namespace korvane_qelto
