#pragma once

#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Instructions
{

// Turns a LOP3 truth table into a short expression of AND, OR, XOR and NOT.
// Only a handful of tables are built directly; every other table is reached
// by exchanging and inverting the inputs (and complementing the result).
class Lop3Expression
{
public:
    // Bit k is the result for the input bits a, b, c with k = 4a + 2b + c:
    // A alone is 0xF0, B alone 0xCC, C alone 0xAA.
    enum class TruthTable : std::uint8_t
    {
    };

    Lop3Expression() = delete;

    // The expression of the low 8 bits of table over a, b and c. Inversions
    // tried by failed attempts stay in the block unread.
    static IntermediateRepresentation::Operand* GetFromTruthTable(Translation::EmitterContext& context,
                                                                  IntermediateRepresentation::Operand* a,
                                                                  IntermediateRepresentation::Operand* b,
                                                                  IntermediateRepresentation::Operand* c,
                                                                  std::int32_t table);

    // The expression of one of the known tables, or null (nothing emitted).
    static IntermediateRepresentation::Operand*
    GetExpr(TruthTable table, Translation::EmitterContext& context, IntermediateRepresentation::Operand* x,
            IntermediateRepresentation::Operand* y, IntermediateRepresentation::Operand* z);

    // Moves table bit 7 to p0, bit 6 to p1, ..., bit 0 to p7.
    static TruthTable PermuteTable(TruthTable table, std::int32_t p0, std::int32_t p1, std::int32_t p2,
                                   std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6,
                                   std::int32_t p7);
};

} // namespace Quelmar::Graphics::Shader::Instructions
