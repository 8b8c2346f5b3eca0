#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

namespace Quelmar::Graphics::Shader::Translation
{

using IntermediateRepresentation::Function;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;

namespace
{

Operand* Const(std::int32_t value)
{
    return OperandHelper::Const(value);
}

Operand* ConstU(std::uint32_t value)
{
    return OperandHelper::Const(static_cast<std::int32_t>(value));
}

Function* MakeFunction(EmitterContext& body, std::string name, bool returnsValue, std::int32_t inArguments,
                       std::int32_t outArguments)
{
    ControlFlowGraph graph = ControlFlowGraph::Create(body.Operations());
    return Common::New<Function>(graph.Blocks, std::move(name), returnsValue, inArguments, outArguments);
}

} // namespace

std::string HelperFunctionNameText(HelperFunctionName name)
{
    static const char* const names[] = {
        "Invalid",
        "ConvertDoubleToFloat",
        "ConvertFloatToDouble",
        "SharedAtomicMaxS32",
        "SharedAtomicMinS32",
        "SharedStore8",
        "SharedStore16",
        "Shuffle",
        "ShuffleDown",
        "ShuffleUp",
        "ShuffleXor",
        "TexelFetchScale",
        "TextureSizeUnscale",
    };
    auto index = static_cast<std::int32_t>(name);
    if (index >= 0 && static_cast<std::size_t>(index) < std::size(names))
    {
        return names[index];
    }
    return std::to_string(index);
}

std::int32_t HelperFunctionManager::GetOrCreateFunctionId(HelperFunctionName name)
{
    auto key = static_cast<std::int32_t>(name);
    if (auto found = functionIds_.find(key); found != functionIds_.end())
    {
        return found->second;
    }
    std::int32_t id = AddFunction(GenerateFunction(name));
    functionIds_.emplace(key, id);
    return id;
}

Function* HelperFunctionManager::GenerateFunction(HelperFunctionName name)
{
    switch (name)
    {
    case HelperFunctionName::ConvertDoubleToFloat:
        return GenerateConvertDoubleToFloatFunction();
    case HelperFunctionName::ConvertFloatToDouble:
        return GenerateConvertFloatToDoubleFunction();
    default:
        throw Common::ArgumentException("Invalid function name " + HelperFunctionNameText(name),
                                        "functionName");
    }
}

Function* HelperFunctionManager::GenerateConvertDoubleToFloatFunction()
{
    EmitterContext context;
    Operand* lo = OperandHelper::Argument(0);
    Operand* hi = OperandHelper::Argument(1);

    // The top 29 bits of the fraction, with every lower bit folded into a
    // sticky bit 0, and the leading one at bit 30.
    Operand* sticky = ICompareNotEqual(context, BitwiseAnd(context, lo, Const(0x3FFFFF)), Const(0));
    Operand* m = BitwiseOr(context,
                           BitwiseOr(context, ShiftRightU32(context, lo, Const(22)),
                                     ShiftLeft(context, BitwiseAnd(context, hi, Const(0xFFFFF)), Const(10))),
                           ConditionalSelect(context, sticky, Const(1), Const(0)));
    Operand* e = BitwiseAnd(context, ShiftRightU32(context, hi, Const(20)), Const(0x7FF));
    Operand* sign = BitwiseAnd(context, hi, ConstU(0x80000000));
    Operand* full = BitwiseOr(context, m, Const(0x40000000));

    // Normal results (exponent 897 and up) keep 23 fraction bits: a shift by
    // 7, the leading one then adding 1 to the exponent field. Below that the
    // result is subnormal and the shift grows with the missing exponent;
    // from 32 on nothing but less than half the smallest subnormal is left.
    Operand* isNormal = ICompareGreaterOrEqualUnsigned(context, e, Const(897));
    Operand* shift = ConditionalSelect(context, isNormal, Const(7), ISubtract(context, Const(904), e));
    Operand* count = IMinimumU32(context, shift, Const(31));
    // Round to nearest even: add half an ulp less one, plus the ulp's own
    // low bit.
    Operand* odd = BitwiseAnd(context, ShiftRightU32(context, full, count), Const(1));
    Operand* bias = IAdd(
        context,
        ISubtract(context, ShiftLeft(context, Const(1), ISubtract(context, count, Const(1))), Const(1)), odd);
    Operand* rounded = ShiftRightU32(context, IAdd(context, full, bias), count);
    rounded =
        ConditionalSelect(context, ICompareGreaterUnsigned(context, shift, Const(31)), Const(0), rounded);
    Operand* exponent = ConditionalSelect(
        context, isNormal, ShiftLeft(context, ISubtract(context, e, Const(897)), Const(23)), Const(0));
    // A rounding carry moves into the exponent, up to infinity.
    Operand* finite = IAdd(context, rounded, exponent);

    // Exponents past the float's range give infinity; NaNs stay NaN (quiet,
    // with the top of their payload) even when only low payload bits are set.
    Operand* nan = BitwiseOr(context, Const(0x7FC00000), ShiftRightU32(context, m, Const(7)));
    Operand* infinityOrNan =
        ConditionalSelect(context, ICompareEqual(context, m, Const(0)), Const(0x7F800000), nan);
    Operand* special =
        ConditionalSelect(context, ICompareEqual(context, e, Const(0x7FF)), infinityOrNan, Const(0x7F800000));
    Operand* magnitude =
        ConditionalSelect(context, ICompareGreaterUnsigned(context, e, Const(1150)), special, finite);
    Return(context, BitwiseOr(context, magnitude, sign));

    return MakeFunction(context, "ConvertDoubleToFloat", true, 2, 0);
}

Function* HelperFunctionManager::GenerateConvertFloatToDoubleFunction()
{
    EmitterContext context;
    Operand* x = OperandHelper::Argument(0);

    Operand* m = BitwiseAnd(context, x, Const(0x7FFFFF));
    Operand* e = BitwiseAnd(context, ShiftRightU32(context, x, Const(23)), Const(0xFF));
    Operand* sign = BitwiseAnd(context, x, ConstU(0x80000000));
    Operand* zeroExponent = ICompareEqual(context, e, Const(0));
    Operand* maxExponent = ICompareEqual(context, e, Const(0xFF));
    Operand* zeroFraction = ICompareEqual(context, m, Const(0));

    // A subnormal becomes normal: its top set bit k turns into the leading
    // one, and m * 2^-149 = 1.f * 2^(k - 149) has the exponent field k + 874.
    Operand* top = FindMSBU32(context, m);
    Operand* subnormalFraction =
        BitwiseAnd(context, ShiftLeft(context, m, ISubtract(context, Const(23), top)), Const(0x7FFFFF));
    Operand* subnormalExponent =
        ConditionalSelect(context, zeroFraction, Const(0), IAdd(context, top, Const(874)));

    // NaNs come out quiet, as the host's own conversion gives them.
    Operand* quietBit = ConditionalSelect(context, zeroFraction, Const(0), Const(0x400000));
    Operand* specialFraction = BitwiseOr(context, m, quietBit);
    Operand* fraction = ConditionalSelect(context, zeroExponent, subnormalFraction,
                                          ConditionalSelect(context, maxExponent, specialFraction, m));
    Operand* exponent = ConditionalSelect(
        context, zeroExponent, subnormalExponent,
        ConditionalSelect(context, maxExponent, Const(0x7FF), IAdd(context, e, Const(0x380))));

    Operand* low = ShiftLeft(context, fraction, Const(29));
    Operand* high = BitwiseOr(context,
                              BitwiseOr(context, ShiftRightU32(context, fraction, Const(3)),
                                        ShiftLeft(context, exponent, Const(20))),
                              sign);
    Copy(context, OperandHelper::Argument(1), low);
    Copy(context, OperandHelper::Argument(2), high);
    context.Add(IntermediateRepresentation::NewOperation(Instruction::Return, nullptr, {}));

    return MakeFunction(context, "ConvertFloatToDouble", false, 1, 2);
}

std::int32_t HelperFunctionManager::AddFunction(Function* function)
{
    if (!function)
    {
        throw Common::ArgumentException("Value cannot be null.", "function");
    }
    auto id = static_cast<std::int32_t>(functions_.size());
    if (IsNameTaken(function->Name))
    {
        function->Name += "_" + std::to_string(id);
    }
    functions_.push_back(function);
    return id;
}

bool HelperFunctionManager::IsNameTaken(const std::string& name) const
{
    for (const Function* function : functions_)
    {
        if (function && function->Name == name)
        {
            return true;
        }
    }
    return false;
}

IntermediateRepresentation::Operand*
HelperFunctionManager::GetBitOffset(EmitterContext& context, IntermediateRepresentation::Operand* byteOffset)
{
    return ShiftLeft(context, BitwiseAnd(context, byteOffset, OperandHelper::Const(3)),
                     OperandHelper::Const(3));
}

} // namespace Quelmar::Graphics::Shader::Translation
