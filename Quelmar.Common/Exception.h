#pragma once

#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quelmar::Common
{

// Base of every failure the translator raises. A failure has a kind name,
// printed in service replies and batch error lines ("ArgumentException: ..."),
// and a fixed English message. Kinds form a small hierarchy so callers can
// catch a family (every IOException, every ArgumentException).
class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : Exception("Exception", std::move(message)) {}

    const char* what() const noexcept override { return message_.c_str(); }

    const std::string& Message() const noexcept { return message_; }
    const char* KindName() const noexcept { return kind_; }

    // The message up to its first line break: what a one-line reply shows.
    std::string_view FirstLine() const noexcept;

    // The return addresses of the calls that led to this failure, innermost
    // first, taken when it was constructed; empty unless traces are being
    // recorded.
    std::span<void* const> Trace() const noexcept;

    // Whether new failures record their trace. On when the environment
    // variable ZAZA_STACK exists, read once, at the first failure; tests may
    // switch it.
    static bool RecordsTraces() noexcept;
    static void RecordTraces(bool on) noexcept;

protected:
    Exception(const char* kind, std::string message);

private:
    const char* kind_;
    std::string message_;
    // Shared, so copying a failure stays cheap.
    std::shared_ptr<const std::vector<void*>> trace_;
};

// Declares a failure kind whose name is the class name. `Base` is the
// family it belongs to; `DefaultMessage` is used when no message is given.
#define QUELMAR_DECLARE_EXCEPTION(Name, Base, DefaultMessage)                                                \
    class Name : public Base                                                                                 \
    {                                                                                                        \
    public:                                                                                                  \
        Name() : Base(#Name, DefaultMessage) {}                                                              \
        explicit Name(std::string message) : Base(#Name, std::move(message)) {}                              \
                                                                                                             \
    protected:                                                                                               \
        Name(const char* kind, std::string message) : Base(kind, std::move(message)) {}                      \
    };

QUELMAR_DECLARE_EXCEPTION(InvalidOperationException, Exception,
                          "Operation is not valid due to the current state of the object.")
QUELMAR_DECLARE_EXCEPTION(NotImplementedException, Exception, "The method or operation is not implemented.")
QUELMAR_DECLARE_EXCEPTION(IndexOutOfRangeException, Exception, "Index was outside the bounds of the array.")
QUELMAR_DECLARE_EXCEPTION(KeyNotFoundException, Exception, "The given key was not present in the dictionary.")
QUELMAR_DECLARE_EXCEPTION(FormatException, Exception, "One of the identified items was in an invalid format.")
QUELMAR_DECLARE_EXCEPTION(OverflowException, Exception, "Arithmetic operation resulted in an overflow.")
QUELMAR_DECLARE_EXCEPTION(IOException, Exception, "I/O error occurred.")
QUELMAR_DECLARE_EXCEPTION(FileNotFoundException, IOException, "Unable to find the specified file.")
QUELMAR_DECLARE_EXCEPTION(DirectoryNotFoundException, IOException,
                          "Attempted to access a path that is not on the disk.")
QUELMAR_DECLARE_EXCEPTION(JsonException, Exception, "The JSON value could not be converted.")

// An argument error may name the offending parameter; the name is appended
// to the message as " (Parameter 'name')".
class ArgumentException : public Exception
{
public:
    ArgumentException()
        : ArgumentException("ArgumentException", "Value does not fall within the expected range.", {})
    {
    }
    explicit ArgumentException(std::string message, std::string_view paramName = {})
        : ArgumentException("ArgumentException", std::move(message), paramName)
    {
    }

    const std::string& ParamName() const noexcept { return paramName_; }

protected:
    ArgumentException(const char* kind, std::string message, std::string_view paramName);

private:
    std::string paramName_;
};

class ArgumentOutOfRangeException : public ArgumentException
{
public:
    // The usual form: only the parameter is named.
    explicit ArgumentOutOfRangeException(std::string_view paramName = {})
        : ArgumentException("ArgumentOutOfRangeException",
                            "Specified argument was out of the range of valid values.", paramName)
    {
    }
    ArgumentOutOfRangeException(std::string_view paramName, std::string message)
        : ArgumentException("ArgumentOutOfRangeException", std::move(message), paramName)
    {
    }
};

} // namespace Quelmar::Common
