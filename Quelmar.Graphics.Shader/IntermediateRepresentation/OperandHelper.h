#pragma once

#include "Quelmar.Graphics.Shader/Decoders/Register.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

// Makers of new operands, in the current translation arena. Each call
// returns a new object.
class OperandHelper
{
public:
    static Operand* Argument(std::int32_t value);
    static Operand* Cbuf(std::int32_t slot, std::int32_t offset);
    static Operand* Const(std::int32_t value);
    static Operand* ConstF(float value);
    static Operand* Label();
    static Operand* Local();
    static Operand* Undef();

    // A guest register: RZ reads as the constant 0 and PT as the constant
    // -1 (true); every other register becomes a Register operand whose value
    // is type << 24 | index.
    static Operand* Register(Decoders::Register reg);
    static Decoders::Register GetRegister(const Operand& operand);
};

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
