#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"

#include <string>

namespace KorvaneTest
{

// What must hold for a function after SSA construction (and after every
// later pass): no register operand is left, every local is assigned by one
// node of the function and knows it, every local that is read is assigned
// in the function, and every read is in the local's use set. Returns the
// first violation with the node's text, or "".
std::string CheckSsaForm(const Quelmar::Graphics::Shader::IntermediateRepresentation::Function& function);

} // namespace KorvaneTest
