#include "support/EmitterHarness.h"
#include "support/IrDump.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/Dominance.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Optimizer.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/XmadOptimizer.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/Ssa.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Decoders::Register;
using Decoders::RegisterType;
using Instructions::InstEmit;
using KorvaneTest::Encode;

namespace
{

constexpr std::uint32_t RZ = 255;
// The local memory the result register is stored to.
constexpr std::int32_t ResultMemory = 15;

// MOV Rd, c[0][word]: the inputs a (R1), b (R2) and c (R6).
std::uint64_t In(std::uint32_t rd, std::uint32_t word)
{
    return Encode(&InstEmit::MovC).Rd(rd).Cbuf(0, word);
}

// XMAD Rd, Ra, Rb, Rc with the fields the multiply sequences use.
KorvaneTest::GuestWordEncoder Xmad(std::uint32_t rd, std::uint32_t ra, std::uint32_t rb, std::uint32_t rc)
{
    return Encode(&InstEmit::XmadR).Rd(rd).Ra(ra).Rb(rb).Rc(rc);
}

// The guest's 32 x 32-bit multiplication into R5: t0 = a.low * b.low + c;
// t1 = a.low * b.high, merged with b; R5 = shl16(a.high * t1.high) + t0 +
// shl16(t1) (Cbcc).
std::vector<std::uint64_t> Multiply32(std::uint32_t addend)
{
    return {Xmad(3, 1, 2, addend), Xmad(4, 1, 2, RZ).Bit(35).Bit(37),
            Xmad(5, 1, 4, 3).Bit(35).Bit(36).Bits(50, 3, 4).Bit(53)};
}

// a * 1000 into R5: low x immediate, then high x immediate shifted, plus it.
std::vector<std::uint64_t> MultiplyByImmediate(std::uint32_t imm)
{
    return {Encode(&InstEmit::XmadI).Rd(3).Ra(1).Bits(20, 16, imm).Rc(RZ),
            Encode(&InstEmit::XmadI).Rd(5).Ra(1).Bits(20, 16, imm).Rc(3).Bit(36).Bit(53)};
}

struct XmadCase
{
    const char* Name;
    std::vector<std::uint64_t> Words;
    // Integer Multiply and Add operations left by the optimizer.
    int Multiplies;
    int Adds;
    // The guest's result from a, b and c; null when only before and after
    // are compared (the sequence is no multiplication).
    std::function<std::uint32_t(std::uint32_t, std::uint32_t, std::uint32_t)> Product;
};

std::vector<XmadCase> Cases()
{
    std::vector<std::uint64_t> signedB = Multiply32(RZ);
    signedB[0] = Xmad(3, 1, 2, RZ).Bit(49);
    std::vector<std::uint64_t> highFirst = Multiply32(RZ);
    highFirst[0] = Xmad(3, 1, 2, RZ).Bit(35);
    std::vector<std::uint64_t> rewritten = Multiply32(RZ);
    // a changes between the first and second XMAD.
    rewritten.insert(rewritten.begin() + 1, Encode(&InstEmit::IaddR).Rd(1).Ra(1).Rb(6));
    std::vector<std::uint64_t> twice = Multiply32(RZ);
    std::vector<std::uint64_t> second = {Xmad(7, 5, 6, RZ), Xmad(8, 5, 6, RZ).Bit(35).Bit(37),
                                         Xmad(5, 5, 8, 7).Bit(35).Bit(36).Bits(50, 3, 4).Bit(53)};
    twice.insert(twice.end(), second.begin(), second.end());

    // The guest's form of `p ? a * b : r`: P0 = c != 0 guards each XMAD. The
    // registers written hold values before, so that a skipped XMAD leaves
    // a defined one.
    std::vector<std::uint64_t> predicated = {In(3, 2), In(4, 1), In(5, 0),
                                             Encode(&InstEmit::IsetpI)
                                                 .DestPred(0)
                                                 .DestPredInv(7)
                                                 .Ra(6)
                                                 .SImm20(0)
                                                 .SrcPred(7)
                                                 .Bit(48)
                                                 .Bits(49, 3, 5)};
    for (std::uint64_t word : Multiply32(RZ))
    {
        predicated.push_back((word & ~(0xFull << 16)) | (0ull << 16));
    }
    std::vector<std::uint64_t> mixedPredicates = predicated;
    // The last XMAD under !P0: the sequence is no multiplication.
    mixedPredicates.back() |= 1ull << 19;

    // b read from the constant buffer by the first two XMADs: each reads
    // it anew.
    std::vector<std::uint64_t> constantB = {
        Encode(&InstEmit::XmadC).Rd(3).Ra(1).Cbuf(0, 1).Rc(RZ),
        Encode(&InstEmit::XmadC).Rd(4).Ra(1).Cbuf(0, 1).Rc(RZ).Bit(52).Bit(56),
        Xmad(5, 1, 4, 3).Bit(35).Bit(36).Bits(50, 3, 4).Bit(53)};

    // As guest compilers write a * b + c with b in the constant buffer: b
    // is also moved to a register, which the second and third XMADs split.
    std::vector<std::uint64_t> swapped = {In(0, 1), Encode(&InstEmit::XmadC).Rd(3).Ra(1).Cbuf(0, 1).Rc(6),
                                          Xmad(4, 0, 1, RZ).Bit(35).Bit(37),
                                          Xmad(5, 0, 4, 3).Bit(35).Bit(36).Bits(50, 3, 4).Bit(53)};

    return {
        {"32x32, zero addend", Multiply32(RZ), 1, 0, [](auto a, auto b, auto) { return a * b; }},
        {"32x32, register addend", Multiply32(6), 1, 1, [](auto a, auto b, auto c) { return a * b + c; }},
        {"32x32, b from the constant buffer", constantB, 1, 0, [](auto a, auto b, auto) { return a * b; }},
        {"32x32, operands swapped after the first", swapped, 1, 1,
         [](auto a, auto b, auto c) { return a * b + c; }},
        {"32x32 twice, chained", twice, 2, 0, [](auto a, auto b, auto c) { return a * b * c; }},
        {"register times 1000", MultiplyByImmediate(1000), 1, 0,
         [](auto a, auto, auto) { return a * 1000u; }},
        {"register times 0xFFFF", MultiplyByImmediate(0xFFFF), 1, 0,
         [](auto a, auto, auto) { return a * 0xFFFFu; }},
        {"32x32, every XMAD under one predicate", predicated, 1, 0, nullptr},
        {"32x32, predicates differ", mixedPredicates, 3, -1, nullptr},
        {"signed B", signedB, 3, -1, nullptr},
        {"high half of B first", highFirst, 3, -1, nullptr},
        {"a written between the XMADs", rewritten, 3, -1, nullptr},
    };
}

// The whole optimisation sequence on the function, as for a compute
// program.
void RunOptimizer(Function& function, KorvaneTest::EmitterHarness& harness)
{
    ShaderDefinitions definitions(ShaderStage::Compute, 1, 1, 1);
    FeatureFlags features = FeatureFlags::None;
    TransformContext context;
    context.Blocks = function.Blocks;
    context.Definitions = &definitions;
    context.ResourceManager = &harness.Resources();
    context.GpuAccessor = &harness.Accessor;
    context.GraphicsApi = 1;
    context.TargetLanguage = TargetLanguage::Spirv;
    context.Stage = ShaderStage::Compute;
    context.UsedFeatures = &features;
    Optimizations::Optimizer::RunPass(context);
}

// The word the function stores as its result, with these words in the
// constant buffer.
std::uint32_t RunOnWords(Function& function, std::span<const std::uint32_t> words)
{
    KorvaneTest::IrInterpreter interpreter;
    interpreter.SetConstantBufferWords(0, words);
    Function* functions[] = {&function};
    interpreter.RunFunctions(functions, 0);
    return interpreter.MemoryWord(StorageKind::LocalMemory, ResultMemory, 0);
}

class XmadOptimizerTest : public ::testing::TestWithParam<XmadCase>
{
protected:
    KorvaneTest::EmitterHarness harness_;

    // The program as emitted, with R5 stored to memory before the return,
    // as one function.
    Function* Emit(const std::vector<std::uint64_t>& body)
    {
        std::vector<std::uint64_t> words = {In(1, 0), In(2, 1), In(6, 2)};
        words.insert(words.end(), body.begin(), body.end());
        harness_.Emit(std::span<const std::uint64_t>(words));
        std::vector<Operation*> code;
        for (Operation* operation : harness_.Operations())
        {
            if (operation->Inst == Instruction::Return)
            {
                EmitterContext observer;
                Store(observer, StorageKind::LocalMemory, ResultMemory, OperandHelper::Const(0),
                      OperandHelper::Register(Register(5, RegisterType::General)));
                code.insert(code.end(), observer.Operations().begin(), observer.Operations().end());
            }
            code.push_back(operation);
        }
        graph_.emplace(ControlFlowGraph::Create(code));
        return Quelmar::Common::New<Function>(graph_->Blocks, "main", false, 0, 0);
    }

    void Optimize(Function& function)
    {
        Dominance::FindDominators(*graph_);
        Dominance::FindDominanceFrontiers(graph_->Blocks);
        Ssa::Rename(graph_->Blocks);
        RunOptimizer(function, harness_);
    }

    static std::uint32_t Run(Function& function, std::uint32_t a, std::uint32_t b, std::uint32_t c)
    {
        const std::uint32_t inputs[] = {a, b, c};
        return RunOnWords(function, inputs);
    }

    static int Count(const Function& function, Instruction inst)
    {
        int count = 0;
        for (BasicBlock* block : function.Blocks)
        {
            for (INode* node : block->Operations)
            {
                auto* operation = NodeCast<Operation>(node);
                count += operation && operation->Inst == inst ? 1 : 0;
            }
        }
        return count;
    }

    std::optional<ControlFlowGraph> graph_;
};

TEST_P(XmadOptimizerTest, SequencesBecomeOneMultiplyAndKeepTheirValue)
{
    const XmadCase& test = GetParam();
    Function* function = Emit(test.Words);

    std::mt19937 random(1234);
    const std::uint32_t edges[] = {0, 1, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678};
    std::vector<std::array<std::uint32_t, 3>> inputs;
    for (std::uint32_t a : edges)
    {
        for (std::uint32_t b : edges)
        {
            inputs.push_back({a, b, static_cast<std::uint32_t>(random())});
        }
    }
    for (int i = 0; i < 200; i++)
    {
        // c is also a predicate: zero in a quarter of the runs.
        inputs.push_back({static_cast<std::uint32_t>(random()), static_cast<std::uint32_t>(random()),
                          i % 4 == 0 ? 0u : static_cast<std::uint32_t>(random())});
    }
    std::vector<std::uint32_t> before;
    for (const auto& [a, b, c] : inputs)
    {
        before.push_back(Run(*function, a, b, c));
        if (test.Product)
        {
            ASSERT_EQ(before.back(), test.Product(a, b, c)) << std::hex << a << " " << b << " " << c;
        }
    }

    Optimize(*function);
    KorvaneTest::IrDump dump;
    const std::string text = dump.Function(*function);
    EXPECT_EQ(Count(*function, Instruction::Multiply), test.Multiplies) << text;
    if (test.Adds >= 0)
    {
        EXPECT_EQ(Count(*function, Instruction::Add), test.Adds) << text;
        // Nothing of the halves is left.
        EXPECT_EQ(Count(*function, Instruction::ShiftLeft) + Count(*function, Instruction::ShiftRightU32) +
                      Count(*function, Instruction::BitwiseAnd) + Count(*function, Instruction::BitwiseOr),
                  0)
            << text;
    }
    for (std::size_t i = 0; i < inputs.size(); i++)
    {
        const auto& [a, b, c] = inputs[i];
        ASSERT_EQ(Run(*function, a, b, c), before[i]) << std::hex << a << " " << b << " " << c << "\n"
                                                      << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, XmadOptimizerTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<XmadCase>& info)
                         {
                             std::string name;
                             for (const char* p = info.param.Name; *p; p++)
                             {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// A program built operation by operation: r1 = a, r2 = b and r5 = 0 from
// the constant buffer, then the caller's code, then r5 stored to memory.
// The first XMAD's product goes to r3, the merged middle one to r4.
class HandBuiltXmads
{
public:
    HandBuiltXmads()
    {
        // Emitting sets up the harness's resources and arena; the program
        // itself is built below.
        harness_.Emit({In(1, 0)});
        Copy(e, R(1), OperandHelper::Cbuf(0, 0));
        Copy(e, R(2), OperandHelper::Cbuf(0, 1));
        Copy(e, R(5), C(0));
    }

    static Operand* R(int index) { return OperandHelper::Register(Register(index, RegisterType::General)); }
    static Operand* C(std::int32_t value) { return OperandHelper::Const(value); }
    Operand* Lo(Operand* x) { return BitwiseAnd(e, x, C(0xFFFF)); }
    Operand* Hi(Operand* x) { return ShiftRightU32(e, x, C(16)); }
    Operand* Shl16(Operand* x) { return ShiftLeft(e, x, C(16)); }

    // r3 = lo(r1) * lo(r2).
    void LowTimesLow() { Copy(e, R(3), IMultiply(e, Lo(R(1)), Lo(R(2)))); }

    // r4 = merge(lo(r1) * hi(r2), r2); r5 = shl16(hi(r1) * hi(r4)) + r3 +
    // shl16(r4).
    void LaterXmads()
    {
        Copy(e, R(4), BitwiseOr(e, Lo(IMultiply(e, Lo(R(1)), Hi(R(2)))), Shl16(R(2))));
        Copy(e, R(5), IAdd(e, Shl16(IMultiply(e, Hi(R(1)), Hi(R(4)))), IAdd(e, R(3), Shl16(R(4)))));
    }

    void Label(Operand* label) { e.Add(NewOperation(Instruction::MarkLabel, label, {})); }

    // Ends the program and puts it in SSA form.
    Function* Finish()
    {
        Store(e, StorageKind::LocalMemory, ResultMemory, C(0), R(5));
        e.Add(NewOperation(Instruction::Return, nullptr, {}));
        graph_.emplace(ControlFlowGraph::Create(e.Operations()));
        Dominance::FindDominators(*graph_);
        Dominance::FindDominanceFrontiers(graph_->Blocks);
        Ssa::Rename(graph_->Blocks);
        function_ = Quelmar::Common::New<Function>(graph_->Blocks, "main", false, 0, 0);
        return function_;
    }

    // The result for these constant-buffer words.
    std::uint32_t Run(std::span<const std::uint32_t> words) const { return RunOnWords(*function_, words); }

    void Optimize() { RunOptimizer(*function_, harness_); }

    std::string Dump() const
    {
        KorvaneTest::IrDump dump;
        return dump.Function(*function_);
    }

    EmitterContext e;

private:
    KorvaneTest::EmitterHarness harness_;
    std::optional<ControlFlowGraph> graph_;
    Function* function_ = nullptr;
};

// Runs the program on each set of constant-buffer words before and after
// the optimizer and compares.
void ExpectSameResultsOptimized(HandBuiltXmads& program, std::span<const std::vector<std::uint32_t>> inputs)
{
    std::vector<std::uint32_t> before;
    for (const std::vector<std::uint32_t>& words : inputs)
    {
        before.push_back(program.Run(words));
    }
    program.Optimize();
    const std::string text = program.Dump();
    for (std::size_t i = 0; i < inputs.size(); i++)
    {
        EXPECT_EQ(program.Run(inputs[i]), before[i]) << "input " << i << "\n" << text;
    }
}

// In a loop body, a register read by the first XMAD before it is written
// and by the later ones after is two values: the loop header's phi (last
// iteration's value) and the new one. The sequence is no multiplication of
// either, even though the body is entered on the same condition as the
// back edge that feeds the phi. With `retest`, the body tests the loop
// condition again after the write, so that the later XMADs sit in a block
// of their own after the one that feeds the phi.
class XmadOptimizerLoopTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(XmadOptimizerLoopTest, RegisterRewrittenInLoopBodyIsNoMultiplication)
{
    const bool retest = GetParam();
    HandBuiltXmads program;
    EmitterContext& e = program.e;
    auto r = HandBuiltXmads::R;
    auto c = HandBuiltXmads::C;
    Copy(e, r(7), c(0));
    Operand* head = OperandHelper::Label();
    Operand* exit = OperandHelper::Label();
    program.Label(head);
    BranchIfFalse(e, exit, ICompareLess(e, r(7), c(2)));
    program.LowTimesLow();
    Copy(e, r(1), IAdd(e, r(1), OperandHelper::Cbuf(0, 2)));
    if (retest)
    {
        BranchIfFalse(e, exit, ICompareLess(e, r(7), c(2)));
    }
    program.LaterXmads();
    Copy(e, r(7), IAdd(e, r(7), c(1)));
    e.Add(NewOperation(Instruction::Branch, head, {}));
    program.Label(exit);
    program.Finish();

    const std::vector<std::uint32_t> inputs[] = {
        {0x12345678, 0x9ABCDEF0, 0x10000}, {0xFFFF, 0x10001, 0x30000}, {7, 0x20003, 0x50000}};
    ExpectSameResultsOptimized(program, inputs);
}

INSTANTIATE_TEST_SUITE_P(Shapes, XmadOptimizerLoopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? std::string("ConditionRetested") : std::string("OneBlockBody"); });

// The later XMADs read a register that a first branch on p guards and a
// second one, on q, inside the not-taken path, does not: with p and q both
// false the register is rewritten. The block of the later XMADs is entered
// on p false as well, but that does not make the register a: the block
// entered on p false first ends in a branch of its own, so the register's
// phi also takes the rewritten value there.
TEST(XmadOptimizerBranchTest, ValueOfAPathThatBranchesAgainIsNotTakenForTheRegister)
{
    HandBuiltXmads program;
    EmitterContext& e = program.e;
    auto r = HandBuiltXmads::R;
    auto c = HandBuiltXmads::C;
    Operand* p = ICompareNotEqual(e, BitwiseAnd(e, OperandHelper::Cbuf(0, 2), c(1)), c(0));
    Operand* q = ICompareNotEqual(e, BitwiseAnd(e, OperandHelper::Cbuf(0, 2), c(2)), c(0));
    program.LowTimesLow();
    Operand* rewrite = OperandHelper::Label();
    Operand* join = OperandHelper::Label();
    Operand* exit = OperandHelper::Label();
    BranchIfTrue(e, rewrite, p);
    Copy(e, r(1), OperandHelper::Cbuf(0, 0));
    BranchIfTrue(e, join, q);
    program.Label(rewrite);
    Copy(e, r(1), IAdd(e, r(1), OperandHelper::Cbuf(0, 3)));
    program.Label(join);
    BranchIfTrue(e, exit, p);
    program.LaterXmads();
    program.Label(exit);
    program.Finish();

    // p and q false (the register rewritten), q alone true, p true.
    const std::vector<std::uint32_t> inputs[] = {
        {0x12345678, 0x9ABCDEF0, 0, 0x10001}, {0x12345678, 0x9ABCDEF0, 2, 0x10001},
        {0x12345678, 0x9ABCDEF0, 1, 0x10001}};
    ExpectSameResultsOptimized(program, inputs);
}

// The immediate form multiplies by the constant itself.
TEST(XmadOptimizerShapeTest, ImmediateSequenceMultipliesByTheConstant)
{
    KorvaneTest::EmitterHarness harness;
    std::vector<std::uint64_t> words = {In(1, 0)};
    for (std::uint64_t word : MultiplyByImmediate(1000))
    {
        words.push_back(word);
    }
    harness.Emit(std::span<const std::uint64_t>(words));
    ControlFlowGraph graph = ControlFlowGraph::Create(harness.Operations());
    Dominance::FindDominators(graph);
    Dominance::FindDominanceFrontiers(graph.Blocks);
    Ssa::Rename(graph.Blocks);
    for (BasicBlock* block : graph.Blocks)
    {
        Optimizations::XmadOptimizer::RunPass(*block);
    }
    int multiplies = 0;
    for (BasicBlock* block : graph.Blocks)
    {
        for (INode* node : block->Operations)
        {
            auto* operation = NodeCast<Operation>(node);
            if (operation && operation->Inst == Instruction::Multiply &&
                operation->GetSource(1)->Type == OperandType::Constant &&
                operation->GetSource(1)->Value == 1000 &&
                operation->GetSource(0)->Type == OperandType::LocalVariable)
            {
                multiplies++;
            }
        }
    }
    EXPECT_EQ(multiplies, 1);
}

} // namespace
