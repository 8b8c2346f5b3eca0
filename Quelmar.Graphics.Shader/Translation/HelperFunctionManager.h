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

    // The id of the named helper, built and appended on the first request.
    // Names without a helper of their own throw ArgumentException
    // ("Invalid function name " and the name).
    std::int32_t GetOrCreateFunctionId(HelperFunctionName name);

    // ShiftLeft(BitwiseAnd(byteOffset, 3), 3): the bit position of a byte
    // address inside its word.
    static IntermediateRepresentation::Operand* GetBitOffset(EmitterContext& context,
                                                             IntermediateRepresentation::Operand* byteOffset);

private:
    bool IsNameTaken(const std::string& name) const;

    static IntermediateRepresentation::Function* GenerateFunction(HelperFunctionName name);
    // Float bits from the two words of a double, rounded to nearest even;
    // too large gives infinity, too small a subnormal or zero, NaN a quiet
    // NaN with the double's sign and top payload bits.
    static IntermediateRepresentation::Function* GenerateConvertDoubleToFloatFunction();
    // The two words (out-arguments 1 and 2) of the double equal to the float
    // bits of argument 0; a NaN comes out quiet.
    static IntermediateRepresentation::Function* GenerateConvertFloatToDoubleFunction();

    std::vector<IntermediateRepresentation::Function*>& functions_;
    ShaderStage stage_;
    std::unordered_map<std::int32_t, std::int32_t> functionIds_;
};

} // namespace Quelmar::Graphics::Shader::Translation
