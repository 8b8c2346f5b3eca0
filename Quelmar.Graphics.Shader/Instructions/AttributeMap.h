#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{
class Operand;
}

namespace Quelmar::Graphics::Shader::Translation
{
class EmitterContext;
class ShaderDefinitions;
} // namespace Quelmar::Graphics::Shader::Translation

namespace Quelmar::Graphics::Shader::Instructions
{

// The guest attribute space: every 32-bit component of a varying, built-in
// or system value has a byte offset (0x000-0x3FF; per-patch values of the
// tessellation stages 0x000-0x1FF). The two tables map an offset to the IR
// variable behind it and the stages that may read or write it, and the
// generators turn one component into an IR load or store.
class AttributeMap
{
public:
    AttributeMap() = delete;

    // One bit per ShaderStage: 1 << stage.
    enum class StagesMask : std::uint8_t
    {
        None = 0,
        Compute = 0x01,
        Vertex = 0x02,
        TessellationControl = 0x04,
        TessellationEvaluation = 0x08,
        Geometry = 0x10,
        Fragment = 0x20,
    };

    struct AttributeEntry
    {
        // Offset of the row's first component (the same for all its elements).
        std::int32_t BaseOffset = 0;
        Translation::AggregateType Type = Translation::AggregateType::Invalid;
        IntermediateRepresentation::IoVariable IoVariable = IntermediateRepresentation::IoVariable::Invalid;
        StagesMask InputMask = StagesMask::None;
        StagesMask OutputMask = StagesMask::None;
    };

    using Map = std::map<std::int32_t, AttributeEntry>;

    // The two tables, built on first use.
    static const Map& GetMap();
    static const Map& GetPerPatchMap();

    static bool HasStage(StagesMask mask, ShaderStage stage);

    // One component: the load of `offset` (0 with a note when the offset is
    // unknown or not readable here). The vertex index may be null.
    static IntermediateRepresentation::Operand*
    GenerateAttributeLoad(Translation::EmitterContext& context,
                          IntermediateRepresentation::Operand* vertexIndex, std::int32_t offset,
                          bool isOutput, bool isPerPatch);
    // One component: the store of `value` to `offset` (dropped with a note
    // when the offset is unknown or not writable here).
    static void GenerateAttributeStore(Translation::EmitterContext& context, std::int32_t offset,
                                       bool isPerPatch, IntermediateRepresentation::Operand* value);

    // The output variable at `offset` for transform feedback, with its
    // location; Invalid when the stage cannot write it.
    static IntermediateRepresentation::IoVariable
    GetIoVariable(const Translation::ShaderDefinitions& definitions, std::int32_t offset,
                  std::int32_t& location);

    // Inputs of the tessellation and geometry stages are per vertex.
    static bool HasPrimitiveVertex(ShaderStage stage, bool isOutput);

    // Every variable of the tables is available on the hosts served.
    static bool IsSupportedByHost(IGpuAccessor& gpuAccessor, ShaderStage stage,
                                  IntermediateRepresentation::IoVariable ioVariable);

    // An attribute offset as the notes write it: upper-case hexadecimal
    // without leading zeros.
    static std::string OffsetText(std::int32_t offset);

    // Components of one element: the vector size, 1 for scalars.
    static std::int32_t GetElementCount(Translation::AggregateType type);

private:
    static Map CreateMap();
    static Map CreatePerPatchMap();
    static void Add(Map& map, std::int32_t offset, Translation::AggregateType type,
                    IntermediateRepresentation::IoVariable ioVariable, StagesMask inputMask,
                    StagesMask outputMask, std::int32_t count, std::int32_t upperBound);
};

constexpr AttributeMap::StagesMask operator|(AttributeMap::StagesMask a, AttributeMap::StagesMask b)
{
    return static_cast<AttributeMap::StagesMask>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

} // namespace Quelmar::Graphics::Shader::Instructions
