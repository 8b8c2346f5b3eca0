#pragma once

#include "Quelmar.Graphics.Shader/StructuredIr/IAstNode.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{

// Destination := Source. The destination is an operand in practice (a
// local variable, or an argument of the function); the source is an operand
// or an expression tree.
class AstAssignment : public IAstNode
{
public:
    // Registers the assignment as a use of a local source and as a
    // definition of a local destination.
    AstAssignment(IAstNode* destination, IAstNode* source);

    static bool IsKind(AstNodeKind kind) { return kind == AstNodeKind::Assignment; }

    IAstNode* Destination() const { return destination_; }
    IAstNode* Source() const { return source_; }
    // Moves the use registration of a local-variable source.
    void SetSource(IAstNode* source);

private:
    IAstNode* destination_;
    IAstNode* source_ = nullptr;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
