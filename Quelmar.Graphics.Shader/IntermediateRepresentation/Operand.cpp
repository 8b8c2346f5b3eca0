/*
 * Reinterprets a constant's 32 bits without converting the number: Value 0x3F800000 gives 1.0f,
 * not 1065353216.0f.
 */
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"

#include <bit>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

float Operand::AsFloat() const
{
    return std::bit_cast<float>(Value);
}

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
