#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

namespace Quelmar::Graphics::Shader::Translation
{

using IntermediateRepresentation::Function;
using IntermediateRepresentation::OperandHelper;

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
