/*
 * Runs the shader decoder on small hand-built guest programs and checks the functions, blocks,
 * edges, push and pop links, jump tables and attribute summaries it produces. Code and LongProgram
 * lay the instruction words out in memory order, and DecodeRun hands them to a fake accessor and
 * calls Decoder::Decode. Tests then compare the text from DumpBlocks, the accessor's recorded
 * calls and notes, or, for programs too large to write out by hand, the blocks against the words
 * themselves through CompareWithCode. Constant buffer 1 has to be filled before Decode is called,
 * because jump tables are read from it while decoding runs.
 */
#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/Block.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"
#include "Quelmar.Graphics.Shader/Decoders/Decoder.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"
#include "Quelmar.Graphics.Shader/Decoders/PushOpInfo.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Decoders;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using Quelmar::Graphics::Shader::Translation::FeatureFlags;
using namespace KorvaneTest;

namespace
{

// An instruction placed by Code; a target makes it a branch-like word whose
// offset Code fills in from its address.
struct Inst
{
    // The encoded instruction. With a target set, Code replaces its branch offset, so whatever
    // offset the encoder left in it does not matter.
    std::uint64_t Word;
    // An absolute byte address in the program, not an offset. Without a value the word goes into
    // the program unchanged.
    std::optional<std::uint64_t> Target;
};

// Ties an instruction to the byte address it is placed at. Addresses are multiples of 8, and tests
// keep clear of multiples of 32, because Code would put the instruction over the scheduling word
// there.
struct At
{
    std::uint64_t Address;
    Inst Op;
};

// Sits at 0x00, 0x20, 0x40 and so on, which is why the first instruction of the test programs is
// at 0x08 and 0x18 is followed by 0x28.
constexpr std::uint64_t SchedulingWord = 0x001F'8000'FC00'07E0;

// Takes a plain word, so an encoder chain such as Exit() can be passed directly and converts on
// the way in.
Inst Op(std::uint64_t word)
{
    return Inst{word, std::nullopt};
}

// The target may lie outside the program, even in front of it: a negative number cast to unsigned
// wraps, and the subtraction in Code wraps it back into a small negative offset.
Inst To(std::uint64_t word, std::uint64_t target)
{
    return Inst{word, target};
}

// Words up to the last placed instruction: scheduling words in the first
// slot of every 32-byte group, NOP wherever nothing is placed.
std::vector<std::uint64_t> Code(std::initializer_list<At> ops)
{
    // Exclusive end of the program in bytes. An EXIT at 0x08 gives 0x10, so two words: the
    // scheduling word and the EXIT. The list need not be sorted by address.
    std::uint64_t end = 0;
    for (const At& at : ops)
    {
        end = std::max(end, at.Address + 8);
    }
    std::vector<std::uint64_t> words(end / 8);
    for (std::size_t i = 0; i < words.size(); i++)
    {
        // Four words of 8 bytes make one 32-byte group, so indices 0, 4, 8 and so on take the
        // scheduling word. Gaps that a test leaves therefore decode as NOPs rather than as stray
        // data.
        words[i] = i % 4 == 0 ? SchedulingWord : Encode(InstName::Nop).Word();
    }
    for (const At& at : ops)
    {
        std::uint64_t word = at.Op.Word;
        if (at.Op.Target)
        {
            // Branch offsets count from the word after the branch. A branch at 0x08 to 0x18 gets
            // 0x18 - 0x08 - 8 = 8; one at 0x18 to 0x10 gets -0x10, which the unsigned subtraction
            // yields once it is cast to signed.
            const auto offset = static_cast<std::int64_t>(*at.Op.Target - at.Address - 8);
            word = GuestWordEncoder(word).BranchOffset(static_cast<std::int32_t>(offset)).Word();
        }
        words.at(at.Address / 8) = word;
    }
    return words;
}

// Condition-code test T: the decoder takes BRA and EXIT as conditional
// without it.
GuestWordEncoder Bra()
{
    return Encode(InstName::Bra).Ccc(15);
}
GuestWordEncoder BraIf()
{
    // Predicate 0 is not known while decoding, so the branch keeps both ways out: the dumps show
    // the fall-through block first and the target second.
    return Bra().Guard(0);
}
GuestWordEncoder Exit()
{
    return Encode(InstName::Exit).Ccc(15);
}
// BRK, CONT or SYNC with test T: without it the pop is conditional.
GuestWordEncoder Pop(InstName name)
{
    return Encode(name).Ccc(15);
}

// IMNMX.U32 Rd, Ra, imm, PT: the table-index clamp.
GuestWordEncoder Clamp(std::uint32_t rd, std::uint32_t ra, std::uint32_t imm)
{
    // The immediate is the highest index, not the count: 7 means a table of eight entries. The
    // decoder takes the table's size from it.
    return Encode(&InstEmit::ImnmxI).Rd(rd).Ra(ra).Imm20(imm).SrcPred(7);
}
GuestWordEncoder ShiftLeft(std::uint32_t rd, std::uint32_t ra, std::uint32_t imm)
{
    // In the table pattern the shift is by 2, which turns an index into the byte offset of a
    // 32-bit entry: index 3 becomes 12.
    return Encode(&InstEmit::ShlI).Rd(rd).Ra(ra).Imm20(imm);
}
GuestWordEncoder LoadConstant(std::uint32_t rd, std::uint32_t ra, std::uint32_t offset,
                              std::uint32_t slot = 1)
{
    // The byte offset takes the 16 bits from bit 20, the buffer slot the 5 bits from bit 36. Slot
    // 1 is the default because that is the buffer jump tables are read from; another slot breaks
    // the pattern.
    return Encode(InstName::Ldc).Rd(rd).Ra(ra).Bits(20, 16, offset).Bits(36, 5, slot);
}

// Lays 32-bit values out as little-endian bytes, the form in which the fake constant buffer holds
// table entries: 0x18 becomes 18 00 00 00.
std::vector<std::uint8_t> Words32(std::initializer_list<std::uint32_t> values)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t value : values)
    {
        for (int i = 0; i < 4; i++)
        {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    return bytes;
}

// One decode with its own arena, accessor and definitions.
class DecodeRun
{
public:
    // The stage matters for the attribute tests, where the same word can count in one stage and
    // not in another. Control-flow tests use the compute default.
    explicit DecodeRun(ShaderStage stage = ShaderStage::Compute) : definitions(MakeDefinitions(stage)) {}

    // Decodes the words at address 0, or behind a zero header of startAddress bytes.
    DecodedProgram Decode(const std::vector<std::uint64_t>& code, std::uint64_t startAddress = 0)
    {
        // startAddress must be a multiple of 8, or the division drops the rest and the code lands
        // in front of the address given to the decoder. A header of 80 bytes becomes ten zero
        // words.
        std::vector<std::uint64_t> words(startAddress / 8, 0);
        words.insert(words.end(), code.begin(), code.end());
        accessor.SetCodeWords(std::move(words));
        return Decoder::Decode(definitions, accessor, startAddress);
    }

    // Must stay declared in front of the scope that refers to it: members are built in this order
    // and destroyed in the reverse one, so the scope ends before the arena does.
    Quelmar::Common::Arena arena;
    Quelmar::Common::ArenaScope scope{arena};
    FakeGpuAccessor accessor;
    // Input and output both: Decode takes it along and sets its indexed-attribute flags, which
    // AttributeUsesAndFeatures reads back after the run.
    Translation::ShaderDefinitions definitions;
};

// A program and the dump it must give. In a dump line, start..end is the block with its end
// exclusive, the brackets hold its instructions, "->" lists successors and "<-" predecessors.
// "push 0x8=>0x30" is a push at 0x8 consumed by block 0x30, with nothing behind the arrow if no
// block consumes it. "sync 0x8:0" says that the block pops the push at 0x8 and knows it by number
// 0.
struct DumpCase
{
    const char* Name;
    std::vector<std::uint64_t> Code;
    // Contents of constant buffer 1, empty for programs without a jump table.
    std::vector<std::uint8_t> C1;
    const char* Expected;
};

// Covers the shapes of control flow one by one: fall-through, calls, splits, conditional pops,
// nested pushes and jump tables. The expected text also fixes the order of edges and consumers, so
// a change to the order in which blocks are visited can show up here.
TEST(DecoderTest, BlocksOfSmallPrograms)
{
    // Jump-table targets are the BRX's own target plus an entry. In the split-block case the BRX
    // aims at 0x40, so entries 0x08 and 0x10 lead to 0x48 and 0x50; the base itself is a
    // scheduling word and gets no block, since no entry is zero.
    const DumpCase cases[] = {
        {"a program that exits at once has one block without successors",
         Code({{0x08, Op(Exit())}}),
         {},
         "function 0x0\n"
         "  0x0..0x10 [Exit]\n"},
        {"a conditional branch to the next instruction lists the next block twice",
         Code({{0x08, To(BraIf(), 0x10)}, {0x10, Op(Exit())}}),
         {},
         "function 0x0\n"
         "  0x0..0x10 [Bra] -> 0x10 0x10\n"
         "  0x10..0x18 [Exit] <- 0x0 0x0\n"},
        {"a call falls through; the callee decodes the shared code into blocks of its own",
         Code({{0x08, To(Encode(InstName::Cal), 0x18)}, {0x10, To(Bra(), 0x18)}, {0x18, Op(Exit())}}),
         {},
         "function 0x0\n"
         "  0x0..0x10 [Cal] -> 0x10\n"
         "  0x10..0x18 [Bra] -> 0x18 <- 0x0\n"
         "  0x18..0x20 [Exit] <- 0x10\n"
         "function 0x18 callers 0x0\n"
         "  0x18..0x20 [Exit]\n"},
        {"a branch into a filled block splits it, and the moved edges leave from the back part",
         Code({{0x08, Op(Encode(InstName::Nop))}, {0x18, To(BraIf(), 0x10)}, {0x28, Op(Exit())}}),
         {},
         "function 0x0\n"
         "  0x0..0x10 [Nop] -> 0x10\n"
         "  0x10..0x20 [Nop Bra] -> 0x20 0x10 <- 0x10 0x0\n"
         "  0x20..0x30 [Exit] <- 0x10\n"},
        {"a block on the scheduling word in front of an existing block is empty",
         Code({{0x08, To(BraIf(), 0x28)}, {0x10, To(BraIf(), 0x20)}, {0x18, Op(Exit())}, {0x28, Op(Exit())}}),
         {},
         "function 0x0\n"
         "  0x0..0x10 [Bra] -> 0x10 0x28\n"
         "  0x10..0x18 [Bra] -> 0x18 0x20 <- 0x0\n"
         "  0x18..0x20 [Exit] <- 0x10\n"
         "  0x20..0x28 [] <- 0x10\n"
         "  0x28..0x30 [Exit] <- 0x0\n"},
        {"a branch guarded by !PT is conditional",
         Code({{0x08, To(Bra().Guard(7, true), 0x18)}, {0x10, Op(Exit())}, {0x18, Op(Exit())}}),
         {},
         "function 0x0\n"
         "  0x0..0x10 [Bra] -> 0x10 0x18\n"
         "  0x10..0x18 [Exit] <- 0x0\n"
         "  0x18..0x20 [Exit] <- 0x0\n"},
        {"BRA and EXIT with a condition-code test other than T are conditional",
         Code({{0x08, To(Encode(InstName::Bra).Ccc(2), 0x18)},
               {0x10, Op(Encode(InstName::Exit).Ccc(0))},
               {0x18, Op(Exit())}}),
         {},
         "function 0x0\n"
         "  0x0..0x10 [Bra] -> 0x10 0x18\n"
         "  0x10..0x18 [Exit] -> 0x18 <- 0x0\n"
         "  0x18..0x20 [Exit] <- 0x0 0x10\n"},
        {"a pop with a condition-code test other than T runs on to the next block",
         Code({{0x08, To(Encode(InstName::Pbk), 0x28)},
               {0x10, Op(Encode(InstName::Brk).Ccc(10))},
               {0x18, Op(Exit())},
               {0x28, Op(Exit())}}),
         {},
         "function 0x0\n"
         "  0x0..0x18 [Pbk Brk] -> 0x18 0x28 push 0x8=>0x0 sync 0x8:0\n"
         "  0x18..0x20 [Exit] <- 0x0\n"
         "  0x28..0x30 [Exit] <- 0x0\n"},
        {"a BRK reached from a PBK consumes it and continues at its target",
         Code({{0x08, To(Encode(InstName::Pbk), 0x48)},
               {0x10, To(Bra(), 0x30)},
               {0x30, Op(Pop(InstName::Brk))},
               {0x48, Op(Exit())}}),
         {},
         "function 0x0\n"
         "  0x0..0x18 [Pbk Bra] -> 0x30 push 0x8=>0x30\n"
         "  0x30..0x38 [Brk] -> 0x48 <- 0x0 sync 0x8:0\n"
         "  0x48..0x50 [Exit] <- 0x30\n"},
        {"a BRK pops a PBK pushed after an SSY; the SSY's walk goes on at the PBK target to its SYNC",
         Code({{0x08, To(Encode(InstName::Ssy), 0x48)},
               {0x10, To(Encode(InstName::Pbk), 0x38)},
               {0x18, Op(Pop(InstName::Brk))},
               {0x38, Op(Pop(InstName::Sync))},
               {0x48, Op(Exit())}}),
         {},
         "function 0x0\n"
         "  0x0..0x20 [Ssy Pbk Brk] -> 0x38 push 0x8=>0x38 push 0x10=>0x0 sync 0x10:0\n"
         "  0x38..0x40 [Sync] -> 0x48 <- 0x0 sync 0x8:0\n"
         "  0x48..0x50 [Exit] <- 0x38\n"},
        {"a BRK with only an SSY pending consumes nothing",
         Code({{0x08, To(Encode(InstName::Ssy), 0x28)},
               {0x10, Op(Pop(InstName::Brk))},
               {0x28, Op(Exit())}}),
         {},
         "function 0x0\n"
         "  0x0..0x18 [Ssy Brk] push 0x8=>\n"
         "  0x28..0x30 [Exit]\n"},
        // The SYNC's block is filled (reached from 0x68) before the block on
        // the scheduling word in front of it, which is left empty and without
        // edges; the guest still runs through it into the SYNC.
        {"a pop behind an empty block on a scheduling word consumes the push",
         Code({{0x08, To(BraIf(), 0x68)},
               {0x10, To(Encode(InstName::Ssy), 0x88)},
               {0x18, To(Bra(), 0x20)},
               {0x28, Op(Pop(InstName::Sync))},
               {0x68, To(Bra(), 0x28)},
               {0x88, Op(Exit())}}),
         {},
         "function 0x0\n"
         "  0x0..0x10 [Bra] -> 0x10 0x68\n"
         "  0x10..0x20 [Ssy Bra] -> 0x20 <- 0x0 push 0x10=>0x28\n"
         "  0x20..0x28 [] <- 0x10\n"
         "  0x28..0x30 [Sync] -> 0x88 <- 0x68 sync 0x10:0\n"
         "  0x68..0x70 [Bra] -> 0x28 <- 0x0\n"
         "  0x88..0x90 [Exit] <- 0x28\n"},
        {"a CONT pops the PCNT pushed after a PBK; the PBK's walk goes on to the BRK at the target",
         Code({{0x08, To(Encode(InstName::Pbk), 0x28)},
               {0x10, To(Encode(InstName::Pcnt), 0x28)},
               {0x18, Op(Pop(InstName::Cont))},
               {0x28, Op(Pop(InstName::Brk))},
               {0x30, Op(Exit())}}),
         {},
         "function 0x0\n"
         "  0x0..0x20 [Pbk Pcnt Cont] -> 0x28 push 0x8=>0x28 push 0x10=>0x0 sync 0x10:0\n"
         "  0x28..0x30 [Brk] -> 0x28 <- 0x28 0x0 sync 0x8:0\n"},
        {"a pop reached from two pushes numbers its sync targets",
         Code({{0x08, To(BraIf(), 0x28)},
               {0x10, To(Encode(InstName::Pbk), 0x48)},
               {0x18, To(Bra(), 0x38)},
               {0x28, To(Encode(InstName::Pbk), 0x48)},
               {0x38, Op(Pop(InstName::Brk))},
               {0x48, Op(Exit())}}),
         {},
         "function 0x0\n"
         "  0x0..0x10 [Bra] -> 0x10 0x28\n"
         "  0x10..0x20 [Pbk Bra] -> 0x38 <- 0x0 push 0x10=>0x38\n"
         "  0x28..0x38 [Pbk Nop] -> 0x38 <- 0x0 push 0x28=>0x38\n"
         "  0x38..0x40 [Brk] -> 0x48 0x48 <- 0x10 0x28 sync 0x10:0 0x28:1\n"
         "  0x48..0x50 [Exit] <- 0x38 0x38\n"},
        {"a jump table gives each distinct target once, in table order",
         Code({{0x08, Op(Clamp(2, 1, 7))},
               {0x10, Op(ShiftLeft(3, 2, 2))},
               {0x18, Op(LoadConstant(4, 3, 0x40))},
               {0x28, To(Encode(InstName::Brx).Ra(4), 0x30)},
               {0x30, Op(Exit())},
               {0x38, Op(Exit())},
               {0x48, Op(Exit())},
               {0x50, Op(Exit())}}),
         []
         {
             // The LDC reads from offset 0x40, so the bytes in front are non-zero filler. A
             // decoder that ignored the offset would read those as entries and miss the four
             // expected blocks.
             std::vector<std::uint8_t> c1(0x40, 0xEE);
             // Eight entries, matching the clamp to 7. Added to the base 0x30 they give 0x30,
             // 0x38, 0x48, 0x38, 0x50, 0x30, 0x48 and 0x50; without the repeats that is the
             // successor list in the expected dump.
             std::vector<std::uint8_t> table = Words32({0x00, 0x08, 0x18, 0x08, 0x20, 0x00, 0x18, 0x20});
             c1.insert(c1.end(), table.begin(), table.end());
             return c1;
         }(),
         "function 0x0\n"
         "  0x0..0x30 [Imnmx Shl Ldc Brx] -> 0x30 0x38 0x48 0x50\n"
         "  0x30..0x38 [Exit] <- 0x0\n"
         "  0x38..0x40 [Exit] <- 0x0\n"
         "  0x48..0x50 [Exit] <- 0x0\n"
         "  0x50..0x58 [Exit] <- 0x0\n"},
        // The loop branch splits the block that computes the table index;
        // the jump table is found only through the back part's edge.
        {"a jump table is found behind a split block",
         Code({{0x08, Op(Encode(InstName::Nop))},
               {0x10, Op(Clamp(2, 1, 1))},
               {0x18, Op(ShiftLeft(3, 2, 2))},
               {0x28, Op(LoadConstant(4, 3, 0))},
               {0x30, To(BraIf(), 0x10)},
               {0x38, To(Encode(InstName::Brx).Ra(4), 0x40)},
               {0x48, Op(Exit())},
               {0x50, Op(Exit())}}),
         Words32({0x08, 0x10}),
         "function 0x0\n"
         "  0x0..0x10 [Nop] -> 0x10\n"
         "  0x10..0x38 [Imnmx Shl Ldc Bra] -> 0x38 0x10 <- 0x10 0x0\n"
         "  0x38..0x40 [Brx] -> 0x48 0x50 <- 0x10\n"
         "  0x48..0x50 [Exit] <- 0x38\n"
         "  0x50..0x58 [Exit] <- 0x38\n"},
        {"an unaligned target splits in front of the next instruction",
         Code({{0x08, Op(Encode(InstName::Nop))}, {0x10, To(Bra(), 0x0C)}}),
         {},
         "function 0x0\n"
         "  0x0..0xc [Nop] -> 0xc\n"
         "  0xc..0x18 [Bra] -> 0xc <- 0xc 0x0\n"},
    };

    for (const DumpCase& test : cases)
    {
        SCOPED_TRACE(test.Name);
        DecodeRun run;
        run.accessor.ConstantBuffer1 = test.C1;
        // Comparing the whole text catches surplus blocks and edges as well as absent ones.
        EXPECT_EQ(DumpBlocks(run.Decode(test.Code)), test.Expected);
    }
}

// Programs whose control flow leaves the code or hits a spot where no block can start must end in
// an exception of a fixed kind. Each case gets a fresh run, so a decode that threw halfway leaves
// nothing behind for the next one.
TEST(DecoderTest, ProgramsThatCannotBeDecoded)
{
    using Quelmar::Common::ArgumentException;
    using Quelmar::Common::ArgumentOutOfRangeException;
    using Quelmar::Common::IndexOutOfRangeException;

    // Selects the exception type to expect and, for the last two kinds, the message too.
    enum class Failure
    {
        PastTheEnd, // GetCode beyond the end, or an address that wraps
        AtTheEnd,   // the empty span at the very end
        // A block can be split only where one of its instructions begins at or behind the target.
        // With a lone instruction at 0x08 the target 0x0C has none behind it; with another one at
        // 0x10, as in BlocksOfSmallPrograms, the same target does split.
        CannotSplit,
    };
    struct FailureCase
    {
        const char* Name;
        std::vector<std::uint64_t> Code;
        // Size of the zero header in front of the code. Targets count from the end of the header,
        // so with 80 bytes the target -0x40 falls on byte 0x10, inside the header, and must still
        // be refused.
        std::uint64_t StartAddress;
        Failure Expected;
    };
    // In the first case the code is 16 bytes long and has no EXIT, so decoding runs to byte 16,
    // the number in the expected message. With the 80-byte header the target -0x58 comes to -8,
    // the last word of the address space, the same place that -8 reaches without a header.
    const FailureCase cases[] = {
        {"a block runs off the end", Code({{0x08, Op(Encode(InstName::Nop))}}), 0, Failure::AtTheEnd},
        {"a branch past the end", Code({{0x08, To(Bra(), 0x100)}}), 0, Failure::PastTheEnd},
        {"a call past the end", Code({{0x08, To(Encode(InstName::Cal), 0x100)}, {0x10, Op(Exit())}}), 0,
         Failure::PastTheEnd},
        {"a push target past the end", Code({{0x08, To(Encode(InstName::Ssy), 0x100)}, {0x10, Op(Exit())}}),
         0, Failure::PastTheEnd},
        {"a branch in front of the code", Code({{0x08, To(Bra(), static_cast<std::uint64_t>(-0x40))}}), 0,
         Failure::PastTheEnd},
        {"a branch in front of the code, behind a header",
         Code({{0x08, To(Bra(), static_cast<std::uint64_t>(-0x40))}}), 80, Failure::PastTheEnd},
        {"a branch to the last word of the address space",
         Code({{0x08, To(Bra(), static_cast<std::uint64_t>(-8))}}), 0, Failure::PastTheEnd},
        {"a branch that wraps around behind a header",
         Code({{0x08, To(Bra(), static_cast<std::uint64_t>(-0x58))}}), 80, Failure::PastTheEnd},
        {"a target on the scheduling word that ends a block",
         Code({{0x08, To(BraIf(), 0x28)}, {0x28, To(BraIf(), 0x20)}, {0x30, Op(Exit())}}), 0,
         Failure::CannotSplit},
        {"a target inside the last instruction of a block", Code({{0x08, To(Bra(), 0x0C)}}), 0,
         Failure::CannotSplit},
        {"a target inside an empty block",
         Code({{0x08, To(BraIf(), 0x28)},
               {0x10, To(BraIf(), 0x20)},
               {0x18, To(Bra(), 0x24)},
               {0x28, Op(Exit())}}),
         0, Failure::CannotSplit},
    };

    for (const FailureCase& test : cases)
    {
        SCOPED_TRACE(test.Name);
        DecodeRun run;
        switch (test.Expected)
        {
        case Failure::PastTheEnd:
            // Just the type is checked here, since the cases of this group fail at different
            // addresses.
            EXPECT_THROW(run.Decode(test.Code, test.StartAddress), ArgumentOutOfRangeException);
            break;
        case Failure::AtTheEnd:
            // Written out instead of EXPECT_THROW because the message is checked too. An exception
            // of an unrelated type is not caught here and fails the test through the framework.
            try
            {
                run.Decode(test.Code, test.StartAddress);
                // Reached only if Decode returned, which means the program was accepted.
                ADD_FAILURE() << "no failure";
            }
            catch (const IndexOutOfRangeException& e)
            {
                // Where the code ran out.
                EXPECT_EQ(e.Message(), "The code ends inside a block, at byte 16.");
            }
            break;
        case Failure::CannotSplit:
            try
            {
                run.Decode(test.Code, test.StartAddress);
                ADD_FAILURE() << "no failure";
            }
            catch (const ArgumentException& e)
            {
                // The text tells a refused split from other argument errors that the same handler
                // would catch.
                EXPECT_EQ(e.Message(), "Can't split at right block address.");
            }
            break;
        }
    }
}

// Lays out a long program word by word: a scheduling word opens every
// 32-byte group, and Aim sets the target of a word already laid out.
class LongProgram
{
public:
    // The address the next instruction goes to.
    std::uint64_t Next() const { return (Words.size() % 4 == 0 ? Words.size() + 1 : Words.size()) * 8; }

    // Appends the word at the next instruction slot and returns its address, which callers keep to
    // aim the word later or to use it as a target.
    std::uint64_t Add(std::uint64_t word)
    {
        // With four words laid out the next slot would be index 4, the start of a group, so Next
        // gives index 5: address 0x28.
        const std::uint64_t address = Next();
        // Adds the one scheduling word when a new group starts. In the middle of a group the size
        // already equals address / 8 and nothing changes.
        Words.resize(address / 8, SchedulingWord);
        Words.push_back(word);
        return address;
    }

    // A branch-like word at the address now aimed at the target.
    void Aim(std::uint64_t address, std::uint64_t target)
    {
        // The word must have been added before, or at() throws. The offset counts from the
        // following word, and for a target further back the unsigned difference wraps and the cast
        // makes it negative.
        Words.at(address / 8) = GuestWordEncoder(Words.at(address / 8))
                                    .BranchOffset(static_cast<std::int32_t>(target - address - 8))
                                    .Word();
    }

    // Passed to DecodeRun::Decode as it is once all words are aimed; index times 8 is the address.
    std::vector<std::uint64_t> Words;
};

// `pushes` PBKs in the first block, then the index computation of a
// one-entry jump table, then `jumps` BRX instructions, each of which jumps
// to the next: the decoder finds one more table per round, and every round
// walks every push over every block found so far.
std::vector<std::uint64_t> JumpTableChain(int pushes, int jumps)
{
    // A thousand pushes and a thousand jumps make the cost grow with the square of the jumps:
    // summed over the rounds, 1000 pushes times 1 to 1000 blocks is about 500 million visits, far
    // past the limit of 16777216 steps.
    LongProgram program;
    std::vector<std::uint64_t> pushAt;
    for (int i = 0; i < pushes; i++)
    {
        // Left without a target for now, since the EXIT they all aim at has no address until the
        // chain is laid out.
        pushAt.push_back(program.Add(Encode(InstName::Pbk)));
    }
    // A clamp to 0 leaves index 0 as the sole entry. The chain computes R4 once, and each BRX
    // reads the same register, so all of them share that entry.
    program.Add(Clamp(2, 1, 0));
    program.Add(ShiftLeft(3, 2, 2));
    program.Add(LoadConstant(4, 3, 0));
    for (int i = 0; i < jumps; i++)
    {
        const std::uint64_t at = program.Add(Encode(InstName::Brx).Ra(4));
        // Callers supply a zero entry, so the table's single target is this base itself. Next
        // skips a scheduling word, which keeps the base on an instruction that a block can start
        // at.
        program.Aim(at, program.Next());
    }
    const std::uint64_t exit = program.Add(Exit());
    for (std::uint64_t at : pushAt)
    {
        program.Aim(at, exit);
    }
    return program.Words;
}

// `calls` CALs, each to the next instruction of one shared run of `length`
// NOPs that ends in EXIT: every function decodes the rest of the run again.
std::vector<std::uint64_t> CallsIntoSharedCode(int calls, int length)
{
    // With 2100 calls and as many NOPs, the functions hold 2100, 2099, down to 1 NOPs, each with
    // the EXIT added: 2208150 instructions before the main function counts, just over the limit of
    // 2097152.
    LongProgram program;
    std::vector<std::uint64_t> callAt;
    for (int i = 0; i < calls; i++)
    {
        callAt.push_back(program.Add(Encode(InstName::Cal)));
    }
    // Ends the main function, which would otherwise run on into the shared NOPs.
    program.Add(Exit());
    for (int i = 0; i < length; i++)
    {
        const std::uint64_t at = program.Add(Encode(InstName::Nop));
        // The i-th NOP is the entry of the i-th call. Length must be at least the number of calls,
        // or the calls left over keep the offset they were encoded with.
        if (static_cast<std::size_t>(i) < callAt.size())
        {
            program.Aim(callAt[static_cast<std::size_t>(i)], at);
        }
    }
    program.Add(Exit());
    return program.Words;
}

// The guest decides how much work decoding takes. A few kilobytes of code
// could ask for hours of it, or for gigabytes of blocks; such programs fail
// once a fixed amount of work is spent, long before that. Unbounded, the
// first program here keeps the decoder busy for most of a minute and the
// second makes well over a hundred megabytes of instructions.
TEST(DecoderTest, ProgramsThatTakeTooMuchWorkToDecodeFail)
{
    // A program that must be refused, with the full message, so the case also shows which of the
    // two limits stopped it.
    struct CostCase
    {
        const char* Name;
        std::vector<std::uint64_t> Code;
        const char* Message;
    };
    const CostCase cases[] = {
        {"a thousand jump tables found one per round, with a thousand pushes to walk each round",
         JumpTableChain(1000, 1000),
         "The program's control flow is too complex to decode: it takes more than 16777216 steps to resolve "
         "its branches."},
        {"over two thousand functions that decode the same code again", CallsIntoSharedCode(2100, 2100),
         "The program is too large to decode: its functions hold more than 2097152 instructions and "
         "blocks."},
    };
    for (const CostCase& test : cases)
    {
        SCOPED_TRACE(test.Name);
        DecodeRun run;
        // One zero entry, which makes each BRX of the chain jump to its base. The program made of
        // calls has no BRX and no use for it.
        run.accessor.ConstantBuffer1 = std::vector<std::uint8_t>(4, 0);
        try
        {
            run.Decode(test.Code);
            ADD_FAILURE() << "decoded";
        }
        catch (const Quelmar::Common::InvalidOperationException& e)
        {
            EXPECT_EQ(e.Message(), test.Message);
        }
    }

    // Smaller programs of the same shapes still decode.
    DecodeRun chain;
    // Same single zero entry as above; without it the table would have no data and the chain would
    // stop at its first BRX.
    chain.accessor.ConstantBuffer1 = std::vector<std::uint8_t>(4, 0);
    // 21 blocks: the pushes, the index computation and the first BRX share one, the other 19 jumps
    // have one each, and the EXIT has the last.
    EXPECT_EQ(chain.Decode(JumpTableChain(20, 20)).MainFunction->Blocks().size(), 21u);
    DecodeRun calls;
    // The main function and one function for each of the 20 calls.
    EXPECT_EQ(calls.Decode(CallsIntoSharedCode(20, 20)).Functions().Count(), 21u);
}

// `count` conditional branches, each to an instruction of its own in one
// long run of NOPs behind them that ends in EXIT: forward, branch i goes to
// the run's instruction i, so every target splits what is left of the run
// just behind its start; backward, the run comes first and the branches
// follow it.
std::vector<std::uint64_t> CrossingBranches(int count, bool forward)
{
    // Lays out the branches and the run first and aims the branches afterwards, because in the
    // forward form the targets have no address yet when the branches are added.
    LongProgram program;
    std::vector<std::uint64_t> branchAt, runAt;
    const auto addBranches = [&]
    {
        for (int i = 0; i < count; i++)
        {
            branchAt.push_back(program.Add(BraIf()));
        }
    };
    if (forward)
    {
        addBranches();
    }
    for (int i = 0; i < count; i++)
    {
        runAt.push_back(program.Add(Encode(InstName::Nop)));
    }
    if (!forward)
    {
        addBranches();
    }
    // Follows whichever part came last: the run when forward, the branches when backward. The
    // final fall-through needs it in both forms.
    program.Add(Exit());
    for (std::size_t i = 0; i < branchAt.size(); i++)
    {
        // Pairs them by index, so the jumps all cross one another: the first branch goes to the
        // first NOP, the last to the last.
        program.Aim(branchAt[i], runAt[i]);
    }
    return program.Words;
}

// The instructions that CompareWithCode expects in a block's PushOps. The list has to agree with
// the decoder's own, or the comparison reports differing push instructions.
bool IsPush(InstName name)
{
    return name == InstName::Pbk || name == InstName::Pcnt || name == InstName::Ssy || name == InstName::Pret;
}

// Checks every block of the program against the code it was decoded from,
// as a plain reading of the words gives it: the instructions are exactly
// the words between the block's address and its end but the scheduling
// words, its push instructions are those among them, it falls through to
// the block at its end and branches to the block at the target, and the
// pops it ends with consume pushes that list it as a consumer. Returns the
// first difference, or "".
std::string CompareWithCode(const DecodedProgram& program, const std::vector<std::uint64_t>& words)
{
    // Checks the links between blocks first, so a broken graph is reported as such and not as a
    // difference in some instruction.
    const std::string broken = CheckBlockInvariants(program);
    if (!broken.empty())
    {
        return broken;
    }
    for (const DecodedFunction* function : program)
    {
        for (const Block* block : function->Blocks())
        {
            const std::string where = "block " + std::to_string(block->Address) + ": ";
            std::vector<InstOp> expected;
            // Derives the expected instructions from the block's two addresses alone, so a split
            // that put the boundary in one place and the instructions in another is noticed.
            for (std::uint64_t address = block->Address; address < block->EndAddress; address += 8)
            {
                // Multiples of 32 hold scheduling words, which must not appear among a block's
                // instructions. A block that covers just such a word expects an empty list.
                if (address % 32 != 0)
                {
                    expected.push_back(InstTable::GetOp(address, words.at(address / 8)));
                }
            }
            std::vector<std::uint64_t> expectedPushes, pushes;
            for (std::size_t i = 0; i < expected.size(); i++)
            {
                // If the counts differ, the expected instruction is compared with itself and the
                // loop finds nothing. The check behind the loop then reports the two counts, and a
                // short Ops list is not indexed past its end.
                const InstOp& op = block->Ops.size() == expected.size() ? block->Ops[i] : expected[i];
                if (op.Address != expected[i].Address || op.RawOpCode != expected[i].RawOpCode ||
                    op.Name != expected[i].Name)
                {
                    return where + "instruction " + std::to_string(i) + " is not the one at " +
                           std::to_string(expected[i].Address);
                }
                // Collects the pushes in address order, the order PushOps has to keep through a
                // split.
                if (IsPush(op.Name))
                {
                    expectedPushes.push_back(op.Address);
                }
            }
            if (block->Ops.size() != expected.size())
            {
                return where + std::to_string(block->Ops.size()) + " instructions, the code has " +
                       std::to_string(expected.size());
            }
            for (const PushOpInfo* push : block->PushOps)
            {
                pushes.push_back(push->Op.Address);
            }
            // Compares addresses and order, so a push left in the wrong half of a split block
            // shows up in both halves.
            if (pushes != expectedPushes)
            {
                return where + "push instructions differ";
            }

            // Finds the block that starts exactly at the address, not one that merely contains it,
            // and looks in this function alone: functions that share code have blocks of their
            // own. Gives null if there is none.
            const auto blockAt = [&](std::uint64_t address) -> const Block*
            {
                for (const Block* other : function->Blocks())
                {
                    if (other->Address == address)
                    {
                        return other;
                    }
                }
                return nullptr;
            };
            const InstOp last = block->GetLastOp();
            // The fall-through has a fixed place, successor 0, with the branch targets behind it.
            // If no block starts at the end address, the lookup gives null and the comparison
            // fails as it should.
            if (block->HasNext() &&
                (block->Successors.empty() || block->Successors[0] != blockAt(block->EndAddress)))
            {
                return where + "does not fall through to the block at its end";
            }
            // The target may stand anywhere in the list, and twice if it is also the next block,
            // so this asks for at least one entry. A target without a block looks up null and is
            // reported too.
            if (last.Name == InstName::Bra && std::count(block->Successors.begin(), block->Successors.end(),
                                                         blockAt(last.GetAbsoluteAddress())) == 0)
            {
                return where + "does not branch to its target";
            }
            for (const auto& entry : block->SyncTargets)
            {
                // The link between a pop and its push is stored on both sides, and a split has to
                // move both. The cast is there because Consumers is keyed by non-const block
                // pointers; the lookup changes nothing.
                if (entry.Value.PushOpInfo->Op.Address != entry.Key ||
                    !entry.Value.PushOpInfo->Consumers.ContainsKey(const_cast<Block*>(block)))
                {
                    return where + "pops the push at " + std::to_string(entry.Key) +
                           ", which does not list it";
                }
            }
            for (const PushOpInfo* push : block->PushOps)
            {
                // The other direction: a consumer that no longer lists the push was left behind by
                // a split that moved the pop to another block.
                for (const auto& consumer : push->Consumers)
                {
                    if (!consumer.Key->SyncTargets.ContainsKey(push->Op.Address))
                    {
                        return where + "the push at " + std::to_string(push->Op.Address) + " lists block " +
                               std::to_string(consumer.Key->Address) + ", which does not pop it";
                    }
                }
            }
        }
    }
    return "";
}

// A long block split at many of its instructions gets each of them in the
// right part, with its push instructions and pop consumers, whatever the
// order the targets are found in: branches, pushes and jump-table entries
// to random instructions of long runs, compared block by block with the
// code. The jump table is read in a second round and splits blocks the
// first round finished, pops and all.
TEST(DecoderTest, BlocksSplitAtRandomTargetsHoldTheirOwnCode)
{
    // A fixed seed repeats the same programs on each run, so a failure can be reproduced from the
    // index in the trace. The distribution's results may differ between standard libraries, and
    // the programs with them.
    std::mt19937_64 rng(0x5E1177);
    // Gives 0 to bound - 1. The bound must not be 0, since bound - 1 would wrap to the largest
    // value.
    const auto pick = [&rng](std::uint64_t bound)
    { return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(rng); };
    for (int index = 0; index < 300; index++)
    {
        SCOPED_TRACE("program " + std::to_string(index));
        // Between 40 and 439 random instructions, behind the four that make up the jump table.
        const std::size_t length = 40 + pick(400);
        LongProgram program;
        program.Add(Clamp(2, 1, 7));
        program.Add(ShiftLeft(3, 2, 2));
        program.Add(LoadConstant(4, 3, 0));
        // Guarded, so the code behind it can also be reached by falling through and not just
        // through table entries.
        const std::uint64_t brx = program.Add(Encode(InstName::Brx).Ra(4).Guard(0));
        // The BRX is the fourth instruction and lands at 0x28, so the base is 0x30, in the same
        // group. The table entries below count on that when they subtract brx + 8.
        program.Aim(brx, program.Next());
        // Addresses of the random instructions and the final EXIT. Targets are drawn from here, so
        // none of them falls on a scheduling word or between two words.
        std::vector<std::uint64_t> slots;
        std::vector<std::uint64_t> aimed;
        for (std::size_t i = 0; i < length; i++)
        {
            // Out of 100: 0 to 5 give a conditional branch, 6 to 11 an SSY if even or a PBK if
            // odd, 12 and 14 a guarded SYNC, 13 an unguarded BRK. The other 85 leave a NOP, which
            // keeps the runs long enough to be split many times.
            const std::uint64_t kind = pick(100);
            std::uint64_t word = Encode(InstName::Nop);
            if (kind < 6)
            {
                word = BraIf();
            }
            else if (kind < 12)
            {
                word = Encode(kind % 2 == 0 ? InstName::Ssy : InstName::Pbk);
            }
            else if (kind < 15)
            {
                word = kind % 2 == 0 ? Pop(InstName::Sync).Guard(1) : Pop(InstName::Brk);
            }
            slots.push_back(program.Add(word));
            // Branches and pushes carry a target, pops and NOPs do not; the bound is the same 12
            // that ends the push range above.
            if (kind < 12)
            {
                aimed.push_back(slots.back());
            }
        }
        slots.push_back(program.Add(Exit()));
        for (std::uint64_t at : aimed)
        {
            // Done once all slots are known. A target may lie ahead, behind or on the instruction
            // itself, so loops and splits of blocks that are already filled both occur.
            program.Aim(at, slots[pick(slots.size())]);
        }
        std::vector<std::uint32_t> table;
        for (int i = 0; i < 8; i++)
        {
            // Entries are relative to the BRX's base. The lowest slot is the base itself, so the
            // difference is never negative and fits 32 bits.
            table.push_back(static_cast<std::uint32_t>(slots[pick(slots.size())] - (brx + 8)));
        }

        DecodeRun run;
        for (std::uint32_t entry : table)
        {
            for (int b = 0; b < 4; b++)
            {
                run.accessor.ConstantBuffer1.push_back(static_cast<std::uint8_t>(entry >> (8 * b)));
            }
        }
        const DecodedProgram decoded = run.Decode(program.Words);
        // The assertion ends the test at the first program that differs, with its index in the
        // trace and the block in the message.
        ASSERT_EQ(CompareWithCode(decoded, program.Words), "");
    }
}

// Splitting costs the decoder's work budget what it does: the blocks split
// off one long run of instructions, here by eight thousand crossing
// branches, get their instructions copied once, not the whole rest of the
// run each time (tens of millions of steps, past the budget).
TEST(DecoderTest, ManyTargetsInOneLongBlockDecode)
{
    struct Case
    {
        bool Forward;
        // Forward, a block per branch and per target (the last one holds
        // the EXIT). Backward, the last target's block takes in the first
        // branch, the EXIT has a block of its own, and the block at the
        // start, in front of the first target, is empty.
        std::size_t Blocks;
    };
    // Forward: 8000 branch blocks and 8000 target blocks. Backward: the empty block at the start,
    // 8000 target blocks, 7999 blocks for the remaining branches and one for the EXIT, which makes
    // 16001.
    for (const Case& test : {Case{true, 16000}, Case{false, 16001}})
    {
        SCOPED_TRACE(test.Forward ? "forward" : "backward");
        const std::vector<std::uint64_t> code = CrossingBranches(8000, test.Forward);
        DecodeRun run;
        const DecodedProgram program = run.Decode(code);
        EXPECT_EQ(program.MainFunction->Blocks().size(), test.Blocks);
        // The count alone would pass if instructions ended up in the wrong block, so the contents
        // are compared with the code as well.
        EXPECT_EQ(CompareWithCode(program, code), "");
    }
}

// Blocks keep addresses relative to the start of the program, while reads through the accessor
// have the start address added. The read order 88, 104, 96 also shows that the branch target at
// 0x18 is fetched before the fall-through at 0x10.
TEST(DecoderTest, ReadsTheCodeFromTheStartAddress)
{
    DecodeRun run(ShaderStage::Vertex);
    DecodedProgram program =
        run.Decode(Code({{0x08, To(BraIf(), 0x18)}, {0x10, Op(Exit())}, {0x18, Op(Exit())}}), 80);
    EXPECT_EQ(DumpBlocks(program), "function 0x0\n"
                                   "  0x0..0x10 [Bra] -> 0x10 0x18\n"
                                   "  0x10..0x18 [Exit] <- 0x0\n"
                                   "  0x18..0x20 [Exit] <- 0x0\n");
    // 80 + the address of each block's first instruction.
    EXPECT_EQ(run.accessor.CallsTo("GetCode"),
              (std::vector<std::string>{"GetCode(88,8)", "GetCode(104,8)", "GetCode(96,8)"}));
}

// One PBK reaches two BRKs, one by a conditional branch and one by falling through. Both must be
// listed as consumers, each with an operand of its own.
TEST(DecoderTest, PushConsumersGetTheirOwnLocalVariables)
{
    DecodeRun run;
    DecodedProgram program = run.Decode(Code({{0x08, To(Encode(InstName::Pbk), 0x48)},
                                              {0x10, To(BraIf(), 0x30)},
                                              {0x18, Op(Pop(InstName::Brk))},
                                              {0x30, Op(Pop(InstName::Brk))},
                                              {0x48, Op(Exit())}}));
    const auto blocks = program.MainFunction->Blocks();
    // The blocks at 0x0, 0x18, 0x30 and 0x48. An assertion, because the lines below index into the
    // list.
    ASSERT_EQ(blocks.size(), 4u);
    ASSERT_EQ(blocks[0]->PushOps.size(), 1u);
    const PushOpInfo& pbk = *blocks[0]->PushOps[0];
    EXPECT_EQ(pbk.Op.Name, InstName::Pbk);

    // Branch targets are walked before the fall-through.
    std::vector<std::uint64_t> consumers;
    std::vector<IntermediateRepresentation::Operand*> locals;
    for (const auto& consumer : pbk.Consumers)
    {
        consumers.push_back(consumer.Key->Address);
        locals.push_back(consumer.Value);
        ASSERT_NE(consumer.Value, nullptr);
        EXPECT_EQ(consumer.Value->Type, IntermediateRepresentation::OperandType::LocalVariable);
        // The pop's side of the link, looked up by the address of the PBK.
        const SyncTarget* syncTarget = consumer.Key->SyncTargets.TryGetValue(0x08);
        ASSERT_NE(syncTarget, nullptr);
        EXPECT_EQ(syncTarget->PushOpInfo, &pbk);
        // Numbers count per pop, not per consumer: each BRK is reached by one push, so both call
        // it 0.
        EXPECT_EQ(syncTarget->PushOpId, 0);
    }
    EXPECT_EQ(consumers, (std::vector<std::uint64_t>{0x30, 0x18}));
    // A shared variable would let one BRK's value be taken for the other's.
    EXPECT_NE(locals[0], locals[1]);
}

// The index is not known while decoding, so all entries the clamp allows are read: eight of them
// from byte 0x40, at 64, 68 and so on up to 92. The buffer of 0x60 bytes ends right behind the
// last one.
TEST(DecoderTest, JumpTableReadsItsEntriesFromConstantBuffer1)
{
    DecodeRun run;
    run.accessor.ConstantBuffer1 = std::vector<std::uint8_t>(0x60, 0);
    run.Decode(Code({{0x08, Op(Clamp(2, 1, 7))},
                     {0x10, Op(ShiftLeft(3, 2, 2))},
                     {0x18, Op(LoadConstant(4, 3, 0x40))},
                     {0x28, To(Encode(InstName::Brx).Ra(4), 0x30)},
                     {0x30, Op(Exit())}}));
    EXPECT_EQ(run.accessor.CallsTo("ConstantBuffer1Read"),
              (std::vector<std::string>{"ConstantBuffer1Read(64)", "ConstantBuffer1Read(68)",
                                        "ConstantBuffer1Read(72)", "ConstantBuffer1Read(76)",
                                        "ConstantBuffer1Read(80)", "ConstantBuffer1Read(84)",
                                        "ConstantBuffer1Read(88)", "ConstantBuffer1Read(92)"}));
}

// The variants each depart in one place from a sequence that would be recognised. The decoder must
// then treat the BRX as having no known targets instead of reading a table that may not be the
// right one.
TEST(DecoderTest, JumpTablePatternMustMatchExactly)
{
    struct Variant
    {
        const char* Name;
        std::uint64_t Clamp;
        std::uint64_t Shift;
        std::uint64_t Load;
    };
    const Variant variants[] = {
        {"signed clamp", Clamp(2, 1, 7).Bit(48), ShiftLeft(3, 2, 2), LoadConstant(4, 3, 0)},
        {"clamp to a maximum", Clamp(2, 1, 7).SrcPred(7, true), ShiftLeft(3, 2, 2), LoadConstant(4, 3, 0)},
        {"clamp under a predicate", Clamp(2, 1, 7).SrcPred(0), ShiftLeft(3, 2, 2), LoadConstant(4, 3, 0)},
        {"shift by 1", Clamp(2, 1, 7), ShiftLeft(3, 2, 1), LoadConstant(4, 3, 0)},
        {"shift by a register", Clamp(2, 1, 7), Encode(&InstEmit::ShlR).Rd(3).Ra(2).Rb(5),
         LoadConstant(4, 3, 0)},
        {"load from constant buffer 2", Clamp(2, 1, 7), ShiftLeft(3, 2, 2), LoadConstant(4, 3, 0, 2)},
        {"load with an addressing mode", Clamp(2, 1, 7), ShiftLeft(3, 2, 2),
         LoadConstant(4, 3, 0).Bits(44, 2, 1)},
        {"index from another register", Clamp(2, 1, 7), ShiftLeft(3, 2, 2), LoadConstant(4, 5, 0)},
        {"table in another register", Clamp(2, 1, 7), ShiftLeft(3, 2, 2), LoadConstant(6, 3, 0)},
    };
    for (const Variant& variant : variants)
    {
        SCOPED_TRACE(variant.Name);
        DecodeRun run;
        // Entries that would lead to 0x30 and 0x38 if the pattern were taken for a match, so a
        // wrong match changes the dump.
        run.accessor.ConstantBuffer1 = Words32({0x00, 0x08});
        DecodedProgram program = run.Decode(Code({{0x08, Op(variant.Clamp)},
                                                  {0x10, Op(variant.Shift)},
                                                  {0x18, Op(variant.Load)},
                                                  {0x28, To(Encode(InstName::Brx).Ra(4), 0x30)},
                                                  {0x30, Op(Exit())},
                                                  {0x38, Op(Exit())}}));
        // The BRX ends its block without successors, and the two EXITs behind it get no blocks
        // because nothing is known to reach them.
        EXPECT_EQ(DumpBlocks(program), "function 0x0\n"
                                       "  0x0..0x30 [Imnmx Shl Ldc Brx]\n");
        EXPECT_TRUE(run.accessor.CallsTo("ConstantBuffer1Read").empty());
    }
}

// The index computation in front of a BRX R4 reading `count` entries at
// byte `offset` of constant buffer 1; the table base is 0x30.
std::vector<std::uint64_t> JumpTableProgram(std::uint32_t count, std::uint32_t offset)
{
    // Count must be at least 1, as the clamp holds the highest index. The largest count used,
    // 0x100000, gives 0xFFFFF, which just fills a 20-bit immediate.
    return Code({{0x08, Op(Clamp(2, 1, count - 1))},
                 {0x10, Op(ShiftLeft(3, 2, 2))},
                 {0x18, Op(LoadConstant(4, 3, offset))},
                 {0x28, To(Encode(InstName::Brx).Ra(4), 0x30)},
                 {0x30, Op(Exit())},
                 {0x38, Op(Exit())},
                 {0x48, Op(Exit())},
                 {0x50, Op(Exit())}});
}

// A bad entry must not fail the whole program: it is dropped, noted once per target, and the
// remaining entries still become successors.
TEST(DecoderTest, JumpTableEntriesThatLeaveTheCodeAreIgnoredWithANote)
{
    DecodeRun run;
    // Base 0x30 plus each entry is taken in 32 bits: 0x30 + 0xFFFFFFD8 carries over to 0x08, while
    // 0x30 + 0xFFFFFF00 does not carry and stays at 0xFFFFFF30, far outside the code.
    run.accessor.ConstantBuffer1 = Words32({
        0x1000,      // past the end of the code (0x58 bytes)
        0x0C,        // not at an instruction
        0x10,        // on the scheduling word at 0x40
        0xFFFFFFD8,  // 0x30 + this wraps around to 0x08
        0x08,        // 0x38
        0x1000,      // again: ignored without a second note
        0xFFFFFFF8u, // 0x28 below the base: fine
        0xFFFFFF00u, // below address 0: outside the code
    });
    DecodedProgram program = run.Decode(JumpTableProgram(8, 0));

    // Entries 3, 4 and 6 survive, in table order. Targets 0x08 and 0x28 lie in the first block,
    // which is split twice: its front part keeps just the scheduling word, and the BRX becomes a
    // block that also jumps to itself.
    EXPECT_EQ(DumpBlocks(program), "function 0x0\n"
                                   "  0x0..0x8 [] -> 0x8\n"
                                   "  0x8..0x28 [Imnmx Shl Ldc] -> 0x28 <- 0x28 0x0\n"
                                   "  0x28..0x30 [Brx] -> 0x8 0x38 0x28 <- 0x28 0x8\n"
                                   "  0x38..0x40 [Exit] <- 0x28\n");
    // Four notes for five ignored entries, because entry 5 repeats the target of entry 0.
    EXPECT_EQ(
        run.accessor.Notes,
        (std::vector<std::string>{
            "Jump table of the indirect branch at 0x28: entry 0 targets 0x1030, which lies outside the code; "
            "the entry is ignored.",
            "Jump table of the indirect branch at 0x28: entry 1 targets 0x3C, which is not aligned to an "
            "instruction; the entry is ignored.",
            "Jump table of the indirect branch at 0x28: entry 2 targets 0x40, which is a scheduling word; "
            "the entry is ignored.",
            "Jump table of the indirect branch at 0x28: entry 7 targets 0xFFFFFF30, which lies outside the "
            "code; the entry is ignored.",
        }));
    // Code is read for the first block, the size of the code, and the one
    // new block at 0x38; never at an ignored target.
    EXPECT_EQ(run.accessor.CallsTo("GetCode"),
              (std::vector<std::string>{"GetCode(8,8)", "GetCode(0,0)", "GetCode(56,8)"}));
}

// Little-endian bytes of constant buffer 1: `size` zero bytes with the
// 32-bit words given by (byte offset, value) pairs written in.
std::vector<std::uint8_t> ConstantBuffer1(std::size_t size,
                                          std::initializer_list<std::pair<std::size_t, std::uint32_t>> words = {})
{
    // A pair that does not fit into the size makes at() throw, so a mistake in a test's table
    // shows up at once.
    std::vector<std::uint8_t> bytes(size, 0);
    for (const auto& [offset, value] : words)
    {
        for (std::size_t i = 0; i < 4; i++)
        {
            bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    return bytes;
}

TEST(DecoderTest, JumpTableReadsAreBoundedByTheConstantBufferData)
{
    // The table base is 0x30; entry 8 targets 0x38. Reads never leave the
    // data (the accessor would note each one), and a table the data cannot
    // hold gets exactly one note, whatever its claimed size.
    struct BoundCase
    {
        // Label for the trace. The cases vary where the table starts, how many entries it claims
        // and how much data there is.
        const char* Name;
        std::vector<std::uint8_t> C1;
        std::uint32_t Count;
        std::uint32_t Offset;
        // A pair of byte offsets, both inclusive and each the start of an entry: {0x10, 0x1C}
        // stands for four reads.
        std::vector<std::int32_t> Reads; // first and last byte read, or none
        const char* Note;                // nullptr: none
        const char* Blocks;
    };
    // The three results the cases can have: no entry read, only zero entries read, or at least one
    // entry of 8 read as well.
    const char* const brxAlone = "function 0x0\n"
                                 "  0x0..0x30 [Imnmx Shl Ldc Brx]\n";
    const char* const toBase = "function 0x0\n"
                               "  0x0..0x30 [Imnmx Shl Ldc Brx] -> 0x30\n"
                               "  0x30..0x38 [Exit] <- 0x0\n";
    const char* const toBaseAnd38 = "function 0x0\n"
                                    "  0x0..0x30 [Imnmx Shl Ldc Brx] -> 0x30 0x38\n"
                                    "  0x30..0x38 [Exit] <- 0x0\n"
                                    "  0x38..0x40 [Exit] <- 0x0\n";
    // Entries count only if they lie whole within the data: ten bytes hold two. Data past 64 KiB
    // does not count either, so a table at 0xFFF0 keeps (0x10000 - 0xFFF0) / 4 = 4 entries. The
    // value 0x18 behind that bound would lead to 0x48, which is absent from the expected blocks.
    const BoundCase cases[] = {
        {"a million entries over no data", {}, 0x100000, 0, {},
         "Jump table of the indirect branch at 0x28 claims 1048576 entries from byte 0x0, but only 0 lie "
         "within the 0 bytes of constant buffer 1 data; the rest are not read.",
         brxAlone},
        {"eight entries over ten bytes", ConstantBuffer1(10, {{4, 8}}), 8, 0, {0, 4},
         "Jump table of the indirect branch at 0x28 claims 8 entries from byte 0x0, but only 2 lie within the "
         "10 bytes of constant buffer 1 data; the rest are not read.",
         toBaseAnd38},
        {"a table that starts past the data", ConstantBuffer1(0x40, {{0x3C, 8}}), 4, 0x40, {},
         "Jump table of the indirect branch at 0x28 claims 4 entries from byte 0x40, but only 0 lie within "
         "the 64 bytes of constant buffer 1 data; the rest are not read.",
         brxAlone},
        {"a table that exactly fills the data", ConstantBuffer1(0x20, {{0x1C, 8}}), 4, 0x10, {0x10, 0x1C},
         nullptr, toBaseAnd38},
        {"a table that runs past 64 KiB of data", ConstantBuffer1(0x10010, {{0xFFFC, 8}, {0x10000, 0x18}}), 8,
         0xFFF0, {0xFFF0, 0xFFFC},
         "Jump table of the indirect branch at 0x28 claims 8 entries from byte 0xFFF0, but only 4 lie within "
         "the 65536 bytes of constant buffer 1 data; the rest are not read.",
         toBaseAnd38},
        // Far more entries than a small table has are still read when the
        // data holds them: a target deep in the table is found.
        {"a million entries over 64 KiB of data", ConstantBuffer1(0x10000, {{4 * 5000, 8}}), 0x100000, 0,
         {0, 0xFFFC},
         "Jump table of the indirect branch at 0x28 claims 1048576 entries from byte 0x0, but only 16384 lie "
         "within the 65536 bytes of constant buffer 1 data; the rest are not read.",
         toBaseAnd38},
        {"entries past the claimed count are not read", ConstantBuffer1(0x20, {{0x10, 8}}), 4, 0, {0, 0xC},
         nullptr, toBase},
    };
    for (const BoundCase& test : cases)
    {
        SCOPED_TRACE(test.Name);
        DecodeRun run;
        run.accessor.ConstantBuffer1 = test.C1;
        DecodedProgram program = run.Decode(JumpTableProgram(test.Count, test.Offset));

        const std::vector<std::string> reads = run.accessor.CallsTo("ConstantBuffer1Read");
        if (test.Reads.empty())
        {
            EXPECT_TRUE(reads.empty());
        }
        else
        {
            // Entries are 4 bytes apart and both ends count: 0 to 0xFFFC gives 16384 reads.
            const std::size_t expected = static_cast<std::size_t>(test.Reads[1] - test.Reads[0]) / 4 + 1;
            // An assertion, since front() and back() need at least one read.
            ASSERT_EQ(reads.size(), expected);
            EXPECT_EQ(reads.front(), "ConstantBuffer1Read(" + std::to_string(test.Reads[0]) + ")");
            EXPECT_EQ(reads.back(), "ConstantBuffer1Read(" + std::to_string(test.Reads[1]) + ")");
        }
        // The size is asked once; the only note is the decoder's own.
        EXPECT_EQ(run.accessor.CallsTo("ConstantBuffer1Size").size(), 1u);
        EXPECT_EQ(run.accessor.Notes,
                  test.Note ? std::vector<std::string>{test.Note} : std::vector<std::string>{});
        EXPECT_EQ(DumpBlocks(program), test.Blocks);
    }
}

// The clamp that opens a table's index computation is not enough to start a search; without a BRX
// the buffer is left alone.
TEST(DecoderTest, ProgramsWithoutJumpTablesNeverAskForConstantBuffer1)
{
    DecodeRun run;
    run.Decode(Code({{0x08, Op(Clamp(2, 1, 7))}, {0x10, Op(Exit())}}));
    EXPECT_TRUE(run.accessor.CallsTo("ConstantBuffer1").empty());
}

// The main function calls 0x48, then 0x38, then 0x48 again, and 0x38 calls 0x48 too. A function is
// listed where it is first called, so 0x48 comes before 0x38 despite its higher address.
TEST(DecoderTest, FunctionsInOrderOfTheirFirstCall)
{
    DecodeRun run;
    DecodedProgram program = run.Decode(Code({{0x08, To(Encode(InstName::Cal), 0x48)},
                                              {0x10, To(Encode(InstName::Cal), 0x38)},
                                              {0x18, To(Encode(InstName::Cal), 0x48)},
                                              {0x28, Op(Exit())},
                                              {0x30, Op(Exit())},
                                              {0x38, To(Encode(InstName::Cal), 0x48)},
                                              {0x48, Op(Encode(InstName::Ret))}}));
    std::vector<std::uint64_t> order;
    for (const DecodedFunction* function : program)
    {
        order.push_back(function->Address);
        // Decoding leaves ids unassigned, which agrees with the empty FunctionsWithId below.
        EXPECT_EQ(function->Id, -1);
        EXPECT_EQ(function->Type, DecodedFunctionType::Normal);
    }
    EXPECT_EQ(order, (std::vector<std::uint64_t>{0x0, 0x48, 0x38}));
    EXPECT_EQ(program.MainFunction, program.GetFunctionByAddress(0));
    // There is an EXIT at 0x30, but no call leads to it, so it is not a function.
    EXPECT_EQ(program.GetFunctionByAddress(0x30), nullptr);
    EXPECT_TRUE(program.FunctionsWithId.empty());

    DecodedFunction* callee = program.GetFunctionByAddress(0x48);
    ASSERT_NE(callee, nullptr);
    // Callers form a set: the main function calls 0x48 twice and counts once, and the function at
    // 0x38 is the second.
    EXPECT_EQ(callee->Callers.Count(), 2u);
    EXPECT_TRUE(callee->Callers.Contains(program.MainFunction));
    EXPECT_TRUE(callee->Callers.Contains(program.GetFunctionByAddress(0x38)));
}

// One instruction followed by EXIT, and the summary the decoder must build from it for the given
// stage.
struct AttributeCase
{
    const char* Name;
    ShaderStage Stage;
    std::uint64_t Word;
    FeatureFlags Features;
    // Bit n stands for user attribute n. Attributes are 16 bytes wide and start at 0x80, so 0x88
    // belongs to attribute 0 and 0x270 to (0x270 - 0x80) / 16 = 31. An access through an index
    // register can reach several, and sets the low sixteen bits.
    std::uint32_t UsedInputs;
    std::uint32_t UsedOutputs;
    // Bit n stands for clip distance n, 4 bytes each from 0x2C0: a write at 0x2CC is number 3, and
    // four components from 0x2D0 are numbers 4 to 7, or 0xF0.
    std::uint8_t ClipDistances;
    // Set when the address depends on a register other than RZ. The decoder records this in the
    // definitions, not in the program.
    bool InputsIndexed;
    bool OutputsIndexed;
};

// Register 255 is RZ, which makes the access direct; a case that wants an indexed one calls Ra
// again on the result. The component count is stored less one, so it must be 1 to 4.
GuestWordEncoder Ald(std::uint32_t offset, std::uint32_t components = 1, bool output = false)
{
    return Encode(InstName::Ald).Ra(255).Bits(20, 11, offset).Bit(32, output).Bits(47, 2, components - 1);
}
GuestWordEncoder Ast(std::uint32_t offset, std::uint32_t components = 1)
{
    return Encode(InstName::Ast).Ra(255).Bits(20, 11, offset).Bits(47, 2, components - 1);
}
// The offset sits at bit 28 here and has ten bits, unlike in ALD and AST. Indexing is switched on
// by bit 38, which the indexed case sets itself.
GuestWordEncoder Ipa(std::uint32_t offset)
{
    return Encode(InstName::Ipa).Ra(255).Bits(28, 10, offset);
}

// Several words appear under two stages to show that the stage decides: a write to 0x64 needs the
// layer feature from a vertex program and nothing from a fragment program, and clip distances
// count for vertex and geometry but not for fragment.
TEST(DecoderTest, AttributeUsesAndFeatures)
{
    using F = FeatureFlags;
    using S = ShaderStage;
    const AttributeCase cases[] = {
        {"ALD of an input", S::Vertex, Ald(0x88, 2), F::None, 0x1, 0, 0, false, false},
        {"ALD of an output reads what the stage wrote", S::TessellationControl, Ald(0xA0, 1, true), F::None,
         0, 0x4, 0, false, false},
        {"ALD indexed by a register", S::Vertex, Ald(0).Ra(1), F::None, 0xFFFF, 0, 0, true, false},
        {"AST of four components", S::Vertex, Ast(0x80, 4), F::None, 0, 0x1, 0, false, false},
        {"AST at offset 0 with RZ is direct", S::Vertex, Ast(0), F::None, 0, 0, 0, false, false},
        {"AST indexed by a register", S::Vertex, Ast(0).Ra(1), F::None, 0, 0xFFFF, 0, false, true},
        {"IPA of a user attribute", S::Fragment, Ipa(0x270), F::None, 0x80000000u, 0, 0, false, false},
        {"IPA indexed", S::Fragment, Ipa(0).Bit(38), F::None, 0xFFFF, 0, 0, true, false},
        {"clip distance 3 in a vertex program", S::Vertex, Ast(0x2CC), F::None, 0, 0, 0x08, false, false},
        {"clip distances 4-7 in a geometry program", S::Geometry, Ast(0x2D0, 4), F::None, 0, 0, 0xF0, false,
         false},
        {"clip distance 3 in a fragment program", S::Fragment, Ast(0x2CC), F::None, 0, 0, 0, false, false},
        {"layer from a vertex program", S::Vertex, Ast(0x64), F::RtLayer, 0, 0, 0, false, false},
        {"layer from a fragment program", S::Fragment, Ast(0x64), F::None, 0, 0, 0, false, false},
        {"viewport index", S::Geometry, Ast(0x68), F::ViewportIndex, 0, 0, 0, false, false},
        {"viewport mask", S::Vertex, Ast(0x3A0), F::ViewportMask, 0, 0, 0, false, false},
        {"fixed-function input", S::Fragment, Ipa(0x300), F::FixedFuncAttr, 0, 0, 0, false, false},
        {"fragment coordinates", S::Fragment, Ipa(0x70), F::FragCoordXY, 0, 0, 0, false, false},
        {"fragment coordinates outside a fragment program", S::Vertex, Ald(0x70), F::None, 0, 0, 0, false,
         false},
        {"instance id", S::Vertex, Ald(0x2F8), F::InstanceId, 0, 0, 0, false, false},
        {"global store", S::Compute, Encode(InstName::Stg), F::Store, 0, 0, 0, false, false},
        {"shared load", S::Compute, Encode(InstName::Lds), F::SharedMemory, 0, 0, 0, false, false},
        {"local store", S::Compute, Encode(InstName::Stl), F::LocalMemory, 0, 0, 0, false, false},
        {"shuffle", S::Compute, Encode(InstName::Shfl), F::Shuffle, 0, 0, 0, false, false},
        {"bindless texture", S::Fragment, Encode(&InstEmit::TexB), F::Bindless, 0, 0, 0, false, false},
    };
    for (const AttributeCase& test : cases)
    {
        SCOPED_TRACE(test.Name);
        DecodeRun run(test.Stage);
        DecodedProgram program = run.Decode(Code({{0x08, Op(test.Word)}, {0x10, Op(Exit())}}));
        EXPECT_EQ(program.UsedFeatures, test.Features);
        EXPECT_EQ(program.AttributeUsage.UsedInputAttributes, test.UsedInputs);
        EXPECT_EQ(program.AttributeUsage.UsedOutputAttributes, test.UsedOutputs);
        EXPECT_EQ(program.ClipDistancesWritten, test.ClipDistances);
        // Read from the run's definitions, which Decode has changed in place.
        EXPECT_EQ(run.definitions.InputAttributesIndexed, test.InputsIndexed);
        EXPECT_EQ(run.definitions.OutputAttributesIndexed, test.OutputsIndexed);

        // The usage record repeats what the program holds; its user-defined map is made of the
        // output attributes, not the inputs.
        const Translation::IoUsage usage = program.GetIoUsage();
        EXPECT_EQ(usage.UsedFeatures, test.Features);
        EXPECT_EQ(usage.ClipDistancesWritten, test.ClipDistances);
        EXPECT_EQ(usage.UserDefinedMap, test.UsedOutputs);
    }
}

// Bit 31 marks an access as per patch. Such attributes are 16 bytes wide from 0x18: four
// components at 0x18 stay within number 0, and 0x1F8 is number (0x1F8 - 0x18) / 16 = 30. The read
// at 0x200 must add no further number.
TEST(DecoderTest, PerPatchAttributes)
{
    DecodeRun run(ShaderStage::TessellationControl);
    DecodedProgram program = run.Decode(Code({{0x08, Op(Ast(0x18, 4).Bit(31))},
                                              {0x10, Op(Ald(0x1F8).Bit(31))},
                                              {0x18, Op(Ald(0x200).Bit(31))},
                                              {0x28, Op(Exit())}}));
    const auto& usage = program.AttributeUsage;
    EXPECT_EQ(usage.UsedOutputAttributesPerPatch.Count(), 1u);
    EXPECT_TRUE(usage.UsedOutputAttributesPerPatch.Contains(0));
    EXPECT_EQ(usage.UsedInputAttributesPerPatch.Count(), 1u);
    EXPECT_TRUE(usage.UsedInputAttributesPerPatch.Contains(30));
    // Per-patch writes are kept apart and must not set bits in the ordinary output mask.
    EXPECT_EQ(usage.UsedOutputAttributes, 0u);
}

// Only BRK, CONT and SYNC are expected to count as pops. The names that must not include a push, a
// plain branch and RET, which leaves a function without taking a target from PBK, PCNT or SSY.
TEST(DecoderTest, IsPopBranch)
{
    for (const InstName name : {InstName::Brk, InstName::Cont, InstName::Sync})
    {
        EXPECT_TRUE(Decoder::IsPopBranch(name));
    }
    for (const InstName name : {InstName::Bra, InstName::Pbk, InstName::Ret, InstName::Invalid})
    {
        EXPECT_FALSE(Decoder::IsPopBranch(name));
    }
}

} // namespace
