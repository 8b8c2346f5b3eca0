#pragma once

#include "Quelmar.Graphics.Shader/Decoders/InstName.h"
#include "korvane_qelto/AmpereLowering.h"
#include "korvane_qelto/AmpereLoweringLowerer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace AmpereTest
{

using korvane_qelto::AmpereLowering;
using Insn = AmpereLowering::Insn;

// Builds an sm86 instruction field by field, starting from an opcode with the
// guard PT and every register field RZ-free (0):
//
//   Insn mov = Sm86(0x202).Rd(1).Rb(2).Bits(72, 4, 15);
class Sm86
{
public:
    explicit Sm86(std::uint32_t opcode) { Bits(0, 12, opcode).Bits(12, 3, 7); }
    explicit Sm86(const Insn& insn) : insn_(insn) {}
    // From the four 32-bit words of a listing line, bits 0-31 first.
    Sm86(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3)
    {
        insn_.Low = std::uint64_t{w1} << 32 | w0;
        insn_.High = std::uint64_t{w3} << 32 | w2;
    }

    Sm86& Bits(int position, int width, std::uint64_t value);
    Sm86& Bit(int position, bool value = true) { return Bits(position, 1, value ? 1 : 0); }
    // Guard predicate (index 0-7) and its negation.
    Sm86& Guard(std::uint32_t predicate, bool negate = false)
    {
        return Bits(12, 3, predicate).Bit(15, negate);
    }
    Sm86& Rd(std::uint32_t reg) { return Bits(16, 8, reg); }
    Sm86& Ra(std::uint32_t reg) { return Bits(24, 8, reg); }
    Sm86& Rb(std::uint32_t reg) { return Bits(32, 8, reg); }
    Sm86& Rc(std::uint32_t reg) { return Bits(64, 8, reg); }
    Sm86& Imm32(std::uint32_t value) { return Bits(32, 32, value); }
    // Constant-buffer operand: slot bits 54-58, byte offset bits 38-53.
    Sm86& Cbuf(std::uint32_t slot, std::uint32_t offset) { return Bits(54, 5, slot).Bits(38, 16, offset); }

    operator Insn() const { return insn_; }
    Insn Get() const { return insn_; }

private:
    Insn insn_;
};

// The words one Lowerer attempt emits for a program, without the leading
// MOV32I R238 that clears the uniform predicates. Every word is checked to
// decode (see ExpectDecodable).
struct Lowered
{
    std::vector<std::uint64_t> Words;
    std::vector<AmpereLowering::Lowerer::Branch> Branches;
    std::vector<int> InstructionMap; // code indices, shifted by the leading word
    int FirstFree = 0;
};

struct LowerOptions
{
    int SpillBase = -1;
    AmpereLowering::SpillLayout Layout{};
    std::vector<std::uint8_t> C1;
    bool IsCompute = true;
    AmpereLowering::MeshInfo* Mesh = nullptr;
    const std::array<std::int32_t, 3>* HandleTable = nullptr;
};

Lowered LowerProgram(const std::vector<Insn>& program, const LowerOptions& options = {});
// The words of one instruction lowered alone (plain attempt).
std::vector<std::uint64_t> LowerWords(const Insn& insn, const LowerOptions& options = {});
// The failure text of lowering a program; empty (and a test failure) when it
// lowers.
std::string LoweringFailure(const std::vector<Insn>& program, const LowerOptions& options = {});

// Round trip: the word decodes with our opcode table to the named form.
::testing::AssertionResult DecodesAs(std::uint64_t word, Quelmar::Graphics::Shader::Decoders::InstName name);
// Every word decodes with our opcode table to a form the lowering writes,
// with no bit set outside that form's fields (see IsLoweredWord).
::testing::AssertionResult AllDecode(std::span<const std::uint64_t> words);

// The instruction words of a lowered image: 8-byte words from headerBytes
// on, skipping each group's scheduling word, up to the last one that is not
// zero (the final EXIT).
std::vector<std::uint64_t> ImageWords(std::span<const std::uint8_t> image, std::size_t headerBytes);

// Program bytes of sm86 instructions (with an optional header in front).
std::vector<std::uint8_t> ProgramBytes(const std::vector<Insn>& program,
                                       std::span<const std::uint8_t> header = {});

// Translates a compute job of the sm86 program (an Exit appended) through the
// translator with the library's own pass and validates the module: empty
// when the module is written and valid, else the job's error or the
// validator's complaint. extra holds further job members (JSON text of an
// object, e.g. R"({"nvn2_table": [48, 4, 2]})").
std::string TranslateSm86(const std::string& key, std::vector<Insn> program, const std::string& extra = "{}");

// tests/data/sm86/<name>.bin
std::vector<std::uint8_t> LoadSm86(const std::string& name);
// The names of the programs in tests/data/sm86, sorted.
std::vector<std::string> Sm86Programs();

// Common sm86 words.
inline Insn Exit()
{
    return Sm86(0x94d).Bits(84, 3, 0).Bits(87, 4, 7);
}

} // namespace AmpereTest
