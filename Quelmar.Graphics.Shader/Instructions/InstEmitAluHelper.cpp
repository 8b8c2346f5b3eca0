/*
 * Supplies integer format limits and small operation sequences for ALU emitters. The limits are
 * plain numbers worked out during translation; the other helpers add operations to the context and
 * return operands or write flags. Multi-word arithmetic relies on two links between calls: the
 * carry operand handed from one word to the next, and flag 0, which an extended flag update reads
 * before replacing.
 */
#include "Quelmar.Graphics.Shader/Instructions/InstEmitAluHelper.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using Decoders::BoolOp;
using Decoders::IDstFmt;
using Decoders::ISrcDstFmt;
using Decoders::VectorSelect;

namespace
{

template <typename E> [[noreturn]] void ThrowUnsupported(E type)
{
    throw Common::ArgumentException("The type \"" + Common::EnumToString(type) + "\" is not a supported integer type.");
}

// The ranges by the numbering both format enumerations share.
bool Range(std::int32_t format, std::int64_t& min, std::int64_t& max)
{
    // Codes 0 to 2 are the unsigned 8, 16 and 32-bit formats, and adding 4 gives the signed one of
    // equal width. Codes such as 3 have no range and return false with min and max untouched.
    switch (format)
    {
    case 0:
        min = 0, max = 255;
        return true;
    case 1:
        min = 0, max = 65535;
        return true;
    case 2:
        min = 0, max = 4294967295;
        return true;
    case 4:
        min = -128, max = 127;
        return true;
    case 5:
        min = -32768, max = 32767;
        return true;
    case 6:
        min = -2147483648LL, max = 2147483647;
        return true;
    default:
        return false;
    }
}

template <typename E> std::pair<std::int64_t, std::int64_t> RangeOf(E type, bool knowsBytes)
{
    auto format = static_cast<std::int32_t>(type);
    std::int64_t min = 0, max = 0;
    // Without knowsBytes the 8-bit codes 0 and 4 are refused before the lookup: code 4 gives -128
    // to 127 for ISrcDstFmt but throws for IDstFmt.
    if ((!knowsBytes && (format == 0 || format == 4)) || !Range(format, min, max))
    {
        ThrowUnsupported(type);
    }
    return {min, max};
}

} // namespace

std::int64_t InstEmitAluHelper::GetIntMin(IDstFmt type)
{
    return RangeOf(type, false).first;
}

std::int64_t InstEmitAluHelper::GetIntMin(ISrcDstFmt type)
{
    return RangeOf(type, true).first;
}

std::int64_t InstEmitAluHelper::GetIntMax(IDstFmt type)
{
    return RangeOf(type, false).second;
}

std::int64_t InstEmitAluHelper::GetIntMax(ISrcDstFmt type)
{
    return RangeOf(type, true).second;
}

Operand* InstEmitAluHelper::GetPredLogicalOp(EmitterContext& context, BoolOp op, Operand* input, Operand* pred)
{
    switch (op)
    {
    case BoolOp::And:
        return BitwiseAnd(context, input, pred);
    case BoolOp::Or:
        return BitwiseOr(context, input, pred);
    case BoolOp::Xor:
        return BitwiseExclusiveOr(context, input, pred);
    // The operand comes back as it is, with no operation added and pred ignored.
    default:
        return input;
    }
}

Operand* InstEmitAluHelper::Extend(EmitterContext& context, Operand* value, VectorSelect select)
{
    // Shift amounts are computed from the enumerator values, with the groups based at 0, 4, 8 and
    // 12. Renumbering VectorSelect would silently select other bits.
    auto code = static_cast<std::int32_t>(select);
    switch (select)
    {
    case VectorSelect::U8B0:
    case VectorSelect::U8B1:
    case VectorSelect::U8B2:
    case VectorSelect::U8B3:
        return InstEmitHelper::ZeroExtendTo32(context, ShiftRightU32(context, value, Const(8 * code)), 8);
    case VectorSelect::U16H0:
    case VectorSelect::U16H1:
        return InstEmitHelper::ZeroExtendTo32(context, ShiftRightU32(context, value, Const(16 * (code - 4))), 16);
    case VectorSelect::S8B0:
    case VectorSelect::S8B1:
    case VectorSelect::S8B2:
    case VectorSelect::S8B3:
        // The shift brings the field down to bit 0 and the signed extract then copies the field's
        // own top bit upwards: S8B3 of 0x80123456 shifts by 24 to 0x80 and yields -128.
        return BitfieldExtractS32(context, ShiftRightU32(context, value, Const(8 * (code - 8))), Const(0), Const(8));
    case VectorSelect::S16H0:
    case VectorSelect::S16H1:
        return BitfieldExtractS32(context, ShiftRightU32(context, value, Const(16 * (code - 12))), Const(0),
                                  Const(16));
    default:
        return value;
    }
}

void InstEmitAluHelper::SetZnFlags(EmitterContext& context, Operand* result, bool setCC, bool extended)
{
    if (!setCC)
    {
        return;
    }
    // For a multi-word result, call this from the lowest word up, with extended set after the
    // first. Flag 0 must still hold the lower words' outcome when it is read below.
    Operand* zero = ICompareEqual(context, result, Const(0));
    if (extended)
    {
        // A multi-word result is zero only if the lower words were too.
        zero = BitwiseAnd(context, zero, Flag(0));
    }
    Copy(context, Flag(0), zero);
    // The sign comes from this word alone, so the call for the highest word leaves the right
    // negative flag.
    Copy(context, Flag(1), ICompareLess(context, result, Const(0)));
}

void InstEmitAluHelper::SetFPZnFlags(EmitterContext& context, Operand* result, bool setCC, Instruction fpType)
{
    if (!setCC)
    {
        return;
    }
    // Integer 0 has the same bits as 0.0f, so only the FP64 comparison needs a converted zero.
    Operand* zero = Const(0);
    if (fpType == Instruction::FP64)
    {
        zero = FP32ConvertToFP64(context, zero);
    }
    Copy(context, Flag(0), FPCompareEqual(context, result, zero, fpType));
    Copy(context, Flag(1), FPCompareLess(context, result, zero, fpType));
}

std::pair<Operand*, Operand*> InstEmitAluHelper::NegateLong(EmitterContext& context, Operand* low, Operand* high)
{
    // Inverts both words and adds 1. The carry reaches the high word only if low was 0: 1:0
    // becomes FFFFFFFF:00000000.
    low = BitwiseNot(context, low);
    high = BitwiseNot(context, high);
    Operand* carry = nullptr;
    low = AddWithCarry(context, low, Const(1), carry);
    high = IAdd(context, high, carry);
    return {low, high};
}

Operand* InstEmitAluHelper::AddWithCarry(EmitterContext& context, Operand* a, Operand* b, Operand*& carry)
{
    Operand* sum = IAdd(context, a, b);
    // A wrapped sum is smaller than either addend: 0xFFFFFFFF + 2 leaves 1. A true comparison is
    // -1, so negating it gives a carry of 1 that can be added directly.
    carry = INegate(context, ICompareLessUnsigned(context, sum, a));
    return sum;
}

} // namespace Quelmar::Graphics::Shader::Instructions
