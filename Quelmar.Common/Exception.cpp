#include "Quelmar.Common/Exception.h"

namespace Quelmar::Common
{

std::string_view Exception::FirstLine() const noexcept
{
    std::string_view text = message_;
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

ArgumentException::ArgumentException(const char* kind, std::string message, std::string_view paramName)
    : Exception(kind, WithParameter(std::move(message), paramName)), paramName_(paramName)
{
}

} // namespace Quelmar::Common
