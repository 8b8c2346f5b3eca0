/*
 * Runs the guest move, select, predicate-transfer and special-register instructions through their
 * emitters and checks what the emitted operations compute. A test encodes one guest word, emits
 * it, loads registers, predicates, flags or inputs into an interpreter, runs the operations and
 * compares the outcome with a literal or a small C++ model of the instruction. One emission is
 * often run many times with fresh inputs, so state that a run overwrites must be loaded again
 * first. Host settings such as the subgroup size shape the emitted operations and therefore must
 * be set before emission.
 */
#include "support/EmitterHarness.h"
#include "support/FakeGpuAccessor.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace KorvaneTest;
using namespace Quelmar::Graphics::Shader;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;

namespace
{

// Three different registers, so a result in the destination can't be confused with a source that
// was merely left in place.
constexpr std::uint32_t Rd = 0;
constexpr std::uint32_t Ra = 1;
constexpr std::uint32_t Rb = 2;

// Shared by the tests that go through the emitter harness. gtest builds a new fixture for each
// test, so no register, predicate or input value carries over from one test to the next.
class MoveTest : public ::testing::Test
{
protected:
    EmitterHarness h_;
    // The fixed seed makes the random operands the same on every run, and each test starts the
    // sequence from its beginning, so a failing case can be reproduced.
    std::mt19937 random_{7411};

    void EmitOne(std::uint64_t word) { h_.Emit({word}); }

    // The generator's result type may be wider than 32 bits. The cast lets the value be used in
    // the braced PredicateState initialisers, where a narrowing conversion would not compile.
    std::uint32_t Random() { return static_cast<std::uint32_t>(random_()); }

    std::uint32_t Run()
    {
        h_.Run();
        return h_.Interpreter.Gpr(Rd);
    }

    // Bit i goes to Pi for P0-P6. The loop stops before index 7, which is PT, the constant true
    // predicate, so a bit 7 in the argument has no effect.
    void SetPredicates(std::uint32_t bits)
    {
        for (std::int32_t i = 0; i < 7; i++)
        {
            h_.Interpreter.SetPredicate(i, ((bits >> i) & 1) != 0);
        }
    }

    // Bits 0-3 go to Z, N, C and V in that order, the same order the R2P and P2R models use.
    void SetFlags(std::uint32_t bits)
    {
        for (std::int32_t i = 0; i < 4; i++)
        {
            h_.Interpreter.SetFlag(i, ((bits >> i) & 1) != 0);
        }
    }

    // Reads back eight predicates although SetPredicates writes seven. Bit 7 is PT, so expected
    // values carry an extra 0x80, and a write that reached PT would show up as a mismatch.
    std::uint32_t Predicates()
    {
        std::uint32_t bits = 0;
        for (std::int32_t i = 0; i < 8; i++)
        {
            bits |= (h_.Interpreter.Predicate(i) ? 1u : 0u) << i;
        }
        return bits;
    }

    std::uint32_t Flags()
    {
        std::uint32_t bits = 0;
        for (std::int32_t i = 0; i < 4; i++)
        {
            bits |= (h_.Interpreter.Flag(i) ? 1u : 0u) << i;
        }
        return bits;
    }
};

// ---- MOV ----

TEST_F(MoveTest, MovFormsCopyTheirSource)
{
    h_.Interpreter.SetConstantBufferWords(5, std::vector<std::uint32_t>{0, 0, 0, 0xCAFEF00Du});

    // The word is stored already encoded, since nothing is added to it later; the SEL table below
    // keeps the encoder instead.
    struct Case
    {
        const char* name;
        std::uint64_t word;
        std::uint32_t expected;
    };
    const Case cases[] = {
        // The register form copies Rb and ignores Ra.
        {"MovR", Encode(&InstEmit::MovR).Rd(Rd).Ra(Ra).Rb(Rb), 222},
        {"MovR RZ", Encode(&InstEmit::MovR).Rd(Rd).Ra(Ra).Rb(255), 0},
        // The 20-bit immediate is not sign-extended.
        {"MovI sign bit", Encode(&InstEmit::MovI).Rd(Rd).Imm20(0x80001), 0x80001},
        {"MovI all ones", Encode(&InstEmit::MovI).Rd(Rd).Imm20(0xFFFFF), 0xFFFFF},
        {"MovC", Encode(&InstEmit::MovC).Rd(Rd).Cbuf(5, 3), 0xCAFEF00Du},
        {"Mov32i", Encode(&InstEmit::Mov32i).Rd(Rd).Imm32(0xFEDCBA98u), 0xFEDCBA98u},
    };
    for (const Case& c : cases)
    {
        EmitOne(c.word);
        // The destination starts with a pattern that no case expects, so an instruction that
        // writes nothing fails, even where the expected value is 0.
        h_.Interpreter.SetGpr(Rd, 0x55555555u);
        h_.Interpreter.SetGpr(Ra, 111);
        h_.Interpreter.SetGpr(Rb, 222);
        EXPECT_EQ(Run(), c.expected) << c.name;
    }
}

// ---- SEL ----

TEST_F(MoveTest, SelPicksAWhenThePredicateHolds)
{
    h_.Interpreter.SetConstantBufferWords(1, std::vector<std::uint32_t>{0, 0x600DF00Du});
    struct Form
    {
        const char* name;
        // Kept as an encoder rather than a finished word, because the predicate and its inversion
        // are filled in inside the loops.
        GuestWordEncoder word;
        std::uint32_t b;
    };
    // The immediate form is sign-extended, unlike MovI: -5 in 20 bits must arrive as 0xFFFFFFFB.
    // The constant buffer form reads word 1 of buffer 1.
    const Form forms[] = {
        {"SelR", Encode(&InstEmit::SelR).Rd(Rd).Ra(Ra).Rb(Rb), 222},
        {"SelI", Encode(&InstEmit::SelI).Rd(Rd).Ra(Ra).SImm20(-5), 0xFFFFFFFBu},
        {"SelC", Encode(&InstEmit::SelC).Rd(Rd).Ra(Ra).Cbuf(1, 1), 0x600DF00Du},
    };
    for (const Form& form : forms)
    {
        // P3 follows the value set below, while 7 is PT and holds whatever that value is. With PT
        // inverted the condition can't hold, so the second operand is expected for both values.
        for (std::uint32_t pred : {3u, 7u})
        {
            for (bool inv : {false, true})
            {
                for (bool value : {false, true})
                {
                    // The table entry is const and serves several combinations, so the predicate
                    // bits go into a copy.
                    EmitOne(GuestWordEncoder(form.word).SrcPred(pred, inv));
                    h_.Interpreter.SetGpr(Ra, 111);
                    h_.Interpreter.SetGpr(Rb, 222);
                    h_.Interpreter.SetPredicate(3, value);
                    // Inversion is an exclusive or with the predicate. For example, P3 false with
                    // inv set gives false != true, so the condition holds and 111 is expected.
                    bool holds = (pred == 7 ? true : value) != inv;
                    EXPECT_EQ(Run(), holds ? 111u : form.b)
                        << form.name << " P" << pred << " inv=" << inv << " value=" << value;
                }
            }
        }
    }
}

// ---- R2P and P2R ----

struct PredicateState
{
    std::uint32_t predicates; // P0-P6
    std::uint32_t flags;      // Z, N, C, V
};

// Bits of one byte of the value go to P0-P6 (or Z, N, C, V) where the mask
// has a 1; other targets keep their value.
PredicateState ModelR2p(PredicateState state, std::uint32_t value, std::uint32_t mask, std::uint32_t byteSel,
                        bool ccpr)
{
    // The condition code form has four targets and the predicate form seven, so bits of the
    // selected byte and of the mask above that count are dropped.
    std::uint32_t count = ccpr ? 4 : 7;
    // A reference into the by-value parameter: the update changes this copy, and the group that
    // isn't selected is returned as it came in.
    std::uint32_t& targets = ccpr ? state.flags : state.predicates;
    std::uint32_t byte = (value >> (8 * byteSel)) & ((1u << count) - 1);
    std::uint32_t selected = mask & ((1u << count) - 1);
    // With flags 0xA, value 0x7F00, byte 1 and mask 0x75, the byte is cut to 0xF and the mask to
    // 0x5, giving 0xA | 0x5 = 0xF.
    targets = (targets & ~selected) | (byte & selected);
    return state;
}

// The targets packed into one byte of a copy of the value, under the low
// eight bits of the mask.
std::uint32_t ModelP2r(PredicateState state, std::uint32_t value, std::uint32_t mask, std::uint32_t byteSel,
                       bool ccpr)
{
    // Positions without a target are 0 here: bit 7 for predicates, bits 4-7 for flags. Where the
    // mask selects such a position the result bit is cleared, not kept, and PT isn't packed.
    std::uint32_t bits = (ccpr ? state.flags : state.predicates) << (8 * byteSel);
    std::uint32_t shifted = (mask & 0xFF) << (8 * byteSel);
    // For value 0xA5FFA5A5, predicates 0x55, byte 2 and mask 0x7F, clearing bits 16-22 leaves
    // 0xA580A5A5, and adding 0x550000 gives 0xA5D5A5A5.
    return (value & ~shifted) | (bits & shifted);
}

TEST_F(MoveTest, R2pScattersOneByteUnderTheMask)
{
    for (bool ccpr : {false, true})
    {
        for (std::uint32_t byteSel = 0; byteSel < 4; byteSel++)
        {
            // The operand form, target group and byte are part of the instruction word, so one
            // emission serves all 40 random inputs.
            EmitOne(Encode(&InstEmit::R2pR).Ra(Ra).Rb(Rb).Bit(40, ccpr).Bits(41, 2, byteSel));
            for (int i = 0; i < 40; i++)
            {
                PredicateState before{Random() & 0x7F, Random() & 0xF};
                std::uint32_t value = random_();
                // The first round selects every target and also sets mask bits that have none,
                // which the random masks might not do together.
                std::uint32_t mask = i == 0 ? 0xFFFFFFFFu : random_();
                SetPredicates(before.predicates);
                SetFlags(before.flags);
                h_.Interpreter.SetGpr(Ra, value);
                h_.Interpreter.SetGpr(Rb, mask);
                h_.Run();

                PredicateState expected = ModelR2p(before, value, mask, byteSel, ccpr);
                std::string what = "ccpr=" + std::to_string(ccpr) + " byte=" + std::to_string(byteSel) +
                                   " value=" + std::to_string(value) + " mask=" + std::to_string(mask);
                // PT stays true.
                EXPECT_EQ(Predicates(), expected.predicates | 0x80u) << what;
                // Predicates and flags are both compared in each round, so a write to the group
                // that wasn't selected is caught too.
                EXPECT_EQ(Flags(), expected.flags) << what;
            }
        }
    }
}

TEST_F(MoveTest, R2pConditionCodeFormUsesOnlyFourMaskBits)
{
    // B1: Z, N, C, V from bits 8-11, here Z and C under mask bits 0 and 2;
    // mask bits 4-6 select nothing and the predicates stay.
    EmitOne(Encode(&InstEmit::R2pI).Ra(Ra).SImm20(0x75).Bit(40).Bits(41, 2, 1));
    SetPredicates(0);
    SetFlags(0xA);
    h_.Interpreter.SetGpr(Ra, 0x00007F00u);
    h_.Run();
    EXPECT_EQ(Flags(), 0xFu);
    EXPECT_EQ(Predicates(), 0x80u);

    // The opposite direction: byte 1 of 0xFF is 0, so the two selected flags are cleared and 0xF
    // becomes 0xA. The bits set in byte 0 must not be picked up.
    SetFlags(0xF);
    h_.Interpreter.SetGpr(Ra, 0x000000FFu);
    h_.Run();
    EXPECT_EQ(Flags(), 0xAu);
}

TEST_F(MoveTest, R2pReadsItsMaskFromTheConstantBuffer)
{
    // Mask 0x0F selects P0-P3, which take 5 from byte 3, while P4-P6 keep the 0x70 set beforehand.
    h_.Interpreter.SetConstantBufferWords(2, std::vector<std::uint32_t>{0x0F});
    EmitOne(Encode(&InstEmit::R2pC).Ra(Ra).Cbuf(2, 0).Bits(41, 2, 3));
    SetPredicates(0x70);
    h_.Interpreter.SetGpr(Ra, 0x05000000u);
    h_.Run();
    EXPECT_EQ(Predicates(), 0x80u | 0x70u | 0x05u);
}

TEST_F(MoveTest, P2rGathersIntoOneByteUnderTheMask)
{
    for (bool ccpr : {false, true})
    {
        for (std::uint32_t byteSel = 0; byteSel < 4; byteSel++)
        {
            EmitOne(Encode(&InstEmit::P2rR).Rd(Rd).Ra(Ra).Rb(Rb).Bit(40, ccpr).Bits(41, 2, byteSel));
            for (int i = 0; i < 40; i++)
            {
                PredicateState state{Random() & 0x7F, Random() & 0xF};
                std::uint32_t value = random_();
                // The full mask in the first round covers the positions without a target as well,
                // so their clearing is checked for certain.
                std::uint32_t mask = i == 0 ? 0xFFFFFFFFu : random_();
                SetPredicates(state.predicates);
                SetFlags(state.flags);
                h_.Interpreter.SetGpr(Ra, value);
                h_.Interpreter.SetGpr(Rb, mask);
                EXPECT_EQ(Run(), ModelP2r(state, value, mask, byteSel, ccpr))
                    << "ccpr=" << ccpr << " byte=" << byteSel << " value=" << value << " mask=" << mask;
            }
        }
    }
}

TEST_F(MoveTest, P2rKeepsBitsOutsideTheMask)
{
    // P0-P6 replace bits 16-22; bit 23 and the other bytes stay.
    EmitOne(Encode(&InstEmit::P2rI).Rd(Rd).Ra(Ra).Imm20(0xFFF7F).Bits(41, 2, 2));
    SetPredicates(0x55);
    h_.Interpreter.SetGpr(Ra, 0xA5FFA5A5u);
    EXPECT_EQ(Run(), 0xA5D5A5A5u);

    // The mask is word 1 of the buffer and no byte is chosen, so byte 0 is used. Flags 0x9 replace
    // the low four bits of 0xFFFFFFF0.
    h_.Interpreter.SetConstantBufferWords(6, std::vector<std::uint32_t>{0, 0x0F});
    EmitOne(Encode(&InstEmit::P2rC).Rd(Rd).Ra(Ra).Cbuf(6, 1).Bit(40));
    SetFlags(0x9);
    h_.Interpreter.SetGpr(Ra, 0xFFFFFFF0u);
    EXPECT_EQ(Run(), 0xFFFFFFF9u);
}

// ---- PSET and PSETP ----

bool Combine(std::uint32_t op, bool a, bool b)
{
    // Operation 3 passes the first operand through and ignores the second.
    switch (op)
    {
    case 0:
        return a && b;
    case 1:
        return a || b;
    case 2:
        return a != b;
    default:
        return a;
    }
}

// Operands: Src2Pred P1, Src1Pred P2, SrcPred P3.
struct PsetCase
{
    // Bits 0, 1 and 2 of inversions invert P1, P2 and P3, in that order.
    std::uint32_t opAB, op, inversions;
};

// Covers every pair of operations with every set of inversions: 4 * 4 * 8 = 128 cases.
std::vector<PsetCase> PsetCases()
{
    std::vector<PsetCase> cases;
    for (std::uint32_t opAB = 0; opAB < 4; opAB++)
    {
        for (std::uint32_t op = 0; op < 4; op++)
        {
            for (std::uint32_t inversions = 0; inversions < 8; inversions++)
            {
                cases.push_back({opAB, op, inversions});
            }
        }
    }
    return cases;
}

// Fills in the operand fields that PSET and PSETP share, so both tests can run the same cases. The
// caller supplies the opcode and destinations.
GuestWordEncoder PsetOperands(GuestWordEncoder word, const PsetCase& c)
{
    return word.Bits(12, 3, 1)
        .Bit(15, (c.inversions & 1) != 0)
        .Bits(24, 2, c.opAB)
        .Bits(29, 3, 2)
        .Bit(32, (c.inversions & 2) != 0)
        .SrcPred(3, (c.inversions & 4) != 0)
        .Bits(45, 2, c.op);
}

TEST_F(MoveTest, PsetCombinesThreePredicates)
{
    const std::uint32_t one = IrInterpreter::Bits(1.0f);
    for (const PsetCase& c : PsetCases())
    {
        for (bool bval : {false, true})
        {
            EmitOne(PsetOperands(Encode(&InstEmit::Pset).Rd(Rd), c).Bit(44, bval));
            for (std::uint32_t values = 0; values < 8; values++)
            {
                // The shift puts bits 0-2 of values into P1-P3 and leaves P0 false.
                SetPredicates(values << 1);
                bool a = ((values & 1) != 0) != ((c.inversions & 1) != 0);
                bool b = ((values & 2) != 0) != ((c.inversions & 2) != 0);
                bool p = ((values & 4) != 0) != ((c.inversions & 4) != 0);
                // The first two operands are combined before the third joins. With opAB=0, op=1,
                // inversions=1 and only P2 true, a and b are both true and p is false, so the
                // result is true.
                bool expected = Combine(c.op, Combine(c.opAB, a, b), p);
                // True is written as all ones, or as the bits of 1.0f when bit 44 is set; false is
                // 0 in both forms.
                EXPECT_EQ(Run(), expected ? (bval ? one : 0xFFFFFFFFu) : 0u)
                    << "opAB=" << c.opAB << " op=" << c.op << " inv=" << c.inversions << " values=" << values;
            }
        }
    }
}

TEST_F(MoveTest, PsetpWritesTheResultAndItsInverseCombined)
{
    // Both results combine the predicate values from before the
    // instruction, also when one destination is the third source (P3).
    struct Dests
    {
        std::uint32_t pred, predInv;
    };
    // The first pair overlaps no source. In the others P3 is overwritten by the first or by the
    // second destination, so either order of writing that reuses a changed P3 would fail.
    const Dests dests[] = {{4, 5}, {3, 5}, {5, 3}};
    for (const Dests& d : dests)
    {
        for (const PsetCase& c : PsetCases())
        {
            EmitOne(PsetOperands(Encode(&InstEmit::Psetp).DestPred(d.pred).DestPredInv(d.predInv), c));
            for (std::uint32_t values = 0; values < 8; values++)
            {
                // Needed before every run, because with P3 as a destination the previous run has
                // changed an operand.
                SetPredicates(values << 1);
                bool a = ((values & 1) != 0) != ((c.inversions & 1) != 0);
                bool b = ((values & 2) != 0) != ((c.inversions & 2) != 0);
                bool p = ((values & 4) != 0) != ((c.inversions & 4) != 0);
                bool r = Combine(c.opAB, a, b);
                h_.Run();
                EXPECT_EQ(h_.Interpreter.Predicate(static_cast<std::int32_t>(d.pred)), Combine(c.op, r, p))
                    << "dest=P" << d.pred << " opAB=" << c.opAB << " op=" << c.op << " inv=" << c.inversions
                    << " values=" << values;
                // The inverse is taken of the first combination only, so this isn't simply the
                // opposite of the other destination: with op=0 and p false, both results are
                // false.
                EXPECT_EQ(h_.Interpreter.Predicate(static_cast<std::int32_t>(d.predInv)),
                          Combine(c.op, !r, p))
                    << "dest=P" << d.pred << " opAB=" << c.opAB << " op=" << c.op << " inv=" << c.inversions
                    << " values=" << values;
            }
        }
    }
}

TEST_F(MoveTest, PsetReadsAnIgnoredPredicateWithItsInversion)
{
    // BoolOpAB 3 passes the first operand on, yet the second is still
    // inverted, before any combination.
    EmitOne(Encode(&InstEmit::Pset)
                .Rd(Rd)
                .Bits(12, 3, 1)
                .Bits(24, 2, 3)
                .Bits(29, 3, 2)
                .Bit(32)
                .SrcPred(7)
                .Bits(45, 2, 3));
    // Results alone can't show an unused inversion, so the emitted text is compared. This ties the
    // test to the order of operations and to the dump format.
    std::string dump = h_.Dump();
    EXPECT_NE(dump.find("%0 = BitwiseNot P2\nR0 = Copy P1\n"), std::string::npos) << dump;
}

// ---- S2R ----

GuestWordEncoder S2r(std::uint32_t reg)
{
    // The special register number occupies bits 20-27.
    return Encode(&InstEmit::S2r).Rd(Rd).Bits(20, 8, reg);
}

TEST_F(MoveTest, S2rLaneIdFitsTheGuestWarpOnEveryHostSubgroupSize)
{
    for (std::int32_t size : {32, 64, 128})
    {
        h_.Accessor.SubgroupSize = size;
        // Cleared for each size, so the query found below must come from this emission and not
        // from an earlier one.
        h_.Accessor.Calls.clear();
        EmitOne(S2r(0));
        EXPECT_FALSE(h_.Accessor.CallsTo("QueryHostSubgroupSize").empty());
        // A host of 32 lanes needs no mask.
        EXPECT_EQ(h_.Dump().find("BitwiseAnd") != std::string::npos, size > 32) << h_.Dump();
        for (std::uint32_t lane = 0; lane < static_cast<std::uint32_t>(size); lane++)
        {
            h_.Interpreter.SetInput(IoVariable::SubgroupLaneId, {}, lane);
            // On a 64-lane host, for instance, lane 37 must read as lane 5.
            EXPECT_EQ(Run(), lane % 32) << "size=" << size << " lane=" << lane;
        }
    }
}

TEST_F(MoveTest, S2rLaneMasksPickTheWordOfTheLanesGroup)
{
    struct Mask
    {
        std::uint32_t reg;
        IoVariable variable;
    };
    const Mask masks[] = {
        {56, IoVariable::SubgroupEqMask}, {57, IoVariable::SubgroupLtMask}, {58, IoVariable::SubgroupLeMask},
        {59, IoVariable::SubgroupGtMask}, {60, IoVariable::SubgroupGeMask},
    };
    // 96 takes the general path; 256 shows lanes past 127 reading word 0.
    for (std::int32_t size : {32, 64, 96, 128, 256})
    {
        h_.Accessor.SubgroupSize = size;
        for (const Mask& mask : masks)
        {
            EmitOne(S2r(mask.reg));
            for (std::uint32_t word = 0; word < 8; word++)
            {
                // Every word of every mask gets its own value, so a wrong word or a wrong variable
                // shows in the result. Register 56 with word 1 gives 0x02020202 + 56 = 0x0202023A.
                h_.Interpreter.SetInput(mask.variable, {word}, 0x01010101u * (word + 1) + mask.reg);
            }
            for (std::uint32_t lane = 0; lane < static_cast<std::uint32_t>(size); lane++)
            {
                h_.Interpreter.SetInput(IoVariable::SubgroupLaneId, {}, lane);
                // Lane 70 of 96 or 128 reads word 2. Lane 130 of 256 reads word 0, although word 4
                // is set too and would be noticed.
                std::uint32_t word = size == 32 || lane >= 128 ? 0 : lane / 32;
                EXPECT_EQ(Run(), 0x01010101u * (word + 1) + mask.reg)
                    << "size=" << size << " reg=" << mask.reg << " lane=" << lane;
            }
        }
    }
}

TEST_F(MoveTest, S2rThreadAndGroupIds)
{
    h_.Interpreter.SetInput(IoVariable::ThreadId, {0}, 0x3FF);
    h_.Interpreter.SetInput(IoVariable::ThreadId, {1}, 0x2F);
    h_.Interpreter.SetInput(IoVariable::ThreadId, {2}, 0x3);
    h_.Interpreter.SetInput(IoVariable::CtaId, {0}, 100);
    h_.Interpreter.SetInput(IoVariable::CtaId, {1}, 200);
    h_.Interpreter.SetInput(IoVariable::CtaId, {2}, 300);
    h_.Interpreter.SetInput(IoVariable::InvocationId, {}, 9);

    struct Case
    {
        std::uint32_t reg;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {33, 0x3FF},
        {34, 0x2F},
        {35, 0x3},
        // x | y << 16 | z << 26, parts not masked.
        {32, 0x3FF | 0x2F << 16 | 0x3 << 26},
        {37, 100},
        {38, 200},
        {39, 300},
        {17, 9},
        {18, IrInterpreter::Bits(1.0f)},
        // Compute: no thread kill, no invocation info.
        {19, 0},
        {29, 0},
        // Registers without a meaning read 0.
        {1, 0},
        {16, 0},
        {36, 0},
        {61, 0},
        {255, 0},
    };
    for (const Case& c : cases)
    {
        EmitOne(S2r(c.reg));
        // Many of these registers read 0, so a stale non-zero destination proves that the zero was
        // really written.
        h_.Interpreter.SetGpr(Rd, 0xBAD);
        EXPECT_EQ(Run(), c.expected) << "SReg " << c.reg;
    }
}

// The parts are joined with OR, without masking or carrying. Bit 16 of x meets bit 0 of y, bit 10
// of y meets bit 0 of z, and bit 6 of z is shifted out, giving 0x07FF2345; addition would give
// another value.
TEST_F(MoveTest, S2rPacksOverlappingThreadIdParts)
{
    EmitOne(S2r(32));
    h_.Interpreter.SetInput(IoVariable::ThreadId, {0}, 0x12345);
    h_.Interpreter.SetInput(IoVariable::ThreadId, {1}, 0x7FF);
    h_.Interpreter.SetInput(IoVariable::ThreadId, {2}, 0x41);
    EXPECT_EQ(Run(), 0x12345u | 0x7FFu << 16 | 0x41u << 26);
}

// S2R of the stage-dependent registers in a translation of any stage.
class S2rStageTest : public ::testing::Test
{
protected:
    FakeGpuAccessor accessor_;
    // Members are destroyed in reverse order of declaration: the context, then the arena scope,
    // then the translation that owns the arena. Keep this order when adding members.
    std::unique_ptr<Translation::TranslatorContext> translation_;
    std::unique_ptr<Quelmar::Common::ArenaScope> scope_;
    std::unique_ptr<Translation::EmitterContext> context_;
    IrInterpreter interpreter_;

    // Emits and runs one S2R for the given stage and topology and returns the destination. Inputs
    // set on the interpreter beforehand are used by each call, so a test can set them once and
    // read several stages.
    std::uint32_t Read(ShaderStage stage, InputTopology topology, std::uint32_t reg)
    {
        // On a second call the old context and scope must go before the translation is replaced,
        // since the scope was opened on that translation's arena.
        context_.reset();
        scope_.reset();
        // A copy, so the topology chosen for this read doesn't stay in the accessor.
        GpuGraphicsState state = accessor_.GraphicsState;
        state.Topology = topology;
        Translation::ShaderDefinitions definitions(stage, state, false, 1, OutputTopology::PointList, 0, {},
                                                   0, false, false, true);
        translation_ = std::make_unique<Translation::TranslatorContext>(
            std::make_unique<Quelmar::Common::Arena>(), definitions, accessor_, 0, 0, 0,
            Decoders::DecodedProgram(accessor_),
            Translation::TranslationOptions{Translation::TargetLanguage::Spirv, 1,
                                            Translation::TranslationFlags::None});
        scope_ = std::make_unique<Quelmar::Common::ArenaScope>(translation_->Arena());
        context_ = std::make_unique<Translation::EmitterContext>();
        context_->TranslatorContext = translation_.get();
        // The emitter is called directly on this word, so no decoding takes place and the empty
        // decoded program is enough.
        context_->CurrentOp.RawOpCode = S2r(reg);

        InstEmit::S2r(*context_);
        interpreter_.SetGpr(Rd, 0xBAD);
        interpreter_.RunOperations(context_->Operations());
        return interpreter_.Gpr(Rd);
    }
};

TEST_F(S2rStageTest, ThreadKillIsReadOnlyByFragmentShaders)
{
    // The input is set for all stages alike, so the zeros expected below come from the stage check
    // and not from an input that happens to be 0.
    interpreter_.SetInput(IoVariable::ThreadKill, {}, 0xFFFFFFFFu);
    EXPECT_EQ(Read(ShaderStage::Fragment, InputTopology::Points, 19), 0xFFFFFFFFu);
    for (ShaderStage stage : {ShaderStage::Vertex, ShaderStage::TessellationControl,
                              ShaderStage::TessellationEvaluation, ShaderStage::Geometry})
    {
        EXPECT_EQ(Read(stage, InputTopology::Points, 19), 0u) << static_cast<int>(stage);
    }
}

TEST_F(S2rStageTest, InvocationInfoCarriesTheInputVertexCount)
{
    // Five matches none of the topology vertex counts used below, so a result shows which source
    // the count came from.
    interpreter_.SetInput(IoVariable::PatchVertices, {}, 5);

    struct Case
    {
        ShaderStage stage;
        InputTopology topology;
        std::uint32_t expected;
    };
    // The count sits in bits 16 and up. Geometry and vertex stages take it from the topology, so
    // triangles give 3 << 16 = 0x30000; both tessellation stages take the patch size whatever the
    // topology, and fragment reads 0.
    const Case cases[] = {
        {ShaderStage::Geometry, InputTopology::Points, 1u << 16},
        {ShaderStage::Geometry, InputTopology::Lines, 2u << 16},
        {ShaderStage::Geometry, InputTopology::LinesAdjacency, 4u << 16},
        {ShaderStage::Geometry, InputTopology::Triangles, 0x30000},
        {ShaderStage::Geometry, InputTopology::TrianglesAdjacency, 6u << 16},
        {ShaderStage::Vertex, InputTopology::Triangles, 3u << 16},
        {ShaderStage::TessellationControl, InputTopology::Triangles, 5u << 16},
        {ShaderStage::TessellationEvaluation, InputTopology::Points, 5u << 16},
        {ShaderStage::Fragment, InputTopology::Triangles, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Read(c.stage, c.topology, 29), c.expected)
            << static_cast<int>(c.stage) << " " << static_cast<int>(c.topology);
    }
}

} // namespace
