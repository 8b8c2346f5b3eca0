#pragma once

#include "IrInterpreter.h"

#include "Quelmar.Graphics.Shader/ShaderStage.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Translation
{
class ShaderDefinitions;
}

namespace KorvaneTest
{

// The inputs and outputs of one shader stage as the SPIR-V back end lays
// them out, for the interpreter: every access names one 32-bit element of
// one vertex of one variable, and its value lives under the key
//
//   (kind, variable, {vertex, element})
//
// whichever IR form addressed it. vertex is 0 for variables that are not
// arrayed per vertex; element is 4 * location + component for user
// attributes and colour outputs (array element and component alike when the
// user attributes are one indexed array), the array element or the vector
// component for built-ins, and 0 for scalars.
//
// What the back end cannot follow throws: a wrong number of indexes for the
// variable in this stage, an index outside its array or vector, or a
// location that is not a constant.
//
//   IrInterpreterAttributes::For(definitions).Install(interpreter);
//   interpreter.SetInput(IoVariable::Position, {2, 1}, bits); // vertex 2, y
class IrInterpreterAttributes
{
public:
    using IoKey = IrInterpreter::IoKey;

    IrInterpreterAttributes(Quelmar::Graphics::Shader::ShaderStage stage, bool inputsIndexed,
                            bool outputsIndexed, std::uint32_t inputVertices, std::uint32_t outputVertices);

    // The layout of a translation: its stage, whether each direction's user
    // attributes are one indexed array, the geometry input topology and the
    // control stage's output vertices.
    static IrInterpreterAttributes
    For(const Quelmar::Graphics::Shader::Translation::ShaderDefinitions& definitions);

    // The key of an access (the interpreter's raw key: variable and index
    // values in source order).
    IoKey Resolve(const IrInterpreter::Operation& op, const IoKey& address) const;

    // Makes the interpreter key every input and output access this way.
    void Install(IrInterpreter& interpreter) const;

private:
    struct Shape
    {
        std::uint32_t Locations = 0; // per-location variables: how many
        std::uint32_t ArrayLength = 0;
        std::uint32_t VectorSize = 1;
        std::uint32_t Vertices = 0; // arrayed per vertex: how many
    };

    Shape ShapeOf(Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind kind,
                  Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable variable) const;

    Quelmar::Graphics::Shader::ShaderStage stage_;
    bool inputsIndexed_;
    bool outputsIndexed_;
    std::uint32_t inputVertices_;
    std::uint32_t outputVertices_;
};

} // namespace KorvaneTest
