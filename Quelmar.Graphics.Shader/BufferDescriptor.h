#pragma once

#include <cstdint>

namespace Quelmar::Graphics::Shader
{

// One constant or storage buffer of a translated shader, as reported to the
// host.
struct BufferDescriptor
{
    // Bit of Flags: the shader writes the buffer.
    static constexpr std::uint8_t WrittenFlag = 0x1;

    std::int32_t Set = 0;
    std::int32_t Binding = 0;
    // Constant-buffer slot, or storage-buffer index.
    std::uint8_t Slot = 0;
    // Storage buffers only, where the buffer address comes from: 0-31 the
    // constant-buffer slot holding it (at word CbOffset); slot | 0x20 an
    // address inside another storage buffer whose own address lies in that
    // constant-buffer slot; 64 the device address table. 0 for constant
    // buffers.
    std::uint8_t CbSlot = 0;
    // Storage buffers only: the word offset of the address, or for slot |
    // 0x20 (byte offset / 8) << 10 | word offset. 0 otherwise.
    std::uint16_t CbOffset = 0;
    std::uint8_t Flags = 0;

    bool operator==(const BufferDescriptor&) const = default;
};

} // namespace Quelmar::Graphics::Shader
