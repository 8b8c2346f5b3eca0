#version 460
// shared_narrow: a block of 128: bytes and half-words stored to shared memory,
// then read back by other threads.
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
layout(local_size_x = 128) in;
layout(std430, binding = 0) readonly buffer A { int a[]; };
layout(std430, binding = 1) writeonly buffer Out { int out_[]; };

shared uint8_t sb[128];
shared int16_t sh[128];

void main()
{
    int t = int(gl_LocalInvocationID.x);
    sb[t] = uint8_t(a[t] * 7);
    sh[t] = int16_t(a[t] >> 3);
    barrier();
    out_[2 * t + 0] = int(sb[(t + 1) & 127]) - int(int8_t(sb[(t + 77) & 127]));
    out_[2 * t + 1] = int(sh[127 - t]) + int(uint16_t(sh[(t * 3) & 127]));
}
