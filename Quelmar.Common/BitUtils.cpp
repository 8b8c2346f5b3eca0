/*
 * Divides through a 64-bit intermediate, rounding non-negative values up: 10 by 4 is 13 / 4 = 3.
 */
#include "Quelmar.Common/BitUtils.h"

#include "Quelmar.Common/Exception.h"

namespace Quelmar::Common
{

std::int32_t BitUtils::DivRoundUp(std::int32_t value, std::int32_t divisor)
{
    if (divisor <= 0)
    {
        throw ArgumentOutOfRangeException("divisor");
    }
    return static_cast<std::int32_t>((static_cast<std::int64_t>(value) + divisor - 1) / divisor);
}

} // namespace Quelmar::Common
