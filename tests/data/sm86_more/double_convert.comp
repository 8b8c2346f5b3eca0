#version 460
// double_convert: double to float, float to double with a double multiply-add,
// int to double and a double division.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { float a[]; };
layout(std430, binding = 1) readonly buffer N { int n[]; };
layout(std430, binding = 2) readonly buffer D { double d[]; };
layout(std430, binding = 3) writeonly buffer FOut { float fout[]; };
layout(std430, binding = 4) writeonly buffer DOut { double dout[]; };

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    fout[i] = float(d[i]);
    dout[2 * i + 0] = double(a[i]) * 1.5lf + d[i];
    dout[2 * i + 1] = double(n[i]) / 3.0lf;
}
