#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"

#include "Quelmar.Common/Exception.h"

namespace Quelmar::Graphics::Shader::Decoders
{

namespace
{

// Holds the table in static storage, filled in place by its constructor: the
// table is too large to build on the stack and copy, and a trivially
// destructible holder leaves nothing to run at exit.
template <typename Entries> struct TableHolder
{
    Entries Table{};

    template <typename Fill> explicit TableHolder(Fill fill) { fill(Table); }
};

} // namespace

InstOp InstTable::GetOp(std::uint64_t address, std::uint64_t word)
{
    // A 64-bit word shifted right by IndexShift is always below Size.
    static_assert(IndexShift + IndexBits == 64);
    const TableEntry& entry = Table()[word >> IndexShift];
    if (entry.Emitter == nullptr)
    {
        return InstOp{nullptr, address, word, InstProps::None, InstName::Invalid};
    }
    return InstOp{entry.Emitter, address, word, entry.Props, entry.Name};
}

const InstTable::Entries& InstTable::Table()
{
    // Built by the first caller; concurrent first callers wait for it.
    static const TableHolder<Entries> holder(
        [](Entries& table)
        {
            for (const PatternRow& row : Patterns())
            {
                Add(table, row.Pattern, row.Name, row.Emitter, row.Props);
            }
        });
    return holder.Table;
}

void InstTable::Add(Entries& table, std::string_view pattern, InstName name, InstEmitter emitter,
                    InstProps props)
{
    if (pattern.size() < static_cast<std::size_t>(IndexBits))
    {
        throw Common::ArgumentOutOfRangeException("pattern");
    }

    // Character k stands for index bit IndexBits - 1 - k.
    std::uint32_t value = 0;
    std::uint32_t xMask = 0;
    int xCount = 0;
    for (int k = 0; k < IndexBits; k++)
    {
        const int bit = IndexBits - 1 - k;
        const char c = pattern[static_cast<std::size_t>(k)];
        if (c == '1')
        {
            value |= std::uint32_t{1} << bit;
        }
        else if (c == 'x')
        {
            xMask |= std::uint32_t{1} << bit;
            xCount++;
        }
    }

    // Every combination of the don't-care bits names one slot: the subsets
    // of the mask, counted up through it. A slot keeps the form with the
    // fewest don't-care bits; among equals, the first added.
    const std::uint32_t fixedBits = value & ~xMask;
    std::uint32_t combination = 0;
    do
    {
        const std::uint32_t index = fixedBits | combination;
        combination = (combination - xMask) & xMask;

        TableEntry& entry = table[index];
        if (entry.Emitter != nullptr && entry.XBits <= xCount)
        {
            continue;
        }
        entry = TableEntry{emitter, xCount, props, name};
    } while (combination != 0);
}

} // namespace Quelmar::Graphics::Shader::Decoders
