/*
 * Runs translated bitfield, shift, leading-bit, bit-count and condition-set instructions in an IR
 * interpreter and compares the outcome with plain C++ models or literal values. A test encodes one
 * guest word, has the harness translate it, loads the operand registers, runs the result and reads
 * back a register, flag or predicate. Shifts get a second check: a walk over the recorded trace
 * shows whether an out-of-range shift reached the result. Interpreter settings such as constant
 * buffers and tracing carry over from one emitted word to the next, so tests set them once.
 * Tracing has to be switched on before a run whose trace is examined.
 */
#include "support/EmitterHarness.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/Decoders/Register.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace KorvaneTest;
using Quelmar::Graphics::Shader::Decoders::RegisterType;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;
using Quelmar::Graphics::Shader::IntermediateRepresentation::InstructionExtensions;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Operand;
using Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Operation;

namespace
{

// Registers of the tests: the result, then the operands A, B and C.
constexpr std::uint32_t Rd = 0;
constexpr std::uint32_t Ra = 1;
constexpr std::uint32_t Rb = 2;
// Rc plays different parts: the base word of most BFI forms, the descriptor of BfiRc and the high
// word of SHF. The test of the undefined-shift walk uses it as a second result register.
constexpr std::uint32_t Rc = 3;

// ---- What the guest instructions compute, on plain 32-bit values ----

std::uint32_t LowMask(std::uint32_t bits)
{
    // A 32-bit value may not be shifted by 32 in C++, so full width has its own branch. LowMask(8)
    // is 0xFF, LowMask(0) is 0 and LowMask(32) is all ones.
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// Moves bit i to bit 31 - i, so 0x00000001 becomes 0x80000000. Callers that go on to look at the
// sign therefore see what was bit 0 of their operand.
std::uint32_t Reverse(std::uint32_t value)
{
    std::uint32_t result = 0;
    for (int i = 0; i < 32; i++)
    {
        result |= ((value >> i) & 1u) << (31 - i);
    }
    return result;
}

std::uint32_t SignFill(std::uint32_t value)
{
    return (value & 0x80000000u) != 0 ? 0xFFFFFFFFu : 0;
}

// Arithmetic right shift by 0-31.
std::uint32_t ShiftRightSigned(std::uint32_t value, std::uint32_t amount)
{
    // The logical shift leaves zeros at the top and the fill overwrites them: 0x80000000 by 4 is
    // 0x08000000 | 0xF0000000 = 0xF8000000. Amount 0 needs its own branch because the fill would
    // then be shifted by 32, which C++ leaves undefined.
    return amount == 0 ? value : (value >> amount) | (SignFill(value) << (32 - amount));
}

// The descriptor's position is bits 0-7, its size bits 8-15; a field that
// runs past bit 31 is cut there, and a signed field starting at 32 or later
// is all sign bits (0 when it is empty).
std::uint32_t ModelBfe(std::uint32_t a, std::uint32_t b, bool brev, bool isSigned)
{
    // The reversal comes before anything else, so position, size and sign refer to the reversed
    // word. With a = 1 reversed, a signed field past bit 31 is filled with ones.
    if (brev)
    {
        a = Reverse(a);
    }
    std::uint32_t position = b & 0xFF;
    std::uint32_t size = (b >> 8) & 0xFF;
    // Leaving here for positions of 32 and up also keeps 32 - position below from wrapping to a
    // huge unsigned number, which would disable the cut of the size.
    if (position >= 32)
    {
        return isSigned && size != 0 ? SignFill(a) : 0;
    }
    size = std::min(size, 32 - position);
    // Past this point size is 1-32, which size - 1 in the sign test depends on; an empty field has
    // no top bit to extend.
    if (size == 0)
    {
        return 0;
    }
    std::uint32_t bits = (a >> position) & LowMask(size);
    // The field's own top bit is copied upwards. For a = 0xF80, position 4 and size 8 the field is
    // 0xF8, its bit 7 is set, and the result is 0xFFFFFFF8. A 32-bit field already fills the word
    // and needs no extension.
    if (isSigned && size < 32 && ((bits >> (size - 1)) & 1) != 0)
    {
        bits |= ~LowMask(size);
    }
    return bits;
}

// Places the low bits of a into the base word c, using the same descriptor layout as ModelBfe. A
// field starting at 32 or later, or one of size 0, leaves c as it was.
std::uint32_t ModelBfi(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    std::uint32_t position = b & 0xFF;
    std::uint32_t size = (b >> 8) & 0xFF;
    if (position >= 32)
    {
        return c;
    }
    // The mask covers just the bits that fit: position 30 and size 8 give LowMask(2) << 30 =
    // 0xC0000000. Bits of a beyond the field's size are dropped by the same mask after the shift.
    std::uint32_t mask = LowMask(std::min(size, 32 - position)) << position;
    return (c & ~mask) | ((a << position) & mask);
}

// The position of the highest bit that differs from the sign (signed) or
// from 0 (unsigned); with the shift-amount form, its distance from bit 31.
// No such bit: all ones in both forms.
std::uint32_t ModelFlo(std::uint32_t b, bool invert, bool shiftAmount, bool isSigned)
{
    // Inversion precedes the sign test, so a signed search of 1 with invert set works on
    // 0xFFFFFFFE, a negative number.
    if (invert)
    {
        b = ~b;
    }
    // Complementing a negative value turns its highest 0 into the highest 1, so one leading-zero
    // count serves both cases. Both 0 and 0xFFFFFFFF end up as 0 in the signed form and take the
    // no-such-bit exit.
    std::uint32_t magnitude = isSigned && (b & 0x80000000u) != 0 ? ~b : b;
    if (magnitude == 0)
    {
        return 0xFFFFFFFFu;
    }
    // For 0x00010000 there are 15 leading zeros, so the position is 16 and the shift-amount form
    // gives 31 - 16 = 15.
    std::uint32_t position = 31u - static_cast<std::uint32_t>(std::countl_zero(magnitude));
    return shiftAmount ? 31u - position : position;
}

// The 64-bit value high:low shifted; the high word of a left shift, the low
// word of a right shift. Unmasked, the 32-bit funnel clamps the amount to 32
// (the other word comes out whole); the 64-bit funnel shifts everything out.
std::uint32_t ModelShf(int maxShift, std::uint32_t low, std::uint32_t amount, std::uint32_t high, bool mask,
                       bool left)
{
    // Modes 0 and 1 are the 32-bit funnel, 2 and 3 the 64-bit one. Mode 3 differs from 2 just in
    // the right shift, which it fills with the sign.
    std::uint32_t width = maxShift >= 2 ? 64 : 32;
    // Masking has to come before the range handling: a masked amount is at most 31 or 63, so
    // neither the clamp nor the shift-out branch changes it. An amount of 33 in the 32-bit funnel
    // becomes 1 when masked and 32 when not.
    if (mask)
    {
        amount &= width - 1;
    }
    if (width == 32)
    {
        amount = std::min(amount, 32u);
    }
    else if (amount >= 64)
    {
        // Besides giving the guest result, this exit keeps amounts of 64 and more away from the
        // 64-bit shifts below, where C++ leaves them undefined.
        return !left && maxShift == 3 ? SignFill(high) : 0;
    }
    // The two words are joined so that bits cross between them. A left shift by 32 brings low into
    // the returned upper half, and a right shift by 32 brings high into the returned lower half,
    // which is what the clamp to 32 relies on.
    std::uint64_t value = static_cast<std::uint64_t>(high) << 32 | low;
    if (left)
    {
        return static_cast<std::uint32_t>((value << amount) >> 32);
    }
    if (maxShift == 3)
    {
        // The signed cast makes the shift copy bit 31 of high downwards; the unsigned shift below
        // brings in zeros instead.
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(value) >> amount);
    }
    return static_cast<std::uint32_t>(value >> amount);
}

// Masking keeps the low 5 bits, so 36 shifts by 4 and 32 by 0. Without the mask, amounts from 32
// up give 0 and do not reach the C++ shift.
std::uint32_t ModelShl(std::uint32_t a, std::uint32_t amount, bool mask)
{
    if (mask)
    {
        amount &= 31;
    }
    return amount >= 32 ? 0 : a << amount;
}

// Reversal is applied first, so the sign fill uses the top bit of the reversed word.
// ShiftRightSigned accepts 0-31 only, which the range check before it guarantees.
std::uint32_t ModelShr(std::uint32_t a, std::uint32_t amount, bool mask, bool brev, bool isSigned)
{
    if (brev)
    {
        a = Reverse(a);
    }
    if (mask)
    {
        amount &= 31;
    }
    if (amount >= 32)
    {
        return isSigned ? SignFill(a) : 0;
    }
    return isSigned ? ShiftRightSigned(a, amount) : a >> amount;
}

// ---- Whether a written result depends on an out-of-range shift ----

// Follows the last run's trace: a shift by 32 or more gives an undefined
// value; anything computed from one is undefined too, except a select that
// chose its other operand. True when the general register `rd` ends up
// holding such a value. The run must have been traced.
bool ResultReliesOnUndefinedShift(IrInterpreter& interpreter, std::uint32_t rd)
{
    // Locals are told apart by operand pointer, registers by type and index, so separate operand
    // objects naming the same register share one entry. The walk adds to the set of locals and
    // does not remove from it, which suits locals written once; registers are cleared again on a
    // defined write.
    std::set<const Operand*> undefinedLocals;
    std::set<std::pair<std::int32_t, std::int32_t>> undefinedRegisters;

    auto isUndefined = [&](const Operand* operand)
    {
        if (operand->Type == OperandType::Register)
        {
            return undefinedRegisters.count({operand->GetRegisterType(), operand->GetRegisterIndex()}) != 0;
        }
        return undefinedLocals.count(operand) != 0;
    };

    // The walk needs the operations in the order they ran, because whether a register is tainted
    // depends on its latest write before the point of use.
    for (const IrInterpreter::TraceEntry& entry : interpreter.Trace())
    {
        const Operation* op = entry.Node;
        Instruction inst = InstructionExtensions::Opcode(op->Inst);
        bool undefined = false;
        if (inst == Instruction::ShiftLeft || inst == Instruction::ShiftRightS32 ||
            inst == Instruction::ShiftRightU32)
        {
            // A shift taints its result through an amount of 32 or more, or through either source
            // already being tainted. The amount is asked of the interpreter after the run has
            // ended, so that operand must still hold the value the shift used.
            undefined = interpreter.Value32(op->GetSource(1)) >= 32 || isUndefined(op->GetSource(0)) ||
                        isUndefined(op->GetSource(1));
        }
        else if (inst == Instruction::ConditionalSelect)
        {
            // An undefined condition taints the result whichever side it picks. Otherwise just the
            // chosen side counts, which lets translated code compute an out-of-range shift and
            // then drop it through a range check.
            bool condition = interpreter.Value32(op->GetSource(0)) != 0;
            undefined = isUndefined(op->GetSource(0)) || isUndefined(op->GetSource(condition ? 1 : 2));
        }
        else
        {
            // For the remaining operations one tainted source is enough, even where the operation
            // would mask the undefined bits away. An operation without sources gives a defined
            // result.
            for (const Operand* source : op->Sources())
            {
                undefined = undefined || isUndefined(source);
            }
        }

        for (const Operand* dest : op->Dests())
        {
            if (dest->Type == OperandType::Register)
            {
                std::pair<std::int32_t, std::int32_t> key{dest->GetRegisterType(), dest->GetRegisterIndex()};
                if (undefined)
                {
                    undefinedRegisters.insert(key);
                }
                else
                {
                    // Erasing matters as much as inserting: without it a register once tainted
                    // would stay so after being overwritten with a good value.
                    undefinedRegisters.erase(key);
                }
            }
            else if (undefined)
            {
                undefinedLocals.insert(dest);
            }
        }
    }
    return undefinedRegisters.count(
               {static_cast<std::int32_t>(RegisterType::General), static_cast<std::int32_t>(rd)}) != 0;
}

// The check itself: a shift by 40 written out is seen, one a select drops
// is not, and a later defined write clears the register.
TEST(UndefinedShiftRelianceTest, FollowsTheValueIntoTheRegister)
{
    namespace Insts = Quelmar::Graphics::Shader::Translation;
    using Quelmar::Graphics::Shader::Instructions::Const;
    using Quelmar::Graphics::Shader::Instructions::Reg;

    Quelmar::Common::Arena arena;
    // Declared before the context, the scope is destroyed after it and so covers the whole life of
    // the context built below.
    Quelmar::Common::ArenaScope scope(arena);
    Insts::EmitterContext context;
    Operand* shifted = Insts::ShiftLeft(context, Reg(Ra), Const(40));
    // The OR puts an ordinary operation between the shift and the register, so the walk has to
    // carry the taint through a local and not just look at the final copy.
    Operand* widened = Insts::BitwiseOr(context, shifted, Const(1));
    Insts::Copy(context, Reg(Rd), widened);
    // 40 < 32 is false, so the select below takes the constant 0. Rc is thus defined although the
    // tainted shift is one of the select's sources.
    Operand* inRange = Insts::ICompareLessUnsigned(context, Const(40), Const(32));
    Operand* selected = Insts::ConditionalSelect(context, inRange, shifted, Const(0));
    Insts::Copy(context, Reg(Rc), selected);

    IrInterpreter interpreter;
    interpreter.TraceEnabled = true;
    interpreter.RunOperations(context.Operations());
    EXPECT_TRUE(ResultReliesOnUndefinedShift(interpreter, Rd));
    EXPECT_FALSE(ResultReliesOnUndefinedShift(interpreter, Rc));

    // Appended to the same context, so the second run repeats the earlier operations and then
    // overwrites Rd. The register is tainted first and cleared by this last copy.
    Insts::Copy(context, Reg(Rd), Const(7));
    interpreter.RunOperations(context.Operations());
    EXPECT_FALSE(ResultReliesOnUndefinedShift(interpreter, Rd));
}

// Amounts 0-70 and a few far outside every width.
std::vector<std::uint32_t> ShiftAmounts()
{
    std::vector<std::uint32_t> amounts;
    // This range crosses both limits that matter, 32 and 64, and goes a few steps past the second.
    for (std::uint32_t amount = 0; amount <= 70; amount++)
    {
        amounts.push_back(amount);
    }
    // These separate masking from clamping: 0xFFFFFFE0 masks to 0 with 5 bits and to 32 with 6,
    // and 0x10000 masks to 0 with both, while unmasked they all lie past the width.
    for (std::uint32_t amount : {96u, 127u, 128u, 255u, 0x10000u, 0x80000000u, 0xFFFFFFE0u, 0xFFFFFFFFu})
    {
        amounts.push_back(amount);
    }
    return amounts;
}

// Operands with sign bits set and clear, plus random words.
std::vector<std::uint32_t> Operands(std::mt19937& random, int count)
{
    // Seven fixed words come first, so the list is never empty and holds count + 7 entries;
    // callers index it modulo its size. The set includes 0 and all ones, where FLO finds no bit in
    // one form or another.
    std::vector<std::uint32_t> values{0, 1, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x89ABCDEFu, 0x12345678u};
    for (int i = 0; i < count; i++)
    {
        values.push_back(random());
    }
    return values;
}

// Fixture that translates one instruction at a time and runs it with chosen operands. Emitting and
// running are separate steps, so a register-form instruction is translated once and then run for
// many operand values.
class BitfieldShiftTest : public ::testing::Test
{
protected:
    EmitterHarness h_;
    // The seed is fixed and the standard defines this generator's output, so a failing random
    // operand comes back on the next run. googletest builds a new fixture for each test, so the
    // sequence does not depend on which tests ran before.
    std::mt19937 random_{20240611};

    void EmitOne(std::uint64_t word) { h_.Emit({word}); }

    // Loads the inputs, runs the word emitted last and returns Rd. Rd starts with a marker value,
    // so an instruction that writes nothing does not pass on the result of the previous run. Forms
    // that take an operand from an immediate or a constant buffer are run with 0 in the unused
    // places.
    std::uint32_t Run(std::uint32_t a, std::uint32_t b, std::uint32_t c)
    {
        h_.Interpreter.SetGpr(Rd, 0xDEADBEEFu);
        h_.Interpreter.SetGpr(Ra, a);
        h_.Interpreter.SetGpr(Rb, b);
        h_.Interpreter.SetGpr(Rc, c);
        h_.Run();
        return h_.Interpreter.Gpr(Rd);
    }

    // The stricter of the two checks: the run may not execute an out-of-range shift or bitfield
    // operation at all, even one whose result is dropped later. Bitfield tests use it throughout,
    // shift tests just where the amount is known to be in range.
    void ExpectFullyDefined(const std::string& what)
    {
        EXPECT_EQ(h_.Interpreter.UndefinedShifts(), 0) << what;
        EXPECT_EQ(h_.Interpreter.UndefinedBitfields(), 0) << what;
    }

    // Out-of-range shifts may be computed, but never decide the result.
    void ExpectNotReliant(const std::string& what)
    {
        // Reads the trace of the last run, so TraceEnabled must have been set before it; the tests
        // that call this do so in their first line.
        EXPECT_FALSE(ResultReliesOnUndefinedShift(h_.Interpreter, Rd)) << what;
        EXPECT_EQ(h_.Interpreter.UndefinedBitfields(), 0) << what;
    }

    // Counts an opcode in the text dump. The spaces on both sides stop a name from matching inside
    // a longer one, and searching on from at + 1 lets the closing space of one match serve as the
    // opening space of the next.
    std::int32_t Count(const std::string& opcode) const
    {
        std::string dump = h_.Dump();
        std::int32_t count = 0;
        for (std::size_t at = dump.find(" " + opcode + " "); at != std::string::npos;
             at = dump.find(" " + opcode + " ", at + 1))
        {
            count++;
        }
        return count;
    }
};

// ---- BFE ----

TEST_F(BitfieldShiftTest, BfeMatchesTheGuestForEveryPositionAndSize)
{
    // Nine operands are cycled by position + size, so neighbouring descriptors meet different
    // words. Positions and sizes both run past 32 and 64 to cover fields that are cut, start
    // outside the word or are oversized.
    std::vector<std::uint32_t> values = Operands(random_, 2);
    for (bool brev : {false, true})
    {
        for (bool isSigned : {false, true})
        {
            // The descriptor sits in a register, so one translation per combination of reversal
            // (bit 40) and signedness (bit 48) serves the 71 x 71 descriptors below.
            EmitOne(Encode(&InstEmit::BfeR).Rd(Rd).Ra(Ra).Rb(Rb).Bit(40, brev).Bit(48, isSigned));
            for (std::uint32_t position = 0; position <= 70; position++)
            {
                for (std::uint32_t size = 0; size <= 70; size++)
                {
                    // Bits above the descriptor's 16 are ignored.
                    std::uint32_t b = position | size << 8 | (random_() & 0xFFFF0000u);
                    std::uint32_t a = values[(position + size) % values.size()];
                    std::string what = "a=" + std::to_string(a) + " pos=" + std::to_string(position) +
                                       " size=" + std::to_string(size) + " brev=" + std::to_string(brev) +
                                       " signed=" + std::to_string(isSigned);
                    // ASSERT ends the test at the first mismatch, which keeps a broken translation
                    // from printing thousands of failures; the text in what identifies the case.
                    ASSERT_EQ(Run(a, b, 0), ModelBfe(a, b, brev, isSigned)) << what;
                    ExpectFullyDefined(what);
                }
            }
        }
    }
}

// With an immediate descriptor the position and size are known at translation time. The test
// checks the result and also the shape of the code: a clamp appears exactly when the field may
// leave the word.
TEST_F(BitfieldShiftTest, BfeWithConstantDescriptors)
{
    struct Case
    {
        std::int32_t descriptor;
        bool isSigned;
        bool clamps; // a field that may leave the word is clamped
    };
    // The expected clamp follows from position + size > 32 alone. 0x2010 is position 16 and size
    // 32, a sum of 48, so it clamps; 0x0028 is an empty field at 40 and still counts as clamping.
    // -1 stands for position 255 and size 255.
    const Case cases[] = {
        {0x0808, false, false}, {0x0808, true, false}, {0x2000, true, false}, {0x0020, true, false},
        {0x2010, false, true},  {0x2010, true, true},  {0x0828, true, true},  {0x0028, true, true},
        {0x0121, false, true},  {-1, true, true},      {0x1F1F, true, true},  {0x011F, true, false},
        // Position and size summing to 32 fit; 33 leave the word by one bit.
        {0x1010, true, false},  {0x1110, false, true}, {0x1110, true, true},  {0x0120, true, true},
    };
    for (const Case& c : cases)
    {
        EmitOne(Encode(&InstEmit::BfeI).Rd(Rd).Ra(Ra).SImm20(c.descriptor).Bit(48, c.isSigned));
        std::uint32_t b = static_cast<std::uint32_t>(c.descriptor);
        std::string what =
            "descriptor=" + std::to_string(c.descriptor) + " signed=" + std::to_string(c.isSigned);
        // Asks whether the opcode occurs, not how often, so the translation may use several
        // minimums. The dump is added to the message because the value comparison below cannot
        // show a needless clamp.
        EXPECT_EQ(Count("MinimumU32") != 0, c.clamps) << what << "\n" << h_.Dump();
        // The sign fix-up goes with the clamp.
        EXPECT_EQ(Count("ConditionalSelect") != 0, c.clamps && c.isSigned) << what;
        for (std::uint32_t a : Operands(random_, 4))
        {
            EXPECT_EQ(Run(a, 0, 0), ModelBfe(a, b, false, c.isSigned)) << what << " a=" << a;
            ExpectFullyDefined(what);
        }
    }
}

// Literal results for position 40, independent of ModelBfe. The shift binds tighter than the OR,
// so 40 | 8 << 8 is 0x828: position 40, size 8. The last case takes the first position outside the
// word.
TEST_F(BitfieldShiftTest, SignedBfeStartingPastTheWordGivesTheSignFill)
{
    EmitOne(Encode(&InstEmit::BfeR).Rd(Rd).Ra(Ra).Rb(Rb).Bit(48));
    EXPECT_EQ(Run(0x80000000u, 40 | 8 << 8, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Run(0x7FFFFFFFu, 40 | 8 << 8, 0), 0u);
    EXPECT_EQ(Run(0x80000000u, 40, 0), 0u); // empty field
    EXPECT_EQ(Run(0x80000000u, 32 | 1 << 8, 0), 0xFFFFFFFFu);
}

TEST_F(BitfieldShiftTest, BfeReadsItsDescriptorFromTheConstantBuffer)
{
    EmitOne(Encode(&InstEmit::BfeC).Rd(Rd).Ra(Ra).Cbuf(3, 5).Bit(48));
    std::vector<std::uint32_t> words(6, 0);
    // Position 4 and size 8 in word 5 of buffer 3, the word the instruction names. From 0xF80 that
    // takes 0xF8, whose top bit is set, so sign extension gives 0xFFFFFFF8. The other words are 0
    // and would yield 0 if read by mistake.
    words[5] = 4 | 8 << 8;
    h_.Interpreter.SetConstantBufferWords(3, words);
    EXPECT_EQ(Run(0x00000F80u, 0, 0), 0xFFFFFFF8u);
    ExpectFullyDefined("cbuf");
}

// ---- BFI ----

TEST_F(BitfieldShiftTest, BfiMatchesTheGuestForEveryPositionAndSize)
{
    EmitOne(Encode(&InstEmit::BfiR).Rd(Rd).Ra(Ra).Rb(Rb).Rc(Rc));
    for (std::uint32_t position = 0; position <= 70; position++)
    {
        for (std::uint32_t size = 0; size <= 70; size++)
        {
            // Both the inserted value and the base are random, so a wrong mask shows up on either
            // side of the field's edges.
            std::uint32_t a = random_();
            std::uint32_t c = random_();
            std::uint32_t b = position | size << 8 | (random_() & 0xFFFF0000u);
            std::string what = "pos=" + std::to_string(position) + " size=" + std::to_string(size);
            ASSERT_EQ(Run(a, b, c), ModelBfi(a, b, c)) << what;
            ExpectFullyDefined(what);
        }
    }
}

TEST_F(BitfieldShiftTest, BfiNearTheTopInsertsOnlyTheBitsThatFit)
{
    EmitOne(Encode(&InstEmit::BfiR).Rd(Rd).Ra(Ra).Rb(Rb).Rc(Rc));
    // Two of the eight bits fit above bit 30, giving 0xC0000000. In the next case the field starts
    // at 32 and the base word comes back unchanged.
    EXPECT_EQ(Run(0xFF, 30 | 8 << 8, 0), 0xC0000000u);
    EXPECT_EQ(Run(0xFF, 32 | 8 << 8, 0x1234u), 0x1234u);
}

// Covers the forms that take the descriptor or the base word from somewhere other than a register.
// The clamp is expected to be absent for the immediate because 4 + 8 stays within 32.
TEST_F(BitfieldShiftTest, BfiOtherForms)
{
    std::vector<std::uint32_t> words(8, 0);
    words[7] = 0xAAAAAAAAu;

    // Immediate descriptor: position 4, size 8; safe, so no clamp.
    EmitOne(Encode(&InstEmit::BfiI).Rd(Rd).Ra(Ra).SImm20(0x0804).Rc(Rc));
    EXPECT_EQ(Count("MinimumU32"), 0);
    EXPECT_EQ(Run(0x1FF, 0, 0xFFFFFFFFu), ModelBfi(0x1FF, 0x0804, 0xFFFFFFFFu));

    // Constant-buffer descriptor.
    EmitOne(Encode(&InstEmit::BfiC).Rd(Rd).Ra(Ra).Cbuf(2, 7).Rc(Rc));
    // 0x101C is position 28 and size 16, so the field is cut to 4 bits and the result is
    // 0xF0000000.
    h_.Interpreter.SetConstantBufferWords(2, std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 0, 0x101C});
    EXPECT_EQ(Run(0xFFFF, 0, 0), ModelBfi(0xFFFF, 0x101C, 0));
    ExpectFullyDefined("BfiC");

    // Register descriptor in Rc, base word from the constant buffer.
    EmitOne(Encode(&InstEmit::BfiRc).Rd(Rd).Ra(Ra).Rc(Rc).Cbuf(1, 7));
    h_.Interpreter.SetConstantBufferWords(1, words);
    // Here the third argument of Run is the descriptor, position 16 and size 4, and the base comes
    // from word 7 of the buffer. The 5 replaces one hex digit of the base: 0xAAA5AAAA.
    EXPECT_EQ(Run(0x5, 0, 0x0410), ModelBfi(0x5, 0x0410, 0xAAAAAAAAu));
    ExpectFullyDefined("BfiRc");
}

// ---- FLO and POPC ----

TEST_F(BitfieldShiftTest, FloFindsTheLeadingOne)
{
    std::vector<std::uint32_t> values = Operands(random_, 20);
    // One lone 1 and one lone 0 at each bit place. The lone zeros exercise the signed search of
    // negative values and the inverted forms, where the bit looked for is a 0.
    for (std::uint32_t bit = 0; bit < 32; bit++)
    {
        values.push_back(1u << bit);
        values.push_back(~(1u << bit));
    }
    for (bool invert : {false, true})
    {
        for (bool shiftAmount : {false, true})
        {
            for (bool isSigned : {false, true})
            {
                EmitOne(Encode(&InstEmit::FloR)
                            .Rd(Rd)
                            .Rb(Rb)
                            .Bit(40, invert)
                            .Bit(41, shiftAmount)
                            .Bit(48, isSigned));
                for (std::uint32_t b : values)
                {
                    EXPECT_EQ(Run(0, b, 0), ModelFlo(b, invert, shiftAmount, isSigned))
                        << b << " neg=" << invert << " sh=" << shiftAmount << " signed=" << isSigned;
                }
            }
        }
    }
}

TEST_F(BitfieldShiftTest, FloOfZeroAndItsInverse)
{
    EmitOne(Encode(&InstEmit::FloR).Rd(Rd).Rb(Rb));
    EXPECT_EQ(Run(0, 0, 0), 0xFFFFFFFFu);
    EmitOne(Encode(&InstEmit::FloR).Rd(Rd).Rb(Rb).Bit(40));
    EXPECT_EQ(Run(0, 0xFFFFFFFFu, 0), 0xFFFFFFFFu);
    EmitOne(Encode(&InstEmit::FloR).Rd(Rd).Rb(Rb).Bit(41));
    // The shift-amount form must keep all ones for an input without a set bit; subtracting that
    // marker from 31 would turn it into 32.
    EXPECT_EQ(Run(0, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Run(0, 0x00010000u, 0), 15u);
}

// Pins down the signed shift-amount form with literal results, through both the register and the
// constant-buffer encoding.
TEST_F(BitfieldShiftTest, FloSignedShiftAmountCountsToTheFirstBitUnlikeTheSign)
{
    struct Case
    {
        std::uint32_t B;
        bool Invert;
        std::uint32_t Expected;
    };
    // Positions: the highest 0 of a negative value, the highest 1 of a
    // positive one; NegB inverts before the search.
    const Case cases[] = {
        {0xFFFFFFFEu, false, 31},          {0x00000001u, false, 31},
        {0x40000000u, false, 1},           {0xBFFFFFFFu, false, 1},
        {0x80000000u, false, 1},           {0x7FFFFFFFu, false, 1},
        {0x00000000u, false, 0xFFFFFFFFu}, {0xFFFFFFFFu, false, 0xFFFFFFFFu},
        {0x00000000u, true, 0xFFFFFFFFu},  {0x00000001u, true, 31},
        {0xFFFF0000u, true, 16},
    };
    // Both encodings run the same table. The operand goes into Rb and, for the second encoding,
    // also into word 0 of buffer 2, so Run can be called alike for both.
    for (bool registerForm : {true, false})
    {
        for (const Case& c : cases)
        {
            if (registerForm)
            {
                EmitOne(Encode(&InstEmit::FloR).Rd(Rd).Rb(Rb).Bit(40, c.Invert).Bit(41).Bit(48));
            }
            else
            {
                const std::uint32_t words[] = {c.B};
                h_.Interpreter.SetConstantBufferWords(2, words);
                EmitOne(Encode(&InstEmit::FloC).Rd(Rd).Cbuf(2, 0).Bit(40, c.Invert).Bit(41).Bit(48));
            }
            EXPECT_EQ(Run(0, c.B, 0), c.Expected) << std::hex << c.B << " neg=" << c.Invert;
            // The model is held to the literals too, so the broader test that relies on ModelFlo
            // rests on checked values. An example with invert: 0xFFFF0000 becomes 0x0000FFFF,
            // whose highest 1 is bit 15, and 31 - 15 = 16.
            EXPECT_EQ(ModelFlo(c.B, c.Invert, true, true), c.Expected) << std::hex << c.B;
            ExpectFullyDefined("FLO.S32.SH");
        }
    }
}

TEST_F(BitfieldShiftTest, FloAndPopcImmediateAndConstantForms)
{
    // Set once for the two constant-buffer forms further down. Word 1 has its highest 1 at bit 23
    // and eight ones in total, so FLO gives 23 and the inverted count is 32 - 8 = 24.
    h_.Interpreter.SetConstantBufferWords(4, std::vector<std::uint32_t>{0, 0x00F0F000u});

    // The immediate is sign-extended: -16 is 0xFFFFFFF0.
    EmitOne(Encode(&InstEmit::FloI).Rd(Rd).SImm20(-16).Bit(48));
    // Signed, 0xFFFFFFF0 is searched for its highest 0, which is bit 3. The count of ones in the
    // same immediate is 28; an immediate without sign extension would have fewer.
    EXPECT_EQ(Run(0, 0, 0), ModelFlo(0xFFFFFFF0u, false, false, true));
    EmitOne(Encode(&InstEmit::FloC).Rd(Rd).Cbuf(4, 1));
    EXPECT_EQ(Run(0, 0, 0), 23u);

    EmitOne(Encode(&InstEmit::PopcI).Rd(Rd).SImm20(-16));
    EXPECT_EQ(Run(0, 0, 0), 28u);
    EmitOne(Encode(&InstEmit::PopcC).Rd(Rd).Cbuf(4, 1).Bit(40));
    EXPECT_EQ(Run(0, 0, 0), 24u);
}

TEST_F(BitfieldShiftTest, PopcCountsSetBits)
{
    for (bool invert : {false, true})
    {
        EmitOne(Encode(&InstEmit::PopcR).Rd(Rd).Rb(Rb).Bit(40, invert));
        for (std::uint32_t b : Operands(random_, 20))
        {
            // Inversion is applied before counting, so the two forms of one operand add up to 32.
            std::uint32_t expected = static_cast<std::uint32_t>(std::popcount(invert ? ~b : b));
            EXPECT_EQ(Run(0, b, 0), expected) << b << " neg=" << invert;
        }
    }
}

// ---- SHF ----

TEST_F(BitfieldShiftTest, ShfRegisterAmountsMatchTheGuestInEveryMode)
{
    h_.Interpreter.TraceEnabled = true;
    std::vector<std::uint32_t> values = Operands(random_, 3);
    // The four modes go into bits 37-38 as they are, and ModelShf takes the same number: 0 and 1
    // for the 32-bit funnel, 2 and 3 for the 64-bit one.
    for (int maxShift = 0; maxShift < 4; maxShift++)
    {
        for (bool mask : {false, true})
        {
            for (bool left : {false, true})
            {
                EmitOne(Encode(left ? &InstEmit::ShfLR : &InstEmit::ShfRR)
                            .Rd(Rd)
                            .Ra(Ra)
                            .Rb(Rb)
                            .Rc(Rc)
                            .Bits(37, 2, static_cast<std::uint64_t>(maxShift))
                            .Bit(50, mask));
                for (std::uint32_t amount : ShiftAmounts())
                {
                    // The two words are picked at different rates from the same list, so low and
                    // high vary against each other as the amount grows. Mixing them up in the
                    // translation then shows in the result.
                    std::uint32_t low = values[amount % values.size()];
                    std::uint32_t high = values[(amount / 3 + 1) % values.size()];
                    std::string what = "max=" + std::to_string(maxShift) + " mask=" + std::to_string(mask) +
                                       " left=" + std::to_string(left) + " amount=" + std::to_string(amount) +
                                       " low=" + std::to_string(low) + " high=" + std::to_string(high);
                    ASSERT_EQ(Run(low, amount, high), ModelShf(maxShift, low, amount, high, mask, left))
                        << what;
                    // The weaker check is right here: the translation may compute a shift that is
                    // out of range for some amount, as long as a select keeps it out of Rd.
                    ExpectNotReliant(what);
                }
            }
        }
    }
}

// The amount is part of the instruction, so each amount needs its own translation. The field is 6
// bits wide, hence 0-63; the 32-bit funnel thus also meets unmasked amounts past its width.
TEST_F(BitfieldShiftTest, ShfImmediateAmountsMatchTheGuestInEveryMode)
{
    h_.Interpreter.TraceEnabled = true;
    const std::uint32_t low = 0x89ABCDEFu;
    const std::uint32_t high = 0x87654321u;
    for (int maxShift = 0; maxShift < 4; maxShift++)
    {
        for (bool mask : {false, true})
        {
            for (bool left : {false, true})
            {
                for (std::uint32_t amount = 0; amount < 64; amount++)
                {
                    EmitOne(Encode(left ? &InstEmit::ShfLI : &InstEmit::ShfRI)
                                .Rd(Rd)
                                .Ra(Ra)
                                .Bits(20, 6, amount)
                                .Rc(Rc)
                                .Bits(37, 2, static_cast<std::uint64_t>(maxShift))
                                .Bit(50, mask));
                    std::string what = "max=" + std::to_string(maxShift) + " mask=" + std::to_string(mask) +
                                       " left=" + std::to_string(left) + " amount=" + std::to_string(amount);
                    ASSERT_EQ(Run(low, 0, high), ModelShf(maxShift, low, amount, high, mask, left)) << what;
                    ExpectNotReliant(what);
                }
            }
        }
    }
}

// Compares the dump text, because the value alone cannot show whether a needless select was
// emitted. A left shift by 0 returns the high word, R3, and a right shift by 0 the low word, R1.
// The newline in the patterns rules out trailing operands.
TEST_F(BitfieldShiftTest, ShfByAConstantZeroWritesTheWordItself)
{
    // Masked: the unshifted word is the result, with no select around it.
    EmitOne(Encode(&InstEmit::ShfLI).Rd(Rd).Ra(Ra).Bits(20, 6, 0).Rc(Rc).Bit(50));
    EXPECT_NE(h_.Dump().find("R0 = Copy R3\n"), std::string::npos) << h_.Dump();
    EmitOne(Encode(&InstEmit::ShfRI).Rd(Rd).Ra(Ra).Bits(20, 6, 0).Rc(Rc).Bit(50));
    EXPECT_NE(h_.Dump().find("R0 = Copy R1\n"), std::string::npos) << h_.Dump();

    // Unmasked: the range check still wraps it.
    EmitOne(Encode(&InstEmit::ShfLI).Rd(Rd).Ra(Ra).Bits(20, 6, 0).Rc(Rc));
    EXPECT_NE(h_.Dump().find("= ConditionalSelect %"), std::string::npos) << h_.Dump();
    // The select takes R3 when the amount is in range and 0 otherwise. The run that follows uses 1
    // as the low word, which must not leak into the result.
    EXPECT_NE(h_.Dump().find(", R3, 0\n"), std::string::npos) << h_.Dump();
    EXPECT_EQ(Run(1, 0, 0x1234u), 0x1234u);

    // RZ as the amount register is a constant zero as well.
    EmitOne(Encode(&InstEmit::ShfRR).Rd(Rd).Ra(Ra).Rb(255).Rc(Rc).Bit(50));
    EXPECT_NE(h_.Dump().find("R0 = Copy R1\n"), std::string::npos) << h_.Dump();
}

TEST_F(BitfieldShiftTest, ShfSixtyFourBitEdges)
{
    // Right, sign-filled, by 40: the high word shifted arithmetically by 8.
    EmitOne(Encode(&InstEmit::ShfRR).Rd(Rd).Ra(Ra).Rb(Rb).Rc(Rc).Bits(37, 2, 3));
    EXPECT_EQ(Run(0x12345678u, 40, 0x80001234u), 0xFF800012u);
    // By 64 or more without the mask: nothing but the sign is left.
    EXPECT_EQ(Run(0x12345678u, 64, 0x80001234u), 0xFFFFFFFFu);
    EXPECT_EQ(Run(0x12345678u, 64, 0x70001234u), 0u);
    // Left by 32 moves the low word up.
    EmitOne(Encode(&InstEmit::ShfLR).Rd(Rd).Ra(Ra).Rb(Rb).Rc(Rc).Bits(37, 2, 2));
    // The high word is all ones and is shifted out whole, so a leftover bit from it would show.
    EXPECT_EQ(Run(0x12345678u, 32, 0xFFFFFFFFu), 0x12345678u);
}

// States with literals how the two funnel widths differ for large amounts, then holds the model,
// the register form and, where it can be encoded, the immediate form to the same expectation.
TEST_F(BitfieldShiftTest, ShfUnmaskedPastTheWidthClampsTheAmount)
{
    h_.Interpreter.TraceEnabled = true;
    const std::uint32_t low = 0x12345678u;
    struct Case
    {
        int MaxShift;
        bool Left;
        std::uint32_t Amount;
        std::uint32_t High;
        std::uint32_t Expected;
    };
    const Case cases[] = {
        // The 32-bit funnel shifts by 32 at most: the other word whole.
        {0, true, 32, 0x9ABCDEF0u, low},
        {0, true, 63, 0x9ABCDEF0u, low},
        {1, true, 0xFFFFFFFFu, 0x9ABCDEF0u, low},
        {0, false, 32, 0x9ABCDEF0u, 0x9ABCDEF0u},
        {1, false, 40, 0x9ABCDEF0u, 0x9ABCDEF0u},
        {0, false, 0x80000000u, 0x9ABCDEF0u, 0x9ABCDEF0u},
        // The 64-bit funnel shifts everything out: the sign of the high word
        // in the arithmetic right shift, zeros otherwise.
        {3, false, 64, 0x80000000u, 0xFFFFFFFFu},
        {3, false, 0xFFFFFFFFu, 0xF0000000u, 0xFFFFFFFFu},
        {3, false, 100, 0x7FFFFFFFu, 0},
        {2, false, 64, 0x80000000u, 0},
        {3, true, 64, 0x80000000u, 0},
        {2, true, 200, 0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases)
    {
        std::string what = "max=" + std::to_string(c.MaxShift) + " left=" + std::to_string(c.Left) +
                           " amount=" + std::to_string(c.Amount);
        EXPECT_EQ(ModelShf(c.MaxShift, low, c.Amount, c.High, false, c.Left), c.Expected) << what;
        EmitOne(Encode(c.Left ? &InstEmit::ShfLR : &InstEmit::ShfRR)
                    .Rd(Rd)
                    .Ra(Ra)
                    .Rb(Rb)
                    .Rc(Rc)
                    .Bits(37, 2, static_cast<std::uint64_t>(c.MaxShift)));
        EXPECT_EQ(Run(low, c.Amount, c.High), c.Expected) << what;
        ExpectNotReliant(what);
        // The immediate field has 6 bits, so larger amounts exist in the register form only. The
        // same expected value applies because neither instruction sets the mask bit.
        if (c.Amount < 64)
        {
            EmitOne(Encode(c.Left ? &InstEmit::ShfLI : &InstEmit::ShfRI)
                        .Rd(Rd)
                        .Ra(Ra)
                        .Bits(20, 6, c.Amount)
                        .Rc(Rc)
                        .Bits(37, 2, static_cast<std::uint64_t>(c.MaxShift)));
            EXPECT_EQ(Run(low, 0, c.High), c.Expected) << what << " immediate";
            ExpectNotReliant(what + " immediate");
        }
    }
}

TEST_F(BitfieldShiftTest, ShfWritesZeroAndNegativeFlagsWhenAsked)
{
    struct Case
    {
        std::uint32_t low, amount, high;
        bool zero, negative;
    };
    // By 4 to the left: 0x08000000 becomes 0x80000000, which is negative. In the last case
    // 0xF0000000 sits in the low word and moves up as 0xF, so the high word is neither zero nor
    // negative although both inputs could suggest it.
    const Case cases[] = {
        {0, 4, 0, true, false},
        {0, 4, 0x08000000u, false, true},
        {0xF0000000u, 4, 0, false, false},
    };
    EmitOne(Encode(&InstEmit::ShfLR).Rd(Rd).Ra(Ra).Rb(Rb).Rc(Rc).Bit(47));
    for (const Case& c : cases)
    {
        // Flags 0 (zero) and 1 (negative) are preset to the opposite of what is expected, so an
        // instruction that leaves them alone fails.
        h_.Interpreter.SetFlag(0, !c.zero);
        h_.Interpreter.SetFlag(1, !c.negative);
        Run(c.low, c.amount, c.high);
        EXPECT_EQ(h_.Interpreter.Flag(0), c.zero) << c.high;
        EXPECT_EQ(h_.Interpreter.Flag(1), c.negative) << c.high;
    }

    // Without WriteCC the flags stay.
    EmitOne(Encode(&InstEmit::ShfLR).Rd(Rd).Ra(Ra).Rb(Rb).Rc(Rc));
    // The shift below yields 0, which would set the zero flag if flags were written; finding it
    // still clear shows that they were not.
    h_.Interpreter.SetFlag(0, false);
    Run(0, 4, 0);
    EXPECT_FALSE(h_.Interpreter.Flag(0));
}

// ---- SHL and SHR ----

TEST_F(BitfieldShiftTest, ShlRegisterAmountsMatchTheGuest)
{
    h_.Interpreter.TraceEnabled = true;
    std::vector<std::uint32_t> values = Operands(random_, 3);
    for (bool mask : {false, true})
    {
        EmitOne(Encode(&InstEmit::ShlR).Rd(Rd).Ra(Ra).Rb(Rb).Bit(39, mask));
        for (std::uint32_t amount : ShiftAmounts())
        {
            for (std::uint32_t a : values)
            {
                std::string what = "mask=" + std::to_string(mask) + " amount=" + std::to_string(amount) +
                                   " a=" + std::to_string(a);
                ASSERT_EQ(Run(a, amount, 0), ModelShl(a, amount, mask)) << what;
                ExpectNotReliant(what);
                // With the mask, or an amount under 32, no out-of-range shift should be executed
                // at all, so the stricter check applies as well. Unmasked larger amounts may
                // compute one and drop it.
                if (mask || amount < 32)
                {
                    ExpectFullyDefined(what);
                }
            }
        }
    }
}

TEST_F(BitfieldShiftTest, ShrRegisterAmountsMatchTheGuest)
{
    h_.Interpreter.TraceEnabled = true;
    std::vector<std::uint32_t> values = Operands(random_, 2);
    for (bool mask : {false, true})
    {
        for (bool brev : {false, true})
        {
            for (bool isSigned : {false, true})
            {
                // Bits 39, 40 and 48 choose masking, reversal and sign fill independently, which
                // gives eight translations. Reversal together with sign fill is worth the extra
                // runs, since the fill must come from the reversed word.
                EmitOne(Encode(&InstEmit::ShrR)
                            .Rd(Rd)
                            .Ra(Ra)
                            .Rb(Rb)
                            .Bit(39, mask)
                            .Bit(40, brev)
                            .Bit(48, isSigned));
                for (std::uint32_t amount : ShiftAmounts())
                {
                    for (std::uint32_t a : values)
                    {
                        std::string what = "mask=" + std::to_string(mask) + " brev=" + std::to_string(brev) +
                                           " signed=" + std::to_string(isSigned) +
                                           " amount=" + std::to_string(amount) + " a=" + std::to_string(a);
                        ASSERT_EQ(Run(a, amount, 0), ModelShr(a, amount, mask, brev, isSigned)) << what;
                        ExpectNotReliant(what);
                        if (mask || amount < 32)
                        {
                            ExpectFullyDefined(what);
                        }
                    }
                }
            }
        }
    }
}

TEST_F(BitfieldShiftTest, ShiftImmediatesAreSignedAndConstantBufferAmountsWork)
{
    h_.Interpreter.TraceEnabled = true;
    // The top bit is set, so a sign fill of all ones can be told from the 0 that an unsigned shift
    // gives.
    const std::uint32_t a = 0x80000F0Fu;
    // Negative immediates are huge unsigned amounts: masked they keep their
    // low 5 bits, unmasked they give 0 or the sign fill.
    for (std::int32_t imm : {0, 1, 5, 31, 32, 33, 63, 64, 70, -1, -31, -32, -0x80000})
    {
        // The cast gives the model the sign-extended amount: -1 becomes 0xFFFFFFFF, masked to 31,
        // and -32 becomes 0xFFFFFFE0, masked to 0. -0x80000 is the lowest value a signed 20-bit
        // immediate can hold.
        std::uint32_t amount = static_cast<std::uint32_t>(imm);
        for (bool mask : {false, true})
        {
            std::string what = "imm=" + std::to_string(imm) + " mask=" + std::to_string(mask);
            EmitOne(Encode(&InstEmit::ShlI).Rd(Rd).Ra(Ra).SImm20(imm).Bit(39, mask));
            EXPECT_EQ(Run(a, 0, 0), ModelShl(a, amount, mask)) << "shl " << what;
            ExpectNotReliant(what);
            for (bool isSigned : {false, true})
            {
                EmitOne(Encode(&InstEmit::ShrI).Rd(Rd).Ra(Ra).SImm20(imm).Bit(39, mask).Bit(48, isSigned));
                EXPECT_EQ(Run(a, 0, 0), ModelShr(a, amount, mask, false, isSigned))
                    << "shr " << what << " signed=" << isSigned;
                ExpectNotReliant(what);
            }
        }
    }

    // An amount of 36 separates the two modes: masked it shifts by 4, unmasked it is past the
    // word, so the signed right shift leaves just the sign.
    h_.Interpreter.SetConstantBufferWords(0, std::vector<std::uint32_t>{0, 0, 36});
    EmitOne(Encode(&InstEmit::ShlC).Rd(Rd).Ra(Ra).Cbuf(0, 2).Bit(39));
    EXPECT_EQ(Run(a, 0, 0), a << 4);
    EmitOne(Encode(&InstEmit::ShrC).Rd(Rd).Ra(Ra).Cbuf(0, 2).Bit(48));
    EXPECT_EQ(Run(a, 0, 0), 0xFFFFFFFFu);
}

// Literal results at the first amount past the word, for both directions with and without the
// mask.
TEST_F(BitfieldShiftTest, ShiftsByThirtyTwo)
{
    EmitOne(Encode(&InstEmit::ShlR).Rd(Rd).Ra(Ra).Rb(Rb));
    EXPECT_EQ(Run(0xFFFFFFFFu, 32, 0), 0u);
    EmitOne(Encode(&InstEmit::ShrR).Rd(Rd).Ra(Ra).Rb(Rb).Bit(48));
    EXPECT_EQ(Run(0x80000000u, 32, 0), 0xFFFFFFFFu);
    // Masked, 32 becomes 0.
    EmitOne(Encode(&InstEmit::ShlR).Rd(Rd).Ra(Ra).Rb(Rb).Bit(39));
    EXPECT_EQ(Run(0x1234u, 32, 0), 0x1234u);
    EmitOne(Encode(&InstEmit::ShrR).Rd(Rd).Ra(Ra).Rb(Rb).Bit(39));
    EXPECT_EQ(Run(0x1234u, 32, 0), 0x1234u);
}

// ---- CSET and CSETP ----

// What each condition-code test means for the flags; tests without a
// meaning (24-29) are true, as CSET and CSETP ask.
bool ModelCondition(std::uint32_t cond, bool z, bool n, bool c, bool v)
{
    // N and Z set together mark an unordered result, as case 8 shows. With V clear, Lt, Eq, Le,
    // Gt, Ne and Ge are false for that pair, while their forms ending in u are true. Lt with N and
    // Z set is (1 && !1) != 0, false; Ltu is 1 != 0, true.
    switch (cond)
    {
    case 0:
        return false; // F
    case 1:
        return (n && !z) != v; // Lt
    case 2:
        return !n && z; // Eq
    case 3:
        return n != (z || v); // Le
    case 4:
        return !((n != v) || z); // Gt
    case 5:
        return !z; // Ne
    case 6:
        return !(n != v); // Ge
    case 7:
        return !(n && z); // Num
    case 8:
        return n && z; // Nan
    case 9:
        return n != v; // Ltu
    case 10:
        return z; // Equ
    case 11:
        return (n != v) || z; // Leu
    case 12:
        return !n != (v || z); // Gtu
    case 13:
        return n || !z; // Neu
    case 14:
        return (!n || z) != v; // Geu
    case 15:
        return true; // T
    case 16:
        // From here on the tests mostly read single flags and come in opposite pairs, such as 17
        // and 22 or 19 and 20: z || !c is the exact inverse of c && !z.
        return !v; // NoOverflow
    case 17:
        return !c; // CarryClear
    case 18:
        return !n; // NotNegative
    case 19:
        return z || !c; // LowerOrSame
    case 20:
        return c && !z; // Higher
    case 21:
        return n; // Negative
    case 22:
        return c; // CarrySet
    case 23:
        return v; // Overflow
    case 30:
        return n || z; // NegativeOrZero
    case 31:
        return !(n || z); // PositiveNonZero
    default:
        return true;
    }
}

// Joins the condition a with the source predicate b: and, or, exclusive or. Operation 3 falls to
// the default and passes a through, so the predicate has no effect there.
bool Combine(int boolOp, bool a, bool b)
{
    switch (boolOp)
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

class CsetTest : public BitfieldShiftTest
{
protected:
    // Bit i of the number goes to flag i: zero, negative, carry, overflow from bit 0 up. The calls
    // to ModelCondition take the flags apart in the same order, and counting 0-15 covers every
    // combination.
    void SetFlags(std::uint32_t flags)
    {
        for (std::int32_t i = 0; i < 4; i++)
        {
            h_.Interpreter.SetFlag(i, ((flags >> i) & 1) != 0);
        }
    }
};

TEST_F(CsetTest, CsetTestsEveryConditionOnEveryFlagCombination)
{
    for (std::uint32_t cond = 0; cond < 32; cond++)
    {
        // The combining operation is left at 0, an and, so the result equals the bare condition
        // only because predicate 7 reads as true without being set here.
        EmitOne(Encode(&InstEmit::Cset).Rd(Rd).Bits(8, 5, cond).SrcPred(7));
        for (std::uint32_t flags = 0; flags < 16; flags++)
        {
            SetFlags(flags);
            Run(0, 0, 0);
            bool expected = ModelCondition(cond, flags & 1, flags & 2, flags & 4, flags & 8);
            EXPECT_EQ(h_.Interpreter.Gpr(Rd), expected ? 0xFFFFFFFFu : 0u)
                << "cond=" << cond << " flags=" << flags;
        }
    }
}

TEST_F(CsetTest, CsetCombinesWithThePredicateAndWritesOneForBVal)
{
    // The bit pattern of the float 1.0, 0x3F800000. The form with bit 44 set writes it for true in
    // place of all ones; false is 0 in both forms.
    const std::uint32_t one = IrInterpreter::Bits(1.0f);
    for (int boolOp = 0; boolOp < 4; boolOp++)
    {
        for (bool inv : {false, true})
        {
            for (bool bval : {false, true})
            {
                // Cond Ne: true exactly when Z is clear.
                EmitOne(Encode(&InstEmit::Cset)
                            .Rd(Rd)
                            .Bits(8, 5, 5)
                            .SrcPred(2, inv)
                            .Bit(44, bval)
                            .Bits(45, 2, static_cast<std::uint64_t>(boolOp)));
                for (int zero = 0; zero < 2; zero++)
                {
                    for (int pred = 0; pred < 2; pred++)
                    {
                        SetFlags(zero ? 1u : 0u);
                        h_.Interpreter.SetPredicate(2, pred != 0);
                        Run(0, 0, 0);
                        // The condition holds when Z is clear, and the predicate is flipped first
                        // if the instruction inverts it. With Z clear, predicate 0 and inv set,
                        // the and gives true.
                        bool expected = Combine(boolOp, zero == 0, (pred != 0) != inv);
                        std::uint32_t trueValue = bval ? one : 0xFFFFFFFFu;
                        EXPECT_EQ(h_.Interpreter.Gpr(Rd), expected ? trueValue : 0u)
                            << "op=" << boolOp << " inv=" << inv << " bval=" << bval << " zero=" << zero
                            << " pred=" << pred;
                    }
                }
            }
        }
    }
}

// The second destination combines the inverted test with the predicate; it is not the inverse of
// the first. With the and operation and a predicate that counts as false, both destinations are
// false.
TEST_F(CsetTest, CsetpWritesTheTestAndItsInverseCombined)
{
    for (std::uint32_t cond : {1u, 10u, 12u, 20u, 26u, 31u})
    {
        for (int boolOp = 0; boolOp < 4; boolOp++)
        {
            EmitOne(Encode(&InstEmit::Csetp)
                        .DestPred(0)
                        .DestPredInv(1)
                        .Bits(8, 5, cond)
                        .SrcPred(3, true)
                        .Bits(45, 2, static_cast<std::uint64_t>(boolOp)));
            // Condition 26 is among those tried, so the inverse of a test without a meaning, which
            // is false, is covered too.
            for (std::uint32_t flags = 0; flags < 16; flags++)
            {
                for (bool pred : {false, true})
                {
                    SetFlags(flags);
                    h_.Interpreter.SetPredicate(3, pred);
                    Run(0, 0, 0);
                    bool test = ModelCondition(cond, flags & 1, flags & 2, flags & 4, flags & 8);
                    std::string what = "cond=" + std::to_string(cond) + " op=" + std::to_string(boolOp) +
                                       " flags=" + std::to_string(flags) + " pred=" + std::to_string(pred);
                    // The encoding inverts the source predicate, hence !pred in both expectations.
                    EXPECT_EQ(h_.Interpreter.Predicate(0), Combine(boolOp, test, !pred)) << what;
                    EXPECT_EQ(h_.Interpreter.Predicate(1), Combine(boolOp, !test, !pred)) << what;
                }
            }
        }
    }
}

TEST_F(CsetTest, CsetpFirstDestinationMayBeTheSourcePredicate)
{
    // CSETP.EQ P3, P1, CC, P3: the second result combines with P3's value
    // from before the instruction.
    for (int boolOp = 0; boolOp < 3; boolOp++)
    {
        // Reading P3 after the first write would show here: with the and operation, a false test
        // and P3 true, P3 becomes false, yet P1 must be true && true. Operation 3 is left out of
        // the loop because it ignores the predicate.
        EmitOne(Encode(&InstEmit::Csetp)
                    .DestPred(3)
                    .DestPredInv(1)
                    .Bits(8, 5, 2)
                    .SrcPred(3)
                    .Bits(45, 2, static_cast<std::uint64_t>(boolOp)));
        for (std::uint32_t flags : {0u, 1u})
        {
            for (bool pred : {false, true})
            {
                SetFlags(flags);
                h_.Interpreter.SetPredicate(3, pred);
                Run(0, 0, 0);
                // Condition 2 looks at N and Z alone, and the loop sets just Z, so the other flags
                // can be passed as false.
                bool test = ModelCondition(2, flags & 1, false, false, false);
                std::string what = "op=" + std::to_string(boolOp) + " flags=" + std::to_string(flags) +
                                   " pred=" + std::to_string(pred);
                EXPECT_EQ(h_.Interpreter.Predicate(3), Combine(boolOp, test, pred)) << what;
                EXPECT_EQ(h_.Interpreter.Predicate(1), Combine(boolOp, !test, pred)) << what;
            }
        }
    }
}

TEST_F(CsetTest, CsetpEquReadsTheZeroFlagDirectly)
{
    // Operation 3 takes the test without the predicate, so the first result is the zero flag
    // itself and a plain copy is enough.
    EmitOne(Encode(&InstEmit::Csetp).DestPred(0).DestPredInv(7).Bits(8, 5, 10).SrcPred(7).Bits(45, 2, 3));
    // No test operations: the flag register itself is copied.
    EXPECT_NE(h_.Dump().find("P0 = Copy F0\n"), std::string::npos) << h_.Dump();
}

} // namespace
