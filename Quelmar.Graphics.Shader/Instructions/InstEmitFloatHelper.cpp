#include "Quelmar.Graphics.Shader/Instructions/InstEmitFloatHelper.h"

#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using Decoders::HalfSwizzle;

Operand* InstEmitFloatHelper::Imm20F32(std::uint32_t imm20)
{
    return ConstU((imm20 & 0xFFFFFu) << 12);
}

Operand* InstEmitFloatHelper::Imm20F64(EmitterContext& context, std::uint32_t imm20)
{
    return PackDouble2x32(context, Const(0), Imm20F32(imm20));
}

Operand* InstEmitFloatHelper::Pair(EmitterContext& context, std::uint32_t r)
{
    return PackDouble2x32(context, Reg(r), Reg(r | 1));
}

Operand* InstEmitFloatHelper::CbufPair(EmitterContext& context, std::uint32_t slot, std::uint32_t offset)
{
    // A constant buffer holds 16384 words. The high word of a double in the
    // last one would be read past the buffer, where the host's behaviour is
    // undefined; it reads as 0 instead, as words past a buffer's data do.
    constexpr std::uint32_t LastWord = 16383;
    Operand* high = offset < LastWord ? Cbuf(slot, offset + 1) : Const(0);
    return PackDouble2x32(context, Cbuf(slot, offset), high);
}

Operand* InstEmitFloatHelper::AbsNeg(EmitterContext& context, Operand* value, bool absolute, bool negate,
                                     Instruction fpType)
{
    if (absolute)
    {
        value = FPAbsolute(context, value, fpType);
    }
    if (negate)
    {
        value = FPNegate(context, value, fpType);
    }
    return value;
}

std::array<Operand*, 2> InstEmitFloatHelper::GetHalfOperand(EmitterContext& context, Operand* value,
                                                            HalfSwizzle swizzle, bool absolute, bool negate)
{
    std::array<Operand*, 2> lanes = InstEmitHelper::GetHalfUnpacked(context, value, swizzle);
    return InstEmitHelper::FPAbsNeg(context, lanes, absolute, negate);
}

} // namespace Quelmar::Graphics::Shader::Instructions
