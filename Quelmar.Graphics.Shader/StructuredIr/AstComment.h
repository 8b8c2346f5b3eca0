#pragma once

#include "Quelmar.Graphics.Shader/StructuredIr/IAstNode.h"

#include <string>
#include <utility>

namespace Quelmar::Graphics::Shader::StructuredIr
{

// A line of text for the generated code, copied from an IR comment.
class AstComment : public IAstNode
{
public:
    explicit AstComment(std::string comment) : IAstNode(AstNodeKind::Comment), Comment(std::move(comment)) {}

    static bool IsKind(AstNodeKind kind) { return kind == AstNodeKind::Comment; }

    std::string Comment;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
