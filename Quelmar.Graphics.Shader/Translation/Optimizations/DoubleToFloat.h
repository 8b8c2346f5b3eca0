#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"

namespace Quelmar::Graphics::Shader::Translation
{
class HelperFunctionManager;
}

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

// STAND-IN: lowering FP64 operations for hosts without 64-bit floats is not
// built yet. This entry point leaves the IR unchanged; the real pass
// replaces this file.
class DoubleToFloat
{
public:
    DoubleToFloat() = delete;

    static void RunPass(HelperFunctionManager* /*helperFunctionManager*/,
                        IntermediateRepresentation::BasicBlock& /*block*/)
    {
    }
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
