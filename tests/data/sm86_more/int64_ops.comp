#version 460
// int64_ops: 64-bit add, subtract, multiply, shifts by variable amounts,
// signed and unsigned compare, widening multiply.
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { int64_t a[]; };
layout(std430, binding = 1) readonly buffer B { int64_t b[]; };
layout(std430, binding = 2) readonly buffer S { int s[]; };
layout(std430, binding = 3) writeonly buffer Out { int64_t out_[]; };

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    int64_t x = a[i], y = b[i];
    uint64_t ux = uint64_t(x), uy = uint64_t(y);
    int k = s[i] & 63;
    int o = 10 * i;
    out_[o + 0] = int64_t(ux + uy);
    out_[o + 1] = int64_t(ux - uy);
    out_[o + 2] = int64_t(ux * uy);
    out_[o + 3] = int64_t(ux << k);
    out_[o + 4] = int64_t(ux >> k);
    out_[o + 5] = x >> k;
    out_[o + 6] = x < y ? 1l : (x == y ? 0l : -1l);
    out_[o + 7] = ux < uy ? 1l : 0l;
    out_[o + 8] = int64_t(int(x)) * int64_t(int(y));
    out_[o + 9] = int64_t((ux >> 32) * (uy & 0xfffffffful)) + (x > y ? x : y);
}
