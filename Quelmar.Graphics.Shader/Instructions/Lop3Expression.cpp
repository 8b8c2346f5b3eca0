/*
 * Turns an 8-bit truth table over three operands into a short chain of bitwise operations.
 * GetFromTruthTable tries reordered and inverted inputs, using PermuteTable to keep the table in
 * step with them, until GetExpr recognises the table or its complement. Bit 4x + 2y + z of a table
 * holds the result for those input bits, so x alone is 0xF0, y is 0xCC and z is 0xAA.
 */
#include "Quelmar.Graphics.Shader/Instructions/Lop3Expression.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <utility>

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;

namespace
{

// Each variant number from 0 to 63 is a set of these flags. The exchanges take the low three bits,
// so variants 0 to 7 only reorder inputs and build no BitwiseNot. Their eight combinations cover
// all six input orders, two of them reached twice.
constexpr std::int32_t ExchangeXY = 1;
constexpr std::int32_t ExchangeXZ = 2;
constexpr std::int32_t ExchangeYZ = 4;
constexpr std::int32_t InvertX = 8;
constexpr std::int32_t InvertY = 16;
constexpr std::int32_t InvertZ = 32;
constexpr std::int32_t VariantCount = 64;

std::uint8_t Bits(Lop3Expression::TruthTable table)
{
    return static_cast<std::uint8_t>(table);
}

// The mask matters for complements: ~0x3F is 0xFFFFFFC0 as 32 bits, and only 0xC0 is the table.
Lop3Expression::TruthTable Table(std::uint32_t bits)
{
    return static_cast<Lop3Expression::TruthTable>(static_cast<std::uint8_t>(bits & 0xFFu));
}

} // namespace

// Returns the operand for the first variant that matches. Table 0xCC fails as variant 0, but
// exchanging x and y turns it into 0xF0 with x = b, so b itself is returned and no operation is
// built. Bits of the table argument above the low eight are ignored.
Operand* Lop3Expression::GetFromTruthTable(EmitterContext& context, Operand* a, Operand* b, Operand* c,
                                           std::int32_t table)
{
    for (std::int32_t i = 0; i < VariantCount; i++)
    {
        Operand* x = a;
        Operand* y = b;
        Operand* z = c;
        // Inputs and table restart from the caller's values, so variants do not build on each
        // other. Within one, the table must be permuted in the same order as the inputs change.
        TruthTable t = Table(static_cast<std::uint32_t>(table));

        // Each transform renames or inverts an input and moves the table bits
        // so that the table over x, y, z still gives the same function of a, b, c.
        if ((i & ExchangeXY) != 0)
        {
            std::swap(x, y);
            t = PermuteTable(t, 7, 6, 3, 2, 5, 4, 1, 0);
        }
        if ((i & ExchangeXZ) != 0)
        {
            std::swap(x, z);
            t = PermuteTable(t, 7, 3, 5, 1, 6, 2, 4, 0);
        }
        if ((i & ExchangeYZ) != 0)
        {
            std::swap(y, z);
            t = PermuteTable(t, 7, 5, 6, 4, 3, 1, 2, 0);
        }
        if ((i & InvertX) != 0)
        {
            x = BitwiseNot(context, x);
            t = PermuteTable(t, 3, 2, 1, 0, 7, 6, 5, 4);
        }
        if ((i & InvertY) != 0)
        {
            y = BitwiseNot(context, y);
            t = PermuteTable(t, 5, 4, 7, 6, 1, 0, 3, 2);
        }
        if ((i & InvertZ) != 0)
        {
            z = BitwiseNot(context, z);
            t = PermuteTable(t, 6, 7, 4, 5, 2, 3, 0, 1);
        }

        if (Operand* expr = GetExpr(t, context, x, y, z))
        {
            return expr;
        }
        // The complement doubles the reach of the patterns: 0x3F is not listed, but its complement
        // 0xC0 is x AND y, so the result is NOT (a AND b).
        if (Operand* expr = GetExpr(Table(~static_cast<std::uint32_t>(Bits(t))), context, x, y, z))
        {
            return BitwiseNot(context, expr);
        }
    }
    // Unreachable for 8-bit tables: all of them are found above.
    return nullptr;
}

// Matches exact tables only and answers null for others, before building anything. A new case must
// agree with the bit order: AND the masks 0xF0 and 0xCC to get 0xC0 for x AND y.
Operand* Lop3Expression::GetExpr(TruthTable table, EmitterContext& context, Operand* x, Operand* y,
                                 Operand* z)
{
    // Operands are built innermost first, left before right.
    switch (Bits(table))
    {
    case 0x00:
        return Const(0);
    // True when exactly one input is set: (x OR y) is 0xFC, z OR (x AND y) is 0xEA, and their
    // exclusive or is 0x16.
    case 0x16:
    {
        Operand* xOrY = BitwiseOr(context, x, y);
        Operand* xAndY = BitwiseAnd(context, x, y);
        Operand* right = BitwiseOr(context, z, xAndY);
        return BitwiseExclusiveOr(context, xOrY, right);
    }
    case 0x1A:
    {
        Operand* left = BitwiseExclusiveOr(context, x, z);
        Operand* notY = BitwiseNot(context, y);
        Operand* right = BitwiseOr(context, notY, z);
        return BitwiseAnd(context, left, right);
    }
    case 0x1E:
        return BitwiseExclusiveOr(context, x, BitwiseOr(context, y, z));
    case 0x3C:
        return BitwiseExclusiveOr(context, x, y);
    case 0x60:
        return BitwiseAnd(context, x, BitwiseExclusiveOr(context, y, z));
    case 0x78:
        return BitwiseExclusiveOr(context, x, BitwiseAnd(context, y, z));
    case 0x7E:
    {
        Operand* left = BitwiseExclusiveOr(context, x, y);
        Operand* right = BitwiseExclusiveOr(context, x, z);
        return BitwiseOr(context, left, right);
    }
    case 0x80:
        return BitwiseAnd(context, x, BitwiseAnd(context, y, z));
    case 0x96:
        return BitwiseExclusiveOr(context, x, BitwiseExclusiveOr(context, y, z));
    case 0xC0:
        return BitwiseAnd(context, x, y);
    // Selects y where x is set and z elsewhere: 0xC0 OR 0x0A.
    case 0xCA:
    {
        Operand* left = BitwiseAnd(context, x, y);
        Operand* notX = BitwiseNot(context, x);
        Operand* right = BitwiseAnd(context, notX, z);
        return BitwiseOr(context, left, right);
    }
    case 0xE0:
        return BitwiseAnd(context, x, BitwiseOr(context, y, z));
    // The majority of the three inputs: 0xFC AND 0xEA is 0xE8.
    case 0xE8:
    {
        Operand* xOrY = BitwiseOr(context, x, y);
        Operand* xAndY = BitwiseAnd(context, x, y);
        Operand* right = BitwiseOr(context, z, xAndY);
        return BitwiseAnd(context, xOrY, right);
    }
    case 0xF0:
        return x;
    case 0xF6:
        return BitwiseOr(context, x, BitwiseExclusiveOr(context, y, z));
    case 0xF8:
        return BitwiseOr(context, x, BitwiseAnd(context, y, z));
    case 0xFC:
        return BitwiseOr(context, x, y);
    case 0xFE:
        return BitwiseOr(context, x, BitwiseOr(context, y, z));
    // Tested directly, so an all-true table gives a constant rather than an inverted Const(0).
    case 0xFF:
        return Const(-1);
    default:
        return nullptr;
    }
}

// The positions are listed from source bit 7 down to 0 and must be distinct, or two bits merge
// into one place. Exchanging x and y sends bit 5 (101) to 3 (011), which is why the third position
// in that call is 3.
Lop3Expression::TruthTable Lop3Expression::PermuteTable(TruthTable table, std::int32_t p0, std::int32_t p1,
                                                        std::int32_t p2, std::int32_t p3, std::int32_t p4,
                                                        std::int32_t p5, std::int32_t p6, std::int32_t p7)
{
    const std::int32_t positions[8] = {p0, p1, p2, p3, p4, p5, p6, p7};
    std::uint32_t bits = Bits(table);
    std::uint32_t result = 0;
    for (std::int32_t k = 0; k < 8; k++)
    {
        // positions[k] receives source bit 7 - k; positions outside the
        // table drop the bit rather than shift out of range.
        std::int32_t target = positions[k];
        if (target >= 0 && target < 8)
        {
            result |= ((bits >> (7 - k)) & 1u) << target;
        }
    }
    return Table(result);
}

} // namespace Quelmar::Graphics::Shader::Instructions
