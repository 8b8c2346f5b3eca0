/*
 * Numbers the built-in shader variables and pairs each number with its name. The enum is what the
 * IR code works with, while the EnumTraits specialization below repeats the members as a constant
 * table for code that needs their names. The two lists have to be changed together.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

// Built-in input and output variables addressed by Input/Output loads and stores.
enum class IoVariable : std::int32_t
{
    // Zero, so a value-initialized IoVariable is Invalid and not a real variable. The names after
    // it are in alphabetical order with consecutive values; putting a new one in its alphabetical
    // place means renumbering those behind it, which changes the meaning of any number kept
    // outside the program.
    Invalid = 0,
    BackColorDiffuse = 1,
    BackColorSpecular = 2,
    BaseInstance = 3,
    BaseVertex = 4,
    ClipDistance = 5,
    CtaId = 6,
    DrawIndex = 7,
    FogCoord = 8,
    FragmentCoord = 9,
    FragmentOutputColor = 10,
    FragmentOutputDepth = 11,
    FrontColorDiffuse = 12,
    FrontColorSpecular = 13,
    FrontFacing = 14,
    GlobalId = 15,
    InstanceId = 16,
    InstanceIndex = 17,
    InvocationId = 18,
    Layer = 19,
    PatchVertices = 20,
    PointCoord = 21,
    PointSize = 22,
    Position = 23,
    PrimitiveId = 24,
    SubgroupEqMask = 25,
    SubgroupGeMask = 26,
    SubgroupGtMask = 27,
    SubgroupLaneId = 28,
    SubgroupLeMask = 29,
    SubgroupLtMask = 30,
    TessellationCoord = 31,
    TessellationLevelInner = 32,
    TessellationLevelOuter = 33,
    TextureCoord = 34,
    ThreadId = 35,
    ThreadKill = 36,
    UserDefined = 37,
    VertexId = 38,
    VertexIndex = 39,
    ViewportIndex = 40,
    ViewportMask = 41,
};

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation

// Stands outside the namespace above because a specialization must be declared in a namespace that
// encloses the primary template. It has to be seen before the first use of these traits for
// IoVariable, so it is kept beside the enum.
template <>
struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable>
{
    using E = Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;
    // The values are plain numbers, not bits to combine: 3 is BaseInstance, not BackColorDiffuse
    // together with BackColorSpecular.
    static constexpr bool IsFlags = false;
    // One row for each enumerator, in value order from 0 to 41. The array takes its length from
    // the rows, so a missing row still compiles; add one with every new enumerator.
    static constexpr EnumMember<E> Members[] = {
        {E::Invalid, "Invalid"},
        {E::BackColorDiffuse, "BackColorDiffuse"},
        {E::BackColorSpecular, "BackColorSpecular"},
        {E::BaseInstance, "BaseInstance"},
        {E::BaseVertex, "BaseVertex"},
        {E::ClipDistance, "ClipDistance"},
        {E::CtaId, "CtaId"},
        {E::DrawIndex, "DrawIndex"},
        {E::FogCoord, "FogCoord"},
        {E::FragmentCoord, "FragmentCoord"},
        {E::FragmentOutputColor, "FragmentOutputColor"},
        {E::FragmentOutputDepth, "FragmentOutputDepth"},
        {E::FrontColorDiffuse, "FrontColorDiffuse"},
        {E::FrontColorSpecular, "FrontColorSpecular"},
        {E::FrontFacing, "FrontFacing"},
        {E::GlobalId, "GlobalId"},
        {E::InstanceId, "InstanceId"},
        {E::InstanceIndex, "InstanceIndex"},
        {E::InvocationId, "InvocationId"},
        {E::Layer, "Layer"},
        {E::PatchVertices, "PatchVertices"},
        {E::PointCoord, "PointCoord"},
        {E::PointSize, "PointSize"},
        {E::Position, "Position"},
        {E::PrimitiveId, "PrimitiveId"},
        {E::SubgroupEqMask, "SubgroupEqMask"},
        {E::SubgroupGeMask, "SubgroupGeMask"},
        {E::SubgroupGtMask, "SubgroupGtMask"},
        {E::SubgroupLaneId, "SubgroupLaneId"},
        {E::SubgroupLeMask, "SubgroupLeMask"},
        {E::SubgroupLtMask, "SubgroupLtMask"},
        {E::TessellationCoord, "TessellationCoord"},
        {E::TessellationLevelInner, "TessellationLevelInner"},
        {E::TessellationLevelOuter, "TessellationLevelOuter"},
        {E::TextureCoord, "TextureCoord"},
        {E::ThreadId, "ThreadId"},
        {E::ThreadKill, "ThreadKill"},
        {E::UserDefined, "UserDefined"},
        {E::VertexId, "VertexId"},
        {E::VertexIndex, "VertexIndex"},
        {E::ViewportIndex, "ViewportIndex"},
        {E::ViewportMask, "ViewportMask"},
    };
};
