/*
 * Creates and owns the functions, blocks and push entries that the decoder links by plain
 * pointers, and looks functions up by address.
 */
#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"

#include "Quelmar.Common/Exception.h"

namespace Quelmar::Graphics::Shader::Decoders
{

DecodedFunction* DecodedProgram::GetFunctionByAddress(std::uint64_t address) const
{
    DecodedFunction* const* function = functions_.TryGetValue(address);
    return function ? *function : nullptr;
}

Translation::IoUsage DecodedProgram::GetIoUsage() const
{
    // Complete only after decoding, since the decoder adds to these fields block by block.
    return Translation::IoUsage{UsedFeatures, ClipDistancesWritten, AttributeUsage.UsedOutputAttributes};
}

DecodedFunction* DecodedProgram::AddFunction(std::uint64_t address)
{
    // Checked before anything is stored, so a refused address leaves the program unchanged.
    if (functions_.ContainsKey(address))
    {
        throw Common::ArgumentException("A function already exists at this address.", "address");
    }
    // Each object has its own allocation, so its pointer survives growth of the vector.
    functionStorage_.push_back(std::make_unique<DecodedFunction>(address));
    DecodedFunction* function = functionStorage_.back().get();
    functions_.TryAdd(address, function);
    return function;
}

Block* DecodedProgram::NewBlock(std::uint64_t address)
{
    // Not entered in any map here: functions that share code each make their own block for the
    // same address.
    blockStorage_.push_back(std::make_unique<Block>(address));
    return blockStorage_.back().get();
}

PushOpInfo* DecodedProgram::NewPushOpInfo(const InstOp& op)
{
    pushOpStorage_.push_back(std::make_unique<PushOpInfo>(op));
    return pushOpStorage_.back().get();
}

} // namespace Quelmar::Graphics::Shader::Decoders
