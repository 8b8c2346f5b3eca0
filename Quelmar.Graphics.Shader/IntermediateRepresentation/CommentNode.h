#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

#include <string>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

// Carries a line of text into the generated code (debug mode).
class CommentNode : public Operation
{
public:
    explicit CommentNode(std::string comment)
        : Operation(NodeKind::CommentNode, Instruction::Comment, 0, {}, {}), Comment(std::move(comment))
    {
    }

    static bool IsKind(NodeKind kind) { return kind == NodeKind::CommentNode; }

    std::string Comment;
};

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
