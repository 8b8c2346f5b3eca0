/*
 * Gives the shapes of surface images their numeric codes and pairs each code with its spelling for
 * name lookup.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Image dimension of the surface instructions. 6 and 7 name nothing.
enum class SuDim : std::int32_t
{
    _1d = 0,
    Buffer = 1,
    Array1d = 2,
    _2d = 3,
    Array2d = 4,
    _3d = 5,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::SuDim>
{
    using E = Quelmar::Graphics::Shader::Decoders::SuDim;
    static constexpr bool IsFlags = false;
    // The rows are kept by hand: a new enumerator needs its own row here, or it has no name.
    static constexpr EnumMember<E> Members[] = {
        {E::_1d, "_1d"}, {E::Buffer, "Buffer"},   {E::Array1d, "Array1d"},
        {E::_2d, "_2d"}, {E::Array2d, "Array2d"}, {E::_3d, "_3d"},
    };
};
