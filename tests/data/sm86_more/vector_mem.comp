#version 460
// vector_mem: vector loads and stores of 64 and 128 bits, and four bytes of a
// word changed one by one.
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { vec4 a[]; };
layout(std430, binding = 1) readonly buffer B { ivec2 b[]; };
layout(std430, binding = 2) readonly buffer C { uint c[]; };
layout(std430, binding = 3) writeonly buffer FO { vec4 fo[]; };
layout(std430, binding = 4) writeonly buffer IO { ivec4 io[]; };
layout(std430, binding = 5) writeonly buffer UO { ivec2 uo[]; };

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    vec4 f = a[i];
    ivec2 n = b[i];
    f.x += f.w;
    f.y *= 2.0;
    f.z -= f.x;
    fo[i] = f;
    ivec4 m;
    m.x = n.x + n.y;
    m.y = n.x - n.y;
    m.z = n.x ^ i;
    m.w = n.y | i;
    io[i] = m;
    uint word = c[(i * 5) & 63];
    u8vec4 bytes = unpack8(word);
    bytes[0] = uint8_t(bytes[0] + bytes[3]);
    bytes[2] = uint8_t(bytes[1] * uint8_t(3));
    uo[i] = ivec2(int(word), int(uint(bytes[0]) | uint(bytes[1]) << 8 | uint(bytes[2]) << 16 | uint(bytes[3]) << 24));
}
