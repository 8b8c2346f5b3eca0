#version 460
// atomics_global: global atomics: add, min, max (signed and unsigned), and, or,
// xor, float add, exchange, and compare-and-swap winners counted. Odd and even
// threads use separate counters.
#extension GL_EXT_shader_atomic_float : require
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { int a[]; };
layout(std430, binding = 1) buffer C { int c[]; };
layout(std430, binding = 2) buffer U { uint u[]; };
layout(std430, binding = 3) buffer F { float f[]; };
layout(std430, binding = 4) buffer Slots { int slots[]; };
layout(std430, binding = 5) buffer Won { int won[]; };
layout(std430, binding = 6) buffer Flag { int flag[]; };

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    int x = a[i], h = i & 1;
    atomicAdd(c[0 + h], x);
    atomicMin(c[2 + h], x);
    atomicMax(c[4 + h], x);
    atomicAnd(u[0 + h], uint(x) | 0x80000001u);
    atomicOr(u[2 + h], 1u << (x & 31));
    atomicXor(u[4 + h], uint(x));
    atomicMin(u[6 + h], uint(x));
    atomicMax(u[8 + h], uint(x));
    atomicAdd(u[10 + h], 3u);
    atomicAdd(f[h], float(x & 255));
    slots[i] = atomicExchange(slots[i], x) + 1;
    if (atomicCompSwap(flag[i & 7], 0, i + 1) == 0)
        atomicAdd(won[h], 1);
}
