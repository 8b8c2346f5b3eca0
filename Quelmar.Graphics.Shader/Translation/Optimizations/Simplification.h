#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

// Algebraic identities of integer and untyped operations (x + 0, x & -1,
// x != 0 of a comparison, selects on a constant, the three-xor exchange),
// each turning the operation into a Copy. Instructions with a type flag are
// never touched: the identities do not all hold for floats (-0 + 0 is +0).
class Simplification
{
public:
    Simplification() = delete;

    static void RunPass(IntermediateRepresentation::Operation& operation);

private:
    static void TryEliminateBitwiseAnd(IntermediateRepresentation::Operation& operation);
    static bool TryEliminateXorSwap(IntermediateRepresentation::Operation& xorOperation);
    static void TryEliminateBitwiseOr(IntermediateRepresentation::Operation& operation);
    static void TryEliminateBinaryOpY(IntermediateRepresentation::Operation& operation, std::int32_t comparand);
    static void TryEliminateBinaryOpCommutative(IntermediateRepresentation::Operation& operation,
                                                std::int32_t comparand);
    static void TryEliminateCompareNotEqual(IntermediateRepresentation::Operation& operation);
    static void TryEliminateConditionalSelect(IntermediateRepresentation::Operation& operation);
    static bool IsConstEqual(const IntermediateRepresentation::Operand* operand, std::int32_t comparand);
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
