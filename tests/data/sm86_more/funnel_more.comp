#version 460
// funnel_more: clamped, wrapping and 64-bit funnel shifts by per-thread amounts.
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { uint a[]; };
layout(std430, binding = 1) readonly buffer B { uint b[]; };
layout(std430, binding = 2) readonly buffer S { uint s[]; };
layout(std430, binding = 3) writeonly buffer Out { uint out_[]; };

// The 64-bit value hi:lo shifted left by the amount clamped to 32; its high word.
uint FunnelShiftLC(uint lo, uint hi, uint shift)
{
    return uint(((uint64_t(hi) << 32 | uint64_t(lo)) << min(shift, 32u)) >> 32);
}
// hi:lo shifted right by the amount clamped to 32; its low word.
uint FunnelShiftRC(uint lo, uint hi, uint shift)
{
    return uint((uint64_t(hi) << 32 | uint64_t(lo)) >> min(shift, 32u));
}
// The same, the amount taken modulo 32.
uint FunnelShiftL(uint lo, uint hi, uint shift)
{
    return uint(((uint64_t(hi) << 32 | uint64_t(lo)) << (shift & 31u)) >> 32);
}
uint FunnelShiftR(uint lo, uint hi, uint shift)
{
    return uint((uint64_t(hi) << 32 | uint64_t(lo)) >> (shift & 31u));
}

void main()
{
    int i = int(gl_LocalInvocationID.x);
    uint x = a[i], y = b[i], k = s[i];
    out_[6 * i + 0] = FunnelShiftLC(x, y, k);
    out_[6 * i + 1] = FunnelShiftRC(x, y, k);
    out_[6 * i + 2] = FunnelShiftL(x, y, k);
    out_[6 * i + 3] = FunnelShiftR(x, y, k);
    out_[6 * i + 4] = FunnelShiftRC(x, y, 40u);
    out_[6 * i + 5] = uint((uint64_t(y) << 32 | uint64_t(x)) >> (k & 63u));
}
