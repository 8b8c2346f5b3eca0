/*
 * Checks which IR operations the emitter helpers append, by comparing a text dump of the context's
 * operation list with the expected lines. A helper call adds its operations in order and usually
 * returns the new destination operand, which later calls take as a source. Some tests also look at
 * the links between operands and operations, or at fields of texture operations. The last test
 * covers the labels that tie block addresses to branch targets.
 */
#include "support/IrDump.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <gtest/gtest.h>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Quelmar::Graphics::Shader::Decoders::Register;
using Quelmar::Graphics::Shader::Decoders::RegisterType;

namespace
{

class EmitterOpsTest : public ::testing::Test
{
protected:
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};
    EmitterContext context_;
    // Shared by the whole test, so a local keeps its number from one operation to the next and the
    // lines can refer to each other.
    KorvaneTest::IrDump dump_;

    std::string Dump()
    {
        std::string text;
        for (Operation* operation : context_.Operations())
        {
            text += dump_.Node(operation) + "\n";
        }
        return text;
    }
};

TEST_F(EmitterOpsTest, OperationsAppendInCallOrderWithNewLocals)
{
    Operand* a = OperandHelper::Local();
    Operand* b = OperandHelper::Const(2);
    Operand* sum = IAdd(context_, a, b);
    Operand* cmp = ICompareLessUnsigned(context_, sum, b);
    Operand* fp = FPFusedMultiplyAdd(context_, a, a, sum, Instruction::FP64);
    Operand* neg = FPNegate(context_, fp, Instruction::FP32);
    IAbsolute(context_, neg);
    FPSwizzleAdd(context_, a, a, 0x5A);
    // The 3 is stored as the operation's index, not as a source, so the dump shows it in brackets.
    Ballot(context_, cmp, 3);
    // Locals are numbered in text order, destinations first.
    EXPECT_EQ(Dump(), "%0 = Add %1, 2\n"
                      "%2 = CompareLessU32 %0, 2\n"
                      "%3 = FusedMultiplyAdd.FP64 %1, %1, %0\n"
                      "%4 = Negate.FP32 %3\n"
                      "%5 = Absolute %4\n"
                      "%6 = SwizzleAdd %1, %1, 90\n"
                      "%7 = Ballot [3] %2\n");
    EXPECT_EQ(sum->Assignment, context_.Operations()[0]);
    // Uses counts operations, not source slots: `a` fills five slots, one in the add and two each
    // in the fused multiply-add and the swizzle, but has three users.
    EXPECT_EQ(a->Uses.Count(), 3u);
}

// General register 255 and predicate 7 are RZ and PT, whose value is fixed, so a write to them is
// dropped when it is emitted. The copy to R4 shows that ordinary registers still get theirs.
TEST_F(EmitterOpsTest, CopyToRzOrPtAppendsNothing)
{
    Operand* value = OperandHelper::Local();
    Copy(context_, OperandHelper::Register(Register(255, RegisterType::General)), value);
    Copy(context_, OperandHelper::Register(Register(7, RegisterType::Predicate)), value);
    EXPECT_EQ(context_.OperationsCount(), 0);
    Copy(context_, OperandHelper::Register(Register(4, RegisterType::General)), value);
    EXPECT_EQ(Dump(), "R4 = Copy %0\n");
}

// A 32-bit clamp takes its bounds as plain constants, with 1065353216 being the bits of 1.0f.
// Constants are 32 bits wide, so the 64-bit form first packs 0.0 and 1.0 from low and high words.
// That adds three operations to the first one, hence 4.
TEST_F(EmitterOpsTest, SaturateAndDoubleConstants)
{
    Operand* a = OperandHelper::Local();
    FPSaturate(context_, a, Instruction::FP32);
    EXPECT_EQ(context_.OperationsCount(), 1);
    FPSaturate(context_, a, Instruction::FP64);
    EXPECT_EQ(context_.OperationsCount(), 4);
    EXPECT_EQ(Dump(), "%0 = Clamp.FP32 %1, 0, 1065353216\n"
                      "%2 = PackDouble2x32 0, 0\n"
                      "%3 = PackDouble2x32 0, 1072693248\n"
                      "%4 = Clamp.FP64 %1, %2, %3\n");
}

TEST_F(EmitterOpsTest, StoresLeaveANullArrayIndexOut)
{
    Operand* v = OperandHelper::Local();
    Store(context_, StorageKind::Output, IoVariable::Position, nullptr, OperandHelper::Const(1), v);
    Store(context_, StorageKind::Output, IoVariable::Position, OperandHelper::Const(2), OperandHelper::Const(1), v);
    Store(context_, StorageKind::LocalMemory, 3, OperandHelper::Const(4), v);
    // A null index takes no source slot at all, so the component and the value move up by one.
    // Code that reads sources by position has to allow for both layouts.
    EXPECT_EQ(context_.Operations()[0]->SourcesCount(), 3);
    EXPECT_EQ(context_.Operations()[1]->SourcesCount(), 4);
    EXPECT_EQ(Dump(), "Store.Output 23, 1, %0\n"
                      "Store.Output 23, 2, 1, %0\n"
                      "Store.LocalMemory 3, 4, %0\n");
}

TEST_F(EmitterOpsTest, LoadsAtomicsBranchesAndShuffles)
{
    Operand* a = OperandHelper::Local();
    Load(context_, StorageKind::ConstantBuffer, 0, OperandHelper::Const(2), OperandHelper::Const(1));
    Load(context_, StorageKind::GlobalMemory, a, a);
    AtomicAdd(context_, StorageKind::StorageBuffer, 5, a, a, a);
    AtomicCompareAndSwap(context_, StorageKind::SharedMemory, a, a, a, a);
    Operand* label = OperandHelper::Label();
    // A branch makes no new value; it returns the label it was given, which sits in the
    // destination slot while the condition is a source.
    EXPECT_EQ(BranchIfTrue(context_, label, a), label);
    auto [value, valid] = ShuffleXor(context_, a, OperandHelper::Const(1), OperandHelper::Const(31));
    EXPECT_NE(value, valid);
    // Both results come from a single operation with two destinations, so either one leads back to
    // it.
    EXPECT_EQ(value->Assignment, valid->Assignment);
    EXPECT_EQ(Dump(), "%0 = Load.ConstantBuffer 0, 2, 1\n"
                      "%1 = Load.GlobalMemory %2, %2\n"
                      "%3 = AtomicAdd.StorageBuffer 5, %2, %2, %2\n"
                      "%4 = AtomicCompareAndSwap.SharedMemory %2, %2, %2, %2\n"
                      "L0 = BranchIfTrue %2\n"
                      "%5, %6 = ShuffleXor %2, 1, 31\n");
}

TEST_F(EmitterOpsTest, TextureOperationsCarryTheirFields)
{
    Operand* coordinate = OperandHelper::Local();
    Operand* sources[] = {coordinate};
    Operand* size = TextureQuerySize(context_, SamplerType::Texture2D, TextureFlags::None, SetBindingPair{0, 4}, 1,
                                     sources);
    ImageStore(context_, SamplerType::Texture2D, TextureFormat::R32Uint, TextureFlags::Bindless, SetBindingPair{0, 5},
               sources);
    // The cast yields null for another kind of node, so the assert has to come before the fields
    // are read.
    auto* query = NodeCast<TextureOperation>(size->Assignment);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->Format, TextureFormat::Unknown);
    EXPECT_EQ(query->Index, 1);
    // No sampler binding was passed, and -1 marks that. Likewise the query takes no format and
    // reports Unknown.
    EXPECT_EQ(query->SamplerBinding, -1);
    auto* store = NodeCast<TextureOperation>(context_.Operations()[1]);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->Format, TextureFormat::R32Uint);
    EXPECT_EQ(store->Binding, 5);
    EXPECT_EQ(store->DestsCount(), 0);
}

TEST_F(EmitterOpsTest, BlockLabelsAreSharedAndIndirectTargetsCheckTheirSelector)
{
    // A branch may need the label of a block that has not been entered yet. The label is created
    // on the first request, and entering the block then marks that same operand.
    Operand* early = context_.EnsureBlockLabel(0x40).Label;
    context_.EnterBlock(0x40);
    EXPECT_EQ(context_.Operations()[0]->Dest(), early);
    EXPECT_EQ(context_.OperationsCount(), 1) << "a plain block gets only its label";

    Operand* selector = OperandHelper::Local();
    // Has to be set before the block is entered, since entering is what emits the check: if the
    // selector is not 3, control goes on to the block at 0xC0.
    context_.SetIndirectBranchTarget(0x80, selector, 3, 0xC0);
    context_.EnterBlock(0x80);
    Operand* next = context_.EnsureBlockLabel(0xC0).Label;
    EXPECT_EQ(Dump(), "L0 = MarkLabel\n"
                      "L1 = MarkLabel\n"
                      "%0 = CompareEqual %1, 3\n"
                      "L2 = BranchIfFalse %0\n");
    // Asking for the label of 0xC0 after the branch was emitted gives back the operand the branch
    // already holds, so both sides agree whichever comes first.
    EXPECT_EQ(context_.Operations()[3]->Dest(), next);
}

} // namespace
