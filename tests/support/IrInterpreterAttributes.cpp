/*
 * Turns the raw index list of a shader input or output access into one key of vertex and element,
 * so that different forms of the same access meet at the same stored value. For takes the stage's
 * facts from the translation's definitions, and Install gives the interpreter a copy of the layout
 * as its addressing callback. An access then goes through Resolve, which asks ShapeOf which
 * dimensions the variable has in this stage and consumes one index for each. An access that does
 * not fit its shape ends in a std::runtime_error.
 */
#include "IrInterpreterAttributes.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/InputTopology.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <algorithm>
#include <stdexcept>
#include <string>

using Quelmar::Graphics::Shader::InputTopologyExtensions;
using Quelmar::Graphics::Shader::ShaderStage;
using Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;
using Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType;
using Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;

namespace KorvaneTest
{

namespace
{

// Inputs of the tessellation and geometry stages that the back end declares
// with one element per vertex of the primitive.
bool IsPerVertexInput(IoVariable variable)
{
    // A variable that falls to the default, such as TessellationCoord, takes no vertex index on
    // input, even in the stages that array the others.
    switch (variable)
    {
    case IoVariable::ClipDistance:
    case IoVariable::Layer:
    case IoVariable::PointCoord:
    case IoVariable::PointSize:
    case IoVariable::Position:
    case IoVariable::UserDefined:
    case IoVariable::ViewportIndex:
    case IoVariable::ViewportMask:
        return true;
    default:
        return false;
    }
}

// The component count of one vector. Above 1, Resolve demands a component index and scales
// locations and array elements by this size; at 1 it expects no component index at all.
std::uint32_t VectorSizeOf(IoVariable variable)
{
    switch (variable)
    {
    case IoVariable::Position:
    case IoVariable::FragmentCoord:
    case IoVariable::UserDefined:
    case IoVariable::FragmentOutputColor:
    case IoVariable::SubgroupEqMask:
    case IoVariable::SubgroupGeMask:
    case IoVariable::SubgroupGtMask:
    case IoVariable::SubgroupLeMask:
    case IoVariable::SubgroupLtMask:
        return 4;
    case IoVariable::TessellationCoord:
    case IoVariable::GlobalId:
    case IoVariable::CtaId:
    case IoVariable::ThreadId:
        return 3;
    case IoVariable::PointCoord:
        return 2;
    default:
        return 1;
    }
}

// 0 means the variable is no array and takes no array index. ViewportMask differs with its 1: it
// is an array of one element, so an access must still carry an index, which can only be 0.
std::uint32_t ArrayLengthOf(IoVariable variable)
{
    switch (variable)
    {
    case IoVariable::ClipDistance:
        return 8;
    case IoVariable::TessellationLevelOuter:
        return 4;
    case IoVariable::TessellationLevelInner:
        return 2;
    case IoVariable::ViewportMask:
        return 1;
    default:
        return 0;
    }
}

// Reads the index at the cursor and moves the cursor on, so the order of the calls in Resolve
// fixes the order of the dimensions. The limit must not be 0, because the message computes limit -
// 1, which would wrap around.
std::uint32_t Take(const IrInterpreter::IoKey& address, std::size_t& next, std::uint32_t limit,
                   const char* what)
{
    if (next >= address.Indexes.size())
    {
        throw std::runtime_error(std::string("the access has no ") + what + " index");
    }
    std::uint32_t value = address.Indexes[next++];
    if (value >= limit)
    {
        throw std::runtime_error(std::string(what) + " index " + std::to_string(value) + " is outside 0 to " +
                                 std::to_string(limit - 1));
    }
    return value;
}

} // namespace

IrInterpreterAttributes::IrInterpreterAttributes(ShaderStage stage, bool inputsIndexed, bool outputsIndexed,
                                                 std::uint32_t inputVertices, std::uint32_t outputVertices)
    : stage_(stage), inputsIndexed_(inputsIndexed), outputsIndexed_(outputsIndexed),
      inputVertices_(inputVertices), outputVertices_(outputVertices)
{
}

IrInterpreterAttributes
IrInterpreterAttributes::For(const Quelmar::Graphics::Shader::Translation::ShaderDefinitions& definitions)
{
    // Tessellation stages see up to 32 vertices of a patch; a geometry
    // program the vertices of its input primitive.
    std::uint32_t inputVertices = 32;
    if (definitions.Stage == ShaderStage::Geometry)
    {
        inputVertices = static_cast<std::uint32_t>(
            InputTopologyExtensions::GetInputVertexCount(definitions.GetInputTopology()));
    }
    // At least 1, because a vertex count of 0 in a Shape means that the variable is not arrayed
    // and would drop the vertex index from control stage outputs.
    auto outputVertices = static_cast<std::uint32_t>(std::max(definitions.ThreadsPerInputPrimitive, 1));
    return IrInterpreterAttributes(definitions.Stage, definitions.InputAttributesIndexed,
                                   definitions.OutputAttributesIndexed, inputVertices, outputVertices);
}

IrInterpreterAttributes::Shape IrInterpreterAttributes::ShapeOf(StorageKind kind, IoVariable variable) const
{
    // Per-patch outputs count as outputs too, so per-patch user attributes follow the indexed flag
    // of their own direction.
    bool isOutput = kind == StorageKind::Output || kind == StorageKind::OutputPerPatch;
    bool isPerPatch = kind == StorageKind::InputPerPatch || kind == StorageKind::OutputPerPatch;
    Shape shape;
    shape.VectorSize = VectorSizeOf(variable);
    shape.ArrayLength = ArrayLengthOf(variable);
    if (variable == IoVariable::UserDefined)
    {
        // User attributes get either an array or separate locations, not both, and Resolve relies
        // on that. One indexed array has 16 vectors, with elements 0 to 63; separate locations
        // number 32, with elements up to 31 * 4 + 3 = 127.
        if (isOutput ? outputsIndexed_ : inputsIndexed_)
        {
            shape.ArrayLength = 16;
        }
        else
        {
            shape.Locations = 32;
        }
    }
    else if (variable == IoVariable::FragmentOutputColor)
    {
        shape.Locations = 8;
    }
    bool tessellationOrGeometry = stage_ == ShaderStage::TessellationControl ||
                                  stage_ == ShaderStage::TessellationEvaluation ||
                                  stage_ == ShaderStage::Geometry;
    // Inputs are arrayed only for the listed variables, while control stage outputs below are
    // arrayed whatever the variable, unless they are per patch.
    if (!isPerPatch && !isOutput && tessellationOrGeometry && IsPerVertexInput(variable))
    {
        shape.Vertices = inputVertices_;
    }
    else if (!isPerPatch && isOutput && stage_ == ShaderStage::TessellationControl)
    {
        shape.Vertices = outputVertices_;
    }
    return shape;
}

// Indexes are consumed in the order location, vertex, array element, component, skipping
// dimensions the shape lacks. For a geometry input with separate locations, {3, 2, 1} is location
// 3, vertex 2, component 1, giving {2, 13} since 3 * 4 + 1 = 13. With indexed attributes the same
// value is addressed as {2, 3, 1} and gets the same key.
IrInterpreterAttributes::IoKey IrInterpreterAttributes::Resolve(const IrInterpreter::Operation& op,
                                                                const IoKey& address) const
{
    Shape shape = ShapeOf(address.Kind, address.Variable);
    std::size_t next = 0;
    std::uint32_t element = 0;
    if (shape.Locations != 0)
    {
        // Each location is a variable of its own: the index must be known
        // when the module is made.
        const auto* location = op.SourcesCount() > 1 ? op.GetSource(1) : nullptr;
        if (location == nullptr || location->Type != OperandType::Constant)
        {
            throw std::runtime_error("the location of " + Quelmar::Common::EnumToString(address.Variable) +
                                     " is not a constant");
        }
        element = Take(address, next, shape.Locations, "location") * shape.VectorSize;
    }
    std::uint32_t vertex = shape.Vertices != 0 ? Take(address, next, shape.Vertices, "vertex") : 0;
    if (shape.ArrayLength != 0)
    {
        element = Take(address, next, shape.ArrayLength, "array") * shape.VectorSize;
    }
    if (shape.VectorSize > 1)
    {
        element += Take(address, next, shape.VectorSize, "component");
    }
    // Leftover indexes mean that the access was built for another shape, for instance with a
    // vertex index in a stage that does not array the variable.
    if (next != address.Indexes.size())
    {
        throw std::runtime_error("the access of " + Quelmar::Common::EnumToString(address.Variable) +
                                 " has " + std::to_string(address.Indexes.size()) + " indexes, " +
                                 std::to_string(next) + " expected");
    }
    return IoKey{address.Kind, address.Variable, {vertex, element}};
}

void IrInterpreterAttributes::Install(IrInterpreter& interpreter) const
{
    // The callback holds its own copy, so it stays valid after this object is gone.
    IrInterpreterAttributes layout = *this;
    interpreter.IoAddressing = [layout](const IrInterpreter::Operation& op, const IoKey& address)
    { return layout.Resolve(op, address); };
}

} // namespace KorvaneTest
