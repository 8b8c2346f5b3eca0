// sm86 kernels over instruction forms the lowering takes that the other
// kernels of this folder do not reach: global atomics returning the old
// value (ATOMG of each operation, ATOMG.CAS) and reductions whose result is
// unused (RED), shared atomics of each operation and the shared counter
// incremented by every thread (ATOMS.POPC.INC), memory fences, half-pair
// arithmetic of registers and absolute values of uniform values. As in
// families.cu, each kernel's work is a __host__ __device__ body the host build
// runs per thread to give the expected results. Each thread works on slots
// of its own, so that every old value an atomic returns is fixed whatever
// the order of the threads.
#include "sm86_host.h"

#include <cuda_fp16.h>

#ifdef __CUDA_ARCH__
#define FENCE() __threadfence_block()
#else
#define FENCE() ((void)0)
#endif

// Each atomic operation on one of the words s[0] to s[8], its old value to
// the same place of o: add, unsigned minimum and maximum, and, or, xor,
// exchange, increment and decrement with a limit. Inlined where the kernel
// knows the words' address space.
HD void EachAtomic(unsigned* s, unsigned* o, unsigned x, unsigned y)
{
    o[0] = ATOMIC_ADD(&s[0], x);
    o[1] = ATOMIC_MIN(&s[1], x);
    o[2] = ATOMIC_MAX(&s[2], x);
    o[3] = ATOMIC_AND(&s[3], y);
    o[4] = ATOMIC_OR(&s[4], y);
    o[5] = ATOMIC_XOR(&s[5], x);
    o[6] = ATOMIC_EXCH(&s[6], y);
    o[7] = ATOMIC_INC(&s[7], x);
    o[8] = ATOMIC_DEC(&s[8], y);
}

// Global atomics on a thread's own 12 slots, in ua for odd threads and ub
// for even ones (a per-thread choice of buffer, so that the address is a
// register pair of its own), returning the old values to old: add, unsigned
// min and max, and, or, xor, exchange, increment and decrement with a limit
// (at, below and above the slot's value), a compare-and-swap that hits and
// one that misses. Then reductions whose result is unused: add and or into
// the thread's slots of r, a float sum of small whole numbers into f (exact
// in any order). Last, one thread each does an atomic on a word of g the
// same for the whole block (a uniform address).
HD void atomic_slots_body(int i, const unsigned* a, unsigned* ua, unsigned* ub, unsigned* old, unsigned* r, float* f,
                          unsigned* g)
{
    const unsigned x = a[i], y = a[(i + 17) & 63];
    unsigned* s = ((i & 1) != 0 ? ua : ub) + 12 * (i >> 1);
    unsigned* o = old + 12 * i;
    EachAtomic(s, o, x, y);
    o[9] = ATOMIC_CAS(s + 9, s[10], x);
    o[10] = ATOMIC_CAS(s + 11, ~y, x);
    FENCE();
    unsigned* q = ((i & 2) != 0 ? r : ua + 384) + 2 * (i >> 1);
    ATOMIC_ADD(q, x);
    ATOMIC_OR(q + 1, y);
    ATOMIC_ADD((i & 1) != 0 ? f : f + 2, (float)(x & 1023));
    if (i == 3)
        o[11] = ATOMIC_INC(&g[0], 5u);
    if (i == 9)
        o[11] = ATOMIC_DEC(&g[1], 5u);
    if (i == 12)
        o[11] = ATOMIC_MAX(&g[2], x);
    if (i == 40)
        o[11] = ATOMIC_XOR(&g[3], x);
    if (i == 41)
        o[11] = ATOMIC_EXCH(&g[4], y);
}
PER_THREAD_KERNEL(atomic_slots,
                  (const unsigned* a, unsigned* ua, unsigned* ub, unsigned* old, unsigned* r, float* f, unsigned* g),
                  (i, a, ua, ub, old, r, f, g))

// Shared atomics of each operation on a thread's own words (set from u
// first), the old values to old and the words to u afterwards; the count of
// the threads with an odd input, made by every such thread adding 1 to one
// shared word, to count. Beside them a global compare-and-swap on a word of
// the thread's own (in ca for odd threads, cb for even ones) at the exact
// address of a register pair, which hits for three inputs in four, and a
// block-wide memory fence (MEMBAR; __threadfence adds a cache invalidation,
// CCTL, which the lowering does not take).
constexpr int SharedSlots = 13;
struct SlotShared
{
    unsigned w[64 * SharedSlots];
    unsigned count;
};
HD void shared_slots_load(int t, const unsigned* u, SlotShared* sh)
{
    for (int k = 0; k < SharedSlots; ++k)
        sh->w[SharedSlots * t + k] = u[SharedSlots * t + k];
    if (t == 0)
        sh->count = 0;
}
HD void shared_slots_apply(int t, const unsigned* a, unsigned* old, unsigned* ca, unsigned* cb, SlotShared* sh)
{
    const unsigned x = a[t], y = a[(t + 9) & 63];
    unsigned* s = sh->w + SharedSlots * t;
    unsigned* o = old + 14 * t;
    unsigned* c = ((t & 1) != 0 ? ca : cb) + (t >> 1);
    const unsigned c0 = *c;
    o[13] = ATOMIC_CAS(c, (x & 3) != 0 ? c0 : c0 + 1, y);
    FENCE();
    EachAtomic(s, o, x, y);
    o[9] = (unsigned)ATOMIC_MIN((int*)&s[11], (int)y);
    o[10] = (unsigned)ATOMIC_MAX((int*)&s[12], (int)y);
    o[11] = ATOMIC_ADD(&s[9], 1u);
    o[12] = ATOMIC_ADD(&s[10], 0xfffffffeu);
    if (x & 1)
        ATOMIC_ADD(&sh->count, 1u);
}
HD void shared_slots_store(int t, unsigned* u, unsigned* count, const SlotShared* sh)
{
    for (int k = 0; k < SharedSlots; ++k)
        u[SharedSlots * t + k] = sh->w[SharedSlots * t + k];
    if (t == 0)
        count[0] = sh->count;
}
extern "C" __global__ void shared_slots(const unsigned* a, unsigned* u, unsigned* old, unsigned* count,
                                        unsigned* ca, unsigned* cb)
{
#ifdef __CUDA_ARCH__
    __shared__ SlotShared sh;
    shared_slots_load(threadIdx.x, u, &sh);
    __syncthreads();
    shared_slots_apply(threadIdx.x, a, old, ca, cb, &sh);
    __syncthreads();
    shared_slots_store(threadIdx.x, u, count, &sh);
#endif
}

// Half pairs of registers: sums, differences, products and fused
// multiply-adds of loaded pairs over zeros of both signs, infinities, NaN,
// the largest half (sums that overflow), subnormal halves and products that
// underflow to them; the fused multiply-add clamped below at zero
// (HFMA2.RELU); minimum and maximum (HMNMX2; compares of half pairs
// compile to HSET2, which the lowering does not take); results as bits, every
// NaN made 0x7fff.
#ifndef __CUDA_ARCH__
static inline __half2 HalfPair(double lo, double hi) { return __halves2half2(__double2half(lo), __double2half(hi)); }
// Each operation exact in double for halves, then rounded once.
#define HADD2(x, y) HalfPair((double)__low2float(x) + __low2float(y), (double)__high2float(x) + __high2float(y))
#define HSUB2(x, y) HalfPair((double)__low2float(x) - __low2float(y), (double)__high2float(x) - __high2float(y))
#define HMUL2(x, y) HalfPair((double)__low2float(x) * __low2float(y), (double)__high2float(x) * __high2float(y))
static inline double ExactFma(double x, double y, double z) { return std::fma(x, y, z); }
#define HFMA2(x, y, z)                                                                                                 \
    HalfPair(ExactFma(__low2float(x), __low2float(y), __low2float(z)),                                                 \
             ExactFma(__high2float(x), __high2float(y), __high2float(z)))
// Minimum and maximum give the other half for one NaN, NaN for two.
static inline __half HalfMinMax(__half a, __half b, bool minimum)
{
    const float x = __half2float(a), y = __half2float(b);
    if (x != x)
        return b;
    if (y != y)
        return a;
    return (minimum ? x < y : x > y) ? a : b;
}
// The fused multiply-add's halves below zero (-0.0 among them) made +0.0,
// NaN kept.
static inline __half2 Relu(__half2 h)
{
    const auto half = [](__half v) { return __half2float(v) <= 0.0f ? __float2half(0.0f) : v; };
    return __halves2half2(half(__low2half(h)), half(__high2half(h)));
}
#define HFMA2_RELU(x, y, z) Relu(HFMA2(x, y, z))
#define HMIN2(x, y)                                                                                                    \
    __halves2half2(HalfMinMax(__low2half(x), __low2half(y), true), HalfMinMax(__high2half(x), __high2half(y), true))
#define HMAX2(x, y)                                                                                                    \
    __halves2half2(HalfMinMax(__low2half(x), __low2half(y), false), HalfMinMax(__high2half(x), __high2half(y), false))
#else
#define HFMA2_RELU(x, y, z) __hfma2_relu(x, y, z)
#define HMIN2(x, y) __hmin2(x, y)
#define HMAX2(x, y) __hmax2(x, y)
#define HADD2(x, y) __hadd2(x, y)
#define HSUB2(x, y) __hsub2(x, y)
#define HMUL2(x, y) __hmul2(x, y)
#define HFMA2(x, y, z) __hfma2(x, y, z)
#endif
HD unsigned HalfBits(__half2 h)
{
    unsigned short lo = __half_as_ushort(__low2half(h)), hi = __half_as_ushort(__high2half(h));
    if ((lo & 0x7fff) > 0x7c00)
        lo = 0x7fff;
    if ((hi & 0x7fff) > 0x7c00)
        hi = 0x7fff;
    return (unsigned)hi << 16 | lo;
}
HD void half_regs_body(int i, const __half2* hs, unsigned* out)
{
    const __half2 x = hs[i], y = hs[(i + 1) & 63], z = hs[(i + 7) & 63];
    unsigned* o = out + 8 * i;
    o[6] = HalfBits(HMIN2(x, y)) ^ HalfBits(HMAX2(x, z)) << 1;
    o[7] = HalfBits(HMAX2(HMIN2(x, z), y)) ^ HalfBits(HFMA2_RELU(x, z, y)) << 1;
    o[0] = HalfBits(HADD2(x, y));
    o[1] = HalfBits(HSUB2(x, z));
    o[2] = HalfBits(HMUL2(x, y));
    o[3] = HalfBits(HFMA2(x, y, z));
    o[4] = HalfBits(HMUL2(HADD2(x, x), z));
    o[5] = HalfBits(HFMA2(y, z, HMUL2(x, z)));
}
PER_THREAD_KERNEL(half_regs, (const __half2* hs, unsigned* out), (i, hs, out))

// The absolute value of a uniform value: rolled loops whose values u, made
// on the uniform datapath from the counter, k and the block index b, are
// operands of per-thread arithmetic through their absolute value (which the
// compiler computes on the uniform datapath); with k = 2^30, u reaches INT_MIN
// at j = 2 in block 0, whose absolute value is INT_MIN again. Two blocks of
// 64, n = 9.
#ifdef __CUDA_ARCH__
#define ROLLED _Pragma("unroll 1")
#else
#define ROLLED
#endif
#ifdef __CUDA_ARCH__
#define Abs(v) abs(v)
#else
static int Abs(int v) { return v < 0 ? (int)(0u - (unsigned)v) : v; }
#endif
HD void uniform_abs_body(unsigned t, int b, const int* xs, int n, int k, int* out)
{
    int* o = out + 4 * (t + 64u * (b & 1));
    const int x = xs[t + 64u * (b & 1)];
    unsigned s0 = (unsigned)x, s1 = (unsigned)x, s2 = (unsigned)x;
    int m = x;
    ROLLED for (int j = 0; j < n; ++j)
    {
        const int u = (int)((unsigned)(j - 2 * (b & 1)) * (unsigned)k + 0x9e3779b9u * (unsigned)(b & 1));
        s0 = s0 * 3u + (unsigned)Abs(u);
    }
    ROLLED for (int j = 0; j < n; ++j)
    {
        const int u = (int)((unsigned)(j - 2 * (b & 1)) * (unsigned)k - (unsigned)j);
        s1 = (s1 ^ (unsigned)Abs(u)) + (unsigned)j;
    }
    ROLLED for (int j = 0; j < n; ++j)
    {
        const int u = (int)((unsigned)(j - 4) * (unsigned)k);
        m = m > Abs(u) ? m : Abs(u);
        s2 += (unsigned)Abs(u - x);
    }
    o[0] = (int)s0;
    o[1] = (int)s1;
    o[2] = m;
    o[3] = (int)s2;
}
extern "C" __global__ void uniform_abs(const int* xs, int n, int k, int* out)
{
    uniform_abs_body(threadIdx.x, blockIdx.x, xs, n, k, out);
}

// Forms chosen through PTX: additions, products, minimum and maximum
// flushing subnormals to zero (.FTZ), every float compare as a predicate and
// as a mask or 1.0 (FSETP, FSET), rounding to an integral value flushing
// subnormals, conversions of floats to 8- and 16-bit integers in each rounding
// (saturating, NaN giving 0) and of 8- and 16-bit integers (any byte or
// half-word of a register) to floats, float
// and integer compares combined with a predicate writing both destinations;
// the results as bits (every NaN made 0x7fffffff). The square root (MUFU.SQRT) and
// the base-2 exponential of a half (MUFU.EX2.F16) go to approx, compared with
// a tolerance. The results of the flushing forms go to flushed, compared last:
// the translation computes every float operation without flushing.
#ifdef __CUDA_ARCH__
#define PTX_FF(op, x, y)                                                                                               \
    [](float a, float b) { float r; asm(op " %0, %1, %2;" : "=f"(r) : "f"(a), "f"(b)); return r; }(x, y)
#define PTX_F(op, x)                                                                                                   \
    [](float a) { float r; asm(op " %0, %1;" : "=f"(r) : "f"(a)); return r; }(x)
#define PTX_SETP(cmp, x, y)                                                                                            \
    [](float a, float b) {                                                                                             \
        unsigned r;                                                                                                    \
        asm("{ .reg .pred p; setp." cmp ".f32 p, %1, %2; selp.u32 %0, 1, 0, p; }" : "=r"(r) : "f"(a), "f"(b));        \
        return r;                                                                                                      \
    }(x, y)
#define PTX_SET_MASK(cmp, x, y)                                                                                        \
    [](float a, float b) { unsigned r; asm("set." cmp ".u32.f32 %0, %1, %2;" : "=r"(r) : "f"(a), "f"(b)); return r; }(x, y)
#define PTX_SET_FLOAT(cmp, x, y)                                                                                       \
    [](float a, float b) { float r; asm("set." cmp ".f32.f32 %0, %1, %2;" : "=f"(r) : "f"(a), "f"(b)); return r; }(x, y)
#define PTX_TO16(op, x)                                                                                                \
    [](float a) { short r; asm("cvt." op ".f32 %0, %1;" : "=h"(r) : "f"(a)); return (int)r; }(x)
#define PTX_TO8(op, x)                                                                                                 \
    [](float a) { int r; asm("cvt." op ".f32 %0, %1;" : "=r"(r) : "f"(a)); return r; }(x)
#define PTX_FROM16(op, n)                                                                                              \
    [](short v) { float r; asm("cvt." op " %0, %1;" : "=f"(r) : "h"(v)); return r; }((short)(n))
#define PTX_FROM8(op, n)                                                                                               \
    [](int v) { float r; asm("cvt." op " %0, %1;" : "=f"(r) : "r"(v)); return r; }(n)
HD float Ex2Half(float x)
{
    unsigned short h = __half_as_ushort(__float2half_rn(x)), r;
    asm("ex2.approx.f16 %0, %1;" : "=h"(r) : "h"(h));
    return __half2float(__ushort_as_half(r));
}
// setp with a combining operation and both destinations: p = (x cmp y) op c,
// q = !(x cmp y) op c, with c = (n & 1) != 0; the bits p | q << 1.
#define PTX_SETP2(cmp, bop, type, reg, x, y, n)                                                                        \
    [](auto a, auto b, int m) {                                                                                        \
        unsigned r;                                                                                                    \
        asm("{ .reg .pred p, q, c; and.b32 %0, %3, 1; setp.ne.u32 c, %0, 0; setp." cmp "." bop "." type               \
            " p|q, %1, %2, c; selp.u32 %0, 1, 0, p; @q add.u32 %0, %0, 2; }"                                          \
            : "=&r"(r)                                                                                                 \
            : reg(a), reg(b), "r"(m));                                                                                 \
        return r;                                                                                                      \
    }(x, y, n)
#else
static inline unsigned Combine(const char* bop, bool a, bool c)
{
    const std::string o(bop);
    return o == "and" ? a && c : o == "or" ? a || c : a != c;
}
static inline unsigned Compare(const char* cmp, float a, float b);
template <class T> static inline bool IntCompare(const std::string& c, T a, T b)
{
    return c == "lt" ? a < b : c == "le" ? a <= b : c == "gt" ? a > b : c == "ge" ? a >= b : c == "eq" ? a == b : a != b;
}
template <class T> static inline unsigned SetpTwo(const char* cmp, const char* bop, T a, T b, int n)
{
    bool r;
    if constexpr (std::is_same_v<T, float>)
        r = Compare(cmp, a, b);
    else
        r = IntCompare(cmp, a, b);
    const bool c = (n & 1) != 0;
    return Combine(bop, r, c) | Combine(bop, !r, c) << 1;
}
#define PTX_SETP2(cmp, bop, type, reg, x, y, n) SetpTwo(cmp, bop, x, y, n)
static inline float Flush(float x) { return std::fpclassify(x) == FP_SUBNORMAL ? std::copysign(0.0f, x) : x; }
static inline unsigned Compare(const char* cmp, float a, float b)
{
    const bool u = std::isnan(a) || std::isnan(b);
    const std::string c(cmp);
    if (c == "num")
        return !u;
    if (c == "nan")
        return u;
    const bool unordered = c.size() == 3 && c != "num" && c != "nan";
    const std::string base = unordered ? c.substr(0, 2) : c;
    bool r = base == "lt" ? a < b : base == "le" ? a <= b : base == "gt" ? a > b : base == "ge" ? a >= b
           : base == "eq" ? a == b : a != b;
    if (base == "ne" && !unordered)
        r = !u && a != b;
    return unordered ? (u || r) : r;
}
static inline int ToInt(double v, double lo, double hi) { return std::isnan(v) ? 0 : v < lo ? (int)lo : v > hi ? (int)hi : (int)v; }
static inline double Round(const char* op, float x)
{
    const std::string o(op);
    return o.rfind("rni", 0) == 0 ? std::nearbyint((double)x) : o.rfind("rzi", 0) == 0 ? std::trunc((double)x)
         : o.rfind("rmi", 0) == 0 ? std::floor((double)x) : std::ceil((double)x);
}
static inline int Bounded(const char* op, float x)
{
    const std::string o(op);
    const bool s = o.find(".s") != std::string::npos;
    const bool wide = o.find("16") != std::string::npos;
    const double hi = wide ? (s ? 32767 : 65535) : (s ? 127 : 255), lo = s ? -hi - 1 : 0;
    return ToInt(Round(op, x), lo, hi);
}
#define PTX_FF(op, x, y)                                                                                               \
    (std::string(op) == "add.ftz.f32"   ? Flush(Flush(x) + Flush(y))                                                   \
     : std::string(op) == "mul.ftz.f32" ? Flush(Flush(x) * Flush(y))                                                   \
     : std::string(op) == "min.ftz.f32" ? Flush(std::fmin(Flush(x), Flush(y)))                                         \
                                        : Flush(std::fmax(Flush(x), Flush(y))))
#define PTX_F(op, x)                                                                                                   \
    (std::string(op) == "cvt.rni.ftz.f32.f32" ? Flush(std::nearbyint(Flush(x)))                                        \
     : std::string(op) == "cvt.rmi.ftz.f32.f32" ? Flush(std::floor(Flush(x)))                                          \
                                                : (float)std::sqrt((double)(x)))
#define PTX_SETP(cmp, x, y) Compare(cmp, x, y)
#define PTX_SET_MASK(cmp, x, y) (Compare(cmp, x, y) ? 0xffffffffu : 0u)
#define PTX_SET_FLOAT(cmp, x, y) (Compare(cmp, x, y) ? 1.0f : 0.0f)
#define PTX_TO16(op, x) ((std::string(op).find(".s16") != std::string::npos) ? Bounded(op, x) : (int)(short)Bounded(op, x))
#define PTX_TO8(op, x) Bounded(op, x)
#define PTX_FROM16(op, n) (std::string(op).find(".s16") != std::string::npos ? (float)(short)(n) : (float)(unsigned short)(n))
#define PTX_FROM8(op, n) (std::string(op).find(".s8") != std::string::npos ? (float)(signed char)(n) : (float)(unsigned char)(n))
static inline float Ex2Half(float x)
{
    return __half2float(__double2half(std::exp2((double)__half2float(__float2half_rn(x)))));
}
#endif
HD unsigned FloatBits(float x) { return x != x ? 0x7fffffffu : AS_UINT(x); }
HD void ptx_forms_body(int i, const float* xs, const float* ys, const int* ns, unsigned* out, float* approx,
                       unsigned* flushed)
{
    const float x = xs[i], y = ys[i];
    const int n = ns[i];
    unsigned* o = out + 32 * i;
    unsigned* f = flushed + 8 * i;
    f[0] = FloatBits(PTX_FF("add.ftz.f32", x, y));
    f[1] = FloatBits(PTX_FF("mul.ftz.f32", x, y));
    f[2] = FloatBits(PTX_FF("min.ftz.f32", x, y));
    f[3] = FloatBits(PTX_FF("max.ftz.f32", x, y));
    f[4] = FloatBits(PTX_F("cvt.rni.ftz.f32.f32", x));
    f[5] = FloatBits(PTX_F("cvt.rmi.ftz.f32.f32", y));
    o[0] = FloatBits(x < y ? x : y);
    o[1] = FloatBits(x * 0.0f + y);
    o[2] = (unsigned)PTX_TO16("rni.s16", y);
    o[3] = (unsigned)PTX_TO8("rzi.u8", y);
    o[4] = PTX_SETP("lt", x, y) | PTX_SETP("le", x, y) << 1 | PTX_SETP("eq", x, y) << 2 | PTX_SETP("ne", x, y) << 3 |
           PTX_SETP("ltu", x, y) << 4 | PTX_SETP("leu", x, y) << 5 | PTX_SETP("equ", x, y) << 6 |
           PTX_SETP("neu", x, y) << 7 | PTX_SETP("num", x, y) << 8 | PTX_SETP("nan", x, y) << 9 |
           PTX_SETP("gtu", x, y) << 10 | PTX_SETP("geu", x, y) << 11;
    o[5] = PTX_SET_MASK("lt", x, y);
    o[6] = PTX_SET_MASK("leu", x, y);
    o[7] = PTX_SET_MASK("equ", x, y);
    o[8] = PTX_SET_MASK("nan", x, y);
    o[9] = FloatBits(PTX_SET_FLOAT("le", x, y));
    o[10] = FloatBits(PTX_SET_FLOAT("neu", x, y));
    o[11] = FloatBits(PTX_SET_FLOAT("ltu", x, y));
    o[12] = (unsigned)PTX_TO16("rzi.s16", x);
    o[13] = (unsigned)PTX_TO8("rpi.s8", x);
    o[14] = (unsigned)PTX_TO16("rni.s16", x);
    o[15] = (unsigned)PTX_TO16("rzi.u16", x);
    o[16] = (unsigned)PTX_TO16("rmi.s16", y);
    o[17] = (unsigned)PTX_TO16("rpi.u16", y);
    o[18] = (unsigned)PTX_TO8("rni.s8", x);
    o[19] = (unsigned)PTX_TO8("rzi.u8", x);
    o[20] = (unsigned)PTX_TO8("rmi.s8", y);
    o[21] = (unsigned)PTX_TO8("rpi.u8", y);
    o[22] = FloatBits(PTX_FROM16("rn.f32.s16", n));
    o[23] = FloatBits(PTX_FROM16("rn.f32.u16", n >> 8));
    o[24] = FloatBits(PTX_FROM8("rn.f32.s8", n));
    o[25] = FloatBits(PTX_FROM8("rn.f32.u8", n >> 4));
    o[26] = FloatBits(PTX_FROM16("rz.f32.s16", n >> 16));
    o[27] = FloatBits(PTX_FROM8("rm.f32.s8", n >> 24));
    const int ix = (int)FloatBits(x), iy = n;
    o[28] = PTX_SETP2("lt", "and", "f32", "f", x, y, n) | PTX_SETP2("geu", "or", "f32", "f", x, y, n) << 2 |
            PTX_SETP2("eq", "xor", "f32", "f", x, y, n) << 4 | PTX_SETP2("nan", "or", "f32", "f", x, y, n) << 6;
    o[29] = PTX_SETP2("lt", "and", "s32", "r", ix, iy, n >> 1) | PTX_SETP2("le", "or", "s32", "r", ix, iy, n >> 2) << 2 |
            PTX_SETP2("gt", "xor", "u32", "r", (unsigned)ix, (unsigned)iy, n >> 3) << 4 |
            PTX_SETP2("ne", "and", "u32", "r", (unsigned)ix & 0xff, (unsigned)iy & 0xff, n >> 4) << 6 |
            PTX_SETP2("ge", "xor", "s32", "r", ix >> 20, iy >> 20, n >> 5) << 8;
    o[30] = FloatBits((float)(signed char)(n >> 8) * 2.0f + (float)(short)(n >> 16));
    o[31] = FloatBits((float)(unsigned short)(n >> 16) - (float)(signed char)(n >> 16));
    approx[2 * i] = PTX_F("sqrt.approx.f32", x < 0.0f ? -x : x);
    approx[2 * i + 1] = Ex2Half(y * 0.25f);
}
PER_THREAD_KERNEL(ptx_forms,
                  (const float* xs, const float* ys, const int* ns, unsigned* out, float* approx, unsigned* flushed),
                  (i, xs, ys, ns, out, approx, flushed))

// Narrow local memory: arrays of signed and unsigned bytes and half-words
// written and read at run-time indices (byte and half-word stores to local
// memory, sign- and zero-extending loads from it).
HD void local_narrow_body(int i, const int* a, const int* idx, int* out)
{
    signed char sb[24];
    unsigned char ub[24];
    short sh[20];
    unsigned short uh[20];
    const int x = a[i];
    for (int k = 0; k < 24; ++k)
    {
        sb[k] = (signed char)(x >> (k & 7) ^ k * 37);
        ub[k] = (unsigned char)(x >> (k & 15) ^ k * 91);
    }
    for (int k = 0; k < 20; ++k)
    {
        sh[k] = (short)(x >> (k & 3) ^ k * 4099);
        uh[k] = (unsigned short)(x >> (k & 7) ^ k * 40009);
    }
    const int j = idx[i];
    sb[j % 24] = (signed char)(x >> 24);
    ub[(j >> 5) % 24] = (unsigned char)x;
    sh[(j >> 10) % 20] = (short)(x >> 16);
    uh[(j >> 15) % 20] = (unsigned short)x;
    int* o = out + 8 * i;
    o[0] = sb[(j >> 3) % 24];
    o[1] = ub[(j >> 7) % 24];
    o[2] = sh[(j >> 12) % 20];
    o[3] = uh[(j >> 17) % 20];
    o[4] = sb[j % 24] + sb[(j + 1) % 24];
    o[5] = ub[(j >> 5) % 24] * 3 + ub[(j + 5) % 24];
    o[6] = sh[(j >> 10) % 20] - sh[(j + 7) % 20];
    o[7] = uh[(j >> 15) % 20] ^ uh[(j + 3) % 20];
}
PER_THREAD_KERNEL(local_narrow, (const int* a, const int* idx, int* out), (i, a, idx, out))

// A launch in three dimensions: blocks of 4 x 2 x 2 in a grid of 2 x 1 x 2;
// each thread writes its thread and block indices in x, y and z, the block
// and grid sizes and its flat index.
HD void grid3d_body(unsigned tx, unsigned ty, unsigned tz, unsigned bx, unsigned by, unsigned bz, unsigned nx,
                    unsigned ny, unsigned nz, unsigned gx, unsigned gy, unsigned gz, const int* a, int* out)
{
    const unsigned block = (bz * gy + by) * gx + bx;
    const unsigned t = ((tz * ny + ty) * nx + tx) + block * nx * ny * nz;
    int* o = out + 8 * t;
    o[0] = (int)(tx | ty << 8 | tz << 16);
    o[1] = (int)(bx | by << 8 | bz << 16);
    o[2] = (int)(nx | ny << 8 | nz << 16);
    o[3] = (int)(gx | gy << 8 | gz << 16);
    o[4] = (int)t;
    o[5] = a[t] * (int)(tz + 1) - (int)bz;
    o[6] = a[(t + tz * 5 + bz * 3) & 63];
    o[7] = (int)(block * 100 + tx + ty * 10);
}
extern "C" __global__ void grid3d(const int* a, int* out)
{
    grid3d_body(threadIdx.x, threadIdx.y, threadIdx.z, blockIdx.x, blockIdx.y, blockIdx.z, blockDim.x, blockDim.y,
                blockDim.z, gridDim.x, gridDim.y, gridDim.z, a, out);
}

// Lanes of a warp: the lane index and the masks of the lanes below, at or
// below, above and at or above (S2R of the lane masks); votes and a ballot of
// values the same in every lane (the block size, the block index: uniform
// votes); the active mask, votes
// (all, any, all equal) and ballots in divergent code, and warp reductions
// (signed and unsigned minimum and maximum, sum, or, xor) over the lanes of
// one side of a branch: the lanes whose index is not a multiple of 3, named
// by a literal mask (a mask known only at run time, or a vote under a partial
// mask on the other side, makes the compiler add synchronising subroutines
// with WARPSYNC of a register, which the lowering does not take). Two warps.
// Sm86WarpKernelTests runs it on 32 lanes.
#define LANE_OUT 18
#define NOT_THIRDS 0xb6db6db6u
extern "C" __global__ void warp_lanes(const int* a, int* out)
{
// The warp reductions exist from sm80 on; the host build's device pass is
// for an older target.
#if defined(__CUDA_ARCH__) && __CUDA_ARCH__ >= 800
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int x = a[i];
    int* o = out + LANE_OUT * i;
    unsigned lane, lt, le, gt, ge;
    asm("mov.u32 %0, %%laneid;" : "=r"(lane));
    asm("mov.u32 %0, %%lanemask_lt;" : "=r"(lt));
    asm("mov.u32 %0, %%lanemask_le;" : "=r"(le));
    asm("mov.u32 %0, %%lanemask_gt;" : "=r"(gt));
    asm("mov.u32 %0, %%lanemask_ge;" : "=r"(ge));
    o[0] = (int)lane;
    o[1] = (int)lt;
    o[2] = (int)le;
    o[3] = (int)gt;
    o[4] = (int)ge;
    // Votes over values the same in every lane (uniform votes).
    o[16] = __all_sync(0xffffffffu, blockDim.x > 32) | __any_sync(0xffffffffu, blockIdx.x != 0) << 1 |
            __uni_sync(0xffffffffu, blockDim.x == 64) << 2;
    o[17] = (int)__ballot_sync(0xffffffffu, blockDim.x < 64);
    if (lane % 3 != 0)
    {
        const unsigned m = NOT_THIRDS;
        o[5] = (int)__activemask();
        o[6] = __all_sync(m, x > 0);
        o[7] = __any_sync(m, x > 1000);
        o[8] = __uni_sync(m, (x & 2) != 0);
        o[9] = (int)__ballot_sync(m, x < 0);
        o[10] = __reduce_min_sync(m, x);
        o[11] = __reduce_max_sync(m, x);
        o[12] = (int)__reduce_min_sync(m, (unsigned)x);
        o[13] = (int)__reduce_max_sync(m, (unsigned)x);
        o[14] = (int)__reduce_or_sync(m, (unsigned)x);
        o[15] = (int)__reduce_xor_sync(m, (unsigned)x) + (int)__reduce_add_sync(m, (unsigned)x);
    }
    else
    {
        o[5] = 1;
        o[6] = (int)__activemask();
    }
#endif
}
#ifndef __CUDA_ARCH__
static void warp_lanes_warp(int w, const int* a, int* out)
{
    const int* x = a + 32 * w;
    const unsigned m = NOT_THIRDS;
    bool all = true, any = false, first = false, uni = true, seen = false;
    unsigned ballot = 0, umin = 0xffffffffu, umax = 0, uor = 0, uxor = 0, usum = 0;
    int smin = INT32_MAX, smax = INT32_MIN;
    for (int l = 0; l < 32; ++l)
        if (m >> l & 1)
        {
            const int v = x[l];
            all = all && v > 0;
            any = any || v > 1000;
            const bool b = (v & 2) != 0;
            uni = uni && (!seen || b == first);
            first = seen ? first : b;
            seen = true;
            ballot |= (v < 0 ? 1u : 0u) << l;
            smin = v < smin ? v : smin;
            smax = v > smax ? v : smax;
            umin = (unsigned)v < umin ? (unsigned)v : umin;
            umax = (unsigned)v > umax ? (unsigned)v : umax;
            uor |= (unsigned)v;
            uxor ^= (unsigned)v;
            usum += (unsigned)v;
        }
    for (int l = 0; l < 32; ++l)
    {
        int* o = out + LANE_OUT * (32 * w + l);
        const unsigned bit = 1u << l;
        o[0] = l;
        o[1] = (int)(bit - 1);
        o[2] = (int)(bit | (bit - 1));
        o[3] = (int)~(bit | (bit - 1));
        o[4] = (int)~(bit - 1);
        o[16] = 1 | 0 << 1 | 1 << 2;
        o[17] = 0;
        if (l % 3 != 0)
        {
            o[5] = (int)m;
            o[6] = all;
            o[7] = any;
            o[8] = uni;
            o[9] = (int)ballot;
            o[10] = smin;
            o[11] = smax;
            o[12] = (int)umin;
            o[13] = (int)umax;
            o[14] = (int)uor;
            o[15] = (int)(uxor + usum);
        }
        else
        {
            o[5] = 1;
            o[6] = (int)~NOT_THIRDS;
        }
    }
}
#endif

// Shifts through PTX, whose amounts past the width are defined: 32- and
// 64-bit left and right shifts (signed and unsigned) by amounts at and past
// 31, 32, 63 and 64 (they clamp to the width), funnel shifts clamping and
// wrapping, and bit-field extracts and inserts at literal positions
// (compiled to SHF, SGXT and LOP3 on sm86; with positions and lengths in
// registers they take BMSK and SGXT of a register, which the lowering
// does not take).
#ifdef __CUDA_ARCH__
#define PTX_SHIFT32(op, x, n)                                                                                          \
    [](unsigned a, unsigned b) { unsigned r; asm(op " %0, %1, %2;" : "=r"(r) : "r"(a), "r"(b)); return r; }(x, n)
#define PTX_SHIFT64(op, x, n)                                                                                          \
    [](unsigned long long a, unsigned b) {                                                                             \
        unsigned long long r;                                                                                          \
        asm(op " %0, %1, %2;" : "=l"(r) : "l"(a), "r"(b));                                                             \
        return r;                                                                                                      \
    }(x, n)
#define PTX_FUNNEL(op, lo, hi, n)                                                                                      \
    [](unsigned a, unsigned b, unsigned c) {                                                                           \
        unsigned r;                                                                                                    \
        asm(op " %0, %1, %2, %3;" : "=r"(r) : "r"(a), "r"(b), "r"(c));                                                 \
        return r;                                                                                                      \
    }(lo, hi, n)
#define PTX_BFE(type, x, pos, len)                                                                                     \
    [](unsigned a, unsigned b, unsigned c) {                                                                           \
        unsigned r;                                                                                                    \
        asm("bfe." type " %0, %1, %2, %3;" : "=r"(r) : "r"(a), "r"(b), "r"(c));                                        \
        return r;                                                                                                      \
    }(x, pos, len)
#define PTX_BFI(x, y, pos, len)                                                                                        \
    [](unsigned a, unsigned b, unsigned c, unsigned d) {                                                               \
        unsigned r;                                                                                                    \
        asm("bfi.b32 %0, %1, %2, %3, %4;" : "=r"(r) : "r"(a), "r"(b), "r"(c), "r"(d));                                 \
        return r;                                                                                                      \
    }(x, y, pos, len)
#else
static inline unsigned long long HostShift(const std::string& op, unsigned long long a, unsigned b)
{
    const bool wide = op.find("64") != std::string::npos;
    const unsigned width = wide ? 64 : 32;
    const unsigned n = b < width ? b : width;
    const unsigned long long mask = wide ? ~0ull : 0xffffffffull;
    a &= mask;
    if (op.rfind("shl", 0) == 0)
        return n == width ? 0 : (a << n) & mask;
    if (op.find(".s") != std::string::npos)
    {
        const long long v = wide ? (long long)a : (long long)(int)(unsigned)a;
        return (unsigned long long)(n == width ? (v < 0 ? -1 : 0) : v >> n) & mask;
    }
    return n == width ? 0 : a >> n;
}
#define PTX_SHIFT32(op, x, n) ((unsigned)HostShift(op, x, n))
#define PTX_SHIFT64(op, x, n) HostShift(op, x, n)
static inline unsigned HostFunnel(const std::string& op, unsigned lo, unsigned hi, unsigned c)
{
    const unsigned n = op.find("clamp") != std::string::npos ? (c < 32 ? c : 32) : c & 31;
    const unsigned long long pair = (unsigned long long)hi << 32 | lo;
    return op.find(".l.") != std::string::npos ? (unsigned)((pair << n) >> 32) : (unsigned)(pair >> n);
}
#define PTX_FUNNEL(op, lo, hi, n) HostFunnel(op, lo, hi, n)
static inline unsigned HostBfe(const std::string& type, unsigned a, unsigned b, unsigned c)
{
    const unsigned pos = b & 0xff, len = c & 0xff;
    if (len == 0)
        return 0;
    const unsigned top = pos + len - 1 < 31 ? pos + len - 1 : 31;
    const unsigned sbit = type == "s32" ? (a >> top) & 1 : 0;
    unsigned d = 0;
    for (unsigned i = 0; i < 32; ++i)
        d |= (i < len && pos + i <= 31 ? (a >> (pos + i)) & 1 : sbit) << i;
    return d;
}
#define PTX_BFE(type, x, pos, len) HostBfe(type, x, pos, len)
static inline unsigned HostBfi(unsigned a, unsigned b, unsigned c, unsigned d)
{
    const unsigned pos = c & 0xff, len = d & 0xff;
    unsigned f = b;
    for (unsigned i = 0; i < len && pos + i <= 31; ++i)
        f = (f & ~(1u << (pos + i))) | ((a >> i) & 1) << (pos + i);
    return f;
}
#define PTX_BFI(x, y, pos, len) HostBfi(x, y, pos, len)
#endif
HD void shift_edges_body(int i, const unsigned* xs, const unsigned* ns, unsigned* out)
{
    const unsigned x = xs[i], y = xs[(i + 11) & 63], n = ns[i], m = ns[(i + 5) & 63];
    const unsigned long long w = (unsigned long long)y << 32 | x;
    unsigned* o = out + 24 * i;
    o[0] = PTX_SHIFT32("shl.b32", x, n);
    o[1] = PTX_SHIFT32("shr.u32", x, n);
    o[2] = PTX_SHIFT32("shr.s32", x, n);
    const unsigned long long l = PTX_SHIFT64("shl.b64", w, n), r = PTX_SHIFT64("shr.u64", w, n),
                             s = PTX_SHIFT64("shr.s64", w, n);
    o[3] = (unsigned)l;
    o[4] = (unsigned)(l >> 32);
    o[5] = (unsigned)r;
    o[6] = (unsigned)(r >> 32);
    o[7] = (unsigned)s;
    o[8] = (unsigned)(s >> 32);
    o[9] = PTX_FUNNEL("shf.l.clamp.b32", x, y, n);
    o[10] = PTX_FUNNEL("shf.r.clamp.b32", x, y, n);
    o[11] = PTX_FUNNEL("shf.l.wrap.b32", x, y, n);
    o[12] = PTX_FUNNEL("shf.r.wrap.b32", x, y, n);
    o[13] = PTX_FUNNEL("shf.r.clamp.b32", y, x, m);
    o[14] = PTX_FUNNEL("shf.l.wrap.b32", y, x, m);
    const unsigned long long t = PTX_SHIFT64("shr.s64", ~w, m);
    o[15] = (unsigned)t;
    o[16] = (unsigned)(t >> 32);
    o[17] = PTX_SHIFT32("shr.s32", y, m);
    o[18] = PTX_SHIFT32("shl.b32", x, 31) ^ PTX_SHIFT32("shr.s32", y, 31);
    const unsigned long long c = PTX_SHIFT64("shr.s64", w, 63) ^ PTX_SHIFT64("shl.b64", w, 32);
    o[19] = (unsigned)c;
    o[20] = (unsigned)(c >> 32);
    o[21] = PTX_BFE("u32", x, 8, 8) + PTX_BFE("s32", x, 20, 12);
    o[22] = PTX_BFI(x, y, 3, 9) ^ PTX_BFI(y, x, 28, 4);
    o[23] = PTX_SHIFT32("shr.u32", x, n & 31) + PTX_SHIFT32("shl.b32", y, m & 31);
}
PER_THREAD_KERNEL(shift_edges, (const unsigned* xs, const unsigned* ns, unsigned* out), (i, xs, ns, out))

// 64-bit compares in every order, signed and unsigned, of pairs whose high
// words are equal and whose low words differ in sign (ISETP with .EX over
// the low word's result), against literals, and the minimum and maximum they
// select.
HD void int64_compare_body(int i, const long long* a, const long long* b, long long* out)
{
    const long long x = a[i], y = b[i];
    const unsigned long long ux = (unsigned long long)x, uy = (unsigned long long)y;
    long long* o = out + 8 * i;
    o[0] = (x < y) | (x <= y) << 1 | (x > y) << 2 | (x >= y) << 3 | (x == y) << 4 | (x != y) << 5 |
           (ux < uy) << 6 | (ux <= uy) << 7 | (ux > uy) << 8 | (ux >= uy) << 9;
    o[1] = (x < 0x100000000ll) | (x <= -1) << 1 | (x > 0x7fffffffll) << 2 | (ux >= 0x80000000ull) << 3 |
           (ux < 0xffffffff00000000ull) << 4 | (x != (long long)0x8000000000000000ull) << 5 |
           (ux > 5) << 6 | (x >= -0x100000000ll) << 7;
    o[2] = x < y ? x : y;
    o[3] = x > y ? x : y;
    o[4] = (long long)(ux < uy ? ux : uy);
    o[5] = (long long)(ux > uy ? ux : uy);
    o[6] = (x < y) != (ux < uy) ? x - y : y - x;
    o[7] = x <= y && ux >= uy ? 1 : (x > y || ux == uy) ? 2 : 3;
}
PER_THREAD_KERNEL(int64_compare, (const long long* a, const long long* b, long long* out), (i, a, b, out))

#ifndef __CUDA_ARCH__
int main(int argc, char** argv)
{
    std::string k;
    const int n = HostArguments(argc, argv, k);
    if (n < 0)
        return 2;
    if (k == "atomic_slots")
        RunOn(n, atomic_slots_body, {"a", "ua", "ub", "old", "r", "f", "g"});
    else if (k == "shared_slots")
    {
        auto a = Load<unsigned>("a"), u = Load<unsigned>("u"), old = Load<unsigned>("old");
        auto count = Load<unsigned>("count"), ca = Load<unsigned>("ca"), cb = Load<unsigned>("cb");
        SlotShared sh;
        RUN(shared_slots_load(i, u.data(), &sh));
        RUN(shared_slots_apply(i, a.data(), old.data(), ca.data(), cb.data(), &sh));
        RUN(shared_slots_store(i, u.data(), count.data(), &sh));
        Save("u", u);
        Save("old", old);
        Save("count", count);
        Save("ca", ca);
        Save("cb", cb);
    }
    else if (k == "ptx_forms")
        RunOn(n, ptx_forms_body, {"xs", "ys", "ns", "out", "approx", "flushed"});
    else if (k == "local_narrow")
        RunOn(n, local_narrow_body, {"a", "idx", "out"});
    else if (k == "grid3d")
    {
        auto a = Load<int>("a"), out = Load<int>("out");
        for (unsigned bz = 0; bz < 2; ++bz)
            for (unsigned bx = 0; bx < 2; ++bx)
                for (unsigned tz = 0; tz < 2; ++tz)
                    for (unsigned ty = 0; ty < 2; ++ty)
                        for (unsigned tx = 0; tx < 4; ++tx)
                            grid3d_body(tx, ty, tz, bx, 0, bz, 4, 2, 2, 2, 1, 2, a.data(), out.data());
        Save("out", out);
    }
    else if (k == "warp_lanes")
    {
        auto a = Load<int>("a"), out = Load<int>("out");
        for (int w = 0; w < n / 32; ++w)
            warp_lanes_warp(w, a.data(), out.data());
        Save("out", out);
    }
    else if (k == "shift_edges")
        RunOn(n, shift_edges_body, {"xs", "ns", "out"});
    else if (k == "int64_compare")
        RunOn(n, int64_compare_body, {"a", "b", "out"});
    else if (k == "half_regs")
        RunOn(n, half_regs_body, {"hs", "out"});
    else if (k == "uniform_abs")
    {
        auto xs = Load<int>("xs"), out = Load<int>("out");
        for (int b = 0; b * 64 < n; ++b)
            for (unsigned t = 0; t < 64; ++t)
                uniform_abs_body(t, b, xs.data(), Value<int>("n"), Value<int>("k"), out.data());
        Save("out", out);
    }
    else
        return 3;
    return 0;
}
#endif
