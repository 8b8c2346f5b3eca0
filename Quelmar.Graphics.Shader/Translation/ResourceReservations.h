#pragma once

#include "Quelmar.Common/OrderedMap.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/StorageKind.h"
#include "Quelmar.Graphics.Shader/StructuredIr/IoDefinition.h"
#include "Quelmar.Graphics.Shader/Translation/IoUsage.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation
{

// Bindings and per-vertex record layout set aside so that a vertex or
// geometry program can run as a compute program. The bindings are fixed;
// only the offset map depends on the program.
class ResourceReservations
{
public:
    using IoOffsetMapType = Common::OrderedMap<StructuredIr::IoDefinition, std::int32_t>;

    // Fixed bindings and an empty offset map.
    ResourceReservations();
    // Fixed bindings, inputs laid out after what the vertex stage writes and
    // outputs after what this program writes.
    ResourceReservations(IGpuAccessor& gpuAccessor, const IoUsage& vertexOutputUsage,
                         const IoUsage& programUsage);

    // Word offset of each input and output inside one vertex's record.
    const IoOffsetMapType& IoOffsetMap() const;

    std::int32_t VertexInfoConstantBufferBinding() const { return vertexInfoConstantBufferBinding_; }
    std::int32_t VertexOutputStorageBufferBinding() const { return vertexOutputStorageBufferBinding_; }
    std::int32_t GeometryVertexOutputStorageBufferBinding() const
    {
        return geometryVertexOutputStorageBufferBinding_;
    }
    std::int32_t GeometryIndexOutputStorageBufferBinding() const
    {
        return geometryIndexOutputStorageBufferBinding_;
    }
    std::int32_t IndexBufferTextureBinding() const { return indexBufferTextureBinding_; }
    std::int32_t TopologyRemapBufferTextureBinding() const { return topologyRemapBufferTextureBinding_; }
    // The buffer texture of attribute location l is this binding + l.
    std::int32_t VertexBufferTextureBaseBinding() const { return vertexBufferTextureBaseBinding_; }

    // How many bindings of each kind the reservations occupy.
    std::int32_t ReservedConstantBuffers() const { return reservedConstantBuffers_; }
    std::int32_t ReservedStorageBuffers() const { return reservedStorageBuffers_; }
    std::int32_t ReservedTextures() const { return reservedTextures_; }
    std::int32_t ReservedImages() const { return reservedImages_; }

    // Words in one vertex's input and output records.
    std::int32_t InputSizePerInvocation() const { return inputSizePerInvocation_; }
    std::int32_t OutputSizePerInvocation() const { return outputSizePerInvocation_; }

    // Lays out the variables the usage names for one storage kind, one word
    // each from offset 0, and returns the word count. A kind already laid
    // out is an ArgumentException (the key would repeat).
    std::int32_t FillIoOffsetMap(IGpuAccessor& gpuAccessor,
                                 IntermediateRepresentation::StorageKind storageKind, const IoUsage& usage);

    // Variables whose offset-map keys carry the component.
    static bool IsVectorOrArrayVariable(IntermediateRepresentation::IoVariable variable);

private:
    static void Add(IoOffsetMapType& map, StructuredIr::IoDefinition key, std::int32_t offset);
    void FillPendingIoOffsets() const;

    // Filled on first use (see pendingUsages_), hence mutable.
    mutable IoOffsetMapType ioOffsetMap_;
    // The usages whose offsets are not in the map yet (inputs, outputs).
    mutable std::optional<std::pair<IoUsage, IoUsage>> pendingUsages_;

    std::int32_t vertexInfoConstantBufferBinding_ = 0;
    std::int32_t vertexOutputStorageBufferBinding_ = 0;
    std::int32_t geometryVertexOutputStorageBufferBinding_ = 0;
    std::int32_t geometryIndexOutputStorageBufferBinding_ = 0;
    std::int32_t indexBufferTextureBinding_ = 0;
    std::int32_t topologyRemapBufferTextureBinding_ = 0;
    std::int32_t vertexBufferTextureBaseBinding_ = 0;

    std::int32_t reservedConstantBuffers_ = 0;
    std::int32_t reservedStorageBuffers_ = 0;
    std::int32_t reservedTextures_ = 0;
    std::int32_t reservedImages_ = 0;

    std::int32_t inputSizePerInvocation_ = 0;
    std::int32_t outputSizePerInvocation_ = 0;
};

} // namespace Quelmar::Graphics::Shader::Translation
