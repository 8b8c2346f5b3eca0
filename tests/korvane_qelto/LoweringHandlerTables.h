#pragma once

#include "AmpereLoweringTestSupport.h"
#include "support/GuestWordEncoder.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace AmpereTest
{

// One row of a handler table: an sm86 instruction and the words it lowers
// to (every word also checked to decode with our opcode table).
struct WordCase
{
    std::string Name;
    Insn In;
    std::vector<std::uint64_t> Out;
};

// One rejected encoding and the end of its failure text (after "]: ").
struct FailCase
{
    std::string Name;
    Insn In;
    std::string Text;
};

void ExpectLowersTo(const WordCase& row, const LowerOptions& options = {});
void ExpectFailsWith(const FailCase& row, const LowerOptions& options = {});
void ExpectLowersTo(const std::vector<WordCase>& rows, const LowerOptions& options = {});
void ExpectFailsWith(const std::vector<FailCase>& rows, const LowerOptions& options = {});

// Words as hexadecimal, one per line, for failure messages.
std::string HexWords(const std::vector<std::uint64_t>& words);

// Expected words, built with the decoder's own forms so that a table checks
// the lowering against the opcode table rather than against itself.
namespace Expected
{

using KorvaneTest::Encode;
using KorvaneTest::GuestWordEncoder;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

constexpr std::uint32_t RZ = 255;

// MOV32I (lane mask 0xf), MOV (lane mask 0xf) and LOP32I (op 0 AND, 2 XOR),
// guard PT unless given.
std::uint64_t Mov32i(std::uint32_t d, std::uint32_t value, std::uint32_t guard = 7);
std::uint64_t Mov(std::uint32_t d, std::uint32_t b, std::uint32_t guard = 7);
std::uint64_t Lop32i(std::uint32_t d, std::uint32_t a, std::uint32_t value, std::uint32_t op);

} // namespace Expected

} // namespace AmpereTest
