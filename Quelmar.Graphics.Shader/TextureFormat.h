/*
 * Defines the image formats, the queries that turn one into a GLSL qualifier or a component type,
 * and the table that pairs each value with its name. The numeric values matter as much as the
 * names, because the qualifier lookup uses them as table positions.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>
#include <string>

namespace Quelmar::Graphics::Shader
{

// Image formats. The member names are part of the job contract and of the
// resource report.
enum class TextureFormat : std::int32_t
{
    // Zero stands apart from the real formats: it has no qualifier, and its component type falls
    // back to FP32.
    Unknown = 0,
    // From here the values run from 1 to 39 without gaps, in the same order as the qualifier
    // table. Renumbering or inserting a format without the same change there would pair formats
    // with the wrong qualifiers; one appended at 40 without a table entry would get an empty
    // string.
    R8Unorm = 1,
    R8Snorm = 2,
    R8Uint = 3,
    R8Sint = 4,
    R16Float = 5,
    R16Unorm = 6,
    R16Snorm = 7,
    R16Uint = 8,
    R16Sint = 9,
    R32Float = 10,
    R32Uint = 11,
    R32Sint = 12,
    R8G8Unorm = 13,
    R8G8Snorm = 14,
    R8G8Uint = 15,
    R8G8Sint = 16,
    R16G16Float = 17,
    R16G16Unorm = 18,
    R16G16Snorm = 19,
    R16G16Uint = 20,
    R16G16Sint = 21,
    R32G32Float = 22,
    R32G32Uint = 23,
    R32G32Sint = 24,
    R8G8B8A8Unorm = 25,
    R8G8B8A8Snorm = 26,
    R8G8B8A8Uint = 27,
    R8G8B8A8Sint = 28,
    R16G16B16A16Float = 29,
    R16G16B16A16Unorm = 30,
    R16G16B16A16Snorm = 31,
    R16G16B16A16Uint = 32,
    R16G16B16A16Sint = 33,
    R32G32B32A32Float = 34,
    R32G32B32A32Uint = 35,
    R32G32B32A32Sint = 36,
    // The packed formats close the list. Of these three, only R10G10B10A2Uint has an integer
    // component type.
    R10G10B10A2Unorm = 37,
    R10G10B10A2Uint = 38,
    R11G11B10Float = 39,
};

// Both queries accept any value of the underlying type and have a fallback result, so callers need
// not check the range first. An empty qualifier is the sign that no format can be declared.
class TextureFormatExtensions
{
public:
    // The GLSL image format layout qualifier ("rgba8", "r32ui", ...); empty
    // for Unknown and any value that is not a format.
    static std::string ToGlslFormat(TextureFormat format);
    // U32 for the Uint formats, S32 for the Sint formats, FP32 otherwise
    // (Unknown included).
    static Translation::AggregateType GetComponentType(TextureFormat format);
};

} // namespace Quelmar::Graphics::Shader

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::TextureFormat>
{
    using E = Quelmar::Graphics::Shader::TextureFormat;
    // Formats are plain numbers, not bit sets: R8Uint is 3, which does not mean R8Unorm and
    // R8Snorm together.
    static constexpr bool IsFlags = false;
    // The rows are written by hand in enumeration order, so a new format needs one here as well.
    static constexpr EnumMember<E> Members[] = {
        {E::Unknown, "Unknown"},
        {E::R8Unorm, "R8Unorm"},
        {E::R8Snorm, "R8Snorm"},
        {E::R8Uint, "R8Uint"},
        {E::R8Sint, "R8Sint"},
        {E::R16Float, "R16Float"},
        {E::R16Unorm, "R16Unorm"},
        {E::R16Snorm, "R16Snorm"},
        {E::R16Uint, "R16Uint"},
        {E::R16Sint, "R16Sint"},
        {E::R32Float, "R32Float"},
        {E::R32Uint, "R32Uint"},
        {E::R32Sint, "R32Sint"},
        {E::R8G8Unorm, "R8G8Unorm"},
        {E::R8G8Snorm, "R8G8Snorm"},
        {E::R8G8Uint, "R8G8Uint"},
        {E::R8G8Sint, "R8G8Sint"},
        {E::R16G16Float, "R16G16Float"},
        {E::R16G16Unorm, "R16G16Unorm"},
        {E::R16G16Snorm, "R16G16Snorm"},
        {E::R16G16Uint, "R16G16Uint"},
        {E::R16G16Sint, "R16G16Sint"},
        {E::R32G32Float, "R32G32Float"},
        {E::R32G32Uint, "R32G32Uint"},
        {E::R32G32Sint, "R32G32Sint"},
        {E::R8G8B8A8Unorm, "R8G8B8A8Unorm"},
        {E::R8G8B8A8Snorm, "R8G8B8A8Snorm"},
        {E::R8G8B8A8Uint, "R8G8B8A8Uint"},
        {E::R8G8B8A8Sint, "R8G8B8A8Sint"},
        {E::R16G16B16A16Float, "R16G16B16A16Float"},
        {E::R16G16B16A16Unorm, "R16G16B16A16Unorm"},
        {E::R16G16B16A16Snorm, "R16G16B16A16Snorm"},
        {E::R16G16B16A16Uint, "R16G16B16A16Uint"},
        {E::R16G16B16A16Sint, "R16G16B16A16Sint"},
        {E::R32G32B32A32Float, "R32G32B32A32Float"},
        {E::R32G32B32A32Uint, "R32G32B32A32Uint"},
        {E::R32G32B32A32Sint, "R32G32B32A32Sint"},
        {E::R10G10B10A2Unorm, "R10G10B10A2Unorm"},
        {E::R10G10B10A2Uint, "R10G10B10A2Uint"},
        {E::R11G11B10Float, "R11G11B10Float"},
    };
};
