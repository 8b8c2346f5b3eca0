#pragma once

#include "support/GuestWordEncoder.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/InstEmitter.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>

namespace KorvaneTest
{

// The opcode table's row of an emitter.
inline const Quelmar::Graphics::Shader::Decoders::InstTable::PatternRow& RowOf(
    Quelmar::Graphics::Shader::Decoders::InstEmitter emitter)
{
    for (const auto& row : Quelmar::Graphics::Shader::Decoders::InstTable::Patterns())
    {
        if (row.Emitter == emitter)
        {
            return row;
        }
    }
    throw std::logic_error("no table row for the emitter");
}

// A word of the emitter's form with every bit from 20 up that its opcode
// leaves free set at random (modifiers, immediates, constant-buffer slot and
// offset, Rc, predicate sources); `fix` then sets the fields the caller
// chooses (registers, destinations). Drawn again while a free bit turns the
// word into another form.
template <typename Fix>
std::uint64_t RandomFormWord(Quelmar::Graphics::Shader::Decoders::InstEmitter emitter, std::mt19937_64& rng,
                             Fix fix)
{
    using Quelmar::Graphics::Shader::Decoders::InstTable;
    const InstTable::PatternRow& row = RowOf(emitter);
    for (int attempt = 0; attempt < 100; attempt++)
    {
        GuestWordEncoder word = Encode(row);
        for (int bit = 20; bit < 64; bit++)
        {
            const std::size_t k = static_cast<std::size_t>(63 - bit);
            if (k >= InstTable::IndexBits || row.Pattern.at(k) == 'x')
            {
                word.Bit(bit, (rng() & 1) != 0);
            }
        }
        fix(word);
        try
        {
            return word.Word();
        }
        catch (const Quelmar::Common::Exception&)
        {
            // A free bit chose another form; draw again.
        }
    }
    throw std::logic_error("no random word keeps the form");
}

} // namespace KorvaneTest
