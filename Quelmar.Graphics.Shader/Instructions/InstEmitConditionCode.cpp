/*
 * Turns a shader condition code into one IR operand by combining the zero, negative, carry and
 * overflow flags. Truth is a full mask: false is 0 and true is -1, all bits set, so the bitwise
 * operations double as logical ones and a bitwise NOT inverts a condition. GetCondition picks the
 * formula for the code, emits its operations into the context and returns the last operand. N and
 * Z set together stand for an unordered comparison, and this is what separates the plain tests
 * from those ending in u.
 */
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

namespace Quelmar::Graphics::Shader::Instructions
{

using Decoders::Ccc;
using Translation::BitwiseAnd;
using Translation::BitwiseExclusiveOr;
using Translation::BitwiseNot;
using Translation::BitwiseOr;
using Translation::EmitterContext;

namespace
{

// The four helpers fix the flag numbering 0 to 3. Code that writes the flags has to use the same
// indices, or the tests below read the wrong condition.
Operand* Z()
{
    return Flag(0);
}
Operand* N()
{
    return Flag(1);
}
Operand* C()
{
    return Flag(2);
}
Operand* V()
{
    return Flag(3);
}

} // namespace

// Each test appends its operations innermost first and, within one
// operation, left operand before right, so the IR order is fixed.
Operand* InstEmit::GetCondition(EmitterContext& context, Ccc cond, std::int32_t defaultValue)
{
    switch (cond)
    {
    case Ccc::F:
        return Const(0);
    case Ccc::Lt:
    {
        // Clearing N where Z is set makes an unordered result fail. With V clear, N=1 Z=0 gives
        // true, while N=1 Z=1 gives false.
        Operand* notZ = BitwiseNot(context, Z());
        Operand* negative = BitwiseAnd(context, N(), notZ);
        return BitwiseExclusiveOr(context, negative, V());
    }
    case Ccc::Eq:
    {
        Operand* notN = BitwiseNot(context, N());
        return BitwiseAnd(context, notN, Z());
    }
    case Ccc::Le:
    {
        // N=0 Z=1 (equal) and N=1 Z=0 (less) give true with V clear. N=1 Z=1 cancels out in the
        // exclusive OR, so unordered is false.
        Operand* zeroOrOverflow = BitwiseOr(context, Z(), V());
        return BitwiseExclusiveOr(context, N(), zeroOrOverflow);
    }
    case Ccc::Gt:
    {
        Operand* less = BitwiseExclusiveOr(context, N(), V());
        Operand* lessOrEqual = BitwiseOr(context, less, Z());
        return BitwiseNot(context, lessOrEqual);
    }
    case Ccc::Ne:
        return BitwiseNot(context, Z());
    case Ccc::Ge:
    {
        Operand* less = BitwiseExclusiveOr(context, N(), V());
        return BitwiseNot(context, less);
    }
    case Ccc::Num:
    {
        // Unordered is the one state with both flags set; this test and Nan are exact opposites.
        Operand* unordered = BitwiseAnd(context, N(), Z());
        return BitwiseNot(context, unordered);
    }
    case Ccc::Nan:
        return BitwiseAnd(context, N(), Z());
    case Ccc::Ltu:
        // Z is left out, so unordered (N=1 Z=1, V clear) passes here although it fails Lt.
        return BitwiseExclusiveOr(context, N(), V());
    case Ccc::Equ:
        return Z();
    case Ccc::Leu:
    {
        Operand* less = BitwiseExclusiveOr(context, N(), V());
        return BitwiseOr(context, less, Z());
    }
    case Ccc::Gtu:
    {
        // Both operands emit an operation. C++ leaves the evaluation order of arguments
        // unspecified, so they are named locals rather than nested calls. With V clear, N=0 Z=0
        // and N=1 Z=1 give true, N=0 Z=1 gives false.
        Operand* notN = BitwiseNot(context, N());
        Operand* overflowOrZero = BitwiseOr(context, V(), Z());
        return BitwiseExclusiveOr(context, notN, overflowOrZero);
    }
    case Ccc::Neu:
    {
        Operand* notZ = BitwiseNot(context, Z());
        return BitwiseOr(context, N(), notZ);
    }
    case Ccc::Geu:
    {
        Operand* notN = BitwiseNot(context, N());
        // Adding Z lets the unordered state through: N=1 Z=1 V=0 gives true, while a plain less,
        // N=1 Z=0 V=0, gives false.
        Operand* notNOrZ = BitwiseOr(context, notN, Z());
        return BitwiseExclusiveOr(context, notNOrZ, V());
    }
    case Ccc::T:
        return Const(-1);
    case Ccc::NoOverflow:
        return BitwiseNot(context, V());
    case Ccc::CarryClear:
        return BitwiseNot(context, C());
    case Ccc::NotNegative:
        return BitwiseNot(context, N());
    case Ccc::LowerOrSame:
    {
        // C set counts as no borrow. Comparing 3 with 5 unsigned borrows, so C is clear and the
        // test holds; equality holds through Z.
        Operand* notC = BitwiseNot(context, C());
        return BitwiseOr(context, Z(), notC);
    }
    case Ccc::Higher:
    {
        Operand* notZ = BitwiseNot(context, Z());
        return BitwiseAnd(context, C(), notZ);
    }
    case Ccc::Negative:
        return N();
    case Ccc::CarrySet:
        return C();
    case Ccc::Overflow:
        return V();
    case Ccc::NegativeOrZero:
        return BitwiseOr(context, N(), Z());
    case Ccc::PositiveNonZero:
    {
        Operand* negativeOrZero = BitwiseOr(context, N(), Z());
        return BitwiseNot(context, negativeOrZero);
    }
    }
    // 24 to 29 (and anything wider than the field) test nothing.
    return Const(defaultValue);
}

} // namespace Quelmar::Graphics::Shader::Instructions
