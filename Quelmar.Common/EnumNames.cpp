#include "Quelmar.Common/EnumNames.h"

#include <algorithm>
#include <vector>

namespace Quelmar::Common::Detail
{

std::string FlagNames(std::uint64_t value, std::span<const std::uint64_t> values,
                      std::span<const std::string_view> names)
{
    // Take members from the largest value down, each at most once, as long as
    // all of its bits are still uncovered; then list them smallest first.
    std::vector<std::size_t> order;
    order.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); i++)
    {
        if (values[i] != 0)
        {
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });

    std::uint64_t rest = value;
    std::vector<std::size_t> taken;
    std::uint64_t previous = 0;
    for (std::size_t i : order)
    {
        if (values[i] == previous)
        {
            continue; // an alias of a member already considered
        }
        previous = values[i];
        if ((rest & values[i]) == values[i])
        {
            rest &= ~values[i];
            taken.push_back(i);
        }
    }
    if (rest != 0 || taken.empty())
    {
        return {};
    }
    std::string text;
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
    {
        if (!text.empty())
        {
            text += ", ";
        }
        text += names[*it];
    }
    return text;
}

std::string Decimal(std::int64_t value)
{
    return std::to_string(value);
}

} // namespace Quelmar::Common::Detail
