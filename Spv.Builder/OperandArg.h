#pragma once

#include "Spv.Builder/IOperand.h"
#include "Spv.Builder/Literal.h"

#include <type_traits>

namespace Spv::Builder
{

// One operand that may be a numeric literal or a record: the extra operand
// of Decorate and MemberDecorate. A number or enumerant becomes a literal, a
// record stays itself.
class OperandArg
{
public:
    OperandArg(IOperand* operand) : operand_(operand), isRecord_(true) {}

    template <typename T>
    requires(!std::is_pointer_v<T> && std::is_constructible_v<Literal, T>) OperandArg(T value)
        : literal_(value)
    {
    }

    OperandArg(Literal value) : literal_(value) {}

    bool IsRecord() const { return isRecord_; }
    IOperand* Operand() const { return operand_; }
    const Literal& Value() const { return literal_; }

private:
    IOperand* operand_ = nullptr;
    Literal literal_ = Literal(0);
    bool isRecord_ = false;
};

} // namespace Spv::Builder
