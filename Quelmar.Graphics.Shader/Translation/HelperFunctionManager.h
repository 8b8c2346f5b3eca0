#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionName.h"

#include <cstdint>
#include <string>
#include <unordered_map>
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

    // The id of the helper `name`, generated and appended on the first
    // request. Handles the helpers that need nothing but their name;
    // another name throws an argument error.
    std::int32_t GetOrCreateFunctionId(HelperFunctionName name);

    // ShiftLeft(BitwiseAnd(byteOffset, 3), 3): the bit position of a byte
    // address inside its word.
    static IntermediateRepresentation::Operand* GetBitOffset(EmitterContext& context,
                                                             IntermediateRepresentation::Operand* byteOffset);

    // The entry of the support buffer's render-scale array that holds the
    // scale of texture `index`: 1 + index, and in vertex programs also past
    // the fragment stage's entries.
    IntermediateRepresentation::Operand* GetScaleIndex(EmitterContext& context,
                                                       IntermediateRepresentation::Operand* index) const;

private:
    IntermediateRepresentation::Function* GenerateFunction(HelperFunctionName name) const;
    IntermediateRepresentation::Function* GenerateTexelFetchScaleFunction() const;
    IntermediateRepresentation::Function* GenerateTextureSizeUnscaleFunction() const;
    // The render scale of texture `index`, 1.0 when the entry lies outside
    // the array.
    IntermediateRepresentation::Operand* LoadRenderScale(EmitterContext& context,
                                                         IntermediateRepresentation::Operand* index) const;

    bool IsNameTaken(const std::string& name) const;

    std::vector<IntermediateRepresentation::Function*>& functions_;
    ShaderStage stage_;
    std::unordered_map<std::int32_t, std::int32_t> functionIds_;
};

} // namespace Quelmar::Graphics::Shader::Translation
