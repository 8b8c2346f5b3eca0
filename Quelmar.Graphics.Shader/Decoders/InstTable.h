#pragma once

#include "Quelmar.Graphics.Shader/Decoders/InstEmitter.h"
#include "Quelmar.Graphics.Shader/Decoders/InstName.h"
#include "Quelmar.Graphics.Shader/Decoders/InstOp.h"
#include "Quelmar.Graphics.Shader/Decoders/InstProps.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Quelmar::Graphics::Shader::Decoders
{

// The opcode table: the top 14 bits of an instruction word select one of
// 16384 slots, each holding the form's name, flags and emitter. Patterns are
// expanded once, on first use, so decoding is one shift and one read.
class InstTable
{
public:
    static constexpr int IndexBits = 14;
    static constexpr int IndexShift = 64 - IndexBits;
    static constexpr std::size_t Size = std::size_t{1} << IndexBits;

    struct TableEntry
    {
        InstEmitter Emitter = nullptr; // null: no form covers the slot
        std::int32_t XBits = 0;        // don't-care bits of the pattern that filled the slot
        InstProps Props = InstProps::None;
        InstName Name = InstName::Invalid;
    };

    // One encoding form. The pattern spells bits 63 down to 0 as '1', '0' or
    // 'x' (either); only the first IndexBits characters select slots.
    struct PatternRow
    {
        std::string_view Pattern;
        InstName Name;
        InstEmitter Emitter;
        InstProps Props;
    };

    InstTable() = delete;

    // Never fails: a word no form covers gives a null emitter, no flags and
    // Invalid, with the address and word still filled in.
    static InstOp GetOp(std::uint64_t address, std::uint64_t word);

    // The encoding forms in fill order.
    static std::span<const PatternRow> Patterns() noexcept;

private:
    using Entries = std::array<TableEntry, Size>;

    static const Entries& Table();
    static void Add(Entries& table, std::string_view pattern, InstName name, InstEmitter emitter,
                    InstProps props);
};

} // namespace Quelmar::Graphics::Shader::Decoders
