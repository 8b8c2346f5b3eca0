#pragma once

#include "Quelmar.Common/Arena.h"

#include <cstddef>
#include <vector>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{
class Operand;
}

namespace Quelmar::Graphics::Shader::StructuredIr
{

class AstOperand;

// The AST node made for each IR operand of a function: looked up for every
// operand read, so it is one flat table probed linearly from the hashed
// address, a lookup usually touching a single cache line. Entries are only
// added, and all dropped together by Clear; nothing enumerates them.
class OperandNodeMap
{
public:
    // The node stored for the operand, or null.
    AstOperand* Find(const IntermediateRepresentation::Operand* key) const
    {
        if (slots_.empty())
        {
            return nullptr;
        }
        for (std::size_t i = Home(key);; i = (i + 1) & Mask())
        {
            const Slot& slot = slots_[i];
            if (slot.Key == key || !slot.Key)
            {
                return slot.Key ? slot.Value : nullptr;
            }
        }
    }

    // Stores the node for an operand not yet in the table; a null key is
    // ignored.
    void Add(const IntermediateRepresentation::Operand* key, AstOperand* value)
    {
        if (!key)
        {
            return;
        }
        // At most half full, so every probe meets an empty slot.
        if ((count_ + 1) * 2 > slots_.size())
        {
            Grow();
        }
        Place(key, value);
    }

    std::size_t Count() const { return count_; }

    void Clear()
    {
        if (count_ != 0)
        {
            slots_.assign(slots_.size(), Slot{});
            count_ = 0;
        }
    }

private:
    struct Slot
    {
        const IntermediateRepresentation::Operand* Key = nullptr;
        AstOperand* Value = nullptr;
    };

    std::size_t Mask() const { return slots_.size() - 1; }
    std::size_t Home(const IntermediateRepresentation::Operand* key) const
    {
        return Common::PointerHash{}(key) & Mask();
    }

    void Place(const IntermediateRepresentation::Operand* key, AstOperand* value)
    {
        for (std::size_t i = Home(key);; i = (i + 1) & Mask())
        {
            Slot& slot = slots_[i];
            if (!slot.Key)
            {
                slot = Slot{key, value};
                count_++;
                return;
            }
            if (slot.Key == key)
            {
                slot.Value = value;
                return;
            }
        }
    }

    void Grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        count_ = 0;
        for (const Slot& slot : old)
        {
            if (slot.Key)
            {
                Place(slot.Key, slot.Value);
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
