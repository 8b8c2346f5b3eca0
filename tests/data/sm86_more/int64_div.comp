#version 460
// int64_div: 64-bit unsigned division and signed remainder by per-thread
// divisors (0 and -1 guarded).
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { int64_t a[]; };
layout(std430, binding = 1) readonly buffer B { int64_t b[]; };
layout(std430, binding = 2) writeonly buffer Out { int64_t out_[]; };

const int64_t Int64Min = -9223372036854775807l - 1l;

// The remainder of the division truncated toward zero (the sign of x).
int64_t Rem(int64_t x, int64_t y)
{
    return x - (x / y) * y;
}

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    int64_t x = a[i], y = b[i];
    uint64_t ux = uint64_t(x), uy = uint64_t(y);
    out_[2 * i + 0] = uy != 0ul ? int64_t(ux / uy) : 0l;
    out_[2 * i + 1] = (y != 0l && !(x == Int64Min && y == -1l)) ? Rem(x, y) : 0l;
}
