// sm86 kernels over a broad set of instruction families, built with
// `nvcc -cubin -arch=sm_86 -O3` (see build_families.py). Each kernel's work
// is a __host__ __device__ body: the kernel runs it per thread, and the host
// program below runs the same body per thread (phase by phase where the
// kernel synchronises its block) to produce the expected results.
//
// Device intrinsics have no host form; the host twins below follow their
// documented results (those idioms.cu uses too are in sm86_host.h). The fast
// approximations
// (__expf, __logf, __log2f, __sinf, __cosf, rsqrtf, __fdividef) differ from
// the host's exact functions by a few units in the last place, which the
// comparison tolerances cover.
#include "sm86_host.h"

#include <cuda_fp16.h>
#include <cfenv>

#ifdef __CUDA_ARCH__
#define UMULHI(x, y) __umulhi(x, y)
#define MULHI(x, y) __mulhi(x, y)
#define SATURATE(x) __saturatef(x)
#define I2F_RN(x) __int2float_rn(x)
#define I2F_RZ(x) __int2float_rz(x)
#define I2F_RU(x) __int2float_ru(x)
#define U2F_RD(x) __uint2float_rd(x)
#define U2F_RZ(x) __uint2float_rz(x)
#define DOUBLE_HI(x) __double2hiint(x)
#define DOUBLE_LO(x) __double2loint(x)
#define ABS(x) abs(x)
#define FUNNEL_L(lo, hi, s) __funnelshift_l(lo, hi, s)
#define FUNNEL_R(lo, hi, s) __funnelshift_r(lo, hi, s)
#define FAST_LOG2(x) __log2f(x)
#define HADD2(x, y) __hadd2(x, y)
#define HSUB2(x, y) __hsub2(x, y)
#define HMUL2(x, y) __hmul2(x, y)
#define HFMA2(x, y, z) __hfma2(x, y, z)
#define HLT(x, y) __hlt(x, y)
#define HGT(x, y) __hgt(x, y)
#define HEQ(x, y) __heq(x, y)
#define HGE(x, y) __hge(x, y)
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
#else
#define UMULHI(x, y) ((unsigned)(((unsigned long long)(x) * (y)) >> 32))
#define MULHI(x, y) ((int)(((long long)(x) * (y)) >> 32))
static inline float SATURATE(float x) { return std::isnan(x) ? 0.0f : fminf(fmaxf(x, 0.0f), 1.0f); }
#define I2F_RN(x) ((float)(x))
// An integer converted to float in a given rounding mode.
template <class T> float ConvertedRounded(int mode, T x)
{
    volatile T v = x;
    const int old = fegetround();
    fesetround(mode);
    volatile float r = (float)v;
    fesetround(old);
    return r;
}
#define I2F_RZ(x) ConvertedRounded<int>(FE_TOWARDZERO, x)
#define I2F_RU(x) ConvertedRounded<int>(FE_UPWARD, x)
#define U2F_RD(x) ConvertedRounded<unsigned>(FE_DOWNWARD, x)
#define U2F_RZ(x) ConvertedRounded<unsigned>(FE_TOWARDZERO, x)
static inline unsigned long long DoubleBits(double x)
{
    unsigned long long u;
    std::memcpy(&u, &x, 8);
    return u;
}
#define DOUBLE_HI(x) ((int)(DoubleBits(x) >> 32))
#define DOUBLE_LO(x) ((int)DoubleBits(x))
#define ABS(x) ((int)((x) < 0 ? 0u - (unsigned)(x) : (unsigned)(x)))
#define FUNNEL_L(lo, hi, s) ((unsigned)((FunnelPair(lo, hi) << ((s) & 31)) >> 32))
#define FUNNEL_R(lo, hi, s) ((unsigned)(FunnelPair(lo, hi) >> ((s) & 31)))
#define FAST_LOG2(x) log2f(x)
// Half-precision operations: exact in double for the inputs the kernels
// get, then rounded once to half.
static inline __half2 HalfPair(double lo, double hi) { return __halves2half2(__double2half(lo), __double2half(hi)); }
static inline __half2 HADD2(__half2 x, __half2 y)
{
    return HalfPair((double)__low2float(x) + __low2float(y), (double)__high2float(x) + __high2float(y));
}
static inline __half2 HSUB2(__half2 x, __half2 y)
{
    return HalfPair((double)__low2float(x) - __low2float(y), (double)__high2float(x) - __high2float(y));
}
static inline __half2 HMUL2(__half2 x, __half2 y)
{
    return HalfPair((double)__low2float(x) * __low2float(y), (double)__high2float(x) * __high2float(y));
}
static inline __half2 HFMA2(__half2 x, __half2 y, __half2 z)
{
    return HalfPair((double)__low2float(x) * __low2float(y) + __low2float(z),
                    (double)__high2float(x) * __high2float(y) + __high2float(z));
}
#define HLT(x, y) (__half2float(x) < __half2float(y))
#define HGT(x, y) (__half2float(x) > __half2float(y))
#define HEQ(x, y) (__half2float(x) == __half2float(y))
#define HGE(x, y) (__half2float(x) >= __half2float(y))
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

// ---- parameters passed by value ----

// The sign of a zero (1 for -0.0, 0 for +0.0), 2 for any other value: the
// comparison of results takes the two zeros as equal.
HD int ZeroSign(float r) { return r == 0.0f ? (int)(AS_UINT(r) >> 31) : 2; }

// Float parameters as operands of per-thread arithmetic: a (1.75) and b
// (-2.5) in additions, products, fused multiply-adds, minimum and maximum,
// compares giving a float, a mask or a predicate, and selects; z (-0.0) in
// an addition and a product whose signs of zero are checked; q (NaN) in a
// maximum and in compares. Literals beside them for the immediate forms.
// The fused multiply-adds go to fused, the last buffer compared: their
// single rounding shows where the product is inexact (thread 7's
// fmaf(y, 0.75f, a) has a product halfway between two floats).
HD void scalar_float_body(int i, float a, const float* xs, const float* ys, float b, float z, float q, float* out,
                          int* iout, float* fused)
{
    const float x = xs[i], y = ys[i];
    float* o = out + 16 * i;
    int* io = iout + 8 * i;
    const float sum = x + z, product = y * z, scaled = x * b;
    o[0] = x + a;
    o[1] = (x - b) * a;
    o[2] = y < x ? 1.0f : 0.0f;
    o[3] = x - y;
    o[4] = fminf(x, a);
    o[5] = fmaxf(x, q);
    o[6] = fmaxf(fminf(y, 4.0f), -4.0f);
    o[7] = x < a ? 1.0f : 0.0f;
    o[8] = !(x < b) ? 1.0f : 0.0f;
    o[9] = x > y ? a : b;
    o[10] = sum;
    o[11] = scaled;
    o[12] = fminf(x, y);
    o[13] = x * 0.375f;
    o[14] = x > 1.0f ? 1.0f : 0.0f;
    o[15] = product;
    io[0] = x < a ? -1 : 0;
    io[1] = x != q;
    io[2] = x >= z && y <= a;
    io[3] = x == z ? 7 : 9;
    io[4] = x * a > b;
    io[5] = !(x <= y) + 2 * (y >= b);
    io[6] = ZeroSign(sum) + 3 * ZeroSign(product) + 9 * ZeroSign(scaled);
    io[7] = x < y ? (x > z ? 1 : 2) : (x != x ? 3 : 4);
    float* f = fused + 4 * i;
    f[0] = fmaf(x, a, b);
    f[1] = fmaf(x, y, a);
    f[2] = fmaf(y, 0.75f, a);
    f[3] = fmaf(x, b, 2.5f);
}

// Integer parameters as operands of per-thread arithmetic: k (negative) and
// m (unsigned, above 2^31) in sums, products, minimum and maximum, logic,
// byte permutes, high products and selects; s (37) as a byte selector and
// as a funnel shift, which takes it modulo 32; the bits of the double d.
// The per-thread shifts y run past 32, where the clamping funnel shift
// stops.
HD void scalar_int_body(int i, const int* xs, const int* ys, int k, unsigned m, int s, double d, int* out)
{
    const int x = xs[i], y = ys[i];
    const unsigned ux = (unsigned)x, uy = (unsigned)y, uk = (unsigned)k;
    int* o = out + 20 * i;
    o[0] = (int)(ux + uk + uy);
    o[1] = (int)(ux * uk + m);
    o[2] = min(x, k);
    o[3] = (int)max(ux, m);
    o[4] = (int)((unsigned)ABS(k) * uy);
    o[5] = (x & (int)m) | y;
    o[6] = (int)BYTE_PERM(ux, uy, (unsigned)s);
    o[7] = (int)BYTE_PERM(ux, m, 0x7531u);
    o[8] = (int)BYTE_PERM(ux, 0x89abcdefu, uy & 0x7777u);
    o[9] = (int)FUNNEL_L(ux, uy, (unsigned)s);
    o[10] = (int)FUNNEL_R(ux, uk, uy);
    o[11] = (int)FUNNEL_LC(ux, 0x12345678u, uy);
    o[12] = x < k ? y : (int)m;
    o[13] = (int)UMULHI(ux, m);
    o[14] = MULHI(x, k);
    o[15] = (int)(ux - uy + uk);
    o[16] = x ^ k ^ (y & 0xf0f0);
    o[17] = DOUBLE_HI(d) ^ x;
    o[18] = (int)((unsigned)DOUBLE_LO(d) + uy);
    o[19] = ((int)(ux << 19) >> 25) + (x < y) - (y >= k);
}

// Loops whose counter j the whole block shares: j and what is computed from
// it and the parameters n (the trip count), k, m and s live in uniform
// registers, computed by the uniform datapath, and join the per-thread
// values as uniform operands (the compiler unrolls each loop by four, with
// a remainder for n = 9). The floats of the second half are built from the
// bits of uniform values; the loops with fused multiply-adds write fused,
// the last buffer compared.
HD void uniform_loops_body(int i, const int* xs, int n, int k, unsigned m, int s, int* out, float* fout,
                           float* fused)
{
    const int x = xs[i];
    const unsigned ux = (unsigned)x, uk = (unsigned)k, us = (unsigned)s;
    unsigned a[8];
    for (int l = 0; l < 8; ++l)
        a[l] = ux;
    for (int j = 0; j < n; ++j)
    {
        const unsigned u = j * uk + m;
        a[0] = a[0] * u + (unsigned)min((int)a[0], (int)u) + (a[0] & u);
    }
    for (int j = 0; j < n; ++j)
        a[1] = BYTE_PERM(a[1], ux, (j ^ m) & 0x3377u) + (unsigned)max((int)a[1], j > s ? j : s);
    for (int j = 0; j < n; ++j)
        a[2] = FUNNEL_L(a[2], ux, FUNNEL_L(m, m, 3u * j)) + (unsigned)ABS((int)(j * uk - 1000u));
    for (int j = 0; j < n; ++j)
        a[3] = a[3] * 3u + (unsigned)POPC(m >> j) + (unsigned)CLZ((int)(j * uk)) * a[3] +
               (unsigned)POPC(j * 0x1234567u);
    for (int j = 0; j < n; ++j)
        a[4] = (a[4] ^ BREV(j + m)) + BYTE_PERM((unsigned)j, m, 0x3715u);
    for (int j = 0; j < n; ++j)
        a[5] += (j == 2) + ((int)(j * uk) < 0) * 2u + (unsigned)MULHI(j << 20, k);
    for (int j = 0; j < n; ++j)
        a[6] = a[6] + BYTE_PERM((unsigned)j, m, us) * a[6] + (j > 3 ? j : 5);
    for (int j = 0; j < n; ++j)
        a[7] = ((int)a[7] > j ? j * uk : a[7]) + (unsigned)ABS((int)(a[7] - j * us));
    for (int l = 0; l < 8; ++l)
        out[8 * i + l] = (int)a[l];

    const float fx = (float)x * 0.001f;
    float f[5];
    for (int l = 0; l < 5; ++l)
        f[l] = fx;
    for (int j = 0; j < n; ++j)
        f[0] = f[0] + (float)(int)(j * uk) + (float)F2I_RZ(AS_FLOAT(0x40000000u + ((unsigned)j << 20)));
    for (int j = 0; j < n; ++j)
        f[1] = f[1] + AS_FLOAT(0x3f000000u + (((j ^ k) & 63u) << 18));
    for (int j = 0; j < n; ++j)
    {
        const float u = AS_FLOAT(0x3f800000u + (((j * uk) & 0x7ffu) << 12));
        f[2] = fmaf(f[2], u, fx) + fminf(f[2], u);
    }
    for (int j = 0; j < n; ++j)
    {
        const float u = AS_FLOAT(0x3f000000u + (((j ^ m) & 63u) << 16));
        f[3] = fmaf(f[3], u, f[3] < u ? 1.0f : 0.5f);
    }
    for (int j = 0; j < n; ++j)
    {
        const float u = AS_FLOAT(0x3f000000u + ((j + us) << 18));
        f[4] = fmaf(f[4], u, f[4] != u ? 1.0f : 0.0f);
    }
    fout[2 * i + 0] = f[0];
    fout[2 * i + 1] = f[1];
    for (int l = 0; l < 3; ++l)
        fused[3 * i + l] = f[2 + l];
}

// 64-bit products on the uniform datapath: the loop counter times a signed
// and an unsigned literal, with no addend, joined to per-thread values.
HD void uniform_wide_body(int i, const int* xs, int n, long long* out)
{
    unsigned long long a0 = (unsigned long long)(long long)xs[i], a1 = a0;
    for (int j = 0; j < n; ++j)
        a0 = (a0 ^ (unsigned long long)((long long)j * -987654321)) + (a0 >> 3);
    for (int j = 0; j < n; ++j)
        a1 = a1 * 3u + (unsigned long long)(unsigned)j * 0xfedcba98u;
    out[2 * i + 0] = (long long)a0;
    out[2 * i + 1] = (long long)a1;
}

// Conversions and roundings of parameters read straight from the constant
// bank. The floats p: a tie (2.5), a negative half (-0.5, rounded to -0.0
// or -1), NaN, infinity, beyond the int range (-3e9) and beyond the
// unsigned range (5e9). The integers: INT_MIN, 2^24 + 1 and 2^24 + 3 (no
// float has them: rounding up and toward zero differ from rounding to
// nearest) and 0xffffffff; their conversions to float go to ifout, the last
// buffer compared. Floats packed into half pairs, from a parameter, a
// literal and registers.
HD void param_convert_one(float p, int* o, float* f, float* approx)
{
    o[0] = F2I_RZ(p);
    o[1] = F2I_RN(p);
    o[2] = (int)F2U_RD(p);
    o[3] = F2I_RU(p);
    f[0] = truncf(p);
    f[1] = floorf(p);
    f[2] = rintf(p);
    f[3] = ceilf(p);
    f[4] = sqrtf(p);
    o[4] = ZeroSign(f[0]) + 3 * ZeroSign(f[2]) + 9 * ZeroSign(f[3]);
    approx[0] = RSQRT(p);
    approx[1] = FAST_LOG2(p);
}
HD void param_convert_body(int i, float p0, float p1, float p2, float p3, float p4, float p5, int n0, int n1, int n2,
                           unsigned u0, const float* xs, int* out, float* fout, float* aout, __half2* hout,
                           float* ifout)
{
    const float x = xs[i];
    const float p[6] = {p0, p1, p2, p3, p4, p5};
    for (int j = 0; j < 6; ++j)
        param_convert_one(p[j], out + 30 * i + 5 * j, fout + 30 * i + 5 * j, aout + 12 * i + 2 * j);
    hout[3 * i + 0] = __floats2half2_rn(x, p0);
    hout[3 * i + 1] = __floats2half2_rn(x, 1.5f);
    hout[3 * i + 2] = __floats2half2_rn(p1, p3);
    float* f = ifout + 8 * i;
    f[0] = (float)n0;
    f[1] = (float)n2;
    f[2] = (float)u0;
    f[3] = I2F_RU(n1);
    f[4] = I2F_RZ(n2);
    f[5] = U2F_RD(u0);
    f[6] = U2F_RZ(u0);
    f[7] = U2F_RZ((unsigned)n2);
}

// Half2 arithmetic with a __half2 parameter h (a constant-bank operand) and
// with literal pairs (immediate operands): sums, products, fused
// multiply-adds with the parameter or the literal in each position, minimum
// and maximum (NaN gives the other operand), and compares of single halves.
// The inputs hold NaN, infinities, -0.0, 65504 and subnormals.
HD void half2_param_body(int i, const __half2* hs, __half2 h, float a, __half2* out, int* iout)
{
    const __half2 v = hs[i], w = hs[(i + 1) & 63];
    __half2* o = out + 12 * i;
    o[0] = HADD2(v, h);
    o[1] = HMUL2(v, h);
    o[2] = HFMA2(v, h, w);
    o[3] = HFMA2(v, w, h);
    o[4] = HADD2(v, __floats2half2_rn(1.5f, -2.0f));
    o[5] = HMUL2(v, __floats2half2_rn(0.25f, 3.0f));
    o[6] = HFMA2(v, __floats2half2_rn(0.5f, 0.5f), w);
    o[7] = HFMA2(v, w, __floats2half2_rn(-1.0f, 2.0f));
    o[8] = __hmin2(v, w);
    o[9] = __hmax2(v, __floats2half2_rn(0.0f, 1.0f));
    o[10] = HSUB2(h, v);
    o[11] = __floats2half2_rn(a, (float)i);
    const __half vl = __low2half(v), vh = __high2half(v), wl = __low2half(w), wh = __high2half(w);
    iout[2 * i + 0] = HLT(vl, wl) + 2 * HGT(vh, __float2half_rn(0.5f)) + 4 * HEQ(vl, vh);
    iout[2 * i + 1] = HGE(wh, vl) + 2 * HLT(wl, __float2half_rn(-1.0f));
}

// ---- kernels and their host twins ----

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
PER_THREAD_KERNEL(scalar_float,
                  (float a, const float* xs, const float* ys, float b, float z, float q, float* out, int* iout,
                   float* fused),
                  (i, a, xs, ys, b, z, q, out, iout, fused))
PER_THREAD_KERNEL(scalar_int, (const int* xs, const int* ys, int k, unsigned m, int s, double d, int* out),
                  (i, xs, ys, k, m, s, d, out))
PER_THREAD_KERNEL(param_convert,
                  (float p0, float p1, float p2, float p3, float p4, float p5, int n0, int n1, int n2, unsigned u0,
                   const float* xs, int* out, float* fout, float* aout, __half2* hout, float* ifout),
                  (i, p0, p1, p2, p3, p4, p5, n0, n1, n2, u0, xs, out, fout, aout, hout, ifout))
PER_THREAD_KERNEL(uniform_wide, (const int* xs, int n, long long* out), (i, xs, n, out))
PER_THREAD_KERNEL(half2_param, (const __half2* hs, __half2 h, float a, __half2* out, int* iout),
                  (i, hs, h, a, out, iout))
PER_THREAD_KERNEL(uniform_loops,
                  (const int* xs, int n, int k, unsigned m, int s, int* out, float* fout, float* fused),
                  (i, xs, n, k, m, s, out, fout, fused))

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

// ---- uniform operands, indexed parameters, cache policies and warp exchanges ----

#ifdef __CUDA_ARCH__
// A loop the compiler keeps rolled: its counter, and what is linear in it,
// stay in uniform registers.
#define ROLLED _Pragma("unroll 1")
#define FMUL_RN(x, y) __fmul_rn(x, y)
__device__ __forceinline__ unsigned PRMT(unsigned x, unsigned y, unsigned s)
{
    unsigned r;
    asm("prmt.b32 %0, %1, %2, %3;" : "=r"(r) : "r"(x), "r"(y), "r"(s));
    return r;
}
__device__ __forceinline__ int BFE_S(int x, unsigned position, unsigned width)
{
    int r;
    asm("bfe.s32 %0, %1, %2, %3;" : "=r"(r) : "r"(x), "r"(position), "r"(width));
    return r;
}
__device__ __forceinline__ float RCP_APPROX(float x)
{
    float r;
    asm("rcp.approx.ftz.f32 %0, %1;" : "=f"(r) : "f"(x));
    return r;
}
__device__ __forceinline__ float EX2_APPROX(float x)
{
    float r;
    asm("ex2.approx.ftz.f32 %0, %1;" : "=f"(r) : "f"(x));
    return r;
}
// A load with an L2 policy made from a per-thread fraction: the policy is a
// 64-bit register value the load takes as a uniform operand. (Policies need
// sm_80; the device pass of the host build, for an older default target,
// loads plainly.)
__device__ __forceinline__ int LOAD_EVICT_LAST(const int* p, float fraction)
{
    int r;
#if __CUDA_ARCH__ >= 800
    unsigned long long policy;
    asm volatile("createpolicy.fractional.L2::evict_last.b64 %0, %1;" : "=l"(policy) : "f"(fraction));
    asm volatile("ld.global.L2::cache_hint.b32 %0, [%1], %2;" : "=r"(r) : "l"(p), "l"(policy) : "memory");
#else
    r = *p;
#endif
    return r;
}
__device__ __forceinline__ int LOAD_MMIO(const int* p)
{
    int r;
    asm volatile("ld.global.mmio.relaxed.sys.b32 %0, [%1];" : "=r"(r) : "l"(p) : "memory");
    return r;
}
__device__ __forceinline__ void STORE_MMIO(int* p, int v)
{
    asm volatile("st.global.mmio.relaxed.sys.b32 [%0], %1;" ::"l"(p), "r"(v) : "memory");
}
// Warp exchanges of v[i] (every lane of the warp takes part): shuffles whose
// lane or distance b and clamp word c (clamp in bits 0-4, segment mask in
// bits 8-12) are registers, and matches of all lanes.
__device__ __forceinline__ int SHFL_IDX_C(const int* v, int i, int b, int c)
{
    int r;
    asm volatile("shfl.sync.idx.b32 %0, %1, %2, %3, 0xffffffff;" : "=r"(r) : "r"(v[i]), "r"(b), "r"(c));
    return r;
}
__device__ __forceinline__ int SHFL_DOWN_C(const int* v, int i, int b, int c)
{
    int r;
    asm volatile("shfl.sync.down.b32 %0, %1, %2, %3, 0xffffffff;" : "=r"(r) : "r"(v[i]), "r"(b), "r"(c));
    return r;
}
__device__ __forceinline__ int SHFL_BFLY_C(const int* v, int i, int b, int c)
{
    int r;
    asm volatile("shfl.sync.bfly.b32 %0, %1, %2, %3, 0xffffffff;" : "=r"(r) : "r"(v[i]), "r"(b), "r"(c));
    return r;
}
template <class T> __device__ __forceinline__ unsigned MATCH_ALL(const T* v, int i, int* all)
{
    return __match_all_sync(0xffffffffu, v[i], all);
}
template <class T> __device__ __forceinline__ unsigned MATCH_ANY(const T* v, int i)
{
    return __match_any_sync(0xffffffffu, v[i]);
}
// Row r of matrix q of the tile below starts at row (8q + r) * 5 + 3 (mod
// 32) of it: the address lane 8q + r gives an ldmatrix.
__device__ __forceinline__ unsigned TileRow(const unsigned short* tile, int lane)
{
    return (unsigned)__cvta_generic_to_shared(tile + 8 * ((lane * 5 + 3) & 31));
}
__device__ __forceinline__ void LDSM_X1(const unsigned short* tile, int lane, unsigned* r)
{
    asm volatile("ldmatrix.sync.aligned.m8n8.x1.shared.b16 {%0}, [%1];" : "=r"(r[0]) : "r"(TileRow(tile, lane)));
}
__device__ __forceinline__ void LDSM_X2(const unsigned short* tile, int lane, unsigned* r)
{
    asm volatile("ldmatrix.sync.aligned.m8n8.x2.shared.b16 {%0, %1}, [%2];"
                 : "=r"(r[0]), "=r"(r[1])
                 : "r"(TileRow(tile, lane)));
}
__device__ __forceinline__ void LDSM_X4(const unsigned short* tile, int lane, unsigned* r)
{
    asm volatile("ldmatrix.sync.aligned.m8n8.x4.shared.b16 {%0, %1, %2, %3}, [%4];"
                 : "=r"(r[0]), "=r"(r[1]), "=r"(r[2]), "=r"(r[3])
                 : "r"(TileRow(tile, lane)));
}
__device__ __forceinline__ void LDSM_X2_TRANS(const unsigned short* tile, int lane, unsigned* r)
{
    asm volatile("ldmatrix.sync.aligned.m8n8.x2.trans.shared.b16 {%0, %1}, [%2];"
                 : "=r"(r[0]), "=r"(r[1])
                 : "r"(TileRow(tile, lane)));
}
__device__ __forceinline__ void LDSM_X4_TRANS(const unsigned short* tile, int lane, unsigned* r)
{
    asm volatile("ldmatrix.sync.aligned.m8n8.x4.trans.shared.b16 {%0, %1, %2, %3}, [%4];"
                 : "=r"(r[0]), "=r"(r[1]), "=r"(r[2]), "=r"(r[3])
                 : "r"(TileRow(tile, lane)));
}
#else
#define ROLLED
#define FMUL_RN(x, y) ((x) * (y))
// A byte permute: each selector nibble picks one of the eight bytes of y:x
// (bits 0-2) and, with bit 3, replicates that byte's sign bit instead.
static inline unsigned PRMT(unsigned x, unsigned y, unsigned s)
{
    const unsigned long long v = (unsigned long long)y << 32 | x;
    unsigned r = 0;
    for (int k = 0; k < 4; ++k)
    {
        const unsigned nibble = s >> (4 * k) & 15;
        unsigned byte = (unsigned)(v >> (8 * (nibble & 7))) & 0xff;
        if (nibble & 8)
            byte = byte & 0x80 ? 0xff : 0;
        r |= byte << (8 * k);
    }
    return r;
}
// Bits position .. position + width - 1 of x, sign-extended (a field inside
// the word, of at least one bit).
static inline int BFE_S(int x, unsigned position, unsigned width)
{
    return (int)((unsigned)x << (32 - position - width)) >> (32 - width);
}
#define RCP_APPROX(x) (1.0f / (x))
#define EX2_APPROX(x) exp2f(x)
#define LOAD_EVICT_LAST(p, fraction) (*(p))
#define LOAD_MMIO(p) (*(p))
#define STORE_MMIO(p, v) (*(p) = (v))
// The shuffles as the warp computes them, from the values of every lane.
static inline int ShuffleClamped(const int* v, int i, int b, int c, int mode)
{
    const int lane = i & 31, segment = c >> 8 & 31;
    const int minLane = lane & segment, maxLane = minLane | (c & 31 & ~segment);
    b &= 31;
    const int source = mode == 0 ? minLane | (b & ~segment) : mode == 1 ? lane + b : lane ^ b;
    return v[(i & ~31) + (source <= maxLane ? source : lane)];
}
#define SHFL_IDX_C(v, i, b, c) ShuffleClamped(v, i, b, c, 0)
#define SHFL_DOWN_C(v, i, b, c) ShuffleClamped(v, i, b, c, 1)
#define SHFL_BFLY_C(v, i, b, c) ShuffleClamped(v, i, b, c, 2)
template <class T> unsigned MATCH_ALL(const T* v, int i, int* all)
{
    const T* warp = v + (i & ~31);
    for (int k = 0; k < 32; ++k)
        if (warp[k] != v[i])
        {
            *all = 0;
            return 0;
        }
    *all = 1;
    return 0xffffffffu;
}
template <class T> unsigned MATCH_ANY(const T* v, int i)
{
    const T* warp = v + (i & ~31);
    unsigned mask = 0;
    for (int k = 0; k < 32; ++k)
        mask |= (warp[k] == v[i] ? 1u : 0u) << k;
    return mask;
}
// The ldmatrix of count matrices: lane t receives from matrix q the halves
// at columns 2 (t % 4) and 2 (t % 4) + 1 of row t / 4; transposed, the
// halves at column t / 4 of rows 2 (t % 4) and 2 (t % 4) + 1.
static inline void Ldsm(const unsigned short* tile, int lane, unsigned* r, int count, bool transposed)
{
    const int t = lane & 31;
    for (int q = 0; q < count; ++q)
    {
        const auto row = [&](int k) { return tile + 8 * (((8 * q + k) * 5 + 3) & 31); };
        r[q] = transposed ? (unsigned)row(2 * (t % 4))[t / 4] | (unsigned)row(2 * (t % 4) + 1)[t / 4] << 16
                          : (unsigned)row(t / 4)[2 * (t % 4)] | (unsigned)row(t / 4)[2 * (t % 4) + 1] << 16;
    }
}
#define LDSM_X1(tile, lane, r) Ldsm(tile, lane, r, 1, false)
#define LDSM_X2(tile, lane, r) Ldsm(tile, lane, r, 2, false)
#define LDSM_X4(tile, lane, r) Ldsm(tile, lane, r, 4, false)
#define LDSM_X2_TRANS(tile, lane, r) Ldsm(tile, lane, r, 2, true)
#define LDSM_X4_TRANS(tile, lane, r) Ldsm(tile, lane, r, 4, true)
#endif

// Loops the compiler keeps rolled, so that their counter j, the value u =
// j * 0x1234567 + k linear in it and the block index b live in uniform
// registers, joined to per-thread values as uniform operands: a select, a
// shifted addition, a leading-zero count; on the uniform datapath, a
// shifted addition of two uniform values and funnel shifts of the counter
// with a literal high word (a loop the compiler unrolls). Beside them a
// byte permute whose selector sel is a parameter (nibbles with the
// sign-replicating bit) and sign extensions of bit fields. Two blocks of 64
// (the kernel finds its block's part of xs and out from the parity of b);
// n = 9, k = -77.
HD void uniform_int_operands_body(unsigned t, int b, const int* xs, int n, int k, unsigned sel, int* out)
{
    // This block's part of out.
    int* o = (b & 1) != 0 ? out + 64 : out;
    const int x = xs[t + 64u * (b & 1)];
    unsigned s[6] = {(unsigned)x, (unsigned)x, (unsigned)x, (unsigned)x, (unsigned)x, (unsigned)x};
    ROLLED for (int j = 0; j < n; ++j)
    {
        const int u = (int)((unsigned)j * 0x1234567u + (unsigned)k);
        s[0] = s[0] * 3u + (unsigned)(x > 3 ? x : u);
    }
    ROLLED for (int j = 0; j < n; ++j)
    {
        const int u = (int)((unsigned)j * 0x1234567u + (unsigned)k);
        s[1] = (s[1] << 3) + (unsigned)u;
    }
    ROLLED for (int j = 0; j < n; ++j)
    {
        const int u = (int)((unsigned)j * 0x1234567u + (unsigned)k);
        s[2] = s[2] * 3u + (unsigned)CLZ(u);
    }
    ROLLED for (int j = 0; j < n; ++j)
    {
        const int u = (int)((unsigned)j * 0x1234567u + (unsigned)k);
        const int v = (int)(((unsigned)u >> 5) + ((unsigned)(u ^ 77) << 4));
        s[3] = (unsigned)min((int)s[3], v) + 3u;
    }
    for (int j = 0; j < n; ++j)
        s[4] = s[4] * 3u + (0x9e3779b9u >> j) + FUNNEL_R((unsigned)j, 0x12345u, (unsigned)j);
    ROLLED for (int j = 0; j < n; ++j)
        s[5] += (unsigned)(j + b) * 3u;
    for (unsigned l = 0; l < 6; ++l)
        o[128u * l + t] = (int)s[l];
    o[128u * 6 + t] = (int)PRMT((unsigned)x, s[0], sel);
    o[128u * 7 + t] = (int)((unsigned)x << 20) >> 20;
    o[128u * 8 + t] = BFE_S(x, 3, 9);
}
extern "C" __global__ void uniform_int_operands(const int* xs, int n, int k, unsigned sel, int* out)
{
    uniform_int_operands_body(threadIdx.x, blockIdx.x, xs, n, k, sel, out);
}

// The float counterparts: loops the compiler keeps rolled whose values fu =
// 1 + j / 32 (built from the bits of the counter j) are uniform operands of
// a select, a product, the fast reciprocal and base-2 exponential and a
// fused multiply-add's addend; the unsigned u = j * 0x1234567 + k converted
// rounding down, and added to a per-thread value times 8. Floats packed
// into half pairs with a literal (one whose top two bits are clear: the
// lowering refuses the packing's immediate form otherwise, reading those
// bits as operand modifiers). The fast functions go to approx (compared
// with a tolerance); the fused multiply-adds and the conversions rounding
// down go to rounded, compared last. n = 9, k = -77.
HD void uniform_float_operands_body(unsigned i, const float* ys, const int* xs, int n, int k, float* out,
                                    int* iout, __half2* hout, float* approx, float* rounded)
{
    const float y = ys[i];
    float t0 = y, t1 = y, a0 = 0.0f, a1 = 0.0f, r0 = y, r1 = 0.0f;
    unsigned s = (unsigned)xs[i];
    ROLLED for (int j = 0; j < n; ++j)
    {
        const float fu = AS_FLOAT(0x3f800000u + ((unsigned)j << 18));
        t0 = FMUL_RN(t0, 0.75f) + (y > t0 ? y : fu);
    }
    ROLLED for (int j = 0; j < n; ++j)
        t1 = FMUL_RN(t1, AS_FLOAT(0x3f800000u + ((unsigned)j << 18)));
    ROLLED for (int j = 0; j < n; ++j)
        a0 = a0 + RCP_APPROX(AS_FLOAT(0x3f800000u + ((unsigned)j << 18)));
    ROLLED for (int j = 0; j < n; ++j)
        a1 = a1 + EX2_APPROX(AS_FLOAT(0x3f800000u + ((unsigned)j << 18)));
    ROLLED for (int j = 0; j < n; ++j)
        r0 = fmaf(r0, y, AS_FLOAT(0x3f800000u + ((unsigned)j << 18)));
    ROLLED for (int j = 0; j < n; ++j)
        r1 = r1 * 0.5f + U2F_RD((unsigned)j * 0x1234567u + (unsigned)k);
    ROLLED for (int j = 0; j < n; ++j)
        s = (s << 3) + ((unsigned)j * 0x1234567u + (unsigned)k);
    out[2 * i + 0] = t0;
    out[2 * i + 1] = t1;
    iout[i] = (int)s;
    hout[2 * i + 0] = __floats2half2_rn(1.5f, y);
    hout[2 * i + 1] = __floats2half2_rn(t0, 0.375f);
    approx[2 * i + 0] = a0;
    approx[2 * i + 1] = a1;
    rounded[2 * i + 0] = r0;
    rounded[2 * i + 1] = r1;
}
extern "C" __global__ void uniform_float_operands(const float* ys, const int* xs, int n, int k, float* out, int* iout,
                                                  __half2* hout, float* approx, float* rounded)
{
    uniform_float_operands_body(threadIdx.x, ys, xs, n, k, out, iout, hout, approx, rounded);
}

// A parameter table passed by value and read with indices: uniform ones
// (the counter of a rolled loop, the parameter n) and per-thread ones.
struct Table8
{
    int v[8];
};
HD void param_table_body(int i, const Table8& table, const int* xs, int n, int* out)
{
    const int x = xs[i];
    unsigned s = (unsigned)x;
    ROLLED for (int j = 0; j < n; ++j)
        s = (s ^ (unsigned)table.v[(j * 7) & 7]) + (unsigned)j;
    out[2 * i + 0] = (int)s + table.v[n & 7];
    out[2 * i + 1] = table.v[x & 7];
}
extern "C" __global__ void param_table(const __grid_constant__ Table8 table, const int* xs, int n, int* out)
{
    param_table_body(threadIdx.x, table, xs, n, out);
}

// Loads with an L2 eviction policy made from a per-thread fraction; the
// policy does not change what is read.
HD void cache_policy_body(int i, const int* xs, const float* fs, int* out)
{
    out[i] = LOAD_EVICT_LAST(xs + ((i * 5 + 3) & 63), fs[i]) * 3 + xs[i];
}
PER_THREAD_KERNEL(cache_policy, (const int* xs, const float* fs, int* out), (i, xs, fs, out))

// Shuffles whose lane (or distance) and clamp word are both registers: per
// thread, the lane from ls and a clamp word whose clamp and segment mask
// come from cs, in index, down and butterfly modes; matches of all lanes on
// 32-bit values (equal in warp 0, one lane apart in warp 1) and on 64-bit
// values (equal in warp 1, warp 0's differing only in one lane's high
// word). One block of two warps.
HD void shuffle_clamp_body(int i, const int* vs, const int* ls, const int* cs, const long long* ws, int* out)
{
    const int b = ls[i], c = cs[i];
    int* o = out + 8 * i;
    o[0] = SHFL_IDX_C(vs, i, b, c);
    o[1] = SHFL_DOWN_C(vs, i, b & 7, c);
    o[2] = SHFL_BFLY_C(vs, i, b, c | 0x1f);
    o[3] = SHFL_IDX_C(vs, i, b >> 5, c >> 13);
    int all = 0;
    o[4] = (int)MATCH_ALL(vs + 64, i, &all);
    o[5] = all;
    o[6] = (int)MATCH_ALL(ws, i, &all);
    o[7] = all;
}
PER_THREAD_KERNEL(shuffle_clamp, (const int* vs, const int* ls, const int* cs, const long long* ws, int* out),
                  (i, vs, ls, cs, ws, out))

// ldmatrix of one, two and four 8x8 matrices of halves from a tile in
// shared memory, plain and transposed; each matrix row at an address its
// lane gives (rows in a scattered order). Every thread writes the whole
// tile, so each sees it written whatever the order of the threads. One
// warp.
HD void matrix_load_store(const unsigned* hs, unsigned short* tile)
{
    ROLLED for (int k = 0; k < 128; ++k)
    {
        tile[2 * k] = (unsigned short)hs[k];
        tile[2 * k + 1] = (unsigned short)(hs[k] >> 16);
    }
}
HD void matrix_load_read(int t, const unsigned short* tile, unsigned* out)
{
    unsigned* o = out + 13 * t;
    LDSM_X1(tile, t, o);
    LDSM_X2(tile, t, o + 1);
    LDSM_X4(tile, t, o + 3);
    LDSM_X2_TRANS(tile, t, o + 7);
    LDSM_X4_TRANS(tile, t, o + 9);
}
extern "C" __global__ void matrix_load(const unsigned* hs, unsigned* out)
{
    __shared__ __align__(16) unsigned short tile[256];
    matrix_load_store(hs, tile);
    __syncthreads();
    matrix_load_read(threadIdx.x, tile, out);
}

// Rounds of a rolled loop over shared memory: in round j each thread
// stores its value into row j at the column its x gives (the x are a
// permutation of the columns), the block synchronises, and each thread adds
// the entry its value selects: row j lives in a uniform register, the
// columns in per-thread ones. One block of 64, n = 9 rounds (at most 16).
HD void shared_rounds_store(int j, int x, unsigned s, int* sh)
{
    sh[j * 64 + (x & 63)] = (int)s;
}
HD unsigned shared_rounds_load(int j, unsigned s, const int* sh)
{
    return s + (unsigned)sh[j * 64 + (s & 63)];
}
extern "C" __global__ void shared_rounds(const int* xs, int n, int* out)
{
    __shared__ int sh[1024];
    const int t = threadIdx.x, x = xs[t];
    unsigned s = (unsigned)xs[t + 64];
    ROLLED for (int j = 0; j < n; ++j)
    {
        shared_rounds_store(j, x, s, sh);
        __syncthreads();
        s = shared_rounds_load(j, s, sh);
    }
    out[t] = (int)s;
}

// Forms the lowering refuses: a match of any lanes (each lane's mask of the
// lanes holding its value), halves packed from a uniform register, loads
// and stores of memory-mapped input and output.
HD void match_any_body(int i, const int* vs, int* out)
{
    out[i] = (int)MATCH_ANY(vs, i);
}
PER_THREAD_KERNEL(match_any, (const int* vs, int* out), (i, vs, out))
HD void half2_uniform_body(int i, const float* ys, int n, unsigned* out)
{
    const float y = ys[i];
    unsigned s = 0;
    ROLLED for (int j = 0; j < n; ++j)
    {
        const __half2 h = __floats2half2_rn(AS_FLOAT(0x3f800000u + ((unsigned)j << 18)), y);
        unsigned bits;
        std::memcpy(&bits, &h, 4);
        s = s * 3u + bits;
    }
    out[i] = s;
}
PER_THREAD_KERNEL(half2_uniform, (const float* ys, int n, unsigned* out), (i, ys, n, out))
HD void mmio_access_body(int i, const int* xs, int* out)
{
    STORE_MMIO(out + i, LOAD_MMIO(xs + i) + 1);
}
PER_THREAD_KERNEL(mmio_access, (const int* xs, int* out), (i, xs, out))

// ---- correctly rounded division and square roots, math library ----

#ifdef __CUDA_ARCH__
#define RSQRT64(x) rsqrt(x)
#else
#define RSQRT64(x) (1.0 / sqrt(x))
#endif

// A float's bits, every NaN made the same (the device and the host give NaNs
// of their own): results that must be correctly rounded are compared bit for
// bit, signs of zero and subnormals included.
HD unsigned CanonicalBits(float x) { return x != x ? 0x7fffffffu : AS_UINT(x); }
// A double's two words (low first), every NaN made the same.
HD void CanonicalWords(double x, unsigned* o)
{
    o[0] = x != x ? 0u : (unsigned)DOUBLE_LO(x);
    o[1] = x != x ? 0x7fffffffu : (unsigned)DOUBLE_HI(x);
}

// Float division, reciprocal and square root, correctly rounded: the
// compiler's fast path hands subnormal, huge, infinite and NaN operands (and
// quotients that would overflow or underflow) to a called slow path. rsqrtf
// is an approximation of 2 units in the last place, in approx.
HD void float_divide_body(int i, const float* a, const float* b, unsigned* out, float* approx)
{
    const float x = a[i], y = b[i];
    unsigned* o = out + 8 * i;
    o[0] = CanonicalBits(x / y);
    o[1] = CanonicalBits(y / x);
    o[2] = CanonicalBits(sqrtf(x));
    o[3] = CanonicalBits(sqrtf(y));
    o[4] = CanonicalBits(1.0f / x);
    o[5] = CanonicalBits(1.0f / y);
    o[6] = CanonicalBits(x / 3.0f);
    o[7] = CanonicalBits(-7.0f / y);
    approx[2 * i + 0] = RSQRT(x);
    approx[2 * i + 1] = RSQRT(y);
}
PER_THREAD_KERNEL(float_divide, (const float* a, const float* b, unsigned* out, float* approx),
                  (i, a, b, out, approx))

// Reciprocals and square roots alone, correctly rounded (bits in out): their
// fast paths hand subnormal, huge, infinite and NaN operands to slow paths
// the kernel calls (CAL and RET); unlike a quotient, they need no FCHK.
// rsqrtf in approx.
HD void float_root_body(int i, const float* a, const float* b, unsigned* out, float* approx)
{
    const float x = a[i], y = b[i];
    unsigned* o = out + 4 * i;
    o[0] = CanonicalBits(sqrtf(x));
    o[1] = CanonicalBits(sqrtf(y));
    o[2] = CanonicalBits(1.0f / x);
    o[3] = CanonicalBits(1.0f / y);
    approx[2 * i + 0] = RSQRT(x);
    approx[2 * i + 1] = RSQRT(y);
}
PER_THREAD_KERNEL(float_root, (const float* a, const float* b, unsigned* out, float* approx),
                  (i, a, b, out, approx))

// The same in double precision: MUFU.RCP64H and MUFU.RSQ64H seeds refined by
// DFMA, with slow paths for the operands the refinement cannot take. rsqrt is
// within 1 unit in the last place, in approx.
HD void double_divide_body(int i, const double* a, const double* b, unsigned* out, double* approx)
{
    const double x = a[i], y = b[i];
    unsigned* o = out + 14 * i;
    CanonicalWords(x / y, o + 0);
    CanonicalWords(y / x, o + 2);
    CanonicalWords(sqrt(x), o + 4);
    CanonicalWords(sqrt(y), o + 6);
    CanonicalWords(1.0 / x, o + 8);
    CanonicalWords(1.0 / y, o + 10);
    CanonicalWords(x / 3.0, o + 12);
    approx[2 * i + 0] = RSQRT64(x);
    approx[2 * i + 1] = RSQRT64(y);
}
PER_THREAD_KERNEL(double_divide, (const double* a, const double* b, unsigned* out, double* approx),
                  (i, a, b, out, approx))

// Float library functions over the whole range: fmodf and remainderf are
// exact (bits in out); expf, logf and erff are within 2 units in the last
// place (near), powf within 4 (wide).
HD void float_library_body(int i, const float* a, const float* b, unsigned* out, float* near, float* wide)
{
    const float x = a[i], y = b[i];
    out[4 * i + 0] = CanonicalBits(fmodf(x, y));
    out[4 * i + 1] = CanonicalBits(remainderf(x, y));
    out[4 * i + 2] = CanonicalBits(fmodf(y, x));
    out[4 * i + 3] = CanonicalBits(remainderf(y, x));
    near[4 * i + 0] = expf(x);
    near[4 * i + 1] = logf(x);
    near[4 * i + 2] = erff(x);
    near[4 * i + 3] = expf(y);
    wide[2 * i + 0] = powf(x, y);
    wide[2 * i + 1] = powf(y, x);
}
PER_THREAD_KERNEL(float_library, (const float* a, const float* b, unsigned* out, float* near, float* wide),
                  (i, a, b, out, near, wide))

// sinf, cosf (2 units in the last place) and tanf (4) of arguments up to
// 1e30 and beyond: the reduction of large arguments keeps its digits in a
// local array.
HD void float_trig_body(int i, const float* a, float* near, float* wide)
{
    const float x = a[i];
    near[2 * i + 0] = sinf(x);
    near[2 * i + 1] = cosf(x);
    wide[i] = tanf(x);
}
PER_THREAD_KERNEL(float_trig, (const float* a, float* near, float* wide), (i, a, near, wide))

// Double exp and log (1 unit in the last place), sin and pow (2) on moderate
// arguments.
HD void double_library_body(int i, const double* a, const double* b, double* near, double* wide)
{
    const double x = a[i], y = b[i];
    near[2 * i + 0] = exp(x);
    near[2 * i + 1] = log(y);
    wide[2 * i + 0] = sin(x);
    wide[2 * i + 1] = pow(y, x);
}
PER_THREAD_KERNEL(double_library, (const double* a, const double* b, double* near, double* wide),
                  (i, a, b, near, wide))

#ifndef __CUDA_ARCH__
// Host: `families <kernel> <dir> <threads>` reads each parameter buffer from
// <dir>/<name>.bin, runs the kernel's body per thread and writes the
// buffers back.
int main(int argc, char** argv)
{
    std::string k;
    const int n = HostArguments(argc, argv, k);
    if (n < 0)
        return 2;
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
    else if (k == "scalar_float")
    {
        auto xs = Load<float>("xs"), ys = Load<float>("ys"), out = Load<float>("out");
        auto iout = Load<int>("iout");
        auto fused = Load<float>("fused");
        const float a = Value<float>("a"), b = Value<float>("b"), z = Value<float>("z"), q = Value<float>("q");
        RUN(scalar_float_body(i, a, xs.data(), ys.data(), b, z, q, out.data(), iout.data(), fused.data()));
        Save("out", out);
        Save("iout", iout);
        Save("fused", fused);
    }
    else if (k == "scalar_int")
    {
        auto xs = Load<int>("xs"), ys = Load<int>("ys"), out = Load<int>("out");
        RUN(scalar_int_body(i, xs.data(), ys.data(), Value<int>("k"), Value<unsigned>("m"), Value<int>("s"),
                            Value<double>("d"), out.data()));
        Save("out", out);
    }
    else if (k == "uniform_loops")
    {
        auto xs = Load<int>("xs"), out = Load<int>("out");
        auto fout = Load<float>("fout"), fused = Load<float>("fused");
        RUN(uniform_loops_body(i, xs.data(), Value<int>("n"), Value<int>("k"), Value<unsigned>("m"), Value<int>("s"),
                               out.data(), fout.data(), fused.data()));
        Save("out", out);
        Save("fout", fout);
        Save("fused", fused);
    }
    else if (k == "uniform_wide")
    {
        auto xs = Load<int>("xs");
        auto out = Load<long long>("out");
        RUN(uniform_wide_body(i, xs.data(), Value<int>("n"), out.data()));
        Save("out", out);
    }
    else if (k == "param_convert")
    {
        auto xs = Load<float>("xs"), fout = Load<float>("fout"), aout = Load<float>("aout");
        auto ifout = Load<float>("ifout");
        auto out = Load<int>("out");
        auto hout = Load<__half2>("hout");
        RUN(param_convert_body(i, Value<float>("p0"), Value<float>("p1"), Value<float>("p2"), Value<float>("p3"),
                               Value<float>("p4"), Value<float>("p5"), Value<int>("n0"), Value<int>("n1"),
                               Value<int>("n2"), Value<unsigned>("u0"), xs.data(), out.data(), fout.data(),
                               aout.data(), hout.data(), ifout.data()));
        Save("out", out);
        Save("fout", fout);
        Save("aout", aout);
        Save("hout", hout);
        Save("ifout", ifout);
    }
    else if (k == "half2_param")
    {
        auto hs = Load<__half2>("hs"), out = Load<__half2>("out");
        auto iout = Load<int>("iout");
        RUN(half2_param_body(i, hs.data(), Value<__half2>("h"), Value<float>("a"), out.data(), iout.data()));
        Save("out", out);
        Save("iout", iout);
    }
    else if (k == "uniform_int_operands")
    {
        // Two blocks of 64.
        auto xs = Load<int>("xs"), out = Load<int>("out");
        RUN(uniform_int_operands_body(i % 64, i / 64, xs.data(), Value<int>("n"), Value<int>("k"),
                                      Value<unsigned>("sel"), out.data()));
        Save("out", out);
    }
    else if (k == "uniform_float_operands")
    {
        auto ys = Load<float>("ys"), out = Load<float>("out"), approx = Load<float>("approx");
        auto rounded = Load<float>("rounded");
        auto xs = Load<int>("xs"), iout = Load<int>("iout");
        auto hout = Load<__half2>("hout");
        RUN(uniform_float_operands_body(i, ys.data(), xs.data(), Value<int>("n"), Value<int>("k"), out.data(),
                                        iout.data(), hout.data(), approx.data(), rounded.data()));
        Save("out", out);
        Save("iout", iout);
        Save("hout", hout);
        Save("approx", approx);
        Save("rounded", rounded);
    }
    else if (k == "param_table")
    {
        Table8 table;
        const char* names[8] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"};
        for (int l = 0; l < 8; ++l)
            table.v[l] = Value<int>(names[l]);
        auto xs = Load<int>("xs"), out = Load<int>("out");
        RUN(param_table_body(i, table, xs.data(), Value<int>("n"), out.data()));
        Save("out", out);
    }
    else if (k == "cache_policy")
    {
        auto xs = Load<int>("xs"), out = Load<int>("out");
        auto fs = Load<float>("fs");
        RUN(cache_policy_body(i, xs.data(), fs.data(), out.data()));
        Save("out", out);
    }
    else if (k == "shuffle_clamp")
    {
        auto vs = Load<int>("vs"), ls = Load<int>("ls"), cs = Load<int>("cs"), out = Load<int>("out");
        auto ws = Load<long long>("ws");
        RUN(shuffle_clamp_body(i, vs.data(), ls.data(), cs.data(), ws.data(), out.data()));
        Save("out", out);
    }
    else if (k == "matrix_load")
    {
        auto hs = Load<unsigned>("hs"), out = Load<unsigned>("out");
        unsigned short tile[256];
        RUN(matrix_load_store(hs.data(), tile));
        RUN(matrix_load_read(i, tile, out.data()));
        Save("out", out);
    }
    else if (k == "shared_rounds")
    {
        auto xs = Load<int>("xs"), out = Load<int>("out");
        std::vector<int> sh(1024);
        std::vector<unsigned> s(n);
        RUN(s[i] = (unsigned)xs[i + 64]);
        for (int j = 0; j < Value<int>("n"); ++j)
        {
            RUN(shared_rounds_store(j, xs[i], s[i], sh.data()));
            RUN(s[i] = shared_rounds_load(j, s[i], sh.data()));
        }
        RUN(out[i] = (int)s[i]);
        Save("out", out);
    }
    else if (k == "match_any")
    {
        auto vs = Load<int>("vs"), out = Load<int>("out");
        RUN(match_any_body(i, vs.data(), out.data()));
        Save("out", out);
    }
    else if (k == "half2_uniform")
    {
        auto ys = Load<float>("ys");
        auto out = Load<unsigned>("out");
        RUN(half2_uniform_body(i, ys.data(), Value<int>("n"), out.data()));
        Save("out", out);
    }
    else if (k == "mmio_access")
    {
        auto xs = Load<int>("xs"), out = Load<int>("out");
        RUN(mmio_access_body(i, xs.data(), out.data()));
        Save("out", out);
    }
    else if (k == "float_divide")
    {
        auto a = Load<float>("a"), b = Load<float>("b"), approx = Load<float>("approx");
        auto out = Load<unsigned>("out");
        RUN(float_divide_body(i, a.data(), b.data(), out.data(), approx.data()));
        Save("out", out);
        Save("approx", approx);
    }
    else if (k == "float_root")
    {
        auto a = Load<float>("a"), b = Load<float>("b"), approx = Load<float>("approx");
        auto out = Load<unsigned>("out");
        RUN(float_root_body(i, a.data(), b.data(), out.data(), approx.data()));
        Save("out", out);
        Save("approx", approx);
    }
    else if (k == "double_divide")
    {
        auto a = Load<double>("a"), b = Load<double>("b"), approx = Load<double>("approx");
        auto out = Load<unsigned>("out");
        RUN(double_divide_body(i, a.data(), b.data(), out.data(), approx.data()));
        Save("out", out);
        Save("approx", approx);
    }
    else if (k == "float_library")
    {
        auto a = Load<float>("a"), b = Load<float>("b"), near = Load<float>("near"), wide = Load<float>("wide");
        auto out = Load<unsigned>("out");
        RUN(float_library_body(i, a.data(), b.data(), out.data(), near.data(), wide.data()));
        Save("out", out);
        Save("near", near);
        Save("wide", wide);
    }
    else if (k == "float_trig")
    {
        auto a = Load<float>("a"), near = Load<float>("near"), wide = Load<float>("wide");
        RUN(float_trig_body(i, a.data(), near.data(), wide.data()));
        Save("near", near);
        Save("wide", wide);
    }
    else if (k == "double_library")
    {
        auto a = Load<double>("a"), b = Load<double>("b"), near = Load<double>("near"), wide = Load<double>("wide");
        RUN(double_library_body(i, a.data(), b.data(), near.data(), wide.data()));
        Save("near", near);
        Save("wide", wide);
    }
    else
        return 3;
    return 0;
}
#endif
