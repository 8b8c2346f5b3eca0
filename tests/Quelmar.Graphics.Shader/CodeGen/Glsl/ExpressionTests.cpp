#include "GlslTestHarness.h"

#include "../Spirv/ResourceFixtures.h"
#include "support/SpirvTools.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/CodeGen/DeepExpressions.h"
#include "Quelmar.Graphics.Shader/StructuredIr/MemoryDefinition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace
{

using KorvaneTest::SpirvTestHarness;
using AggregateType = SpirvTestHarness::AggregateType;
using I = SpirvTestHarness::IrInstruction;
using ShaderStage = SpirvTestHarness::ShaderStage;
using IAstNode = SpirvTestHarness::IAstNode;
using AstOperation = SpirvTestHarness::AstOperation;

struct ExpressionCase
{
    const char* Name;
    AggregateType Destination;
    // Builds the source; a, b, c are locals temp_1 to temp_3 of the types
    // given (S32 when not listed).
    std::function<IAstNode*(SpirvTestHarness& h, IAstNode* a, IAstNode* b, IAstNode* c)> Source;
    const char* Text;
    AggregateType Operands = AggregateType::S32;
};

// One assignment temp_0 = <source> in a compute program; the text after
// "temp_0 = " must be exact and the program must compile.
TEST(GlslExpressionTest, OperatorsCallsAndConversionsPrintExactly)
{
    const ExpressionCase cases[] = {
        {"right-nested add", AggregateType::S32,
         [](auto& h, auto a, auto b, auto c) { return h.Op(I::Add, {a, h.Op(I::Add, {b, c})}); }, "temp_1 + temp_2 + temp_3"},
        {"right-nested subtract", AggregateType::S32,
         [](auto& h, auto a, auto b, auto c) { return h.Op(I::Subtract, {a, h.Op(I::Subtract, {b, c})}); },
         "temp_1 - (temp_2 - temp_3)"},
        {"left-nested subtract", AggregateType::S32,
         [](auto& h, auto a, auto b, auto c) { return h.Op(I::Subtract, {h.Op(I::Subtract, {a, b}), c}); },
         "temp_1 - temp_2 - temp_3"},
        // Float sums and products round at each step: a right operand of
        // the same float operation keeps its grouping.
        {"right-nested float add", AggregateType::FP32,
         [](auto& h, auto a, auto b, auto c) { return h.Op(I::Add | I::FP32, {a, h.Op(I::Add | I::FP32, {b, c})}); },
         "temp_1 + (temp_2 + temp_3)", AggregateType::FP32},
        {"right-nested float multiply", AggregateType::FP32,
         [](auto& h, auto a, auto b, auto c)
         { return h.Op(I::Multiply | I::FP32, {a, h.Op(I::Multiply | I::FP32, {b, c})}); },
         "temp_1 * (temp_2 * temp_3)", AggregateType::FP32},
        {"left-nested float add", AggregateType::FP32,
         [](auto& h, auto a, auto b, auto c) { return h.Op(I::Add | I::FP32, {h.Op(I::Add | I::FP32, {a, b}), c}); },
         "temp_1 + temp_2 + temp_3", AggregateType::FP32},
        {"right-nested integer multiply", AggregateType::S32,
         [](auto& h, auto a, auto b, auto c) { return h.Op(I::Multiply, {a, h.Op(I::Multiply, {b, c})}); },
         "temp_1 * temp_2 * temp_3"},
        // GLSL's != on floats holds for a NaN operand; the comparison is
        // the ordered one.
        {"float not-equal", AggregateType::Bool,
         [](auto& h, auto a, auto b, auto) { return h.Op(I::CompareNotEqual | I::FP32, {a, b}); },
         "Helper_OrderedNotEqual(temp_1, temp_2)", AggregateType::FP32},
        {"float not-equal under not", AggregateType::Bool,
         [](auto& h, auto a, auto b, auto c)
         {
             return h.Op(I::LogicalNot,
                         {h.Op(I::CompareNotEqual | I::FP32, {h.Op(I::Add | I::FP32, {a, b}), c})});
         },
         "!(Helper_OrderedNotEqual(temp_1 + temp_2, temp_3))", AggregateType::FP32},
        {"integer not-equal", AggregateType::Bool,
         [](auto& h, auto a, auto b, auto) { return h.Op(I::CompareNotEqual, {a, b}); }, "temp_1 != temp_2"},
        {"multiply under add", AggregateType::S32,
         [](auto& h, auto a, auto b, auto c) { return h.Op(I::Multiply, {h.Op(I::Add, {a, b}), c}); },
         "(temp_1 + temp_2) * temp_3"},
        {"not of -1", AggregateType::S32, [](auto& h, auto, auto, auto) { return h.Op(I::BitwiseNot, {h.Const(-1)}); },
         "~(-1)"},
        {"not of 5", AggregateType::S32, [](auto& h, auto, auto, auto) { return h.Op(I::BitwiseNot, {h.Const(5)}); },
         "~5"},
        {"negate float", AggregateType::FP32,
         [](auto& h, auto a, auto, auto) { return h.Op(I::Negate | I::FP32, {a}); }, "(-temp_1)", AggregateType::FP32},
        {"negate int", AggregateType::S32, [](auto& h, auto a, auto, auto) { return h.Op(I::Negate, {a}); },
         "(-temp_1)"},
        // A negation is a unary minus in parentheses: it keeps the sign of
        // zero (0.0 - 0.0 is +0.0), never takes in a neighbour's operand,
        // and never prints "--".
        {"negate of a sum", AggregateType::S32,
         [](auto& h, auto a, auto b, auto) { return h.Op(I::Negate, {h.Op(I::Add, {a, b})}); },
         "(-(temp_1 + temp_2))"},
        {"negate under multiply", AggregateType::FP32,
         [](auto& h, auto a, auto b, auto) { return h.Op(I::Multiply | I::FP32, {a, h.Op(I::Negate | I::FP32, {b})}); },
         "temp_1 * (-temp_2)", AggregateType::FP32},
        {"negate of -1", AggregateType::S32, [](auto& h, auto, auto, auto) { return h.Op(I::Negate, {h.Const(-1)}); },
         "(-(-1))"},
        {"select", AggregateType::S32,
         [](auto& h, auto a, auto b, auto c)
         { return h.Op(I::ConditionalSelect, {h.Op(I::CompareLess, {a, b}), h.Op(I::Add, {b, c}), c}); },
         "temp_1 < temp_2 ? temp_2 + temp_3 : temp_3"},
        {"bool stored as float", AggregateType::FP32,
         [](auto& h, auto a, auto b, auto) { return h.Op(I::CompareEqual, {a, b}); },
         "intBitsToFloat((temp_1 == temp_2 ? -1 : 0))"},
        {"float bits as int", AggregateType::S32, [](auto&, auto a, auto, auto) { return a; }, "floatBitsToInt(temp_1)",
         AggregateType::FP32},
        {"unsigned as int", AggregateType::S32, [](auto&, auto a, auto, auto) { return a; }, "int(temp_1)",
         AggregateType::U32},
        {"float constant", AggregateType::FP32, [](auto& h, auto, auto, auto) { return h.ConstF(1.0f); }, "1.0"},
        {"NaN constant", AggregateType::FP32, [](auto& h, auto, auto, auto) { return h.Const(0x7FC00000); },
         "intBitsToFloat(0x7FC00000)"},
        {"unsigned constant", AggregateType::U32, [](auto& h, auto, auto, auto) { return h.Const(-1); },
         "0xFFFFFFFFu"},
        {"fma", AggregateType::FP32,
         [](auto& h, auto a, auto b, auto c) { return h.Op(I::FusedMultiplyAdd | I::FP32, {a, b, c}); },
         "fma(temp_1, temp_2, temp_3)", AggregateType::FP32},
        {"shuffle of constants", AggregateType::FP32,
         [](auto& h, auto, auto, auto) { return h.Op(I::Shuffle, {h.ConstF(1.0f), h.Const(3)}); },
         // Lanes differ per invocation: never the ARB read, which wants one.
         "subgroupShuffle(1.0, 3u)"},
        {"ballot word 1", AggregateType::U32,
         [](auto& h, auto a, auto b, auto)
         {
             auto* op = h.Op(I::Ballot, {h.Op(I::CompareLess, {a, b})});
             op->Index = 1;
             return op;
         },
         "unpackUint2x32(ballotARB(temp_1 < temp_2)).y"},
        // ARB ballots unpack to two words; words 2 and 3 are zero.
        {"ballot word 2", AggregateType::U32,
         [](auto& h, auto a, auto b, auto)
         {
             auto* op = h.Op(I::Ballot, {h.Op(I::CompareLess, {a, b})});
             op->Index = 2;
             return op;
         },
         "0u"},
        {"ballot word 3", AggregateType::U32,
         [](auto& h, auto a, auto b, auto)
         {
             auto* op = h.Op(I::Ballot, {h.Op(I::CompareLess, {a, b})});
             op->Index = 3;
             return op;
         },
         "0u"},
        {"unpack half", AggregateType::FP32,
         [](auto& h, auto a, auto, auto)
         {
             auto* op = h.Op(I::UnpackHalf2x16, {a});
             op->Index = 1;
             return op;
         },
         "unpackHalf2x16(uint(temp_1)).y"},
        {"pack half", AggregateType::U32,
         [](auto& h, auto a, auto b, auto) { return h.Op(I::PackHalf2x16, {a, b}); },
         "packHalf2x16(vec2(temp_1, temp_2))", AggregateType::FP32},
        // A compiler folds a float constant (and float arithmetic on
        // constants) in double precision; converted to a double or an
        // integer it must first be rounded to the float it stands for.
        {"widened float constant", AggregateType::FP64,
         [](auto& h, auto, auto, auto) { return h.Op(I::ConvertFP32ToFP64, {h.ConstF(std::ldexp(1.0f, -16))}); },
         "double(uintBitsToFloat(floatBitsToUint(1.52587891E-05)))"},
        {"widened absolute of a constant", AggregateType::FP64,
         [](auto& h, auto, auto, auto)
         { return h.Op(I::ConvertFP32ToFP64, {h.Op(I::Absolute | I::FP32, {h.ConstF(-0.1f)})}); },
         "double(uintBitsToFloat(floatBitsToUint(abs(-0.100000001))))"},
        {"unsigned of a float constant", AggregateType::U32,
         [](auto& h, auto, auto, auto) { return h.Op(I::ConvertFP32ToU32, {h.ConstF(2997878784.0f)}); },
         "uint(uintBitsToFloat(floatBitsToUint(2.99787878E+09)))"},
        {"widened float local", AggregateType::FP64,
         [](auto& h, auto a, auto, auto) { return h.Op(I::ConvertFP32ToFP64, {a}); }, "double(temp_1)",
         AggregateType::FP32},
        {"int of a float sum", AggregateType::S32,
         [](auto& h, auto a, auto, auto)
         { return h.Op(I::ConvertFP32ToS32, {h.Op(I::Add | I::FP32, {a, h.ConstF(0.5f)})}); },
         "int(temp_1 + 0.5)", AggregateType::FP32},
    };
    for (const ExpressionCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SpirvTestHarness h(ShaderStage::Compute);
        h.HostCapabilities.SupportsShaderBallot = true;
        auto* destination = h.Local(c.Destination);
        auto* a = h.Local(c.Operands);
        auto* b = h.Local(c.Operands);
        auto* d = h.Local(c.Operands);
        for (auto* operand : {a, b, d})
        {
            h.Add(h.Main(), h.Assign(operand, h.Const(1)));
        }
        h.Add(h.Main(), h.Assign(destination, c.Source(h, a, b, d)));
        const std::string text = KorvaneTest::GenerateValidGlsl(h);
        EXPECT_NE(text.find("\r\n    temp_0 = " + std::string(c.Text) + ";\r\n"), std::string::npos) << text;
    }
}

// A float not-equal is false when either operand is a NaN, as the guest's
// comparison and the module's: the helper compiles to ordered comparisons
// only. Each width's overload is there only when the program compares
// values of that width.
TEST(GlslExpressionTest, FloatNotEqualIsOrdered)
{
    struct WidthCase
    {
        const char* Name;
        bool Single;
        bool Double;
    };
    const WidthCase cases[] = {{"float", true, false}, {"double", false, true}, {"both", true, true}};
    for (const WidthCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SpirvTestHarness h(ShaderStage::Compute);
        KorvaneTest::ResourceFixtures::AddStorageBuffer(h, 1, "s_buf");
        auto* a = h.Local(AggregateType::FP32);
        auto* b = h.Local(AggregateType::FP32);
        h.Add(h.Main(), h.Assign(a, h.Op(I::Load, {h.Const(1), h.Const(0), h.Const(0)},
                                         SpirvTestHarness::StorageKind::StorageBuffer)));
        h.Add(h.Main(), h.Assign(b, h.Op(I::Load, {h.Const(1), h.Const(0), h.Const(1)},
                                         SpirvTestHarness::StorageKind::StorageBuffer)));
        auto* result = h.Local(AggregateType::Bool);
        if (c.Single)
        {
            h.Add(h.Main(), h.Assign(result, h.Op(I::CompareNotEqual | I::FP32, {a, b})));
        }
        if (c.Double)
        {
            auto* x = h.Op(I::PackDouble2x32, {a, b});
            auto* y = h.Op(I::PackDouble2x32, {b, a});
            h.Add(h.Main(), h.Assign(result, h.Op(I::CompareNotEqual | I::FP64, {x, y})));
        }
        h.Add(h.Main(), h.Op(I::Store, {h.Const(1), h.Const(0), h.Const(2), result},
                             SpirvTestHarness::StorageKind::StorageBuffer));
        const std::string text = KorvaneTest::GenerateValidGlsl(h);
        EXPECT_EQ(KorvaneTest::Contains(text, "bool Helper_OrderedNotEqual(float x, float y)\n{\n"
                                              "    return x < y || x > y;\n}\r\n"),
                  c.Single)
            << text;
        EXPECT_EQ(KorvaneTest::Contains(text, "bool Helper_OrderedNotEqual(double x, double y)\n{\n"
                                              "    return x < y || x > y;\n}\r\n"),
                  c.Double)
            << text;
        EXPECT_FALSE(KorvaneTest::Contains(text, " != ")) << text;

        std::vector<std::uint8_t> module;
        ASSERT_EQ(KorvaneTest::CompileGlsl(text, "comp", module), "") << text;
        const std::string disassembly = KorvaneTest::DisassembleSpirv(module);
        EXPECT_FALSE(KorvaneTest::Contains(disassembly, "OpFUnordNotEqual")) << disassembly;
        EXPECT_FALSE(KorvaneTest::Contains(disassembly, "OpFOrdNotEqual")) << disassembly;
        EXPECT_EQ(KorvaneTest::CountLines(disassembly, "OpFOrdLessThan"), (c.Single ? 1 : 0) + (c.Double ? 1 : 0))
            << disassembly;
        EXPECT_EQ(KorvaneTest::CountLines(disassembly, "OpFOrdGreaterThan"), (c.Single ? 1 : 0) + (c.Double ? 1 : 0))
            << disassembly;
    }
}

// A conditional's values and the right side of && and || run only where
// chosen in GLSL, under control flow, while the module computes them in
// every invocation: a derivative (or any operation that takes the other
// invocations along) among them must stay out of control flow, so the
// compiled text selects as the module does.
TEST(GlslExpressionTest, DerivativesInConditionalsRunInEveryInvocation)
{
    struct DerivativeCase
    {
        const char* Name;
        AggregateType Destination;
        std::function<IAstNode*(SpirvTestHarness& h, IAstNode* a, IAstNode* b, IAstNode* c)> Source;
        const char* Text;
    };
    const DerivativeCase cases[] = {
        {"select of a derivative", AggregateType::FP32,
         [](auto& h, auto a, auto b, auto c)
         {
             return h.Op(I::ConditionalSelect | I::FP32,
                         {h.Op(I::CompareLess | I::FP32, {a, b}), h.Op(I::Ddx, {b}), c});
         },
         "mix(temp_3, dFdx(temp_2), temp_1 < temp_2)"},
        {"derivative right of and", AggregateType::Bool,
         [](auto& h, auto a, auto b, auto)
         {
             return h.Op(I::LogicalAnd, {h.Op(I::CompareLess | I::FP32, {a, b}),
                                         h.Op(I::CompareLess | I::FP32, {h.Op(I::Ddy, {a}), b})});
         },
         "all(bvec2(temp_1 < temp_2, dFdy(temp_1) < temp_2))"},
        {"derivative right of or", AggregateType::Bool,
         [](auto& h, auto a, auto b, auto)
         {
             return h.Op(I::LogicalOr, {h.Op(I::CompareLess | I::FP32, {a, b}),
                                        h.Op(I::CompareLess | I::FP32, {h.Op(I::Ddx, {a}), b})});
         },
         "any(bvec2(temp_1 < temp_2, dFdx(temp_1) < temp_2))"},
    };
    for (const DerivativeCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SpirvTestHarness h(ShaderStage::Fragment);
        auto* destination = h.Local(c.Destination);
        auto* a = h.Local(AggregateType::FP32);
        auto* b = h.Local(AggregateType::FP32);
        auto* d = h.Local(AggregateType::FP32);
        for (auto* operand : {a, b, d})
        {
            h.Add(h.Main(), h.Assign(operand, h.ConstF(0.5f)));
        }
        h.Add(h.Main(), h.Assign(destination, c.Source(h, a, b, d)));
        const std::string text = KorvaneTest::GenerateValidGlsl(h);
        EXPECT_NE(text.find("\r\n    temp_0 = " + std::string(c.Text) + ";\r\n"), std::string::npos) << text;

        std::vector<std::uint8_t> module;
        ASSERT_EQ(KorvaneTest::CompileGlsl(text, "frag", module), "") << text;
        const std::string disassembly = KorvaneTest::DisassembleSpirv(module);
        EXPECT_FALSE(KorvaneTest::Contains(disassembly, "OpBranchConditional")) << disassembly;
    }
}

TEST(GlslExpressionTest, BallotAndSubgroupNamesWithoutArbBallots)
{
    SpirvTestHarness h(ShaderStage::Compute);
    h.HostCapabilities.SupportsShaderBallot = false;
    auto* mask = h.Local(AggregateType::U32);
    auto* ballot = h.Op(I::Ballot, {h.Op(I::CompareEqual, {h.Const(1), h.Const(2)})});
    ballot->Index = 2;
    h.Add(h.Main(), h.Assign(mask, ballot));
    const std::string text = KorvaneTest::GenerateValidGlsl(h);
    EXPECT_NE(text.find("temp_0 = subgroupBallot(1 == 2).z;"), std::string::npos) << text;
    EXPECT_NE(text.find("#extension GL_KHR_shader_subgroup_ballot : enable\r\n"), std::string::npos);
}

TEST(GlslExpressionTest, VectorExtractAndOutOfRangeComponents)
{
    SpirvTestHarness h(ShaderStage::Compute);
    auto* x = h.Local(AggregateType::U32);
    auto* i = h.Local(AggregateType::S32);
    h.Add(h.Main(), h.Assign(i, h.Const(0)));
    auto* id = h.Op(I::Load, {h.Const(static_cast<int>(SpirvTestHarness::IoVariable::GlobalId))},
                    SpirvTestHarness::StorageKind::Input);
    h.Add(h.Main(), h.Assign(x, h.Op(I::VectorExtract, {id, h.Const(1)})));
    h.Add(h.Main(), h.Assign(x, h.Op(I::VectorExtract, {id, i})));
    const std::string text = KorvaneTest::GenerateValidGlsl(h);
    EXPECT_NE(text.find("temp_0 = gl_GlobalInvocationID.y;"), std::string::npos) << text;
    EXPECT_NE(text.find("temp_0 = gl_GlobalInvocationID[temp_1];"), std::string::npos) << text;

    SpirvTestHarness bad(ShaderStage::Compute);
    auto* y = bad.Local(AggregateType::U32);
    auto* badId = bad.Op(I::Load, {bad.Const(static_cast<int>(SpirvTestHarness::IoVariable::GlobalId))},
                         SpirvTestHarness::StorageKind::Input);
    bad.Add(bad.Main(), bad.Assign(y, bad.Op(I::VectorExtract, {badId, bad.Const(4)})));
    EXPECT_EQ(KorvaneTest::GlslGenerationError(bad), "Index was outside the bounds of the array.");
}

TEST(GlslExpressionTest, ConstantBufferLoadAndStorageAtomic)
{
    SpirvTestHarness h(ShaderStage::Compute);
    KorvaneTest::ResourceFixtures::AddConstantBuffer(h, 1, "fp_c1");
    KorvaneTest::ResourceFixtures::AddStorageBuffer(h, 2, "s_buf");
    auto* f = h.Local(AggregateType::FP32);
    auto* old = h.Local(AggregateType::S32);
    h.Add(h.Main(), h.Assign(f, h.Op(I::Load, {h.Const(1), h.Const(0), h.Const(5), h.Const(1)},
                                     SpirvTestHarness::StorageKind::ConstantBuffer)));
    h.Add(h.Main(), h.Assign(old, h.Op(I::AtomicMinS32, {h.Const(2), h.Const(0), h.Const(3), h.Const(-7)},
                                       SpirvTestHarness::StorageKind::StorageBuffer)));
    h.Add(h.Main(), h.Op(I::Store, {h.Const(2), h.Const(0), h.Const(4), f}, SpirvTestHarness::StorageKind::StorageBuffer));
    const std::string text = KorvaneTest::GenerateValidGlsl(h);
    EXPECT_NE(text.find("temp_0 = fp_c1.data[5].y;"), std::string::npos) << text;
    EXPECT_NE(text.find("temp_1 = int(atomicMin(s_buf.data[3], -7));"), std::string::npos) << text;
    EXPECT_NE(text.find("s_buf.data[4] = floatBitsToUint(temp_0);"), std::string::npos) << text;

    SpirvTestHarness bad(ShaderStage::Compute);
    KorvaneTest::ResourceFixtures::AddConstantBuffer(bad, 1, "fp_c1");
    auto* g = bad.Local(AggregateType::FP32);
    bad.Add(bad.Main(), bad.Assign(g, bad.Op(I::Load, {bad.Const(1), g, bad.Const(0)},
                                             SpirvTestHarness::StorageKind::ConstantBuffer)));
    EXPECT_EQ(KorvaneTest::GlslGenerationError(bad),
              "Second input of Load with ConstantBuffer storage must be a constant operand.");
}

// Local and shared memory words come from guest addresses, which may be any
// value: as in the module, a constant word past the memory (or a negative
// one) is its last word, and a run-time word is the unsigned minimum of it
// and the last word, for loads, stores and atomics. A constant in range
// prints as it is. A constant past the array would not compile.
TEST(GlslMemoryIndexTest, WordIndexesStayInsideTheMemory)
{
    using SK = SpirvTestHarness::StorageKind;
    using Quelmar::Graphics::Shader::StructuredIr::MemoryDefinition;
    struct GuardCase
    {
        SK Kind;
        I Inst;
        bool RunTime;
        std::int32_t Index;
        // The statement, with the memory and its index.
        const char* Line;
    };
    // Local memory has 16 words, shared memory 1024; a run-time index is
    // word 0 of the storage buffer.
    const GuardCase cases[] = {
        {SK::LocalMemory, I::Load, false, 7, "temp_0 = local_mem[7];"},
        {SK::LocalMemory, I::Load, false, 15, "temp_0 = local_mem[15];"},
        {SK::LocalMemory, I::Load, false, 16, "temp_0 = local_mem[15];"},
        {SK::LocalMemory, I::Load, false, 0x100004, "temp_0 = local_mem[15];"},
        {SK::LocalMemory, I::Store, false, -4, "local_mem[15] = 9u;"},
        {SK::LocalMemory, I::Load, true, 0, "temp_0 = local_mem[min(s_buf.data[0], 15u)];"},
        {SK::LocalMemory, I::Store, true, 0, "local_mem[min(s_buf.data[0], 15u)] = 9u;"},
        {SK::SharedMemory, I::Load, false, 1023, "temp_0 = shared_mem[0x3FF];"},
        {SK::SharedMemory, I::Store, false, 1024, "shared_mem[0x3FF] = 9u;"},
        {SK::SharedMemory, I::AtomicAdd, false, 0x7FFFFFFF, "temp_0 = atomicAdd(shared_mem[0x3FF], 1u);"},
        {SK::SharedMemory, I::AtomicAdd, false, 40, "temp_0 = atomicAdd(shared_mem[40], 1u);"},
        {SK::SharedMemory, I::AtomicCompareAndSwap, true, 0,
         "temp_0 = atomicCompSwap(shared_mem[min(s_buf.data[0], 0x3FFu)], 1u, 2u);"},
        {SK::SharedMemory, I::Load, true, 0, "temp_0 = shared_mem[min(s_buf.data[0], 0x3FFu)];"},
    };
    for (const GuardCase& c : cases)
    {
        SCOPED_TRACE(Quelmar::Common::EnumToString(c.Kind) + " " + Quelmar::Common::EnumToString(c.Inst) +
                     (c.RunTime ? " run-time" : " constant " + std::to_string(c.Index)));
        SpirvTestHarness h(ShaderStage::Compute);
        KorvaneTest::ResourceFixtures::AddStorageBuffer(h, 1, "s_buf");
        if (c.Kind == SK::LocalMemory)
        {
            h.Properties.AddLocalMemory(MemoryDefinition{"local_mem", AggregateType::U32 | AggregateType::Array, 16});
        }
        else
        {
            h.Properties.AddSharedMemory(
                MemoryDefinition{"shared_mem", AggregateType::U32 | AggregateType::Array, 1024});
        }
        IAstNode* index = c.RunTime ? static_cast<IAstNode*>(h.Op(I::Load, {h.Const(1), h.Const(0), h.Const(0)},
                                                                  SK::StorageBuffer))
                                    : h.Const(c.Index);
        if (c.Inst == I::Store)
        {
            h.Add(h.Main(), h.Op(I::Store, {h.Const(0), index, h.Const(9)}, c.Kind));
        }
        else
        {
            auto* value = h.Local(AggregateType::U32);
            AstOperation* operation = c.Inst == I::AtomicCompareAndSwap
                                          ? h.Op(c.Inst, {h.Const(0), index, h.Const(1), h.Const(2)}, c.Kind)
                                      : c.Inst == I::AtomicAdd ? h.Op(c.Inst, {h.Const(0), index, h.Const(1)}, c.Kind)
                                                               : h.Op(c.Inst, {h.Const(0), index}, c.Kind);
            h.Add(h.Main(), h.Assign(value, operation));
        }
        const std::string text = KorvaneTest::GenerateValidGlsl(h);
        EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "    " + std::string(c.Line))) << text;
    }
}

// Expressions hundreds of operations deep (goto elimination chains a
// condition as long as the gotos into one block; propagation folds up to a
// thousand levels) print as recursion would print them: each case stacks
// its level on the one below as many times as recursion takes operations on
// one path down, and three times that, and the text follows the case's rule
// level by level.
struct DeepCase
{
    const char* Name;
    AggregateType Type;
    // a and b are temp_1 and temp_2, of `Type`.
    std::function<IAstNode*(SpirvTestHarness& h, IAstNode* below, IAstNode* a, IAstNode* b)> Level;
    std::function<std::string(const std::string& below)> Text;
};

// The text below a level in parentheses, but for the local at the bottom.
std::string Enclosed(const std::string& below)
{
    return below == "temp_1" ? below : "(" + below + ")";
}

TEST(GlslExpressionTest, DeepExpressionsPrintAsShallowOnes)
{
    using Quelmar::Graphics::Shader::CodeGen::MaxRecursiveExpressionHeight;
    const DeepCase cases[] = {
        {"left-deep or", AggregateType::Bool,
         [](auto& h, auto below, auto, auto b) { return h.Op(I::LogicalOr, {below, b}); },
         [](const std::string& below) { return below + " || temp_2"; }},
        {"right-nested difference", AggregateType::S32,
         [](auto& h, auto below, auto, auto b) { return h.Op(I::Subtract, {b, below}); },
         [](const std::string& below) { return "temp_2 - " + Enclosed(below); }},
        {"negations", AggregateType::S32,
         [](auto& h, auto below, auto, auto) { return h.Op(I::Negate, {below}); },
         [](const std::string& below) { return "(-" + below + ")"; }},
        {"calls", AggregateType::S32,
         [](auto& h, auto below, auto, auto) { return h.Op(I::Absolute, {below}); },
         [](const std::string& below) { return "abs(" + below + ")"; }},
        {"conditionals", AggregateType::S32,
         [](auto& h, auto below, auto a, auto b)
         { return h.Op(I::ConditionalSelect, {h.Op(I::CompareLess, {below, b}), b, a}); },
         [](const std::string& below)
         { return Enclosed(below) + " < temp_2 ? temp_2 : temp_1"; }},
    };
    for (const DeepCase& c : cases)
    {
        for (int levels : {MaxRecursiveExpressionHeight, 3 * MaxRecursiveExpressionHeight})
        {
            SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(levels) + " levels");
            SpirvTestHarness h(ShaderStage::Compute);
            auto* destination = h.Local(c.Type);
            auto* a = h.Local(c.Type);
            auto* b = h.Local(c.Type);
            for (auto* operand : {a, b})
            {
                h.Add(h.Main(), h.Assign(operand, h.Const(0)));
            }
            IAstNode* expression = a;
            std::string text = "temp_1";
            for (int i = 0; i < levels; i++)
            {
                expression = c.Level(h, expression, a, b);
                text = c.Text(text);
            }
            h.Add(h.Main(), h.Assign(destination, expression));
            const std::string program = KorvaneTest::GenerateValidGlsl(h);
            EXPECT_TRUE(KorvaneTest::HasGlslLine(program, "    temp_0 = " + text + ";")) << program.substr(0, 4000);
        }
    }
}

// A condition chaining a million operations prints in full, without
// running out of stack. The text is not compiled: glslangValidator's own
// recursion overflows on chains of some tens of thousands of operations.
// The deep texts above are compiled.
TEST(GlslExpressionTest, MillionOperationConditionPrintsInFull)
{
    SpirvTestHarness h(ShaderStage::Compute);
    auto* flag = h.Local(AggregateType::Bool);
    auto* value = h.Local(AggregateType::S32);
    h.Add(h.Main(), h.Assign(flag, h.Const(0)));
    IAstNode* condition = h.Op(I::CompareLess, {value, h.Const(3)});
    std::string text = "if (temp_1 < 3";
    for (int i = 0; i < 1000000; i++)
    {
        condition = h.Op(I::LogicalOr, {condition, flag});
        text += " || temp_0";
    }
    h.Add(h.Block(h.Main(), SpirvTestHarness::AstBlockType::If, condition), h.Assign(value, h.Const(1)));
    const std::string program = KorvaneTest::GenerateGlsl(h);
    EXPECT_TRUE(KorvaneTest::HasGlslLine(program, "    " + text + ")")) << program.substr(0, 4000);
}

// An expression whose operations each read the one below twice doubles its
// text with every level. Printed in full while it fits the text (each part
// printed once and spelled out where read); past that it fails as a text
// past the size limit, soon, instead of filling the memory, however shallow.
// The text of 20 levels, a million terms long, is not compiled, for the
// reason given above.
TEST(GlslExpressionTest, ExpressionsReadingTheirPartsTwicePrintWithinTheSizeLimit)
{
    for (int levels : {20, 100, 1000})
    {
        SCOPED_TRACE(levels);
        SpirvTestHarness h(ShaderStage::Compute);
        auto* value = h.Local(AggregateType::S32);
        h.Add(h.Main(), h.Assign(value, h.Const(0)));
        IAstNode* expression = value;
        std::string text = "temp_0";
        for (int i = 0; i < levels; i++)
        {
            expression = h.Op(I::Add, {expression, expression});
            if (levels == 20)
            {
                text = text + " + " + text;
            }
        }
        h.Add(h.Main(), h.Assign(value, expression));
        if (levels == 20)
        {
            EXPECT_TRUE(KorvaneTest::HasGlslLine(KorvaneTest::GenerateGlsl(h), "    temp_0 = " + text + ";"));
        }
        else
        {
            EXPECT_EQ(KorvaneTest::GlslGenerationError(h), "The program's GLSL text is larger than 64 MiB.");
        }
    }
}

} // namespace
