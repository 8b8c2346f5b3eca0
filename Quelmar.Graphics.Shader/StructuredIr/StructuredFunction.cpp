/*
 * Holds a function's body and signature, and resolves an argument index across the input and
 * output lists.
 */
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"

#include "Quelmar.Common/Exception.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{

using Translation::AggregateType;

StructuredFunction::StructuredFunction(AstBlock* mainBlock, std::string name, AggregateType returnType,
                                       std::vector<AggregateType> inArguments,
                                       std::vector<AggregateType> outArguments)
    : MainBlock(mainBlock), Name(std::move(name)), ReturnType(returnType),
      InArguments(std::move(inArguments)), OutArguments(std::move(outArguments))
{
}

// Indices count the inputs first, then the outputs. With two inputs and one output, index 2
// becomes position 0 of OutArguments and index 3 throws.
AggregateType StructuredFunction::GetArgumentType(std::int32_t index) const
{
    // Checked before the cast, which would turn a negative index into a huge position.
    if (index >= 0)
    {
        std::size_t position = static_cast<std::size_t>(index);
        if (position < InArguments.size())
        {
            return InArguments[position];
        }
        position -= InArguments.size();
        if (position < OutArguments.size())
        {
            return OutArguments[position];
        }
    }
    throw Common::IndexOutOfRangeException();
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
