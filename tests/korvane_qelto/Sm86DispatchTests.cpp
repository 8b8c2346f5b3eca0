// The opcode table of the sm86 lowering: which of the 4096 opcodes reach a
// handler, which emit nothing, and which fail.
#include "LoweringHandlerTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace AmpereTest;
using namespace AmpereTest::Expected;

namespace
{

const std::string NotLowered = "opcode not lowered yet";

// Rows of texture sampling, queries and fetches, surfaces, half precision,
// matrix emulation and warp-level instructions.
const std::set<std::uint32_t> TextureWarpHalfRows = {
    0x361, 0xb60, 0xf60,                                           // Tex
    0x36a, 0xb69, 0xf69,                                           // Tmml
    0xf66, 0x370,                                                  // TldBindless, TxqBindless
    0x230, 0x430, 0x630, 0x231, 0x431, 0x631, 0x831, 0xa31, 0x232, // Half
    0x832, 0xa32,                                                  //
    0x234, 0x434, 0x240, 0x840,                                    // Hsetp2, Hmnmx2
    0x23c, 0x23a, 0x83b,                                           // Hmma, Movm, Ldsm
    0x23e, 0x43e, 0x83e, 0xa3e, 0xc3e,                             // F2fp
    0x822, 0x3c4, 0x3a1,                                           // Fswzadd, Redux, Match
    0x389, 0x589, 0x989, 0xf89,                                    // Shfl
    0x806, 0x886,                                                  // Vote
    0xb66, 0xb63, 0xb6c, 0xb6f,                                    // Tld, Tld4, Txd, Txq
    0xb97, 0xb9b, 0x593, 0x59f,                                    // SurfaceAccess, Suatom, Sured
};

// Rows with a handler of their own.
const std::set<std::uint32_t> HandledRows = {
    // Moves and the uniform datapath.
    0x202,
    0x802,
    0xa02,
    0xc02,
    0x882,
    0xc82,
    0xab9,
    0x287,
    0x28c,
    0x290,
    0x291,
    0x292,
    0x296,
    0x299,
    0x2a4,
    0x2a5,
    0x499,
    0x4a4,
    0x887,
    0x88c,
    0x890,
    0x891,
    0x892,
    0x896,
    0x899,
    0x89c,
    0x8a4,
    0x8a5,
    0xa8c,
    0xa90,
    0xa92,
    0xaa4,
    // Floating point, compares and selects.
    0x221,
    0x421,
    0x621,
    0x821,
    0xa21,
    0xc21,
    0xe21,
    0x220,
    0x420,
    0x620,
    0x820,
    0xa20,
    0xc20,
    0x223,
    0x423,
    0x623,
    0x823,
    0xa23,
    0xc23,
    0xe23,
    0x209,
    0x409,
    0x609,
    0x809,
    0xa09,
    0xc09,
    0x20a,
    0x40a,
    0x60a,
    0x80a,
    0xa0a,
    0xc0a,
    0x20b,
    0x40b,
    0x60b,
    0x80b,
    0xa0b,
    0xc0b,
    0x20c,
    0x40c,
    0x60c,
    0x80c,
    0xa0c,
    0xc0c,
    0x207,
    0x807,
    0xa07,
    0xc07,
    0x208,
    0x808,
    0xa08,
    0xc08,
    0x308,
    0x908,
    0xb08,
    0xd08,
    0x307,
    0xb07,
    0x245,
    0x845,
    0xa45,
    0xc45,
    // Integer arithmetic, logic and shifts.
    0x210,
    0x410,
    0x610,
    0x810,
    0xa10,
    0xc10,
    0x224,
    0x424,
    0x624,
    0x824,
    0xa24,
    0xc24,
    0xe24,
    0x225,
    0x227,
    0x625,
    0x825,
    0x827,
    0xa27,
    0x213,
    0xa13,
    0xc13,
    0x212,
    0x812,
    0xa12,
    0xc12,
    0x217,
    0x817,
    0xa17,
    0xc17,
    0x219,
    0x419,
    0x619,
    0x819,
    0xa19,
    0xc19,
    0x211,
    0x811,
    0xa11,
    0xc11,
    // Attributes, special registers, task and mesh buffers.
    0x321,
    0x322,
    0x326,
    0x805,
    0x919,
    0x9c3,
    0x3c2,
    0x923,
    0x927,
    // Conversions, bit and predicate instructions.
    0x243,
    0x305,
    0x905,
    0xb05,
    0xd05,
    0x306,
    0xb06,
    0xd06,
    0x216,
    0x416,
    0x616,
    0x816,
    0xa16,
    0xc16,
    0x300,
    0xd00,
    0x301,
    0x309,
    0xd09,
    0x81a,
    0x81c,
    0x803,
    0x804,
    0x2bd,
    0x2be,
    0x2bf,
    0x883,
    // Indexed loads and the barrier.
    0xabb,
    0x526,
    0xb1d,
    // Memory and atomics.
    0xb82,
    0x381,
    0x981,
    0x386,
    0x986,
    0x387,
    0x987,
    0x983,
    0x388,
    0x984,
    0x988,
    0x38c,
    0xf8c,
    0x3a8,
    0x9a8,
    0x3a9,
    0x98e,
    // Control flow.
    0x944,
    0x947,
    0x949,
    0x958,
    0x94d,
    0x950,
    0x95b,
};

// Markers and hints lowered to nothing.
const std::set<std::uint32_t> SilentRows = {0x918, 0x91a, 0x941, 0x942, 0x945, 0x948, 0x9ab};
constexpr std::uint32_t MembarRow = 0x992;

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The failure text of one instruction, or "" when it lowers.
std::string Outcome(const Insn& insn, std::vector<std::uint64_t>* words = nullptr)
{
    try
    {
        const Lowered lowered = LowerProgram({insn});
        if (words != nullptr)
        {
            *words = lowered.Words;
        }
        return "";
    }
    catch (const AmpereLowering::LoweringException& e)
    {
        return e.Message();
    }
}

// Every one of the 4096 opcodes, with all other fields clear: rows with a
// handler reach it (they lower or fail with the handler's own text), silent
// rows emit nothing, and every other opcode fails with the table's text.
TEST(Sm86DispatchTest, EveryOpcodeFollowsItsRow)
{
    ASSERT_EQ(TextureWarpHalfRows.size() + HandledRows.size() + SilentRows.size() + 1, 253u)
        << "the table has 253 rows";
    for (std::uint32_t op = 0; op < 0x1000; ++op)
    {
        SCOPED_TRACE(::testing::Message() << "op 0x" << std::hex << op);
        std::vector<std::uint64_t> words;
        const std::string outcome = Outcome(Sm86(op), &words);
        if (HandledRows.contains(op) || TextureWarpHalfRows.contains(op))
        {
            EXPECT_FALSE(EndsWith(outcome, NotLowered)) << outcome;
        }
        else if (SilentRows.contains(op))
        {
            EXPECT_EQ(outcome, "");
            EXPECT_TRUE(words.empty()) << HexWords(words);
        }
        else if (op == MembarRow)
        {
            EXPECT_EQ(outcome, "");
        }
        else
        {
            EXPECT_TRUE(EndsWith(outcome, "]: " + NotLowered)) << outcome;
        }
    }
}

// The texture, surface, half-precision, matrix and warp rows reach their
// handlers: stray mode bits fail with the handler's own text, which names
// the opcode.
TEST(Sm86DispatchTest, TextureWarpHalfRowsRejectStrayFieldsWithTheirOwnText)
{
    for (const std::uint32_t op : TextureWarpHalfRows)
    {
        const Insn insn = Sm86(op).Rd(4).Ra(2).Rb(6).Rc(8).Bits(72, 24, 0xe1f0a5);
        const std::string text = Outcome(insn);
        EXPECT_FALSE(text.empty()) << std::hex << op;
        EXPECT_FALSE(EndsWith(text, "]: " + NotLowered)) << std::hex << op << ": " << text;
        EXPECT_NE(text.find(") op " + korvane_qelto::AmpereLowering::Hex(op, 3) + " ["), std::string::npos)
            << text;
    }
}

// Of the form-7 opcodes only FADD, FFMA and IMAD are lowered.
TEST(Sm86DispatchTest, OnlyThreeFormSevenOpcodesAreLowered)
{
    // FADD R1 := R2 + UR4 in form 7 (second source UR4 in bits 32-39).
    ExpectLowersTo({"fadd form 7",
                    Sm86(0xe21).Rd(1).Ra(2).Rc(3).Rb(4),
                    {Encode(&InstEmit::FaddR).Rd(1).Ra(2).Rb(4 + 4)}});
    ExpectFailsWith({"fmul form 7", Sm86(0xe20).Rd(1).Ra(2).Rc(3).Rb(4), NotLowered});
    ExpectFailsWith({"lea form 2", Sm86(0x411).Rd(1).Ra(2).Rc(3), NotLowered});
}

// The silent rows emit nothing whatever their guard and fields, and take no
// instruction-map room: the next instruction starts where they do.
TEST(Sm86DispatchTest, SilentRowsEmitNothing)
{
    for (const std::uint32_t op : SilentRows)
    {
        SCOPED_TRACE(::testing::Message() << "op 0x" << std::hex << op);
        const Lowered lowered =
            LowerProgram({Sm86(op).Guard(3, true).Rd(9).Ra(7).Bits(64, 32, 0xffffffff), Exit()});
        EXPECT_EQ(lowered.InstructionMap[0], lowered.InstructionMap[1]);
        EXPECT_EQ(lowered.Words, (std::vector<std::uint64_t>{Encode(&InstEmit::Exit).Ccc(15)}));
    }
}

// MEMBAR becomes MEMBAR at level 1 with predicate PT, whatever its guard.
TEST(Sm86DispatchTest, MembarIsOneUnguardedWord)
{
    const std::uint64_t membar = Encode(&InstEmit::Membar).Bits(8, 2, 1);
    EXPECT_EQ(membar, 0xef98000000070100u);
    ExpectLowersTo({"membar", Sm86(0x992), {membar}});
    ExpectLowersTo({"guarded membar", Sm86(0x992).Guard(2, true).Bits(64, 32, 0x12345), {membar}});
}

// A uniform IMAD.WIDE is lowered by the vector IMAD.WIDE handler on the
// host registers of the uniform registers, and its failures name the vector
// opcode.
TEST(Sm86DispatchTest, UniformImadWideReachesTheVectorHandler)
{
    // UIMAD.WIDE.U32 UR4, UR6, UR8, UR10: the register fields name R8 at
    // most, so FirstFree is 10 and URn lives in R(10 + n).
    const Insn uniform = Sm86(0x2a5).Rd(4).Ra(6).Rb(8).Rc(10).Bits(81, 3, 7).Bits(87, 4, 15);
    const Lowered lowered = LowerProgram({uniform});
    ASSERT_EQ(lowered.FirstFree, 10);
    const Insn vector = Sm86(0x225).Rd(14).Ra(16).Rb(18).Rc(20).Bits(81, 3, 7).Bits(87, 4, 15);
    EXPECT_EQ(lowered.Words, LowerWords(vector)) << HexWords(lowered.Words);
    EXPECT_EQ(lowered.Words.size(), 6u);

    const std::string text =
        LoweringFailure({Sm86(0x2a5).Rd(5).Ra(6).Rb(8).Rc(10).Bits(81, 3, 7).Bits(87, 4, 15)});
    EXPECT_TRUE(EndsWith(text, "]: IMAD.WIDE destination pair")) << text;
    EXPECT_NE(text.find(") op 225 ["), std::string::npos) << text;
}

} // namespace
