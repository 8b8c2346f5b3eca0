// Word-level behaviour of instruction records, operands, literals, hashes and
// the record pool.
#include "ShaderHarness.h"

#include "Spv.Builder/BinaryWriter.h"
#include "Spv.Builder/DeterministicHashCode.h"
#include "Spv.Builder/GeneratorPool.h"
#include "Spv.Builder/Instruction.h"
#include "Spv.Builder/Literal.h"
#include "Spv.Builder/LiteralInteger.h"
#include "Spv.Builder/LiteralString.h"

#include "Quelmar.Common/Exception.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{

using namespace Spv::Builder;
using KorvaneTest::WordsOf;
using Op = Spv::Specification::Op;
using Kind = LiteralInteger::IntegerType;

// Records on their own, with a literal pool that is the thread's current one
// for the test's duration.
class RecordTest : public testing::Test
{
protected:
    // The body runs after the members are constructed, so literals_ already exists when its
    // address is registered. Literal creation throws when the thread has no current pool.
    RecordTest() { LiteralInteger::SetCurrentIntegerPool(&literals_); }
    // Runs before literals_ is destroyed, so the thread is not left pointing at a dead pool and
    // later tests on it start with none.
    ~RecordTest() override { LiteralInteger::SetCurrentIntegerPool(nullptr); }

    // The record belongs to records_, so callers must not delete it. Leaving the id at InvalidId
    // gives an unbound record, which cannot be written as an operand or result type of another.
    Instruction* Make(Op opcode, std::uint32_t id = Instruction::InvalidId, Instruction* resultType = nullptr)
    {
        Instruction* instruction = records_.Allocate();
        instruction->Set(opcode, id, resultType);
        return instruction;
    }

    // Each string sits behind its own unique_ptr, so the returned pointer stays valid when
    // strings_ grows and moves its elements.
    LiteralString* Text(std::string_view text)
    {
        strings_.push_back(std::make_unique<LiteralString>(text));
        return strings_.back().get();
    }

    // The second argument is the number of objects in a chunk. Tests that need more than 16
    // records simply make the pool add chunks.
    GeneratorPool<Instruction> records_{1, 16};
    GeneratorPool<LiteralInteger> literals_{1, 16};
    std::vector<std::unique_ptr<LiteralString>> strings_;
};

TEST_F(RecordTest, OneWordAndTypeEncodings)
{
    // The high half of the first word is the word count and the low half the opcode: 1 word,
    // opcode 0xFD. With no id and no result type, nothing follows.
    EXPECT_EQ(WordsOf(*Make(Op::OpReturn)), (std::vector<std::uint32_t>{0x000100FD}));

    Instruction* s32 = Make(Op::OpTypeInt, 7);
    s32->AddOperand(Literal(32));
    s32->AddOperand(Literal(1));
    // First word, result id and two one-word literals make 4, the same 4 that appears in the high
    // half of 0x00040015.
    EXPECT_EQ(s32->GetTotalWordCount(), 4);
    EXPECT_EQ(WordsOf(*s32), (std::vector<std::uint32_t>{0x00040015, 7, 32, 1}));
}

struct LiteralCase
{
    const char* Name;
    Literal Value;
    // The stored 64 bits may hold more than is written: Int32 -1 is sign-extended to 64 ones, yet
    // only its low 32 bits go out as one word.
    std::uint64_t Data;
    Kind ExpectedKind;
    // The words expected in the stream. Their number is also the expected WordCount of the
    // literal.
    std::vector<std::uint32_t> Words;
};

// The C++ type passed to Literal decides the kind. Enumerants and bools become Int32, and double
// is the one case here that takes two words.
TEST_F(RecordTest, LiteralConversionsFixKindWidthAndWords)
{
    const LiteralCase cases[] = {
        {"negative int", Literal(-1), 0xFFFFFFFFFFFFFFFFull, Kind::Int32, {0xFFFFFFFF}},
        {"unsigned", Literal(0x80000000u), 0x80000000ull, Kind::UInt32, {0x80000000}},
        {"float", Literal(1.0f), 0x3F800000ull, Kind::Float32, {0x3F800000}},
        {"double low word first",
         Literal(1.5),
         0x3FF8000000000000ull,
         Kind::Float64,
         {0x00000000, 0x3FF80000}},
        {"enumerant", Literal(Spv::Specification::StorageClass::Function), 7, Kind::Int32, {7}},
        {"true", Literal(true), 1, Kind::Int32, {1}},
        {"false", Literal(false), 0, Kind::Int32, {0}},
    };
    for (const LiteralCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        LiteralInteger* literal = LiteralInteger::Create(c.Value);
        EXPECT_EQ(literal->Data, c.Data);
        EXPECT_EQ(literal->Kind, c.ExpectedKind);
        EXPECT_EQ(literal->WordCount, c.Words.size());

        // The constant needs a result type with a bound id, since writing puts that id, 2, before
        // its own id, 3.
        Instruction* constant = Make(Op::OpConstant, 3, Make(Op::OpTypeFloat, 2));
        constant->AddOperand(literal);
        // Three words come before the value: first word, type id and result id. A double thus
        // gives 5 words and 0x0005002B, a float 4 words and 0x0004002B.
        std::vector<std::uint32_t> expected = {static_cast<std::uint32_t>(3 + c.Words.size()) << 16 | 0x2B, 2,
                                               3};
        expected.insert(expected.end(), c.Words.begin(), c.Words.end());
        EXPECT_EQ(WordsOf(*constant), expected);
    }
}

TEST_F(RecordTest, ReusedLiteralRecordIsFullyOverwritten)
{
    // One object per chunk, and a pool of its own instead of the fixture's, so that the allocation
    // after Clear must hand back the very same object.
    GeneratorPool<LiteralInteger> pool(1, 1);
    LiteralInteger::SetCurrentIntegerPool(&pool);
    // A double sets two words, Float64 and a Data value with high bits, so a field left over from
    // it would show in the one-word UInt32 that follows.
    LiteralInteger* wide = LiteralInteger::Create(2.0);
    pool.Clear();
    LiteralInteger* narrow = LiteralInteger::Create(5u);
    // Proves that the object was reused. Without this the checks below could pass on a fresh
    // record.
    ASSERT_EQ(wide, narrow);
    EXPECT_EQ(narrow->WordCount, 1);
    EXPECT_EQ(narrow->Kind, Kind::UInt32);
    EXPECT_EQ(narrow->Data, 5u);
}

struct StringCase
{
    const char* Text;
    std::vector<std::uint32_t> Words;
};

// Text is packed four bytes to a word, first character in the lowest byte. The terminating zero is
// mandatory, so a length divisible by four costs one more word: "abc" takes 1 and "main" takes 2.
TEST_F(RecordTest, StringsEndInZeroBytesAndFillWholeWords)
{
    // In the last case the bytes become 'a', '?', 'b', '?': one mark for the whole four-byte
    // character and one for the stray byte. Those four fill a word, so a zero word follows.
    const StringCase cases[] = {
        {"", {0x00000000}},
        {"abc", {0x00636261}},
        {"main", {0x6E69616D, 0x00000000}},
        {"GLSL.std.450", {0x4C534C47, 0x6474732E, 0x3035342E, 0x00000000}},
        // Two-byte UTF-8 character: one '?' byte.
        {"\xC3\xA9", {0x0000003F}},
        // Four-byte character in the middle, then a stray continuation byte.
        {"a\xF0\x9F\x98\x80"
         "b\x80",
         {0x3F623F61, 0x00000000}},
    };
    for (const StringCase& c : cases)
    {
        SCOPED_TRACE(c.Text);
        LiteralString* text = Text(c.Text);
        EXPECT_EQ(text->GetWordCount(), c.Words.size());
        Instruction* name = Make(Op::OpName);
        name->AddOperand(Make(Op::OpTypeVoid, 1));
        name->AddOperand(text);
        // The first word and the target id precede the string, so "main" gives 2 + 2 = 4 words and
        // 0x00040005.
        std::vector<std::uint32_t> expected = {static_cast<std::uint32_t>(2 + c.Words.size()) << 16 | 0x05,
                                               1};
        expected.insert(expected.end(), c.Words.begin(), c.Words.end());
        EXPECT_EQ(WordsOf(*name), expected);
        EXPECT_EQ(name->GetTotalWordCount(), expected.size());
    }
}

// Operands must stay contiguous for AsSpan, so on spilling the earlier ones move into the array
// together with the new one. The checks run after each addition to catch a pointer lost in such a
// move.
TEST_F(RecordTest, OperandsSpillToOverflowArrayThatDoubles)
{
    Instruction* call = Make(Op::OpFunctionCall, 100, Make(Op::OpTypeVoid, 1));
    std::vector<Instruction*> arguments;
    for (std::uint32_t i = 0; i < 12; i++)
    {
        arguments.push_back(Make(Op::OpConstant, 10 + i));
        call->AddOperand(arguments.back());
        // Five operands fit inside the record. The sixth (i = 5) needs an array of 10, and the
        // eleventh (i = 10) one of 20.
        std::size_t expectedOverflow = i < 5 ? 0 : i < 10 ? 10 : 20;
        ASSERT_EQ(call->Operands.OverflowLength(), expectedOverflow) << "after operand " << i + 1;
        std::span<IOperand* const> operands = call->Operands.AsSpan();
        ASSERT_EQ(operands.size(), i + 1);
        for (std::uint32_t j = 0; j <= i; j++)
        {
            ASSERT_EQ(operands[j], arguments[j]);
        }
    }
    std::vector<std::uint32_t> words = WordsOf(*call);
    // 12 operands after the first word, the result type id and the result id: 12 + 3 = 15.
    ASSERT_EQ(words.size(), 15u);
    EXPECT_EQ(words[0], 15u << 16 | 0x39);
    for (std::uint32_t j = 0; j < 12; j++)
    {
        EXPECT_EQ(words[3 + j], 10 + j);
    }

    // Reused from the pool, the record starts empty again.
    call->Set(Op::OpReturn);
    // Set must reset the count, or the twelve old arguments would be written after OpReturn.
    EXPECT_EQ(call->Operands.Count(), 0);
    EXPECT_EQ(WordsOf(*call), (std::vector<std::uint32_t>{0x000100FD}));
}

// Three comparisons are told apart: EqualsContent looks at operands, EqualsResultType at the
// result type's opcode and content, and Equals at ids too.
TEST_F(RecordTest, EqualityComparesIdsResultTypesAndOperandsButNotOpcode)
{
    auto intType = [&](std::uint32_t id, Literal signedness)
    {
        Instruction* type = Make(Op::OpTypeInt, id);
        type->AddOperand(Literal(32));
        type->AddOperand(signedness);
        return type;
    };
    Instruction* a = intType(Instruction::InvalidId, 1);
    Instruction* b = intType(Instruction::InvalidId, 1);
    EXPECT_TRUE(a->EqualsContent(*b));
    EXPECT_EQ(a->GetHashCodeContent(), b->GetHashCodeContent());
    // Both records are unbound, so their ids agree as InvalidId and the full comparison succeeds.
    EXPECT_TRUE(a->Equals(*b));

    // Same content, different ids.
    EXPECT_FALSE(intType(4, 1)->Equals(*intType(5, 1)));
    // The opcode takes no part in Equals.
    Instruction* other = Make(Op::OpTypeFloat);
    other->AddOperand(Literal(32));
    other->AddOperand(Literal(1));
    EXPECT_TRUE(other->Equals(*a));
    // UInt32 5 and Int32 5 differ.
    EXPECT_FALSE(intType(4, 1u)->EqualsContent(*intType(4, 1)));
    EXPECT_FALSE(LiteralInteger::Create(5u)->Equals(*LiteralInteger::Create(5)));
    // Different kinds of operand never compare equal.
    EXPECT_FALSE(LiteralInteger::Create(0)->Equals(static_cast<const IOperand&>(*Text(""))));
    EXPECT_FALSE(a->Equals(static_cast<const IOperand&>(*LiteralInteger::Create(0))));

    // Result types compare by opcode and content, whatever their ids.
    Instruction* five1 = Make(Op::OpConstant, 20, intType(8, 1));
    five1->AddOperand(Literal(5));
    // Only the ids differ from five1: 21 against 20 for the constant, and 9 against 8 for its
    // type.
    Instruction* five2 = Make(Op::OpConstant, 21, intType(9, 1));
    five2->AddOperand(Literal(5));
    Instruction* fiveUnsigned = Make(Op::OpConstant, 22, intType(10, 0));
    fiveUnsigned->AddOperand(Literal(5));
    EXPECT_TRUE(five1->EqualsResultType(*five2));
    // Records that compare equal by result type must hash alike, or a hashed lookup would miss the
    // match.
    EXPECT_EQ(five1->GetHashCodeResultType(), five2->GetHashCodeResultType());
    EXPECT_FALSE(five1->EqualsResultType(*fiveUnsigned));
    // The result types match, but the constants' own ids, 20 and 21, do not.
    EXPECT_FALSE(five1->Equals(*five2));
}

// Fixed values pin the algorithm itself, so a change that is merely self-consistent still fails.
// In the last check 0x0000000300000001 folds to 1 XOR 3 = 2, which is why it equals combining 1
// with 2.
TEST(DeterministicHashCode, MatchesReferenceVectors)
{
    EXPECT_EQ(static_cast<std::uint32_t>(DeterministicHashCode::GetHashCode("abc")), 0x7C9E7C38u);
    EXPECT_EQ(static_cast<std::uint32_t>(DeterministicHashCode::Combine(1u, 2u)), 0xF9A454C8u);
    EXPECT_EQ(static_cast<std::uint32_t>(DeterministicHashCode::Combine(std::span<IOperand* const>())),
              0x2EA331B9u);
    // A 64-bit value enters as low XOR high word.
    EXPECT_EQ(DeterministicHashCode::Combine(1u, std::uint64_t{0x0000000300000001}),
              DeterministicHashCode::Combine(1u, 2u));
}

TEST_F(RecordTest, HashesAreBuiltFromTheCombiner)
{
    LiteralInteger* literal = LiteralInteger::Create(1.5);
    // The leading 1 here and the 2 for strings below keep a number and a text from sharing a hash
    // merely because their payloads agree.
    EXPECT_EQ(literal->GetHashCode(), DeterministicHashCode::Combine(1u, literal->Data));
    LiteralString* text = Text("abc");
    // 0x7C9E7C38 is the hash of "abc" pinned in the reference vectors above.
    EXPECT_EQ(text->GetHashCode(), DeterministicHashCode::Combine(2u, 0x7C9E7C38u));

    Instruction* type = Make(Op::OpTypeFloat, 3);
    type->AddOperand(literal);
    IOperand* operands[] = {literal};
    EXPECT_EQ(type->GetHashCodeContent(), DeterministicHashCode::Combine(operands));
    // The full hash takes the opcode, the id, the result type (null as this record has none) and
    // then the content hash, in that order.
    EXPECT_EQ(type->GetHashCode(),
              DeterministicHashCode::Combine(static_cast<std::uint32_t>(Op::OpTypeFloat), 3u, nullptr,
                                             static_cast<std::uint32_t>(type->GetHashCodeContent())));
}

TEST_F(RecordTest, DiagnosticTextLabelsKnownOperands)
{
    Instruction* s32 = Make(Op::OpTypeInt);
    s32->AddOperand(Literal(32));
    s32->AddOperand(Literal(1));
    // Labels go by operand position, and each number is printed with its kind before its value.
    EXPECT_EQ(s32->ToString(), "OpTypeInt(Width: Int32 32, Signed: Int32 1)");

    Instruction* f32 = Make(Op::OpTypeFloat);
    f32->AddOperand(Literal(32));
    f32->AddOperand(Literal(7u)); // beyond the labels: unlabelled
    Instruction* one = Make(Op::OpConstant, 5, f32);
    one->AddOperand(Literal(1.0f));
    // The result type's text comes first, then the instruction. Floats print as their raw bits:
    // 1065353216 is 0x3F800000, or 1.0f.
    EXPECT_EQ(one->ToString(),
              "OpTypeFloat(Width: Int32 32, UInt32 7) OpConstant(Value: Float32 1065353216)");

    Instruction* name = Make(Op::OpName);
    name->AddOperand(s32);
    name->AddOperand(Text("x"));
    EXPECT_EQ(name->ToString(), "OpName(OpTypeInt(Width: Int32 32, Signed: Int32 1), x)");
}

// Text is built by descending through operands, so without a depth limit a chain of 100000 records
// would nest that many levels.
TEST_F(RecordTest, DiagnosticTextOfLongChainIsCut)
{
    GeneratorPool<Instruction> pool(1, 64);
    Instruction* value = pool.Allocate();
    value->Set(Op::OpUndef, 1);
    for (std::uint32_t i = 0; i < 100000; i++)
    {
        Instruction* next = pool.Allocate();
        // Id 1 belongs to the OpUndef at the bottom, so the chain's ids start at 2.
        next->Set(Op::OpSNegate, i + 2);
        next->AddOperand(value);
        value = next;
    }
    std::string text = value->ToString();
    std::string expected;
    for (int i = 0; i < Instruction::MaxTextDepth; i++)
    {
        expected += "OpSNegate(";
    }
    // One more level than MaxTextDepth is named, and its operands are replaced by dots. With a
    // limit of 2 the text would be OpSNegate(OpSNegate(OpSNegate(...))).
    expected += "OpSNegate(...)" + std::string(Instruction::MaxTextDepth, ')');
    EXPECT_EQ(text, expected);
}

struct UnboundCase
{
    const char* Name;
    Op Opcode;
    const char* Message;
};

TEST_F(RecordTest, UnboundOperandFailsWithHintAndLeavesWriterUnchanged)
{
    const UnboundCase cases[] = {
        {"label", Op::OpLabel, "Id wasn't bound to the module, please make sure to call AddLabel"},
        {"variable", Op::OpVariable,
         "Id wasn't bound to the module, please make sure to call AddLocalVariable or AddGlobalVariable"},
        {"other", Op::OpTypeInt, "Internal error"},
    };
    for (const UnboundCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Instruction* unbound = Make(c.Opcode);
        Instruction* user = Make(Op::OpBranch);
        user->AddOperand(unbound);
        BinaryWriter writer;
        // A word written beforehand makes the later length check meaningful: 4 bytes left means
        // that not even the first word of the failed instruction stayed behind.
        writer.WriteUInt32(0xAABBCCDD);
        // The hint depends on the opcode of the unbound operand, so the message must be caught and
        // compared, which EXPECT_THROW cannot do.
        try
        {
            user->Write(writer);
            FAIL() << "no error";
        }
        catch (const Quelmar::Common::InvalidOperationException& e)
        {
            EXPECT_EQ(e.Message(), c.Message);
        }
        EXPECT_EQ(writer.Length(), 4u);
    }
    // An unbound result type fails the same way.
    Instruction* constant = Make(Op::OpConstantTrue, 2, Make(Op::OpTypeBool));
    BinaryWriter writer;
    EXPECT_THROW(constant->Write(writer), Quelmar::Common::InvalidOperationException);
}

TEST_F(RecordTest, WordCountPastSixteenBitsFailsInsteadOfWrapping)
{
    // OpName: first word, target, then a string of n / 4 + 1 words.
    Instruction* name = Make(Op::OpName);
    name->AddOperand(Make(Op::OpTypeVoid, 1));
    // The longest string that fits: 4 * 65532 characters take 65532 + 1 words, and the first word
    // and target bring the total to 65535.
    std::string longest(4 * (0xFFFF - 3), 'x');
    name->AddOperand(Text(longest));
    EXPECT_EQ(name->GetTotalWordCount(), 0xFFFF);
    EXPECT_EQ(WordsOf(*name).size(), 0xFFFFu);

    name->Set(Op::OpName);
    name->AddOperand(Make(Op::OpTypeVoid, 1));
    // Four more characters add one word, giving 65536. Cut to 16 bits, that count would be written
    // as 0.
    name->AddOperand(Text(longest + "xxxx"));
    BinaryWriter writer;
    EXPECT_THROW(name->GetTotalWordCount(), Quelmar::Common::InvalidOperationException);
    EXPECT_THROW(name->Write(writer), Quelmar::Common::InvalidOperationException);
    // The count is checked before anything is emitted, so the failure leaves no partial
    // instruction.
    EXPECT_EQ(writer.Length(), 0u);
}

TEST_F(RecordTest, NullOperandIsRejected)
{
    Instruction* add = Make(Op::OpIAdd, 3, Make(Op::OpTypeInt, 1));
    EXPECT_THROW(add->AddOperand(static_cast<IOperand*>(nullptr)), Quelmar::Common::ArgumentException);
    // Fills the five places inside the record, so the second null arrives just when the operands
    // would have to spill. Both paths must refuse it.
    for (int i = 0; i < 5; i++)
    {
        add->AddOperand(Make(Op::OpConstant, 10));
    }
    EXPECT_THROW(add->AddOperand(static_cast<IOperand*>(nullptr)), Quelmar::Common::ArgumentException);
    // The rejected operand must not have been counted.
    EXPECT_EQ(add->Operands.Count(), 5);
}

TEST(LiteralInteger, CreateWithoutModuleOnThreadFails)
{
    // This test has no fixture, and clearing the pool first keeps it independent of what ran
    // earlier on this thread.
    LiteralInteger::SetCurrentIntegerPool(nullptr);
    EXPECT_THROW(LiteralInteger::Create(1), Quelmar::Common::InvalidOperationException);
}

TEST(GeneratorPool, GrowsByChunksAndRewindsWithoutAllocating)
{
    GeneratorPool<LiteralInteger> pool(1000, 200);
    EXPECT_EQ(pool.ChunkCount(), 1u);
    std::vector<LiteralInteger*> first;
    for (int i = 0; i < 200; i++)
    {
        first.push_back(pool.Allocate());
    }
    EXPECT_EQ(pool.ChunkCount(), 1u);
    // The first chunk holds exactly 200 objects, so the 201st is what forces a second chunk.
    LiteralInteger* next = pool.Allocate();
    EXPECT_EQ(pool.ChunkCount(), 2u);
    EXPECT_EQ(pool.ChunkIndex(), 1);

    // Clear only rewinds and keeps the chunks, so the same objects come back in the same order,
    // across the chunk border as well.
    pool.Clear();
    for (int i = 0; i < 200; i++)
    {
        ASSERT_EQ(pool.Allocate(), first[i]);
    }
    EXPECT_EQ(pool.Allocate(), next);
    EXPECT_EQ(pool.ChunkCount(), 2u);
    pool.Allocate();
    EXPECT_EQ(pool.ChunkCount(), 2u);
}

TEST(GeneratorPool, RejectsEmptyChunks)
{
    EXPECT_THROW(GeneratorPool<Instruction>(1, 0), Quelmar::Common::ArgumentOutOfRangeException);
    // The first argument is checked separately from the chunk size: here the size is valid and the
    // negative count alone must be refused.
    EXPECT_THROW(GeneratorPool<Instruction>(-1, 10), Quelmar::Common::ArgumentOutOfRangeException);
}

} // namespace
