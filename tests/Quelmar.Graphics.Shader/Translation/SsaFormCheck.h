#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"

#include <string>
#include <vector>

namespace KorvaneTest
{

// What must hold for a function after SSA construction (and after every
// later pass): no register operand is left, every local is assigned by one
// node of the function and knows it, every local that is read is assigned
// in the function, and every read is in the local's use set. Returns the
// first violation with the node's text, or "".
std::string CheckSsaForm(const Quelmar::Graphics::Shader::IntermediateRepresentation::Function& function);

// Brings the functions of a program into SSA form as the pipeline does:
// register usage with callees first, call fix-ups, dominance, renaming.
// Returns the functions, "fun0", "fun1", ..., with their argument counts,
// made in the current arena.
std::vector<Quelmar::Graphics::Shader::IntermediateRepresentation::Function*> IntoSsa(
    std::vector<Quelmar::Graphics::Shader::Translation::ControlFlowGraph>& graphs);

} // namespace KorvaneTest
