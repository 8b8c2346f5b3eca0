#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"

#include <vector>

namespace Quelmar::Graphics::Shader::Translation
{

// Owns the helper functions a translation adds to its guest functions.
// Helpers get the ids after the guest functions, in the order of their
// first request; the passes that request them have not been built yet, so
// no helper is ever added.
class HelperFunctionManager
{
public:
    HelperFunctionManager(std::vector<IntermediateRepresentation::Function*>& functions, ShaderStage stage)
        : functions_(functions), stage_(stage)
    {
    }

    ShaderStage Stage() const { return stage_; }
    const std::vector<IntermediateRepresentation::Function*>& Functions() const { return functions_; }

private:
    std::vector<IntermediateRepresentation::Function*>& functions_;
    ShaderStage stage_;
};

} // namespace Quelmar::Graphics::Shader::Translation
