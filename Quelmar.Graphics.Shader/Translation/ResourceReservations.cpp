/*
 * Hands out the bindings a vertex or geometry program takes when run as compute, and lays out the
 * words of one vertex's record. Bindings come from one counter per resource kind, so the order of
 * the increments decides each number. The same walk over an IoUsage counts the words at
 * construction and fills the offset map later, which keeps sizes and offsets in step. The map is
 * filled from the stored usages on the first read, or before a further layout is added.
 */
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"

#include <string>
#include <utility>

namespace Quelmar::Graphics::Shader::Translation
{

using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::StorageKind;
using StructuredIr::IoDefinition;

namespace
{

// Attribute locations that get a vertex buffer texture each.
constexpr std::int32_t MaxVertexBuffers = 32;

} // namespace

ResourceReservations::ResourceReservations()
{
    // Binding 0 of the constant buffers is the support buffer; nothing else
    // is taken before the reservations.
    reservedConstantBuffers_ = 1;

    // The post-increment gives this binding 1 and leaves the count at 2.
    vertexInfoConstantBufferBinding_ = reservedConstantBuffers_++;

    vertexOutputStorageBufferBinding_ = reservedStorageBuffers_++;
    geometryVertexOutputStorageBufferBinding_ = reservedStorageBuffers_++;
    geometryIndexOutputStorageBufferBinding_ = reservedStorageBuffers_++;

    indexBufferTextureBinding_ = reservedTextures_++;
    topologyRemapBufferTextureBinding_ = reservedTextures_++;
    // Taken without an increment because the whole range is reserved next: the base is 2, location
    // 31 gets texture 33, and the count ends at 34.
    vertexBufferTextureBaseBinding_ = reservedTextures_;
    reservedTextures_ += MaxVertexBuffers;
}

namespace
{

// Calls visit(variable, location, component) for every word of one
// vertex's record, in record order, and returns the word count.
template <typename Visit> std::int32_t ForEachIoWord(const IoUsage& usage, Visit&& visit)
{
    // One counter numbers the words as they are added, so absent variables leave no gap. With clip
    // distances 0 and 2, user location 1 and no layer or viewport words, Position takes 0-3,
    // PointSize 4, the clip distances 5 and 6, location 1 takes 7-10, and 11 is returned.
    std::int32_t offset = 0;
    auto add = [&](IoVariable variable, std::int32_t location, std::int32_t component) {
        visit(variable, location, component, offset++);
    };

    for (std::int32_t c = 0; c < 4; c++)
    {
        add(IoVariable::Position, 0, c);
    }

    add(IoVariable::PointSize, 0, 0);

    for (std::int32_t c = 0; c < 8; c++)
    {
        if ((usage.ClipDistancesWritten >> c) & 1u)
        {
            add(IoVariable::ClipDistance, 0, c);
        }
    }

    if (usage.UsesRtLayer())
    {
        add(IoVariable::Layer, 0, 0);
    }

    if (usage.UsesViewportIndex())
    {
        add(IoVariable::ViewportIndex, 0, 0);
    }

    if (usage.UsesViewportMask())
    {
        add(IoVariable::ViewportMask, 0, 0);
    }

    for (std::int32_t location = 0; location < 32; location++)
    {
        if ((usage.UserDefinedMap >> location) & 1u)
        {
            for (std::int32_t c = 0; c < 4; c++)
            {
                add(IoVariable::UserDefined, location, c);
            }
        }
    }

    return offset;
}

} // namespace

ResourceReservations::ResourceReservations(IGpuAccessor& /*gpuAccessor*/, const IoUsage& vertexOutputUsage,
                                           const IoUsage& programUsage)
    : ResourceReservations()
{
    // The sizes are needed by every translation, the offsets only by
    // programs run as compute: the map is made when first asked for.
    inputSizePerInvocation_ = ForEachIoWord(vertexOutputUsage, [](auto&&...) {});
    outputSizePerInvocation_ = ForEachIoWord(programUsage, [](auto&&...) {});
    pendingUsages_ = {vertexOutputUsage, programUsage};
}

const ResourceReservations::IoOffsetMapType& ResourceReservations::IoOffsetMap() const
{
    FillPendingIoOffsets();
    return ioOffsetMap_;
}

void ResourceReservations::FillPendingIoOffsets() const
{
    if (!pendingUsages_)
    {
        return;
    }
    // Emptying the optional before the walk makes a later call return early instead of adding the
    // same keys again. The pair is moved into a local, so the usages outlive the cleared member.
    const auto [inputs, outputs] = *std::exchange(pendingUsages_, std::nullopt);
    ForEachIoWord(inputs, [&](IoVariable variable, std::int32_t location, std::int32_t component,
                              std::int32_t offset) {
        Add(ioOffsetMap_, IoDefinition{StorageKind::Input, variable, location, component}, offset);
    });
    ForEachIoWord(outputs, [&](IoVariable variable, std::int32_t location, std::int32_t component,
                               std::int32_t offset) {
        Add(ioOffsetMap_, IoDefinition{StorageKind::Output, variable, location, component}, offset);
    });
}

std::int32_t ResourceReservations::FillIoOffsetMap(IGpuAccessor& /*gpuAccessor*/, StorageKind storageKind,
                                                   const IoUsage& usage)
{
    // Pending layouts go in first so that a repeated kind is caught here; otherwise this call
    // would succeed and the next IoOffsetMap() would throw. Position is in every layout, so a
    // repeat already fails on its first word.
    FillPendingIoOffsets();
    return ForEachIoWord(usage, [&](IoVariable variable, std::int32_t location, std::int32_t component,
                                    std::int32_t offset) {
        Add(ioOffsetMap_, IoDefinition{storageKind, variable, location, component}, offset);
    });
}

bool ResourceReservations::IsVectorOrArrayVariable(IoVariable variable)
{
    return variable == IoVariable::ClipDistance || variable == IoVariable::Position;
}

void ResourceReservations::Add(IoOffsetMapType& map, IoDefinition key, std::int32_t offset)
{
    if (!map.TryAdd(key, offset))
    {
        throw Common::ArgumentException(
            "An item with the same key has already been added. Key: IoDefinition { StorageKind = " +
            Common::EnumToString(key.StorageKind) + ", IoVariable = " + Common::EnumToString(key.IoVariable) +
            ", Location = " + std::to_string(key.Location) +
            ", Component = " + std::to_string(key.Component) + " }");
    }
}

} // namespace Quelmar::Graphics::Shader::Translation
