#pragma once

#include "Quelmar.Graphics.Shader/Decoders/InstEmitter.h"
#include "Quelmar.Graphics.Shader/Decoders/InstName.h"
#include "Quelmar.Graphics.Shader/Decoders/InstProps.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"

#include <cstdint>

namespace KorvaneTest
{

// Builds a 64-bit guest instruction word for tests, field by field:
//
//   std::uint64_t word = Encode(&InstEmit::IaddR).Rd(1).Ra(2).Rb(3);
//
// Encode starts from the opcode bits of an encoding form (don't-care bits of
// the pattern chosen so that the word decodes as that form) with the guard
// predicate PT. Every setter checks that its value fits the field. A word
// made by Encode is checked again when it is read out: a field that spilled
// into the opcode bits and changed the form is a test bug and throws.
class GuestWordEncoder
{
public:
    GuestWordEncoder() = default;
    explicit GuestWordEncoder(std::uint64_t word) : word_(word) {}

    // Any field: bits position .. position + width - 1 take value.
    GuestWordEncoder& Bits(int position, int width, std::uint64_t value);
    // Any field, two's complement.
    GuestWordEncoder& SignedBits(int position, int width, std::int64_t value);
    GuestWordEncoder& Bit(int position, bool value = true);

    // Fields most forms share.
    GuestWordEncoder& Rd(std::uint32_t reg) { return Bits(0, 8, reg); }
    GuestWordEncoder& Ra(std::uint32_t reg) { return Bits(8, 8, reg); }
    GuestWordEncoder& Rb(std::uint32_t reg) { return Bits(20, 8, reg); }
    GuestWordEncoder& Rd2(std::uint32_t reg) { return Bits(28, 8, reg); }
    GuestWordEncoder& Rc(std::uint32_t reg) { return Bits(39, 8, reg); }
    GuestWordEncoder& Guard(std::uint32_t pred, bool negate = false);
    GuestWordEncoder& Ccc(std::uint32_t test) { return Bits(0, 5, test); }
    GuestWordEncoder& DestPred(std::uint32_t pred) { return Bits(3, 3, pred); }
    GuestWordEncoder& DestPredInv(std::uint32_t pred) { return Bits(0, 3, pred); }
    GuestWordEncoder& SrcPred(std::uint32_t pred, bool negate = false);
    // 20-bit immediate: value bits 0-18 at bits 20-38, bit 19 at bit 56.
    GuestWordEncoder& Imm20(std::uint32_t value);
    // The same immediate from a signed value (-0x80000 to 0x7FFFF).
    GuestWordEncoder& SImm20(std::int32_t value);
    GuestWordEncoder& Imm32(std::uint32_t value) { return Bits(20, 32, value); }
    GuestWordEncoder& Cbuf(std::uint32_t slot, std::uint32_t wordOffset);
    // Byte offset from the next instruction word, 24 bits signed.
    GuestWordEncoder& BranchOffset(std::int32_t bytes) { return SignedBits(20, 24, bytes); }

    std::uint64_t Word() const;
    operator std::uint64_t() const { return Word(); }

private:
    friend GuestWordEncoder Encode(const Quelmar::Graphics::Shader::Decoders::InstTable::PatternRow& row);

    std::uint64_t word_ = 0;
    const Quelmar::Graphics::Shader::Decoders::InstTable::PatternRow* form_ = nullptr;
};

// The opcode of one table row.
GuestWordEncoder Encode(const Quelmar::Graphics::Shader::Decoders::InstTable::PatternRow& row);
// The opcode of the first row with this emitter.
GuestWordEncoder Encode(Quelmar::Graphics::Shader::Decoders::InstEmitter emitter);
// The opcode of the only row with this name (names with several forms throw).
GuestWordEncoder Encode(Quelmar::Graphics::Shader::Decoders::InstName name);

} // namespace KorvaneTest
