#pragma once

#include "Spv.Builder/BinaryWriter.h"
#include "Spv.Builder/GeneratorPool.h"
#include "Spv.Builder/IOperand.h"

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>
#include <string>

namespace Spv::Builder
{

class Literal;

// A numeric literal operand: an integer or the bit pattern of a float, one or
// two words wide. Records live in the module's literal pool; callers make
// them through Literal (the value form) and the module, or through Create,
// which draws from the calling thread's current literal pool.
class LiteralInteger final : public IOperand
{
public:
    enum class IntegerType : std::int32_t
    {
        UInt32 = 0,
        Int32 = 1,
        UInt64 = 2,
        Int64 = 3,
        Float32 = 4,
        Float64 = 5,
    };

    std::uint64_t Data = 0;
    IntegerType Kind = IntegerType::UInt32;
    std::uint16_t WordCount = 1;

    LiteralInteger() : IOperand(OperandType::Number) {}

    // Overwrites every field: pooled records keep stale state otherwise.
    void Set(const Literal& value);

    // A record from the calling thread's current literal pool, set to the
    // value. Fails when no module is under construction on this thread.
    static LiteralInteger* Create(const Literal& value);

    // The literal pool of the module under construction on this thread, or
    // none. Set by the module's constructor, cleared when it is written or
    // destroyed.
    static GeneratorPool<LiteralInteger>* CurrentIntegerPool();
    static void SetCurrentIntegerPool(GeneratorPool<LiteralInteger>* pool);

    std::uint32_t GetWordCount() const { return WordCount; }
    void WriteOperand(BinaryWriter& writer) const
    {
        if (WordCount == 1)
        {
            writer.WriteUInt32(static_cast<std::uint32_t>(Data));
        }
        else
        {
            writer.WriteUInt64(Data);
        }
    }
    bool Equals(const LiteralInteger& other) const { return Kind == other.Kind && Data == other.Data; }
    bool Equals(const IOperand& other) const;
    std::int32_t GetHashCode() const;
    // The kind name, a blank and the data as an unsigned decimal ("Int32 32").
    std::string ToString() const;
};

} // namespace Spv::Builder

template <> struct Quelmar::Common::EnumTraits<Spv::Builder::LiteralInteger::IntegerType>
{
    using E = Spv::Builder::LiteralInteger::IntegerType;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::UInt32, "UInt32"}, {E::Int32, "Int32"},     {E::UInt64, "UInt64"},
        {E::Int64, "Int64"},   {E::Float32, "Float32"}, {E::Float64, "Float64"},
    };
};
