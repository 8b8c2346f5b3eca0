#pragma once

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

class PushOpInfo;

// A push instruction consumed by the BRK, CONT or SYNC that ends a block.
// PushOpId numbers the block's sync targets in the order they were found.
struct SyncTarget
{
    Decoders::PushOpInfo* PushOpInfo = nullptr;
    std::int32_t PushOpId = 0;
};

} // namespace Quelmar::Graphics::Shader::Decoders
