/*
 * Turns an opcode into diagnostic text through a switch generated from the header's opcode list.
 */
#include "Spv.Builder/OpcodeNames.h"

#include <string_view>

namespace Spv::Builder
{

std::string OpcodeNames::GetName(Specification::Op opcode)
{
    switch (opcode)
    {
#define SPV_BUILDER_OPCODE_NAME(name)                                                                        \
    case Specification::Op::Op##name:                                                                        \
        return "Op" #name;
        // Expands to one case per entry, so listing an opcode twice fails to compile.
        SPV_BUILDER_OPCODES(SPV_BUILDER_OPCODE_NAME)
#undef SPV_BUILDER_OPCODE_NAME
    default:
        return "Op" + std::to_string(static_cast<std::uint32_t>(opcode));
    }
}

} // namespace Spv::Builder
