#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

namespace Quelmar::Graphics::Shader::Translation
{

using IntermediateRepresentation::Function;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::NewOperation;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::StorageKind;

namespace
{

Function* MakeFunction(const EmitterContext& body, const char* name, bool returnsValue, std::int32_t inCount)
{
    ControlFlowGraph graph = ControlFlowGraph::Create(body.Operations());
    return Common::New<Function>(graph.Blocks, name, returnsValue, inCount, 0);
}

// Returns `value` when `cond` holds; otherwise falls through to what follows.
void ReturnIf(EmitterContext& context, Operand* cond, Operand* value)
{
    Operand* skip = OperandHelper::Label();
    BranchIfFalse(context, skip, cond);
    Return(context, value);
    context.Add(NewOperation(Instruction::MarkLabel, skip, {}));
}

} // namespace

std::int32_t HelperFunctionManager::GetOrCreateFunctionId(HelperFunctionName name)
{
    auto key = static_cast<std::int32_t>(name);
    auto found = functionIds_.find(key);
    if (found != functionIds_.end())
    {
        return found->second;
    }
    Function* function = GenerateFunction(name);
    auto id = static_cast<std::int32_t>(functions_.size());
    functions_.push_back(function);
    functionIds_.emplace(key, id);
    return id;
}

Function* HelperFunctionManager::GenerateFunction(HelperFunctionName name) const
{
    switch (name)
    {
    case HelperFunctionName::TexelFetchScale:
        return GenerateTexelFetchScaleFunction();
    case HelperFunctionName::TextureSizeUnscale:
        return GenerateTextureSizeUnscaleFunction();
    default:
        throw Common::ArgumentException("Invalid function name " + Common::EnumToString(name));
    }
}

Operand* HelperFunctionManager::GetScaleIndex(EmitterContext& context, Operand* index) const
{
    if (stage_ == ShaderStage::Vertex)
    {
        Operand* fragmentCount = Load(context, StorageKind::ConstantBuffer, 0,
                                      OperandHelper::Const(SupportBuffer::FragScaleCountField));
        return IAdd(context, OperandHelper::Const(1), IAdd(context, index, fragmentCount));
    }
    return IAdd(context, OperandHelper::Const(1), index);
}

Operand* HelperFunctionManager::LoadRenderScale(EmitterContext& context, Operand* index) const
{
    // The vertex stage's entry depends on a count the host writes, so the
    // entry is checked when the program runs; outside the array the texture
    // has no scale.
    Operand* entry = GetScaleIndex(context, index);
    Operand* inRange = ICompareLessUnsigned(context, entry, OperandHelper::Const(SupportBuffer::RenderScaleCount));
    Operand* safeEntry = ConditionalSelect(context, inRange, entry, OperandHelper::Const(0));
    Operand* scale = Load(context, StorageKind::ConstantBuffer, 0,
                          OperandHelper::Const(SupportBuffer::RenderScaleField), safeEntry);
    return ConditionalSelect(context, inRange, scale, OperandHelper::ConstF(1.0f));
}

Function* HelperFunctionManager::GenerateTexelFetchScaleFunction() const
{
    EmitterContext context;
    Operand* coordinate = OperandHelper::Argument(0);
    Operand* scale = LoadRenderScale(context, OperandHelper::Argument(1));
    ReturnIf(context, FPCompareEqual(context, scale, OperandHelper::ConstF(1.0f), Instruction::FP32), coordinate);

    const bool isFragment = stage_ == ShaderStage::Fragment;
    if (isFragment)
    {
        // A negative scale marks a render target drawn at a fraction of its
        // size: the texel keeps its position inside the scaled pixel.
        Operand* isNegative = FPCompareLess(context, scale, OperandHelper::ConstF(0.0f), Instruction::FP32);
        Operand* skip = OperandHelper::Label();
        BranchIfFalse(context, skip, isNegative);
        Operand* negScale = FPNegate(context, scale, Instruction::FP32);
        Operand* x = Load(context, StorageKind::Input, IoVariable::FragmentCoord, OperandHelper::Const(0));
        Operand* y = Load(context, StorageKind::Input, IoVariable::FragmentCoord, OperandHelper::Const(1));
        Operand* position = ConditionalSelect(context, OperandHelper::Argument(2), y, x);
        Operand* scaled = FPMultiply(context, IConvertS32ToFP32(context, coordinate), negScale, Instruction::FP32);
        Operand* inside = FPModulo(context, position, negScale, Instruction::FP32);
        Return(context, FP32ConvertToS32(context, FPAdd(context, scaled, inside, Instruction::FP32)));
        context.Add(NewOperation(Instruction::MarkLabel, skip, {}));
    }

    Return(context, FP32ConvertToS32(context, FPMultiply(context, IConvertS32ToFP32(context, coordinate), scale,
                                                         Instruction::FP32)));
    return MakeFunction(context, "TexelFetchScale", true, isFragment ? 3 : 2);
}

Function* HelperFunctionManager::GenerateTextureSizeUnscaleFunction() const
{
    EmitterContext context;
    Operand* size = OperandHelper::Argument(0);
    Operand* scale = FPAbsolute(context, LoadRenderScale(context, OperandHelper::Argument(1)), Instruction::FP32);
    ReturnIf(context, FPCompareEqual(context, scale, OperandHelper::ConstF(1.0f), Instruction::FP32), size);
    Return(context, FP32ConvertToS32(context, FPDivide(context, IConvertS32ToFP32(context, size), scale,
                                                       Instruction::FP32)));
    return MakeFunction(context, "TextureSizeUnscale", true, 2);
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

IntermediateRepresentation::Operand* HelperFunctionManager::GetBitOffset(EmitterContext& context,
                                                                         IntermediateRepresentation::Operand* byteOffset)
{
    return ShiftLeft(context, BitwiseAnd(context, byteOffset, OperandHelper::Const(3)), OperandHelper::Const(3));
}

} // namespace Quelmar::Graphics::Shader::Translation
