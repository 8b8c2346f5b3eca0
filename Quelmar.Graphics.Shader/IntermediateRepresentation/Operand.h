#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/LazyArenaSet.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandType.h"

#include <cstdint>
#include <functional>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

class INode;

// A value read or written by IR nodes. Operands are shared by reference and
// compared by identity. For local variables the IR keeps def-use links: the
// node that assigns the operand and the set of nodes that read it. Operands
// of other kinds keep no links.
class Operand
{
public:
    Operand(OperandType type, std::int32_t value) : Type(type), Value(value) {}
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;

    // Type and value first: most passes test them and never look further,
    // so they share the cache line of the operand's start. The IR gives a
    // local variable's value no meaning (it is made 0); structuring keeps
    // there the local's place in its table of the function's locals.
    OperandType Type;
    std::int32_t Value;
    INode* Assignment = nullptr;
    // Kept in the arena, and made by the first use: operands need no
    // teardown, and the many that are never read through links (constants,
    // registers) stay small.
    Common::LazyArenaSet<INode*, Common::PointerHash> Uses;

    // Constant-buffer operands: slot in bits 27-31, word offset in bits 0-26.
    std::int32_t GetCbufSlot() const { return (Value >> 27) & 0x1F; }
    std::int32_t GetCbufOffset() const { return Value & 0x7FFFFFF; }

    // Register operands: type in bits 24-31, index in bits 0-23.
    std::int32_t GetRegisterIndex() const { return Value & 0xFFFFFF; }
    std::int32_t GetRegisterType() const { return Value >> 24; }

    // The constant's bits as an FP32 value.
    float AsFloat() const;
};

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
