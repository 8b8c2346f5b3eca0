/*
 * Generates small shader modules around chosen IR operations and checks which SPIR-V opcodes,
 * types and decorations come out, or which exception stops the generation. GenerateBinary serves
 * the two-operand cases: it assigns one operation to a local in a compute module and returns the
 * text for string checks. The other tests fill a harness themselves, placing the operation in the
 * main block before they generate.
 */
#include "SpirvTestHarness.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace KorvaneTest;
using Quelmar::Graphics::Shader::ShaderStage;
using AggregateType = SpirvTestHarness::AggregateType;
using I = SpirvTestHarness::IrInstruction;

// result = inst(a, b) with the operands read from locals of `operandType`.
std::string GenerateBinary(I inst, AggregateType operandType, AggregateType resultType,
                           bool reducedPrecision = false, bool forcePrecise = false)
{
    SpirvTestHarness h(ShaderStage::Compute);
    h.HostCapabilities.ReducedPrecision = reducedPrecision;
    h.HostCapabilities.SupportsShaderFloat64 = true;
    auto* a = h.Local(operandType);
    auto* b = h.Local(operandType);
    auto* result = h.Local(resultType);
    auto* operation = h.Op(inst, {a, b});
    // The flag belongs to the operation node, so it has to be set before GenerateValid turns the
    // tree into code.
    operation->ForcePrecise = forcePrecise;
    h.Add(h.Main(), h.Assign(result, operation));
    return h.GenerateValid();
}

// NoContraction forbids fusing an operation with its neighbours, such as a multiply and an add
// into one rounding. It is expected by default, gone once the host accepts reduced precision, and
// back when the operation itself is marked ForcePrecise: the mark on the operation wins over the
// host setting.
TEST(InstructionsTests, FloatResultsAreExactUnlessReducedPrecisionAllowsIt)
{
    struct Case
    {
        bool ReducedPrecision;
        bool ForcePrecise;
        int Decorations;
    };
    for (Case c : {Case{false, false, 1}, Case{true, false, 0}, Case{true, true, 1}})
    {
        std::string text = GenerateBinary(I::Add | I::FP32, AggregateType::FP32, AggregateType::FP32,
                                          c.ReducedPrecision, c.ForcePrecise);
        EXPECT_TRUE(Contains(text, "OpFAdd %float")) << text;
        EXPECT_EQ(CountLines(text, "NoContraction"), c.Decorations) << text;
    }
    // Comparisons and integer forms are never decorated.
    std::string text = GenerateBinary(I::CompareLess | I::FP64, AggregateType::FP64, AggregateType::Bool);
    EXPECT_TRUE(Contains(text, "OpFOrdLessThan %bool")) << text;
    EXPECT_EQ(CountLines(text, "NoContraction"), 0) << text;
}

TEST(InstructionsTests, OperandsAreReadInTheTypeOfTheForm)
{
    // Integer add of unsigned values: both become S32 first.
    std::string text = GenerateBinary(I::Add, AggregateType::U32, AggregateType::S32);
    EXPECT_EQ(CountLines(text, "OpBitcast %int"), 2) << text;
    EXPECT_TRUE(Contains(text, "OpIAdd %int")) << text;

    text = GenerateBinary(I::ShiftRightU32, AggregateType::S32, AggregateType::S32);
    // The operands and the result stay int here; the opcode alone makes the shift fill with zeros
    // from the top.
    EXPECT_TRUE(Contains(text, "OpShiftRightLogical %int")) << text;

    text = GenerateBinary(I::MaximumU32, AggregateType::U32, AggregateType::U32);
    EXPECT_TRUE(Contains(text, "UMax")) << text;
    EXPECT_EQ(CountLines(text, "OpBitcast"), 0) << text;

    text = GenerateBinary(I::Modulo | I::FP32, AggregateType::FP32, AggregateType::FP32);
    // OpFMod gives the result the sign of the divisor, so -1 mod 3 is 2; OpFRem would give -1.
    EXPECT_TRUE(Contains(text, "OpFMod %float")) << text;
}

TEST(InstructionsTests, OpcodesWithoutGeneratorOrFlavourAreErrors)
{
    for (I inst : {I::Copy, I::Branch, I::BranchIfTrue, I::BranchIfFalse, I::MarkLabel})
    {
        SpirvTestHarness h(ShaderStage::Compute);
        h.Add(h.Main(), h.Op(inst, {h.Const(0)}));
        try
        {
            h.Generate();
            // FAIL records the failure and returns from the test, so the opcodes after this one
            // are not tried.
            FAIL();
        }
        catch (const Quelmar::Common::NotImplementedException& e)
        {
            EXPECT_EQ(std::string(e.what()), Quelmar::Common::EnumToString(inst));
        }
    }
    // No integer square root exists.
    SpirvTestHarness h(ShaderStage::Compute);
    auto* x = h.Local(AggregateType::S32);
    // Without FP32 or FP64 in the opcode this asks for the integer form.
    h.Add(h.Main(), h.Assign(x, h.Op(I::SquareRoot, {h.Const(4)})));
    EXPECT_THROW(h.Generate(), Quelmar::Common::InvalidOperationException);
    // A missing source.
    SpirvTestHarness missing(ShaderStage::Compute);
    auto* y = missing.Local(AggregateType::S32);
    missing.Add(missing.Main(), missing.Assign(y, missing.Op(I::Add, {missing.Const(4)})));
    EXPECT_THROW(missing.Generate(), Quelmar::Common::IndexOutOfRangeException);
}

TEST(InstructionsTests, UnaryTernaryAndBitfieldFormsValidate)
{
    // Ddx takes a derivative, which exists only in stages with derivative groups, so the stage is
    // Fragment.
    SpirvTestHarness h(ShaderStage::Fragment);
    auto* f = h.Local(AggregateType::FP32);
    auto* s = h.Local(AggregateType::S32);
    auto* u = h.Local(AggregateType::U32);
    auto* b = h.Local(AggregateType::Bool);
    auto* main = h.Main();
    h.Add(main, h.Assign(f, h.Op(I::Round | I::FP32, {h.ConstF(1.5f)})));
    h.Add(main, h.Assign(f, h.Op(I::FusedMultiplyAdd | I::FP32, {f, f, f})));
    h.Add(main, h.Assign(f, h.Op(I::Ddx, {f})));
    h.Add(main, h.Assign(s, h.Op(I::Clamp, {s, h.Const(0), h.Const(9)})));
    h.Add(main, h.Assign(s, h.Op(I::BitfieldExtractS32, {s, h.Const(1), h.Const(3)})));
    // Offset 4 and count 8: bits 4 to 11 of the base are replaced by the low 8 bits of the
    // inserted value.
    h.Add(main, h.Assign(u, h.Op(I::BitfieldInsert, {u, u, h.Const(4), h.Const(8)})));
    h.Add(main, h.Assign(u, h.Op(I::ClampU32, {u, h.Const(1), h.Const(2)})));
    h.Add(main, h.Assign(s, h.Op(I::BitCount, {u})));
    // The comparison is a source of the exclusive or, so its bool is used directly. On bools,
    // exclusive or is the same as "not equal".
    h.Add(main, h.Assign(b, h.Op(I::LogicalExclusiveOr, {b, h.Op(I::CompareGreaterU32, {u, s})})));
    std::string text = h.GenerateValid();
    EXPECT_TRUE(Contains(text, "RoundEven")) << text;
    EXPECT_TRUE(Contains(text, "Fma")) << text;
    EXPECT_TRUE(Contains(text, "SClamp")) << text;
    EXPECT_TRUE(Contains(text, "OpBitFieldInsert %uint")) << text;
    EXPECT_TRUE(Contains(text, "OpLogicalNotEqual %bool")) << text;
    // Only the two-and-three operand float results are decorated.
    EXPECT_EQ(CountLines(text, "NoContraction"), 1) << text;
}

} // namespace
