#version 460
// local_struct: a local array indexed by values only known at run time, and a
// struct copied, changed and written back.
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
#extension GL_EXT_shader_8bit_storage : require
#extension GL_EXT_shader_16bit_storage : require
layout(local_size_x = 64) in;

struct Particle
{
    int id;
    float x, y;
    int16_t tag;
    uint8_t flags[2];
};

layout(std430, binding = 0) readonly buffer Idx { int idx[]; };
layout(std430, binding = 1) readonly buffer In { Particle in_[]; };
layout(std430, binding = 2) writeonly buffer Out { int out_[]; };
layout(std430, binding = 3) writeonly buffer POut { Particle pout[]; };

// The remainder of the division truncated toward zero (the sign of x).
int Rem(int x, int y)
{
    return x - (x / y) * y;
}

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    int table[24];
    for (int k = 0; k < 24; ++k)
        table[k] = k * k + i;
    for (int k = 0; k < 6; ++k)
        table[Rem(idx[i] + 5 * k, 24)] += k;
    out_[2 * i + 0] = table[Rem(idx[i], 24)] + table[Rem(i * 7, 24)];
    out_[2 * i + 1] = table[Rem(idx[i] >> 3, 24)];
    Particle p = in_[(i + 3) & 63];
    p.x += 1.0;
    p.tag = int16_t(int(p.tag) - p.id);
    p.flags[0] ^= uint8_t(0x5a);
    pout[i] = p;
}
