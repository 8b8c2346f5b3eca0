#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/OrderedMap.h"
#include "Quelmar.Graphics.Shader/Decoders/InstOp.h"

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{
class Operand;
}

namespace Quelmar::Graphics::Shader::Decoders
{

class Block;

// One PBK, PCNT, SSY or PRET instruction and the blocks whose BRK, CONT,
// SYNC or RET pops it. Each consumer has its own local variable, which carries the push
// identifier into that block when the IR is emitted.
class PushOpInfo
{
public:
    explicit PushOpInfo(const InstOp& op) : Op(op) {}
    PushOpInfo(const PushOpInfo&) = delete;
    PushOpInfo& operator=(const PushOpInfo&) = delete;

    // In the order the consumers were found; the emitters rely on it.
    Common::OrderedMap<Block*, IntermediateRepresentation::Operand*, Common::PointerHash> Consumers;
    InstOp Op;
};

} // namespace Quelmar::Graphics::Shader::Decoders
