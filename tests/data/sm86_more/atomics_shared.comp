#version 460
// atomics_shared: the atomics on shared memory in a block of 128 (odd and even
// threads on separate words), then written out by the first threads.
#extension GL_EXT_shader_atomic_float : require
layout(local_size_x = 128) in;
layout(std430, binding = 0) readonly buffer A { int a[]; };
layout(std430, binding = 1) writeonly buffer Out { int out_[]; };
layout(std430, binding = 2) writeonly buffer FOut { float fout[]; };

shared int sc[8];
shared uint su[8];
shared float sf[8];

void main()
{
    int t = int(gl_LocalInvocationID.x);
    if (t < 8)
    {
        sc[t] = (t >> 1) == 1 ? 0x7fffffff : ((t >> 1) == 2 ? int(0x80000000) : 0);
        su[t] = (t >> 1) == 0 ? 0xffffffffu : 0u;
        sf[t] = 0.0;
    }
    barrier();
    int x = a[t], h = t & 1;
    atomicAdd(sc[0 + h], x);
    atomicMin(sc[2 + h], x);
    atomicMax(sc[4 + h], x);
    atomicAnd(su[0 + h], uint(x) | 0xf0000000u);
    atomicOr(su[2 + h], uint(x) & 0x0f0f0f0fu);
    atomicXor(su[4 + h], uint(x) * 3u);
    atomicAdd(sf[t & 7], float(x & 63) * 0.5);
    if (atomicCompSwap(sc[6 + h], 0, t + 1) == 0)
        atomicAdd(su[6 + h], 1u);
    barrier();
    if (t < 8)
    {
        out_[t] = sc[t] * (t >= 6 ? 0 : 1);
        out_[8 + t] = int(su[t]);
        fout[t] = sf[t];
    }
}
