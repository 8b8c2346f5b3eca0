#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

// How an instruction prints: the low byte is its operand count, the bits
// above say whether it is an operator, a call, an atomic or a special form.
enum class InstType : std::int32_t
{
    OpNullary = 512,
    OpUnary = 513,
    OpBinary = 514,
    OpBinaryCom = 770,
    OpTernary = 515,
    CallNullary = 1024,
    CallUnary = 1025,
    CallBinary = 1026,
    CallTernary = 1027,
    CallQuaternary = 1028,
    AtomicBinary = 3075,
    AtomicTernary = 3076,
    Commutative = 256,
    Op = 512,
    Call = 1024,
    Atomic = 2048,
    Special = 4096,
    ArityMask = 255,
};
QUELMAR_FLAG_ENUM(InstType)

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::CodeGen::Glsl::InstType>
{
    using E = Quelmar::Graphics::Shader::CodeGen::Glsl::InstType;
    static constexpr bool IsFlags = true;
    static constexpr EnumMember<E> Members[] = {
        {E::OpNullary, "OpNullary"},
        {E::OpUnary, "OpUnary"},
        {E::OpBinary, "OpBinary"},
        {E::OpBinaryCom, "OpBinaryCom"},
        {E::OpTernary, "OpTernary"},
        {E::CallNullary, "CallNullary"},
        {E::CallUnary, "CallUnary"},
        {E::CallBinary, "CallBinary"},
        {E::CallTernary, "CallTernary"},
        {E::CallQuaternary, "CallQuaternary"},
        {E::AtomicBinary, "AtomicBinary"},
        {E::AtomicTernary, "AtomicTernary"},
        {E::Commutative, "Commutative"},
        {E::Atomic, "Atomic"},
        {E::Special, "Special"},
        {E::ArityMask, "ArityMask"},
    };
};
