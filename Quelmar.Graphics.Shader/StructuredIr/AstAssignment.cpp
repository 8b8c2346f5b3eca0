#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"

#include "Quelmar.Graphics.Shader/StructuredIr/AstHelper.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{

AstAssignment::AstAssignment(IAstNode* destination, IAstNode* source)
    : IAstNode(AstNodeKind::Assignment), destination_(destination), source_(source)
{
    // A new node: it is in no use or definition set yet.
    AstHelper::AddFirstUse(source, this);
    AstHelper::AddFirstDef(destination, this);
}

void AstAssignment::SetSource(IAstNode* source)
{
    AstHelper::RemoveUse(source_, this);
    AstHelper::AddUse(source, this);
    source_ = source;
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
