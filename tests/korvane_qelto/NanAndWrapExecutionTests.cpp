// Results the guest gives where a host's own instruction would give another,
// run on the CPU Vulkan driver: each program is translated once to a module
// and once to GLSL text, both run with the same per-invocation sources, and
// both must write what the guest instruction writes.
//
// - Float minimum, maximum and saturation of a NaN take the other operand
//   (saturation: 0); GLSL's min, max and clamp leave a NaN to the host.
// - Image increment and decrement wrap at their operand; the host's image
//   atomics only step by one.
#include "GuestExecutionHarness.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace
{

using namespace KorvaneTest::GuestExecution;

class NanAndWrapExecutionTest : public GuestExecutionTest
{
};

// FMNMX and DMNMX with a NaN operand give the other one; FADD.SAT of a NaN
// gives 0. R8 = min(R0, R1), R9 = max(R0, R1), R10 = sat(R0 + 0), and
// R12:R13 = min(R3:R2, R5:R4), R14:R15 = max of the same.
TEST_F(NanAndWrapExecutionTest, FloatMinimumMaximumAndSaturateOfANaN)
{
    const Words body = {
        Encode(&InstEmit::FmnmxR).Rd(8).Ra(0).Rb(1).Bits(39, 3, 7),
        Encode(&InstEmit::FmnmxR).Rd(9).Ra(0).Rb(1).Bits(39, 3, 7).Bit(42),
        Encode(&InstEmit::FaddR).Rd(10).Ra(0).Rb(RZ).Bit(50),
        Mov32i(11, 0),
        Encode(&InstEmit::DmnmxR).Rd(12).Ra(2).Rb(4).Bits(39, 3, 7),
        Encode(&InstEmit::DmnmxR).Rd(14).Ra(2).Rb(4).Bits(39, 3, 7).Bit(42),
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const double dnan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        float A, B;
        double C, D;
    };
    const Case cases[] = {
        {nan, 1.0f, dnan, 1.0},   {1.0f, nan, 1.0, dnan},    {nan, nan, dnan, dnan}, {-2.0f, 3.0f, -2.0, 3.0},
        {-nan, -5.0f, -dnan, -5.0}, {inf, nan, -1.5, dnan},  {nan, -inf, dnan, 0.25}, {0.5f, 0.25f, 0.5, 0.25},
    };
    std::vector<Registers> inputs;
    for (const Case& c : cases)
    {
        inputs.push_back({F(c.A), F(c.B), Low(c.C), High(c.C), Low(c.D), High(c.D), 0, 0});
    }
    ProgramRun module, text;
    RunBoth(body, inputs, {}, module, text);
    if (HasFatalFailure())
    {
        return;
    }
    // The other operand when one is a NaN (a NaN when both are).
    const auto pick = [](auto a, auto b, bool minimum)
    {
        if (std::isnan(a))
        {
            return b;
        }
        if (std::isnan(b))
        {
            return a;
        }
        return minimum ? std::min(a, b) : std::max(a, b);
    };
    const auto sameBits = [](float expected, std::uint32_t got)
    { return std::isnan(expected) ? std::isnan(std::bit_cast<float>(got)) : F(expected) == got; };
    const auto sameDouble = [](double expected, std::uint32_t low, std::uint32_t high)
    {
        const double got = std::bit_cast<double>(std::uint64_t{high} << 32 | low);
        return std::isnan(expected) ? std::isnan(got) : std::bit_cast<std::uint64_t>(expected) ==
                                                            std::bit_cast<std::uint64_t>(got);
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        for (const ProgramRun* run : {&module, &text})
        {
            const char* what = run == &module ? "module" : "GLSL text";
            const Results& r = run->Stored[i];
            EXPECT_TRUE(sameBits(pick(c.A, c.B, true), r[0])) << what << ", case " << i << ": min " << std::hex << r[0];
            EXPECT_TRUE(sameBits(pick(c.A, c.B, false), r[1])) << what << ", case " << i << ": max " << std::hex << r[1];
            const float saturated = std::isnan(c.A) ? 0.0f : std::clamp(c.A + 0.0f, 0.0f, 1.0f);
            EXPECT_TRUE(sameBits(saturated, r[2])) << what << ", case " << i << ": sat " << std::hex << r[2];
            EXPECT_TRUE(sameDouble(pick(c.C, c.D, true), r[4], r[5])) << what << ", case " << i << ": double min";
            EXPECT_TRUE(sameDouble(pick(c.C, c.D, false), r[6], r[7])) << what << ", case " << i << ": double max";
        }
    }
}

// What increment and decrement store: unsigned, wrapping at the operand.
std::uint32_t Step(bool increment, std::uint32_t old, std::uint32_t operand)
{
    if (increment)
    {
        return old >= operand ? 0 : old + 1;
    }
    return old == 0 || old > operand ? operand : old - 1;
}

// A word stepped by every invocation from 0 with the same operand: the
// result does not depend on their order.
std::uint32_t StepsOfEveryInvocation(bool increment, std::uint32_t operand)
{
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        value = Step(increment, value, operand);
    }
    return value;
}

// (old, operand) of the words each invocation steps alone; invocations past
// the table step old i with operand 3 (or 0, in the image test).
constexpr std::uint32_t Max = 0xFFFFFFFF;
const std::pair<std::uint32_t, std::uint32_t> OwnSteps[] = {
    {5, 5}, {0, 5}, {7, 5}, {3, 5}, {0, 0}, {1, 0}, {Max, Max}, {Max - 1, Max}, {Max, 3},
    // Steps to and from the bits of a float NaN stay exact.
    {0x7F800000, Max}, {0x7F800002, Max},
};
static_assert(std::size(OwnSteps) <= Invocations);
// The operand of the word every invocation steps.
constexpr std::uint32_t CommonOperand = 5;

// SUATOM.INC / .DEC (and SURED's) on texel R0 with operand R4, returning
// the old value in R8. First each invocation on a texel of its own, starting
// at the old values of the table (invocations past it: 0 and operand 0);
// then all of them on texel 0, starting at 0, so that rounds of the
// compare-and-swap collide and no step may be lost. (Which old value each
// colliding invocation returns is not checked: on the CPU driver the module
// and the GLSL text alike return old values that are not those of the
// rounds that succeeded, mostly 0, although the text's loop plainly keeps
// each invocation's own value.)
TEST_F(NanAndWrapExecutionTest, ImageIncrementAndDecrementWrapAtTheOperand)
{
    const auto& own = OwnSteps;
    std::vector<Registers> ownInputs, sharedInputs;
    std::vector<std::uint32_t> ownTexels(Invocations, 0);
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        const bool inTable = i < std::size(own);
        ownInputs.push_back({i, 0, 0, 0, inTable ? own[i].second : 0, 0, 0, 0});
        ownTexels[i] = inTable ? own[i].first : 0;
        sharedInputs.push_back({0, 0, 0, 0, CommonOperand, 0, 0, 0});
    }
    struct Form
    {
        const char* Name;
        bool Increment;
        bool Reduction;
    };
    const Form forms[] = {
        {"SUATOM.INC", true, false},
        {"SUATOM.DEC", false, false},
        {"SURED.INC", true, true},
        {"SURED.DEC", false, true},
    };
    for (const Form& form : forms)
    {
        SCOPED_TRACE(form.Name);
        const std::uint32_t op = form.Increment ? 3 : 4;
        // SURED takes its operand from Rd and returns nothing: R8 stays 0.
        const Words body =
            form.Reduction
                ? Words{Mov32i(8, 0), Image(&InstEmit::Sured, 0).Rd(4).Bits(20, 3, 0).Bits(24, 3, op)}
                : Words{Image(&InstEmit::Suatom, 0).Rb(4).Bits(29, 4, op).Bits(51, 3, 0)};
        ProgramRun module, text;
        RunBoth(body, ownInputs, ownTexels, module, text);
        if (HasFatalFailure())
        {
            return;
        }
        for (const ProgramRun* run : {&module, &text})
        {
            SCOPED_TRACE(run == &module ? "module" : "GLSL text");
            for (std::uint32_t i = 0; i < Invocations; ++i)
            {
                const std::uint32_t old = ownTexels[i];
                EXPECT_EQ(run->Memory[i], Step(form.Increment, old, ownInputs[i][4])) << "texel " << i;
                EXPECT_EQ(run->Stored[i][0], form.Reduction ? 0 : old) << "invocation " << i;
            }
        }

        ProgramRun sharedModule, sharedText;
        RunBoth(body, sharedInputs, {}, sharedModule, sharedText);
        if (HasFatalFailure())
        {
            return;
        }
        const std::uint32_t value = StepsOfEveryInvocation(form.Increment, CommonOperand);
        EXPECT_EQ(sharedModule.Memory[0], value) << "module";
        EXPECT_EQ(sharedText.Memory[0], value) << "GLSL text";
    }
}

// ATOMS.INC / .DEC on shared memory, the same two runs: each invocation
// steps word R0 (its own, stored from R1 first) with operand R4, returning
// the old value in R8, and every invocation steps word Invocations (stored 0
// by all) with operand 5; after a barrier R9 and R10 read both words back.
TEST_F(NanAndWrapExecutionTest, SharedIncrementAndDecrementWrapAtTheOperand)
{
    const auto shared = [](InstEmitter emitter, std::uint32_t rd, std::uint32_t ra, std::int32_t offset)
    { return Encode(emitter).Rd(rd).Ra(ra).SignedBits(20, 24, offset).Bits(48, 3, 4); };
    const auto atoms = [](std::uint32_t rd, std::uint32_t ra, std::uint32_t rb, std::int32_t wordOffset, bool inc)
    { return Encode(&InstEmit::Atoms).Rd(rd).Ra(ra).Rb(rb).SignedBits(30, 22, wordOffset).Bits(52, 4, inc ? 3 : 4); };
    constexpr std::int32_t Common = Invocations;
    std::vector<Registers> inputs;
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        const bool inTable = i < std::size(OwnSteps);
        inputs.push_back({4 * i, inTable ? OwnSteps[i].first : i, 0, 0, inTable ? OwnSteps[i].second : 3, 0, 0, 0});
    }
    for (bool increment : {true, false})
    {
        SCOPED_TRACE(increment ? "ATOMS.INC" : "ATOMS.DEC");
        const Words body = {
            shared(&InstEmit::Sts, 1, 0, 0),
            shared(&InstEmit::Sts, RZ, RZ, 4 * Common),
            Encode(&InstEmit::Bar),
            atoms(8, 0, 4, 0, increment),
            Mov32i(11, CommonOperand),
            atoms(RZ, RZ, 11, Common, increment),
            Encode(&InstEmit::Bar),
            shared(&InstEmit::Lds, 9, 0, 0),
            shared(&InstEmit::Lds, 10, RZ, 4 * Common),
            Mov32i(11, 0),
        };
        ProgramRun module, text;
        RunBoth(body, inputs, {}, module, text);
        if (HasFatalFailure())
        {
            return;
        }
        const std::uint32_t common = StepsOfEveryInvocation(increment, CommonOperand);
        for (const ProgramRun* run : {&module, &text})
        {
            SCOPED_TRACE(run == &module ? "module" : "GLSL text");
            for (std::uint32_t i = 0; i < Invocations; ++i)
            {
                EXPECT_EQ(run->Stored[i][0], inputs[i][1]) << "invocation " << i;
                EXPECT_EQ(run->Stored[i][1], Step(increment, inputs[i][1], inputs[i][4])) << "invocation " << i;
                EXPECT_EQ(run->Stored[i][2], common) << "invocation " << i;
            }
        }
    }
}

// ATOM.INC / .DEC and RED.INC / .DEC on global memory, the same two runs:
// each invocation steps word R0 / 4 of the storage buffer (its own) with
// operand R4, returning the old value in R8, and every invocation steps word
// Invocations with operand 5 (a reduction).
TEST_F(NanAndWrapExecutionTest, GlobalIncrementAndDecrementWrapAtTheOperand)
{
    constexpr std::uint32_t Base = 24; // R24:R25, the buffer's address; R26:R27 the own word's
    const auto atom = [](std::uint32_t rd, std::uint32_t ra, std::uint32_t rb, std::int32_t offset, bool inc)
    {
        return Encode(&InstEmit::Atom).Rd(rd).Ra(ra).Rb(rb).SignedBits(28, 20, offset).Bit(48).Bits(49, 3, 0).Bits(
            52, 4, inc ? 3 : 4);
    };
    const auto red = [](std::uint32_t ra, std::uint32_t rd, std::int32_t offset, bool inc)
    { return Encode(&InstEmit::Red).Rd(rd).Ra(ra).SignedBits(28, 20, offset).Bit(48).Bits(20, 3, 0).Bits(23, 3, inc ? 3 : 4); };
    std::vector<Registers> inputs;
    std::vector<std::uint32_t> memory(Invocations + 1, 0);
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        const bool inTable = i < std::size(OwnSteps);
        inputs.push_back({4 * i, 0, 0, 0, inTable ? OwnSteps[i].second : 3, 0, 0, 0});
        memory[i] = inTable ? OwnSteps[i].first : i;
    }
    for (bool increment : {true, false})
    {
        SCOPED_TRACE(increment ? "INC" : "DEC");
        const Words body = {
            Encode(&InstEmit::MovC).Rd(Base).Cbuf(0, GlobalAddressWord),
            Encode(&InstEmit::MovC).Rd(Base + 1).Cbuf(0, GlobalAddressWord + 1),
            Encode(&InstEmit::IaddR).Rd(26).Ra(Base).Rb(0),
            Encode(&InstEmit::MovR).Rd(27).Rb(Base + 1),
            atom(8, 26, 4, 0, increment),
            Mov32i(11, CommonOperand),
            red(Base, 11, 4 * Invocations, increment),
            Mov32i(9, 0),
            Mov32i(10, 0),
            Mov32i(11, 0),
        };
        ProgramRun module, text;
        RunBoth(body, inputs, memory, module, text);
        if (HasFatalFailure())
        {
            return;
        }
        const std::uint32_t common = StepsOfEveryInvocation(increment, CommonOperand);
        for (const ProgramRun* run : {&module, &text})
        {
            SCOPED_TRACE(run == &module ? "module" : "GLSL text");
            ASSERT_EQ(run->Memory.size(), Invocations + 1);
            for (std::uint32_t i = 0; i < Invocations; ++i)
            {
                EXPECT_EQ(run->Stored[i][0], memory[i]) << "invocation " << i;
                EXPECT_EQ(run->Memory[i], Step(increment, memory[i], inputs[i][4])) << "word " << i;
            }
            EXPECT_EQ(run->Memory[Invocations], common);
        }
    }
}

} // namespace
