#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureFlags.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace KorvaneTest
{

// What a texture or image operation does, for tests of the emitters: its
// kind, type, format, flags, component mask or index, and its destinations
// and sources as IrExpression texts.
struct TextureShape
{
    Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction Inst{};
    Quelmar::Graphics::Shader::SamplerType Type{};
    Quelmar::Graphics::Shader::TextureFormat Format{};
    Quelmar::Graphics::Shader::IntermediateRepresentation::TextureFlags Flags{};
    std::int32_t Index = 0;
    std::vector<std::string> Dests;
    std::vector<std::string> Sources;

    bool operator==(const TextureShape&) const = default;
};

void PrintTo(const TextureShape& shape, std::ostream* out);

// The shapes of every TextureOperation of the list, in order.
std::vector<TextureShape> TextureShapes(
    const std::vector<Quelmar::Graphics::Shader::IntermediateRepresentation::Operation*>& operations);

// The first TextureOperation of the list, or null.
const Quelmar::Graphics::Shader::IntermediateRepresentation::TextureOperation* FirstTextureOperation(
    const std::vector<Quelmar::Graphics::Shader::IntermediateRepresentation::Operation*>& operations);

// The copies that follow the first TextureOperation, as "dest = source"
// IrExpression texts: where an emitter moved a texture result.
std::vector<std::string> CopiesAfterTexture(
    const std::vector<Quelmar::Graphics::Shader::IntermediateRepresentation::Operation*>& operations);

} // namespace KorvaneTest
