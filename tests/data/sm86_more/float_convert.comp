#version 460
// float_convert: float to int rounding to nearest, toward zero, down and up,
// float to unsigned, int and unsigned to float.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { float a[]; };
layout(std430, binding = 1) readonly buffer N { int n[]; };
layout(std430, binding = 2) writeonly buffer Out { int out_[]; };
layout(std430, binding = 3) writeonly buffer FOut { float fout[]; };

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    float x = a[i];
    int o = 6 * i;
    out_[o + 0] = int(roundEven(x));
    out_[o + 1] = int(trunc(x));
    out_[o + 2] = int(floor(x));
    out_[o + 3] = int(ceil(x));
    out_[o + 4] = int(uint(roundEven(abs(x))));
    out_[o + 5] = int(x);
    fout[2 * i + 0] = float(n[i]);
    fout[2 * i + 1] = float(uint(n[i]));
}
