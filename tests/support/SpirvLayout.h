// A rule of Vulkan's that the installed validator does not check yet: a type
// with an explicit layout (an array with ArrayStride, a structure with member
// Offsets, anything with MatrixStride) belongs to buffer blocks, and must not
// be the type, or part of the type, of a variable in Function, Private or
// Workgroup storage. Newer validators reject such a module; some drivers
// mis-size the variable. Header-only, so that the fuzz targets hold their
// modules to it too.
#pragma once

#include <spirv/unified1/spirv.hpp11>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace KorvaneTest
{

// Empty when the module keeps to the rule, else a line naming the pointer
// type and the laid-out type it reaches. A module too short to read is left
// to the validator.
inline std::string ExplicitLayoutOutsideBlocks(std::span<const std::uint8_t> bytes)
{
    const std::size_t count = bytes.size() / 4;
    auto word = [&](std::size_t index) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + index * 4, 4);
        return value;
    };
    std::unordered_set<std::uint32_t> laidOut;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> parts; // aggregate -> its part types
    struct Pointer
    {
        std::uint32_t Id;
        spv::StorageClass Class;
        std::uint32_t Pointee;
    };
    std::vector<Pointer> pointers;
    for (std::size_t at = 5; at < count;)
    {
        const std::uint32_t first = word(at);
        const std::size_t length = first >> 16;
        if (length == 0 || at + length > count)
        {
            return {};
        }
        const auto opcode = static_cast<spv::Op>(first & 0xFFFF);
        auto operand = [&](std::size_t index) { return word(at + 1 + index); };
        if (opcode == spv::Op::OpDecorate && length >= 3)
        {
            const auto decoration = static_cast<spv::Decoration>(operand(1));
            if (decoration == spv::Decoration::ArrayStride || decoration == spv::Decoration::MatrixStride)
            {
                laidOut.insert(operand(0));
            }
        }
        else if (opcode == spv::Op::OpMemberDecorate && length >= 4)
        {
            const auto decoration = static_cast<spv::Decoration>(operand(2));
            if (decoration == spv::Decoration::Offset || decoration == spv::Decoration::MatrixStride)
            {
                laidOut.insert(operand(0));
            }
        }
        else if ((opcode == spv::Op::OpTypeArray || opcode == spv::Op::OpTypeRuntimeArray) && length >= 3)
        {
            parts[operand(0)] = {operand(1)};
        }
        else if (opcode == spv::Op::OpTypeStruct && length >= 2)
        {
            std::vector<std::uint32_t>& members = parts[operand(0)];
            for (std::size_t i = 1; i + 1 < length; i++)
            {
                members.push_back(operand(i));
            }
        }
        else if (opcode == spv::Op::OpTypePointer && length == 4)
        {
            pointers.push_back({operand(0), static_cast<spv::StorageClass>(operand(1)), operand(2)});
        }
        at += length;
    }
    for (const Pointer& pointer : pointers)
    {
        if (pointer.Class != spv::StorageClass::Function && pointer.Class != spv::StorageClass::Private &&
            pointer.Class != spv::StorageClass::Workgroup)
        {
            continue;
        }
        // Aggregates hold no pointers here, and a type only names types
        // declared before it: the walk ends.
        std::vector<std::uint32_t> pending = {pointer.Pointee};
        while (!pending.empty())
        {
            const std::uint32_t type = pending.back();
            pending.pop_back();
            if (laidOut.contains(type))
            {
                return "the pointer type %" + std::to_string(pointer.Id) + " (storage class " +
                       std::to_string(static_cast<std::uint32_t>(pointer.Class)) + ") reaches %" +
                       std::to_string(type) + ", a type with an explicit layout";
            }
            if (auto found = parts.find(type); found != parts.end())
            {
                pending.insert(pending.end(), found->second.begin(), found->second.end());
            }
        }
    }
    return {};
}

} // namespace KorvaneTest
