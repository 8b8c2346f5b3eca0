/*
 * Sorts instructions into groups, comparing what Opcode returns rather than the instruction as
 * passed in.
 */
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

bool InstructionExtensions::IsAtomic(Instruction inst)
{
    Instruction op = Opcode(inst);
    // A range test, so it depends on the order of the enumerators: one declared between AtomicAdd
    // and AtomicXor counts as atomic. IsComparison works the same way.
    return op >= Instruction::AtomicAdd && op <= Instruction::AtomicXor;
}

bool InstructionExtensions::IsComparison(Instruction inst)
{
    Instruction op = Opcode(inst);
    return op >= Instruction::CompareEqual && op <= Instruction::CompareNotEqual;
}

bool InstructionExtensions::IsTextureQuery(Instruction inst)
{
    Instruction op = Opcode(inst);
    return op == Instruction::Lod || op == Instruction::TextureQuerySamples ||
           op == Instruction::TextureQuerySize;
}

bool InstructionExtensions::IsImage(Instruction inst)
{
    Instruction op = Opcode(inst);
    return op == Instruction::ImageLoad || op == Instruction::ImageStore || op == Instruction::ImageAtomic;
}

bool InstructionExtensions::IsImageStore(Instruction inst)
{
    Instruction op = Opcode(inst);
    // ImageAtomic counts as a store as well as an image access; ImageLoad is the one image
    // instruction left out.
    return op == Instruction::ImageStore || op == Instruction::ImageAtomic;
}

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
