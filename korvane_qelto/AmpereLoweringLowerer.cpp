/*
 * Drives the translation of 128-bit guest instructions into 64-bit words and supplies the operand
 * and emit helpers that the per-instruction lowerings share. The constructor scans the program
 * once to decide where uniform registers go, either above the highest guest register or, in spill
 * mode, in a pool beside registers kept in local memory. Run then sets Index, Current and Guard
 * for each instruction and calls LowerOne; the helpers read that state, so they make sense just
 * while an instruction is being lowered. Operands must be resolved before the word that uses them
 * is emitted, because resolving one can itself emit moves or spill loads.
 */
#include "korvane_qelto/AmpereLoweringLowerer.h"

#include <algorithm>
#include <bit>
#include <string>

namespace korvane_qelto
{

using W = AmpereWords;

// A negative spillBase means no spilling: the guest registers keep their numbers and the scan must
// leave room above them. The map gets one entry more than there are instructions, for the position
// after the last one.
AmpereLowering::Lowerer::Lowerer(std::span<const Insn> insns, bool isCompute,
                                 const std::array<std::int32_t, 3>* handleTable, MeshInfo* mesh, int spillBase,
                                 SpillLayout layout)
    : Insns(insns), InstructionMap(insns.size() + 1, 0), HandleTable(handleTable), Mesh(mesh),
      SpillBase(spillBase), IsCompute(isCompute)
{
    // A zero FirstSpilled means the caller chose no layout, so both members keep their initial
    // values.
    if (layout.FirstSpilled != 0)
    {
        FirstSpilled = layout.FirstSpilled;
        UrGroupBase = layout.UrGroupBase;
    }
    if (spillBase >= 0)
    {
        // The spill loads and stores address the area with a signed 24-bit
        // offset from RZ, and the program header announces the local memory
        // in a 24-bit field: an area past that would be written truncated.
        const std::int64_t end = std::int64_t{spillBase} + SpillLayout{FirstSpilled, UrGroupBase}.SpillBytes();
        // The sum is formed in 64 bits, so a large spillBase cannot wrap around and slip under the
        // limit.
        if (end > MaxSpillEnd)
        {
            throw LoweringException("sm86 spill area 0x" + Hex(static_cast<std::uint64_t>(spillBase)) +
                                    " to 0x" + Hex(static_cast<std::uint64_t>(end)) +
                                    " passes the local memory limit 0x" + Hex(MaxSpillEnd));
        }
    }

    const int highest = HighestGpr(insns);
    if (spillBase >= 0)
    {
        // Here the scan result sets no limit, since guest registers from FirstSpilled on live in
        // memory and reach the host through staged groups.
        FirstFree = FirstSpilled;
    }
    else
    {
        // The registers from R237 on belong to the lowering, so guest
        // registers (and the uniform registers placed after them) must end
        // below R237.
        const int firstFree = (highest + 2) & ~1;
        // Rounding up to an even start keeps even uniform pairs even on the host: highest 6 or 7
        // both give 8, and -1 gives 0. The rounding can itself cross the boundary, 236 giving 238,
        // which is why both values are tested.
        if (highest >= ReservedBase || firstFree > ReservedBase)
        {
            throw RegisterPressureException("guest registers up to R" + std::to_string(highest));
        }
        FirstFree = firstFree;
    }
    UrBase = FirstFree;
}

// Finds the highest guest register the program may touch, or -1 when it names none. The
// destination and first source fields are counted for every opcode that is not a control
// operation, even where they may hold something else. Counting too much just costs free registers,
// while counting too little makes Gpr throw on a register at or above FirstFree.
int AmpereLowering::Lowerer::HighestGpr(std::span<const Insn> insns)
{
    int highest = -1;
    const auto raise = [&highest](std::int64_t candidate) {
        // 255 is the zero register and takes no space. Sums that run past it, such as 255 + 1 for
        // a pair named by the zero register, are dropped here too.
        if (candidate < 255 && candidate > highest)
        {
            highest = static_cast<int>(candidate);
        }
    };
    for (const Insn& insn : insns)
    {
        const std::uint32_t op = insn.Bits(0, 12);
        if (IsControlOp(op))
        {
            continue;
        }
        const std::uint32_t low = op & 0x1ff;
        const std::uint32_t rd = insn.Bits(16, 8);
        const std::uint32_t ra = insn.Bits(24, 8);
        const std::uint32_t rb = insn.Bits(32, 8);
        const std::uint32_t rc = insn.Bits(64, 8);
        raise(rd);
        raise(ra);
        switch (op)
        {
        // The size field gives 1, 2, 4 or 8 consecutive registers, so Rd 8 with field value 2
        // raises the result to 11.
        case 0x83b:
            if (rd != 255)
            {
                raise(std::int64_t{rd} + (std::int64_t{1} << insn.Bits(72, 2)) - 1);
            }
            break;
        case 0xb6c:
            raise(std::int64_t{rd} + 1);
            raise(std::int64_t{ra} + 2);
            raise(std::int64_t{rb} + 3);
            raise(std::int64_t{rc} + 1);
            break;
        // Bits 75 and 76 widen the operand groups. With bit 76 set, Rd 4 counts up to R7 instead
        // of R5; with bit 75 set, the group at Ra grows from two registers to four.
        case 0x23c: {
            const int e = insn.Bit(75) ? 1 : 0;
            const int f = insn.Bit(76) ? 3 : 1;
            raise(std::int64_t{rd} + f);
            raise(std::int64_t{ra} + 2 * e + 1);
            raise(std::int64_t{rb} + e);
            raise(std::int64_t{rc} + f);
            break;
        }
        case 0x381:
        case 0x386:
        case 0x387:
        case 0x388:
        case 0x981:
        case 0x983:
        case 0x984:
        case 0x986:
        case 0x987:
        // Loads carry their data in Rd, the other opcodes of this group in Rb. Size 5 spans two
        // registers and size 6 four; smaller sizes are covered by the single register.
        case 0x988: {
            const std::uint32_t size = insn.Bits(73, 3);
            const bool loads = op == 0x381 || op == 0x981 || op == 0x983 || op == 0x984;
            const std::uint32_t r = loads ? rd : rb;
            if ((size == 5 || size == 6) && r < 255)
            {
                raise(std::int64_t{r} + (size == 5 ? 1 : 3));
            }
            break;
        }
        case 0x3a9:
            raise(rc);
            break;
        case 0x593:
            raise(rb);
            break;
        case 0xb66:
            if (insn.Bit(78))
            {
                raise(rb);
            }
            break;
        default:
            break;
        }
        // In these opcode ranges bits 64-71 can name a third source register.
        if (low < 0x80 || (low >= 0x160 && low <= 0x16f))
        {
            raise(rc);
        }
        // In form 1 the second source is a register at bits 32-39; in the other forms those bits
        // can belong to an immediate or a constant address.
        if (insn.Bits(9, 3) == 1)
        {
            raise(rb);
        }

        // Partners of register pairs: the handlers write or read the register
        // after the named one, so it must be counted too.
        switch (op)
        {
        case 0x225: // IMAD.WIDE: 64-bit destination and addend
        case 0x825:
            raise(std::int64_t{rd} + 1);
            if (rc < 255)
            {
                raise(std::int64_t{rc} + 1);
            }
            break;
        case 0x625: // addend from the constant buffer
            raise(std::int64_t{rd} + 1);
            break;
        case 0x227: // IMAD.HI: 64-bit addend
        case 0x827:
        case 0xa27:
            if (rc < 255)
            {
                raise(std::int64_t{rc} + 1);
            }
            break;
        case 0xb82: // LDC.64
            if (insn.Bits(73, 3) == 5 && rd < 255)
            {
                raise(std::int64_t{rd} + 1);
            }
            break;
        case 0x805: // CS2R.64
            if (rd < 255)
            {
                raise(std::int64_t{rd} + 1);
            }
            break;
        // Ra holds the low half of the address and the next register the high half, so both count.
        case 0x381: // 64-bit global addresses
        case 0x386:
        case 0x981:
        case 0x986:
        case 0x3a8:
        case 0x9a8:
        case 0x3a9:
        case 0x98e:
            if (ra < 255)
            {
                raise(std::int64_t{ra} + 1);
            }
            break;
        default:
            break;
        }

        // Registers read from fields the generic rules above do not cover,
        // and the vectors of attribute accesses.
        const std::int64_t words = std::int64_t{insn.Bits(74, 2)} + 1;
        // The vector length is the two-bit field plus one: Rd 8 with field value 3 spans R8 to
        // R11.
        switch (op)
        {
        case 0x321: // ALD: Rd .. Rd + n - 1
            if (rd < 255)
            {
                raise(std::int64_t{rd} + words - 1);
            }
            break;
        case 0x322: // AST: Rb .. Rb + n - 1, vertex register in bits 64-71
            if (rb < 255)
            {
                raise(std::int64_t{rb} + words - 1);
            }
            raise(rc);
            break;
        case 0xb60: // texture instructions: results, second operand group
        case 0xf60:
        case 0x361:
        case 0xb69:
        case 0xf69:
        case 0x36a:
        case 0xf66:
        case 0x370:
        case 0xb66:
        case 0xb63:
        case 0xb6f: {
            // The component mask gives the number of results. With a second destination register
            // the first takes at most two and the second the rest: four results with Rd 10 and
            // second 20 end at R11 and R21. Without one, all of them follow Rd.
            const std::int64_t count = std::popcount(insn.Bits(72, 4));
            const std::int64_t second = insn.Bits(64, 8);
            if (rd < 255)
            {
                raise(std::int64_t{rd} + (second == 255 ? count : std::min<std::int64_t>(count, 2)) - 1);
            }
            if (second < 255)
            {
                raise(second + count - 3);
            }
            // Operand groups hold up to four values each.
            if (ra < 255)
            {
                // The count is not decoded from the instruction, so four registers are assumed;
                // this can raise the result by up to three more than is used.
                raise(std::int64_t{ra} + 3);
            }
            if (rb < 255)
            {
                raise(std::int64_t{rb} + 3);
            }
            break;
        }
        case 0x589: // SHFL lane register
            raise(rb);
            break;
        case 0x389: // SHFL clamp register
        case 0x989:
            raise(rc);
            break;
        case 0xb97: // surfaces: data vector and coordinates
        case 0xb9b:
        case 0x593:
        case 0x59f: {
            const std::int64_t count = std::popcount(insn.Bits(72, 4));
            const std::uint32_t data = op == 0xb97 ? rd : rb;
            if ((op == 0xb97 || op == 0xb9b) && data < 255)
            {
                raise(std::int64_t{data} + count - 1);
            }
            if (op == 0x59f)
            {
                raise(rb);
            }
            // Dimension codes 0 and 1 take one coordinate register, 2 and 3 take two, and higher
            // codes three.
            const std::uint32_t dim = insn.Bits(61, 3);
            if (ra < 255)
            {
                raise(std::int64_t{ra} + (dim <= 1 ? 0 : dim <= 3 ? 1 : 2));
            }
            break;
        }
        case 0x927: // ISBEWR value
        case 0x9a8: // ATOMG data
            raise(rb);
            break;
        case 0x98e: // RED data, a pair for 64-bit sizes
            raise(rb);
            if (insn.Bits(73, 3) == 3 && rb < 255)
            {
                raise(std::int64_t{rb} + 1);
            }
            break;
        default:
            break;
        }
    }
    return highest;
}

// Lowers the whole program and returns its words. The map gives, for each guest instruction, the
// index of its first word, so that branch targets can be resolved afterwards. The results are
// moved out of the object, so call it once per Lowerer.
std::vector<std::uint64_t> AmpereLowering::Lowerer::Run(std::vector<Branch>& branches,
                                                        std::vector<int>& instructionMap)
{
    // Uniform predicates are kept as bits of one host register, which starts with all of them
    // false. This word comes before the position recorded for instruction 0, so a branch back to
    // that instruction does not clear them.
    Mov32i(UniformPredicateRegister, 0, false);
    const int count = static_cast<int>(Insns.size());
    for (Index = 0; Index < count; ++Index)
    {
        Current = Insns[static_cast<std::size_t>(Index)];
        InstructionMap[static_cast<std::size_t>(Index)] = static_cast<int>(Code.size());
        const std::uint32_t guard = Current.Bits(12, 4);
        // A guard of 15 is the negated true predicate, so the instruction cannot execute and
        // yields no words. Its map entry, already set, then points at whatever follows it.
        if (guard == 15)
        {
            continue;
        }
        Guard = W::Predicate(guard);
        const auto [read, written] = UniformPredicates();
        // The written predicates are loaded as well as the read ones: if the guard turns out
        // false, writing them back must return their old values. Reading UP0 and writing UP2, for
        // example, gives the mask 1 | 4 = 5.
        const std::uint32_t mask = read | written;
        if (mask != 0)
        {
            // The uniform predicates borrow the guest predicates of the same numbers, whose values
            // are parked in PredicateSave meanwhile. The swap runs under PT because the guard
            // itself is one of the predicates being replaced.
            Emit(W::P2rI | W::Field(mask, 20, 8) | W::PredicatePT | W::Ra(RZ) | W::Rd(PredicateSave));
            Emit(W::R2pI | W::Field(mask, 20, 8) | W::PredicatePT | W::Ra(UniformPredicateRegister));
        }
        LowerOne();
        // Staged groups must be written back before the next instruction, which assigns the same
        // host registers to its own groups from the start.
        if (!Staged.empty())
        {
            SpillStore();
        }
        if (mask != 0)
        {
            if (written != 0)
            {
                // Passing the packed register as Ra keeps the bits outside the mask. This has to
                // precede the restore below, which overwrites the new results.
                Emit(W::P2rI | W::Field(written, 20, 8) | W::PredicatePT | W::Ra(UniformPredicateRegister) |
                     W::Rd(UniformPredicateRegister));
            }
            Emit(W::R2pI | W::Field(mask, 20, 8) | W::PredicatePT | W::Ra(PredicateSave));
        }
        if (Code.size() > WordLimit)
        {
            throw Fail("the program lowers to more than " + std::to_string(WordLimit) + " words");
        }
    }
    // The extra entry lets a branch to the end of the program resolve to the position after the
    // last word.
    InstructionMap[static_cast<std::size_t>(count)] = static_cast<int>(Code.size());
    branches = std::move(Branches);
    instructionMap = std::move(InstructionMap);
    return std::move(Code);
}

// Maps a guest register number to the host register that holds it, for an operand of width
// consecutive registers. While UniformOperands is set the number names a uniform register instead.
// In spill mode a call may emit loads.
int AmpereLowering::Lowerer::Gpr(std::uint32_t n, int width)
{
    if (UniformOperands)
    {
        return n == RZ ? RZ : Ur(n, width);
    }
    if (n == RZ)
    {
        return RZ;
    }
    const std::int64_t last = std::int64_t{n} + width - 1;
    // The last register of the operand is tested, not the first: a pair at R254 would run into the
    // zero register and is refused.
    if (n > 255 || width < 1 || last >= RZ)
    {
        throw Fail("R" + std::to_string(last) + " above the registers the program was scanned for");
    }
    if (Spilling() && last >= FirstSpilled)
    {
        // A wide operand must lie in one spill group, or its host registers
        // would not be consecutive.
        if (static_cast<int>(n) < FirstSpilled || (n & 3) + static_cast<std::uint32_t>(width) > 4)
        {
            // For example, a spilled R206 of width 2 fits because 2 + 2 is 4, while R207 would
            // need a register from the next group.
            throw Fail("R" + std::to_string(n) + " wide register crosses a spill group");
        }
        return Spilled(static_cast<int>(n));
    }
    if (last < FirstFree)
    {
        return static_cast<int>(n);
    }
    throw Fail("R" + std::to_string(last) + " above the registers the program was scanned for");
}

// Maps a uniform register to an ordinary host register. Without spilling, URn sits at FirstFree +
// n; in spill mode, groups of four get a place in the pool when first used.
int AmpereLowering::Lowerer::Ur(std::uint32_t n, int width)
{
    if (n == URZ)
    {
        return RZ;
    }
    if (n > URZ || width < 1 || n + static_cast<std::uint32_t>(width) - 1 >= URZ)
    {
        throw Fail("UR" + std::to_string(n));
    }
    if (!Spilling())
    {
        const int r = FirstFree + static_cast<int>(n);
        // Room is checked per use, so a program that needs few uniform registers still fits. With
        // FirstFree at 200 and the reserved area at 237, UR36 is the last that can be mapped. The
        // exception type differs from that of Fail, so a caller can tell lack of registers from a
        // refused instruction.
        if (r + width - 1 >= ReservedBase)
        {
            throw RegisterPressureException("UR" + std::to_string(n) +
                                            " has no free register (guest registers up to R" +
                                            std::to_string(FirstFree - 1) + ")");
        }
        return r;
    }
    // Groups are placed in order of first use, so registers in different groups need not be
    // adjacent on the host.
    if ((n & 3) + static_cast<std::uint32_t>(width) > 4)
    {
        throw Fail("UR" + std::to_string(n));
    }
    const int group = static_cast<int>(n & ~3u);
    // A group found here keeps its earlier place. SpillStore does not clear this list as it does
    // Staged, so a uniform register stays in the same host register from one instruction to the
    // next.
    for (const RegisterGroup& entry : UrGroups)
    {
        if (entry.Group == group)
        {
            return entry.Host + static_cast<int>(n & 3);
        }
    }
    const int base = UrGroupBase + 4 * static_cast<int>(UrGroups.size());
    // A group at 232 is the highest that fits, ending at R235.
    if (base + 4 > 236)
    {
        throw UrPoolException(Fail("more uniform register groups than spill mode has room for").Message());
    }
    UrGroups.push_back({group, base});
    return base + static_cast<int>(n & 3);
}

// Returns the host register standing in for a spilled guest register, loading its group of four on
// first use in the instruction. All four are loaded even for a pure destination, because
// SpillStore writes back whole groups and would otherwise store stale values over the neighbours.
int AmpereLowering::Lowerer::Spilled(int n)
{
    const int group = n & ~3;
    for (const RegisterGroup& entry : Staged)
    {
        if (entry.Group == group)
        {
            return entry.Host + (n & 3);
        }
    }
    // The staging area is 16 host registers from FirstSpilled, enough for four groups.
    if (Staged.size() >= 4)
    {
        throw Fail("more than four spilled register groups in one instruction");
    }
    // With FirstSpilled at 200, R207 belongs to group 204, stored from SpillBase + 16. As the
    // instruction's first group it is loaded into R200 to R203, and R203 is returned.
    const int s = FirstSpilled + 4 * static_cast<int>(Staged.size());
    Staged.push_back({group, s});
    for (int i = 0; i < 4; ++i)
    {
        const std::int64_t offset = std::int64_t{SpillBase} + 4 * (group - FirstSpilled + i);
        Emit(W::Ldl | W::Size32 | W::PredicatePT | W::Offset24(offset) | W::Ra(RZ) | W::Rd(s + i));
    }
    return s + (n & 3);
}

// Writes each staged group back and empties the list, so the next instruction loads afresh. The
// stores are unguarded: where the guard was false, the host registers still hold the loaded values
// and memory does not change. Groups that were just read are stored too.
void AmpereLowering::Lowerer::SpillStore()
{
    for (const RegisterGroup& entry : Staged)
    {
        for (int i = 0; i < 4; ++i)
        {
            const std::int64_t offset = std::int64_t{SpillBase} + 4 * (entry.Group - FirstSpilled + i);
            Emit(W::Stl | W::Size32 | W::PredicatePT | W::Offset24(offset) | W::Ra(RZ) | W::Rd(entry.Host + i));
        }
    }
    Staged.clear();
}

// Resolves source 0, 1 or 2 to a register plus modifier flags, which the caller must apply or
// refuse. An immediate or constant is first moved into temporary, so operands in use together need
// different temporaries. The form decides which slot owns bits 32-63; in forms 2, 3 and 7 that is
// slot 2, and slot 1 is then read from bits 64-71.
AmpereLowering::Lowerer::Operand AmpereLowering::Lowerer::Raw(int slot, int temporary)
{
    if (slot == 0)
    {
        return {Gpr(Current.Bits(24, 8)), Current.Bit(73), Current.Bit(72)};
    }
    if (slot != 1 && slot != 2)
    {
        throw Quelmar::Common::ArgumentOutOfRangeException("slot");
    }
    const std::uint32_t form = Form();
    if (form == 0)
    {
        throw Fail("source form 0");
    }
    if ((slot == 1 && form == 4) || (slot == 2 && form == 2))
    {
        Mov32i(temporary, Current.Bits(32, 32), false);
        // The immediate fills bits 32-63, so bits 62 and 63 are part of its value and not
        // modifiers.
        return {temporary, false, false};
    }
    if ((slot == 1 && form == 5) || (slot == 2 && form == 3))
    {
        const CbufOperand c = Cbuf();
        MovC(temporary, c.Slot, c.Offset, false);
        return {temporary, Current.Bit(62), Current.Bit(63)};
    }
    if ((slot == 1 && form == 6) || (slot == 2 && form == 7))
    {
        return {Ur(Current.Bits(32, 8)), Current.Bit(62), Current.Bit(63)};
    }
    if (slot == 2 || form == 2 || form == 3 || form == 7)
    {
        // The modifier bits belong to the field position, not to the slot: a register at bits
        // 64-71 takes bits 74 and 75 whichever source it is.
        return {Gpr(Current.Bits(64, 8)), Current.Bit(74), Current.Bit(75)};
    }
    return {Gpr(Current.Bits(32, 8)), Current.Bit(62), Current.Bit(63)};
}

// Decodes a constant address into a host slot and a byte offset. Encoded slot 24 maps to 17. The
// offset must be a multiple of four, since MovC encodes it in words, and bit 91 is accepted only
// while UniformOperands is set.
AmpereLowering::Lowerer::CbufOperand AmpereLowering::Lowerer::Cbuf()
{
    const std::uint32_t encodedSlot = Current.Bits(54, 5);
    const std::uint32_t slot = encodedSlot == 24 ? 17 : encodedSlot;
    const std::uint32_t offset = Current.Bits(38, 16);
    if (slot <= 17 && offset % 4 == 0 && (!Current.Bit(91) || UniformOperands))
    {
        return {static_cast<int>(slot), static_cast<int>(offset)};
    }
    throw Fail("constant buffer operand c[" + std::to_string(encodedSlot) + "][0x" + Hex(offset) + "]");
}

// Gives the slot to pass to Raw for the operand encoded in bits 32-63, for instructions with two
// sources.
int AmpereLowering::Lowerer::SecondSlot() const
{
    const std::uint32_t form = Form();
    return form == 2 || form == 3 || form == 7 ? 2 : 1;
}

// Lets a lowering refuse modifiers it cannot express. Forms 2 and 4 are exempt because there bits
// 62 and 63 are the top bits of an immediate.
bool AmpereLowering::Lowerer::HasSourceModifier(bool absolute, bool negate) const
{
    const std::uint32_t form = Form();
    return form != 0 && form != 2 && form != 4 && ((absolute && Current.Bit(62)) || (negate && Current.Bit(63)));
}

// Applies float modifiers as bit operations: AND clears the sign, XOR flips it. The absolute value
// must come first so that both together give -|x|; the other order would lose the negation. For
// 0xc0000000 (-2.0) this gives 0x40000000 and then 0xc0000000 again. Without modifiers nothing is
// emitted and reg is returned as it is.
int AmpereLowering::Lowerer::Mat(int reg, bool absolute, bool negate, int temporary)
{
    if (absolute)
    {
        Lop32i(temporary, reg, 0x7fffffff, 0);
        reg = temporary;
    }
    if (negate)
    {
        Lop32i(temporary, reg, 0x80000000, 2);
        reg = temporary;
    }
    return reg;
}

int AmpereLowering::Lowerer::FloatMat(int slot, int temporary)
{
    const Operand operand = Raw(slot, temporary);
    return Mat(operand.Register, operand.Absolute, operand.Negate, temporary);
}

bool AmpereLowering::Lowerer::IsUniformOp(std::uint32_t op)
{
    const std::uint32_t low = op & 0x1ff;
    return (low >= 0x80 && low <= 0xbf && op != 0x886) || op == 0x9c3;
}

// Returns the uniform predicates the instruction reads and writes as bit masks, which Run uses to
// swap them in and back. Other instructions give two zeros and so cause no swap. An operand
// missing here would make the lowered words use the guest predicate of that number instead.
std::pair<std::uint32_t, std::uint32_t> AmpereLowering::Lowerer::UniformPredicates() const
{
    const std::uint32_t op = Opcode();
    if (!IsUniformOp(op))
    {
        return {0, 0};
    }
    std::uint32_t read = 0;
    std::uint32_t written = 0;
    const auto add = [this](std::uint32_t& mask, int position) {
        const std::uint32_t v = Current.Bits(position, 3);
        // Number 7 is the constant true predicate and needs no storage.
        if (v != 7)
        {
            mask |= 1u << v;
        }
    };
    // The guard of a uniform instruction is a uniform predicate too; its negation, bit 15, does
    // not matter for the mask.
    add(read, 12);
    const bool bit74 = Current.Bit(74);
    // Dropping the top three opcode bits lets the operand forms of one operation share a case.
    switch (op & 0x1ff)
    {
    case 0x87:
        add(read, 87);
        break;
    case 0x8c:
        add(written, 81);
        add(written, 84);
        add(read, 87);
        // The high-word step of a 64-bit compare (.EX) combines the low
        // word's result, a uniform predicate in bits 68-70.
        if (Current.Bit(72))
        {
            add(read, 68);
        }
        break;
    case 0x90:
        add(written, 81);
        add(written, 84);
        // The carry-in fields count as reads just when bit 74 asks for the extended form.
        if (bit74)
        {
            add(read, 87);
            add(read, 77);
        }
        break;
    case 0x91:
    case 0xa4:
    case 0xa5:
        add(written, 81);
        if (bit74)
        {
            add(read, 87);
        }
        break;
    case 0x92:
        add(written, 81);
        add(read, 87);
        break;
    case 0x9c:
        add(written, 81);
        add(written, 84);
        add(read, 87);
        add(read, 77);
        add(read, 68);
        break;
    default:
        break;
    }
    return {read, written};
}

void AmpereLowering::Lowerer::Mov(int d, int b, bool guarded)
{
    Emit(W::MovR | GuardIf(guarded) | W::Rb(b) | W::Rd(d));
}

void AmpereLowering::Lowerer::Mov32i(int d, std::uint32_t immediate, bool guarded)
{
    Emit(W::Mov32i | GuardIf(guarded) | W::Imm32(immediate) | W::Rd(d));
}

// The offset is stored in words: byte offset 0x104 becomes 0x41, and 14 bits reach up to 0xfffc.
void AmpereLowering::Lowerer::MovC(int d, int slot, int offset, bool guarded)
{
    Emit(W::MovC | GuardIf(guarded) | W::Field(slot, 34, 5) | W::Field(offset / 4, 20, 14) | W::Rd(d));
}

// Runs under PT whatever the instruction's guard, so d should be a temporary; writing a guest
// register here would ignore a false guard.
void AmpereLowering::Lowerer::Lop32i(int d, int a, std::uint32_t immediate, std::uint32_t logicOp)
{
    Emit(W::Lop32i | W::Field(logicOp, 53, 2) | W::PredicatePT | W::Imm32(immediate) | W::Ra(a) | W::Rd(d));
}

void AmpereLowering::Lowerer::Fmul32i(int d, int a, std::uint32_t immediate)
{
    Emit(W::Fmul32i | W::PredicatePT | W::Imm32(immediate) | W::Ra(a) | W::Rd(d));
}

void AmpereLowering::Lowerer::Iadd3(int d, int a, int b, int c, bool guarded, bool negateB)
{
    Emit(W::Iadd3R | W::Bit(negateB, 50) | GuardIf(guarded) | W::Rc(c) | W::Rb(b) | W::Ra(a) | W::Rd(d));
}

// Picks a where the predicate holds and b otherwise. The predicate operand is four bits wide, the
// top one negating it, so guest carry-in fields can be passed unchanged.
void AmpereLowering::Lowerer::Sel(int d, int a, int b, std::uint32_t predicate, bool guarded)
{
    Emit(W::SelR | W::PredicateOperand(predicate, 39) | GuardIf(guarded) | W::Rb(b) | W::Ra(a) | W::Rd(d));
}

// Sets p to a < b, unsigned. It is emitted under the instruction's guard, so p keeps its old value
// when the guard is false; the second result goes to PT and is discarded.
void AmpereLowering::Lowerer::IsetpLtU(int p, int a, int b)
{
    Emit(W::IsetpLtU | Guard | W::Rb(b) | W::Ra(a) | W::Field(p, 3, 3) | W::PT);
}

// Builds the exception and returns it, so callers must write throw themselves. The text takes its
// position and words from Index and Current: instruction 5 is reported at byte 0x50, at 16 bytes
// each.
AmpereLowering::LoweringException AmpereLowering::Lowerer::Fail(std::string_view what) const
{
    std::string text = "sm86 instruction " + std::to_string(Index) + " (0x" +
                       Hex(static_cast<std::uint64_t>(Index) * 16) + ") op " + Hex(Current.Bits(0, 12), 3) + " [" +
                       Hex(Current.Bits(0, 32), 8) + " " + Hex(Current.Bits(32, 32), 8) + " " +
                       Hex(Current.Bits(64, 32), 8) + " " + Hex(Current.Bits(96, 32), 8) + "]: ";
    text.append(what);
    return LoweringException(std::move(text));
}

} // namespace korvane_qelto
