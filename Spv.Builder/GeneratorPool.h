#pragma once

#include "Quelmar.Common/Exception.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Spv::Builder
{

// Chunked pool of pre-made records. Objects are handed out in order and never
// given back one by one; Clear rewinds the pool so the next module reuses the
// same objects, and chunks are only added once a module reaches further than
// any earlier one. A reused object keeps whatever its last user left in it:
// every taker overwrites all of its state.
template <typename T> class GeneratorPool
{
public:
    static constexpr std::int32_t DefaultChunkCountHint = 1000;
    static constexpr std::int32_t DefaultChunkSize = 200;

    explicit GeneratorPool(std::int32_t chunkCountHint = DefaultChunkCountHint,
                           std::int32_t chunkSize = DefaultChunkSize)
        : chunkSize_(chunkSize)
    {
        if (chunkCountHint < 0)
        {
            throw Quelmar::Common::ArgumentOutOfRangeException("chunkCountHint");
        }
        if (chunkSize <= 0)
        {
            throw Quelmar::Common::ArgumentOutOfRangeException("chunkSize");
        }
        chunks_.reserve(2 * static_cast<std::size_t>(chunkCountHint));
        AddChunkIfNeeded();
    }

    GeneratorPool(const GeneratorPool&) = delete;
    GeneratorPool& operator=(const GeneratorPool&) = delete;

    T* Allocate()
    {
        objectIndex_++;
        if (objectIndex_ >= chunkSize_)
        {
            AddChunkIfNeeded();
            objectIndex_ = 0;
        }
        return &chunks_[static_cast<std::size_t>(chunkIndex_)][static_cast<std::size_t>(objectIndex_)];
    }

    // Moves to the next chunk, making it when no earlier use reached it.
    void AddChunkIfNeeded()
    {
        chunkIndex_++;
        if (static_cast<std::size_t>(chunkIndex_) >= chunks_.size())
        {
            chunks_.push_back(std::make_unique<T[]>(static_cast<std::size_t>(chunkSize_)));
        }
    }

    void Clear()
    {
        chunkIndex_ = 0;
        objectIndex_ = -1;
    }

    std::int32_t ChunkIndex() const { return chunkIndex_; }
    std::int32_t ObjectIndex() const { return objectIndex_; }
    std::int32_t ChunkSize() const { return chunkSize_; }
    std::size_t ChunkCount() const { return chunks_.size(); }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::int32_t chunkIndex_ = -1;
    std::int32_t objectIndex_ = -1;
    std::int32_t chunkSize_;
};

} // namespace Spv::Builder
