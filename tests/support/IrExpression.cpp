/*
 * Builds a nested expression string for an operand by recursing from a local through the operation
 * in its Assignment to that operation's sources. The recursion ends at operands that are not
 * locals and at locals with no assigning operation.
 */
#include "IrExpression.h"

#include "IrDump.h"

#include "Quelmar.Common/EnumNames.h"

using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;

namespace KorvaneTest
{

std::string IrExpression(const Operand* operand)
{
    if (operand == nullptr)
    {
        return "null";
    }
    if (operand->Type != OperandType::LocalVariable)
    {
        // A throwaway dump is enough here: locals do not reach this branch, so their numbering
        // plays no part.
        IrDump dump;
        return dump.Operand(operand);
    }
    const auto* operation = NodeCast<Operation>(operand->Assignment);
    if (operation == nullptr)
    {
        return "local";
    }
    // A one-source copy adds nothing to the text: a local copied from R4 reads "R4".
    if (operation->Inst == Instruction::Copy && operation->SourcesCount() == 1)
    {
        return IrExpression(operation->GetSource(0));
    }
    std::string text = Quelmar::Common::EnumToString(operation->Inst & Instruction::Mask);
    if (HasFlag(operation->Inst, Instruction::FP32))
    {
        text += ".FP32";
    }
    text += "(";
    for (int i = 0; i < operation->SourcesCount(); i++)
    {
        text += (i == 0 ? "" : ", ") + IrExpression(operation->GetSource(i));
    }
    return text + ")";
}

std::vector<std::string> IrSourceExpressions(const Operation& operation)
{
    std::vector<std::string> sources;
    for (int i = 0; i < operation.SourcesCount(); i++)
    {
        sources.push_back(IrExpression(operation.GetSource(i)));
    }
    return sources;
}

std::vector<std::string> IrDestExpressions(const Operation& operation)
{
    std::vector<std::string> dests;
    for (int i = 0; i < operation.DestsCount(); i++)
    {
        const Operand* dest = operation.GetDest(i);
        // Local destinations are cut short here, since IrExpression would print the operation that
        // assigns them.
        dests.push_back(dest != nullptr && dest->Type == OperandType::LocalVariable ? "local"
                                                                                    : IrExpression(dest));
    }
    return dests;
}

} // namespace KorvaneTest
