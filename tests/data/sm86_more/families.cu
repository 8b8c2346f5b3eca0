// sm86 kernels over a broad set of instruction families, built with
// `nvcc -cubin -arch=sm_86 -O3` (see build_families.py). Each kernel's work
// is a __host__ __device__ body: the kernel runs it per thread, and the host
// program below runs the same body per thread (phase by phase where the
// kernel synchronises its block) to produce the expected results.
//
// Device intrinsics have no host form; the host twins below follow their
// documented results for the inputs the kernels get (in range, not NaN where
// a conversion is involved). The fast approximations (__expf, __logf,
// __sinf, __cosf, rsqrtf, __fdividef) differ from the host's exact functions
// by a few units in the last place, which the comparison tolerances cover.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cfenv>
#include <cmath>
#include <string>
#include <vector>

#ifdef __CUDA_ARCH__
#define HD __device__ __forceinline__
#define POPC(x) __popc(x)
#define CLZ(x) __clz(x)
#define FFS(x) __ffs(x)
#define BREV(x) __brev(x)
#define BYTE_PERM(x, y, s) __byte_perm(x, y, s)
#define UMULHI(x, y) __umulhi(x, y)
#define MULHI(x, y) __mulhi(x, y)
#define SATURATE(x) __saturatef(x)
#define F2I_RN(x) __float2int_rn(x)
#define F2I_RZ(x) __float2int_rz(x)
#define F2I_RD(x) __float2int_rd(x)
#define F2I_RU(x) __float2int_ru(x)
#define F2U_RN(x) __float2uint_rn(x)
#define I2F_RN(x) __int2float_rn(x)
#define D2F_RN(x) __double2float_rn(x)
#define FAST_EXP(x) __expf(x)
#define FAST_LOG(x) __logf(x)
#define FAST_SIN(x) __sinf(x)
#define FAST_COS(x) __cosf(x)
#define FAST_DIV(x, y) __fdividef(x, y)
#define RSQRT(x) rsqrtf(x)
#define FADD_RZ(x, y) __fadd_rz(x, y)
#define FADD_RD(x, y) __fadd_rd(x, y)
#define FADD_RU(x, y) __fadd_ru(x, y)
#define FMUL_RZ(x, y) __fmul_rz(x, y)
#define FMUL_RU(x, y) __fmul_ru(x, y)
#define FMA_RZ(x, y, z) __fmaf_rz(x, y, z)
#define DP4A(x, y, z) __dp4a(x, y, z)
#define DP2A_LO(x, y, z) __dp2a_lo(x, y, z)
#define SAD(x, y, z) __sad(x, y, z)
#define POPCLL(x) __popcll(x)
#define CLZLL(x) __clzll(x)
#define FFSLL(x) __ffsll(x)
#define BREVLL(x) __brevll(x)
#define UMUL64HI(x, y) __umul64hi(x, y)
#define MUL64HI(x, y) __mul64hi(x, y)
#define MUL24(x, y) __mul24(x, y)
#define UMUL24(x, y) __umul24(x, y)
#define HADD(x, y) __hadd(x, y)
#define RHADD(x, y) __rhadd(x, y)
#define UHADD(x, y) __uhadd(x, y)
#define URHADD(x, y) __urhadd(x, y)
#define ATOMIC_ADD(p, v) atomicAdd(p, v)
#define ATOMIC_MIN(p, v) atomicMin(p, v)
#define ATOMIC_MAX(p, v) atomicMax(p, v)
#define ATOMIC_AND(p, v) atomicAnd(p, v)
#define ATOMIC_OR(p, v) atomicOr(p, v)
#define ATOMIC_XOR(p, v) atomicXor(p, v)
#define ATOMIC_EXCH(p, v) atomicExch(p, v)
#define ATOMIC_CAS(p, c, v) atomicCAS(p, c, v)
#else
#define HD inline
#define POPC(x) __builtin_popcount(x)
#define CLZ(x) ((x) == 0 ? 32 : __builtin_clz(x))
#define FFS(x) __builtin_ffs(x)
static inline unsigned BREV(unsigned x)
{
    unsigned r = 0;
    for (int i = 0; i < 32; ++i)
        r |= ((x >> i) & 1u) << (31 - i);
    return r;
}
static inline unsigned BYTE_PERM(unsigned x, unsigned y, unsigned s)
{
    const unsigned long long v = ((unsigned long long)y << 32) | x;
    unsigned r = 0;
    for (int i = 0; i < 4; ++i)
        r |= (unsigned)((v >> (8 * ((s >> (4 * i)) & 7))) & 0xff) << (8 * i);
    return r;
}
#define UMULHI(x, y) ((unsigned)(((unsigned long long)(x) * (y)) >> 32))
#define MULHI(x, y) ((int)(((long long)(x) * (y)) >> 32))
static inline float SATURATE(float x) { return std::isnan(x) ? 0.0f : fminf(fmaxf(x, 0.0f), 1.0f); }
#define F2I_RN(x) ((int)rintf(x))
#define F2I_RZ(x) ((int)truncf(x))
#define F2I_RD(x) ((int)floorf(x))
#define F2I_RU(x) ((int)ceilf(x))
#define F2U_RN(x) ((unsigned)rintf(x))
#define I2F_RN(x) ((float)(x))
#define D2F_RN(x) ((float)(x))
#define FAST_EXP(x) expf(x)
#define FAST_LOG(x) logf(x)
#define FAST_SIN(x) sinf(x)
#define FAST_COS(x) cosf(x)
#define FAST_DIV(x, y) ((x) / (y))
#define RSQRT(x) (1.0f / sqrtf(x))
// One operation in a given rounding mode.
static inline float Rounded(int mode, float x, float y, float z, int op)
{
    volatile float a = x, b = y, c = z;
    const int old = fegetround();
    fesetround(mode);
    volatile float r = op == 0 ? a + b : (op == 1 ? a * b : fmaf(a, b, c));
    fesetround(old);
    return r;
}
#define FADD_RZ(x, y) Rounded(FE_TOWARDZERO, x, y, 0.0f, 0)
#define FADD_RD(x, y) Rounded(FE_DOWNWARD, x, y, 0.0f, 0)
#define FADD_RU(x, y) Rounded(FE_UPWARD, x, y, 0.0f, 0)
#define FMUL_RZ(x, y) Rounded(FE_TOWARDZERO, x, y, 0.0f, 1)
#define FMUL_RU(x, y) Rounded(FE_UPWARD, x, y, 0.0f, 1)
#define FMA_RZ(x, y, z) Rounded(FE_TOWARDZERO, x, y, z, 2)
static inline int DP4A(int x, int y, int z)
{
    for (int k = 0; k < 4; ++k)
        z += (int)(signed char)(x >> (8 * k)) * (int)(signed char)(y >> (8 * k));
    return z;
}
static inline int DP2A_LO(int x, int y, int z)
{
    for (int k = 0; k < 2; ++k)
        z += (int)(short)(x >> (16 * k)) * (int)(signed char)(y >> (8 * k));
    return z;
}
#define POPCLL(x) __builtin_popcountll(x)
#define CLZLL(x) ((x) == 0 ? 64 : __builtin_clzll(x))
#define FFSLL(x) __builtin_ffsll(x)
static inline unsigned long long BREVLL(unsigned long long x)
{
    return (unsigned long long)BREV((unsigned)x) << 32 | BREV((unsigned)(x >> 32));
}
#define UMUL64HI(x, y) ((unsigned long long)(((unsigned __int128)(x) * (y)) >> 64))
#define MUL64HI(x, y) ((long long)(((__int128)(x) * (y)) >> 64))
static inline int MUL24(int x, int y) { return (int)((unsigned)(((long long)(x << 8 >> 8) * (y << 8 >> 8)))); }
static inline unsigned UMUL24(unsigned x, unsigned y) { return (x & 0xffffff) * (y & 0xffffff); }
#define HADD(x, y) ((int)(((long long)(x) + (y)) >> 1))
#define RHADD(x, y) ((int)(((long long)(x) + (y) + 1) >> 1))
#define UHADD(x, y) ((unsigned)(((unsigned long long)(x) + (y)) >> 1))
#define URHADD(x, y) ((unsigned)(((unsigned long long)(x) + (y) + 1) >> 1))
static inline unsigned SAD(int x, int y, unsigned z) { return z + (unsigned)(x > y ? (long long)x - y : (long long)y - x); }
template <class T> T HostAdd(T* p, T v) { T o = *p; *p = o + v; return o; }
// Signed sums wrap as on the device.
inline int HostAdd(int* p, int v) { int o = *p; *p = (int)((unsigned)o + (unsigned)v); return o; }
template <class T> T HostMin(T* p, T v) { T o = *p; *p = v < o ? v : o; return o; }
template <class T> T HostMax(T* p, T v) { T o = *p; *p = v > o ? v : o; return o; }
template <class T> T HostAnd(T* p, T v) { T o = *p; *p = o & v; return o; }
template <class T> T HostOr(T* p, T v) { T o = *p; *p = o | v; return o; }
template <class T> T HostXor(T* p, T v) { T o = *p; *p = o ^ v; return o; }
template <class T> T HostExch(T* p, T v) { T o = *p; *p = v; return o; }
template <class T> T HostCas(T* p, T c, T v) { T o = *p; if (o == c) *p = v; return o; }
#define ATOMIC_ADD(p, v) HostAdd(p, v)
#define ATOMIC_MIN(p, v) HostMin(p, v)
#define ATOMIC_MAX(p, v) HostMax(p, v)
#define ATOMIC_AND(p, v) HostAnd(p, v)
#define ATOMIC_OR(p, v) HostOr(p, v)
#define ATOMIC_XOR(p, v) HostXor(p, v)
#define ATOMIC_EXCH(p, v) HostExch(p, v)
#define ATOMIC_CAS(p, c, v) HostCas(p, c, v)
#endif

// ---- per-thread bodies ----

// Signed and unsigned division and remainder by variables and constants
// (b is never 0, and never -1 with a = INT_MIN).
HD void int_divmod_body(int i, const int* a, const int* b, int* out)
{
    const int x = a[i], y = b[i];
    const unsigned ux = (unsigned)x, uy = (unsigned)y;
    int* o = out + 10 * i;
    o[0] = x / y;
    o[1] = x % y;
    o[2] = (int)(ux / uy);
    o[3] = (int)(ux % uy);
    o[4] = x / 7;
    o[5] = x % 7;
    o[6] = x / -3;
    o[7] = (int)(ux / 1000u);
    o[8] = (int)(ux % 10u);
    o[9] = x / 16 + x % 16;
}

// 64-bit integer arithmetic, shifts by variable amounts and comparisons.
HD void int64_ops_body(int i, const long long* a, const long long* b, const int* s, long long* out)
{
    const long long x = a[i], y = b[i];
    const unsigned long long ux = (unsigned long long)x, uy = (unsigned long long)y;
    const int k = s[i] & 63;
    long long* o = out + 10 * i;
    o[0] = (long long)(ux + uy);
    o[1] = (long long)(ux - uy);
    o[2] = (long long)(ux * uy);
    o[3] = (long long)(ux << k);
    o[4] = (long long)(ux >> k);
    o[5] = x >> k;
    o[6] = x < y ? 1 : (x == y ? 0 : -1);
    o[7] = ux < uy ? 1 : 0;
    o[8] = (long long)(int)x * (long long)(int)y;
    o[9] = (long long)((ux >> 32) * (uy & 0xffffffffu)) + (x > y ? x : y);
}

// 64-bit division and remainder (a library routine on the device).
HD void int64_div_body(int i, const long long* a, const long long* b, long long* out)
{
    const long long x = a[i], y = b[i];
    const unsigned long long ux = (unsigned long long)x, uy = (unsigned long long)y;
    out[2 * i + 0] = uy != 0 ? (long long)(ux / uy) : 0;
    out[2 * i + 1] = (y != 0 && !(x == INT64_MIN && y == -1)) ? x % y : 0;
}

// Byte and half-word loads (signed and unsigned) and stores.
HD void byte_half_body(int i, const signed char* sb, const unsigned char* ub, const short* sh, const unsigned short* uh,
                       int* out, unsigned char* ob, short* oh)
{
    const int x = sb[i], y = ub[i], z = sh[i], w = uh[i];
    out[4 * i + 0] = x * 3 + y;
    out[4 * i + 1] = z - w;
    out[4 * i + 2] = x + z;
    out[4 * i + 3] = y ^ w;
    ob[i] = (unsigned char)(x + y + 1);
    ob[i + 64] = (unsigned char)(sb[(i + 5) & 63] >> 1);
    oh[i] = (short)(z * 2 + x);
    oh[i + 64] = (short)(w >> 3);
}

// Float to integer conversions in each rounding mode, and integer to float.
HD void float_convert_body(int i, const float* a, const int* n, int* out, float* fout)
{
    const float x = a[i];
    int* o = out + 6 * i;
    o[0] = F2I_RN(x);
    o[1] = F2I_RZ(x);
    o[2] = F2I_RD(x);
    o[3] = F2I_RU(x);
    o[4] = (int)F2U_RN(fabsf(x));
    o[5] = (int)x;
    fout[2 * i + 0] = I2F_RN(n[i]);
    fout[2 * i + 1] = (float)(unsigned)n[i];
}

// Single to double and back, int to double.
HD void double_convert_body(int i, const float* a, const int* n, const double* d, float* fout, double* dout)
{
    fout[i] = D2F_RN(d[i]);
    dout[2 * i + 0] = (double)a[i] * 1.5 + d[i];
    dout[2 * i + 1] = (double)n[i] / 3.0;
}

// Square roots, fast exponentials, logarithms and sines, and minimum and
// maximum with NaN.
HD void float_funcs_body(int i, const float* a, const float* b, float* out)
{
    const float x = a[i], y = b[i];
    float* o = out + 10 * i;
    o[0] = sqrtf(x);
    o[1] = RSQRT(x);
    o[2] = FAST_EXP(y);
    o[3] = FAST_LOG(x);
    o[4] = FAST_SIN(y);
    o[5] = FAST_COS(y);
    o[6] = fminf(x, y);
    o[7] = fmaxf(y, x);
    o[8] = SATURATE(y);
    o[9] = FAST_DIV(y, x);
}

// Accurate sine and cosine (their slow path reads a table from global
// memory).
HD void float_sincos_body(int i, const float* b, float* out)
{
    out[2 * i + 0] = sinf(b[i] * 3.0f);
    out[2 * i + 1] = cosf(b[i] * 3.0f);
}

// Integer minimum, maximum and absolute value, and bit operations.
HD void bits_minmax_body(int i, const int* a, const int* b, int* out)
{
    const int x = a[i], y = b[i];
    const unsigned ux = (unsigned)x, uy = (unsigned)y;
    int* o = out + 12 * i;
    o[0] = min(x, y);
    o[1] = (int)max(ux, uy);
    o[2] = x == INT32_MIN ? 0 : abs(x);
    o[3] = POPC(ux);
    o[4] = CLZ(x);
    o[5] = FFS(y);
    o[6] = (int)BREV(ux);
    o[7] = (int)BYTE_PERM(ux, uy, 0x5140u);
    o[8] = (int)BYTE_PERM(ux, uy, (unsigned)(i * 0x1234) & 0x7777u);
    o[9] = (int)UMULHI(ux, uy);
    o[10] = MULHI(x, y);
    o[11] = max(min(x, 1000), -1000) + (int)min(ux, 77u);
}

// Loops with break and continue and nested branches.
HD void loops_body(int i, const int* a, int* out)
{
    int v = a[i];
    int steps = 0, odd = 0;
    for (int k = 0; k < 200; ++k)
    {
        if (v == 1)
            break;
        ++steps;
        if ((v & 1) == 0)
        {
            v >>= 1;
            continue;
        }
        ++odd;
        if (v > 100000)
        {
            if (v % 3 == 0)
                v = v / 3;
            else
                v = v - 1;
        }
        else
            v = 3 * v + 1;
    }
    int w = 0;
    for (int k = 0; k < (a[i] & 15); ++k)
    {
        for (int j = k; j < 10; ++j)
        {
            if (j == 7)
                break;
            if ((j ^ k) & 1)
                continue;
            w += j * k + 1;
        }
    }
    out[3 * i + 0] = steps;
    out[3 * i + 1] = odd;
    out[3 * i + 2] = w + v;
}

struct Particle
{
    int id;
    float x, y;
    short tag;
    unsigned char flags[2];
};

// A local array indexed by values only known at run time, and a struct
// copied, changed and written back.
HD void local_struct_body(int i, const int* idx, const Particle* in, int* out, Particle* pout)
{
    int table[24];
    for (int k = 0; k < 24; ++k)
        table[k] = k * k + i;
    for (int k = 0; k < 6; ++k)
        table[(idx[i] + 5 * k) % 24] += k;
    out[2 * i + 0] = table[idx[i] % 24] + table[(i * 7) % 24];
    out[2 * i + 1] = table[(idx[i] >> 3) % 24];
    Particle p = in[(i + 3) & 63];
    p.x += 1.0f;
    p.tag = (short)(p.tag - p.id);
    p.flags[0] ^= 0x5a;
    pout[i] = p;
}

// Selects and predicated code.
HD void pred_select_body(int i, const int* a, const float* f, int* out, float* fout)
{
    const int x = a[i];
    const float y = f[i];
    int r = 0;
    if (x > 10)
        r = x - 10;
    else if (x < -10)
        r = -x;
    out[3 * i + 0] = r;
    out[3 * i + 1] = (x & 4) ? (y > 0.0f ? 1 : 2) : (y < -1.0f ? 3 : 4);
    out[3 * i + 2] = (x > 0 && y > 0.0f) || (x < 0 && y < 0.0f);
    fout[i] = x > 0 ? y * 2.0f : (x == 0 ? y : -y);
}

// Additions, products and fused multiply-adds in each rounding mode, and
// rounding to integral values.
HD void float_round_body(int i, const float* a, const float* b, float* out)
{
    const float x = a[i], y = b[i];
    float* o = out + 12 * i;
    o[0] = FADD_RZ(x, y);
    o[1] = FADD_RD(x, y);
    o[2] = FADD_RU(x, y);
    o[3] = FMUL_RZ(x, y);
    o[4] = FMUL_RU(x, y);
    o[5] = FMA_RZ(x, y, 1.0f / 3.0f);
    o[6] = fmaf(x, y, -x);
    o[7] = roundf(x);
    o[8] = floorf(y) + ceilf(x);
    o[9] = truncf(x * 4.0f);
    o[10] = copysignf(fabsf(x), y);
    o[11] = rintf(y * 2.0f);
}

// Byte dot products and sums of absolute differences.
HD void dot_bytes_body(int i, const int* a, const int* b, int* out)
{
    const int x = a[i], y = b[i];
    out[4 * i + 0] = DP4A(x, y, i);
    out[4 * i + 1] = DP2A_LO(x, y, -i);
    out[4 * i + 2] = (int)SAD(x, y, 7u);
    out[4 * i + 3] = DP4A(x, 0x01ff7f80, 0);
}

// A two-dimensional block in a two-dimensional grid: every index and size.
HD void grid2d_body(int tx, int ty, int bx, int by, int bdx, int bdy, int gdx, int gdy, const int* a, int* out)
{
    const int x = bx * bdx + tx, y = by * bdy + ty, w = gdx * bdx;
    const int at = y * w + x;
    out[2 * at + 0] = a[at] * (tx + 1) + ty * 1000 + bx * 100000 + by * 1000000;
    out[2 * at + 1] = (gdy * bdy - 1 - y) * w + (w - 1 - x) + bdx * bdy;
}

// Vector loads and stores of 64 and 128 bits, and four bytes of a word
// changed one by one. (A load through the read-only path, __ldg, is the
// LDG form half2_arith is refused for.)
struct Bytes4
{
    unsigned char v[4];
};
HD void vector_mem_body(int i, const float* a, const int* b, const unsigned* c, float* fo, int* io, unsigned* uo)
{
    float4 f = reinterpret_cast<const float4*>(a)[i];
    int2 n = reinterpret_cast<const int2*>(b)[i];
    f.x += f.w;
    f.y *= 2.0f;
    f.z -= f.x;
    reinterpret_cast<float4*>(fo)[i] = f;
    int4 m;
    m.x = n.x + n.y;
    m.y = n.x - n.y;
    m.z = n.x ^ i;
    m.w = n.y | i;
    reinterpret_cast<int4*>(io)[i] = m;
    const unsigned word = c[(i * 5) & 63];
    Bytes4 bytes;
    std::memcpy(&bytes, &word, 4);
    bytes.v[0] = (unsigned char)(bytes.v[0] + bytes.v[3]);
    bytes.v[2] = (unsigned char)(bytes.v[1] * 3);
    reinterpret_cast<int2*>(uo)[i] = make_int2((int)word, (int)(bytes.v[0] | bytes.v[1] << 8 | bytes.v[2] << 16 | bytes.v[3] << 24));
}

// 64-bit bit operations, 24-bit products, halving adds.
HD void bits64_body(int i, const long long* a, const long long* b, long long* out)
{
    const long long x = a[i], y = b[i];
    const unsigned long long ux = (unsigned long long)x;
    long long* o = out + 8 * i;
    o[0] = POPCLL(x);
    o[1] = CLZLL(x);
    o[2] = FFSLL(y);
    o[3] = (long long)BREVLL(ux);
    o[4] = MUL24((int)x, (int)y);
    o[5] = (long long)UMUL24((unsigned)x, (unsigned)y);
    o[6] = (long long)HADD((int)x, (int)y) * 3 + RHADD((int)x, (int)y);
    o[7] = (long long)UHADD((unsigned)x, (unsigned)y) * 5 + URHADD((unsigned)x, (unsigned)y);
}

// High halves of 64 x 64-bit products, signed and unsigned.
HD void mul64hi_body(int i, const long long* a, const long long* b, long long* out)
{
    out[2 * i + 0] = (long long)UMUL64HI((unsigned long long)a[i], (unsigned long long)b[i]);
    out[2 * i + 1] = MUL64HI(a[i], b[i]);
}

// ---- kernels and their host twins ----

#define PER_THREAD_KERNEL(name, params, args)                                                                          \
    extern "C" __global__ void name params                                                                              \
    {                                                                                                                  \
        const int i = blockIdx.x * blockDim.x + threadIdx.x;                                                           \
        name##_body args;                                                                                              \
    }

PER_THREAD_KERNEL(int_divmod, (const int* a, const int* b, int* out), (i, a, b, out))
PER_THREAD_KERNEL(int64_ops, (const long long* a, const long long* b, const int* s, long long* out), (i, a, b, s, out))
PER_THREAD_KERNEL(byte_half,
                  (const signed char* sb, const unsigned char* ub, const short* sh, const unsigned short* uh, int* out,
                   unsigned char* ob, short* oh),
                  (i, sb, ub, sh, uh, out, ob, oh))
PER_THREAD_KERNEL(int64_div, (const long long* a, const long long* b, long long* out), (i, a, b, out))
PER_THREAD_KERNEL(float_convert, (const float* a, const int* n, int* out, float* fout), (i, a, n, out, fout))
PER_THREAD_KERNEL(double_convert, (const float* a, const int* n, const double* d, float* fout, double* dout),
                  (i, a, n, d, fout, dout))
PER_THREAD_KERNEL(float_funcs, (const float* a, const float* b, float* out), (i, a, b, out))
PER_THREAD_KERNEL(float_sincos, (const float* b, float* out), (i, b, out))
PER_THREAD_KERNEL(bits64, (const long long* a, const long long* b, long long* out), (i, a, b, out))
PER_THREAD_KERNEL(mul64hi, (const long long* a, const long long* b, long long* out), (i, a, b, out))
PER_THREAD_KERNEL(float_round, (const float* a, const float* b, float* out), (i, a, b, out))
PER_THREAD_KERNEL(dot_bytes, (const int* a, const int* b, int* out), (i, a, b, out))
PER_THREAD_KERNEL(vector_mem, (const float* a, const int* b, const unsigned* c, float* fo, int* io, unsigned* uo),
                  (i, a, b, c, fo, io, uo))
extern "C" __global__ void grid2d(const int* a, int* out)
{
    grid2d_body(threadIdx.x, threadIdx.y, blockIdx.x, blockIdx.y, blockDim.x, blockDim.y, gridDim.x, gridDim.y, a, out);
}
PER_THREAD_KERNEL(bits_minmax, (const int* a, const int* b, int* out), (i, a, b, out))
PER_THREAD_KERNEL(loops, (const int* a, int* out), (i, a, out))
PER_THREAD_KERNEL(local_struct, (const int* idx, const Particle* in, int* out, Particle* pout),
                  (i, idx, in, out, pout))
PER_THREAD_KERNEL(pred_select, (const int* a, const float* f, int* out, float* fout), (i, a, f, out, fout))

// Bytes and half-words in shared memory: each thread stores its own, then
// reads its neighbours'.
HD void shared_narrow_store(int t, const int* a, unsigned char* sb, short* sh)
{
    sb[t] = (unsigned char)(a[t] * 7);
    sh[t] = (short)(a[t] >> 3);
}
HD void shared_narrow_read(int t, const unsigned char* sb, const short* sh, int* out)
{
    out[2 * t + 0] = sb[(t + 1) & 127] - (signed char)sb[(t + 77) & 127];
    out[2 * t + 1] = sh[127 - t] + (unsigned short)sh[(t * 3) & 127];
}
extern "C" __global__ void shared_narrow(const int* a, int* out)
{
    __shared__ unsigned char sb[128];
    __shared__ short sh[128];
    shared_narrow_store(threadIdx.x, a, sb, sh);
    __syncthreads();
    shared_narrow_read(threadIdx.x, sb, sh, out);
}

// Block of 128 with shared memory: each thread stores, the block
// synchronises, then each thread sums a window of its neighbours' values and
// the block reduces a tree.
constexpr int SharedBlock = 128;
HD void shared_tree_store(int t, int b, const int* a, int* sh) { sh[t] = a[b * SharedBlock + t] * 3 + t; }
HD void shared_tree_window(int t, const int* sh, int* win) { win[t] = sh[(t + 1) % SharedBlock] - sh[(t + 127) % SharedBlock] + sh[SharedBlock - 1 - t]; }
HD void shared_tree_step(int t, int stride, int* sh)
{
    if (t < stride)
        sh[t] += sh[t + stride];
}
HD void shared_tree_out(int t, int b, const int* sh, const int* win, int* out)
{
    out[b * SharedBlock + t] = win[t] + sh[0] * (t & 1);
}
extern "C" __global__ void shared_tree(const int* a, int* out)
{
    __shared__ int sh[SharedBlock];
    __shared__ int win[SharedBlock];
    const int t = threadIdx.x, b = blockIdx.x;
    shared_tree_store(t, b, a, sh);
    __syncthreads();
    shared_tree_window(t, sh, win);
    __syncthreads();
    for (int stride = SharedBlock / 2; stride > 0; stride >>= 1)
    {
        shared_tree_step(t, stride, sh);
        __syncthreads();
    }
    shared_tree_out(t, b, sh, win, out);
}

// Atomics on global memory: every result that does not depend on the order
// of the threads. Odd and even threads use separate counters (an address
// the same in the whole warp would let the compiler combine the warp's
// operations first). c: add, min, max; u: and, or, xor, unsigned min, max,
// add; f: float sum of small whole numbers (exact in any order); slots:
// exchange on one slot per thread; won: how many threads won a
// compare-and-swap on one of 8 slots.
HD void atomics_global_body(int i, const int* a, int* c, unsigned* u, float* f, int* slots, int* won, int* flag)
{
    const int x = a[i], h = i & 1;
    ATOMIC_ADD(&c[0 + h], x);
    ATOMIC_MIN(&c[2 + h], x);
    ATOMIC_MAX(&c[4 + h], x);
    ATOMIC_AND(&u[0 + h], (unsigned)x | 0x80000001u);
    ATOMIC_OR(&u[2 + h], 1u << (x & 31));
    ATOMIC_XOR(&u[4 + h], (unsigned)x);
    ATOMIC_MIN(&u[6 + h], (unsigned)x);
    ATOMIC_MAX(&u[8 + h], (unsigned)x);
    ATOMIC_ADD(&u[10 + h], 3u);
    ATOMIC_ADD(&f[h], (float)(x & 255));
    slots[i] = ATOMIC_EXCH(&slots[i], x) + 1;
    if (ATOMIC_CAS(&flag[i & 7], 0, i + 1) == 0)
        ATOMIC_ADD(&won[h], 1);
}
PER_THREAD_KERNEL(atomics_global, (const int* a, int* c, unsigned* u, float* f, int* slots, int* won, int* flag),
                  (i, a, c, u, f, slots, won, flag))

// The same atomics on shared memory (odd and even threads on separate
// words), then written out by the first threads.
HD void atomics_shared_init(int t, int* sc, unsigned* su, float* sf)
{
    if (t < 8)
    {
        sc[t] = (t >> 1) == 1 ? 0x7fffffff : ((t >> 1) == 2 ? (int)0x80000000 : 0);
        su[t] = (t >> 1) == 0 ? 0xffffffffu : 0u;
        sf[t] = 0.0f;
    }
}
HD void atomics_shared_work(int t, const int* a, int* sc, unsigned* su, float* sf)
{
    const int x = a[t], h = t & 1;
    ATOMIC_ADD(&sc[0 + h], x);
    ATOMIC_MIN(&sc[2 + h], x);
    ATOMIC_MAX(&sc[4 + h], x);
    ATOMIC_AND(&su[0 + h], (unsigned)x | 0xf0000000u);
    ATOMIC_OR(&su[2 + h], (unsigned)x & 0x0f0f0f0fu);
    ATOMIC_XOR(&su[4 + h], (unsigned)x * 3u);
    ATOMIC_ADD(&sf[t & 7], (float)(x & 63) * 0.5f);
    if (ATOMIC_CAS(&sc[6 + h], 0, t + 1) == 0)
        ATOMIC_ADD(&su[6 + h], 1u);
}
HD void atomics_shared_out(int t, const int* sc, const unsigned* su, const float* sf, int* out, float* fout)
{
    if (t < 8)
    {
        out[t] = sc[t] * (t >= 6 ? 0 : 1);
        out[8 + t] = (int)su[t];
        fout[t] = sf[t];
    }
}
extern "C" __global__ void atomics_shared(const int* a, int* out, float* fout)
{
    __shared__ int sc[8];
    __shared__ unsigned su[8];
    __shared__ float sf[8];
    const int t = threadIdx.x;
    atomics_shared_init(t, sc, su, sf);
    __syncthreads();
    atomics_shared_work(t, a, sc, su, sf);
    __syncthreads();
    atomics_shared_out(t, sc, su, sf, out, fout);
}

#ifndef __CUDA_ARCH__
// Host: `families <kernel> <dir> <threads>` reads each parameter buffer from
// <dir>/<name>.bin, runs the kernel's body per thread and writes the
// buffers back.
namespace
{
std::string Dir;
template <class T> std::vector<T> Load(const char* name)
{
    std::vector<T> v;
    FILE* f = fopen((Dir + "/" + name + ".bin").c_str(), "rb");
    if (!f)
    {
        fprintf(stderr, "missing %s\n", name);
        exit(1);
    }
    fseek(f, 0, SEEK_END);
    v.resize(ftell(f) / sizeof(T));
    fseek(f, 0, SEEK_SET);
    if (fread(v.data(), sizeof(T), v.size(), f) != v.size())
        exit(1);
    fclose(f);
    return v;
}
template <class T> void Save(const char* name, const std::vector<T>& v)
{
    FILE* f = fopen((Dir + "/" + name + ".bin").c_str(), "wb");
    fwrite(v.data(), sizeof(T), v.size(), f);
    fclose(f);
}
// Kernels that read 64-bit a and b and write 64-bit out.
void RunOnPairs(void (*body)(int, const long long*, const long long*, long long*), int n)
{
    auto a = Load<long long>("a"), b = Load<long long>("b"), out = Load<long long>("out");
    for (int i = 0; i < n; ++i)
        body(i, a.data(), b.data(), out.data());
    Save("out", out);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string k = argv[1];
    Dir = argv[2];
    const int n = atoi(argv[3]);
#define RUN(...)                                                                                                       \
    for (int i = 0; i < n; ++i)                                                                                        \
    __VA_ARGS__
    if (k == "int_divmod")
    {
        auto a = Load<int>("a"), b = Load<int>("b"), out = Load<int>("out");
        RUN(int_divmod_body(i, a.data(), b.data(), out.data()));
        Save("out", out);
    }
    else if (k == "int64_ops")
    {
        auto a = Load<long long>("a"), b = Load<long long>("b"), out = Load<long long>("out");
        auto s = Load<int>("s");
        RUN(int64_ops_body(i, a.data(), b.data(), s.data(), out.data()));
        Save("out", out);
    }
    else if (k == "byte_half")
    {
        auto sb = Load<signed char>("sb");
        auto ub = Load<unsigned char>("ub"), ob = Load<unsigned char>("ob");
        auto sh = Load<short>("sh"), oh = Load<short>("oh");
        auto uh = Load<unsigned short>("uh");
        auto out = Load<int>("out");
        RUN(byte_half_body(i, sb.data(), ub.data(), sh.data(), uh.data(), out.data(), ob.data(), oh.data()));
        Save("out", out);
        Save("ob", ob);
        Save("oh", oh);
    }
    else if (k == "int64_div")
        RunOnPairs(int64_div_body, n);
    else if (k == "float_convert")
    {
        auto a = Load<float>("a"), fout = Load<float>("fout");
        auto nn = Load<int>("n"), out = Load<int>("out");
        RUN(float_convert_body(i, a.data(), nn.data(), out.data(), fout.data()));
        Save("out", out);
        Save("fout", fout);
    }
    else if (k == "double_convert")
    {
        auto a = Load<float>("a"), fout = Load<float>("fout");
        auto nn = Load<int>("n");
        auto d = Load<double>("d"), dout = Load<double>("dout");
        RUN(double_convert_body(i, a.data(), nn.data(), d.data(), fout.data(), dout.data()));
        Save("fout", fout);
        Save("dout", dout);
    }
    else if (k == "bits64")
        RunOnPairs(bits64_body, n);
    else if (k == "mul64hi")
        RunOnPairs(mul64hi_body, n);
    else if (k == "shared_narrow")
    {
        auto a = Load<int>("a"), out = Load<int>("out");
        unsigned char sb[128];
        short sh[128];
        RUN(shared_narrow_store(i, a.data(), sb, sh));
        RUN(shared_narrow_read(i, sb, sh, out.data()));
        Save("out", out);
    }
    else if (k == "float_round")
    {
        auto a = Load<float>("a"), b = Load<float>("b"), out = Load<float>("out");
        RUN(float_round_body(i, a.data(), b.data(), out.data()));
        Save("out", out);
    }
    else if (k == "dot_bytes")
    {
        auto a = Load<int>("a"), b = Load<int>("b"), out = Load<int>("out");
        RUN(dot_bytes_body(i, a.data(), b.data(), out.data()));
        Save("out", out);
    }
    else if (k == "vector_mem")
    {
        auto a = Load<float>("a"), fo = Load<float>("fo");
        auto b = Load<int>("b"), io = Load<int>("io");
        auto c = Load<unsigned>("c"), uo = Load<unsigned>("uo");
        RUN(vector_mem_body(i, a.data(), b.data(), c.data(), fo.data(), io.data(), uo.data()));
        Save("fo", fo);
        Save("io", io);
        Save("uo", uo);
    }
    else if (k == "grid2d")
    {
        // Blocks of 16 x 4 in a grid of 2 x 3.
        auto a = Load<int>("a"), out = Load<int>("out");
        for (int by = 0; by < 3; ++by)
            for (int bx = 0; bx < 2; ++bx)
                for (int ty = 0; ty < 4; ++ty)
                    for (int tx = 0; tx < 16; ++tx)
                        grid2d_body(tx, ty, bx, by, 16, 4, 2, 3, a.data(), out.data());
        Save("out", out);
    }
    else if (k == "float_sincos")
    {
        auto b = Load<float>("b"), out = Load<float>("out");
        RUN(float_sincos_body(i, b.data(), out.data()));
        Save("out", out);
    }
    else if (k == "float_funcs")
    {
        auto a = Load<float>("a"), b = Load<float>("b"), out = Load<float>("out");
        RUN(float_funcs_body(i, a.data(), b.data(), out.data()));
        Save("out", out);
    }
    else if (k == "bits_minmax")
    {
        auto a = Load<int>("a"), b = Load<int>("b"), out = Load<int>("out");
        RUN(bits_minmax_body(i, a.data(), b.data(), out.data()));
        Save("out", out);
    }
    else if (k == "loops")
    {
        auto a = Load<int>("a"), out = Load<int>("out");
        RUN(loops_body(i, a.data(), out.data()));
        Save("out", out);
    }
    else if (k == "local_struct")
    {
        auto idx = Load<int>("idx"), out = Load<int>("out");
        auto in = Load<Particle>("in"), pout = Load<Particle>("pout");
        RUN(local_struct_body(i, idx.data(), in.data(), out.data(), pout.data()));
        Save("out", out);
        Save("pout", pout);
    }
    else if (k == "pred_select")
    {
        auto a = Load<int>("a"), out = Load<int>("out");
        auto f = Load<float>("f"), fout = Load<float>("fout");
        RUN(pred_select_body(i, a.data(), f.data(), out.data(), fout.data()));
        Save("out", out);
        Save("fout", fout);
    }
    else if (k == "shared_tree")
    {
        auto a = Load<int>("a"), out = Load<int>("out");
        for (int b = 0; b < n / SharedBlock; ++b)
        {
            int sh[SharedBlock], win[SharedBlock];
            for (int t = 0; t < SharedBlock; ++t)
                shared_tree_store(t, b, a.data(), sh);
            for (int t = 0; t < SharedBlock; ++t)
                shared_tree_window(t, sh, win);
            for (int stride = SharedBlock / 2; stride > 0; stride >>= 1)
                for (int t = 0; t < SharedBlock; ++t)
                    shared_tree_step(t, stride, sh);
            for (int t = 0; t < SharedBlock; ++t)
                shared_tree_out(t, b, sh, win, out.data());
        }
        Save("out", out);
    }
    else if (k == "atomics_global")
    {
        auto a = Load<int>("a"), c = Load<int>("c"), slots = Load<int>("slots"), won = Load<int>("won");
        auto flag = Load<int>("flag");
        auto u = Load<unsigned>("u");
        auto f = Load<float>("f");
        RUN(atomics_global_body(i, a.data(), c.data(), u.data(), f.data(), slots.data(), won.data(), flag.data()));
        Save("c", c);
        Save("u", u);
        Save("f", f);
        Save("slots", slots);
        Save("won", won);
        Save("flag", flag);
    }
    else if (k == "atomics_shared")
    {
        auto a = Load<int>("a"), out = Load<int>("out");
        auto fout = Load<float>("fout");
        int sc[8];
        unsigned su[8];
        float sf[8];
        RUN(atomics_shared_init(i, sc, su, sf));
        RUN(atomics_shared_work(i, a.data(), sc, su, sf));
        RUN(atomics_shared_out(i, sc, su, sf, out.data(), fout.data()));
        Save("out", out);
        Save("fout", fout);
    }
    else
        return 3;
    return 0;
}
#endif
