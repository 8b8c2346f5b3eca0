#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace Spv::Builder
{

// Little-endian byte stream the module is written into. Words are stored
// byte by byte so the output is the same on any host. The buffer is kept
// at its allocated size and filled up to Length, so a word costs one
// bounds check and no zero-filling.
class BinaryWriter
{
public:
    explicit BinaryWriter(std::size_t initialCapacity = 0) { bytes_.resize(initialCapacity); }

    void WriteByte(std::uint8_t value)
    {
        Ensure(1);
        bytes_[length_++] = value;
    }

    void WriteUInt32(std::uint32_t value)
    {
        Ensure(4);
        StoreUInt32(bytes_.data() + length_, value);
        length_ += 4;
    }

    // Stores a word little-endian at `p`.
    static void StoreUInt32(std::uint8_t* p, std::uint32_t value)
    {
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>(value >> 8);
        p[2] = static_cast<std::uint8_t>(value >> 16);
        p[3] = static_cast<std::uint8_t>(value >> 24);
    }

    // Makes `count` bytes after the current end writable and counts them as
    // written; returns where they start. The pointer stays valid until the
    // next call that writes or claims. Unused claimed bytes are given back
    // with Truncate.
    std::uint8_t* Claim(std::size_t count)
    {
        Ensure(count);
        std::uint8_t* p = bytes_.data() + length_;
        length_ += count;
        return p;
    }

    // Overwrites a word already written at byte `position`.
    void PatchUInt32(std::size_t position, std::uint32_t value)
    {
        if (position > length_ || length_ - position < 4)
        {
            throw std::out_of_range("The word to patch was not written.");
        }
        StoreUInt32(bytes_.data() + position, value);
    }

    // Low word first, as SPIR-V lays out wide literals.
    void WriteUInt64(std::uint64_t value)
    {
        WriteUInt32(static_cast<std::uint32_t>(value));
        WriteUInt32(static_cast<std::uint32_t>(value >> 32));
    }

    std::size_t Length() const { return length_; }
    std::size_t Capacity() const { return bytes_.size(); }

    // Drops everything after `length` bytes (used to undo a partly written
    // instruction); a larger length changes nothing.
    void Truncate(std::size_t length) { length_ = std::min(length, length_); }

    // The bytes written so far.
    std::vector<std::uint8_t> Bytes() const
    {
        return {bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(length_)};
    }

    // Hands the buffer over (its capacity kept); the writer is empty after.
    std::vector<std::uint8_t> TakeBytes()
    {
        bytes_.resize(length_);
        length_ = 0;
        return std::move(bytes_);
    }

private:
    void Ensure(std::size_t count)
    {
        if (bytes_.size() - length_ < count)
        {
            if (count > bytes_.max_size() - length_)
            {
                throw std::length_error("The SPIR-V stream is too long.");
            }
            bytes_.resize(std::max(bytes_.size() * 2, length_ + count));
        }
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t length_ = 0;
};

} // namespace Spv::Builder
