#include "korvane_qelto/MeshSpirv.h"

#include "korvane_qelto/MeshConversion.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Common/OrderedMap.h"

#include <bit>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane_qelto
{

namespace
{

constexpr std::uint32_t OpFunction = 54;
constexpr std::uint32_t OpFunctionCall = 57;
constexpr std::size_t HeaderWords = 5;

std::uint32_t WordAt(std::span<const std::uint8_t> bytes, std::size_t index)
{
    std::uint32_t word;
    std::memcpy(&word, bytes.data() + index * 4, sizeof(word));
    if constexpr (std::endian::native == std::endian::big)
    {
        word = __builtin_bswap32(word);
    }
    return word;
}

// An operand of the instruction at `start` with `count` words. Reading past
// the instruction would take a word of the next one as the operand, so a
// short instruction is as malformed as one cut off by the end of the module.
std::uint32_t Operand(std::span<const std::uint8_t> bytes, std::size_t wordCount, std::size_t start,
                      std::size_t count, std::size_t operand)
{
    if (operand >= count || start + operand >= wordCount)
    {
        throw Quelmar::Common::FormatException("The SPIR-V instruction at word " + std::to_string(start) +
                                               " is too short for its operands.");
    }
    return WordAt(bytes, start + operand);
}

enum class VisitState : std::uint8_t
{
    OnStack,
    Done,
};

} // namespace

std::int64_t MeshSpirv::CallCycle(std::span<const std::uint8_t> spirv)
{
    const std::size_t wordCount = spirv.size() / 4;
    Quelmar::Common::OrderedMap<std::uint32_t, std::vector<std::uint32_t>> calls;
    std::uint32_t current = 0;
    // Each instruction is found from the length of the one before it, so the
    // scan cannot run ahead by itself: a large module, just written and
    // larger than the nearer caches, is asked for some way ahead of it.
    constexpr std::size_t LookAheadWords = 1024;
    for (std::size_t at = HeaderWords; at < wordCount;)
    {
        if (at + LookAheadWords < wordCount)
        {
            __builtin_prefetch(spirv.data() + (at + LookAheadWords) * 4);
        }
        std::uint32_t first = WordAt(spirv, at);
        std::size_t count = first >> 16;
        if (count == 0)
        {
            break;
        }
        std::uint32_t opcode = first & 0xFFFF;
        if (opcode == OpFunction)
        {
            current = Operand(spirv, wordCount, at, count, 2);
        }
        else if (opcode == OpFunctionCall)
        {
            std::uint32_t callee = Operand(spirv, wordCount, at, count, 3);
            if (std::vector<std::uint32_t>* callees = calls.TryGetValue(current))
            {
                callees->push_back(callee);
            }
            else
            {
                calls.TryAdd(current, {callee});
            }
        }
        at += count;
    }

    // Depth-first search kept on an explicit stack: call chains can be as
    // deep as the module is long.
    std::unordered_map<std::uint32_t, VisitState> states;
    states.reserve(calls.Count() * 2);
    std::vector<std::pair<std::uint32_t, std::size_t>> stack;
    for (const auto& root : calls)
    {
        if (states.contains(root.Key))
        {
            continue;
        }
        states[root.Key] = VisitState::OnStack;
        stack.emplace_back(root.Key, 0);
        while (!stack.empty())
        {
            auto& [function, next] = stack.back();
            const std::vector<std::uint32_t>* callees = calls.TryGetValue(function);
            if (callees == nullptr || next >= callees->size())
            {
                states[function] = VisitState::Done;
                stack.pop_back();
                continue;
            }
            std::uint32_t callee = (*callees)[next++];
            auto found = states.find(callee);
            if (found == states.end())
            {
                states.emplace(callee, VisitState::OnStack);
                stack.emplace_back(callee, 0);
            }
            else if (found->second == VisitState::OnStack)
            {
                return callee;
            }
        }
    }
    return -1;
}

std::uint32_t& MeshSpirv::Insn::At(std::size_t i)
{
    if (i >= Operands.size())
    {
        throw Quelmar::Common::IndexOutOfRangeException("The SPIR-V instruction of opcode " + std::to_string(Opcode) +
                                                        " has no operand " + std::to_string(i) + ".");
    }
    return Operands[i];
}

std::uint32_t MeshSpirv::Insn::At(std::size_t i) const
{
    return const_cast<Insn&>(*this).At(i);
}

std::vector<std::uint8_t> MeshSpirv::Convert(std::span<const std::uint8_t> spirv,
                                             const AmpereLowering::MeshInfo& mesh)
{
    return MeshConversion(spirv, mesh).Run();
}

std::vector<std::uint32_t> MeshSpirv::Str(std::string_view text)
{
    std::vector<std::uint32_t> words(text.size() / 4 + 1, 0);
    for (std::size_t i = 0; i < text.size(); i++)
    {
        words[i / 4] |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << (8 * (i % 4));
    }
    return words;
}

std::set<std::int32_t> MeshSpirv::GenericLocations(const AmpereLowering::MeshInfo& mesh)
{
    std::set<std::int32_t> locations;
    for (std::int32_t address : mesh.Outputs)
    {
        if (address >= 0x80)
        {
            locations.insert((address - 0x80) / 16);
        }
    }
    return locations;
}

} // namespace korvane_qelto
