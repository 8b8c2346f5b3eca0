#pragma once

#include "Quelmar.Graphics.Shader/Decoders/BoolOp.h"
#include "Quelmar.Graphics.Shader/Decoders/IDstFmt.h"
#include "Quelmar.Graphics.Shader/Decoders/ISrcDstFmt.h"
#include "Quelmar.Graphics.Shader/Decoders/VectorSelect.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"

#include <cstdint>
#include <utility>

namespace Quelmar::Graphics::Shader::Instructions
{

// Integer helpers shared by the ALU emitters.
class InstEmitAluHelper
{
public:
    // Range of an integer format; an unsupported format is an ArgumentException.
    static std::int64_t GetIntMin(Decoders::IDstFmt type);
    static std::int64_t GetIntMin(Decoders::ISrcDstFmt type);
    static std::int64_t GetIntMax(Decoders::IDstFmt type);
    static std::int64_t GetIntMax(Decoders::ISrcDstFmt type);

    // Combines a predicate result with another predicate; value 3 keeps the input.
    static Operand* GetPredLogicalOp(Translation::EmitterContext& context, Decoders::BoolOp op, Operand* input,
                                     Operand* pred);

    // A byte, half or the whole word of a video operand, extended to 32 bits.
    static Operand* Extend(Translation::EmitterContext& context, Operand* value, Decoders::VectorSelect select);

    // Writes the zero and negative flags of an integer result.
    static void SetZnFlags(Translation::EmitterContext& context, Operand* result, bool setCC, bool extended = false);
    // Writes the zero and negative flags of a float result.
    static void SetFPZnFlags(Translation::EmitterContext& context, Operand* result, bool setCC,
                             IntermediateRepresentation::Instruction fpType);

    // Two's-complement negation of high:low.
    static std::pair<Operand*, Operand*> NegateLong(Translation::EmitterContext& context, Operand* low, Operand* high);

    // a + b, with carry = 1 when the unsigned addition wrapped, else 0.
    static Operand* AddWithCarry(Translation::EmitterContext& context, Operand* a, Operand* b, Operand*& carry);
};

} // namespace Quelmar::Graphics::Shader::Instructions
