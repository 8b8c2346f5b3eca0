#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Quelmar::Common
{

// A pool of reusable objects shared by all threads. Allocate hands out the
// most recently released idle object, or a new one from the factory; Release
// keeps an object while fewer than the size limit are idle (a negative limit
// keeps every object).
template <typename T> class ObjectPool
{
public:
    ObjectPool(std::function<std::unique_ptr<T>()> factory, std::int32_t sizeLimit)
        : factory_(std::move(factory)), sizeLimit_(sizeLimit)
    {
    }

    std::unique_ptr<T> Allocate()
    {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty())
            {
                std::unique_ptr<T> object = std::move(idle_.back());
                idle_.pop_back();
                return object;
            }
        }
        return factory_();
    }

    void Release(std::unique_ptr<T> object)
    {
        if (!object)
        {
            return;
        }
        std::lock_guard lock(mutex_);
        if (sizeLimit_ >= 0 && idle_.size() >= static_cast<std::size_t>(sizeLimit_))
        {
            return; // dropped
        }
        idle_.push_back(std::move(object));
    }

    std::size_t IdleCount() const
    {
        std::lock_guard lock(mutex_);
        return idle_.size();
    }

private:
    std::function<std::unique_ptr<T>()> factory_;
    std::int32_t sizeLimit_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<T>> idle_;
};

} // namespace Quelmar::Common
