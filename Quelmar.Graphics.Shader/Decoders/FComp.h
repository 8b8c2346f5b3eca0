#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Floating-point comparison. Values 9 to 14 are the unordered forms of 1 to 6
// (true when either operand is a NaN).
enum class FComp : std::int32_t
{
    F = 0,
    Lt = 1,
    Eq = 2,
    Le = 3,
    Gt = 4,
    Ne = 5,
    Ge = 6,
    Num = 7,
    Nan = 8,
    Ltu = 9,
    Equ = 10,
    Leu = 11,
    Gtu = 12,
    Neu = 13,
    Geu = 14,
    T = 15,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::FComp>
{
    using E = Quelmar::Graphics::Shader::Decoders::FComp;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::F, "F"},     {E::Lt, "Lt"},   {E::Eq, "Eq"},   {E::Le, "Le"},   {E::Gt, "Gt"},   {E::Ne, "Ne"},
        {E::Ge, "Ge"},   {E::Num, "Num"}, {E::Nan, "Nan"}, {E::Ltu, "Ltu"}, {E::Equ, "Equ"}, {E::Leu, "Leu"},
        {E::Gtu, "Gtu"}, {E::Neu, "Neu"}, {E::Geu, "Geu"}, {E::T, "T"},
    };
};
