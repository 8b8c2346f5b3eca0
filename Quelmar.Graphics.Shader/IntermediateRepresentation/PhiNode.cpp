#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"

#include "Quelmar.Common/Exception.h"

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

using Common::ArgumentException;
using Common::ArgumentOutOfRangeException;
using Common::IndexOutOfRangeException;

PhiNode::PhiNode(Operand* dest) : INode(NodeKind::PhiNode), Dest(dest)
{
    if (dest)
    {
        dest->Assignment = this;
    }
}

void PhiNode::AddSource(BasicBlock* block, Operand* operand)
{
    if (!Blocks.Add(block))
    {
        return;
    }
    if (operand && operand->Type == OperandType::LocalVariable)
    {
        operand->Uses.Add(this);
    }
    Sources.push_back({block, operand});
}

Operand* PhiNode::GetDest(std::int32_t index) const
{
    if (index != 0)
    {
        throw ArgumentOutOfRangeException("index");
    }
    return Dest;
}

Operand* PhiNode::GetSource(std::int32_t index) const
{
    if (index < 0 || index >= SourcesCount())
    {
        throw IndexOutOfRangeException();
    }
    return Sources[index].Value;
}

BasicBlock* PhiNode::GetBlock(std::int32_t index) const
{
    if (index < 0 || index >= SourcesCount())
    {
        throw IndexOutOfRangeException();
    }
    return Sources[index].Block;
}

void PhiNode::SetSource(std::int32_t index, Operand* source)
{
    if (index < 0 || index >= SourcesCount())
    {
        throw IndexOutOfRangeException();
    }
    if (!source)
    {
        throw ArgumentException("Value cannot be null.", "source");
    }
    Operand* old = Sources[index].Value;
    Sources[index].Value = source;
    if (old && old->Type == OperandType::LocalVariable)
    {
        // The phi stays a user while another predecessor still supplies it.
        bool stillRead = false;
        for (const PhiSource& other : Sources)
        {
            stillRead |= other.Value == old;
        }
        if (!stillRead)
        {
            old->Uses.Remove(this);
        }
    }
    if (source->Type == OperandType::LocalVariable)
    {
        source->Uses.Add(this);
    }
}

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
