// GLSL.std.450 emitters: each makes the extended instruction of its name.
#include "Spv.Builder/Module.h"

namespace Spv::Builder
{

// Turns calls for GLSL.std.450 math into extended instructions of the module. The public emitters
// pick an instruction number and an operand order, then pass through this one method, which makes
// sure the instruction set is imported and calls ExtInst. The import is shared state, held in
// glslStd450_ and reused by later calls. Operand types are not checked here, so the caller must
// pick the variant that fits: F and N for floats, S for signed and U for unsigned integers.
Instruction* Module::GlslStd450(GLSLstd450 instruction, Instruction* resultType,
                                std::initializer_list<Instruction*> operands)
{
    // The import is made on first use and then kept, so repeated calls refer to one import id. A
    // module that never gets here receives no import from this path.
    if (!glslStd450_)
    {
        glslStd450_ = AddExtInstImport("GLSL.std.450");
    }
    // The instruction number travels as a 32-bit literal, not as an id. The span merely views the
    // caller's braced list, whose storage lasts until the full call expression ends, so it must
    // not be kept beyond that.
    return ExtInst(resultType, glslStd450_, static_cast<std::int32_t>(instruction),
                   Sequence<Instruction*>(std::span<Instruction* const>(operands.begin(), operands.size())));
}

// Ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
Instruction* Module::GlslRoundEven(Instruction* resultType, Instruction* x)
{
    return GlslStd450(GLSLstd450RoundEven, resultType, {x});
}

// Drops the fraction towards zero, so -2.7 becomes -2, whereas GlslFloor gives -3.
Instruction* Module::GlslTrunc(Instruction* resultType, Instruction* x)
{
    return GlslStd450(GLSLstd450Trunc, resultType, {x});
}

Instruction* Module::GlslFAbs(Instruction* resultType, Instruction* x)
{
    return GlslStd450(GLSLstd450FAbs, resultType, {x});
}

Instruction* Module::GlslSAbs(Instruction* resultType, Instruction* x)
{
    return GlslStd450(GLSLstd450SAbs, resultType, {x});
}

Instruction* Module::GlslFloor(Instruction* resultType, Instruction* x)
{
    return GlslStd450(GLSLstd450Floor, resultType, {x});
}

Instruction* Module::GlslCeil(Instruction* resultType, Instruction* x)
{
    return GlslStd450(GLSLstd450Ceil, resultType, {x});
}

Instruction* Module::GlslSin(Instruction* resultType, Instruction* x)
{
    return GlslStd450(GLSLstd450Sin, resultType, {x});
}

Instruction* Module::GlslCos(Instruction* resultType, Instruction* x)
{
    return GlslStd450(GLSLstd450Cos, resultType, {x});
}

Instruction* Module::GlslExp2(Instruction* resultType, Instruction* x)
{
    return GlslStd450(GLSLstd450Exp2, resultType, {x});
}

Instruction* Module::GlslLog2(Instruction* resultType, Instruction* x)
{
    return GlslStd450(GLSLstd450Log2, resultType, {x});
}

Instruction* Module::GlslSqrt(Instruction* resultType, Instruction* x)
{
    return GlslStd450(GLSLstd450Sqrt, resultType, {x});
}

// The result is undefined for x at or below zero, so shaders that can reach such values need their
// own handling.
Instruction* Module::GlslInverseSqrt(Instruction* resultType, Instruction* x)
{
    return GlslStd450(GLSLstd450InverseSqrt, resultType, {x});
}

// The first vector component lands in the low 16 bits of the result and the second in the high 16
// bits; GlslUnpackHalf2x16 reverses this.
Instruction* Module::GlslPackHalf2x16(Instruction* resultType, Instruction* v)
{
    return GlslStd450(GLSLstd450PackHalf2x16, resultType, {v});
}

Instruction* Module::GlslPackDouble2x32(Instruction* resultType, Instruction* v)
{
    return GlslStd450(GLSLstd450PackDouble2x32, resultType, {v});
}

Instruction* Module::GlslUnpackHalf2x16(Instruction* resultType, Instruction* v)
{
    return GlslStd450(GLSLstd450UnpackHalf2x16, resultType, {v});
}

Instruction* Module::GlslUnpackDouble2x32(Instruction* resultType, Instruction* v)
{
    return GlslStd450(GLSLstd450UnpackDouble2x32, resultType, {v});
}

// Bits count from the least significant one at 0, so 8 gives 3. An input of 0 gives -1.
Instruction* Module::GlslFindILsb(Instruction* resultType, Instruction* value)
{
    return GlslStd450(GLSLstd450FindILsb, resultType, {value});
}

// For negative input this looks for the highest 0 bit rather than the highest 1 bit, so both 0 and
// -1 give -1. GlslFindUMsb treats the same bits as unsigned and gives 31 for 0xFFFFFFFF.
Instruction* Module::GlslFindSMsb(Instruction* resultType, Instruction* value)
{
    return GlslStd450(GLSLstd450FindSMsb, resultType, {value});
}

Instruction* Module::GlslFindUMsb(Instruction* resultType, Instruction* value)
{
    return GlslStd450(GLSLstd450FindUMsb, resultType, {value});
}

Instruction* Module::GlslUMin(Instruction* resultType, Instruction* x, Instruction* y)
{
    return GlslStd450(GLSLstd450UMin, resultType, {x, y});
}

Instruction* Module::GlslSMin(Instruction* resultType, Instruction* x, Instruction* y)
{
    return GlslStd450(GLSLstd450SMin, resultType, {x, y});
}

Instruction* Module::GlslFMax(Instruction* resultType, Instruction* x, Instruction* y)
{
    return GlslStd450(GLSLstd450FMax, resultType, {x, y});
}

Instruction* Module::GlslUMax(Instruction* resultType, Instruction* x, Instruction* y)
{
    return GlslStd450(GLSLstd450UMax, resultType, {x, y});
}

Instruction* Module::GlslSMax(Instruction* resultType, Instruction* x, Instruction* y)
{
    return GlslStd450(GLSLstd450SMax, resultType, {x, y});
}

// If one operand is NaN the other is returned. GlslFMax gives no such promise, so swapping the N
// and F forms can change results.
Instruction* Module::GlslNMin(Instruction* resultType, Instruction* x, Instruction* y)
{
    return GlslStd450(GLSLstd450NMin, resultType, {x, y});
}

Instruction* Module::GlslNMax(Instruction* resultType, Instruction* x, Instruction* y)
{
    return GlslStd450(GLSLstd450NMax, resultType, {x, y});
}

// The bounds must satisfy minVal <= maxVal, otherwise the result is undefined; this applies to the
// other clamps too.
Instruction* Module::GlslFClamp(Instruction* resultType, Instruction* x, Instruction* minVal,
                                Instruction* maxVal)
{
    return GlslStd450(GLSLstd450FClamp, resultType, {x, minVal, maxVal});
}

Instruction* Module::GlslUClamp(Instruction* resultType, Instruction* x, Instruction* minVal,
                                Instruction* maxVal)
{
    return GlslStd450(GLSLstd450UClamp, resultType, {x, minVal, maxVal});
}

Instruction* Module::GlslSClamp(Instruction* resultType, Instruction* x, Instruction* minVal,
                                Instruction* maxVal)
{
    return GlslStd450(GLSLstd450SClamp, resultType, {x, minVal, maxVal});
}

// Computes a * b + c, so the addend has to stay last.
Instruction* Module::GlslFma(Instruction* resultType, Instruction* a, Instruction* b, Instruction* c)
{
    return GlslStd450(GLSLstd450Fma, resultType, {a, b, c});
}

// Unlike GlslFClamp, a NaN in x has a defined outcome: it yields minVal.
Instruction* Module::GlslNClamp(Instruction* resultType, Instruction* x, Instruction* minVal,
                                Instruction* maxVal)
{
    return GlslStd450(GLSLstd450NClamp, resultType, {x, minVal, maxVal});
}

} // namespace Spv::Builder
