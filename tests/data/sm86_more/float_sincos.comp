#version 460
// float_sincos: sine and cosine of 3y.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer B { float b[]; };
layout(std430, binding = 1) writeonly buffer Out { float out_[]; };

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    out_[2 * i + 0] = sin(b[i] * 3.0);
    out_[2 * i + 1] = cos(b[i] * 3.0);
}
