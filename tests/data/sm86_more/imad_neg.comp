#version 460
// imad_neg: multiply-adds whose addend is a negated parameter or a negated product.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { int a[]; };
layout(std430, binding = 1) writeonly buffer Out { int out_[]; };
layout(push_constant) uniform Params { int n; int m; };

void main()
{
    int i = int(gl_LocalInvocationID.x);
    int x = a[i];
    out_[4 * i + 0] = x * m - n;
    out_[4 * i + 1] = x * 7 - n;
    out_[4 * i + 2] = -n - x * m;
    out_[4 * i + 3] = (x > n) ? x - m : x * 3 - n;
}
