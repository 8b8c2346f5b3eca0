#pragma once

#include "Quelmar.Graphics.Shader/Decoders/InstEmitter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace AmpereTest
{

// One 64-bit form the sm86 lowering writes, as the decoder's opcode table
// names it (by emitter), with the bits the lowering may fill: the fields the
// form gives those bits, the predicate field included where the form has
// one. Fixed fields hold the same value in every word of the form (lane
// masks, whole words such as BAR.SYNC 0).
struct LoweredForm
{
    std::string_view Name;
    Quelmar::Graphics::Shader::Decoders::InstEmitter Emitter = nullptr;
    std::uint64_t Fields = 0;
    std::uint64_t FixedMask = 0;
    std::uint64_t FixedValue = 0;
};

// Every form the lowering writes.
std::span<const LoweredForm> LoweredForms();

// The form the word decodes to with our opcode table, or null when the word
// decodes to no form the lowering writes.
const LoweredForm* LoweredFormOf(std::uint64_t word);

// The word decodes with our opcode table to a form the lowering writes, every
// opcode bit of that form's pattern holds (not only the bits the table
// indexes), no bit outside the form's fields is set, and its fixed fields
// hold their values.
::testing::AssertionResult IsLoweredWord(std::uint64_t word);

} // namespace AmpereTest
