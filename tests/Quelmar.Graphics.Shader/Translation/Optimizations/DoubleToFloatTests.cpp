#include "support/FakeGpuAccessor.h"
#include "support/IrDump.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/DoubleToFloat.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Optimizer.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Optimizations::DoubleToFloat;

namespace
{

class DoubleToFloatTest : public ::testing::Test
{
protected:
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};
    // Slot 0 is the program's own function.
    std::vector<Function*> functions_{nullptr};
    HelperFunctionManager manager_{functions_, ShaderStage::Compute};
    EmitterContext context_;

    Operand* Word(std::int32_t index)
    {
        return Load(context_, StorageKind::LocalMemory, 1, OperandHelper::Const(index));
    }
    void Observe(std::int32_t index, Operand* value)
    {
        Store(context_, StorageKind::LocalMemory, 0, OperandHelper::Const(index), value);
    }

    // The emitted operations as one function, rewritten by the pass.
    Function* Lower()
    {
        context_.Add(NewOperation(Instruction::Return, nullptr, {}));
        ControlFlowGraph graph = ControlFlowGraph::Create(context_.Operations());
        functions_[0] = Quelmar::Common::New<Function>(graph.Blocks, "main", false, 0, 0);
        for (BasicBlock* block : graph.Blocks)
        {
            DoubleToFloat::RunPass(&manager_, *block);
        }
        return functions_[0];
    }

    static std::vector<Operation*> OperationsOf(const Function& function)
    {
        std::vector<Operation*> operations;
        for (BasicBlock* block : function.Blocks)
        {
            for (INode* node : block->Operations)
            {
                if (auto* operation = NodeCast<Operation>(node))
                {
                    operations.push_back(operation);
                }
            }
        }
        return operations;
    }
};

TEST_F(DoubleToFloatTest, RewritesEachFormOfDouble)
{
    Operand* lo = Word(0);
    Operand* hi = Word(1);
    Operand* d = PackDouble2x32(context_, lo, hi);
    Operand* sum = FPAdd(context_, d, d, Instruction::FP64);
    Operand* widened = FP32ConvertToFP64(context_, Word(2));
    Operand* narrowed = FP64ConvertToFP32(context_, sum);
    Operand* integer = FP64ConvertToS32(context_, widened);
    Operand* high = UnpackDouble2x32(context_, sum, 1);
    Operand* low = UnpackDouble2x32(context_, sum, 0);
    Operand* other = PackDouble2x32(context_, high, low);
    Observe(0, narrowed);
    Observe(1, integer);
    Observe(2, FPCompareLess(context_, other, d, Instruction::FP64));
    Function* function = Lower();

    ASSERT_EQ(functions_.size(), 3u) << "one helper of each kind";
    const std::int32_t toFloat = 1, toDouble = 2;
    EXPECT_EQ(functions_[toFloat]->Name, "ConvertDoubleToFloat");
    EXPECT_EQ(functions_[toDouble]->Name, "ConvertFloatToDouble");

    KorvaneTest::IrDump dump;
    std::vector<Operation*> ops = OperationsOf(*function);
    std::vector<Operation*> rewritten;
    for (Operation* op : ops)
    {
        if (op->Inst != Instruction::Load && op->Inst != Instruction::Store &&
            op->Inst != Instruction::Return)
        {
            rewritten.push_back(op);
        }
    }
    const std::string text = dump.Function(*function);
    ASSERT_EQ(rewritten.size(), 9u) << text;

    auto isCall = [](Operation* op, std::int32_t id, Operand* dest, std::vector<Operand*> arguments)
    {
        if (op->Inst != Instruction::Call || op->Dest() != dest ||
            op->SourcesCount() != 1 + (int)arguments.size() ||
            op->GetSource(0)->Type != OperandType::Constant || op->GetSource(0)->Value != id)
        {
            return false;
        }
        for (std::size_t i = 0; i < arguments.size(); i++)
        {
            if (arguments[i] && op->GetSource(static_cast<std::int32_t>(i + 1)) != arguments[i])
            {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(isCall(rewritten[0], toFloat, d, {lo, hi})) << text;
    EXPECT_EQ(rewritten[1]->Inst, Instruction::Add | Instruction::FP32) << text;
    EXPECT_EQ(rewritten[2]->Inst, Instruction::Copy) << text;
    EXPECT_EQ(rewritten[3]->Inst, Instruction::Copy) << text;
    EXPECT_EQ(rewritten[4]->Inst, Instruction::ConvertFP32ToS32) << text;
    // Index 1: the low word goes to a fresh local, the high one to the
    // unpack's destination, and the other way round for index 0.
    EXPECT_TRUE(isCall(rewritten[5], toDouble, nullptr, {sum, nullptr, high})) << text;
    EXPECT_NE(rewritten[5]->GetSource(2), high);
    EXPECT_EQ(rewritten[5]->GetSource(2)->Type, OperandType::LocalVariable);
    EXPECT_TRUE(isCall(rewritten[6], toDouble, nullptr, {sum, low, nullptr})) << text;
    EXPECT_EQ(rewritten[6]->GetSource(3)->Type, OperandType::LocalVariable);
    EXPECT_TRUE(isCall(rewritten[7], toFloat, other, {high, low})) << text;
    EXPECT_EQ(rewritten[8]->Inst, Instruction::CompareLess | Instruction::FP32) << text;
    // The unpacks' destinations are no longer assigned by the removed nodes.
    EXPECT_EQ(high->Assignment, nullptr);
    EXPECT_EQ(low->Assignment, nullptr);
    EXPECT_EQ(d->Assignment, rewritten[0]);
}

TEST_F(DoubleToFloatTest, AProgramWithoutDoubleWordsGetsNoHelper)
{
    Observe(0, FPAdd(context_, Word(0), Word(1), Instruction::FP32));
    Observe(1,
            FP64ConvertToFP32(context_, FPMultiply(context_, FP32ConvertToFP64(context_, Word(2)),
                                                   FP32ConvertToFP64(context_, Word(3)), Instruction::FP64)));
    Lower();
    EXPECT_EQ(functions_.size(), 1u);
}

// Double arithmetic on hosts without doubles computes what the same steps
// in float compute on the host, and hands doubles back in their guest
// layout.
TEST_F(DoubleToFloatTest, ComputesInFloatWhatTheHostComputes)
{
    Operand* x = PackDouble2x32(context_, Word(0), Word(1));
    Operand* y = PackDouble2x32(context_, Word(2), Word(3));
    Operand* sum = FPAdd(context_, x, y, Instruction::FP64);
    Operand* product = FPMultiply(context_, sum, y, Instruction::FP64);
    Operand* quotient = FPDivide(context_, product, x, Instruction::FP64);
    Observe(0, UnpackDouble2x32(context_, quotient, 0));
    Observe(1, UnpackDouble2x32(context_, quotient, 1));
    Observe(2, FP64ConvertToS32(context_, quotient));
    Observe(3, FP64ConvertToFP32(context_, sum));
    Observe(4, FPCompareLess(context_, x, y, Instruction::FP64));
    Operand* fromInteger = IConvertS32ToFP64(context_, Word(4));
    Observe(5, UnpackDouble2x32(context_, fromInteger, 1));
    Lower();

    std::mt19937_64 random(77);
    std::uniform_real_distribution<double> values(-1000.0, 1000.0);
    KorvaneTest::IrInterpreter interpreter;
    for (int i = 0; i < 2000; i++)
    {
        double a = values(random), b = values(random);
        if (i == 0)
        {
            a = 1e300; // out of the float's range: infinity
        }
        std::int32_t n = static_cast<std::int32_t>(random() % 2000000) - 1000000;
        std::uint64_t ab = std::bit_cast<std::uint64_t>(a), bb = std::bit_cast<std::uint64_t>(b);
        const std::uint32_t inputs[] = {static_cast<std::uint32_t>(ab), static_cast<std::uint32_t>(ab >> 32),
                                        static_cast<std::uint32_t>(bb), static_cast<std::uint32_t>(bb >> 32),
                                        static_cast<std::uint32_t>(n)};
        interpreter.SetMemoryWords(StorageKind::LocalMemory, 1, inputs);
        interpreter.RunFunctions(functions_, 0);

        float fa = static_cast<float>(a), fb = static_cast<float>(b);
        float fsum = fa + fb;
        float fquotient = fsum * fb / fa;
        std::uint64_t expected = std::bit_cast<std::uint64_t>(static_cast<double>(fquotient));
        auto word = [&](std::int32_t index)
        { return interpreter.MemoryWord(StorageKind::LocalMemory, 0, index); };
        ASSERT_EQ(word(0), static_cast<std::uint32_t>(expected)) << a << " " << b;
        ASSERT_EQ(word(1), static_cast<std::uint32_t>(expected >> 32)) << a << " " << b;
        if (std::fabs(fquotient) < 2.0e9f)
        {
            ASSERT_EQ(static_cast<std::int32_t>(word(2)), static_cast<std::int32_t>(fquotient))
                << a << " " << b;
        }
        ASSERT_EQ(word(3), std::bit_cast<std::uint32_t>(fsum)) << a << " " << b;
        ASSERT_EQ(word(4), fa < fb ? KorvaneTest::IrInterpreter::True : 0u) << a << " " << b;
        ASSERT_EQ(word(5),
                  static_cast<std::uint32_t>(
                      std::bit_cast<std::uint64_t>(static_cast<double>(static_cast<float>(n))) >> 32))
            << n;
    }
    EXPECT_EQ(interpreter.UndefinedShifts(), 0);
}

// The optimizer lowers doubles only for a host without them.
TEST_F(DoubleToFloatTest, RunsOnlyWhereTheHostLacksDoubles)
{
    for (bool hostHasDoubles : {true, false})
    {
        SCOPED_TRACE(hostHasDoubles ? "host with doubles" : "host without doubles");
        functions_.assign(1, nullptr);
        EmitterContext context;
        Operand* sum =
            FPAdd(context, PackDouble2x32(context, OperandHelper::Const(0), OperandHelper::Const(0x3FF00000)),
                  PackDouble2x32(context, OperandHelper::Const(0), OperandHelper::Const(0x40000000)),
                  Instruction::FP64);
        Store(context, StorageKind::LocalMemory, 0, OperandHelper::Const(0),
              UnpackDouble2x32(context, sum, 1));
        context.Add(NewOperation(Instruction::Return, nullptr, {}));
        ControlFlowGraph graph = ControlFlowGraph::Create(context.Operations());
        functions_[0] = Quelmar::Common::New<Function>(graph.Blocks, "main", false, 0, 0);

        KorvaneTest::FakeGpuAccessor accessor;
        accessor.SupportsShaderFloat64 = hostHasDoubles;
        ResourceManager resources(ShaderStage::Compute, accessor, ResourceReservations());
        ShaderDefinitions definitions(ShaderStage::Compute, 1, 1, 1);
        FeatureFlags features = FeatureFlags::None;
        TransformContext transform;
        transform.HelperFunctionManager = &manager_;
        transform.Blocks = graph.Blocks;
        transform.Definitions = &definitions;
        transform.ResourceManager = &resources;
        transform.GpuAccessor = &accessor;
        transform.GraphicsApi = 1;
        transform.TargetLanguage = TargetLanguage::Spirv;
        transform.Stage = ShaderStage::Compute;
        transform.UsedFeatures = &features;
        Optimizations::Optimizer::RunPass(transform);

        int doubles = 0, calls = 0;
        for (Operation* operation : OperationsOf(*functions_[0]))
        {
            doubles += (operation->Inst & ~Instruction::Mask) == Instruction::FP64 ||
                               operation->Inst == Instruction::PackDouble2x32 ||
                               operation->Inst == Instruction::UnpackDouble2x32
                           ? 1
                           : 0;
            calls += operation->Inst == Instruction::Call ? 1 : 0;
        }
        EXPECT_EQ(doubles, hostHasDoubles ? 4 : 0);
        EXPECT_EQ(calls, hostHasDoubles ? 0 : 3);
        EXPECT_EQ(functions_.size(), hostHasDoubles ? 1u : 3u);

        // 1.0 + 2.0 = 3.0 either way: high word 0x40080000.
        KorvaneTest::IrInterpreter interpreter;
        interpreter.RunFunctions(functions_, 0);
        EXPECT_EQ(interpreter.MemoryWord(StorageKind::LocalMemory, 0, 0), 0x40080000u);
    }
}

} // namespace
