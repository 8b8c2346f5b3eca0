#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

// STAND-IN: recognising XMAD multiply sequences is not built yet. This entry
// point leaves the IR unchanged; the real pass replaces this file.
class XmadOptimizer
{
public:
    XmadOptimizer() = delete;

    static void RunPass(IntermediateRepresentation::BasicBlock& /*block*/) {}
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
