#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/OrderedSet.h"
#include "Quelmar.Graphics.Shader/StructuredIr/HelperFunctionsMask.h"
#include "Quelmar.Graphics.Shader/StructuredIr/IoDefinition.h"

#include <memory>
#include <vector>

namespace Quelmar::Graphics::Shader::StructuredIr
{

class StructuredFunction;

// The structured program of one shader, as both code generators read it.
//
// The program owns its nodes: every AST node, function record and use set
// lives in the program's own arena (NodeArena), not in the translation's
// IR arena, so the program stays valid after the IR is gone and the IR
// stays valid after the program is gone. Moving the program keeps every
// node where it is.
class StructuredProgramInfo
{
public:
    StructuredProgramInfo();
    StructuredProgramInfo(StructuredProgramInfo&&) = default;
    StructuredProgramInfo& operator=(StructuredProgramInfo&&) = default;
    ~StructuredProgramInfo();

    // Where this program's nodes are made.
    Common::Arena& NodeArena() const { return *arena_; }

    // In IR function order; index 0 is the entry function. The records live
    // in NodeArena.
    std::vector<StructuredFunction*> Functions;
    // Inputs and outputs the shader uses, in order of discovery.
    Common::OrderedSet<IoDefinition> IoDefinitions;
    HelperFunctionsMask UsedHelperFunctions = HelperFunctionsMask::None;

private:
    // Nothing in the arena refers outside it, so destruction order does
    // not matter.
    std::unique_ptr<Common::Arena> arena_;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
