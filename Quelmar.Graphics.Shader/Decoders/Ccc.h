/*
 * Defines the condition-code tests and the EnumTraits table that names them.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Condition-code test of BRA, EXIT, CSET and CSETP. 0 to 15 read like FComp;
// 24 to 29 test nothing.
enum class Ccc : std::int32_t
{
    F = 0,
    Lt = 1,
    Eq = 2,
    // Up to 15 the values add up from Lt (1), Eq (2), Gt (4) and Nan (8): Le is 1 + 2 = 3, and Leu
    // is 3 + 8 = 11.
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
    // Decoder::IsUnconditional compares the test field with 15, so a BRA, EXIT, BRK, CONT or SYNC
    // with another test also continues into the next block.
    T = 15,
    // From here the bit sums end. Up to 23 opposites add up to 39, such as CarryClear (17) and
    // CarrySet (22).
    NoOverflow = 16,
    CarryClear = 17,
    NotNegative = 18,
    LowerOrSame = 19,
    Higher = 20,
    Negative = 21,
    CarrySet = 22,
    Overflow = 23,
    NegativeOrZero = 30,
    PositiveNonZero = 31,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::Ccc>
{
    using E = Quelmar::Graphics::Shader::Decoders::Ccc;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::F, "F"},
        {E::Lt, "Lt"},
        {E::Eq, "Eq"},
        {E::Le, "Le"},
        {E::Gt, "Gt"},
        {E::Ne, "Ne"},
        {E::Ge, "Ge"},
        {E::Num, "Num"},
        {E::Nan, "Nan"},
        {E::Ltu, "Ltu"},
        {E::Equ, "Equ"},
        {E::Leu, "Leu"},
        {E::Gtu, "Gtu"},
        {E::Neu, "Neu"},
        {E::Geu, "Geu"},
        {E::T, "T"},
        {E::NoOverflow, "NoOverflow"},
        {E::CarryClear, "CarryClear"},
        {E::NotNegative, "NotNegative"},
        {E::LowerOrSame, "LowerOrSame"},
        {E::Higher, "Higher"},
        {E::Negative, "Negative"},
        {E::CarrySet, "CarrySet"},
        {E::Overflow, "Overflow"},
        {E::NegativeOrZero, "NegativeOrZero"},
        {E::PositiveNonZero, "PositiveNonZero"},
    };
};
