// Float minimum, maximum and clamp in GLSL text: GLSL's min, max and clamp
// of a NaN give whatever the host likes, while the guest and the module take
// the other operand. The text calls helpers that do, declared only for the
// operations and widths the program uses; integer minimum and maximum stay
// GLSL's own.
#include "GlslTestHarness.h"

#include "../Spirv/ResourceFixtures.h"
#include "support/SpirvTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using KorvaneTest::SpirvTestHarness;
using AggregateType = SpirvTestHarness::AggregateType;
using I = SpirvTestHarness::IrInstruction;
using ShaderStage = SpirvTestHarness::ShaderStage;

const char* const MinimumF32 = "float Helper_FMinimum(float x, float y)\n{\n"
                               "    return isnan(x) ? y : (isnan(y) ? x : min(x, y));\n}\r\n";
const char* const MinimumF64 = "double Helper_FMinimum(double x, double y)\n{\n"
                               "    return isnan(x) ? y : (isnan(y) ? x : min(x, y));\n}\r\n";
const char* const MaximumF32 = "float Helper_FMaximum(float x, float y)\n{\n"
                               "    return isnan(x) ? y : (isnan(y) ? x : max(x, y));\n}\r\n";
const char* const MaximumF64 = "double Helper_FMaximum(double x, double y)\n{\n"
                               "    return isnan(x) ? y : (isnan(y) ? x : max(x, y));\n}\r\n";
// min(max(x, minVal), maxVal), each passing over a NaN.
const char* const ClampF32 = "float Helper_FClamp(float x, float minVal, float maxVal)\n{\n"
                             "    float lower = isnan(x) ? minVal : (isnan(minVal) ? x : max(x, minVal));\n"
                             "    return isnan(lower) ? maxVal : (isnan(maxVal) ? lower : min(lower, maxVal));\n}\r\n";
const char* const ClampF64 = "double Helper_FClamp(double x, double minVal, double maxVal)\n{\n"
                             "    double lower = isnan(x) ? minVal : (isnan(minVal) ? x : max(x, minVal));\n"
                             "    return isnan(lower) ? maxVal : (isnan(maxVal) ? lower : min(lower, maxVal));\n}\r\n";
const char* const AllHelpers[] = {MinimumF32, MinimumF64, MaximumF32, MaximumF64, ClampF32, ClampF64};

struct UseCase
{
    const char* Name;
    // The operation on the loaded values a, b, c (as floats, doubles or
    // integers as the operation reads them).
    I Inst;
    // The text the stored value holds, and the helpers declared.
    const char* Call;
    std::vector<const char*> Helpers;
};

// Loads three words, stores the operation on them: the declarations and
// the expression of one operation alone.
std::string TextOf(const UseCase& c)
{
    SpirvTestHarness h(ShaderStage::Compute);
    KorvaneTest::ResourceFixtures::AddStorageBuffer(h, 1, "s_buf");
    const bool isDouble = (c.Inst & I::FP64) == I::FP64;
    const bool isFloat = (c.Inst & I::FP32) == I::FP32;
    const AggregateType type = isFloat || isDouble ? AggregateType::FP32 : AggregateType::S32;
    SpirvTestHarness::AstOperand* words[3];
    for (int i = 0; i < 3; i++)
    {
        words[i] = h.Local(type);
        h.Add(h.Main(), h.Assign(words[i], h.Op(I::Load, {h.Const(1), h.Const(0), h.Const(i)},
                                                SpirvTestHarness::StorageKind::StorageBuffer)));
    }
    SpirvTestHarness::IAstNode* x = words[0];
    SpirvTestHarness::IAstNode* y = words[1];
    SpirvTestHarness::IAstNode* z = words[2];
    if (isDouble)
    {
        x = h.Op(I::PackDouble2x32, {words[0], words[1]});
        y = h.Op(I::PackDouble2x32, {words[1], words[2]});
        z = h.Op(I::PackDouble2x32, {words[2], words[0]});
    }
    const bool isClamp = (c.Inst & I::Mask) == I::Clamp;
    SpirvTestHarness::IAstNode* value = isClamp ? h.Op(c.Inst, {x, y, z}) : h.Op(c.Inst, {x, y});
    if (isDouble)
    {
        value = h.Op(I::ConvertFP64ToFP32, {value});
    }
    h.Add(h.Main(), h.Op(I::Store, {h.Const(1), h.Const(0), h.Const(3), value},
                         SpirvTestHarness::StorageKind::StorageBuffer));
    return KorvaneTest::GenerateValidGlsl(h);
}

TEST(GlslNanPassingHelperTest, FloatMinimumMaximumAndClampCallTheirHelpers)
{
    const UseCase cases[] = {
        {"float minimum", I::Minimum | I::FP32, "Helper_FMinimum(temp_0, temp_1)", {MinimumF32}},
        {"float maximum", I::Maximum | I::FP32, "Helper_FMaximum(temp_0, temp_1)", {MaximumF32}},
        {"float clamp", I::Clamp | I::FP32, "Helper_FClamp(temp_0, temp_1, temp_2)", {ClampF32}},
        {"double minimum", I::Minimum | I::FP64, "Helper_FMinimum(packDouble2x32(", {MinimumF64}},
        {"double maximum", I::Maximum | I::FP64, "Helper_FMaximum(packDouble2x32(", {MaximumF64}},
        {"double clamp", I::Clamp | I::FP64, "Helper_FClamp(packDouble2x32(", {ClampF64}},
        // Integers have no NaN: GLSL's own functions, no helper.
        {"integer minimum", I::Minimum, "min(temp_0, temp_1)", {}},
        {"unsigned maximum", I::MaximumU32, "max(uint(temp_0), uint(temp_1))", {}},
        {"integer clamp", I::Clamp, "clamp(temp_0, temp_1, temp_2)", {}},
    };
    for (const UseCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::string text = TextOf(c);
        EXPECT_TRUE(KorvaneTest::Contains(text, c.Call)) << text;
        for (const char* helper : AllHelpers)
        {
            bool expected = false;
            for (const char* wanted : c.Helpers)
            {
                expected = expected || wanted == helper;
            }
            EXPECT_EQ(KorvaneTest::Contains(text, helper), expected) << helper << "\n" << text;
        }
        std::vector<std::uint8_t> module;
        EXPECT_EQ(KorvaneTest::CompileGlsl(text, "comp", module), "") << text;
    }
}

} // namespace
