/*
 * Gives the texture shapes their numeric codes and pairs each with its spelling for name lookup.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Texture dimension of the texture instructions.
enum class TexDim : std::int32_t
{
    // Bit 0 marks the array form and the bits above it the base shape: Array2d is 3, so 3 & 1 = 1
    // and 3 >> 1 = 1, the base of _2d.
    _1d = 0,
    Array1d = 1,
    _2d = 2,
    Array2d = 3,
    _3d = 4,
    Array3d = 5,
    Cube = 6,
    ArrayCube = 7,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::TexDim>
{
    using E = Quelmar::Graphics::Shader::Decoders::TexDim;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::_1d, "_1d"}, {E::Array1d, "Array1d"}, {E::_2d, "_2d"},   {E::Array2d, "Array2d"},
        {E::_3d, "_3d"}, {E::Array3d, "Array3d"}, {E::Cube, "Cube"}, {E::ArrayCube, "ArrayCube"},
    };
};
