/*
 * Drives a SPIR-V code generation context directly, asking it for types, constants, operand reads
 * and block labels, and checks the instructions it hands back or appends to the open function.
 * Each test builds its own fixture: the harness makes the operations and blocks, and the context
 * turns them into instructions. Where emitted code matters, a test notes the size of the function
 * code before a read and counts opcodes from there on, so earlier steps do not disturb the count.
 * Failures are pinned by exception type and, where the wording matters to a reader, by the exact
 * message.
 */
#include "SpirvTestHarness.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/CodeGenContext.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <set>

namespace
{

using namespace KorvaneTest;
using Quelmar::Graphics::Shader::ShaderStage;
using Quelmar::Graphics::Shader::CodeGen::Spirv::CodeGenContext;
using AggregateType = SpirvTestHarness::AggregateType;
using I = SpirvTestHarness::IrInstruction;
using BT = SpirvTestHarness::AstBlockType;
using Op = Spv::Specification::Op;

// A context over a harness program, with a function open so emitted code has
// somewhere to go. Nothing here is written out as a module.
// The host supports 64-bit floats unless the fixture is told otherwise.
struct ContextFixture
{
    explicit ContextFixture(bool float64 = true) : Parameters(MakeParameters(Harness, float64)) {}

    // Sets the capability before asking the harness for its parameters, so that the parameters are
    // made from a host that already has the wanted float support. It is static because the
    // constructor calls it while the fixture is still being initialised, before Context exists.
    static Quelmar::Graphics::Shader::CodeGen::CodeGenParameters MakeParameters(SpirvTestHarness& harness,
                                                                                bool float64)
    {
        harness.HostCapabilities.SupportsShaderFloat64 = float64;
        return harness.Parameters();
    }

    // The order of these three members matters: C++ initialises them as declared, the parameters
    // are made from the harness, and the context is built from both.
    SpirvTestHarness Harness{ShaderStage::Compute};
    Quelmar::Graphics::Shader::CodeGen::CodeGenParameters Parameters;
    CodeGenContext Context{Harness.Info, Parameters, nullptr, nullptr};

    std::size_t CodeSize() const { return Context.FunctionDefinitions().size(); }
    // Counts the instructions of one opcode from index `from` to the end of the function code.
    // Pass a CodeSize() taken just before the call under test, or code from earlier steps is
    // counted as well.
    int CountEmitted(Op opcode, std::size_t from) const
    {
        int count = 0;
        const auto& code = Context.FunctionDefinitions();
        for (std::size_t i = from; i < code.size(); i++)
        {
            count += code[i]->Opcode == opcode ? 1 : 0;
        }
        return count;
    }
};

TEST(CodeGenContextTests, UndefinedVectorIsANullConstant)
{
    ContextFixture f;
    auto* undefined = f.Context.GetUndefined(AggregateType::FP32 | AggregateType::Vector4);
    EXPECT_EQ(undefined->Opcode, Op::OpConstantNull);
    // An undefined operand read through Get must end in the same kind of constant as a direct
    // GetUndefined, here for another element type and size.
    EXPECT_EQ(f.Context.Get(AggregateType::S32 | AggregateType::Vector2, f.Harness.Undefined())->Opcode,
              Op::OpConstantNull);

    struct Case
    {
        AggregateType Type;
        Op Expected;
    };
    // Scalars get ordinary constants instead of a null constant: false for Bool and OpConstant for
    // the numeric types. Only the opcode is checked, not the value.
    for (Case c : {Case{AggregateType::Bool, Op::OpConstantFalse}, Case{AggregateType::FP32, Op::OpConstant},
                   Case{AggregateType::FP64, Op::OpConstant}, Case{AggregateType::U32, Op::OpConstant}})
    {
        EXPECT_EQ(f.Context.GetUndefined(c.Type)->Opcode, c.Expected);
    }
}

// Doubles are lowered to floats before code generation on a host without
// them; a 64-bit float type that still reaches the generator fails clearly
// instead of making a module the host cannot run.
TEST(CodeGenContextTests, DoublesNeedAHostWithDoubles)
{
    ContextFixture f(false);
    // Asking for a 32-bit float first shows that the missing capability affects doubles alone.
    EXPECT_EQ(f.Context.GetType(AggregateType::FP32)->Opcode, Op::OpTypeFloat);
    try
    {
        f.Context.GetUndefined(AggregateType::FP64);
        // Reached only if the call above did not throw. FAIL records the failure and returns from
        // the test, so the catch below never sees it.
        FAIL() << "no failure";
    }
    catch (const Quelmar::Common::NotImplementedException& e)
    {
        EXPECT_STREQ(e.what(), "The program uses 64-bit floats, which the host lacks; they were not lowered to "
                               "32 bits.");
    }
    // A vector of doubles is refused like the scalar, so the check cannot be passed by by asking
    // for the wider type first.
    EXPECT_THROW(f.Context.GetType(AggregateType::FP64 | AggregateType::Vector2),
                 Quelmar::Common::NotImplementedException);
}

TEST(CodeGenContextTests, ValuesMoveBetweenTypesByBitcastAndBoolRules)
{
    ContextFixture f;
    auto* add = f.Harness.Op(I::Add, {f.Harness.Const(1), f.Harness.Const(2)});

    std::size_t start = f.CodeSize();
    // The integer add is already S32, so reading it as S32 must add no conversion.
    f.Context.Get(AggregateType::S32, add);
    EXPECT_EQ(f.CountEmitted(Op::OpBitcast, start), 0);

    start = f.CodeSize();
    // U32 has the same bits but is another type in SPIR-V, so one bitcast is needed.
    f.Context.Get(AggregateType::U32, add);
    EXPECT_EQ(f.CountEmitted(Op::OpBitcast, start), 1);

    // A float tested as Bool: its bits against zero.
    auto* fadd = f.Harness.Op(I::Add | I::FP32, {f.Harness.ConstF(1), f.Harness.ConstF(2)});
    start = f.CodeSize();
    // The single bitcast turns the float's bits into an integer that OpINotEqual can compare; that
    // comparison, not the add, is what the caller receives.
    auto* asBool = f.Context.Get(AggregateType::Bool, fadd);
    EXPECT_EQ(asBool->Opcode, Op::OpINotEqual);
    EXPECT_EQ(f.CountEmitted(Op::OpBitcast, start), 1);

    // A Bool read as a float: -1/0, then reinterpreted.
    auto* less = f.Harness.Op(I::CompareLess, {f.Harness.Const(1), f.Harness.Const(2)});
    start = f.CodeSize();
    // The returned instruction shows the order: the select makes the integer first, and the
    // bitcast of it comes last.
    auto* asFloat = f.Context.Get(AggregateType::FP32, less);
    EXPECT_EQ(asFloat->Opcode, Op::OpBitcast);
    EXPECT_EQ(f.CountEmitted(Op::OpSelect, start), 1);
}

TEST(CodeGenContextTests, ConstantsAndTypes)
{
    ContextFixture f;
    // 0x3F800000 is the bit pattern of 1.0f: sign 0, exponent 127, fraction 0. As FP32 the bits
    // are reinterpreted; as FP64 the float is widened to 1.0, rather than its bits being placed in
    // a double.
    auto* one = f.Harness.Const(0x3F800000);
    auto* asFloat = f.Context.GetConstant(AggregateType::FP32, *one);
    auto* asDouble = f.Context.GetConstant(AggregateType::FP64, *one);
    // Comparing ids, not values, also shows that asking twice for one constant of one type yields
    // one declaration.
    EXPECT_EQ(asFloat->Id, f.Context.ConstantFP32(1.0f)->Id);
    EXPECT_EQ(asDouble->Id, f.Context.Constant(f.Context.TypeFP64(), 1.0)->Id);
    EXPECT_THROW(f.Context.GetConstant(AggregateType::Void, *one),
                 Quelmar::Common::InvalidOperationException);

    // A length of 0 asks for an array without a fixed size; a positive length such as 8 gives a
    // sized one.
    EXPECT_EQ(f.Context.GetType(AggregateType::FP32 | AggregateType::Array, 0)->Opcode,
              Op::OpTypeRuntimeArray);
    EXPECT_EQ(f.Context.GetType(AggregateType::FP32 | AggregateType::Array, 8)->Opcode, Op::OpTypeArray);
    EXPECT_EQ(f.Context.GetType(AggregateType::U32 | AggregateType::Vector3)->Opcode, Op::OpTypeVector);
    try
    {
        f.Context.GetType(AggregateType::Invalid);
        FAIL();
    }
    catch (const Quelmar::Common::InvalidOperationException& e)
    {
        EXPECT_STREQ(e.what(), "Invalid attribute type \"Invalid\".");
    }
}

// Every scalar and vector type is one declaration however often and in
// whatever order it is asked for, and each kind gets its own.
TEST(CodeGenContextTests, EachValueTypeIsOneDeclaration)
{
    ContextFixture f;
    CodeGenContext& c = f.Context;
    const AggregateType elements[] = {AggregateType::Bool, AggregateType::FP32, AggregateType::FP64,
                                      AggregateType::S32, AggregateType::U32};
    // Vector4 comes first so that vectors are asked for before their scalar element, which shows
    // that the result does not depend on the element being declared earlier.
    const std::pair<AggregateType, std::uint32_t> sizes[] = {{AggregateType::Vector4, 4},
                                                              {AggregateType::Scalar, 1},
                                                              {AggregateType::Vector2, 2},
                                                              {AggregateType::Vector3, 3}};
    // Gives the expected scalar through the context's own type functions, so GetType is compared
    // with an independent way to the same declaration. U32 is the one element left for the default
    // case.
    auto declared = [&](AggregateType element) {
        switch (element)
        {
        case AggregateType::Bool:
            return c.TypeBool();
        case AggregateType::FP32:
            return c.TypeFP32();
        case AggregateType::FP64:
            return c.TypeFP64();
        case AggregateType::S32:
            return c.TypeS32();
        default:
            return c.TypeU32();
        }
    };
    std::set<std::uint32_t> ids;
    for (int pass = 0; pass < 2; pass++)
    {
        for (const auto& [size, count] : sizes)
        {
            for (AggregateType element : elements)
            {
                SCOPED_TRACE(Quelmar::Common::EnumToString(element | size));
                auto* type = c.GetType(element | size);
                // SPIR-V has no vector of one component, so a count of 1 must give the bare scalar
                // type.
                auto* expected = count == 1 ? declared(element) : c.TypeVector(declared(element), count);
                EXPECT_EQ(type->Id, expected->Id);
                EXPECT_EQ(type->Opcode, count == 1 ? declared(element)->Opcode : Op::OpTypeVector);
                ids.insert(type->Id);
            }
        }
        // Five elements in four sizes make 20 ids. The second pass must leave the set at 20: a
        // type declared again would raise the number, and two kinds sharing a declaration would
        // lower it in the first pass.
        EXPECT_EQ(ids.size(), 20u) << "pass " << pass;
    }
    EXPECT_EQ(c.GetType(AggregateType::Void)->Opcode, Op::OpTypeVoid);
    EXPECT_EQ(c.GetType(AggregateType::Void)->Id, c.TypeVoid()->Id);
    // An array of a cached element type is still declared as an array.
    EXPECT_EQ(c.GetType(AggregateType::U32 | AggregateType::Vector2 | AggregateType::Array, 3)->Opcode,
              Op::OpTypeArray);
}

TEST(CodeGenContextTests, InvalidOperandKindsAreErrors)
{
    ContextFixture f;
    // A label operand holds no value, so reading it must fail with the name of its kind in the
    // message.
    auto* label = f.Harness.Info.NodeArena().New<SpirvTestHarness::AstOperand>(
        Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType::Label, 0);
    try
    {
        f.Context.Get(AggregateType::S32, label);
        FAIL();
    }
    catch (const Quelmar::Common::InvalidOperationException& e)
    {
        EXPECT_STREQ(e.what(), "Invalid operand type \"Label\".");
    }
    // An operation without a value read as an operand.
    auto* comment = f.Harness.Op(I::Copy, {f.Harness.Const(0)});
    EXPECT_THROW(f.Context.Get(AggregateType::S32, comment), Quelmar::Common::NotImplementedException);
    // A local nobody declared.
    auto* local = f.Harness.Local(AggregateType::S32);
    EXPECT_THROW(f.Context.Get(AggregateType::S32, local), Quelmar::Common::KeyNotFoundException);
    // One whose slot, left from another function, names a place this
    // function gave another local.
    auto* other = f.Harness.Local(AggregateType::S32);
    f.Context.Locals.emplace_back(other, nullptr);
    // Slot 0 is within Locals, but the entry there belongs to `other`. A bounds check alone would
    // accept it; the entry's operand has to be compared with the one asked for.
    local->GeneratorSlot = 0;
    EXPECT_THROW(f.Context.Get(AggregateType::S32, local), Quelmar::Common::KeyNotFoundException);
}

TEST(CodeGenContextTests, BlockLabelsAreMadeAheadOfTheirEntries)
{
    ContextFixture f;
    auto* block = f.Harness.Main();
    // A branch may need the label before the block is entered, so it can be asked for early.
    // Entering the block must then place that same label rather than a new one.
    auto* next = f.Context.GetNextLabel(block);
    f.Context.EnterBlock(block);
    EXPECT_EQ(f.Context.FunctionDefinitions().back(), next);
    auto* second = f.Context.GetNextLabel(block);
    EXPECT_NE(second, next);
    // A SPIR-V block has to end in a terminator before the next label, so the first entry is
    // closed by a branch to the second.
    f.Context.Branch(second);
    f.Context.EnterBlock(block);
    EXPECT_EQ(f.Context.FunctionDefinitions().back(), second);
    EXPECT_EQ(f.Context.GetBlockStateLazy(block).EntryCount, 2);
}

TEST(CodeGenContextTests, LoopExitsOutsideALoopAreErrors)
{
    ContextFixture f;
    auto* main = f.Harness.Main();
    auto* ifBlock = f.Harness.Block(main, BT::If, f.Harness.Const(1));
    f.Context.EnterBlock(main);
    // The search for a loop starts from CurrentBlock, so the test sets it by hand. Above this If
    // there is only the main block, and both lookups must throw.
    f.Context.CurrentBlock = ifBlock;
    EXPECT_THROW(f.Context.GetLoopBreakLabel(), Quelmar::Common::InvalidOperationException);
    EXPECT_THROW(f.Context.GetLoopContinueLabel(), Quelmar::Common::InvalidOperationException);

    auto* loop = f.Harness.Block(main, BT::DoWhile, f.Harness.Const(0));
    auto* nested = f.Harness.Block(loop, BT::If, f.Harness.Const(1));
    f.Context.CurrentBlock = nested;
    // From the inner If the search climbs past a block that is no loop and stops at the DoWhile.
    EXPECT_EQ(f.Context.GetEnclosingLoop(), loop);
    // Leaving the loop means going on in its parent, so the break target is the next label of
    // main.
    EXPECT_EQ(f.Context.GetLoopBreakLabel(), f.Context.GetNextLabel(main));
}

} // namespace
