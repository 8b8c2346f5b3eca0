#version 460
// byte_half: signed and unsigned byte and half-word loads, byte and half-word stores.
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
#extension GL_EXT_shader_8bit_storage : require
#extension GL_EXT_shader_16bit_storage : require
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer SB { int8_t sb[]; };
layout(std430, binding = 1) readonly buffer UB { uint8_t ub[]; };
layout(std430, binding = 2) readonly buffer SH { int16_t sh[]; };
layout(std430, binding = 3) readonly buffer UH { uint16_t uh[]; };
layout(std430, binding = 4) writeonly buffer Out { int out_[]; };
layout(std430, binding = 5) writeonly buffer OB { uint8_t ob[]; };
layout(std430, binding = 6) writeonly buffer OH { int16_t oh[]; };

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    int x = int(sb[i]), y = int(ub[i]), z = int(sh[i]), w = int(uh[i]);
    out_[4 * i + 0] = x * 3 + y;
    out_[4 * i + 1] = z - w;
    out_[4 * i + 2] = x + z;
    out_[4 * i + 3] = y ^ w;
    ob[i] = uint8_t(x + y + 1);
    ob[i + 64] = uint8_t(int(sb[(i + 5) & 63]) >> 1);
    oh[i] = int16_t(z * 2 + x);
    oh[i + 64] = int16_t(w >> 3);
}
