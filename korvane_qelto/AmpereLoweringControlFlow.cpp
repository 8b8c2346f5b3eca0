#include "korvane_qelto/AmpereLoweringLowerer.h"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_set>

namespace korvane_qelto
{

// Branches, calls, returns, kills and exits. Indirect branches become chains
// of compare-and-branch pairs, so lowered programs hold no BRX.

using W = AmpereWords;

namespace
{

constexpr std::uint64_t BraAlways = W::Bra | W::CcAlways;
constexpr std::uint32_t ControlMode = 0xf0;

// Instructions a backward register search may pass: markers the dispatch
// lowers to nothing.
bool IsMarker(std::uint32_t op)
{
    return op == 0x941 || op == 0x945 || op == 0x948;
}

bool WritesUniform(std::uint32_t op)
{
    const std::uint32_t low = op & 0x1ff;
    return op == 0x882 || op == 0xab9 || op == 0xabb || op == 0xc82 ||
           (low >= 0x80 && low <= 0xbf && low != 0x8c && low != 0x9c);
}

// Whether the CALL at index is preceded, within 64 instructions and without
// a control instruction between, by an unguarded move of the address of the
// instruction after it: the return address a callee's RET goes back to.
bool SetsReturnAddressAt(std::span<const AmpereLowering::Insn> insns, int index)
{
    const std::uint64_t returnAddress = (std::uint64_t(index) + 1) * 16;
    const int last = std::max(0, index - 64);
    for (int i = std::min(index, static_cast<int>(insns.size())) - 1; i >= last; --i)
    {
        const AmpereLowering::Insn& insn = insns[static_cast<std::size_t>(i)];
        const std::uint32_t op = insn.Bits(0, 12);
        if (AmpereLowering::Lowerer::IsControlOp(op))
        {
            return false;
        }
        if (op == 0x802 && insn.Bits(32, 32) == returnAddress && insn.Bits(12, 4) == W::PT)
        {
            return true;
        }
    }
    return false;
}

bool IsExecutedCall(const AmpereLowering::Insn& insn)
{
    return insn.Bits(0, 12) == 0x944 && insn.Bits(12, 4) != 15;
}

// Whether the program holds a RET that is lowered, asked for the CALL at
// index that is lowered as a jump. An earlier CALL lowered as a jump has
// already found none (the lowering would have stopped there), so the search
// ends at the nearest one: a program of many such calls is searched once,
// not once per call.
bool ProgramReturns(std::span<const AmpereLowering::Insn> insns, int index)
{
    for (int i = index - 1; i >= 0; --i)
    {
        const AmpereLowering::Insn& insn = insns[static_cast<std::size_t>(i)];
        if (IsExecutedCall(insn) && !SetsReturnAddressAt(insns, i))
        {
            return false;
        }
    }
    return std::any_of(insns.begin(), insns.end(), [](const AmpereLowering::Insn& insn)
                       { return insn.Bits(0, 12) == 0x950 && insn.Bits(12, 4) != 15; });
}

} // namespace

bool AmpereLowering::Lowerer::BranchTarget(int index, bool clearLowBits, int& target) const
{
    // 50-bit signed byte offset in bits 32-81, from the next instruction.
    std::uint64_t raw = std::uint64_t{Current.Bits(64, 18)} << 32 | Current.Bits(32, 32);
    if (clearLowBits)
    {
        raw &= ~std::uint64_t{3};
    }
    const std::int64_t offset = static_cast<std::int64_t>(raw << 14) >> 14;
    const std::int64_t address = std::int64_t{index} * 16 + 16 + offset;
    if (address < 0 || address % 16 != 0 || address / 16 > static_cast<std::int64_t>(Insns.size()))
    {
        return false;
    }
    target = static_cast<int>(address / 16);
    return true;
}

void AmpereLowering::Lowerer::EmitSkipBranch()
{
    BranchTo(Index + 1);
    Emit(BraAlways | (Guard ^ W::Predicate(8)));
}

void AmpereLowering::Lowerer::Bra()
{
    const std::uint32_t m = Current.Bits(32, 2);
    if (m <= 1 && Current.Bit(91))
    {
        throw Fail("BRA uniform condition");
    }
    if (m == 2)
    {
        return;
    }
    int target = 0;
    if (!BranchTarget(Index, true, target))
    {
        throw Fail("BRA target");
    }
    const std::uint32_t c = Current.Bits(87, 4);
    if (c == W::PT)
    {
        BranchTo(target);
        Emit(BraAlways | Guard);
        return;
    }
    if (Guard != W::PredicatePT)
    {
        EmitSkipBranch();
    }
    BranchTo(target);
    Emit(BraAlways | W::Predicate(c));
}

void AmpereLowering::Lowerer::Call()
{
    if (Current.Bits(82, 14) != ControlMode)
    {
        throw Fail("CALL mode");
    }
    int target = 0;
    if (!BranchTarget(Index, false, target))
    {
        throw Fail("CALL target");
    }
    if (SetsReturnAddress())
    {
        // CAL evaluates no predicate: a guarded call is skipped by a branch.
        if (Guard != W::PredicatePT)
        {
            EmitSkipBranch();
        }
        BranchTo(target);
        Emit(W::Cal);
        return;
    }
    // Without a return address the callee never returns here: a jump. That
    // holds only while nothing returns: a RET reached through the jump would
    // pop a call that never happened and leave the program.
    if (ProgramReturns(Insns, Index))
    {
        throw Fail("CALL without a return-address move in a program that returns");
    }
    BranchTo(target);
    Emit(BraAlways | Guard);
}

bool AmpereLowering::Lowerer::SetsReturnAddress() const
{
    return SetsReturnAddressAt(Insns, Index);
}

void AmpereLowering::Lowerer::Ret()
{
    if (Current.Bits(82, 14) != ControlMode)
    {
        throw Fail("RET mode");
    }
    Emit(W::Ret | W::CcAlways | Guard);
}

void AmpereLowering::Lowerer::Kill()
{
    if (Current.Bits(32, 32) != 0 || Current.Bits(64, 32) != 0x3800000)
    {
        throw Fail("KILL mode");
    }
    Emit(W::Kil | W::CcAlways | Guard);
}

void AmpereLowering::Lowerer::Exit()
{
    if (Current.Bits(84, 2) != 0)
    {
        throw Fail("conditional/special EXIT");
    }
    const std::uint32_t c = Current.Bits(87, 4);
    if (c == W::PT)
    {
        Emit(W::Exit | W::CcAlways | Guard);
        return;
    }
    if (Guard != W::PredicatePT)
    {
        EmitSkipBranch();
    }
    Emit(W::Exit | W::CcAlways | W::Predicate(c));
}

void AmpereLowering::Lowerer::Brx(bool uniform)
{
    if (Guard != W::PredicatePT)
    {
        throw Fail("predicated BRX");
    }
    const std::uint32_t mode = Current.Bits(82, 14);
    if (mode != 0xe0 && mode != 0x2e0)
    {
        throw Fail("BRX mode");
    }
    int base = 0;
    if (!BranchTarget(Index, false, base) || base != 0)
    {
        throw Fail("BRX relative to a base other than the program start");
    }
    const std::uint32_t r = Current.Bits(24, 8);
    const std::vector<std::uint32_t> targets = BrxTargets(r, uniform);
    const int reg = uniform ? Ur(r) : Gpr(r);
    for (const std::uint32_t t : targets)
    {
        Emit(W::Iadd32iCc | W::PredicatePT | W::Imm32(0u - t) | W::Ra(reg) | W::Rd(RZ));
        BranchTo(static_cast<int>(t / 16));
        Emit(W::Bra | W::PredicatePT | W::CcEqual);
    }
    // A value that matches no entry goes to the table's last target.
    BranchTo(static_cast<int>(targets.back() / 16));
    Emit(BraAlways | W::PredicatePT);
}

std::vector<std::uint32_t> AmpereLowering::Lowerer::BrxTargets(std::uint32_t reg, bool uniform)
{
    if (C1.empty())
    {
        throw Fail("BRX without the program's c1 constants");
    }
    const int loadIndex = Writer(Index - 1, reg, uniform);
    if (loadIndex < 0)
    {
        throw Fail("BRX register not loaded from a jump table");
    }
    const Insn& load = Insns[static_cast<std::size_t>(loadIndex)];
    const std::uint32_t loadOp = load.Bits(0, 12);
    if (loadOp != (uniform ? 0xabbu : 0xb82u) || load.Bits(54, 5) != 1)
    {
        throw Fail("BRX register loaded by op " + Hex(loadOp, 3) + ", not from c1");
    }
    const std::uint64_t tableOffset = load.Bits(38, 16);

    // The table's size: the index is clamped by a min/max or select against
    // an immediate, or against a register moved from an immediate.
    std::int64_t n = 0;
    const int a = Writer(loadIndex - 1, load.Bits(24, 8), uniform);
    const int b = a < 0 ? -1 : Writer(a - 1, Insns[static_cast<std::size_t>(a)].Bits(24, 8), uniform);
    if (b >= 0)
    {
        const Insn& bound = Insns[static_cast<std::size_t>(b)];
        const std::uint32_t low7 = bound.Bits(0, 7);
        const std::uint32_t form = bound.Bits(9, 3);
        if (low7 == 0x17 || low7 == 0x07)
        {
            if (form == 4)
            {
                n = std::int64_t{bound.Bits(32, 32)} + 1;
            }
            else if (form == 1)
            {
                for (const int position : {32, 24})
                {
                    const std::uint32_t source = bound.Bits(position, 8);
                    if (source == RZ)
                    {
                        continue;
                    }
                    const int w = Writer(b - 1, source, uniform);
                    if (w < 0)
                    {
                        continue;
                    }
                    const Insn& move = Insns[static_cast<std::size_t>(w)];
                    if (move.Bits(0, 12) == (uniform ? 0x882u : 0x802u) && move.Bits(12, 4) == W::PT)
                    {
                        n = std::int64_t{move.Bits(32, 32)} + 1;
                        break;
                    }
                }
            }
        }
    }
    if (n < 1 || n > 1024)
    {
        throw Fail("BRX jump table without a bound");
    }

    // Distinct entries in table order; the set keeps a table of a thousand
    // entries from costing a million comparisons per BRX.
    std::vector<std::uint32_t> targets;
    std::unordered_set<std::uint32_t> seen;
    seen.reserve(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k)
    {
        const std::uint64_t at = tableOffset + 4 * static_cast<std::uint64_t>(k);
        if (at + 4 > C1.size())
        {
            throw Fail("BRX jump table outside c1");
        }
        const std::uint32_t v = static_cast<std::uint32_t>(C1[at]) | static_cast<std::uint32_t>(C1[at + 1]) << 8 |
                                static_cast<std::uint32_t>(C1[at + 2]) << 16 |
                                static_cast<std::uint32_t>(C1[at + 3]) << 24;
        if (v % 16 != 0 || v / 16 > Insns.size())
        {
            throw Fail("BRX jump table entry 0x" + Hex(v));
        }
        if (seen.insert(v).second)
        {
            targets.push_back(v);
        }
    }
    return targets;
}

int AmpereLowering::Lowerer::Writer(int from, std::uint32_t reg, bool uniform) const
{
    const int start = std::min(from, static_cast<int>(Insns.size()) - 1);
    const int last = std::max(0, from - 64);
    for (int i = start; i >= last; --i)
    {
        const Insn& insn = Insns[static_cast<std::size_t>(i)];
        const std::uint32_t op = insn.Bits(0, 12);
        if (IsControlOp(op) && !IsMarker(op))
        {
            return -1;
        }
        if (insn.Bits(16, 8) == reg && WritesUniform(op) == uniform)
        {
            return i;
        }
    }
    return -1;
}

} // namespace korvane_qelto
