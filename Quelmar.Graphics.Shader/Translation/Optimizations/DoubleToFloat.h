#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"

namespace Quelmar::Graphics::Shader::Translation
{
class HelperFunctionManager;
}

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

// For hosts without 64-bit floats: every double becomes a float. FP64
// operations take their FP32 forms, and building a double from its two
// words or taking it apart goes through the conversion helper functions.
class DoubleToFloat
{
public:
    DoubleToFloat() = delete;

    static void RunPass(HelperFunctionManager* helperFunctionManager,
                        IntermediateRepresentation::BasicBlock& block);

    // Rewrites the operation of the node; returns the node after which the
    // walk goes on (the inserted call where the node was replaced, the last
    // node inserted after it where a conversion to an integer saturates).
    static IntermediateRepresentation::BasicBlock::Node*
    InsertSoftFloat64(HelperFunctionManager& helperFunctionManager,
                      IntermediateRepresentation::BasicBlock::Node* node);
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
