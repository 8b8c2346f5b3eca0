#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

#include <string>
#include <vector>

namespace KorvaneTest
{

// An operand as the expression that computes it, for tests of emitted IR
// before SSA: a local is followed back to the operation that assigned it,
// and copies are looked through, so a register read reads "R4", a constant
// "0" and an extracted offset "BitfieldExtractS32(R5, 4, 4)". A local
// without an assignment (a destination) is "local".
std::string IrExpression(const Quelmar::Graphics::Shader::IntermediateRepresentation::Operand* operand);

// Every source of an operation as an expression, in order.
std::vector<std::string>
IrSourceExpressions(const Quelmar::Graphics::Shader::IntermediateRepresentation::Operation& operation);

// Every destination: "R<n>" for registers, "local" for locals.
std::vector<std::string>
IrDestExpressions(const Quelmar::Graphics::Shader::IntermediateRepresentation::Operation& operation);

} // namespace KorvaneTest
