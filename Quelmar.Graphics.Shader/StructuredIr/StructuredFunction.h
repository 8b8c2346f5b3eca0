#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/OrderedSet.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quelmar::Graphics::Shader::StructuredIr
{

class AstBlock;
class AstOperand;

// One function of the structured program.
class StructuredFunction
{
public:
    StructuredFunction(AstBlock* mainBlock, std::string name, Translation::AggregateType returnType,
                       std::vector<Translation::AggregateType> inArguments,
                       std::vector<Translation::AggregateType> outArguments);

    StructuredFunction(const StructuredFunction&) = delete;
    StructuredFunction& operator=(const StructuredFunction&) = delete;

    // The body, a Main block.
    AstBlock* MainBlock;
    std::string Name;
    // S32 for a function that returns a value, else Void.
    Translation::AggregateType ReturnType;
    std::vector<Translation::AggregateType> InArguments;
    std::vector<Translation::AggregateType> OutArguments;
    // Every local variable and temporary of the function, in order of
    // creation; declare these.
    Common::OrderedSet<AstOperand*, Common::PointerHash> Locals;

    // The type of argument `index`: the in-arguments come first, then the
    // out-arguments. Past both: IndexOutOfRangeException.
    Translation::AggregateType GetArgumentType(std::int32_t index) const;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
