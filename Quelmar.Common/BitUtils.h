#pragma once

#include <cstdint>

namespace Quelmar::Common
{

class BitUtils
{
public:
    // (value + divisor - 1) / divisor, rounding toward zero; computed in 64
    // bits so large sizes cannot overflow. A divisor of 0 or less is an
    // argument error.
    static std::int32_t DivRoundUp(std::int32_t value, std::int32_t divisor);
};

} // namespace Quelmar::Common
