#pragma once

#include "Quelmar.Graphics.Shader/Decoders/BitField.h"

#include <cstdint>

// Declaration helpers for the instruction records. A record is a value type
// that holds one 64-bit instruction word; each field line adds a read-only
// property that reads the bits it names, on every call:
//
//   struct InstShlI
//   {
//       QUELMAR_INST_RECORD(InstShlI)
//       QUELMAR_INST_UINT(Rd, 0, 8)                  // bits 0-7, unsigned
//       QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)    // bits 20-38, then bit 56 as bit 19
//       QUELMAR_INST_BOOL(M, 39)                     // bit 39
//   };
//
// Widths are bit counts, not end positions. Enumeration types are named
// without their namespace and must be field enumerations of Decoders (the
// macro qualifies them, so a property may share its type's name).

#define QUELMAR_INST_RECORD(Record)                                                                          \
public:                                                                                                      \
    constexpr Record() noexcept = default;                                                                   \
    constexpr explicit Record(std::uint64_t rawOpCode) noexcept : rawOpCode_(rawOpCode) {}                   \
    [[nodiscard]] constexpr std::uint64_t RawOpCode() const noexcept                                         \
    {                                                                                                        \
        return rawOpCode_;                                                                                   \
    }                                                                                                        \
                                                                                                             \
private:                                                                                                     \
    std::uint64_t rawOpCode_ = 0;                                                                            \
                                                                                                             \
public:

// One bit: true when it is set.
#define QUELMAR_INST_BOOL(Name, Position)                                                                    \
    [[nodiscard]] constexpr bool Name() const noexcept                                                       \
    {                                                                                                        \
        return ::Quelmar::Graphics::Shader::Decoders::BitField<Position, 1>::Read(rawOpCode_) != 0;          \
    }

// A bit range read as an unsigned integer.
#define QUELMAR_INST_UINT(Name, Position, Width)                                                             \
    [[nodiscard]] constexpr std::uint32_t Name() const noexcept                                              \
    {                                                                                                        \
        return ::Quelmar::Graphics::Shader::Decoders::BitField<Position, Width>::Read(rawOpCode_);           \
    }

// A bit range read as a two's complement integer, sign-extended to 32 bits.
#define QUELMAR_INST_SINT(Name, Position, Width)                                                             \
    [[nodiscard]] constexpr std::int32_t Name() const noexcept                                               \
    {                                                                                                        \
        return ::Quelmar::Graphics::Shader::Decoders::BitField<Position, Width>::ReadSigned(rawOpCode_);     \
    }

// A bit range read as a field enumeration.
#define QUELMAR_INST_ENUM(Name, Type, Position, Width)                                                       \
    [[nodiscard]] constexpr ::Quelmar::Graphics::Shader::Decoders::Type Name() const noexcept                \
    {                                                                                                        \
        return ::Quelmar::Graphics::Shader::Decoders::ReadEnumField<                                         \
            ::Quelmar::Graphics::Shader::Decoders::Type,                                                     \
            ::Quelmar::Graphics::Shader::Decoders::BitField<Position, Width>>(rawOpCode_);                   \
    }

// Two bit ranges joined into one unsigned value: the low range gives the low
// value bits.
#define QUELMAR_INST_JOINED(Name, LowPosition, LowWidth, HighPosition, HighWidth)                            \
    [[nodiscard]] constexpr std::uint32_t Name() const noexcept                                              \
    {                                                                                                        \
        return ::Quelmar::Graphics::Shader::Decoders::JoinedField<                                           \
            ::Quelmar::Graphics::Shader::Decoders::BitField<LowPosition, LowWidth>,                          \
            ::Quelmar::Graphics::Shader::Decoders::BitField<HighPosition, HighWidth>>::Read(rawOpCode_);     \
    }

// Two bit ranges joined into one field enumeration value.
#define QUELMAR_INST_JOINED_ENUM(Name, Type, LowPosition, LowWidth, HighPosition, HighWidth)                 \
    [[nodiscard]] constexpr ::Quelmar::Graphics::Shader::Decoders::Type Name() const noexcept                \
    {                                                                                                        \
        return ::Quelmar::Graphics::Shader::Decoders::ReadEnumField<                                         \
            ::Quelmar::Graphics::Shader::Decoders::Type,                                                     \
            ::Quelmar::Graphics::Shader::Decoders::JoinedField<                                              \
                ::Quelmar::Graphics::Shader::Decoders::BitField<LowPosition, LowWidth>,                      \
                ::Quelmar::Graphics::Shader::Decoders::BitField<HighPosition, HighWidth>>>(rawOpCode_);      \
    }
