/*
 * Creates operands by packing their contents into the one 32-bit Value, in the layouts that the
 * accessors of Operand unpack. Every maker ends in Make, which allocates the operand; Register may
 * go through Const instead.
 */
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"

#include <bit>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

using Decoders::RegisterType;

namespace
{

constexpr std::int32_t RegisterZero = 255;
constexpr std::int32_t PredicateTrue = 7;

Operand* Make(OperandType type, std::int32_t value)
{
    return Common::New<Operand>(type, value);
}

} // namespace

Operand* OperandHelper::Argument(std::int32_t value)
{
    return Make(OperandType::Argument, value);
}

Operand* OperandHelper::Cbuf(std::int32_t slot, std::int32_t offset)
{
    // Built unsigned so that a slot of 16 or more can reach the sign bit. The mask keeps the
    // offset out of the slot bits: slot 3, offset 0x10 gives 0x18000010.
    std::uint32_t value =
        static_cast<std::uint32_t>(slot) << 27 | (static_cast<std::uint32_t>(offset) & 0x7FFFFFF);
    return Make(OperandType::ConstantBuffer, static_cast<std::int32_t>(value));
}

Operand* OperandHelper::Const(std::int32_t value)
{
    return Make(OperandType::Constant, value);
}

Operand* OperandHelper::ConstF(float value)
{
    // Keeps the bit pattern, so 1.0f is stored as 0x3F800000 and AsFloat gets it back.
    return Make(OperandType::Constant, std::bit_cast<std::int32_t>(value));
}

Operand* OperandHelper::Label()
{
    return Make(OperandType::Label, 0);
}

Operand* OperandHelper::Local()
{
    // Locals all start with the value 0 and are told apart by address alone.
    return Make(OperandType::LocalVariable, 0);
}

Operand* OperandHelper::Undef()
{
    return Make(OperandType::Undefined, 0);
}

Operand* OperandHelper::Register(Decoders::Register reg)
{
    if (reg.Type == RegisterType::General && reg.Index == RegisterZero)
    {
        return Const(0);
    }
    if (reg.Type == RegisterType::Predicate && reg.Index == PredicateTrue)
    {
        return Const(-1);
    }
    std::uint32_t value =
        static_cast<std::uint32_t>(reg.Type) << 24 | (static_cast<std::uint32_t>(reg.Index) & 0xFFFFFF);
    return Make(OperandType::Register, static_cast<std::int32_t>(value));
}

// Undoes Register for Register operands only; RZ and PT became constants there and cannot be
// recovered.
Decoders::Register OperandHelper::GetRegister(const Operand& operand)
{
    return Decoders::Register(operand.GetRegisterIndex(),
                              static_cast<RegisterType>(operand.GetRegisterType()));
}

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
