#pragma once

#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{

// A branch structuring could not express, left as a goto for goto
// elimination: an argument-less operation standing where the branch was,
// preceded by `temp := branch condition`, and the label `temp := false`
// where the target block begins. The temporary is true from the goto until
// the label.
class GotoStatement
{
public:
    GotoStatement(AstOperation* gotoOperation, AstAssignment* label, bool isLoop)
        : Goto(gotoOperation), Label(label), IsLoop(isLoop)
    {
    }

    AstOperation* Goto;
    AstAssignment* Label;
    // The label lies before the goto.
    bool IsLoop;

    // The goto's Bool temporary (the label's destination).
    AstOperand* Condition() const { return AstCast<AstOperand>(Label->Destination()); }
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
