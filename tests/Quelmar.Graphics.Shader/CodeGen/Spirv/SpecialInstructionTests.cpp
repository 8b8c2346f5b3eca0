/*
 * Builds small shader programs through SpirvTestHarness, turns them into SPIR-V and checks the
 * disassembly, the logged notes or the error message. The two parameterised suites are table
 * driven: a row stores a build callback, and the test body later runs it on a harness of its own,
 * so no state passes between rows. Set-up comes first (stage, capabilities, helper mask,
 * instructions), because GenerateValid and GenerationError work on what the harness holds when
 * they are called. The remaining tests cover barriers that not all invocations reach, stage-bound
 * operations met in six stages, and a discard inside a called function.
 */
#include "SpirvTestHarness.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/StructuredIr/HelperFunctionsMask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using AggregateType = SpirvTestHarness::AggregateType;
using I = SpirvTestHarness::IrInstruction;
using BT = SpirvTestHarness::AstBlockType;
using SK = SpirvTestHarness::StorageKind;
using IoVariable = SpirvTestHarness::IoVariable;
using Quelmar::Graphics::Shader::ShaderStage;
using Quelmar::Graphics::Shader::StructuredIr::HelperFunctionsMask;

// Plain substring search, so a fragment may be just the start of an instruction. It also matches
// longer ids: "%uint_1" is found in "%uint_10", which is why some fragments end in a space. An
// empty needle is found in any text.
bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

constexpr float MinusOne = -1.0f;

// One row of the table of valid programs. Build is kept as a callback instead of a finished
// harness, so the program is created only when its test runs.
struct SpecialCase
{
    // Becomes the last part of the GoogleTest name, so it must be unique in the table and hold
    // only letters, digits and underscores. Only the pointer is kept; the rows pass string
    // literals, which outlive the tests.
    const char* Name;
    // Given to the harness constructor, so the stage is fixed before Build runs.
    ShaderStage Stage;
    std::function<void(SpirvTestHarness&)> Build;
    // Disassembly fragments the module must show (a leading '!' means it must
    // not).
    std::vector<std::string> Expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of SpecialCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const SpecialCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Changes the given operation in place and returns the same pointer, so it can be nested inside an
// expression. The index picks one component of a result that has several. It is not range checked
// here, and the error table relies on that to pass -1 and 4.
SpirvTestHarness::AstOperation* Indexed(SpirvTestHarness::AstOperation* operation, std::int32_t index)
{
    operation->Index = index;
    return operation;
}

// local of `type` = operation
SpecialCase Value(const char* name, AggregateType type,
                  std::function<SpirvTestHarness::AstOperation*(SpirvTestHarness&)> make,
                  std::vector<std::string> expected, ShaderStage stage = ShaderStage::Compute)
{
    // The operation is assigned to a local, so its result has a consumer and a known destination
    // type. `type` and `make` are captured by value because the callback runs after this function
    // has returned.
    return {name, stage,
            [type, make](SpirvTestHarness& h)
            {
                // Switched on for all rows made here, since some of them take or produce doubles;
                // it has no need to be repeated per row.
                h.HostCapabilities.SupportsShaderFloat64 = true;
                h.Add(h.Main(), h.Assign(h.Local(type), make(h)));
            },
            std::move(expected)};
}

// For operations without operands or result: the instruction goes into the main block as it is,
// with no local to receive anything.
SpecialCase Statement(const char* name, ShaderStage stage, I inst, std::vector<std::string> expected)
{
    return {name, stage, [inst](SpirvTestHarness& h) { h.Add(h.Main(), h.Op(inst, {})); },
            std::move(expected)};
}

std::vector<SpecialCase> SpecialCases()
{
    using H = SpirvTestHarness;
    // The same float constant feeds the FP64 rows too. There the expected operand is %double_1_5,
    // which shows that the operand was brought to double before the instruction used it. 1.5 is
    // exact in both widths.
    auto f = [](H& h) { return h.ConstF(1.5f); };
    // The instruction decides the signedness of this constant: ConvertS32ToFP32 must show %int_7
    // and ConvertU32ToFP32 must show %uint_7.
    auto u = [](H& h) { return h.Const(7); };
    // Fragments follow the order of the disassembly: opcode, result type, then operands.
    // "OpConvertSToF %float %int_7" therefore pins both the destination type and the type in which
    // the source was read.
    std::vector<SpecialCase> cases = {
        Value("ConvertFP32ToFP64", AggregateType::FP64,
              [&](H& h) { return h.Op(I::ConvertFP32ToFP64, {f(h)}); }, {"OpFConvert %double"}),
        Value("ConvertFP64ToFP32", AggregateType::FP32,
              [&](H& h) { return h.Op(I::ConvertFP64ToFP32, {f(h)}); }, {"OpFConvert %float"}),
        Value("ConvertFP32ToS32", AggregateType::S32, [&](H& h) { return h.Op(I::ConvertFP32ToS32, {f(h)}); },
              {"OpConvertFToS %int"}),
        Value("ConvertFP32ToU32", AggregateType::U32, [&](H& h) { return h.Op(I::ConvertFP32ToU32, {f(h)}); },
              {"OpConvertFToU %uint"}),
        Value("ConvertFP64ToS32", AggregateType::S32, [&](H& h) { return h.Op(I::ConvertFP64ToS32, {f(h)}); },
              {"OpConvertFToS %int %double_1_5"}),
        Value("ConvertFP64ToU32", AggregateType::U32, [&](H& h) { return h.Op(I::ConvertFP64ToU32, {f(h)}); },
              {"OpConvertFToU %uint %double_1_5"}),
        Value("ConvertS32ToFP32", AggregateType::FP32,
              [&](H& h) { return h.Op(I::ConvertS32ToFP32, {u(h)}); }, {"OpConvertSToF %float %int_7"}),
        Value("ConvertS32ToFP64", AggregateType::FP64,
              [&](H& h) { return h.Op(I::ConvertS32ToFP64, {u(h)}); }, {"OpConvertSToF %double %int_7"}),
        Value("ConvertU32ToFP32", AggregateType::FP32,
              [&](H& h) { return h.Op(I::ConvertU32ToFP32, {u(h)}); }, {"OpConvertUToF %float %uint_7"}),
        Value("ConvertU32ToFP64", AggregateType::FP64,
              [&](H& h) { return h.Op(I::ConvertU32ToFP64, {u(h)}); }, {"OpConvertUToF %double %uint_7"}),
        Value("FindLSB", AggregateType::U32, [&](H& h) { return h.Op(I::FindLSB, {u(h)}); },
              {"FindILsb %uint_7"}),
        Value("FindMSBS32", AggregateType::U32, [&](H& h) { return h.Op(I::FindMSBS32, {u(h)}); },
              {"FindSMsb %int_7"}),
        Value("FindMSBU32", AggregateType::U32, [&](H& h) { return h.Op(I::FindMSBU32, {u(h)}); },
              {"FindUMsb %uint_7"}),
        Value("PackDouble2x32", AggregateType::FP64,
              [](H& h) {
                  // The two words differ so that their order shows: the first source becomes
                  // component 0, which PackDouble2x32 places in the low 32 bits.
                  return h.Op(I::PackDouble2x32, {h.Const(1), h.Const(2)});
              },
              {"OpCompositeConstruct %v2uint %uint_1 %uint_2", "PackDouble2x32"}),
        Value("PackHalf2x16PutsSourceZeroLow", AggregateType::U32,
              [](H& h) {
                  // Swapped sources would give "%float_2 %float_1" and fail. Component 0 ends up
                  // in the low 16 bits of the packed word.
                  return h.Op(I::PackHalf2x16, {h.ConstF(1.0f), h.ConstF(2.0f)});
              },
              {"OpCompositeConstruct %v2float %float_1 %float_2", "PackHalf2x16"}),
        Value("UnpackDouble2x32", AggregateType::U32,
              [&](H& h) { return Indexed(h.Op(I::UnpackDouble2x32, {f(h)}), 1); },
              {"UnpackDouble2x32", "OpCompositeExtract %uint"}),
        Value("UnpackHalf2x16HighHalf", AggregateType::FP32,
              [&](H& h) { return Indexed(h.Op(I::UnpackHalf2x16, {u(h)}), 1); },
              {"UnpackHalf2x16", "OpCompositeExtract %float"}),
        Value("MultiplyHighS32", AggregateType::S32,
              [](H& h) {
                  // The extended multiply returns a low and a high word, and an extract picks one
                  // of them. Signed, -1 * 2 is -2, whose high word is all ones.
                  return h.Op(I::MultiplyHighS32, {h.Const(-1), h.Const(2)});
              },
              {"OpSMulExtended", "OpCompositeExtract %int"}),
        Value("MultiplyHighU32", AggregateType::U32,
              [](H& h) {
                  // Same operands as the signed row, but read as 0xFFFFFFFF * 2 = 0x1FFFFFFFE,
                  // whose high word is 1. Mixing up the two opcodes would therefore change the
                  // result, not just the name.
                  return h.Op(I::MultiplyHighU32, {h.Const(-1), h.Const(2)});
              },
              {"OpUMulExtended", "OpCompositeExtract %uint"}),
        Value("BallotSecondWord", AggregateType::U32,
              [](H& h) { return Indexed(h.Op(I::Ballot, {h.Const(1)}), 1); },
              {"OpGroupNonUniformBallot %v4uint %uint_3 %true", "OpCompositeExtract %uint"}),
        Value("VoteAll", AggregateType::Bool, [](H& h) { return h.Op(I::VoteAll, {h.Const(1)}); },
              {"OpGroupNonUniformAll %bool %uint_3"}),
        Value("VoteAllEqual", AggregateType::Bool, [](H& h) { return h.Op(I::VoteAllEqual, {h.Const(1)}); },
              {"OpGroupNonUniformAllEqual %bool %uint_3"}),
        Value("VoteAny", AggregateType::Bool, [](H& h) { return h.Op(I::VoteAny, {h.Const(0)}); },
              {"OpGroupNonUniformAny %bool %uint_3 %false"}),
        Value("Shuffle", AggregateType::FP32,
              [&](H& h) {
                  // The value comes first and the invocation to read from second; both keep that
                  // order after the scope operand.
                  return h.Op(I::Shuffle, {f(h), u(h)});
              },
              {"OpGroupNonUniformShuffle %float %uint_3 %float_1_5 %uint_7"}),
        Value("ShuffleDown", AggregateType::FP32,
              [&](H& h) {
                  return h.Op(I::ShuffleDown, {f(h), u(h)});
              },
              {"OpGroupNonUniformShuffleDown %float %uint_3"}),
        Value("ShuffleUp", AggregateType::FP32,
              [&](H& h) {
                  return h.Op(I::ShuffleUp, {f(h), u(h)});
              },
              {"OpGroupNonUniformShuffleUp %float %uint_3"}),
        Value("ShuffleXor", AggregateType::FP32,
              [&](H& h) {
                  return h.Op(I::ShuffleXor, {f(h), u(h)});
              },
              {"OpGroupNonUniformShuffleXor %float %uint_3"}),
        Value("SelectFP32", AggregateType::FP32,
              [&](H& h) {
                  // The integer 1 used as condition must come out as the boolean %true. The FP32
                  // flag selects the float form of the select, and the second operand is the one
                  // taken when the condition holds.
                  return h.Op(I::ConditionalSelect | I::FP32, {h.Const(1), f(h), h.ConstF(2.0f)});
              },
              {"OpSelect %float %true %float_1_5 %float_2"}),
        Value("SelectS32", AggregateType::S32,
              [&](H& h) {
                  // Without a type flag the two choices are handled as signed integers, so the
                  // constants must appear as %int_7 and %int_3.
                  return h.Op(I::ConditionalSelect, {h.Const(0), u(h), h.Const(3)});
              },
              {"OpSelect %int %false %int_7 %int_3"}),
        Value("IsNanFP32", AggregateType::Bool, [&](H& h) { return h.Op(I::IsNan | I::FP32, {f(h)}); },
              {"OpIsNan %bool %float_1_5"}),
        Value("IsNanFP64", AggregateType::Bool, [&](H& h) { return h.Op(I::IsNan | I::FP64, {f(h)}); },
              {"OpIsNan %bool %double_1_5"}),
        Value("VectorExtractConstant", AggregateType::FP32,
              [](H& h) {
                  // An index known at generation time becomes a literal in OpCompositeExtract; the
                  // negative fragment makes sure that the dynamic form is not used for it.
                  return h.Op(I::VectorExtract,
                              {h.Local(AggregateType::FP32 | AggregateType::Vector4), h.Const(2)});
              },
              {"OpCompositeExtract %float", "!OpVectorExtractDynamic"}),
        Value("VectorExtractDynamic", AggregateType::FP32,
              [](H& h)
              {
                  // Here the index is read from a local, so its value exists only at run time and
                  // the literal form cannot express it.
                  return h.Op(I::VectorExtract, {h.Local(AggregateType::FP32 | AggregateType::Vector4),
                                                 h.Local(AggregateType::S32)});
              },
              {"OpVectorExtractDynamic %float"}),
        {"SwizzleAdd",
         ShaderStage::Compute,
         [](H& h)
         {
             // The helper has to be flagged before generation. OR-ing keeps any bits the harness
             // has already set in the mask.
             h.Info.UsedHelperFunctions = h.Info.UsedHelperFunctions | HelperFunctionsMask::SwizzleAdd;
             // The fragments expected below describe a lookup: two four-entry tables of the
             // factors 1, -1 and 0, the subgroup invocation id, and an extract with a run-time
             // index.
             h.Add(h.Main(), h.Assign(h.Local(AggregateType::FP32),
                                      h.Op(I::SwizzleAdd, {h.ConstF(1.0f), h.ConstF(2.0f), h.Const(0xE4)})));
         },
         {"OpConstantComposite %v4float %float_1 %float_n1 %float_1 %float_0",
          "OpConstantComposite %v4float %float_1 %float_1 %float_n1 %float_1",
          "BuiltIn SubgroupLocalInvocationId", "OpVectorExtractDynamic %float"}},
        Statement("MemoryBarrier", ShaderStage::Compute, I::MemoryBarrier,
                  {"OpMemoryBarrier %uint_1 %uint_3400"}),
        Statement("GroupMemoryBarrier", ShaderStage::Compute, I::GroupMemoryBarrier,
                  {"OpMemoryBarrier %uint_2 %uint_3400"}),
        Statement("BarrierInMainBlock", ShaderStage::Compute, I::Barrier,
                  {"OpControlBarrier %uint_2 %uint_2 %uint_264"}),
        Statement("Discard", ShaderStage::Fragment, I::Discard, {"OpKill"}),
        Statement("EmitVertex", ShaderStage::Geometry, I::EmitVertex, {"OpEmitVertex"}),
        Statement("EndPrimitive", ShaderStage::Geometry, I::EndPrimitive, {"OpEndPrimitive"}),
        Statement("Comment", ShaderStage::Compute, I::Comment, {"!OpNop"}),
        Statement("InterlockUnsupportedEmitsNothing", ShaderStage::Fragment, I::FSIBegin,
                  {"!OpBeginInvocationInterlockEXT"}),
        {"Interlock",
         ShaderStage::Fragment,
         [](H& h)
         {
             // Capability and helper flag are both set here. InterlockUnsupportedEmitsNothing sets
             // neither and must show no begin instruction.
             h.HostCapabilities.SupportsFragmentShaderInterlock = true;
             h.Info.UsedHelperFunctions =
                 h.Info.UsedHelperFunctions | HelperFunctionsMask::FragmentShaderInterlock;
             h.Add(h.Main(), h.Op(I::FSIBegin, {}));
             h.Add(h.Main(), h.Op(I::FSIEnd, {}));
         },
         {"OpBeginInvocationInterlockEXT", "OpEndInvocationInterlockEXT"}},
        {"CallPassesTheCallersVariables",
         ShaderStage::Compute,
         [](H& h)
         {
             h.Main(); // the entry function is function 0
             // Being added after the entry function, this one gets index 1, the number the call
             // below uses. Its arguments are numbered through both lists: 0 is the one it reads, 1
             // the one it writes.
             auto* callee =
                 h.AddFunction("twice", AggregateType::S32, {AggregateType::S32}, {AggregateType::S32});
             auto* argument = h.Argument(0, AggregateType::S32);
             // Writing to argument 1 makes the callee store through a variable that belongs to the
             // caller.
             h.Add(callee->MainBlock, h.Assign(h.Argument(1, AggregateType::S32), argument));
             h.Add(callee->MainBlock, h.Op(I::Return, {h.Op(I::Add, {argument, argument})}));
             auto* in = h.Local(AggregateType::S32);
             auto* out = h.Local(AggregateType::S32);
             h.Add(h.Main(), h.Assign(in, h.Const(21)));
             // The first operand is the function index, the others are the arguments. With 21 in
             // `in`, the callee stores 21 to `out` and returns 21 + 21 = 42. The checks cover the
             // validity of the module and the call instruction, not these values.
             h.Add(h.Main(), h.Assign(h.Local(AggregateType::S32), h.Op(I::Call, {h.Const(1), in, out})));
         },
         {"OpFunctionCall %int"}},
        {"ReturnValueIsConvertedToTheReturnType",
         ShaderStage::Compute,
         [](H& h)
         {
             // Creates the entry function first, so that "bits" gets index 1.
             h.Main();
             auto* callee = h.AddFunction("bits", AggregateType::S32);
             auto* value = h.Local(AggregateType::FP32, callee);
             // The function returns S32 but the value is a float. The expected OpBitcast keeps the
             // bits, so the caller would see 0xBF800000 and not the integer -1.
             h.Add(callee->MainBlock, h.Assign(value, h.ConstF(MinusOne)));
             h.Add(callee->MainBlock, h.Op(I::Return, {value}));
             h.Add(h.Main(), h.Assign(h.Local(AggregateType::S32), h.Op(I::Call, {h.Const(1)})));
         },
         {"OpBitcast %int", "OpReturnValue"}},
        {"LoopBreakAndContinue",
         ShaderStage::Compute,
         [](H& h)
         {
             auto* x = h.Local(AggregateType::S32);
             h.Add(h.Main(), h.Assign(x, h.Const(0)));
             // The body of a do-while runs before its condition is tested. x counts 1, 2, 3; at 3
             // the continue goes to the condition, and since 3 < 10 the loop goes on with 4, 5, 6,
             // 7. At 7 the break leaves it, so the condition never becomes false.
             auto* loop = h.Block(h.Main(), BT::DoWhile, h.Op(I::CompareLess, {x, h.Const(10)}));
             h.Add(loop, h.Assign(x, h.Op(I::Add, {x, h.Const(1)})));
             // Both exits sit in an If inside the loop, so the generator has to look past the
             // enclosing If to find the loop they belong to.
             auto* skip = h.Block(loop, BT::If, h.Op(I::CompareEqual, {x, h.Const(3)}));
             h.Add(skip, h.Op(I::LoopContinue, {}));
             auto* leave = h.Block(loop, BT::If, h.Op(I::CompareEqual, {x, h.Const(7)}));
             h.Add(leave, h.Op(I::LoopBreak, {}));
         },
         {"OpLoopMerge"}},
    };
    return cases;
}

class SpecialInstructionCases : public testing::TestWithParam<SpecialCase>
{
};

TEST_P(SpecialInstructionCases, ProduceValidModulesWithTheInstructions)
{
    const SpecialCase& c = GetParam();
    SpirvTestHarness h(c.Stage);
    c.Build(h);
    std::string text = h.GenerateValid();
    // Fragments are looked up independently in the whole text, so their order in the list says
    // nothing about the order of the instructions.
    for (const std::string& needle : c.Expected)
    {
        // The marker is cut off before the search: "!OpNop" demands that "OpNop" is absent. An
        // empty fragment would take the other branch and match anything, so it would test nothing.
        if (needle[0] == '!')
        {
            EXPECT_FALSE(Contains(text, needle.substr(1))) << needle << "\n" << text;
        }
        else
        {
            EXPECT_TRUE(Contains(text, needle)) << needle << "\n" << text;
        }
    }
}

// The name generator gives readable test names such as
// "Generators/SpecialInstructionCases.ProduceValidModulesWithTheInstructions/FindLSB" where
// GoogleTest would otherwise number the rows.
INSTANTIATE_TEST_SUITE_P(Generators, SpecialInstructionCases, testing::ValuesIn(SpecialCases()),
                         [](const testing::TestParamInfo<SpecialCase>& info)
                         { return std::string(info.param.Name); });

// Compared with the logged notes as a whole, so a change of wording in the generator has to be
// made here too.
const char* const DroppedBarrierNote =
    "Shader has barrier on potentially divergent block, the barrier will be removed.";

TEST(SpecialInstructionBarriers, DivergentBarriersAreDroppedAndLogged)
{
    // Inside an if, after a return anywhere earlier, and in a called
    // function: each barrier is dropped with one note.
    SpirvTestHarness h(ShaderStage::Compute);
    auto* x = h.Local(AggregateType::S32);
    h.Add(h.Main(), h.Assign(x, h.Const(1)));
    // The condition compares a local, and that is enough for the branch to count as potentially
    // divergent, although x is 1 in all invocations.
    auto* branch = h.Block(h.Main(), BT::If, h.Op(I::CompareEqual, {x, h.Const(2)}));
    h.Add(branch, h.Op(I::Barrier, {}));
    auto* early = h.Block(h.Main(), BT::If, h.Op(I::CompareEqual, {x, h.Const(3)}));
    h.Add(early, h.Op(I::Return, {}));
    // This barrier is in the main block itself, but invocations that took the return above never
    // reach it, so it counts as divergent as well.
    h.Add(h.Main(), h.Op(I::Barrier, {}));
    auto* callee = h.AddFunction("helper", AggregateType::Void);
    // The barrier is at the top level of its function, yet it is dropped too: being in a called
    // function is enough.
    h.Add(callee->MainBlock, h.Op(I::Barrier, {}));
    h.Add(h.Main(), h.Op(I::Call, {h.Const(1)}));
    std::string text = h.GenerateValid();
    EXPECT_FALSE(Contains(text, "OpControlBarrier")) << text;
    // Comparing the whole list checks three things at once: one note per dropped barrier, the same
    // text in all three, and no other notes.
    EXPECT_EQ(h.Accessor.Notes, std::vector<std::string>(3, DroppedBarrierNote));
}

TEST(SpecialInstructionBarriers, UniformOrSupportedBarriersAreKept)
{
    SpirvTestHarness uniform(ShaderStage::Compute);
    uniform.Add(uniform.Main(), uniform.Op(I::Barrier, {}));
    // Counting is stricter than searching: a barrier emitted twice would fail as well.
    EXPECT_EQ(CountLines(uniform.GenerateValid(), "OpControlBarrier"), 1);
    EXPECT_TRUE(uniform.Accessor.Notes.empty());

    SpirvTestHarness supported(ShaderStage::Compute);
    // With this capability the same kind of barrier inside an If that the previous test expects to
    // be dropped must stay, and without a note.
    supported.HostCapabilities.SupportsShaderBarrierDivergence = true;
    auto* x = supported.Local(AggregateType::S32);
    supported.Add(supported.Main(), supported.Assign(x, supported.Const(1)));
    auto* branch =
        supported.Block(supported.Main(), BT::If, supported.Op(I::CompareEqual, {x, supported.Const(2)}));
    supported.Add(branch, supported.Op(I::Barrier, {}));
    EXPECT_EQ(CountLines(supported.GenerateValid(), "OpControlBarrier"), 1);
    EXPECT_TRUE(supported.Accessor.Notes.empty());
}

// Operations that exist in some stages only, met in every stage (a guest
// program of any stage may hold a KIL, an OUT or a BAR): the module stays
// valid, and where the stage lacks the operation it is replaced or removed
// with a note.
TEST(SpecialInstructionStages, StageBoundOperationsKeepEveryModuleValid)
{
    struct Case
    {
        const char* Name;
        // Receives the block to fill, so the loop below decides where the operation goes.
        std::function<void(SpirvTestHarness&, SpirvTestHarness::AstBlock*)> Build;
        // Stages with the operation, and what it shows there and elsewhere.
        std::vector<ShaderStage> Stages;
        // Searched in all stages, and must be found exactly in those listed in Stages. The
        // trailing space in "OpControlBarrier %uint_2 " closes the id, so that longer numbers do
        // not match.
        std::string Present;
        std::string Elsewhere; // "" when nothing replaces it
        std::string Note;      // "" when removing it is silent
    };
    // For the group memory barrier, a stage without it gets a memory barrier of scope 1 in place
    // of scope 2, silently. The newline in "OpReturn\n" keeps OpReturnValue from matching.
    const Case cases[] = {
        {"discard", [](SpirvTestHarness& h, SpirvTestHarness::AstBlock* b) { h.Add(b, h.Op(I::Discard, {})); },
         {ShaderStage::Fragment}, "OpKill", "OpReturn\n",
         "Discard outside a fragment program; the function returns instead."},
        {"emit vertex", [](SpirvTestHarness& h, SpirvTestHarness::AstBlock* b) { h.Add(b, h.Op(I::EmitVertex, {})); },
         {ShaderStage::Geometry}, "OpEmitVertex", "", "Vertex emission outside a geometry program is removed."},
        {"end primitive",
         [](SpirvTestHarness& h, SpirvTestHarness::AstBlock* b) { h.Add(b, h.Op(I::EndPrimitive, {})); },
         {ShaderStage::Geometry}, "OpEndPrimitive", "", "Primitive end outside a geometry program is removed."},
        {"barrier", [](SpirvTestHarness& h, SpirvTestHarness::AstBlock* b) { h.Add(b, h.Op(I::Barrier, {})); },
         {ShaderStage::Compute, ShaderStage::TessellationControl}, "OpControlBarrier %uint_2 ", "",
         "Shader has barrier outside a compute or tessellation control program, the barrier will be removed."},
        {"group memory barrier",
         [](SpirvTestHarness& h, SpirvTestHarness::AstBlock* b) { h.Add(b, h.Op(I::GroupMemoryBarrier, {})); },
         {ShaderStage::Compute}, "OpMemoryBarrier %uint_2 ", "OpMemoryBarrier %uint_1 ", ""},
        {"interlock",
         [](SpirvTestHarness& h, SpirvTestHarness::AstBlock* b)
         {
             // Set in all stages, not just for fragment programs, so that where the instructions
             // are absent the stage is the cause and not a lacking capability.
             h.HostCapabilities.SupportsFragmentShaderInterlock = true;
             h.Info.UsedHelperFunctions = HelperFunctionsMask::FragmentShaderInterlock;
             h.Add(b, h.Op(I::FSIBegin, {}));
             h.Add(b, h.Op(I::FSIEnd, {}));
         },
         {ShaderStage::Fragment}, "OpEndInvocationInterlockEXT", "", ""},
        {"derivative",
         [](SpirvTestHarness& h, SpirvTestHarness::AstBlock* b)
         { h.Add(b, h.Assign(h.Local(AggregateType::FP32), h.Op(I::Ddy | I::FP32, {h.ConstF(2.0f)}))); },
         {ShaderStage::Fragment}, "OpDPdy", "", "Derivative outside a fragment program reads zero."},
    };
    for (const Case& c : cases)
    {
        // Seven operations in six stages give 42 modules.
        for (ShaderStage stage : {ShaderStage::Compute, ShaderStage::Vertex, ShaderStage::TessellationControl,
                                  ShaderStage::TessellationEvaluation, ShaderStage::Geometry, ShaderStage::Fragment})
        {
            // The checks below do not stop at a failure, so the trace tells which operation and
            // stage a message belongs to.
            SCOPED_TRACE(std::string(c.Name) + " in " + Quelmar::Common::EnumToString(stage));
            // A new harness per pair keeps the notes of one module out of the comparison for the
            // next.
            SpirvTestHarness h(stage);
            h.ThreadsPerInputPrimitive = 3;
            c.Build(h, h.Main());
            std::string text = h.GenerateValid();
            bool has = std::find(c.Stages.begin(), c.Stages.end(), stage) != c.Stages.end();
            // One comparison covers both directions: the instruction must be there when the stage
            // has it and must be missing when it does not.
            EXPECT_EQ(Contains(text, c.Present), has) << text;
            if (!has && !c.Elsewhere.empty())
            {
                EXPECT_TRUE(Contains(text, c.Elsewhere)) << text;
            }
            // Where the stage has the operation, the list must be empty; so a needless note fails
            // just like a missing one.
            EXPECT_EQ(h.Accessor.Notes,
                      has || c.Note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Note});
        }
    }
}

// In a called function a discard outside a fragment program leaves the
// function, with a value when the function returns one.
TEST(SpecialInstructionStages, DiscardInACalledFunctionReturnsFromIt)
{
    SpirvTestHarness h(ShaderStage::Compute);
    // Makes the entry function exist first, so the helper is function 1 in the call below.
    h.MainFunction();
    auto* helper = h.AddFunction("helper", AggregateType::S32);
    auto* branch = h.Block(helper->MainBlock, BT::If, h.Const(1));
    // The helper returns S32, so a bare return would not be valid here; the discard has to leave
    // with a value.
    h.Add(branch, h.Op(I::Discard, {}));
    h.Add(h.Main(), h.Assign(h.Local(AggregateType::S32), h.Op(I::Call, {h.Const(1)})));
    std::string text = h.GenerateValid();
    EXPECT_FALSE(Contains(text, "OpKill")) << text;
    // One of the two comes from the discard in the branch, the other closes the helper, which has
    // no Return of its own.
    EXPECT_EQ(CountLines(text, "OpReturnValue"), 2) << text;
}

// Malformed operations fail the generation instead of producing an
// out-of-range extract or a branch to nowhere.
struct ErrorCase
{
    const char* Name;
    std::function<void(SpirvTestHarness&)> Build;
    // The complete expected text, index and type name included.
    std::string Message;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.Name;
}

class SpecialInstructionErrors : public testing::TestWithParam<ErrorCase>
{
};

TEST_P(SpecialInstructionErrors, FailTheGeneration)
{
    const ErrorCase& c = GetParam();
    SpirvTestHarness h(ShaderStage::Compute);
    c.Build(h);
    // Exact comparison, so failing for a different reason does not pass.
    EXPECT_EQ(h.GenerationError(), c.Message);
}

std::vector<ErrorCase> ErrorCases()
{
    using H = SpirvTestHarness;
    // Assigns the result to a local, giving the operation a consumer. The rows capture this helper
    // by value because they run after the function has returned.
    auto keep = [](H& h, AggregateType type, H::AstOperation* operation)
    { h.Add(h.Main(), h.Assign(h.Local(type), operation)); };
    // The index rows probe the first value outside the range: a ballot has components 0 to 3, so 4
    // and -1 fail; the two unpack results have components 0 and 1, so 2 fails.
    return {
        {"BallotIndexFour",
         [keep](H& h) { keep(h, AggregateType::U32, Indexed(h.Op(I::Ballot, {h.Const(1)}), 4)); },
         "Ballot component index 4 is out of range."},
        {"BallotIndexNegative",
         [keep](H& h) { keep(h, AggregateType::U32, Indexed(h.Op(I::Ballot, {h.Const(1)}), -1)); },
         "Ballot component index -1 is out of range."},
        {"UnpackHalfIndexTwo",
         [keep](H& h) { keep(h, AggregateType::FP32, Indexed(h.Op(I::UnpackHalf2x16, {h.Const(1)}), 2)); },
         "UnpackHalf2x16 component index 2 is out of range."},
        {"UnpackDoubleIndexTwo",
         [keep](H& h)
         { keep(h, AggregateType::U32, Indexed(h.Op(I::UnpackDouble2x32, {h.ConstF(1.0f)}), 2)); },
         "UnpackDouble2x32 component index 2 is out of range."},
        {"VectorExtractBeyondTheVector",
         [keep](H& h)
         {
             // Index 3 would be valid for a Vector4 but not for a Vector3, so the check has to use
             // the size of the actual operand.
             keep(
                 h, AggregateType::FP32,
                 h.Op(I::VectorExtract, {h.Local(AggregateType::FP32 | AggregateType::Vector3), h.Const(3)}));
         },
         "VectorExtract component index 3 is out of range."},
        {"VectorExtractOfAScalar",
         [keep](H& h) {
             // Index 0 would suit any vector, which leaves the scalar operand as the only reason
             // to fail.
             keep(h, AggregateType::FP32, h.Op(I::VectorExtract, {h.Local(AggregateType::FP32), h.Const(0)}));
         },
         "VectorExtract of a value that is not a vector (FP32)."},
        {"LoopBreakOutsideALoop", [](H& h) { h.Add(h.Main(), h.Op(I::LoopBreak, {})); },
         "Loop exit outside of any loop."},
        {"LoopContinueOutsideALoop",
         [](H& h)
         {
             auto* x = h.Local(AggregateType::S32);
             h.Add(h.Main(), h.Assign(x, h.Const(0)));
             // The continue is nested in an If, so the search for a loop has to pass that block
             // and reach the function's own block before it gives up.
             auto* branch = h.Block(h.Main(), BT::If, h.Op(I::CompareEqual, {x, h.Const(0)}));
             h.Add(branch, h.Op(I::LoopContinue, {}));
         },
         "Loop exit outside of any loop."},
        {"ReturnValueFromVoidFunction", [](H& h) { h.Add(h.Main(), h.Op(I::Return, {h.Const(1)})); },
         "Return with a value in a function without one."},
        {"ReturnNothingFromValueFunction",
         [](H& h)
         {
             h.Main();
             auto* callee = h.AddFunction("value", AggregateType::S32);
             // The function is declared to return S32, which makes an empty Return an error; in a
             // void function it would be fine.
             h.Add(callee->MainBlock, h.Op(I::Return, {}));
             h.Add(h.Main(), h.Assign(h.Local(AggregateType::S32), h.Op(I::Call, {h.Const(1)})));
         },
         "Return without a value in a function that returns one."},
        {"CallTargetNotConstant",
         [](H& h)
         {
             h.Main();
             h.AddFunction("callee", AggregateType::Void);
             // The target comes from a local and is known only at run time, while OpFunctionCall
             // needs the id of a function fixed at generation.
             h.Add(h.Main(), h.Op(I::Call, {h.Local(AggregateType::S32)}));
         },
         "The target of a call must be a constant function index."},
    };
}

INSTANTIATE_TEST_SUITE_P(Malformed, SpecialInstructionErrors, testing::ValuesIn(ErrorCases()),
                         [](const testing::TestParamInfo<ErrorCase>& info)
                         { return std::string(info.param.Name); });

} // namespace
