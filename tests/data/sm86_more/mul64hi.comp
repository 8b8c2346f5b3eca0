#version 460
// mul64hi: high 64 bits of 64 x 64-bit products, unsigned and signed.
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { int64_t a[]; };
layout(std430, binding = 1) readonly buffer B { int64_t b[]; };
layout(std430, binding = 2) writeonly buffer Out { int64_t out_[]; };

// The high 64 bits of the 128-bit product, from 32 x 32-bit partial products.
uint64_t UMul64Hi(uint64_t x, uint64_t y)
{
    uvec2 xs = unpackUint2x32(x), ys = unpackUint2x32(y);
    uint64_t lolo = uint64_t(xs.x) * uint64_t(ys.x);
    uint64_t hilo = uint64_t(xs.y) * uint64_t(ys.x);
    uint64_t lohi = uint64_t(xs.x) * uint64_t(ys.y);
    uint64_t hihi = uint64_t(xs.y) * uint64_t(ys.y);
    uint64_t middle = (lolo >> 32) + (hilo & 0xfffffffful) + (lohi & 0xfffffffful);
    return hihi + (hilo >> 32) + (lohi >> 32) + (middle >> 32);
}
// Signed: the unsigned high half less each operand where the other is negative.
int64_t Mul64Hi(int64_t x, int64_t y)
{
    uint64_t hi = UMul64Hi(uint64_t(x), uint64_t(y));
    if (x < 0l)
        hi -= uint64_t(y);
    if (y < 0l)
        hi -= uint64_t(x);
    return int64_t(hi);
}

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    out_[2 * i + 0] = int64_t(UMul64Hi(uint64_t(a[i]), uint64_t(b[i])));
    out_[2 * i + 1] = Mul64Hi(a[i], b[i]);
}
