/*
 * Fills pooled numeric literals and remembers, per thread, which pool Create draws from. A pool
 * has to be registered on the calling thread before Create is used; one registered on another
 * thread is not seen.
 */
#include "Spv.Builder/LiteralInteger.h"

#include "Spv.Builder/BinaryWriter.h"
#include "Spv.Builder/DeterministicHashCode.h"
#include "Spv.Builder/Literal.h"

#include "Quelmar.Common/Exception.h"

namespace Spv::Builder
{

namespace
{
thread_local GeneratorPool<LiteralInteger>* currentIntegerPool = nullptr;
}

void LiteralInteger::Set(const Literal& value)
{
    Data = value.Data;
    Kind = value.Kind;
    WordCount = value.WordCount();
}

LiteralInteger* LiteralInteger::Create(const Literal& value)
{
    if (!currentIntegerPool)
    {
        throw Quelmar::Common::InvalidOperationException(
            "No SPIR-V module is under construction on this thread, so a literal has no pool to come from.");
    }
    LiteralInteger* literal = currentIntegerPool->Allocate();
    literal->Set(value);
    return literal;
}

GeneratorPool<LiteralInteger>* LiteralInteger::CurrentIntegerPool()
{
    return currentIntegerPool;
}

void LiteralInteger::SetCurrentIntegerPool(GeneratorPool<LiteralInteger>* pool)
{
    currentIntegerPool = pool;
}

bool LiteralInteger::Equals(const IOperand& other) const
{
    return other.Type() == OperandType::Number && Equals(static_cast<const LiteralInteger&>(other));
}

// Kind is left out, so Int32 1 and UInt32 1 share a hash although Equals tells them apart; equal
// literals still hash alike.
std::int32_t LiteralInteger::GetHashCode() const
{
    return DeterministicHashCode::Combine(static_cast<std::uint32_t>(OperandType::Number), Data);
}

std::string LiteralInteger::ToString() const
{
    // Data is printed raw: Int32 -1 was sign-extended by Literal and shows as
    // 18446744073709551615, and Float32 1.0 shows as 1065353216.
    return Quelmar::Common::EnumToString(Kind) + " " + std::to_string(Data);
}

} // namespace Spv::Builder
