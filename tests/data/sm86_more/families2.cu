// sm86 kernels over instruction families the other kernels of this folder
// reach only in part: float operations with literal, negated and absolute
// operands and on the uniform datapath, rounding to integral values, shared
// atomics of each operation with their old values unused, half pairs with
// literal and parameter operands and their conversions, long chains of
// predicates and selects with local arrays indexed at run time, and a
// kernel using every register. As in
// families.cu, each kernel's work is a __host__ __device__ body the host
// build runs per thread (phase by phase around __syncthreads) to give the
// expected results.
#include "sm86_host.h"

#include <cuda_fp16.h>

// A float's bits with every NaN made one.
HD unsigned Canon(float v)
{
    return v != v ? 0x7fffffffu : AS_UINT(v);
}
// The same with the zeros made one (Vulkan leaves the sign of the zero that
// a minimum or maximum of two zeros gives open).
HD unsigned CanonZero(float v)
{
    return v == 0.0f ? 0u : Canon(v);
}

#ifdef __CUDA_ARCH__
#define SATURATE(v) __saturatef(v)
#else
static inline float SATURATE(float v) { return v != v ? 0.0f : v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }
#endif
// Float operations with literal operands (FADD, FMUL, FFMA, FMNMX, FSETP and
// FSET with an immediate), negated and absolute operands, a parameter p as
// a constant-bank operand, rounding to integral values (FRND of each mode)
// and saturation, over NaN, infinities, signed zeros, subnormals and ties.
HD void float_forms_body(int i, const float* xs, const float* ys, float p, unsigned* out)
{
    const float x = xs[i], y = ys[i];
    unsigned* o = out + 16 * i;
    o[0] = Canon(x + 1.5f);
    o[1] = Canon(x * -3.0f);
    o[2] = Canon(fmaf(x, 2.0f, y));
    o[3] = Canon(fabsf(x) - fabsf(y));
    o[4] = Canon(-x * fabsf(y));
    o[5] = CanonZero(fminf(x, -0.5f)) ^ CanonZero(fmaxf(y, p)) << 1;
    o[6] = CanonZero(fmaxf(-fabsf(x), y)) ^ CanonZero(fminf(fabsf(y), 4.0f)) >> 1;
    o[7] = Canon(floorf(x));
    o[8] = Canon(ceilf(x));
    o[9] = Canon(truncf(y));
    o[10] = Canon(rintf(y));
    o[11] = CanonZero(SATURATE(x)) ^ CanonZero(SATURATE(y - p)) << 3;
    o[12] = (x < 1.0f) | (x >= -2.5f) << 1 | (y != 0.5f) << 2 | (!(y > 3.0f)) << 3 | (x <= p) << 4 |
            (!(fabsf(x) < 1e30f)) << 5 | (x == y) << 6 | (!(x != -y)) << 7;
    o[13] = Canon((x > 0.25f ? 1.0f : 0.0f) + (y < p ? 2.0f : 0.0f) + (-x >= y ? 4.0f : 0.0f));
    o[14] = Canon(fmaf(-fabsf(y), 0.5f, p));
    o[15] = Canon(x * 2.0f - y);
}
extern "C" __global__ void float_forms(const float* xs, const float* ys, float p, unsigned* out)
{
    float_forms_body(threadIdx.x, xs, ys, p, out);
}

// Shared atomics with their old values unused (ATOMS writing RZ) on eight
// counters, three words apart (which keeps the address unscaled), that the
// threads of a block of 64 pick by their index: added, combined, exchanged
// by one thread each, minimum and maximum, signed and unsigned; their final
// values do not depend on the order of threads.
HD void shared_atomics_fill(int t, int* g)
{
    if (t < 8)
    {
        const int init[8] = {0, -1, 0, 0x5a5a5a5a, 2147483647, -2147483647 - 1, -1, 0};
        for (int k = 0; k < 8; ++k)
            g[3 * k + t % 3] = init[(k + t) & 7];
    }
}
HD void shared_atomics_ops(int t, const unsigned* a, const unsigned* b, int* g)
{
    const unsigned x = a[t], y = b[t];
    int* c = g + 3 * ((t * 5) & 7);
    switch ((t >> 3) & 7)
    {
    case 0: ATOMIC_ADD(&c[0], (int)x); break;
    case 1: ATOMIC_AND(&c[0], (int)(x | 1u << (t & 31))); break;
    case 2: ATOMIC_OR(&c[1], (int)(y & 0x11111111u << (t & 3))); break;
    case 3: ATOMIC_XOR(&c[1], (int)x); break;
    case 4: ATOMIC_MIN(&c[2], (int)y); break;
    case 5: ATOMIC_MAX(&c[2], (int)x); break;
    case 6: ATOMIC_MIN((unsigned*)&c[0], x | 1u); break;
    default: ATOMIC_MAX((unsigned*)&c[1], y >> 1); break;
    }
    if (t == 21)
        ATOMIC_EXCH(&c[2], (int)y);
}
HD void shared_atomics_read(int t, unsigned* out, const int* g)
{
    if (t < 24)
        out[t] = (unsigned)g[t];
}
extern "C" __global__ void shared_atomics(const unsigned* a, const unsigned* b, unsigned* out)
{
#ifdef __CUDA_ARCH__
    __shared__ int g[24];
    const int t = threadIdx.x;
    shared_atomics_fill(t, g);
    __syncthreads();
    shared_atomics_ops(t, a, b, g);
    __syncthreads();
    shared_atomics_read(t, out, g);
#endif
}

// Half pairs with literal operands (HADD2, HMUL2 and HFMA2 with an
// immediate), with a pair passed by value (constant-bank operands), negated
// and absolute pairs, saturated sums, and conversions to and from floats.
// (Compares of half pairs turned into values compile to HSET2, which the
// lowering refuses.)
#ifndef __CUDA_ARCH__
static inline __half2 HalfPair(double lo, double hi) { return __halves2half2(__double2half(lo), __double2half(hi)); }
static inline double Lo(__half2 h) { return __low2float(h); }
static inline double Hi(__half2 h) { return __high2float(h); }
static inline double Sat(double v) { return v != v ? 0.0 : v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; }
#define HADD2(x, y) HalfPair(Lo(x) + Lo(y), Hi(x) + Hi(y))
#define HMUL2(x, y) HalfPair(Lo(x) * Lo(y), Hi(x) * Hi(y))
#define HFMA2(x, y, z) HalfPair(std::fma(Lo(x), Lo(y), Lo(z)), std::fma(Hi(x), Hi(y), Hi(z)))
#define HADD2_SAT(x, y) HalfPair(Sat(Lo(x) + Lo(y)), Sat(Hi(x) + Hi(y)))
#define HNEG2(x) HalfPair(-Lo(x), -Hi(x))
#define HABS2(x) HalfPair(std::fabs(Lo(x)), std::fabs(Hi(x)))
#define HLO2F(x) ((float)Lo(x))
#define HHI2F(x) ((float)Hi(x))
#define F2H2(a, b) __halves2half2(__float2half_rn(a), __float2half_rn(b))
#define PAIR(lo, hi) HalfPair(lo, hi)
#else
#define HADD2(x, y) __hadd2(x, y)
#define HMUL2(x, y) __hmul2(x, y)
#define HFMA2(x, y, z) __hfma2(x, y, z)
#define HADD2_SAT(x, y) __hadd2_sat(x, y)
#define HNEG2(x) __hneg2(x)
#define HABS2(x) __habs2(x)
#define HLO2F(x) __low2float(x)
#define HHI2F(x) __high2float(x)
#define F2H2(a, b) __floats2half2_rn(a, b)
#define PAIR(lo, hi) __floats2half2_rn(lo, hi)
#endif
HD unsigned HalfBits2(__half2 h)
{
    unsigned u;
    memcpy(&u, &h, sizeof u);
    // Each NaN half made one.
    if ((u & 0x7c00u) == 0x7c00u && (u & 0x3ffu) != 0)
        u = (u & 0xffff0000u) | 0x7e00u;
    if ((u & 0x7c000000u) == 0x7c000000u && (u & 0x3ff0000u) != 0)
        u = (u & 0xffffu) | 0x7e000000u;
    return u;
}
HD void half_forms_body(int i, const __half2* hs, const float* fs, __half2 k, unsigned* out)
{
    const __half2 x = hs[i], y = hs[(i + 3) & 63];
    const float f = fs[i], g = fs[(i + 1) & 63];
    unsigned* o = out + 12 * i;
    o[0] = HalfBits2(HADD2(x, PAIR(1.5f, -0.25f)));
    o[1] = HalfBits2(HMUL2(x, PAIR(-2.0f, 0.5f)));
    o[2] = HalfBits2(HFMA2(x, y, PAIR(0.125f, -1024.0f)));
    o[3] = HalfBits2(HFMA2(x, k, y));
    o[4] = HalfBits2(HMUL2(HNEG2(x), HABS2(y)));
    o[5] = HalfBits2(HADD2_SAT(x, y));
    o[6] = HalfBits2(HADD2(HABS2(x), HNEG2(k)));
    o[7] = HalfBits2(HFMA2(HNEG2(y), PAIR(3.0f, 0.0625f), k));
    o[8] = Canon(HLO2F(x)) ^ Canon(HHI2F(y)) >> 1;
    o[9] = HalfBits2(F2H2(f, g));
    o[10] = Canon(HLO2F(x) * 2.0f + HHI2F(x));
    o[11] = HalfBits2(HADD2(F2H2(f, -g), x));
}
extern "C" __global__ void half_forms(const __half2* hs, const float* fs, __half2 k, unsigned* out)
{
    half_forms_body(threadIdx.x, hs, fs, k, out);
}

// Chains of predicates and selects: many compares of integers and floats
// combined by AND, OR, XOR and NOT (PLOP3), kept alive across a loop whose
// trip count is loaded (so that they stay predicates or are saved in a
// register, P2R and R2P), select chains, and a local array of floats read
// and written at run-time indices.
HD void select_logic_body(int i, const int* as, const float* fs, int* out)
{
    const int a = as[i], b = as[(i + 9) & 63];
    const float f = fs[i], g = fs[(i + 5) & 63];
    const bool p0 = a < b, p1 = (a & 3) == 1, p2 = f > 0.5f, p3 = f != f, p4 = (unsigned)a > 1000u,
               p5 = b == -2147483647 - 1, p6 = g <= f, p7 = (b & 0x100) != 0;
    int* o = out + 8 * i;
    o[0] = ((p0 && !p1) || (p2 != p3)) | ((p4 ^ p5) && !p6) << 1 | (!(p0 || p7) != p2) << 2 |
           ((p1 && p2 && p3) || (p4 && p5 && p6) || p7) << 3;
    o[1] = p0 ? a : p1 ? b : p2 ? a ^ b : p3 ? -a : p4 ? a + b : b - a;
    o[2] = (int)p0 + p1 + p2 + p3 + p4 + p5 + p6 + p7;
    float loc[16];
    for (int k = 0; k < 16; ++k)
        loc[k] = (float)(k * (a >> 4)) * 0.5f + g;
    unsigned acc = 0;
    const int n = (b & 15) + 1;
    for (int k = 0; k < n; ++k)
    {
        const int j = (a >> (k & 15)) & 15;
        if (p0 != (k & 1))
            acc += (unsigned)j;
        else if (p2 || p5)
            acc ^= (unsigned)j << 4;
        if (p3 || p6)
            loc[j] = loc[(j + k) & 15] - f;
        else if (p4 && !p7)
            loc[j] += 1.0f;
        acc = p1 ? acc * 3u : acc;
    }
    o[3] = (int)acc;
    o[4] = (int)Canon(loc[a & 15]) ^ (int)Canon(loc[(b >> 4) & 15]) << 1;
    o[5] = (int)((unsigned)(p6 ? a : b) + (p4 ? 7u : 0u - 7u) - (unsigned)(p5 ? b : 0) * (p1 ? 2u : 1u));
    o[6] = (f < g ? (p0 ? 1 : 2) : (p7 ? 3 : 4)) | (p3 ? 16 : 0) | ((f >= g) == p6) << 5;
    o[7] = a > b ? (a > 0 ? a : (int)(0u - (unsigned)a)) : (unsigned)b < (unsigned)a ? b : (a ^ b) >> 3;
}
PER_THREAD_KERNEL(select_logic, (const int* as, const float* fs, int* out), (i, as, fs, out))

// Float operands on the uniform datapath: rolled loops whose counter j and
// the parameter k give uniform floats (bits made from integers) that are
// operands of FADD, FMUL, FFMA, FSETP and FMNMX with per-thread values.
#ifdef __CUDA_ARCH__
#define ROLLED _Pragma("unroll 1")
#else
#define ROLLED
#endif
HD void uniform_float_body(int i, const float* xs, int n, int k, unsigned* out)
{
    const float x = xs[i];
    float s0 = x, s1 = x, s2 = 0.0f, s3 = x;
    int c = 0;
    ROLLED for (int j = 0; j < n; ++j)
    {
        const float u = AS_FLOAT((unsigned)(j + 120) << 23 | (unsigned)(k * j) & 0x7fffffu);
        s0 = s0 + u;
        s1 = s1 * u;
        s2 = s2 - u;
        s3 = fmaxf(s3, u) + (x < u ? 1.0f : 0.0f);
        c += x >= u;
    }
    unsigned* o = out + 6 * i;
    o[0] = Canon(s0);
    o[1] = Canon(s1);
    o[2] = Canon(s2 + x);
    o[3] = CanonZero(s3);
    o[4] = (unsigned)c;
    o[5] = Canon(fminf(x, AS_FLOAT((unsigned)(n + 125) << 23)));
}
extern "C" __global__ void uniform_float(const float* xs, int n, int k, unsigned* out)
{
    uniform_float_body(threadIdx.x, xs, n, k, out);
}

// Register pressure: 240 floats loaded as float4 and kept in registers
// through a round of mixing in place (every loop unrolled, indices
// constant), so that the compiler uses nearly all 255 registers and the
// lowering moves the registers past R236 to local memory. The mixing
// multiplies by powers of two only, so fused and unfused products agree.
constexpr int Pressure = 60;
struct alignas(16) Float4
{
    float x, y, z, w;
};
HD void register_pressure_body(int i, const Float4* xs, Float4* out)
{
    float v[4 * Pressure];
#pragma unroll
    for (int k = 0; k < Pressure; ++k)
    {
        const Float4 q = xs[(i + 7 * k) & 255];
        v[4 * k] = q.x;
        v[4 * k + 1] = q.y;
        v[4 * k + 2] = q.z;
        v[4 * k + 3] = q.w;
    }
#pragma unroll
    for (int k = 0; k < 4 * Pressure; ++k)
        v[k] = v[k] * 0.5f - v[(k + 97) % (4 * Pressure)] * (k % 3 == 0 ? 0.25f : 2.0f);
#pragma unroll
    for (int k = 0; k < Pressure; ++k)
    {
        Float4 q;
        q.x = v[4 * k];
        q.y = v[4 * k + 1];
        q.z = v[4 * k + 2];
        q.w = v[4 * k + 3];
        out[Pressure * i + k] = q;
    }
}
PER_THREAD_KERNEL(register_pressure, (const Float4* xs, Float4* out), (i, xs, out))

#ifndef __CUDA_ARCH__
int main(int argc, char** argv)
{
    std::string k;
    const int n = HostArguments(argc, argv, k);
    if (n < 0)
        return 2;
    if (k == "float_forms")
    {
        auto xs = Load<float>("xs"), ys = Load<float>("ys");
        auto out = Load<unsigned>("out");
        RUN(float_forms_body(i, xs.data(), ys.data(), Value<float>("p"), out.data()));
        Save("out", out);
    }
    else if (k == "shared_atomics")
    {
        auto a = Load<unsigned>("a"), b = Load<unsigned>("b"), out = Load<unsigned>("out");
        int g[24];
        RUN(shared_atomics_fill(i, g));
        RUN(shared_atomics_ops(i, a.data(), b.data(), g));
        RUN(shared_atomics_read(i, out.data(), g));
        Save("out", out);
    }
    else if (k == "half_forms")
    {
        auto hs = Load<__half2>("hs");
        auto fs = Load<float>("fs");
        auto out = Load<unsigned>("out");
        const unsigned kb = Value<unsigned>("k");
        __half2 kh;
        memcpy(&kh, &kb, sizeof kh);
        RUN(half_forms_body(i, hs.data(), fs.data(), kh, out.data()));
        Save("out", out);
    }
    else if (k == "register_pressure")
    {
        auto xs = Load<float>("xs"), out = Load<float>("out");
        RUN(register_pressure_body(i, (const Float4*)xs.data(), (Float4*)out.data()));
        Save("out", out);
    }
    else if (k == "select_logic")
        RunOn(n, select_logic_body, {"as", "fs", "out"});
    else if (k == "uniform_float")
    {
        auto xs = Load<float>("xs");
        auto out = Load<unsigned>("out");
        RUN(uniform_float_body(i, xs.data(), Value<int>("n"), Value<int>("k"), out.data()));
        Save("out", out);
    }
    else
        return 3;
    return 0;
}
#endif
