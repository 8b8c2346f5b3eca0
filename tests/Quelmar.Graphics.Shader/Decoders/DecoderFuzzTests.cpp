#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/BitField.h"
#include "Quelmar.Graphics.Shader/Decoders/Block.h"
#include "Quelmar.Graphics.Shader/Decoders/Decoder.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Decoders;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using namespace KorvaneTest;

namespace
{

using Rng = std::mt19937_64;

// Decodes at least this many generated programs. The decoder is documented
// to fail only with these exceptions:
// - ArgumentOutOfRangeException: code read past its end (the accessor's
//   GetCode), or an address that wraps around the address space;
// - IndexOutOfRangeException: a read at the very end of the code;
// - ArgumentException "Can't split at right block address.": a target
//   inside a block but behind its last instruction.
// Anything else, a sanitizer report, or a broken block graph fails the test.
constexpr int ProgramCount = 100'000;

// Programs are cut to windows of at most this many words, which keeps the
// run short under the sanitizers without losing the shapes that matter
// (loops, nested pushes, calls, jump tables).
constexpr std::size_t MaxWords = 640;

std::uint64_t Pick(Rng& rng, std::uint64_t bound)
{
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(rng);
}

bool Chance(Rng& rng, int percent)
{
    return static_cast<int>(Pick(rng, 100)) < percent;
}

template <int Position, int Width> std::uint64_t Set(std::uint64_t word, std::uint64_t value)
{
    return BitField<Position, Width>::Insert(word, static_cast<std::uint32_t>(value));
}

// Instruction words that steer the decoder: flow control, pushes and pops,
// calls, the jump-table pattern, attribute accesses and feature markers.
class InstructionMaker
{
public:
    InstructionMaker()
    {
        for (InstName name : {InstName::Bra, InstName::Brk, InstName::Cont, InstName::Sync, InstName::Pbk,
                              InstName::Pcnt, InstName::Ssy, InstName::Cal, InstName::Ret, InstName::Exit,
                              InstName::Brx, InstName::Kil, InstName::Jmp, InstName::Pret, InstName::Sync})
        {
            branches_.push_back(Encode(name).Word());
        }
        for (std::uint64_t word :
             {Encode(InstName::Nop).Word(), Encode(InstName::Ldc).Word(), Encode(&InstEmit::ShlI).Word(),
              Encode(&InstEmit::ImnmxI).Word(), Encode(InstName::Ald).Word(), Encode(InstName::Ast).Word(),
              Encode(InstName::Ipa).Word(), Encode(InstName::Mov32i).Word(), Encode(InstName::Stg).Word(),
              Encode(InstName::Lds).Word(), Encode(InstName::Shfl).Word(), Encode(&InstEmit::TexB).Word()})
        {
            others_.push_back(word);
        }
    }

    std::uint64_t Make(Rng& rng, std::uint64_t address, std::uint64_t codeBytes) const
    {
        if (Chance(rng, 45))
        {
            return Branch(rng, branches_[Pick(rng, branches_.size())], address, codeBytes);
        }
        std::uint64_t word = others_[Pick(rng, others_.size())];
        word = Registers(rng, word);
        if (Chance(rng, 50))
        {
            // Small immediates and offsets: table counts, shift amounts,
            // constant-buffer slot 1 and table offsets, attribute offsets.
            word = Set<20, 11>(word, Chance(rng, 50) ? Pick(rng, 8) * 4 : Pick(rng, 0x800));
            word = Set<36, 5>(word, Chance(rng, 70) ? 1 : Pick(rng, 32));
            word = Set<39, 3>(word, Chance(rng, 80) ? 7 : Pick(rng, 8));
        }
        return Guard(rng, word);
    }

    std::uint64_t Branch(Rng& rng, std::uint64_t word, std::uint64_t address, std::uint64_t codeBytes) const
    {
        word = Registers(rng, Guard(rng, word));
        word = Set<0, 5>(word, Chance(rng, 75) ? 15 : Pick(rng, 32));
        return Set<20, 24>(word, static_cast<std::uint64_t>(Offset(rng, address, codeBytes)));
    }

private:
    static std::uint64_t Guard(Rng& rng, std::uint64_t word)
    {
        return Set<16, 4>(word, Chance(rng, 70) ? 7 : Pick(rng, 16));
    }

    static std::uint64_t Registers(Rng& rng, std::uint64_t word)
    {
        // Few registers, so that writes and reads meet.
        word = Set<0, 8>(word, Chance(rng, 90) ? Pick(rng, 6) : 255);
        return Set<8, 8>(word, Chance(rng, 90) ? Pick(rng, 6) : 255);
    }

    // Mostly instruction addresses in and around the code; some scheduling
    // words, unaligned targets and far jumps.
    static std::int64_t Offset(Rng& rng, std::uint64_t address, std::uint64_t codeBytes)
    {
        const auto next = static_cast<std::int64_t>(address + 8);
        const int kind = static_cast<int>(Pick(rng, 10));
        if (kind < 7)
        {
            return static_cast<std::int64_t>(Pick(rng, codeBytes / 8 + 4) * 8) - next;
        }
        if (kind < 9)
        {
            return static_cast<std::int64_t>(Pick(rng, codeBytes + 64)) - 32 - next;
        }
        return static_cast<std::int64_t>(Pick(rng, 1u << 24)) - (1 << 23);
    }

    std::vector<std::uint64_t> branches_;
    std::vector<std::uint64_t> others_;
};

struct Seed
{
    ShaderStage Stage;
    std::vector<std::uint64_t> Words; // code only, header removed
};

std::vector<Seed> LoadSeeds()
{
    std::vector<Seed> seeds;
    for (const CorpusProgram& program : MaxwellCorpus())
    {
        const std::vector<std::uint8_t> bytes = program.LoadBinary();
        Seed seed{program.Stage, {}};
        for (std::size_t i = program.CodeStart(); i + 8 <= bytes.size(); i += 8)
        {
            std::uint64_t word = 0;
            for (int b = 0; b < 8; b++)
            {
                word |= static_cast<std::uint64_t>(bytes[i + b]) << (8 * b);
            }
            seed.Words.push_back(word);
        }
        seeds.push_back(std::move(seed));
    }
    return seeds;
}

struct Generated
{
    ShaderStage Stage = ShaderStage::Compute;
    std::vector<std::uint8_t> Code; // bytes, header included for graphics
    std::vector<std::uint8_t> C1;
};

class ProgramGenerator
{
public:
    explicit ProgramGenerator(std::uint64_t seed) : rng_(seed), seeds_(LoadSeeds()) {}

    Generated Next(int index)
    {
        std::vector<std::uint64_t> words;
        ShaderStage stage = static_cast<ShaderStage>(Pick(rng_, 6));
        switch (index % 5)
        {
        case 0: // corpus window, words replaced or bits flipped
            words = Window(stage);
            MutateWords(words, 1 + static_cast<int>(Pick(rng_, 8)));
            break;
        case 1: // corpus window with new branch, call and push targets
            words = Window(stage);
            RetargetBranches(words);
            break;
        case 2: // corpus window with an index computation and BRX spliced in
            words = Window(stage);
            SpliceJumpTable(words);
            MutateWords(words, static_cast<int>(Pick(rng_, 3)));
            break;
        case 3: // made up from steering instructions
            words = Fresh(4 + Pick(rng_, MaxWords - 4));
            break;
        default: // corpus window, mutated and retargeted
            words = Window(stage);
            MutateWords(words, static_cast<int>(Pick(rng_, 4)));
            RetargetBranches(words);
            break;
        }

        Generated program;
        program.Stage = stage;
        if (stage != ShaderStage::Compute)
        {
            program.Code.resize(80);
            for (std::uint8_t& byte : program.Code)
            {
                byte = static_cast<std::uint8_t>(Pick(rng_, 256));
            }
        }
        for (std::uint64_t word : words)
        {
            for (int b = 0; b < 8; b++)
            {
                program.Code.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
            }
        }
        if (Chance(rng_, 20))
        {
            // Truncated, possibly in the middle of a word.
            const std::size_t start = CorpusProgram::CodeStart(stage);
            program.Code.resize(start + Pick(rng_, program.Code.size() - start + 1));
        }
        program.C1 = ConstantBuffer1(index % 5 == 2);
        return program;
    }

private:
    std::vector<std::uint64_t> Window(ShaderStage& stage)
    {
        const Seed& seed = seeds_[Pick(rng_, seeds_.size())];
        stage = seed.Stage;
        if (seed.Words.size() <= MaxWords)
        {
            return seed.Words;
        }
        // Whole 32-byte groups, so scheduling words stay in their slots.
        const std::size_t groups = seed.Words.size() / 4;
        const std::size_t length = std::min<std::size_t>(MaxWords / 4, 1 + Pick(rng_, groups));
        const std::size_t first = Pick(rng_, groups - length + 1);
        return std::vector<std::uint64_t>(seed.Words.begin() + static_cast<std::ptrdiff_t>(first * 4),
                                          seed.Words.begin() +
                                              static_cast<std::ptrdiff_t>((first + length) * 4));
    }

    std::vector<std::uint64_t> Fresh(std::uint64_t count)
    {
        std::vector<std::uint64_t> words(count);
        for (std::size_t i = 0; i < words.size(); i++)
        {
            words[i] = i % 4 == 0 ? rng_() : maker_.Make(rng_, i * 8, count * 8);
        }
        return words;
    }

    void MutateWords(std::vector<std::uint64_t>& words, int count)
    {
        for (int m = 0; m < count && !words.empty(); m++)
        {
            std::uint64_t& word = words[Pick(rng_, words.size())];
            const std::size_t i = static_cast<std::size_t>(&word - words.data());
            switch (Pick(rng_, 4))
            {
            case 0:
                word ^= std::uint64_t{1} << Pick(rng_, 64);
                break;
            case 1:
                word = rng_();
                break;
            default:
                word = maker_.Make(rng_, i * 8, words.size() * 8);
                break;
            }
        }
    }

    void RetargetBranches(std::vector<std::uint64_t>& words)
    {
        for (std::size_t i = 0; i < words.size(); i++)
        {
            const InstOp op = InstTable::GetOp(i * 8, words[i]);
            const bool steers = HasFlag(op.Props, InstProps::Bra) || op.Name == InstName::Pbk ||
                                op.Name == InstName::Pcnt || op.Name == InstName::Ssy;
            if (i % 4 != 0 && steers && Chance(rng_, 40))
            {
                words[i] = maker_.Branch(rng_, words[i], i * 8, words.size() * 8);
            }
        }
    }

    // IMNMX.U32 R2, Rx, n; SHL R3, R2, 2; LDC R4, c1[R3 + offset]; BRX R4,
    // mostly well formed, at a random place.
    void SpliceJumpTable(std::vector<std::uint64_t>& words)
    {
        if (words.size() < 8)
        {
            return;
        }
        // Often at the start, where it is surely reached.
        std::size_t at = Pick(rng_, Chance(rng_, 50) ? 4 : words.size() - 4);
        std::vector<std::uint64_t> sequence{
            GuestWordEncoder(imnmx_)
                .Rd(2)
                .Ra(1)
                .Imm20(static_cast<std::uint32_t>(Chance(rng_, 80) ? Pick(rng_, 16) : Pick(rng_, 0x100000)))
                .SrcPred(Chance(rng_, 90) ? 7 : 0),
            GuestWordEncoder(shl_).Rd(3).Ra(2).Imm20(Chance(rng_, 90) ? 2 : 1),
            GuestWordEncoder(ldc_)
                .Rd(4)
                .Ra(3)
                .Bits(20, 16, Chance(rng_, 80) ? Pick(rng_, 64) * 4 : Pick(rng_, 0x10000))
                .Bits(36, 5, 1),
            brx_,
        };
        for (std::uint64_t word : sequence)
        {
            if (at % 4 == 0)
            {
                at++;
            }
            if (at >= words.size())
            {
                break;
            }
            if (word == brx_)
            {
                // Any target, guard and condition, but the table register.
                word = Set<8, 8>(maker_.Branch(rng_, word, at * 8, words.size() * 8), 4);
            }
            words[at++] = word;
        }
    }

    // Empty, random, or (always when tableLike) plausible table entries.
    std::vector<std::uint8_t> ConstantBuffer1(bool tableLike)
    {
        std::vector<std::uint8_t> bytes;
        const int kind = tableLike ? 4 + static_cast<int>(Pick(rng_, 4)) : static_cast<int>(Pick(rng_, 10));
        if (kind < 4)
        {
            return bytes;
        }
        const std::size_t size = Pick(rng_, 257);
        bytes.resize(size);
        for (std::size_t i = 0; i < size; i++)
        {
            bytes[i] = static_cast<std::uint8_t>(Pick(rng_, 256));
        }
        if (kind < 8)
        {
            // Plausible table entries: small multiples of 8, some negative.
            for (std::size_t i = 0; i + 4 <= size; i += 4)
            {
                const auto entry =
                    static_cast<std::uint32_t>(static_cast<std::int32_t>(Pick(rng_, 96)) * 8 - 128);
                for (int b = 0; b < 4; b++)
                {
                    bytes[i + b] = static_cast<std::uint8_t>(entry >> (8 * b));
                }
            }
        }
        return bytes;
    }

    Rng rng_;
    std::vector<Seed> seeds_;
    InstructionMaker maker_;
    std::uint64_t imnmx_ = Encode(&InstEmit::ImnmxI);
    std::uint64_t shl_ = Encode(&InstEmit::ShlI);
    std::uint64_t ldc_ = Encode(InstName::Ldc);
    std::uint64_t brx_ = Encode(InstName::Brx);
};

TEST(DecoderFuzzTest, RandomAndMutatedProgramsDecodeOrFailAsDocumented)
{
    ProgramGenerator generator(0x4B6F7276616E65ull);
    int decoded = 0, pastTheEnd = 0, atTheEnd = 0, cannotSplit = 0, jumpTables = 0, cutTables = 0,
        resolvedTables = 0;
    double slowest = 0;

    for (int index = 0; index < ProgramCount; index++)
    {
        const Generated program = generator.Next(index);

        Quelmar::Common::Arena arena;
        Quelmar::Common::ArenaScope scope(arena);
        FakeGpuAccessor accessor(program.Code);
        accessor.ConstantBuffer1 = program.C1;
        Translation::ShaderDefinitions definitions = MakeDefinitions(program.Stage);

        const auto started = std::chrono::steady_clock::now();
        try
        {
            const DecodedProgram result =
                Decoder::Decode(definitions, accessor, CorpusProgram::CodeStart(program.Stage));
            decoded++;
            const std::string broken = CheckBlockInvariants(result);
            ASSERT_EQ(broken, "") << "program " << index;

            // Bounded work: one code read per block filled (plus the size of
            // the code); table entries only from within the constant-buffer
            // data, so the accessor never notes a read outside it.
            std::size_t blocks = 0, branches = 0;
            bool resolved = false;
            for (const DecodedFunction* function : result)
            {
                blocks += function->Blocks().size();
                for (const Block* block : function->Blocks())
                {
                    if (block->GetLastOp().Name == InstName::Brx)
                    {
                        branches++;
                        resolved = resolved || block->Successors.size() > (block->HasNext() ? 1u : 0u);
                    }
                }
            }
            resolvedTables += resolved ? 1 : 0;
            ASSERT_LE(accessor.CallsTo("GetCode").size(), blocks + 1) << "program " << index;
            const std::size_t tableReads = accessor.CallsTo("ConstantBuffer1Read").size();
            ASSERT_LE(tableReads, branches * (program.C1.size() / 4)) << "program " << index;
            for (const std::string& note : accessor.Notes)
            {
                ASSERT_EQ(note.rfind("c1 read at", 0), std::string::npos) << "program " << index << ": " << note;
            }
            // A table found asks for the size of the data once, however
            // many tables there are; a table the data cannot hold is cut.
            const std::size_t sizeQueries = accessor.CallsTo("ConstantBuffer1Size").size();
            ASSERT_LE(sizeQueries, 1u) << "program " << index;
            jumpTables += sizeQueries > 0 ? 1 : 0;
            cutTables += std::any_of(accessor.Notes.begin(), accessor.Notes.end(),
                                     [](const std::string& note)
                                     { return note.find("; the rest are not read.") != std::string::npos; })
                             ? 1
                             : 0;
        }
        catch (const Quelmar::Common::ArgumentOutOfRangeException&)
        {
            pastTheEnd++;
        }
        catch (const Quelmar::Common::IndexOutOfRangeException&)
        {
            atTheEnd++;
        }
        catch (const Quelmar::Common::ArgumentException& e)
        {
            ASSERT_EQ(e.Message(), "Can't split at right block address.") << "program " << index;
            cannotSplit++;
        }
        catch (const std::exception& e)
        {
            FAIL() << "program " << index << ": undocumented failure: " << e.what();
        }
        slowest = std::max(slowest,
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }

    std::printf("decoded %d, past the end %d, at the end %d, cannot split %d; %d with jump tables found, %d "
                "cut short, %d resolved; slowest %.1f ms\n",
                decoded, pastTheEnd, atTheEnd, cannotSplit, jumpTables, cutTables, resolvedTables,
                slowest * 1000);
    // The generator must keep reaching the interesting paths.
    EXPECT_GT(decoded, ProgramCount / 10);
    EXPECT_GT(jumpTables, ProgramCount / 20);
    EXPECT_GT(cutTables, ProgramCount / 100);
    EXPECT_GT(resolvedTables, ProgramCount / 50);
    EXPECT_GT(cannotSplit, 0);
    EXPECT_GT(pastTheEnd, 0);
    EXPECT_GT(atTheEnd, 0);
}

} // namespace
