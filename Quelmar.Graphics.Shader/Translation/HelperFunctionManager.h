#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation
{

class EmitterContext;

// Owns the helper functions a translation adds to its guest functions.
// Helpers get the ids after the guest functions, in the order they are
// added.
class HelperFunctionManager
{
public:
    HelperFunctionManager(std::vector<IntermediateRepresentation::Function*>& functions, ShaderStage stage)
        : functions_(functions), stage_(stage)
    {
    }

    ShaderStage Stage() const { return stage_; }
    const std::vector<IntermediateRepresentation::Function*>& Functions() const { return functions_; }

    // Appends a function built elsewhere and returns its id, its position in
    // the list. A name another function already has gets "_" and the id
    // appended, so every function of the translation has its own name.
    std::int32_t AddFunction(IntermediateRepresentation::Function* function);

    // ShiftLeft(BitwiseAnd(byteOffset, 3), 3): the bit position of a byte
    // address inside its word.
    static IntermediateRepresentation::Operand* GetBitOffset(EmitterContext& context,
                                                             IntermediateRepresentation::Operand* byteOffset);

private:
    bool IsNameTaken(const std::string& name) const;

    std::vector<IntermediateRepresentation::Function*>& functions_;
    ShaderStage stage_;
};

} // namespace Quelmar::Graphics::Shader::Translation
