#pragma once

#include "Spv.Builder/GeneratorPool.h"
#include "Spv.Builder/Instruction.h"
#include "Spv.Builder/LiteralInteger.h"
#include "Spv.Builder/LiteralString.h"

namespace Spv::Builder
{

// The three record pools a module draws from, kept together so a caller can
// hold one object per thread or per idle slot and hand it to module after
// module: once the pools have grown to the largest module, building another
// allocates no records.
class ModulePools
{
public:
    GeneratorPool<Instruction> Instructions;
    GeneratorPool<LiteralInteger> Integers;
    GeneratorPool<LiteralString> Strings;
};

} // namespace Spv::Builder
