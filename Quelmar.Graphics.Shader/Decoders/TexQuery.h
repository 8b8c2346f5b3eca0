/*
 * Gives the texture header and sampler queries their numeric codes and pairs each with its
 * spelling for name lookup.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Query of TXQ.
enum class TexQuery : std::int32_t
{
    // The codes have gaps, and the enum can hold any 32-bit value, so a switch over it needs a
    // default.
    TexHeaderDimension = 1,
    TexHeaderTextureType = 2,
    TexHeaderSamplerPos = 5,
    TexSamplerFilter = 16,
    TexSamplerLod = 18,
    TexSamplerWrap = 20,
    TexSamplerBorderColor = 22,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::TexQuery>
{
    using E = Quelmar::Graphics::Shader::Decoders::TexQuery;
    static constexpr bool IsFlags = false;
    // Rows are not indexed by value: TexSamplerFilter is 16 but stands at index 3.
    static constexpr EnumMember<E> Members[] = {
        {E::TexHeaderDimension, "TexHeaderDimension"},
        {E::TexHeaderTextureType, "TexHeaderTextureType"},
        {E::TexHeaderSamplerPos, "TexHeaderSamplerPos"},
        {E::TexSamplerFilter, "TexSamplerFilter"},
        {E::TexSamplerLod, "TexSamplerLod"},
        {E::TexSamplerWrap, "TexSamplerWrap"},
        {E::TexSamplerBorderColor, "TexSamplerBorderColor"},
    };
};
