#version 460
// int_divmod: signed and unsigned division and remainder by per-thread divisors
// and by constants (b is never 0, and never -1 with a = INT_MIN).
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { int a[]; };
layout(std430, binding = 1) readonly buffer B { int b[]; };
layout(std430, binding = 2) writeonly buffer Out { int out_[]; };

// The remainder of the division truncated toward zero (the sign of x).
int Rem(int x, int y)
{
    return x - (x / y) * y;
}

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    int x = a[i], y = b[i];
    uint ux = uint(x), uy = uint(y);
    int o = 10 * i;
    out_[o + 0] = x / y;
    out_[o + 1] = Rem(x, y);
    out_[o + 2] = int(ux / uy);
    out_[o + 3] = int(ux % uy);
    out_[o + 4] = x / 7;
    out_[o + 5] = Rem(x, 7);
    out_[o + 6] = x / -3;
    out_[o + 7] = int(ux / 1000u);
    out_[o + 8] = int(ux % 10u);
    out_[o + 9] = x / 16 + Rem(x, 16);
}
