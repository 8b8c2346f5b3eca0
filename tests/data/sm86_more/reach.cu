// sm86 kernels over accepted instruction forms that no other kernel of this
// folder reaches: wide stores of the zero register to global memory, 64-bit
// shared loads, narrow and 64-bit constant loads from a table passed by value
// (LDC and ULDC of each width), signed and complemented bit scans, zero
// extensions, predicate-combined float compares, special functions of
// absolute and negated operands, conversions between integers and halves,
// constant-bank operands of 64-bit shifts and compares, multiply-adds with a
// register-pair addend, wide local loads over their own address register
// and shuffles writing whether their source lane was in range. As in
// families.cu, each kernel's work is a __host__ __device__ body the host
// build runs per thread (phase by phase around __syncthreads) to give the
// expected results.
#include "sm86_host.h"

#include <cuda_fp16.h>

struct alignas(16) Quad
{
    unsigned x, y, z, w;
};
HD Quad MakeQuad(unsigned x, unsigned y, unsigned z, unsigned w)
{
    Quad q;
    q.x = x;
    q.y = y;
    q.z = z;
    q.w = w;
    return q;
}

// Wide stores of zero: global words of 64 and 128 bits that every thread
// clears (STG.64 and STG.128 of RZ over a buffer that starts non-zero),
// shared 128- and 64-bit slots written with a pattern, then cleared by the
// threads with a flag, and read back by other threads (LDS.128 and LDS.64);
// a small array of 128-bit slots of which one is cleared.
struct alignas(16) ZeroShared
{
    Quad q[64];
    unsigned long long d[64];
};
HD void wide_zero_fill(int t, const unsigned* a, ZeroShared* sh)
{
    const unsigned x = a[t];
    sh->q[t] = MakeQuad(x, ~x, x * 3u + 1u, (unsigned)t | 0x80000000u);
    sh->d[t] = (unsigned long long)(x | 1u) << 32 | (x ^ 0x5a5a5a5au);
}
HD void wide_zero_clear(int t, const unsigned* a, ZeroShared* sh)
{
    const unsigned x = a[t];
    if ((x & 1u) != 0)
        sh->q[t] = MakeQuad(0, 0, 0, 0);
    if ((x & 2u) != 0)
        sh->d[t] = 0;
}
HD void wide_zero_read(int t, const unsigned* a, Quad* q4, unsigned long long* q2, Quad* out)
{
    const unsigned x = a[t];
    q4[t] = MakeQuad(0, 0, 0, 0);
    q2[t] = 0;
    Quad loc[4];
    for (int k = 0; k < 4; ++k)
        loc[k] = MakeQuad(x + (unsigned)k, x >> k, (unsigned)k * 0x01010101u, ~x);
    loc[x & 3u] = MakeQuad(0, 0, 0, 0);
    out[2 * t + 1] = loc[(x >> 2) & 3u];
}
HD void wide_zero_gather(int t, const unsigned* a, Quad* out, unsigned long long* out2, const ZeroShared* sh)
{
    const int j = (int)((a[t] >> 4) & 63u);
    out[2 * t] = sh->q[j];
    out2[t] = sh->d[(t * 5 + 3) & 63];
}
extern "C" __global__ void wide_zero(const unsigned* a, Quad* q4, unsigned long long* q2, Quad* out,
                                     unsigned long long* out2)
{
#ifdef __CUDA_ARCH__
    __shared__ ZeroShared sh;
    const int t = threadIdx.x;
    wide_zero_fill(t, a, &sh);
    __syncthreads();
    wide_zero_clear(t, a, &sh);
    __syncthreads();
    wide_zero_read(t, a, q4, q2, out);
    wide_zero_gather(t, a, out, out2, &sh);
#endif
}

// A table passed by value (__grid_constant__) of unsigned and signed bytes
// and half-words and of 64-bit words, read at per-thread indices (LDC.U8,
// LDC.S8, LDC.U16, LDC.S16, LDC.64) and at the parameter n (a uniform index).
struct NarrowTable
{
    unsigned char ub[8];
    signed char sb[8];
    unsigned short uh[4];
    short sh[4];
    long long w[4];
};
HD void narrow_table_body(int i, const NarrowTable& t, const int* xs, int n, long long* out)
{
    const int x = xs[i];
    long long* o = out + 8 * i;
    o[0] = t.ub[x & 7];
    o[1] = t.sb[(x >> 3) & 7];
    o[2] = t.uh[(x >> 6) & 3];
    o[3] = t.sh[(x >> 8) & 3];
    o[4] = t.w[(x >> 10) & 3];
    o[5] = t.w[(x >> 12) & 3] ^ t.w[n & 3];
    o[6] = (long long)t.ub[n & 7] * 1000 + t.sb[(n + 1) & 7] * 10 + t.sh[n & 3];
    o[7] = (long long)t.uh[(n + 2) & 3] - t.sb[7] + t.ub[5];
}
extern "C" __global__ void narrow_table(const __grid_constant__ NarrowTable table, const int* xs, int n,
                                        long long* out)
{
    narrow_table_body(threadIdx.x, table, xs, n, out);
}

// Bit scans and float forms chosen through PTX: the most significant bit of
// a signed value (FLO.S32, as a position and as a shift amount), of a
// complement and the population of one (the operand's negation folded into
// FLO and POPC), zero-extensions of a literal width, float sets combined with
// a predicate by AND, OR and XOR (FSETP with a combining operation), and special
// functions of absolute and negated operands (MUFU with the operand's flags;
// with a tolerance in approx).
#ifdef __CUDA_ARCH__
#define PTX_BFIND(op, x) [](unsigned v) { unsigned r; asm("bfind." op " %0, %1;" : "=r"(r) : "r"(v)); return r; }(x)
#define PTX_SZEXT(op, x, n)                                                                                            \
    [](unsigned v) { unsigned r; asm("szext." op " %0, %1, " #n ";" : "=r"(r) : "r"(v)); return r; }(x)
// set.<cmp>.<bop>.<kind>.f32 of x and y with the predicate c != 0 (pred
// "!" takes its negation): 1.0 or 0.0 for kind f32, a mask for u32.
#define PTX_SET_BOP(cmp, bop, T, kind, out, pred, x, y, c)                                                             \
    [](float a, float b, unsigned m) {                                                                                 \
        T r;                                                                                                           \
        asm("{ .reg .pred p; setp.ne.u32 p, %3, 0; set." cmp "." bop "." kind ".f32 %0, %1, %2, " pred "p; }"         \
            : out(r) : "f"(a), "f"(b), "r"(m));                                                                        \
        return r;                                                                                                      \
    }(x, y, c)
#define PTX_F(op, x) [](float a) { float r; asm(op " %0, %1;" : "=f"(r) : "f"(a)); return r; }(x)
#else
static unsigned PTX_BFIND(const char* op, unsigned v)
{
    const bool sh = std::string(op).find("shiftamt") != std::string::npos;
    const bool s = std::string(op).find("s32") != std::string::npos;
    if (s && (v & 0x80000000u) != 0)
        v = ~v;
    if (v == 0)
        return 0xffffffffu;
    const unsigned pos = 31u - (unsigned)__builtin_clz(v);
    return sh ? 31u - pos : pos;
}
static unsigned SzextHost(const char* op, unsigned v, unsigned n)
{
    const bool s = std::string(op).find("s32") != std::string::npos;
    if (n >= 32)
        return v;
    if (n == 0)
        return 0;
    const unsigned m = (1u << n) - 1u;
    v &= m;
    if (s && (v >> (n - 1)) != 0)
        v |= ~m;
    return v;
}
#define PTX_SZEXT(op, x, n) SzextHost(op, x, n)
static bool FloatCompare(const char* cmp, float a, float b)
{
    const std::string c(cmp);
    const bool u = std::isnan(a) || std::isnan(b);
    if (c == "lt") return !u && a < b;
    if (c == "le") return !u && a <= b;
    if (c == "gt") return !u && a > b;
    if (c == "ge") return !u && a >= b;
    if (c == "eq") return !u && a == b;
    if (c == "ne") return !u && a != b;
    if (c == "ltu") return u || a < b;
    if (c == "geu") return u || a >= b;
    if (c == "neu") return u || a != b;
    if (c == "num") return !u;
    if (c == "nan") return u;
    return false;
}
static bool Combine(const char* bop, bool x, bool p)
{
    const std::string b(bop);
    return b == "and" ? (x && p) : b == "or" ? (x || p) : (x != p);
}
template <class T> T SetResult(bool b);
template <> float SetResult<float>(bool b) { return b ? 1.0f : 0.0f; }
template <> unsigned SetResult<unsigned>(bool b) { return b ? 0xffffffffu : 0u; }
#define PTX_SET_BOP(cmp, bop, T, kind, out, pred, x, y, c)                                                             \
    SetResult<T>(Combine(bop, FloatCompare(cmp, x, y), ((c) != 0) != (std::string(pred) == "!")))
static float PTX_F(const char* op, float a)
{
    const std::string o(op);
    if (o.find("rsqrt") != std::string::npos) return (float)(1.0 / std::sqrt((double)a));
    if (o.find("lg2") != std::string::npos) return (float)std::log2((double)a);
    if (o.find("ex2") != std::string::npos) return (float)std::exp2((double)a);
    if (o.find("rcp") != std::string::npos) return (float)(1.0 / (double)a);
    return (float)std::sqrt((double)a);
}
#endif
// A float's bits with every NaN made one.
HD unsigned FloatBits(float f) { return f != f ? 0x7fffffffu : AS_UINT(f); }
HD void bit_forms_body(int i, const unsigned* xs, const float* fs, const float* gs, unsigned* out, float* approx)
{
    const unsigned x = xs[i];
    const float f = fs[i], g = gs[i];
    unsigned* o = out + 16 * i;
    o[0] = PTX_BFIND("s32", x);
    o[1] = PTX_BFIND("shiftamt.s32", x);
    o[2] = PTX_BFIND("u32", ~x);
    o[3] = (unsigned)POPC(~x) + 64u * (unsigned)POPC(x ^ 0x0f0f0f0fu);
    o[4] = PTX_SZEXT("clamp.u32", x, 5);
    o[5] = PTX_SZEXT("clamp.u32", x ^ 0x5555u, 17) ^ PTX_SZEXT("clamp.s32", x, 13);
    o[6] = FloatBits(PTX_SET_BOP("lt", "and", float, "f32", "=f", "", f, g, x & 1u));
    o[7] = FloatBits(PTX_SET_BOP("geu", "or", float, "f32", "=f", "", f, g, x & 2u));
    o[8] = FloatBits(PTX_SET_BOP("ne", "xor", float, "f32", "=f", "", f, g, x & 4u));
    o[9] = PTX_SET_BOP("nan", "and", unsigned, "u32", "=r", "!", f, g, x & 8u) ^
           (PTX_SET_BOP("num", "xor", unsigned, "u32", "=r", "!", f, g, x & 16u) << 1);
    o[10] = PTX_SET_BOP("le", "or", unsigned, "u32", "=r", "!", f, g, x & 32u);
    o[11] = PTX_BFIND("s32", (unsigned)(-(int)(x >> 7)));
    o[12] = ((f != g) != ((x & 1u) != 0)) ? 5u : 9u;
    o[13] = (f >= g || (x & 2u) != 0) ? 3u : 0u;
    o[14] = (f <= g || (x & 4u) != 0) ? 1u : 7u;
    o[15] = ((f == f) != ((x & 8u) != 0)) ? 2u : 4u;
    // Normal operands of moderate size only (the flushing forms take the
    // operand's absolute value and negation): the tolerance compares
    // differences.
    const float fa = fabsf(f) > 1e-30f && fabsf(f) < 100.0f ? f : 3.0f;
    const float ga = fabsf(g) > 1e-30f && fabsf(g) < 100.0f ? g : -5.0f;
    float* p = approx + 4 * i;
    p[0] = PTX_F("rsqrt.approx.ftz.f32", fabsf(fa));
    p[1] = PTX_F("lg2.approx.ftz.f32", fabsf(ga));
    p[2] = PTX_F("ex2.approx.ftz.f32", -fa);
    p[3] = PTX_F("rcp.approx.ftz.f32", -ga);
}
PER_THREAD_KERNEL(bit_forms, (const unsigned* xs, const float* fs, const float* gs, unsigned* out, float* approx),
                  (i, xs, fs, gs, out, approx))

// Integers to halves and halves to integers in several roundings (I2F and
// F2I with a half on one side). The conversions of integers rounding toward
// zero or down, to floats and to halves, are in rounded, compared last.
#ifdef __CUDA_ARCH__
#define HALF2INT_RN(h) __half2int_rn(h)
#define HALF2SHORT_RD(h) __half2short_rd(h)
#define INT2FLOAT_RZ(x) __int2float_rz(x)
#define UINT2FLOAT_RD(x) __uint2float_rd(x)
#else
#define HALF2INT_RN(h) F2I_RN(__half2float(h))
static short HALF2SHORT_RD(__half h)
{
    const float f = floorf(__half2float(h));
    return f != f ? 0 : f <= -32768.0f ? (short)-32768 : f >= 32767.0f ? (short)32767 : (short)f;
}
// The float nearest to x, stepped toward zero or down when it lies beyond.
static float RoundedToward(double x, bool down)
{
    float f = (float)x;
    if (down ? (double)f > x : std::fabs((double)f) > std::fabs(x))
        f = std::nextafterf(f, down ? -INFINITY : 0.0f);
    return f;
}
#define INT2FLOAT_RZ(x) RoundedToward((double)(x), false)
#define UINT2FLOAT_RD(x) RoundedToward((double)(x), true)
#endif
HD void half_int_convert_body(int i, const int* xs, const __half* hs, unsigned* out, unsigned* rounded)
{
    const int x = xs[i];
    const __half h = hs[i];
    unsigned* o = out + 6 * i;
    o[0] = __half_as_ushort(__int2half_rn(x));
    o[1] = __half_as_ushort(__short2half_rn((short)x));
    o[2] = (unsigned)HALF2INT_RN(h);
    o[3] = (unsigned)__half2int_rz(h);
    o[4] = __half2uint_rz(h);
    o[5] = (unsigned)(int)HALF2SHORT_RD(h);
    unsigned* r = rounded + 4 * i;
    r[0] = AS_UINT(INT2FLOAT_RZ(x));
    r[1] = AS_UINT(UINT2FLOAT_RD((unsigned)x));
    r[2] = __half_as_ushort(__int2half_rz(x >> (i & 15)));
    r[3] = __half_as_ushort(__uint2half_rz((unsigned)x));
}
PER_THREAD_KERNEL(half_int_convert, (const int* xs, const __half* hs, unsigned* out, unsigned* rounded),
                  (i, xs, hs, out, rounded))

// Elements reached through a pointer chosen per thread (a register base) at
// an unsigned index, scaled and added with a carry out into the high word
// (LEA with a carry out).
HD void lea_carry_body(int i, const int* a, const int* b, const unsigned* ks, int* out)
{
    const int* p = (ks[i] & 1) != 0 ? a : b;
    const unsigned k = ks[i] >> 26;
    const int* q = p + k;
    out[i] = q[0] + *(const int*)((const char*)p + ((size_t)k << 3)) + p[(size_t)k * 2 + (ks[i] & 63)];
}
PER_THREAD_KERNEL(lea_carry, (const int* a, const int* b, const unsigned* ks, int* out), (i, a, b, ks, out))

// A 64-bit parameter shifted by per-thread amounts (SHF with a constant-bank
// operand), per-thread 64-bit values compared with it (ISETP.EX with a
// constant-bank operand), and a parameter mask tested beside a compare
// (LOP3 with a constant-bank operand writing a predicate).
HD void param_wide_body(int i, const int* xs, int m, unsigned mask, long long big, long long* out)
{
    const int x = xs[i];
    long long* o = out + 4 * i;
    o[0] = big >> (x & 63);
    o[1] = (long long)((unsigned long long)big >> ((x >> 6) & 63));
    const long long w = (long long)x * 0x10001ll;
    o[2] = (w < big) + 2 * (w >= big + 1) + 4 * ((unsigned long long)w > (unsigned long long)big);
    o[3] = ((unsigned)x & mask) != 0 && x < m ? (long long)x * 7 + m : -1;
}
PER_THREAD_KERNEL(param_wide, (const int* xs, int m, unsigned mask, long long big, long long* out),
                  (i, xs, m, mask, big, out))

// Products of 32-bit values, signed and unsigned, plus a 64-bit addend, and
// the high words of such sums (IMAD.WIDE and IMAD.HI with a register pair as
// the addend). The addends lie within 2^61, so that no signed sum overflows.
HD void wide_madd_body(int i, const int* a, const int* b, const long long* c, long long* out)
{
    const int x = a[i], y = b[i];
    const long long z = c[i];
    long long* o = out + 4 * i;
    o[0] = (long long)x * y + z;
    o[1] = (int)(((long long)x * (y ^ 1) + z) >> 32);
    const unsigned long long u = (unsigned long long)(unsigned)x * (unsigned)y + (unsigned long long)z;
    o[2] = (long long)u;
    o[3] = (long long)(u >> 32);
}
PER_THREAD_KERNEL(wide_madd, (const int* a, const int* b, const long long* c, long long* out), (i, a, b, c, out))

// 64-bit compares combined with another compare by AND, OR and XOR (ISETP
// with .EX combining the high words' result with a source predicate).
HD void int64_combine_body(int i, const long long* a, const long long* b, const int* c, int* out)
{
    const long long x = a[i], y = b[i];
    const int z = c[i];
    int* o = out + 4 * i;
    o[0] = (x < y && z > 3) ? 1 : 0;
    o[1] = (x >= y || z == 0) ? 5 : 9;
    o[2] = ((unsigned long long)x > (unsigned long long)y) != (z < 0) ? 3 : 7;
    const bool p = x != y, q = (z & 1) != 0, r = x < 0;
    o[3] = (p ? (q || r) : (q && !r)) ? 11 : 13;
}
PER_THREAD_KERNEL(int64_combine, (const long long* a, const long long* b, const int* c, int* out), (i, a, b, c, out))

// Shuffles that also give whether the source lane was in range (SHFL with a
// predicate destination), out[10 * i + 2k] the value and 2k + 1 the flag:
// up by 3 over the warp (0), down by 5 over the warp (1), down by 3 within
// segments of 8 (2), a butterfly by 9 within segments of 8, whose partner
// lies beyond the segment for half the lanes (3), and a lane register in
// segments of 8 whose clamp is 3 (4). Sm86WarpKernelTests runs it on 32
// interpreted lanes.
constexpr int ShuffleFlagsOut = 10;
#ifdef __CUDA_ARCH__
#define SHFL_FLAG(mode, x, b, c, flag)                                                                                 \
    [](int v, int l, unsigned& f) {                                                                                    \
        int r;                                                                                                         \
        asm("{ .reg .pred q; shfl.sync." mode ".b32 %0|q, %2, %3, " #c ", 0xffffffff; selp.u32 %1, 1, 0, q; }"      \
            : "=r"(r), "=r"(f) : "r"(v), "r"(l));                                                                      \
        return r;                                                                                                      \
    }(x, b, flag)
#endif
extern "C" __global__ void shuffle_flags(const int* a, int* out)
{
#ifdef __CUDA_ARCH__
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int x = a[i];
    int* o = out + ShuffleFlagsOut * i;
    unsigned f[5];
    o[0] = SHFL_FLAG("up", x, 3, 0, f[0]);
    o[2] = SHFL_FLAG("down", x, 5, 0x1f, f[1]);
    o[4] = SHFL_FLAG("down", x, 3, 0x181f, f[2]);
    o[6] = SHFL_FLAG("bfly", x, 9, 0x181f, f[3]);
    o[8] = SHFL_FLAG("idx", x, x & 31, 0x1803, f[4]);
    for (int k = 0; k < 5; ++k)
        o[2 * k + 1] = (int)f[k];
#endif
}
#ifndef __CUDA_ARCH__
// The lanes w * 32 .. w * 32 + 31 at once: the source lane j of lane l and
// whether it is in range, as the shuffle defines them with clamp word c.
static void ShuffleFlagsLane(int mode, int l, int b, unsigned c, int& j, bool& in)
{
    const int seg = (int)((c >> 8) & 31), minLane = l & seg, maxLane = minLane | ((int)(c & 31) & ~seg);
    switch (mode)
    {
    case 0: j = l - b; in = j >= maxLane; break;
    case 1: j = l + b; in = j <= maxLane; break;
    case 2: j = l ^ b; in = j <= maxLane; break;
    default: j = minLane | (b & ~seg); in = j <= maxLane; break;
    }
    if (!in)
        j = l;
}
void shuffle_flags_warp(int w, const int* a, int* out)
{
    const int* x = a + 32 * w;
    const int modes[5] = {0, 1, 1, 2, 3};
    const unsigned clamps[5] = {0, 0x1f, 0x181f, 0x181f, 0x1803};
    for (int l = 0; l < 32; ++l)
    {
        const int bs[5] = {3, 5, 3, 9, x[l] & 31};
        int* o = out + ShuffleFlagsOut * (32 * w + l);
        for (int k = 0; k < 5; ++k)
        {
            int j;
            bool in;
            ShuffleFlagsLane(modes[k], l, bs[k], clamps[k], j, in);
            o[2 * k] = x[j];
            o[2 * k + 1] = in ? 1 : 0;
        }
    }
}
#endif

// A local array of 128-bit records and one of 64-bit words, filled, one slot
// of each cleared, and read at indices loaded from them (indices masked, as
// the remainders by 24 divide through IMAD.WIDE with a carry out): the
// 64- and 128-bit local loads whose address register the loaded words
// overwrite (LDL.64 and LDL.128 into a range holding the address).
HD void local_wide_body(int i, const unsigned* a, Quad* out, unsigned long long* out2)
{
    const unsigned x = a[i];
    Quad l[24];
    unsigned long long d[24];
    for (int k = 0; k < 24; ++k)
    {
        l[k] = MakeQuad(x + (unsigned)k, x >> (k & 7), (unsigned)k * 0x01010101u, ~x + (unsigned)k);
        d[k] = (unsigned long long)x * (unsigned)k;
    }
    l[(x & 15) + 4] = MakeQuad(0, 0, 0, 0);
    d[((x >> 5) & 15) + 8] = 0;
    const Quad v = l[((x >> 3) & 15) + 2];
    const Quad u = l[(v.x & 15) + 1];
    const unsigned long long e = d[(u.y & 15) + 7];
    out[i] = MakeQuad(v.x + u.w, v.y ^ u.z, v.z + u.y, v.w - u.x);
    out2[i] = e + d[(e >> 3) & 15];
}
PER_THREAD_KERNEL(local_wide, (const unsigned* a, Quad* out, unsigned long long* out2), (i, a, out, out2))

#ifndef __CUDA_ARCH__
int main(int argc, char** argv)
{
    std::string k;
    const int n = HostArguments(argc, argv, k);
    if (n < 0)
        return 2;
    if (k == "wide_zero")
    {
        auto a = Load<unsigned>("a"), q4 = Load<unsigned>("q4"), out = Load<unsigned>("out");
        auto q2 = Load<unsigned long long>("q2"), out2 = Load<unsigned long long>("out2");
        ZeroShared sh;
        RUN(wide_zero_fill(i, a.data(), &sh));
        RUN(wide_zero_clear(i, a.data(), &sh));
        RUN(wide_zero_read(i, a.data(), (Quad*)q4.data(), q2.data(), (Quad*)out.data()));
        RUN(wide_zero_gather(i, a.data(), (Quad*)out.data(), out2.data(), &sh));
        Save("q4", q4);
        Save("q2", q2);
        Save("out", out);
        Save("out2", out2);
    }
    else if (k == "narrow_table")
    {
        NarrowTable table;
        unsigned words[8];
        const char* names[8] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"};
        for (int l = 0; l < 8; ++l)
            words[l] = Value<unsigned>(names[l]);
        std::memcpy(&table, words, sizeof words);
        const char* wide[4] = {"w0", "w1", "w2", "w3"};
        for (int l = 0; l < 4; ++l)
            table.w[l] = Value<long long>(wide[l]);
        auto xs = Load<int>("xs");
        auto out = Load<long long>("out");
        RUN(narrow_table_body(i, table, xs.data(), Value<int>("n"), out.data()));
        Save("out", out);
    }
    else if (k == "bit_forms")
        RunOn(n, bit_forms_body, {"xs", "fs", "gs", "out", "approx"});
    else if (k == "half_int_convert")
        RunOn(n, half_int_convert_body, {"xs", "hs", "out", "rounded"});
    else if (k == "param_wide")
    {
        auto xs = Load<int>("xs");
        auto out = Load<long long>("out");
        RUN(param_wide_body(i, xs.data(), Value<int>("m"), Value<unsigned>("mask"), Value<long long>("big"),
                            out.data()));
        Save("out", out);
    }
    else if (k == "wide_madd")
        RunOn(n, wide_madd_body, {"a", "b", "c", "out"});
    else if (k == "int64_combine")
        RunOn(n, int64_combine_body, {"a", "b", "c", "out"});
    else if (k == "shuffle_flags")
    {
        auto a = Load<int>("a"), out = Load<int>("out");
        for (int w = 0; w < n / 32; ++w)
            shuffle_flags_warp(w, a.data(), out.data());
        Save("out", out);
    }
    else if (k == "local_wide")
    {
        auto a = Load<unsigned>("a"), out = Load<unsigned>("out");
        auto out2 = Load<unsigned long long>("out2");
        RUN(local_wide_body(i, a.data(), (Quad*)out.data(), out2.data()));
        Save("out", out);
        Save("out2", out2);
    }
    else if (k == "lea_carry")
        RunOn(n, lea_carry_body, {"a", "b", "ks", "out"});
    else
        return 3;
    return 0;
}
#endif
