// sm86 kernels over idioms of everyday compute code, built with
// `nvcc -cubin -arch=sm_86 -O3` (see build_families.py): switch statements,
// loops left early, narrow integer types, the ends of the integer ranges,
// conversions of floats to integers at the ends of their ranges, rounding
// and sign functions, division by constants, shared memory tiles, structs
// in local memory and predicated stores. As in families.cu, each kernel's
// work is a __host__ __device__ body the host build runs per thread (phase
// by phase around __syncthreads) to give the expected results.
//
// Results that must be exact and may hold NaN or a signed zero are stored as
// bits, every NaN made 0x7fffffff.
#include "sm86_host.h"

#ifdef __CUDA_ARCH__
#define NOINLINE __device__ __noinline__
#define FUNNEL_RC(lo, hi, s) __funnelshift_rc(lo, hi, s)
#define VADD4(x, y) __vadd4(x, y)
#define VSUB2(x, y) __vsub2(x, y)
#define VABSDIFFU4(x, y) __vabsdiffu4(x, y)
#define VMAXS4(x, y) __vmaxs4(x, y)
#define VMINU2(x, y) __vminu2(x, y)
#define VCMPGTU4(x, y) __vcmpgtu4(x, y)
#define VSADU4(x, y) __vsadu4(x, y)
#define VAVGU4(x, y) __vavgu4(x, y)
#else
#define NOINLINE inline
using std::max;
using std::min;
#define FUNNEL_RC(lo, hi, s) ((unsigned)(FunnelPair(lo, hi) >> min((unsigned)(s), 32u)))
// Operations on the four bytes or two half-words of a word, lane by lane.
template <int Bits, class F> static inline unsigned Lanes(unsigned x, unsigned y, F f)
{
    const unsigned mask = (1u << Bits) - 1;
    unsigned r = 0;
    for (int k = 0; k < 32; k += Bits)
        r |= ((unsigned)f((x >> k) & mask, (y >> k) & mask) & mask) << k;
    return r;
}
static inline int SignedLane(unsigned v, int bits) { return (int)(v << (32 - bits)) >> (32 - bits); }
#define VADD4(x, y) Lanes<8>(x, y, [](unsigned p, unsigned q) { return p + q; })
#define VSUB2(x, y) Lanes<16>(x, y, [](unsigned p, unsigned q) { return p - q; })
#define VABSDIFFU4(x, y) Lanes<8>(x, y, [](unsigned p, unsigned q) { return p > q ? p - q : q - p; })
#define VMAXS4(x, y) Lanes<8>(x, y, [](unsigned p, unsigned q) { return SignedLane(p, 8) > SignedLane(q, 8) ? p : q; })
#define VMINU2(x, y) Lanes<16>(x, y, [](unsigned p, unsigned q) { return p < q ? p : q; })
#define VCMPGTU4(x, y) Lanes<8>(x, y, [](unsigned p, unsigned q) { return p > q ? 0xffu : 0u; })
#define VAVGU4(x, y) Lanes<8>(x, y, [](unsigned p, unsigned q) { return (p + q + 1) >> 1; })
static inline unsigned VSADU4(unsigned x, unsigned y)
{
    unsigned s = 0;
    for (int k = 0; k < 32; k += 8)
    {
        const unsigned p = (x >> k) & 0xff, q = (y >> k) & 0xff;
        s += p > q ? p - q : q - p;
    }
    return s;
}
#endif

// A float's bits, every NaN made one.
HD unsigned Bits(float x) { return x != x ? 0x7fffffffu : AS_UINT(x); }
// The same with both zeros made +0.0 (by a compare: a driver may drop the
// sign of a zero from float arithmetic such as x + 0.0).
HD unsigned ZeroBits(float x) { return x == 0.0f ? 0u : Bits(x); }
// Sums and differences that wrap as on the device (signed overflow is
// undefined in C++).
HD int Wrap(long long v) { return (int)(unsigned)(unsigned long long)v; }

// ---- per-thread bodies ----

// A switch over scattered case values (compare chains), with fall-through
// and a default, and one over dense values 0-11 (a jump table), run as a
// small state machine.
HD void switch_case_body(int i, const int* a, const int* b, int* out)
{
    const int x = a[i], y = b[i];
    int r = 0;
    switch (x)
    {
    case -100:
        r = 1;
        break;
    case 0:
        r = y;
        break;
    case 7:
        r = Wrap(3LL * y);
        [[fallthrough]];
    case 1000:
        r += 5;
        break;
    case 65536:
    case 65537:
        r = Wrap(-(long long)y);
        break;
    case 2147483647:
        r = 9;
        break;
    default:
        r = x & 0xff;
    }
    out[2 * i + 0] = r;
    int state = y & 15;
    unsigned acc = 0;
    for (int k = 0; k < 10; ++k)
    {
        switch (state)
        {
        case 0: acc += 1; state = 3; break;
        case 1: acc *= 3; state = 7; break;
        case 2: acc -= 5; state = 0; break;
        case 3: acc ^= (unsigned)x; state = 11; break;
        case 4: acc += (unsigned)(k * k); state = 2; break;
        case 5: acc = acc << 1; state = 9; break;
        case 6: acc |= 0x100; state = 1; break;
        case 7: acc = ~acc; state = 4; break;
        case 8: acc += (unsigned)y; state = 6; break;
        case 9: acc -= (unsigned)k; state = 10; break;
        case 10: acc = acc >> 2; state = 8; break;
        case 11: acc += 11; state = 5; break;
        default: acc += 100; state = k & 7; break;
        }
    }
    out[2 * i + 1] = (int)acc;
}

// Nested loops left with break (out of both through a flag), continue, a
// do-while with a data-dependent exit, and returns from inside a loop.
HD void loops_early_body(int i, const int* a, const int* b, int* out)
{
    const int x = a[i], y = b[i];
    int* o = out + 4 * i;
    int found = -1;
    for (int r = 0; r < 12 && found < 0; ++r)
    {
        for (int c = 0; c < 12; ++c)
        {
            if (((r * 31 + c * 17) ^ x) % 13 == 0)
                continue;
            if ((((unsigned)r * (unsigned)y + (unsigned)c * (unsigned)x) & 63) == 13)
            {
                found = r * 12 + c;
                break;
            }
        }
    }
    o[0] = found;
    unsigned v = (unsigned)x;
    int n = 0;
    do
    {
        v = v * 1664525u + 1013904223u;
        ++n;
    } while ((v >> 28) != ((unsigned)y & 15) && n < 100);
    o[1] = n;
    if (x < 0 && y < 0)
    {
        o[3] = 7;
        return;
    }
    int s = 0;
    for (int k = 0; k < 20; ++k)
    {
        s += (x >> k) & 3;
        if (s > (y & 31))
        {
            o[2] = k;
            o[3] = s;
            return;
        }
    }
    o[2] = 100;
    o[3] = s;
}

// Arithmetic on signed and unsigned chars and shorts: wrapping, promotion in
// compares, narrow shifts and rotates, narrow values to float, clamps to a
// byte.
HD void narrow_arith_body(int i, const int* a, const int* b, int* out)
{
    const int x = a[i], y = b[i];
    const signed char c = (signed char)x, d = (signed char)y;
    const unsigned char uc = (unsigned char)x, ud = (unsigned char)y;
    const short s = (short)x, t = (short)y;
    const unsigned short us = (unsigned short)x, ut = (unsigned short)y;
    int* o = out + 14 * i;
    o[0] = (signed char)(c + d);
    o[1] = (unsigned char)(uc * ud);
    o[2] = (short)(s * t);
    o[3] = c < ud;
    o[4] = (unsigned char)(uc + ud) < uc;
    o[5] = (signed char)(c >> 2) + (uc >> 2);
    o[6] = (unsigned short)(us << 3 | us >> 13);
    o[7] = (short)(s / (d == 0 ? 1 : d));
    o[8] = (int)Bits((float)c * 0.5f);
    o[9] = (int)Bits((float)uc + (float)s);
    o[10] = (unsigned char)min(max(x, 0), 255);
    o[11] = (int)(unsigned short)(short)(c * t);
    o[12] = (us > ut) - (c < 0) + (ut == (unsigned short)s);
    o[13] = (signed char)(uc ^ 0x80) * (short)ut;
}

// Signed and unsigned compares, absolute values, minimum, maximum and
// clamps at the ends of the 32- and 64-bit ranges; 64-bit shifts and
// rotates by variable amounts.
HD void int_edges_body(int i, const int* a, const int* b, const long long* p, const long long* q, int* out,
                       long long* wout)
{
    const int x = a[i], y = b[i];
    const unsigned ux = (unsigned)x, uy = (unsigned)y;
    int* o = out + 12 * i;
    o[0] = (x < y) | (ux < uy) << 1 | (x <= y) << 2 | (ux >= uy) << 3 | (x > -1) << 4 | (ux > 0x7fffffffu) << 5;
    o[1] = x < 0 ? Wrap(-(long long)x) : x;
    o[2] = Wrap(0LL - x);
    o[3] = max(min(x, max(y, -5)), -2147483647 - 1);
    o[4] = (int)min(ux, uy);
    o[5] = (int)max(ux, uy);
    const long long wide = (long long)x + y;
    o[6] = wide > 2147483647LL ? 2147483647 : wide < -2147483648LL ? -2147483647 - 1 : (int)wide;
    o[7] = ((x ^ y) < 0) | (Wrap((long long)x - y) < 0) << 1 | (x == -2147483647 - 1) << 2;
    o[8] = min(max(x, -1000), y) + (y < x ? 1 : 0);
    o[9] = ux > (unsigned)-1 - uy;
    o[10] = (int)((long long)x * 2 > y);
    o[11] = x >> 31 ^ y >> 31;
    const long long w = p[i], z = q[i];
    const unsigned long long uw = (unsigned long long)w, uz = (unsigned long long)z;
    const int k = y & 63;
    long long* r = wout + 8 * i;
    r[0] = w < 0 ? (long long)(0ULL - uw) : w;
    r[1] = w < z ? w : z;
    r[2] = (long long)(uw > uz ? uw : uz);
    r[3] = (long long)(k == 0 ? uw : uw << k | uw >> (64 - k));
    r[4] = (long long)(uw >> (63 - k)) + (w >> (k | 32));
    r[5] = (w < x) | (uw < (unsigned long long)(long long)x) << 1 | (w == (long long)z) << 2 | (uw >= uz) << 3;
    r[6] = (long long)(uw << (x & 63)) ^ (long long)((unsigned)y >> (x & 31));
    r[7] = w > z ? (long long)(uw - uz) : (long long)(uz - uw);
}

// Bit idioms: byte permutes with fixed and computed selectors, clamping
// funnel shifts, bit reversal, counts, lowest and highest set bits, powers
// of two.
HD void bit_idioms_body(int i, const unsigned* a, const unsigned* b, unsigned* out)
{
    const unsigned x = a[i], y = b[i];
    unsigned* o = out + 11 * i;
    o[0] = BYTE_PERM(x, 0, 0x0123);
    o[1] = BYTE_PERM(x, y, 0x7250) ^ BYTE_PERM(y, x, 0x3311);
    o[2] = BYTE_PERM(x, y, y & 0x7777);
    o[3] = FUNNEL_LC(x, y, y & 63) + FUNNEL_RC(y, x, x & 63);
    o[4] = BREV(x) >> (y & 31);
    o[5] = (unsigned)POPCLL((unsigned long long)x << 32 | y) + 64 * (POPC(x ^ y) & 1);
    o[6] = x == 0 ? 32u : (unsigned)(FFS(x) - 1);
    o[7] = x <= 1 ? 1u : (x > 0x80000000u ? 0u : 1u << (32 - CLZ(x - 1)));
    o[8] = (unsigned)(31 - CLZ(y | 1)) + (unsigned)(CLZ(x >> (y & 31)) << 8);
    o[9] = x & (0u - x);
    o[10] = (x >> (y & 31) | x << ((32 - (y & 31)) & 31)) ^ ((x >> 5) & 0x3ff) << 12;
}

// SIMD operations on the bytes and half-words of a word.
HD void simd_bytes_body(int i, const unsigned* a, const unsigned* b, unsigned* out)
{
    const unsigned x = a[i], y = b[i];
    unsigned* o = out + 5 * i;
    o[0] = VADD4(x, y) ^ VSUB2(x, y);
    o[1] = VABSDIFFU4(x, y);
    o[2] = VMAXS4(x, y) + VMINU2(x, y);
    o[3] = VCMPGTU4(x, y) ^ VAVGU4(x, y);
    o[4] = VSADU4(x, y);
}

// Floats to 32-bit integers in each rounding mode, signed and unsigned, at
// the ends of the ranges (NaN, infinities, 2^31, 2^32, -2^31 and below,
// -0.5, subnormals), and integers of the ends back to floats.
HD void float_int_edges_body(int i, const float* f, const int* n, int* out)
{
    const float x = f[i];
    const int m = n[i];
    int* o = out + 12 * i;
    o[0] = F2I_RN(x);
    o[1] = F2I_RZ(x);
    o[2] = F2I_RD(x);
    o[3] = F2I_RU(x);
    o[4] = (int)F2U_RN(x);
    o[5] = (int)F2U_RZ(x);
    o[6] = (int)F2U_RD(x);
    o[7] = (int)F2U_RU(x);
    o[8] = F2I_RZ(x * 256.0f) >> 8;
    o[9] = (int)Bits((float)m);
    o[10] = (int)Bits((float)(unsigned)m);
    o[11] = (int)Bits((float)(m >> 8) * 0.25f);
}

// Rounding to integral values, signs, minimum and maximum of NaN and zeros
// of both signs, scaling by powers of two and splitting into fraction and
// exponent, all compared as bits. roundf, whose device code adds 0.5
// rounding toward zero, goes to rounded, the last buffer compared.
HD void float_sign_round_body(int i, const float* f, const float* g, const int* n, unsigned* out, unsigned* rounded)
{
    const float x = f[i], y = g[i];
    const int k = n[i];
    unsigned* o = out + 16 * i;
    o[0] = Bits(rintf(x));
    o[1] = Bits(truncf(x));
    o[2] = Bits(floorf(x));
    o[3] = Bits(ceilf(x));
    o[4] = Bits(truncf(x * 0.5f));
    o[5] = Bits(nearbyintf(y));
    o[6] = Bits(copysignf(x, y));
    o[7] = Bits(fabsf(y)) ^ Bits(-x);
    // Vulkan leaves the sign of a zero from the minimum or maximum of +0.0
    // and -0.0 open.
    o[8] = ZeroBits(fminf(x, y));
    o[9] = ZeroBits(fmaxf(x, y));
    o[10] = Bits(ldexpf(x, k));
    int e = 0;
    const float mantissa = frexpf(y, &e);
    o[11] = Bits(mantissa);
    o[12] = (unsigned)(y == y && fabsf(y) != INFINITY ? e : 0x5555);
    float whole = 0.0f;
    o[13] = Bits(modff(x, &whole));
    o[14] = Bits(whole);
    o[15] = (AS_UINT(x) >> 31) | (fabsf(y) == INFINITY ? 2u : 0u) | (fabsf(x) < INFINITY ? 4u : 0u) |
            (x < y ? 8u : 0u) | (x == y ? 16u : 0u) | (!(x >= y) ? 32u : 0u);
    rounded[2 * i + 0] = Bits(roundf(x));
    rounded[2 * i + 1] = Bits(roundf(y));
}

// Division and remainder by constants (negative, powers of two, odd,
// INT_MIN, above 2^31 unsigned) and by variables of either sign.
HD void div_const_body(int i, const int* a, const int* b, int* out)
{
    const int x = a[i], y = b[i];
    const unsigned ux = (unsigned)x, uy = (unsigned)y;
    int* o = out + 16 * i;
    o[0] = x / -8;
    o[1] = x % -8;
    o[2] = x / 5;
    o[3] = x % -5;
    o[4] = x / 641;
    o[5] = (int)(ux / 3u);
    o[6] = (int)(ux / 0x80000001u);
    o[7] = (int)(ux % 6u);
    o[8] = x / (-2147483647 - 1);
    o[9] = (short)x / (short)-3 + (signed char)x % 3;
    o[10] = x / y;
    o[11] = x % y;
    o[12] = (int)(ux / uy);
    o[13] = (int)(ux % uy);
    o[14] = x / 1000000007;
    o[15] = (int)(ux / 7u * 7u == ux) + (x % 2 == -1) * 2 + (x / 2 + x / 4 == (x >> 1) + (x >> 2)) * 4;
}

// 64-bit division by constants.
HD void div64_const_body(int i, const long long* a, long long* out)
{
    const long long x = a[i];
    const unsigned long long ux = (unsigned long long)x;
    out[3 * i + 0] = x / 10;
    out[3 * i + 1] = (long long)(ux % 1000000007ULL);
    out[3 * i + 2] = x / -7;
}

// A 64-thread block through shared memory: an 8 x 8 tile padded to 9
// columns transposed, words read at strides 2 and 33 (modulo the array),
// bytes and 64-bit words of neighbours.
constexpr int BankBlock = 64;
struct BankShared
{
    int tile[8][9];
    int wide[2 * BankBlock];
    unsigned char bytes[BankBlock];
    long long pairs[BankBlock];
};
HD void shared_banks_store(int t, const int* a, BankShared* s)
{
    const int x = a[t];
    s->tile[t / 8][t % 8] = x;
    s->wide[2 * t] = x * 3;
    s->wide[2 * t + 1] = t - x;
    s->bytes[t] = (unsigned char)(x >> 4);
    s->pairs[t] = (long long)x << 20 | t;
}
HD void shared_banks_load(int t, const BankShared* s, int* out)
{
    int* o = out + 5 * t;
    o[0] = s->tile[t % 8][t / 8];
    o[1] = s->wide[(2 * t + 7) % (2 * BankBlock)] - s->wide[(33 * t) % (2 * BankBlock)];
    o[2] = s->bytes[(t + 1) % BankBlock] | s->bytes[BankBlock - 1 - t] << 8;
    const long long pair = s->pairs[(t * 5) % BankBlock];
    o[3] = (int)(pair >> 20);
    o[4] = (int)(pair & 0xfffff) + s->tile[(t / 8 + 1) % 8][(t + 3) % 8];
}

// Records sorted by key in a local array (insertion sort: whole structs
// moved at run-time indices), one passed by value to a function kept
// out of line, the smallest copied out.
struct Record
{
    int key;
    float weight;
    short tag;
    signed char level;
    unsigned char flags;
};
NOINLINE Record Blend(Record r, Record s, int k)
{
    Record out = r;
    out.weight = r.weight * 0.5f + s.weight * 0.25f;
    out.tag = (short)(r.tag ^ s.tag ^ k);
    out.level = (signed char)(r.level - s.level);
    out.flags = (unsigned char)(r.flags | s.flags << 1);
    return out;
}
HD void struct_sort_body(int i, const int* keys, const float* weights, Record* out, int* order)
{
    Record items[8];
    for (int k = 0; k < 8; ++k)
    {
        const int j = (i * 8 + k * 3) & 63;
        items[k].key = keys[j] % 50;
        items[k].weight = weights[j];
        items[k].tag = (short)(keys[j] >> 8);
        items[k].level = (signed char)(keys[j] >> 3);
        items[k].flags = (unsigned char)(k * 37 + i);
    }
    for (int k = 1; k < 8; ++k)
    {
        const Record r = items[k];
        int j = k - 1;
        while (j >= 0 && items[j].key > r.key)
        {
            items[j + 1] = items[j];
            --j;
        }
        items[j + 1] = r;
    }
    out[2 * i + 0] = items[0];
    out[2 * i + 1] = Blend(items[7], items[keys[i] & 7], i);
    int* o = order + 8 * i;
    for (int k = 0; k < 8; ++k)
        o[k] = items[k].key * 256 + items[k].flags;
}

// Stores under conditions: a store some threads skip (out keeps its first
// value there), stores to permuted places, a guarded load, stores of either
// of two values to either of two places.
HD void pred_store_body(int i, const int* a, const int* b, int* out)
{
    const int x = a[i], y = b[i];
    if (x > 0)
        out[i] = x;
    if (x & 1)
        out[64 + (i ^ 5)] = y;
    const int v = (y >= 0 && y < 64) ? a[y] : -1;
    out[128 + i] = v;
    int* target = (x ^ y) < 0 ? out + 192 : out + 256;
    target[i] = x < y ? x : y;
    if (y % 3 == 0)
        return;
    out[320 + ((i * 7) & 63)] = v + x;
}

// Bit-fields of a packed word, signed and unsigned, read, changed and
// written back; a field of one bit; fields straddling byte boundaries.
struct Packed
{
    unsigned low : 3;
    int mid : 7;
    unsigned wide : 13;
    int top : 8;
    unsigned flag : 1;
};
HD void bitfield_body(int i, const unsigned* a, const unsigned* b, unsigned* out)
{
    Packed p, q;
    std::memcpy(&p, a + i, 4);
    std::memcpy(&q, b + i, 4);
    unsigned* o = out + 6 * i;
    o[0] = p.low + (unsigned)p.mid * 3u + p.wide * 5u;
    o[1] = (unsigned)(p.top * q.mid) ^ p.flag;
    p.mid = (int)(q.mid + p.low);
    p.top = (int)(q.wide >> 3);
    p.flag = p.flag ^ q.flag;
    p.wide = p.wide + q.wide;
    std::memcpy(o + 2, &p, 4);
    o[3] = (unsigned)((int)(a[i] << 7) >> 25) + ((a[i] >> 10) & 0x1fff);
    o[4] = (unsigned)((int)(b[i] << (i & 31)) >> (31 - (i & 15)));
    o[5] = (a[i] & ~(0x7fu << 9)) | ((b[i] & 0x7fu) << 9);
}

// RGBA bytes as uchar4 and byte pairs as char2: loaded whole, computed lane
// by lane with saturation, stored whole and as single bytes.
HD unsigned char SaturateByte(int v) { return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v); }
HD void byte_vectors_body(int i, const uchar4* pixels, const char2* offsets, uchar4* out, short2* deltas)
{
    const uchar4 p = pixels[i], q = pixels[(i * 5 + 1) & 63];
    const char2 d = offsets[i];
    uchar4 r;
    r.x = SaturateByte(p.x + d.x);
    r.y = SaturateByte(p.y - d.y);
    r.z = SaturateByte((p.z * q.z + 127) / 255);
    r.w = (unsigned char)((p.w + q.w + 1) >> 1);
    out[i] = r;
    out[64 + i] = make_uchar4(q.w, q.z, q.y, q.x);
    reinterpret_cast<unsigned char*>(out + 128)[i * 3 % 256] = (unsigned char)(p.x ^ d.y);
    deltas[i] = make_short2((short)(p.x - q.x + d.x * 256), (short)(p.y * d.y));
}

// A list threaded through an index array: a walk of run-time length,
// addresses with negative offsets from a base inside the array, and 64-bit
// index arithmetic with sign extension.
HD void pointer_walk_body(int i, const int* next, const int* values, int* out)
{
    int at = i, sum = 0, steps = 0;
    while (steps < 40 && at >= 0)
    {
        sum += values[at];
        at = next[at];
        ++steps;
    }
    out[4 * i + 0] = sum;
    out[4 * i + 1] = steps;
    const int* middle = values + 32;
    const int k = (values[i] & 63) - 32;
    out[4 * i + 2] = middle[k] - middle[-1 - (i & 31)];
    const long long far = (long long)k * 4;
    out[4 * i + 3] = *(const int*)((const char*)middle + far) + (int)(middle + k - values);
}

// Loops by run-time trip counts: an unsigned count down to zero, a loop
// unrolled by four with its remainder, a loop stepping by a run-time stride
// and a loop whose bound changes as it runs.
HD void loop_counts_body(int i, const int* a, const int* b, int* out)
{
    const int x = a[i], n = b[i] & 31;
    unsigned acc = 0;
    for (unsigned k = (unsigned)n; k-- > 0;)
        acc = acc * 31u + (unsigned)x + k;
    out[4 * i + 0] = (int)acc;
    int s = 0;
#ifdef __CUDA_ARCH__
#pragma unroll 4
#endif
    for (int k = 0; k < n; ++k)
        s += (x >> (k & 7)) ^ k;
    out[4 * i + 1] = s;
    const int stride = (x & 7) + 1;
    int t = 0;
    for (int k = -n; k < 3 * n; k += stride)
        t += k;
    out[4 * i + 2] = t;
    int bound = n, u = 0;
    for (int k = 0; k < bound; ++k)
    {
        u += k;
        if ((k ^ x) % 5 == 0 && bound < 40)
            bound += 2;
    }
    out[4 * i + 3] = u * 64 + bound;
}

// Float compares with NaN, infinities and zeros of both signs in every
// ordered and unordered form, as masks, and selects on them.
HD void float_compare_body(int i, const float* f, const float* g, int* out)
{
    const float x = f[i], y = g[i];
    const bool unordered = x != x || y != y;
    out[3 * i + 0] = (x < y) | (x <= y) << 1 | (x > y) << 2 | (x >= y) << 3 | (x == y) << 4 | (x != y) << 5 |
                     !(x < y) << 6 | !(x <= y) << 7 | !(x > y) << 8 | !(x >= y) << 9 | unordered << 10 |
                     (!unordered && x != y) << 11 | (unordered || x == y) << 12;
    out[3 * i + 1] = (int)Bits(x > y ? x : y) ^ (int)Bits(!(x >= y) ? x : y);
    out[3 * i + 2] = (fabsf(x) < 1.0f) | (fabsf(x) == INFINITY) << 1 | (fabsf(x - y) <= 1e-3f) << 2;
}

// Floats to 64-bit integers and back, toward zero and to nearest.
HD void float_wide_body(int i, const float* f, long long* out)
{
    const float x = f[i];
    const bool in = x == x && fabsf(x) < 9.2e18f;
    out[3 * i + 0] = in ? (long long)x : 0;
    out[3 * i + 1] = in && x >= 0.0f ? (long long)(unsigned long long)x : 0;
    out[3 * i + 2] = (long long)AS_UINT((float)(in ? (long long)((unsigned long long)(long long)x * 3u) : 0LL));
}

// One step of a grid-stride loop: element k of n, the loop index a 64-bit
// size_t.
HD void grid_stride_step(size_t k, const float* xs, const int* ys, float* out, int* iout)
{
    out[k] = xs[k] * 2.0f + (float)ys[k];
    iout[k] = ys[(k * 7) & 127] - (int)k;
}

// 128-bit sums, differences and compares of pairs of 64-bit words, carries
// and borrows by compares (add with carry chains on the device).
HD void wide_carry_body(int i, const unsigned long long* a, const unsigned long long* b, unsigned long long* out)
{
    const unsigned long long xl = a[2 * i], xh = a[2 * i + 1], yl = b[2 * i], yh = b[2 * i + 1];
    unsigned long long* o = out + 6 * i;
    const unsigned long long sl = xl + yl;
    o[0] = sl;
    o[1] = xh + yh + (sl < xl);
    const unsigned long long dl = xl - yl;
    o[2] = dl;
    o[3] = xh - yh - (xl < yl);
    o[4] = (xh < yh || (xh == yh && xl < yl)) | (unsigned long long)((long long)xh < (long long)yh) << 1;
    unsigned long long acc = 0, carry = 0;
    for (int k = 0; k < 4; ++k)
    {
        const unsigned long long w = a[(2 * i + k) & 127];
        acc += w;
        carry += acc < w;
    }
    o[5] = acc ^ carry << 60;
}

// The largest value of a run of 16 and its first index (a compare and
// select pair per step; NaN never taken), and the smallest absolute value.
HD void argmax_body(int i, const float* f, int* out, float* fout)
{
    float best = -INFINITY, small = INFINITY;
    int at = -1;
    for (int k = 0; k < 16; ++k)
    {
        const float v = f[(i + 5 * k) & 127];
        if (v > best)
        {
            best = v;
            at = k;
        }
        small = fminf(small, fabsf(v));
    }
    out[i] = at;
    fout[2 * i] = best;
    fout[2 * i + 1] = small;
}

// Double sums, products, fused multiply-adds and compares of registers, and
// conversions between double, float and int.
HD void double_arith_body(int i, const double* a, const double* b, double* out, int* iout)
{
    const double x = a[i], y = b[i];
    out[4 * i + 0] = x + y;
    out[4 * i + 1] = x * y - x;
    out[4 * i + 2] = fma(x, y, 0.5 * y);
    out[4 * i + 3] = x > y ? x : (x < y ? y : 0.0);
    iout[2 * i + 0] = (x < 2147483647.0 && x > -2147483648.0) ? (int)x : -1;
    iout[2 * i + 1] = (int)Bits((float)y);
}

// 64-bit sums of three operands in each sign pattern and a sum of eight.
HD void wide_sums_body(int i, const unsigned long long* a, const unsigned long long* b, unsigned long long* out)
{
    const unsigned long long x = a[i], y = b[i], z = a[(i + 17) & 63];
    unsigned long long* o = out + 5 * i;
    o[0] = x + y + z;
    o[1] = x - y - z;
    o[2] = x + y - z;
    o[3] = (0 - x) + y;
    unsigned long long s = 0;
    for (int k = 0; k < 8; ++k)
        s += b[(i + 9 * k) & 63];
    o[4] = s;
}

// 128-bit integers: sums, differences, rotates by run-time amounts,
// arithmetic shifts and compares.
HD void wide128_body(int i, const unsigned long long* a, const unsigned long long* b, unsigned long long* out)
{
    const unsigned long long x = a[i], y = b[i], z = a[(i + 17) & 63];
    unsigned long long* o = out + 5 * i;
    const unsigned __int128 p = (unsigned __int128)x << 64 | y, q = (unsigned __int128)z << 64 | b[(i + 5) & 63];
    const unsigned __int128 sum = p + q, diff = p - q;
    o[0] = (unsigned long long)(sum >> 64) ^ (unsigned long long)sum;
    o[1] = (unsigned long long)(diff >> 64) + (unsigned long long)diff;
    const int k = (int)(y & 127);
    const unsigned __int128 shifted = p << k | p >> ((128 - k) & 127);
    o[2] = (unsigned long long)(shifted >> 64) - (unsigned long long)shifted;
    const __int128 sp = (__int128)p, sq = (__int128)q;
    o[3] = (unsigned long long)(sp >> k) ^ (unsigned long long)((sp < sq) | (p < q) << 1 | (p == q) << 2);
    o[4] = (unsigned long long)((sum < p) | (diff > p) << 1);
}

// 64-bit parameters passed by value (uniform registers) in three-operand
// sums and differences, alone and with per-thread values.
HD void uniform_sums_body(int i, const long long* xs, long long p, long long q, long long r, long long* out)
{
    const unsigned long long up = (unsigned long long)p, uq = (unsigned long long)q, ur = (unsigned long long)r;
    const unsigned long long x = (unsigned long long)xs[i];
    long long* o = out + 4 * i;
    o[0] = (long long)(up + uq + ur);
    o[1] = (long long)(up - uq - ur);
    o[2] = (long long)(x + up + uq);
    o[3] = (long long)(x - up - ur);
}

// ---- kernels ----

PER_THREAD_KERNEL(switch_case, (const int* a, const int* b, int* out), (i, a, b, out))
PER_THREAD_KERNEL(loops_early, (const int* a, const int* b, int* out), (i, a, b, out))
PER_THREAD_KERNEL(narrow_arith, (const int* a, const int* b, int* out), (i, a, b, out))
PER_THREAD_KERNEL(int_edges,
                  (const int* a, const int* b, const long long* p, const long long* q, int* out, long long* wout),
                  (i, a, b, p, q, out, wout))
PER_THREAD_KERNEL(bit_idioms, (const unsigned* a, const unsigned* b, unsigned* out), (i, a, b, out))
PER_THREAD_KERNEL(simd_bytes, (const unsigned* a, const unsigned* b, unsigned* out), (i, a, b, out))
PER_THREAD_KERNEL(float_int_edges, (const float* f, const int* n, int* out), (i, f, n, out))
PER_THREAD_KERNEL(float_sign_round, (const float* f, const float* g, const int* n, unsigned* out, unsigned* rounded),
                  (i, f, g, n, out, rounded))
PER_THREAD_KERNEL(div_const, (const int* a, const int* b, int* out), (i, a, b, out))
PER_THREAD_KERNEL(div64_const, (const long long* a, long long* out), (i, a, out))
PER_THREAD_KERNEL(struct_sort, (const int* keys, const float* weights, Record* out, int* order),
                  (i, keys, weights, out, order))
PER_THREAD_KERNEL(pred_store, (const int* a, const int* b, int* out), (i, a, b, out))
PER_THREAD_KERNEL(bitfield, (const unsigned* a, const unsigned* b, unsigned* out), (i, a, b, out))
PER_THREAD_KERNEL(byte_vectors, (const uchar4* pixels, const char2* offsets, uchar4* out, short2* deltas),
                  (i, pixels, offsets, out, deltas))
PER_THREAD_KERNEL(pointer_walk, (const int* next, const int* values, int* out), (i, next, values, out))
PER_THREAD_KERNEL(loop_counts, (const int* a, const int* b, int* out), (i, a, b, out))
PER_THREAD_KERNEL(float_compare, (const float* f, const float* g, int* out), (i, f, g, out))
PER_THREAD_KERNEL(float_wide, (const float* f, long long* out), (i, f, out))
PER_THREAD_KERNEL(wide_carry, (const unsigned long long* a, const unsigned long long* b, unsigned long long* out),
                  (i, a, b, out))
PER_THREAD_KERNEL(argmax, (const float* f, int* out, float* fout), (i, f, out, fout))
PER_THREAD_KERNEL(uniform_sums, (const long long* xs, long long p, long long q, long long r, long long* out),
                  (i, xs, p, q, r, out))
PER_THREAD_KERNEL(wide_sums, (const unsigned long long* a, const unsigned long long* b, unsigned long long* out),
                  (i, a, b, out))
PER_THREAD_KERNEL(wide128, (const unsigned long long* a, const unsigned long long* b, unsigned long long* out),
                  (i, a, b, out))
PER_THREAD_KERNEL(double_arith, (const double* a, const double* b, double* out, int* iout), (i, a, b, out, iout))
// A grid-stride loop over n elements (more than the grid's threads, fewer
// than twice): each thread takes k = its index, then steps by the grid's
// size. grid_stride_wide keeps the index in a size_t; restrict_loads reads
// through const __restrict__ pointers (loads through the read-only path).
extern "C" __global__ void grid_stride(const float* xs, const int* ys, int n, float* out, int* iout)
{
    for (int k = blockIdx.x * blockDim.x + threadIdx.x; k < n; k += blockDim.x * gridDim.x)
        grid_stride_step(k, xs, ys, out, iout);
}
extern "C" __global__ void restrict_loads(const float* __restrict__ xs, const int* __restrict__ ys, int n,
                                          float* out, int* iout)
{
    for (int k = blockIdx.x * blockDim.x + threadIdx.x; k < n; k += blockDim.x * gridDim.x)
        grid_stride_step(k, xs, ys, out, iout);
}
extern "C" __global__ void grid_stride_wide(const float* xs, const int* ys, int n, float* out, int* iout)
{
    for (size_t k = (size_t)blockIdx.x * blockDim.x + threadIdx.x; k < (size_t)n; k += (size_t)blockDim.x * gridDim.x)
        grid_stride_step(k, xs, ys, out, iout);
}
// Block-wide votes: each thread's count of the threads with a positive
// value, whether all are below a bound and whether any is zero, before and
// after a fence.
extern "C" __global__ void block_votes(const int* a, int* out)
{
    const int t = threadIdx.x, x = a[blockIdx.x * blockDim.x + t];
    const int count = __syncthreads_count(x > 0);
    const int all = __syncthreads_and(x < 900);
    const int any = __syncthreads_or(x == 0);
    __threadfence_block();
    out[blockIdx.x * blockDim.x + t] = count * 4 + all * 2 + any;
}
extern "C" __global__ void shared_banks(const int* a, int* out)
{
    __shared__ BankShared s;
    shared_banks_store(threadIdx.x, a, &s);
    __syncthreads();
    shared_banks_load(threadIdx.x, &s, out);
}

// Warp idioms, out[8 * i + k]: an inclusive sum over the warp by shuffles
// up (0); a sum by shuffles down, lane 0's whole (1); a ballot's count and
// the lanes below with the bit (2, 3); the first lane with it (4); votes
// and a ballot among lanes 0-19 only, the others keeping -1 (5, 6); a
// butterfly exchange within segments of 16 among lanes 0-15 and a shuffle up
// within segments of 8 (7).
constexpr int WarpOut = 8;
extern "C" __global__ void warp_partial(const int* a, int* out)
{
#ifdef __CUDA_ARCH__
    const int i = blockIdx.x * blockDim.x + threadIdx.x, lane = threadIdx.x & 31;
    const int x = a[i];
    int* o = out + WarpOut * i;
    int scan = x;
    for (int d = 1; d < 32; d *= 2)
    {
        const int t = __shfl_up_sync(0xffffffffu, scan, d);
        if (lane >= d)
            scan += t;
    }
    o[0] = scan;
    int sum = x;
    for (int d = 16; d > 0; d /= 2)
        sum += __shfl_down_sync(0xffffffffu, sum, d);
    o[1] = sum;
    const unsigned odd = __ballot_sync(0xffffffffu, x & 1);
    o[2] = __popc(odd);
    o[3] = __popc(odd & ((1u << lane) - 1));
    o[4] = __ffs(odd) - 1;
    if (lane < 20)
    {
        const unsigned big = __ballot_sync(0x000fffffu, x > 100);
        const int any = __any_sync(0x000fffffu, x > 900);
        const int all = __all_sync(0x000fffffu, x > -900);
        o[5] = (int)big;
        o[6] = any | all << 1;
    }
    int r = __shfl_up_sync(0xffffffffu, x, 3, 8);
    if (lane < 16)
        r += __shfl_xor_sync(0x0000ffffu, x, 5, 16);
    o[7] = r;
#endif
}
#ifndef __CUDA_ARCH__
// The warp of lanes w * 32 .. w * 32 + 31 at once.
void warp_partial_warp(int w, const int* a, int* out)
{
    const int* x = a + 32 * w;
    int scan[32], sum[32];
    for (int l = 0; l < 32; ++l)
        scan[l] = sum[l] = x[l];
    for (int d = 1; d < 32; d *= 2)
    {
        int t[32];
        for (int l = 0; l < 32; ++l)
            t[l] = scan[l >= d ? l - d : l];
        for (int l = d; l < 32; ++l)
            scan[l] = Wrap((long long)scan[l] + t[l]);
    }
    for (int d = 16; d > 0; d /= 2)
    {
        int t[32];
        for (int l = 0; l < 32; ++l)
            t[l] = sum[l + d < 32 ? l + d : l];
        for (int l = 0; l < 32; ++l)
            sum[l] = Wrap((long long)sum[l] + t[l]);
    }
    unsigned odd = 0, big = 0;
    bool any = false, all = true;
    for (int l = 0; l < 32; ++l)
    {
        odd |= (unsigned)(x[l] & 1) << l;
        if (l < 20)
        {
            big |= (unsigned)(x[l] > 100) << l;
            any = any || x[l] > 900;
            all = all && x[l] > -900;
        }
    }
    for (int l = 0; l < 32; ++l)
    {
        int* o = out + WarpOut * (32 * w + l);
        o[0] = scan[l];
        o[1] = sum[l];
        o[2] = POPC(odd);
        o[3] = POPC(odd & ((1u << l) - 1));
        o[4] = FFS(odd) - 1;
        if (l < 20)
        {
            o[5] = (int)big;
            o[6] = (int)any | (int)all << 1;
        }
        int r = x[(l & 7) >= 3 ? l - 3 : l];
        if (l < 16)
            r += x[l ^ 5];
        o[7] = r;
    }
}
#endif

#ifndef __CUDA_ARCH__
int main(int argc, char** argv)
{
    std::string k;
    const int n = HostArguments(argc, argv, k);
    if (n < 0)
        return 2;
    if (k == "switch_case")
        RunOnPairs(switch_case_body, n);
    else if (k == "loops_early")
        RunOnPairs(loops_early_body, n);
    else if (k == "narrow_arith")
        RunOnPairs(narrow_arith_body, n);
    else if (k == "bit_idioms")
        RunOnPairs(bit_idioms_body, n);
    else if (k == "simd_bytes")
        RunOnPairs(simd_bytes_body, n);
    else if (k == "div_const")
        RunOnPairs(div_const_body, n);
    else if (k == "pred_store")
        RunOnPairs(pred_store_body, n);
    else if (k == "bitfield")
        RunOnPairs(bitfield_body, n);
    else if (k == "byte_vectors")
        RunOn(n, byte_vectors_body, {"pixels", "offsets", "out", "deltas"});
    else if (k == "grid_stride" || k == "grid_stride_wide" || k == "restrict_loads")
    {
        auto xs = Load<float>("xs"), out = Load<float>("out");
        auto ys = Load<int>("ys"), iout = Load<int>("iout");
        const int count = Load<int>("n").at(0);
        for (size_t e = 0; e < (size_t)count; ++e)
            grid_stride_step(e, xs.data(), ys.data(), out.data(), iout.data());
        Save("out", out);
        Save("iout", iout);
    }
    else if (k == "block_votes")
    {
        auto a = Load<int>("a"), out = Load<int>("out");
        for (int b = 0; b < n / 64; ++b)
        {
            int count = 0, all = 1, any = 0;
            for (int t = 0; t < 64; ++t)
            {
                const int x = a[b * 64 + t];
                count += x > 0;
                all &= x < 900;
                any |= x == 0;
            }
            for (int t = 0; t < 64; ++t)
                out[b * 64 + t] = count * 4 + all * 2 + any;
        }
        Save("out", out);
    }
    else if (k == "wide_carry")
        RunOnPairs(wide_carry_body, n);
    else if (k == "wide_sums")
        RunOnPairs(wide_sums_body, n);
    else if (k == "wide128")
        RunOnPairs(wide128_body, n);
    else if (k == "uniform_sums")
    {
        auto xs = Load<long long>("xs"), out = Load<long long>("out");
        RUN(uniform_sums_body(i, xs.data(), Value<long long>("p"), Value<long long>("q"), Value<long long>("r"),
                              out.data()));
        Save("out", out);
    }
    else if (k == "argmax")
        RunOn(n, argmax_body, {"f", "out", "fout"});
    else if (k == "double_arith")
        RunOn(n, double_arith_body, {"a", "b", "out", "iout"});
    else if (k == "pointer_walk")
        RunOn(n, pointer_walk_body, {"next", "values", "out"});
    else if (k == "loop_counts")
        RunOnPairs(loop_counts_body, n);
    else if (k == "float_compare")
        RunOn(n, float_compare_body, {"f", "g", "out"});
    else if (k == "float_wide")
        RunOn(n, float_wide_body, {"f", "out"});
    else if (k == "int_edges")
        RunOn(n, int_edges_body, {"a", "b", "p", "q", "out", "wout"});
    else if (k == "float_int_edges")
        RunOn(n, float_int_edges_body, {"f", "n", "out"});
    else if (k == "float_sign_round")
        RunOn(n, float_sign_round_body, {"f", "g", "n", "out", "rounded"});
    else if (k == "div64_const")
        RunOn(n, div64_const_body, {"a", "out"});
    else if (k == "struct_sort")
        RunOn(n, struct_sort_body, {"keys", "weights", "out", "order"});
    else if (k == "warp_partial")
    {
        auto a = Load<int>("a"), out = Load<int>("out");
        for (int w = 0; w < n / 32; ++w)
            warp_partial_warp(w, a.data(), out.data());
        Save("out", out);
    }
    else if (k == "shared_banks")
    {
        auto a = Load<int>("a"), out = Load<int>("out");
        BankShared s;
        RUN(shared_banks_store(i, a.data(), &s));
        RUN(shared_banks_load(i, &s, out.data()));
        Save("out", out);
    }
    else
        return 3;
    return 0;
}
#endif
