#pragma once

#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <string>

namespace Quelmar::Graphics::Shader::StructuredIr
{
class IAstNode;
}

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

class CodeGenContext;

// Moves a value's text between GLSL types: bit-pattern reinterpretations
// between float and integer types, integer casts between the integer types,
// and the -1/0 convention for booleans read as numbers.
class TypeConversion
{
public:
    TypeConversion() = delete;

    // The node's text in `destinationType`. A constant becomes a literal of
    // that type directly when the type has one for its bits.
    static std::string ReinterpretCast(CodeGenContext& context, const StructuredIr::IAstNode* node,
                                       Translation::AggregateType sourceType,
                                       Translation::AggregateType destinationType);

    // `expression`, the text of `node`, converted from sourceType.
    static std::string ReinterpretCast(const std::string& expression, const StructuredIr::IAstNode* node,
                                       Translation::AggregateType sourceType,
                                       Translation::AggregateType destinationType);

    // (e ? -1 : 0) in destinationType (S32 or U32).
    static std::string ReinterpretBoolToInt(const std::string& expression, const StructuredIr::IAstNode* node,
                                            Translation::AggregateType destinationType);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
