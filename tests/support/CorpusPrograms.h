#pragma once

#include "FakeGpuAccessor.h"

#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace KorvaneTest
{

// One guest program of the test corpus (tests/data/maxwell): compiled GLSL,
// graphics programs with their 80-byte header in front of the code.
struct CorpusProgram
{
    std::string_view Name;
    Quelmar::Graphics::Shader::ShaderStage Stage;
    std::string_view C1Hex; // constant buffer 1, empty when the program has none

    // tests/data/maxwell/<name><suffix>
    std::string DataPath(const std::string& suffix) const;
    std::vector<std::uint8_t> LoadBinary() const;
    std::vector<std::uint8_t> ConstantBuffer1() const;
    // Where the code starts in the binary: past the header for graphics.
    std::uint64_t CodeStart() const;
    static std::uint64_t CodeStart(Quelmar::Graphics::Shader::ShaderStage stage);
};

std::span<const CorpusProgram> MaxwellCorpus();

// The program decoded for translation into `language` as a job would have
// it: debug mode, compute programs as compute, constant buffer 1 given to
// the accessor (which must hold the program's binary).
std::unique_ptr<Quelmar::Graphics::Shader::Translation::TranslatorContext>
DecodeCorpusProgram(const CorpusProgram& program, FakeGpuAccessor& accessor,
                    Quelmar::Graphics::Shader::Translation::TargetLanguage language, std::int32_t graphicsApi);

// GoogleTest prints a corpus program by its name.
inline void PrintTo(const CorpusProgram& program, std::ostream* out)
{
    *out << program.Name;
}

// Plain definitions for a stage: what decoding needs (the stage), with
// harmless values for the rest.
Quelmar::Graphics::Shader::Translation::ShaderDefinitions
MakeDefinitions(Quelmar::Graphics::Shader::ShaderStage stage);

// The decoder's view of a program as text, one line per function and block:
//
//   function 0x0
//     0x0..0x18 [Pbk Bra] -> 0x30 push 0x8=>0x30
//     0x30..0x38 [Brk] -> 0x48 <- 0x0 sync 0x8:0
//
// A block line gives its address range, its instruction names, then (when
// not empty) successors, predecessors, the consumers of each push and the
// sync targets (push address : id). A function with callers lists them.
std::string DumpBlocks(const Quelmar::Graphics::Shader::Decoders::DecodedProgram& program);

// What must hold for every decoded program, whatever the input: each
// function's blocks are ordered by address and do not overlap, each block's
// instructions lie inside it in address order, every edge is listed at both
// ends (as often at one as at the other), and the blocks of one function link
// only among themselves. Returns the first violation found, or "".
std::string CheckBlockInvariants(const Quelmar::Graphics::Shader::Decoders::DecodedProgram& program);

} // namespace KorvaneTest
