/*
 * Builds failures and, when enabled, captures the call stack in the base constructor, so every
 * derived kind gets a trace. Whether to capture is one process-wide atomic, settled from the
 * environment on first use unless RecordTraces has set it before. Trace and FirstLine return views
 * into the exception's own data, so they must not outlive it.
 */
#include "Quelmar.Common/Exception.h"

#include <atomic>
#include <cstdlib>
#include <iterator>

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define QUELMAR_HAS_BACKTRACE 1
#endif

namespace Quelmar::Common
{

namespace
{

// -1 until the environment has been read.
std::atomic<int> recordTraces{-1};

} // namespace

bool Exception::RecordsTraces() noexcept
{
    int state = recordTraces.load(std::memory_order_relaxed);
    if (state < 0)
    {
        int wanted = std::getenv("ZAZA_STACK") != nullptr ? 1 : 0;
        // A switch made meanwhile wins over the environment.
        recordTraces.compare_exchange_strong(state, wanted, std::memory_order_relaxed);
        // Read again, because the exchange fails when another thread has stored its value first.
        state = recordTraces.load(std::memory_order_relaxed);
    }
    return state > 0;
}

void Exception::RecordTraces(bool on) noexcept
{
    recordTraces.store(on ? 1 : 0, std::memory_order_relaxed);
}

Exception::Exception(const char* kind, std::string message) : kind_(kind), message_(std::move(message))
{
#ifdef QUELMAR_HAS_BACKTRACE
    if (RecordsTraces())
    {
        void* frames[128];
        int count = backtrace(frames, static_cast<int>(std::size(frames)));
        // Frame 0 is this constructor.
        if (count > 1)
        {
            try
            {
                trace_ = std::make_shared<const std::vector<void*>>(frames + 1, frames + count);
            }
            catch (...)
            {
                // A failure without its trace is still the failure.
            }
        }
    }
#endif
}

std::span<void* const> Exception::Trace() const noexcept
{
    // No trace was recorded, or storing it failed.
    if (trace_ == nullptr)
    {
        return {};
    }
    return std::span<void* const>(trace_->data(), trace_->size());
}

std::string_view Exception::FirstLine() const noexcept
{
    std::string_view text = message_;
    // Stopping at either character keeps a "\r\n" break from leaving a stray "\r".
    std::size_t end = text.find_first_of("\r\n");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

namespace
{

std::string WithParameter(std::string message, std::string_view paramName)
{
    if (!paramName.empty())
    {
        message += " (Parameter '";
        message += paramName;
        message += "')";
    }
    return message;
}

} // namespace

// The suffix goes at the very end, so for a message of several lines FirstLine does not show the
// parameter.
ArgumentException::ArgumentException(const char* kind, std::string message, std::string_view paramName)
    : Exception(kind, WithParameter(std::move(message), paramName)), paramName_(paramName)
{
}

} // namespace Quelmar::Common
