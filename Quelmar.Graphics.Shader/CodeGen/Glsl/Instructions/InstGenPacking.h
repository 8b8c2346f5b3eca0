#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Quelmar::Graphics::Shader::StructuredIr
{
class AstOperation;
}

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

class CodeGenContext;

// Packing of doubles and half-precision pairs into 32-bit words and back.
class InstGenPacking
{
public:
    InstGenPacking() = delete;

    static std::string PackDouble2x32(CodeGenContext& context, const StructuredIr::AstOperation& operation);
    static std::string PackHalf2x16(CodeGenContext& context, const StructuredIr::AstOperation& operation);
    static std::string UnpackDouble2x32(CodeGenContext& context, const StructuredIr::AstOperation& operation);
    static std::string UnpackHalf2x16(CodeGenContext& context, const StructuredIr::AstOperation& operation);

    // ".x" or ".y"; other indices are an IndexOutOfRangeException.
    static std::string GetMask(std::int32_t index);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
