// Guest programs are untrusted: the lowering of random and mutated sm86
// programs either fails with a lowering failure or returns an image whose
// every word is a form the lowering writes and whose branches land on
// instruction slots. Anything else escaping (another exception, a sanitizer
// report, a crash) is a fault.
#include "AmpereLoweringTestSupport.h"
#include "Sm86LoweredForms.h"

#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace AmpereTest;
using Quelmar::Graphics::Shader::Decoders::InstTable;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

// Opcodes the dispatch lowers, so that most random instructions reach a
// handler rather than the table's failure.
constexpr std::uint32_t TableOpcodes[] = {
    0x202, 0x802, 0xa02, 0xc02, 0x882, 0xc82, 0xab9, 0x287, 0x28c, 0x290, 0x291, 0x292, 0x296, 0x299, 0x2a4,
    0x2a5, 0x499, 0x4a4, 0x887, 0x88c, 0x890, 0x891, 0x892, 0x896, 0x899, 0x89c, 0x8a4, 0x8a5, 0xa8c, 0xa90,
    0xa92, 0xaa4, 0x221, 0x421, 0x621, 0x821, 0xa21, 0xc21, 0xe21, 0x220, 0x420, 0x620, 0x820, 0xa20, 0xc20,
    0x223, 0x423, 0x623, 0x823, 0xa23, 0xc23, 0xe23, 0x209, 0x409, 0x609, 0x809, 0xa09, 0xc09, 0x20a, 0x40a,
    0x60a, 0x80a, 0xa0a, 0xc0a, 0x20b, 0x40b, 0x60b, 0x80b, 0xa0b, 0xc0b, 0x20c, 0x40c, 0x60c, 0x80c, 0xa0c,
    0xc0c, 0x207, 0x807, 0xa07, 0xc07, 0x208, 0x808, 0xa08, 0xc08, 0x308, 0x908, 0xb08, 0xd08, 0x307, 0xb07,
    0x245, 0x845, 0xa45, 0xc45, 0x210, 0x410, 0x610, 0x810, 0xa10, 0xc10, 0x224, 0x424, 0x624, 0x824, 0xa24,
    0xc24, 0xe24, 0x225, 0x227, 0x625, 0x825, 0x827, 0xa27, 0x213, 0xa13, 0xc13, 0x212, 0x812, 0xa12, 0xc12,
    0x217, 0x817, 0xa17, 0xc17, 0x219, 0x419, 0x619, 0x819, 0xa19, 0xc19, 0x211, 0x811, 0xa11, 0xc11, 0x321,
    0x322, 0x326, 0x805, 0x919, 0x9c3, 0x3c2, 0x923, 0x927, 0x243, 0x305, 0x905, 0xb05, 0xd05, 0x306, 0xb06,
    0xd06, 0x216, 0x416, 0x616, 0x816, 0xa16, 0xc16, 0x300, 0xd00, 0x301, 0x309, 0xd09, 0x81a, 0x81c, 0x803,
    0x804, 0x2bd, 0x2be, 0x2bf, 0x883, 0xabb, 0x526, 0xb1d, 0xb82, 0x381, 0x981, 0x386, 0x986, 0x387, 0x987,
    0x983, 0x388, 0x984, 0x988, 0x38c, 0xf8c, 0x3a8, 0x9a8, 0x3a9, 0x98e, 0x944, 0x947, 0x949, 0x958, 0x94d,
    0x950, 0x95b, 0x918, 0x91a, 0x941, 0x942, 0x945, 0x948, 0x9ab, 0x992};

// Programs are dealt out by n % 3, so the random generator gets 33334 and the mutated and shuffled
// ones 33333 each. The checks at the end of the test scale with this number, apart from the fixed
// floor on spilled programs.
constexpr int Programs = 100000;
// Bounds that keep one lowering cheap: random programs of up to 12
// instructions, corpus windows of up to 48, shuffled corpus instructions up
// to 6.
constexpr std::size_t MaxRandomLength = 12;
// Also caps the work for long corpus programs; a program shorter than this is bounded by its own
// length instead.
constexpr std::size_t MaxWindow = 48;

// Source of every random choice in the test. All draws come from one stream, so adding, removing
// or reordering a single draw changes every program after it, and a program number from an earlier
// failure no longer leads to the same program.
class Generator
{
public:
    // Loads the corpus once, 16 bytes to an instruction; a remainder shorter than 16 bytes is
    // dropped. There must be at least one corpus program and each must hold at least one whole
    // instruction, because the corpus generators pass these sizes to Below, which cannot take
    // zero.
    explicit Generator(std::uint64_t seed) : random_(seed)
    {
        for (const std::string& name : Sm86Programs())
        {
            const std::vector<std::uint8_t> bytes = LoadSm86(name);
            std::vector<Insn> program(bytes.size() / 16);
            for (std::size_t i = 0; i < program.size(); ++i)
            {
                // Both halves are little-endian: byte 0 lands in bits 0 to 7 of Low and byte 8 in
                // bits 0 to 7 of High. The |= relies on the vector having zeroed its elements.
                for (int k = 0; k < 8; ++k)
                {
                    program[i].Low |= std::uint64_t{bytes[16 * i + k]} << (8 * k);
                    program[i].High |= std::uint64_t{bytes[16 * i + 8 + k]} << (8 * k);
                }
            }
            corpus_.push_back(std::move(program));
        }
    }

    std::uint64_t Next() { return random_(); }
    // Gives 0 to n - 1. n must not be zero, since it is the divisor; callers add 1 to a length or
    // a range where it could otherwise reach zero.
    std::uint64_t Below(std::uint64_t n) { return random_() % n; }
    bool OneIn(std::uint64_t n) { return Below(n) == 0; }

    // A register number: mostly low, sometimes the top of the file, RZ or
    // anything.
    std::uint64_t Register()
    {
        // Five of the eight outcomes fall to the default and give 0 to 23, so that instructions
        // often share registers and depend on each other.
        switch (Below(8))
        {
        case 0:
            return 255;
        case 1:
            // Covers 230 to 255, so this case can produce 255 as well.
            return 230 + Below(26);
        case 2:
            return Below(256);
        default:
            return Below(24);
        }
    }

    Insn RandomInstruction()
    {
        Insn insn{Next(), Next()};
        // One in ten takes any of the 4096 values of the 12-bit opcode field, which keeps the path
        // for opcodes outside the table exercised.
        const std::uint32_t op = OneIn(10) ? static_cast<std::uint32_t>(Below(0x1000))
                                           : TableOpcodes[Below(std::size(TableOpcodes))];
        Set(insn, 0, 12, op);
        // Guard: mostly PT, sometimes any, rarely never.
        Set(insn, 12, 4, OneIn(2) ? 7 : Below(16));
        // The byte-wide operand fields; the one at 64 is the lowest byte of High. Each is redrawn
        // three times out of four and otherwise keeps the raw bits from the first draw.
        for (const int field : {16, 24, 32, 64})
        {
            if (!OneIn(4))
            {
                Set(insn, field, 8, Register());
            }
        }
        // Mode bits: often clear or sparse, as the accepted encodings are.
        if (OneIn(2))
        {
            // ANDing two draws leaves each bit set with a chance of one in four, so a handful of
            // the 24 mode bits are on. Overall a quarter of the instructions get clear mode bits,
            // a quarter sparse ones, and half keep fully random ones.
            Set(insn, 72, 24, OneIn(2) ? 0 : Next() & Next() & 0xffffff);
        }
        if (OneIn(3))
        {
            Set(insn, 96, 32, 0);
        }
        return insn;
    }

    std::vector<Insn> RandomProgram()
    {
        std::vector<Insn> program(1 + Below(MaxRandomLength));
        for (Insn& insn : program)
        {
            insn = RandomInstruction();
        }
        return program;
    }

    // A window of a corpus program with a few instructions changed: single
    // bits, whole fields, the opcode, or a random instruction put in.
    std::vector<Insn> MutatedProgram()
    {
        const std::vector<Insn>& source = corpus_[Below(corpus_.size())];
        // At least one instruction and at most the smaller of the program and MaxWindow.
        const std::size_t length = 1 + Below(std::min(source.size(), MaxWindow));
        // A third of the windows start at the program's beginning. Otherwise every start that fits
        // is possible: with 100 instructions and a length of 48, 0 to 52. The + 1 keeps the
        // argument of Below at 1 or more when the window is the whole program.
        const std::size_t start = OneIn(3) ? 0 : Below(source.size() - length + 1);
        std::vector<Insn> program(source.begin() + static_cast<std::ptrdiff_t>(start),
                                  source.begin() + static_cast<std::ptrdiff_t>(start + length));
        // Zero to three changes, so about a quarter of the windows run exactly as they stand in
        // the corpus. Two changes may hit the same instruction.
        const std::uint64_t mutations = Below(4);
        for (std::uint64_t m = 0; m < mutations; ++m)
        {
            Insn& insn = program[Below(program.size())];
            switch (Below(6))
            {
            case 0:
                // Set uses only the lowest bit of the draw, so half of the time the chosen bit
                // keeps its value.
                Set(insn, static_cast<int>(Below(128)), 1, Next());
                break;
            case 1:
                // Replaces one whole byte of the lower 32 bits of High.
                Set(insn, 64 + 8 * static_cast<int>(Below(4)), 8, Next());
                break;
            case 2:
                Set(insn, 16 + 8 * static_cast<int>(Below(3)), 8, Register());
                break;
            case 3:
                // Keeps the operands and modifiers of the old opcode, so a handler meets fields
                // laid out for another instruction.
                Set(insn, 0, 12, TableOpcodes[Below(std::size(TableOpcodes))]);
                break;
            case 4:
                Set(insn, 32, 32, Next());
                break;
            default:
                insn = RandomInstruction();
                break;
            }
        }
        return program;
    }

    // Instructions drawn from anywhere in the corpus, each changed in one
    // place half of the time: real encodings in new company, registers and
    // guards.
    std::vector<Insn> ShuffledProgram()
    {
        // One to six instructions, never an empty program.
        std::vector<Insn> program(1 + Below(6));
        for (Insn& insn : program)
        {
            const std::vector<Insn>& source = corpus_[Below(corpus_.size())];
            insn = source[Below(source.size())];
            switch (Below(8))
            {
            case 0:
                Set(insn, 12, 4, Below(16));
                break;
            case 1:
                Set(insn, 16 + 8 * static_cast<int>(Below(3)), 8, Register());
                break;
            case 2:
                Set(insn, 64, 8, Register());
                break;
            case 3:
                Set(insn, static_cast<int>(Below(128)), 1, Next());
                break;
            default:
                break;
            }
        }
        return program;
    }

private:
    // Writes the low width bits of value at position, counted across the 128 bits of the
    // instruction; higher bits of value are ignored. Working bit by bit lets a field cross from
    // Low to High. Position 72, for example, is bit 8 of High. The field must end at or before bit
    // 128.
    static void Set(Insn& insn, int position, int width, std::uint64_t value)
    {
        for (int i = 0; i < width; ++i)
        {
            const int bit = position + i;
            std::uint64_t& half = bit < 64 ? insn.Low : insn.High;
            const std::uint64_t mask = std::uint64_t{1} << (bit & 63);
            half = (value >> i) & 1 ? half | mask : half & ~mask;
        }
    }

    std::mt19937_64 random_;
    // Read only after construction; the generators change copies, so one program's mutations never
    // reach the next.
    std::vector<std::vector<Insn>> corpus_;
};

// The words of an image, with their byte offsets.
struct ImageWord
{
    // Counted from the start of the image, header included.
    std::size_t Offset;
    std::uint64_t Word;
};

// Checks a lowered image; returns the first fault or "".
std::string CheckImage(const std::vector<std::uint8_t>& image, std::size_t header)
{
    if (image.size() < header + 24)
    {
        return "image too short";
    }
    std::vector<ImageWord> words;
    for (std::size_t at = header; at + 8 <= image.size(); at += 8)
    {
        // The first word of every 32-byte group after the header is not an instruction slot, so it
        // is left out of the list. The slots are at 8, 16, 24, 40 and so on from the header's end.
        if ((at - header) % 32 == 0)
        {
            continue;
        }
        std::uint64_t word = 0;
        for (int i = 7; i >= 0; --i)
        {
            // Starts from the highest byte, which makes the word little-endian.
            word = word << 8 | image[at + static_cast<std::size_t>(i)];
        }
        words.push_back({at, word});
    }
    // The image ends with the final EXIT and 16 zero bytes.
    while (!words.empty() && words.back().Word == 0)
    {
        words.pop_back();
    }
    // The offset test fixes the length exactly: 8 bytes for the EXIT and 16 after it. Without a
    // header, an EXIT at offset 8 needs an image of 32 bytes. Since the loop above drops any
    // number of zero words, this is what rejects a tail that is too long or too short.
    if (words.empty() || words.back().Word != 0xe30000000007000f || words.back().Offset + 24 != image.size())
    {
        return "image does not end in EXIT and 16 zero bytes";
    }
    for (const ImageWord& w : words)
    {
        const ::testing::AssertionResult lowered = IsLoweredWord(w.Word);
        if (!lowered)
        {
            return lowered.message();
        }
        const auto emitter = InstTable::GetOp(0, w.Word).Emitter;
        if (emitter == &InstEmit::Bra || emitter == &InstEmit::Cal)
        {
            // Bits 20 to 43 hold a signed 24-bit distance. The left shift drops the bits above it
            // and the arithmetic right shift extends its sign: a field of 0xfffff8 gives -8.
            const std::int64_t distance = static_cast<std::int64_t>(w.Word << 20) >> 40;
            // The distance counts from the end of the branch word, so -8 is a branch to itself.
            const std::int64_t target = static_cast<std::int64_t>(w.Offset) + 8 + distance;
            const std::int64_t last = static_cast<std::int64_t>(words.back().Offset);
            // Groups are counted from the header's end, not from the image's start. With an
            // 80-byte header, target 88 is slot 8 and passes, while target 112 is 32 into the
            // code, the start of a group, and fails. The final EXIT itself is a permitted target.
            const std::int64_t inCode = target - static_cast<std::int64_t>(header);
            if (target < static_cast<std::int64_t>(header) || target > last || inCode % 8 != 0 ||
                inCode % 32 == 0)
            {
                return "branch at 0x" + korvane_qelto::AmpereLowering::Hex(w.Offset) + " lands off the slots";
            }
        }
    }
    return "";
}

// Lists the instructions only. The header, size, constant bytes and mesh settings are not printed,
// so repeating a failure needs its program number too.
std::string ProgramText(const std::vector<Insn>& program)
{
    std::string text;
    for (const Insn& insn : program)
    {
        text += korvane_qelto::AmpereLowering::Hex(insn.Low, 16) + " " +
                korvane_qelto::AmpereLowering::Hex(insn.High, 16) + "\n";
    }
    return text;
}

TEST(Sm86FuzzTest, RandomAndMutatedProgramsFailCleanlyOrLowerToValidImages)
{
    // The fixed seed makes a run repeatable within the same build.
    Generator generator(0x5386);
    int lowered = 0;
    int spilled = 0;
    int failed = 0;
    int faults = 0;
    std::vector<std::array<std::int32_t, 3>> tables = {{1, 2, 3}};
    // Stops after five faults to keep the report short; the count check after the loop then fails
    // as well.
    for (int n = 0; n < Programs && faults < 5; ++n)
    {
        const std::vector<Insn> program = n % 3 == 0   ? generator.RandomProgram()
                                          : n % 3 == 1 ? generator.MutatedProgram()
                                                       : generator.ShuffledProgram();

        // The program's setting: compute, graphics with a header, or task
        // or mesh with a header and a layout.
        const std::uint64_t kind = generator.Below(8);
        // One program in eight is graphics and one in eight is task or mesh, never both; the other
        // six are compute and have no header.
        const bool graphics = kind == 0;
        const bool meshed = kind == 1;
        std::vector<std::uint8_t> header;
        if (graphics || meshed)
        {
            header.resize(128);
            for (std::uint8_t& byte : header)
            {
                byte = generator.OneIn(4) ? static_cast<std::uint8_t>(generator.Next()) : 0;
            }
            if (!generator.OneIn(8))
            {
                header[52] = header[72] = header[73] = 0;
            }
        }
        // Filled in for every program but passed to Lower only when meshed is set.
        AmpereLowering::MeshInfo mesh;
        mesh.Stage = generator.OneIn(2) ? 6 : 7;
        mesh.Threads = 32;
        // The ranges include both ends, 0 to 256 vertices and 0 to 512 primitives, so empty and
        // full counts occur.
        mesh.MaxVertices = static_cast<std::int32_t>(generator.Below(257));
        mesh.MaxPrimitives = static_cast<std::int32_t>(generator.Below(513));
        mesh.Topology = static_cast<std::int32_t>(generator.Below(4));
        mesh.Payload = static_cast<std::int32_t>(generator.Below(0x4000));
        mesh.Task = generator.OneIn(2);

        std::vector<std::uint8_t> code = ProgramBytes(program, header);
        std::int32_t size = static_cast<std::int32_t>(code.size());
        if (generator.OneIn(50))
        {
            // Makes the stated size disagree with the buffer. For 160 bytes of code it ranges from
            // -8 to 191, covering negative, cut-off, unaligned and overlong sizes. Subtracting
            // after the cast is what allows negative values.
            size = static_cast<std::int32_t>(generator.Next() % (code.size() + 40)) - 8;
        }
        std::optional<std::vector<std::uint8_t>> c1;
        if (generator.OneIn(3))
        {
            // May be zero bytes long, which is a different case from the optional holding nothing.
            c1.emplace(generator.Below(96));
            for (std::uint8_t& byte : *c1)
            {
                // Jump-table entries: multiples of 16 within the program,
                // now and then anything.
                byte = static_cast<std::uint8_t>(generator.OneIn(8) ? generator.Next()
                                                                    : 16 * generator.Below(4));
            }
        }
        // This is state shared with the lowering, so it is assigned for every program, even when
        // empty; otherwise the previous program's bytes would carry over.
        AmpereLowering::C1Bytes() = c1;
        const std::int32_t localMemorySize =
            generator.OneIn(4) ? static_cast<std::int32_t>(generator.Below(0x900000)) : 0;

        // Starts at -1 so that it differs from 0, the value counted below as not spilled.
        std::int32_t localMemory = -1;
        try
        {
            const std::vector<std::uint8_t> image = AmpereLowering::Lower(
                code, size, graphics, localMemory, generator.OneIn(4) ? &tables[0] : nullptr,
                meshed ? &mesh : nullptr, localMemorySize);
            ++lowered;
            spilled += localMemory != 0 ? 1 : 0;
            // Graphics images are checked as carrying 80 bytes before the code, although the input
            // header has 128. Compute and mesh images are checked as code from byte 0.
            const std::string fault = CheckImage(image, graphics ? 80 : 0);
            if (!fault.empty())
            {
                ++faults;
                ADD_FAILURE() << "program " << n << ": " << fault << "\n" << ProgramText(program);
            }
        }
        catch (const AmpereLowering::LoweringException&)
        {
            // The expected way to fail. This handler comes before the one for std::exception so
            // that a lowering failure is not taken for a fault.
            ++failed;
        }
        catch (const std::exception& e)
        {
            ++faults;
            ADD_FAILURE() << "program " << n << " raised " << e.what() << "\n" << ProgramText(program);
        }
        catch (...)
        {
            ++faults;
            ADD_FAILURE() << "program " << n << " raised an unknown exception\n" << ProgramText(program);
        }
    }
    // Clears the shared bytes so that later tests in the same process do not see the last
    // program's.
    AmpereLowering::C1Bytes().reset();
    // An escaped exception of another kind raises neither counter, and an early stop leaves
    // programs uncounted, so both break this sum. A bad image still counts as lowered and is
    // reported by its own failure.
    EXPECT_EQ(lowered + failed, Programs);
    // The generator reaches both outcomes and the spill ladder.
    EXPECT_GT(lowered, Programs / 20);
    // More than 5000 programs must fail and more than 5000 lower; otherwise a change to the
    // generator could leave the test passing while it exercises only one side.
    EXPECT_GT(failed, Programs / 20);
    EXPECT_GT(spilled, 100);
    RecordProperty("lowered", lowered);
    RecordProperty("spilled", spilled);
}

} // namespace
