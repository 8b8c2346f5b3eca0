// The opcode table of the Khronos header tells which instructions have a
// result id and a result type.
#define SPV_ENABLE_UTILITY_CODE

#include "GeneratedModule.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace KorvaneTest
{

namespace
{

using Op = Spv::Specification::Op;

void HasResult(Op opcode, bool& hasResult, bool& hasResultType)
{
    Spv::Specification::HasResultAndType(opcode, &hasResult, &hasResultType);
}

} // namespace

// Splits the module into instructions once, keeping them in module order and noting for each
// result id where its definition is. The other methods work on these two members. Input that is
// too short, not whole words, or cut off within an instruction throws.
GeneratedModule::GeneratedModule(std::span<const std::uint8_t> bytes)
{
    // SPIR-V consists of 32-bit words and opens with a header of five, hence at least 20 bytes;
    // the instructions start at word 5.
    if (bytes.size() % 4 != 0 || bytes.size() < 20)
    {
        throw std::runtime_error("not a SPIR-V module");
    }
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); i++)
    {
        // Puts the word together from little-endian bytes whatever the host's own order: 01 02 00
        // 00 gives 0x201. Each byte is widened to unsigned before the shift, because shifting a
        // promoted int by 24 could reach its sign bit.
        words[i] = static_cast<std::uint32_t>(bytes[i * 4]) |
                   static_cast<std::uint32_t>(bytes[i * 4 + 1]) << 8 |
                   static_cast<std::uint32_t>(bytes[i * 4 + 2]) << 16 |
                   static_cast<std::uint32_t>(bytes[i * 4 + 3]) << 24;
    }
    std::size_t position = 5;
    while (position < words.size())
    {
        // The upper half of the first word is the instruction's length in words, itself included,
        // and the lower half the opcode: 0x0004003B is four words of opcode 59.
        std::uint32_t count = words[position] >> 16;
        // A length of 0 would keep the loop in place forever, and one past the end would read
        // outside the words.
        if (count == 0 || position + count > words.size())
        {
            throw std::runtime_error("truncated SPIR-V instruction");
        }
        Instruction instruction;
        instruction.Opcode = static_cast<Op>(words[position] & 0xFFFF);
        bool hasResult = false;
        bool hasResultType = false;
        HasResult(instruction.Opcode, hasResult, hasResultType);
        std::size_t operand = position + 1;
        // The result type, where there is one, comes before the result id, so these two steps must
        // stay in this order.
        if (hasResultType)
        {
            instruction.ResultType = words[operand++];
        }
        if (hasResult)
        {
            instruction.Id = words[operand++];
        }
        instruction.Operands.assign(words.begin() + static_cast<std::ptrdiff_t>(operand),
                                    words.begin() + static_cast<std::ptrdiff_t>(position + count));
        if (hasResult)
        {
            // The size before the push is the index the instruction is about to get. An index
            // stays valid when the vector reallocates; a pointer would not.
            definitions_[instruction.Id] = instructions_.size();
        }
        instructions_.push_back(std::move(instruction));
        position += count;
    }
}

const GeneratedModule::Instruction& GeneratedModule::Def(std::uint32_t id) const
{
    auto found = definitions_.find(id);
    if (found == definitions_.end())
    {
        throw std::runtime_error("no definition of %" + std::to_string(id));
    }
    return instructions_[found->second];
}

// The pointers lead into the module's own list, so they are good only while the module lives. An
// opcode that does not occur gives an empty result.
std::vector<const GeneratedModule::Instruction*> GeneratedModule::All(Op opcode) const
{
    std::vector<const Instruction*> result;
    for (const Instruction& instruction : instructions_)
    {
        if (instruction.Opcode == opcode)
        {
            result.push_back(&instruction);
        }
    }
    return result;
}

const GeneratedModule::Instruction& GeneratedModule::First(Op opcode) const
{
    for (const Instruction& instruction : instructions_)
    {
        if (instruction.Opcode == opcode)
        {
            return instruction;
        }
    }
    throw std::runtime_error("no instruction of the opcode");
}

// Gives the first value word, which is the whole constant up to 32 bits and the low word of a
// 64-bit one. An id defined by something else gives nullopt, while an id without a definition
// throws in Def.
std::optional<std::uint32_t> GeneratedModule::ConstantValue(std::uint32_t id) const
{
    const Instruction& definition = Def(id);
    if (definition.Opcode != Op::OpConstant || definition.Operands.empty())
    {
        return std::nullopt;
    }
    return definition.Operands[0];
}

// Folds the module in a single pass in module order and returns the ids whose values could be
// worked out. It follows no branches: an instruction is computed wherever its operands are known,
// and memory reads are answered by the callback. An id that cannot be computed is left out, and so
// is whatever is calculated from it.
std::map<std::uint32_t, std::uint64_t> GeneratedModule::Evaluate(const LoadFunction& load) const
{
    std::map<std::uint32_t, std::uint64_t> values;
    // Access chains whose last index is known: id -> (base variable, index).
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> chains;

    auto widthOf = [&](std::uint32_t type) -> std::uint32_t
    {
        const Instruction& definition = Def(type);
        if (definition.Opcode == Op::OpTypeInt)
        {
            return definition.Operands[0];
        }
        if (definition.Opcode == Op::OpTypeBool)
        {
            return 1;
        }
        // Other types, such as pointers and floats, count as 64 bits so that no bits are masked
        // off. It also means that float constants fail the 32-bit test below and stay unknown.
        return 64;
    };
    auto known = [&](std::uint32_t id) { return values.count(id) != 0; };

    for (const Instruction& instruction : instructions_)
    {
        const auto& o = instruction.Operands;
        if (instruction.Opcode == Op::OpConstant && widthOf(instruction.ResultType) <= 32)
        {
            values[instruction.Id] = o[0];
            continue;
        }
        if (instruction.Opcode == Op::OpConstantTrue || instruction.Opcode == Op::OpConstantFalse)
        {
            values[instruction.Id] = instruction.Opcode == Op::OpConstantTrue ? 1 : 0;
            continue;
        }
        if (instruction.Opcode == Op::OpAccessChain)
        {
            if (known(o.back()))
            {
                // Keeps only the base variable and the last index: a chain from base b through 0
                // and 5 is recorded as (b, 5).
                chains[instruction.Id] = {o[0], static_cast<std::uint32_t>(values[o.back()])};
            }
            continue;
        }
        if (instruction.Opcode == Op::OpLoad)
        {
            auto chain = chains.find(o[0]);
            if (chain != chains.end())
            {
                values[instruction.Id] = load(chain->second.first, chain->second.second);
            }
            else if (known(o[0]))
            {
                // The pointer was computed as a number, so the callback gets the address itself.
                // Base 0 marks this case, since 0 is never a valid SPIR-V id.
                values[instruction.Id] = load(0, values[o[0]]);
            }
            continue;
        }

        // GLSL.std.450 UMin (38) and UMax (41) of two known values.
        if (instruction.Opcode == Op::OpExtInst && o.size() == 4 && (o[1] == 38 || o[1] == 41) &&
            known(o[2]) && known(o[3]))
        {
            std::uint64_t x = values[o[2]];
            std::uint64_t y = values[o[3]];
            values[instruction.Id] = o[1] == 38 ? std::min(x, y) : std::max(x, y);
            continue;
        }

        bool allKnown = !o.empty();
        std::size_t valueOperands = instruction.Opcode == Op::OpSelect ? 3 : o.size();
        for (std::size_t i = 0; i < valueOperands && i < o.size(); i++)
        {
            allKnown = allKnown && known(o[i]);
        }
        // Instructions without a result type, such as stores and decorations, are passed over even
        // if their operands happen to equal known ids.
        if (!allKnown || instruction.ResultType == 0)
        {
            continue;
        }
        auto v = [&](std::size_t i) { return values[o[i]]; };
        std::uint32_t width = widthOf(instruction.ResultType);
        // Shifting a 64-bit one by 64 is undefined in C++, so the full width needs its own case. A
        // width of 32 gives 0xFFFFFFFF.
        std::uint64_t widthMask = width >= 64 ? ~0ull : (1ull << width) - 1;
        std::uint64_t result = 0;
        switch (instruction.Opcode)
        {
        case Op::OpIAdd:
            result = v(0) + v(1);
            break;
        case Op::OpISub:
            // All arithmetic is done in 64 bits and cut to the type's width at the end, which
            // gives the wrap-around: 1 - 2 in 32 bits ends as 0xFFFFFFFF.
            result = v(0) - v(1);
            break;
        case Op::OpIMul:
            result = v(0) * v(1);
            break;
        case Op::OpShiftLeftLogical:
            // A C++ shift by 64 or more is undefined, so it is answered with 0. Amounts from 32 to
            // 63 on a 32-bit value come out as 0 as well, on the left through the mask.
            result = v(1) >= 64 ? 0 : v(0) << v(1);
            break;
        case Op::OpShiftRightLogical:
            result = v(1) >= 64 ? 0 : v(0) >> v(1);
            break;
        case Op::OpBitwiseAnd:
        case Op::OpLogicalAnd:
            result = v(0) & v(1);
            break;
        case Op::OpBitwiseOr:
        case Op::OpLogicalOr:
            result = v(0) | v(1);
            break;
        case Op::OpNot:
            result = ~v(0);
            break;
        case Op::OpLogicalNot:
            result = v(0) == 0 ? 1 : 0;
            break;
        case Op::OpULessThan:
            result = v(0) < v(1) ? 1 : 0;
            break;
        case Op::OpIEqual:
            result = v(0) == v(1) ? 1 : 0;
            break;
        case Op::OpINotEqual:
            result = v(0) != v(1) ? 1 : 0;
            break;
        case Op::OpSelect:
            result = v(0) != 0 ? v(1) : v(2);
            break;
        case Op::OpBitFieldSExtract:
        {
            std::uint32_t offset = static_cast<std::uint32_t>(v(1));
            std::uint32_t count = static_cast<std::uint32_t>(v(2));
            // A count of 0 would need a shift by 32, and a field past bit 31 a negative one. The
            // continue belongs to the outer loop and leaves the id unknown.
            if (count == 0 || offset + count > 32)
            {
                continue;
            }
            // Moves the field to the top of the word, then shifts it down as a signed number to
            // copy its sign bit. For 0xF0 with offset 4 and count 4, the shift by 24 gives
            // 0xF0000000, and the shift down by 28 gives -1, kept as 0xFFFFFFFF.
            auto shifted =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(v(0)) << (32 - offset - count));
            result = static_cast<std::uint32_t>(shifted >> (32 - count));
            break;
        }
        case Op::OpUConvert:
        case Op::OpConvertUToPtr:
        case Op::OpBitcast:
            // Values are held as plain bits, so these conversions only copy them; the mask below
            // narrows the copy where the result type is smaller.
            result = v(0);
            break;
        default:
            continue;
        }
        values[instruction.Id] = result & widthMask;
    }
    return values;
}

} // namespace KorvaneTest
