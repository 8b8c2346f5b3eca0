// sm86 kernels of everyday compute code, built with `nvcc -cubin
// -arch=sm_86 -O3` (see build_families.py): a radix digit histogram and
// scatter, a clamped 3 x 3 convolution, a bilinear resample, a hash table
// built with compare-and-swap, integer hash mixing, 64-bit accumulation,
// colour packing, clamp chains, division by run-time divisors, records and
// arrays of fields, string compares, bit tricks, a binary search with early
// exits, a grid-stride loop with a tail, a particle step on float4, 8-bit
// quantization, tree searches (recursive and by a local stack), integer
// intrinsics, a median of nine and running statistics. As in workloads.cu,
// the work is __host__ __device__ code the host build runs thread by thread
// (phase by phase around __syncthreads) to give the expected results.
#include "sm86_host.h"

#include <algorithm>

#ifdef __CUDA_ARCH__
#define SATURATE(x) __saturatef(x)
#define FAST_DIVIDE(x, y) __fdividef(x, y)
#define NOINLINE __device__ __noinline__
#define MUL24(x, y) __mul24(x, y)
#define UMUL24(x, y) __umul24(x, y)
#define HADD(x, y) __hadd(x, y)
#define RHADD(x, y) __rhadd(x, y)
#define UHADD(x, y) __uhadd(x, y)
#define URHADD(x, y) __urhadd(x, y)
#define FUNNEL_R(lo, hi, s) __funnelshift_r(lo, hi, s)
#define FUNNEL_RC(lo, hi, s) __funnelshift_rc(lo, hi, s)
#define CLZLL(x) __clzll(x)
#define BREVLL(x) __brevll(x)
#else
#define SATURATE(x) fminf(fmaxf((x), 0.0f), 1.0f)
#define FAST_DIVIDE(x, y) ((x) / (y))
#define NOINLINE inline
static inline int Low24(int x) { return (int)((unsigned)x << 8) >> 8; }
#define MUL24(x, y) ((int)((unsigned)((long long)Low24(x) * Low24(y))))
#define UMUL24(x, y) ((unsigned)((unsigned long long)((x) & 0xffffffu) * ((y) & 0xffffffu)))
#define HADD(x, y) ((int)(((long long)(x) + (y)) >> 1))
#define RHADD(x, y) ((int)(((long long)(x) + (y) + 1) >> 1))
#define UHADD(x, y) ((unsigned)(((unsigned long long)(x) + (y)) >> 1))
#define URHADD(x, y) ((unsigned)(((unsigned long long)(x) + (y) + 1) >> 1))
#define FUNNEL_R(lo, hi, s) ((unsigned)(FunnelPair(lo, hi) >> ((s) & 31)))
#define FUNNEL_RC(lo, hi, s) ((unsigned)(FunnelPair(lo, hi) >> ((unsigned)(s) < 32u ? (s) : 32u)))
#define CLZLL(x) ((x) == 0 ? 64 : __builtin_clzll(x))
static inline unsigned long long BREVLL(unsigned long long x)
{
    unsigned long long r = 0;
    for (int i = 0; i < 64; ++i)
        r |= ((x >> i) & 1ull) << (63 - i);
    return r;
}
using std::max;
using std::min;
#endif

HD int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
HD int Negate(int v) { return (int)(0u - (unsigned)v); }
HD int AbsWrap(int v) { return v < 0 ? Negate(v) : v; }

// ---- radix sort, one pass over a 4-bit digit: a block of 64 keys counts
// its digits with shared atomics, threads 0-15 each sum the counts below
// their digit, and each key goes to its digit's start plus the number of
// earlier keys with the same digit (a stable scatter). The block's
// histogram goes out beside the keys.
constexpr int DigitBlock = 64, Digits = 16;
struct DigitShared
{
    unsigned key[DigitBlock];
    int count[Digits];
    int start[Digits];
};
HD void digit_load(int b, int t, const unsigned* keys, DigitShared* s)
{
    s->key[t] = keys[b * DigitBlock + t];
    if (t < Digits)
        s->count[t] = 0;
}
HD void digit_count(int t, int shift, DigitShared* s) { ATOMIC_ADD(&s->count[(s->key[t] >> shift) & 15], 1); }
HD void digit_offsets(int t, DigitShared* s)
{
    if (t >= Digits)
        return;
    int sum = 0;
    for (int d = 0; d < t; ++d)
        sum += s->count[d];
    s->start[t] = sum;
}
HD void digit_scatter(int b, int t, int shift, const DigitShared* s, unsigned* out, int* rank, int* hist)
{
    const unsigned key = s->key[t];
    const unsigned d = (key >> shift) & 15;
    int r = s->start[d];
    for (int u = 0; u < t; ++u)
        r += ((s->key[u] >> shift) & 15) == d ? 1 : 0;
    out[b * DigitBlock + r] = key;
    rank[b * DigitBlock + t] = r;
    if (t < Digits)
        hist[b * Digits + t] = s->count[t] | s->start[t] << 16;
}

// ---- a 3 x 3 convolution of a float image with coordinates clamped at the
// edges, a pixel a thread (threads past the image leave), and a Sobel
// magnitude of the same pixels in integers. The pixels are whole numbers
// and the weights sixteenths, so every sum is exact.
HD void conv3x3_body(int i, const float* img, const float* weights, int width, int height, float* out, int* edges)
{
    if (i >= width * height)
        return;
    const int x = i % width, y = i / width;
    float acc = 0.0f;
    int gx = 0, gy = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const int xx = Clamp(x + dx, 0, width - 1), yy = Clamp(y + dy, 0, height - 1);
            const float v = img[yy * width + xx];
            acc += weights[(dy + 1) * 3 + dx + 1] * v;
            const int iv = (int)v;
            gx += dx * (2 - AbsWrap(dy)) * iv;
            gy += dy * (2 - AbsWrap(dx)) * iv;
        }
    out[i] = acc;
    edges[i] = AbsWrap(gx) + AbsWrap(gy);
}

// ---- a bilinear resample of a float image to another size, pixel centres
// mapped through the given scales, the source coordinates clamped; the
// corner indices go out beside the value (with tolerance for the value).
HD void bilinear_body(int i, const float* src, int sw, int sh, int dw, int dh, float sx, float sy, float* dst,
                      int* corner)
{
    if (i >= dw * dh)
        return;
    const int x = i % dw, y = i / dw;
    const float fx = fmaxf(((float)x + 0.5f) * sx - 0.5f, 0.0f);
    const float fy = fmaxf(((float)y + 0.5f) * sy - 0.5f, 0.0f);
    const int x0 = min((int)floorf(fx), sw - 1), y0 = min((int)floorf(fy), sh - 1);
    const int x1 = min(x0 + 1, sw - 1), y1 = min(y0 + 1, sh - 1);
    const float tx = fx - (float)x0, ty = fy - (float)y0;
    const float a = src[y0 * sw + x0], b = src[y0 * sw + x1], c = src[y1 * sw + x0], d = src[y1 * sw + x1];
    const float top = a + (b - a) * tx, bottom = c + (d - c) * tx;
    dst[i] = top + (bottom - top) * ty;
    corner[i] = x0 | y0 << 8 | x1 << 16 | y1 << 24;
}

// ---- an open-addressing hash table of 128 slots in global memory (empty
// slots hold ~0, some slots are taken before the kernel runs): each thread
// inserts its key by compare-and-swap, probing linearly up to eight slots
// (the probe loop unrolled: a rolled loop around an atomic is given a
// YIELD, which the lowering does not take); after a barrier
// each thread looks up a query, walking until its key or an empty slot.
// The keys' probe paths do not cross, so where each lands does not depend
// on the order of the threads; duplicate keys find their twin's slot
// (whichever of the two gets there first).
constexpr unsigned EmptySlot = 0xffffffffu;
constexpr int Slots = 128, MaxProbes = 8;
HD unsigned Fmix32(unsigned h)
{
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}
HD void hash_insert(int t, const unsigned* keys, unsigned* table, int* slot)
{
    const unsigned k = keys[t];
    unsigned h = Fmix32(k) & (Slots - 1);
#pragma unroll
    for (int probe = 0; probe < MaxProbes; ++probe)
    {
        const unsigned old = ATOMIC_CAS(&table[h], EmptySlot, k);
        if (old == EmptySlot || old == k)
        {
            slot[t] = (int)h | probe << 8;
            return;
        }
        h = (h + 1) & (Slots - 1);
    }
    slot[t] = -1;
}
HD void hash_find(int t, const unsigned* queries, const unsigned* table, int* found)
{
    const unsigned q = queries[t];
    unsigned h = Fmix32(q) & (Slots - 1);
    for (int steps = 0;; ++steps)
    {
        const unsigned v = table[h];
        if (v == q)
        {
            found[2 * t] = (int)h;
            found[2 * t + 1] = steps;
            return;
        }
        if (v == EmptySlot || steps == Slots)
        {
            found[2 * t] = -1;
            found[2 * t + 1] = steps;
            return;
        }
        h = (h + 1) & (Slots - 1);
    }
}

// ---- integer hashes: MurmurHash3 (32-bit) over 0-4 words and a 0-3 byte
// tail, an xxHash32-style round and avalanche, the 64-bit MurmurHash3
// finalizer and splitmix64.
HD unsigned Rotl32(unsigned x, int r) { return (x << r) | (x >> (32 - r)); }
HD unsigned Murmur3(const unsigned* words, int count, const unsigned char* tail, int rest, unsigned seed)
{
    const unsigned c1 = 0xcc9e2d51u, c2 = 0x1b873593u;
    unsigned h = seed;
    for (int k = 0; k < count; ++k)
    {
        unsigned w = words[k] * c1;
        w = Rotl32(w, 15) * c2;
        h ^= w;
        h = Rotl32(h, 13) * 5u + 0xe6546b64u;
    }
    unsigned w = 0;
    switch (rest)
    {
    case 3:
        w ^= (unsigned)tail[2] << 16;
        // fall through
    case 2:
        w ^= (unsigned)tail[1] << 8;
        // fall through
    case 1:
        w ^= tail[0];
        w = Rotl32(w * c1, 15) * c2;
        h ^= w;
    }
    h ^= (unsigned)(count * 4 + rest);
    return Fmix32(h);
}
HD unsigned XxRound(unsigned acc, unsigned input)
{
    acc += input * 0x85ebca77u;
    return Rotl32(acc, 13) * 0x9e3779b1u;
}
HD unsigned long long Fmix64(unsigned long long k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}
HD unsigned long long SplitMix64(unsigned long long x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}
HD void hash_mix_body(int i, const unsigned* words, const unsigned char* bytes, const unsigned long long* seeds,
                      unsigned* out, unsigned long long* out64)
{
    const unsigned* w = words + 4 * i;
    out[4 * i] = Murmur3(w, i % 5, bytes + 3 * i, i % 4, 0x9747b28cu);
    unsigned acc = 0x165667b1u + (unsigned)i;
    for (int k = 0; k < 4; ++k)
        acc = XxRound(acc, w[k]);
    unsigned h = acc;
    h ^= h >> 15;
    h *= 0x85ebca77u;
    h ^= h >> 13;
    h *= 0xc2b2ae3du;
    h ^= h >> 16;
    out[4 * i + 1] = h;
    out[4 * i + 2] = Rotl32(w[0] ^ w[3], (int)(w[1] & 31) | 1) + Fmix32(w[2]);
    out[4 * i + 3] = Murmur3(w, 4, bytes, 3, w[0]);
    out64[2 * i] = Fmix64(seeds[i]);
    out64[2 * i + 1] = SplitMix64(seeds[i] ^ ((unsigned long long)w[1] << 32 | w[2]));
}

// ---- 64-bit accumulation over a run-time count of pairs gathered from two
// arrays: the sum of signed products and of squares (wrapping), the sum of
// unsigned products, the least and largest product, and the sum shifted.
HD void accum64_body(int i, const int* a, const int* b, const int* counts, long long* out, unsigned long long* uout)
{
    const int n = counts[i];
    unsigned long long dot = 0, squares = 0, usum = 0;
    long long lo = 0, hi = 0;
    for (int j = 0; j < n; ++j)
    {
        const int x = a[(i * 7 + j * 3) & 255], y = b[(i + j * 5) & 255];
        const long long p = (long long)x * y;
        dot += (unsigned long long)p;
        squares += (unsigned long long)((long long)x * x);
        usum += (unsigned long long)(unsigned)x * (unsigned)y;
        lo = j == 0 ? p : min(lo, p);
        hi = j == 0 ? p : max(hi, p);
    }
    out[4 * i] = (long long)dot;
    out[4 * i + 1] = (long long)squares;
    out[4 * i + 2] = lo;
    out[4 * i + 3] = hi;
    uout[2 * i] = usum;
    uout[2 * i + 1] = (unsigned long long)((long long)dot >> 3);
}

// ---- colours: float RGBA to unorm8 packed in a word, back to floats; to
// RGB565 and 10-10-10-2, the 565 channels back to floats; to snorm8. NaN
// saturates to 0; out-of-range values clamp.
HD unsigned Unorm(float x, float scale) { return F2U_RN(SATURATE(x) * scale); }
HD void unorm_color_body(int i, const float4* in, unsigned* packed, float* fout)
{
    const float4 c = in[i];
    const unsigned rgba = Unorm(c.x, 255.0f) | Unorm(c.y, 255.0f) << 8 | Unorm(c.z, 255.0f) << 16 |
                          Unorm(c.w, 255.0f) << 24;
    const unsigned r5 = Unorm(c.x, 31.0f), g6 = Unorm(c.y, 63.0f), b5 = Unorm(c.z, 31.0f);
    packed[4 * i] = rgba;
    packed[4 * i + 1] = r5 << 11 | g6 << 5 | b5;
    packed[4 * i + 2] = Unorm(c.x, 1023.0f) | Unorm(c.y, 1023.0f) << 10 | Unorm(c.z, 1023.0f) << 20 |
                        Unorm(c.w, 3.0f) << 30;
    unsigned snorm = 0;
    for (int k = 0; k < 4; ++k)
    {
        const float v = k == 0 ? c.x : k == 1 ? c.y : k == 2 ? c.z : c.w;
        const int s = F2I_RN(fminf(fmaxf(v, -1.0f), 1.0f) * 127.0f);
        snorm |= (unsigned)(s & 0xff) << (8 * k);
    }
    packed[4 * i + 3] = snorm;
    const float k = 1.0f / 255.0f;
    fout[8 * i] = (float)(rgba & 0xff) * k;
    fout[8 * i + 1] = (float)((rgba >> 8) & 0xff) * k;
    fout[8 * i + 2] = (float)((rgba >> 16) & 0xff) * k;
    fout[8 * i + 3] = (float)(rgba >> 24) * k;
    fout[8 * i + 4] = (float)r5 * (1.0f / 31.0f);
    fout[8 * i + 5] = (float)g6 * (1.0f / 63.0f);
    fout[8 * i + 6] = (float)b5 * (1.0f / 31.0f);
    fout[8 * i + 7] = (float)(signed char)(snorm & 0xff) * (1.0f / 127.0f);
}

// ---- clamp chains: min-max in both orders with bounds that may cross,
// unsigned clamps, clamps to literal ranges, signs, and float clamps and
// saturation.
HD void clamp_chain_body(int i, const int* a, const int* lo, const int* hi, const float* f, int* out, float* fout)
{
    const int x = a[i], l = lo[i], h = hi[i];
    out[8 * i] = min(max(x, l), h);
    out[8 * i + 1] = max(min(x, h), l);
    out[8 * i + 2] = (int)min(max((unsigned)x, (unsigned)l), (unsigned)h);
    out[8 * i + 3] = Clamp(x, -255, 255);
    out[8 * i + 4] = min(max(x >> 4, -128), 127) + Clamp(AbsWrap(x), 0, 0x7fff);
    out[8 * i + 5] = (x > 0) - (x < 0) + 2 * (x > l && x < h) + 4 * (x >= l || x == h);
    out[8 * i + 6] = (int)max(min((unsigned)x, 1000u), 10u);
    out[8 * i + 7] = max(max(x, l), max(h, -5)) - min(min(x, l), min(h, 5));
    const float v = f[2 * i], w = f[2 * i + 1];
    fout[4 * i] = SATURATE(v);
    fout[4 * i + 1] = fminf(fmaxf(v, -fabsf(w)), fabsf(w));
    fout[4 * i + 2] = fmaxf(fminf(v * 2.0f, 1.5f), -1.5f) + fabsf(w);
    fout[4 * i + 3] = SATURATE(fmaxf(v, w) - fminf(v, w));
}

// ---- division by run-time divisors: a signed and an unsigned divisor
// passed by value, a divisor picked per thread from a table, a ceiling
// quotient, a divisor made from the data.
HD void div_runtime_body(int i, const int* a, const int* table, int d, unsigned ud, int* out)
{
    const int x = a[i];
    const unsigned ux = (unsigned)x;
    out[8 * i] = x / d;
    out[8 * i + 1] = x % d;
    out[8 * i + 2] = (int)(ux / ud);
    out[8 * i + 3] = (int)(ux % ud);
    const int t = table[i & 7];
    out[8 * i + 4] = x / t;
    out[8 * i + 5] = x % t;
    out[8 * i + 6] = (int)((ux + ud - 1u) / ud);
    const unsigned small = (ux >> 20) | 1u;
    out[8 * i + 7] = (int)((ux & 0xfffff) / small + (ux & 0xfffff) % small);
}

// ---- records and arrays of fields: a 24-byte record with floats, an int,
// a short and two bytes read whole, sums of its fields; a record built from
// arrays of fields at a gathered index and written whole.
struct Rec
{
    float x, y, z;
    int id;
    unsigned short kind;
    unsigned char flags;
    signed char delta;
    float w;
};
HD void soa_aos_body(int i, const Rec* aos, const float* xs, const float* ys, const float* zs, const int* ids,
                     Rec* out, float* fout, int* iout)
{
    const Rec r = aos[i];
    const int j = (i * 5) & 63;
    Rec s;
    s.x = xs[j];
    s.y = ys[j];
    s.z = zs[j] + r.z;
    s.id = ids[j] ^ r.id;
    s.kind = (unsigned short)(ids[j] >> 8);
    s.flags = (unsigned char)(ids[j] | r.flags);
    s.delta = (signed char)(r.delta - 3);
    s.w = r.w * 0.5f;
    out[i] = s;
    fout[3 * i] = r.x + r.y;
    fout[3 * i + 1] = r.z - r.w;
    fout[3 * i + 2] = ((r.flags & 1) ? r.x : r.y) * 2.0f;
    iout[2 * i] = r.id + (int)r.kind * (int)r.delta;
    iout[2 * i + 1] = (int)r.flags | (int)r.kind << 8 | (int)r.delta << 24;
}

// ---- strings: pairs of zero-terminated strings at given offsets; the
// strcmp difference and the common prefix, a case-insensitive compare, the
// length and a djb2 hash of the first.
HD int Lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
HD void str_compare_body(int i, const unsigned char* text, const int* offsets, int* out)
{
    const unsigned char* a = text + offsets[2 * i];
    const unsigned char* b = text + offsets[2 * i + 1];
    int k = 0;
    while (a[k] != 0 && a[k] == b[k])
        ++k;
    out[5 * i] = (int)a[k] - (int)b[k];
    out[5 * i + 1] = k;
    int m = 0;
    while (a[m] != 0 && Lower(a[m]) == Lower(b[m]))
        ++m;
    out[5 * i + 2] = Lower(a[m]) - Lower(b[m]);
    unsigned hash = 5381;
    int len = 0;
    for (; a[len] != 0; ++len)
        hash = hash * 33u + a[len];
    out[5 * i + 3] = len;
    out[5 * i + 4] = (int)hash;
}

// ---- bit tricks: lowest set bit, clearing it, the next power of two,
// Morton interleaving and its inverse, Gray codes both ways, parity, bit
// scans; 64-bit population counts, scans, reversal and rotates. The first
// set bit of a 64-bit word is taken from its halves: __ffsll compiles to a
// LEA of a negated operand, which the lowering does not take.
HD unsigned Spread(unsigned x)
{
    x &= 0xffff;
    x = (x | (x << 8)) & 0x00ff00ffu;
    x = (x | (x << 4)) & 0x0f0f0f0fu;
    x = (x | (x << 2)) & 0x33333333u;
    return (x | (x << 1)) & 0x55555555u;
}
HD unsigned Gather(unsigned x)
{
    x &= 0x55555555u;
    x = (x | (x >> 1)) & 0x33333333u;
    x = (x | (x >> 2)) & 0x0f0f0f0fu;
    x = (x | (x >> 4)) & 0x00ff00ffu;
    return (x | (x >> 8)) & 0xffffu;
}
HD void bit_tricks_body(int i, const unsigned* a, const unsigned long long* w, unsigned* out,
                        unsigned long long* out64)
{
    const unsigned x = a[i];
    out[10 * i] = x & (0u - x);
    out[10 * i + 1] = x & (x - 1u);
    out[10 * i + 2] = x == 0 ? 1u : CLZ(x - 1u) == 0 ? 0u : 1u << (32 - CLZ(x - 1u));
    out[10 * i + 3] = Spread(x) | Spread(x >> 16) << 1;
    out[10 * i + 4] = Gather(x) | Gather(x >> 1) << 16;
    out[10 * i + 5] = x ^ (x >> 1);
    unsigned g = x;
    for (unsigned s = 1; s < 32; s <<= 1)
        g ^= g >> s;
    out[10 * i + 6] = g;
    out[10 * i + 7] = POPC(x) & 1;
    out[10 * i + 8] = (unsigned)FFS(x) | (unsigned)CLZ(x) << 8 | (unsigned)(31 - CLZ(x | 1u)) << 16;
    const int r = (int)(x & 31);
    out[10 * i + 9] = BREV(x) ^ ((x << r) | (x >> ((32 - r) & 31)));
    const unsigned long long v = w[i];
    const unsigned low = (unsigned)v, high = (unsigned)(v >> 32);
    const int first = low != 0 ? FFS(low) : high != 0 ? 32 + FFS(high) : 0;
    out64[4 * i] = (unsigned long long)POPCLL(v) | (unsigned long long)CLZLL(v) << 8 |
                   (unsigned long long)first << 16;
    out64[4 * i + 1] = BREVLL(v);
    out64[4 * i + 2] = v & (0ull - v);
    const int r64 = (int)(x & 63);
    out64[4 * i + 3] = (v << r64) | (v >> ((64 - r64) & 63));
}

// ---- binary search in a sorted array of n ints: keys outside its range
// leave at once, keys absent leave after the lower bound; the others get
// their first index and their number of copies.
HD int LowerBound(const int* sorted, int n, int k, bool upper)
{
    int lo = 0, hi = n;
    while (lo < hi)
    {
        const int mid = (lo + hi) >> 1;
        if (sorted[mid] < k || (upper && sorted[mid] == k))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}
HD void search_sorted_body(int i, const int* sorted, int n, const int* keys, int* out)
{
    const int k = keys[i];
    if (k < sorted[0] || k > sorted[n - 1])
    {
        out[2 * i] = k < sorted[0] ? -100000 : 100000;
        return;
    }
    const int first = LowerBound(sorted, n, k, false);
    if (sorted[first] != k)
    {
        out[2 * i] = -1 - first;
        return;
    }
    out[2 * i] = first;
    out[2 * i + 1] = LowerBound(sorted, n, k, true) - first;
}

// ---- a grid-stride loop over int4 vectors with a scalar tail: out =
// a * scale + b (wrapping) over count elements, each thread's sum.
HD void vec_tail_body(int g, int stride, const int4* a, const int4* b, int count, int scale, int* out, int* sums)
{
    const int vectors = count / 4;
    int sum = 0;
    for (int v = g; v < vectors; v += stride)
    {
        const int4 x = a[v], y = b[v];
        int4 r;
        r.x = (int)((unsigned)x.x * (unsigned)scale + (unsigned)y.x);
        r.y = (int)((unsigned)x.y * (unsigned)scale + (unsigned)y.y);
        r.z = (int)((unsigned)x.z * (unsigned)scale + (unsigned)y.z);
        r.w = (int)((unsigned)x.w * (unsigned)scale + (unsigned)y.w);
        reinterpret_cast<int4*>(out)[v] = r;
        sum = (int)((unsigned)sum + (unsigned)r.x + (unsigned)r.y + (unsigned)r.z + (unsigned)r.w);
    }
    const int* as = reinterpret_cast<const int*>(a);
    const int* bs = reinterpret_cast<const int*>(b);
    for (int t = vectors * 4 + g; t < count; t += stride)
    {
        out[t] = (int)((unsigned)as[t] * (unsigned)scale + (unsigned)bs[t]);
        sum = (int)((unsigned)sum + (unsigned)out[t]);
    }
    sums[g] = sum;
}

// ---- a particle step on float4 positions (w: remaining life) and
// velocities: gravity, a move, reflection off the walls of a box with
// damping, respawn at the origin when life runs out (with tolerance).
HD void Reflect(float& p, float& v)
{
    if (p > 1.0f)
    {
        p = 2.0f - p;
        v = -0.5f * v;
    }
    else if (p < -1.0f)
    {
        p = -2.0f - p;
        v = -0.5f * v;
    }
}
HD void particle_step_body(int i, const float4* pos, const float4* vel, float dt, float4* opos, float4* ovel)
{
    float4 p = pos[i], v = vel[i];
    v.y -= 9.8f * dt;
    p.x += v.x * dt;
    p.y += v.y * dt;
    p.z += v.z * dt;
    Reflect(p.x, v.x);
    Reflect(p.y, v.y);
    Reflect(p.z, v.z);
    p.w -= dt;
    if (p.w < 0.0f)
    {
        p = make_float4(0.0f, 0.0f, 0.0f, 1.0f);
        v.x = v.y = v.z = 0.0f;
        v.w += 1.0f;
    }
    opos[i] = p;
    ovel[i] = v;
}

// ---- 8-bit quantization: four floats a thread scaled, rounded to nearest
// and clamped to [-128, 127], stored as bytes and dequantized; their dot
// product with signed byte weights loaded as a char4.
HD void quantize_i8_body(int i, const float* x, const char4* weights, float scale, float inv, signed char* q,
                         float* deq, int* dots)
{
    int qs[4];
    for (int k = 0; k < 4; ++k)
    {
        const int t = Clamp(F2I_RN(x[4 * i + k] * inv), -128, 127);
        qs[k] = t;
        q[4 * i + k] = (signed char)t;
        deq[4 * i + k] = (float)t * scale;
    }
    const char4 wv = weights[i];
    dots[i] = qs[0] * wv.x + qs[1] * wv.y + qs[2] * wv.z + qs[3] * wv.w;
}

// ---- trees: a binary search tree of 63 nodes (int4: left, right, key,
// value; -1 for no child) searched per thread: range queries by an explicit
// stack in a local array, each node tested by a function kept out of line
// (the sum of the values in range, their count and deepest level), and a
// plain descent to a key with the depth reached. Recursion is left out: a
// recursive function saves its convergence barriers (BMOV), which the
// lowering does not take.
NOINLINE int InRange(int4 n, int lo, int hi, int* count)
{
    if (n.z < lo || n.z > hi)
        return 0;
    ++*count;
    return n.w;
}
HD void tree_walk_body(int i, const int4* nodes, const int* ranges, int* out)
{
    const int lo = ranges[2 * i], hi = ranges[2 * i + 1];
    int stack[32], depths[32], sp = 0, count = 0, deepest = -1, sum = 0;
    stack[sp] = 0;
    depths[sp++] = 0;
    while (sp > 0)
    {
        --sp;
        const int node = stack[sp], depth = depths[sp];
        const int4 n = nodes[node];
        const int before = count;
        sum += InRange(n, lo, hi, &count);
        if (count != before)
            deepest = max(deepest, depth);
        if (n.y >= 0 && n.z < hi && sp < 32)
        {
            stack[sp] = n.y;
            depths[sp++] = depth + 1;
        }
        if (n.x >= 0 && n.z > lo && sp < 32)
        {
            stack[sp] = n.x;
            depths[sp++] = depth + 1;
        }
    }
    out[4 * i] = sum;
    out[4 * i + 1] = count;
    out[4 * i + 2] = deepest;
    int node = 0, depth = 0;
    while (node >= 0 && nodes[node].z != lo)
    {
        node = lo < nodes[node].z ? nodes[node].x : nodes[node].y;
        ++depth;
    }
    out[4 * i + 3] = node < 0 ? -depth : node;
}

// ---- integer intrinsics of everyday code: 24-bit products, sums of
// absolute differences, halving adds with and without rounding, funnel
// shifts right by data (wrapping and clamping). The absolute differences
// are written out: __sad and __usad compile to VABSDIFF, which the lowering
// does not take.
HD void int_intrinsics_body(int i, const int* a, const int* b, int* out)
{
    const int x = a[i], y = b[i];
    const unsigned ux = (unsigned)x, uy = (unsigned)y;
    out[10 * i] = MUL24(x, y);
    out[10 * i + 1] = (int)UMUL24(ux, uy);
    out[10 * i + 2] = (int)((x > y ? ux - uy : uy - ux) + (ux >> 4));
    out[10 * i + 3] = (int)((ux > uy ? ux - uy : uy - ux) + 7u);
    out[10 * i + 4] = HADD(x, y);
    out[10 * i + 5] = RHADD(x, y);
    out[10 * i + 6] = (int)UHADD(ux, uy);
    out[10 * i + 7] = (int)URHADD(ux, uy);
    out[10 * i + 8] = (int)FUNNEL_R(ux, uy, uy >> 26);
    out[10 * i + 9] = (int)FUNNEL_RC(uy, ux, ux >> 26);
}

// ---- a median filter's core: the median of nine by a network of min-max
// exchanges, in integers and in floats, and the rank of the centre among
// its neighbours.
template <class T> HD void Order(T& a, T& b)
{
    const T lo = min(a, b), hi = max(a, b);
    a = lo;
    b = hi;
}
template <class T> HD T Median9(T* p)
{
    Order(p[1], p[2]); Order(p[4], p[5]); Order(p[7], p[8]);
    Order(p[0], p[1]); Order(p[3], p[4]); Order(p[6], p[7]);
    Order(p[1], p[2]); Order(p[4], p[5]); Order(p[7], p[8]);
    Order(p[0], p[3]); Order(p[5], p[8]); Order(p[4], p[7]);
    Order(p[3], p[6]); Order(p[1], p[4]); Order(p[2], p[5]);
    Order(p[4], p[7]); Order(p[4], p[2]); Order(p[6], p[4]);
    Order(p[4], p[2]);
    return p[4];
}
HD void median9_body(int i, const int* a, const float* f, int* out, float* fout)
{
    int v[9];
    float w[9];
    int below = 0;
    for (int k = 0; k < 9; ++k)
    {
        v[k] = a[(i + k * 7) & 127];
        w[k] = f[(i * 3 + k) & 127];
    }
    for (int k = 0; k < 9; ++k)
        below += v[k] < v[4] ? 1 : 0;
    out[2 * i] = Median9(v);
    out[2 * i + 1] = below;
    fout[i] = Median9(w);
}

// ---- running statistics over a column of a run-time row count, a pointer
// stepped by the column count (an index times it compiles to IMAD.WIDE with
// a constant-bank operand, which the lowering does not take): Welford mean
// and variance (fast quotients; with tolerance), the least and largest value with the first
// row holding each, a count of values above the running mean.
HD void welford_body(int i, const float* data, int rows, int cols, float* stats, int* where)
{
    if (i >= cols)
        return;
    float mean = 0.0f, m2 = 0.0f, lo = data[i], hi = data[i];
    int at_lo = 0, at_hi = 0, above = 0;
    const float* p = data + i;
    for (int r = 0; r < rows; ++r, p += cols)
    {
        const float x = *p;
        const float delta = x - mean;
        mean += FAST_DIVIDE(delta, (float)(r + 1));
        m2 += delta * (x - mean);
        if (x < lo)
        {
            lo = x;
            at_lo = r;
        }
        if (x > hi)
        {
            hi = x;
            at_hi = r;
        }
        above += x > mean ? 1 : 0;
    }
    stats[2 * i] = mean;
    stats[2 * i + 1] = rows > 1 ? FAST_DIVIDE(m2, (float)(rows - 1)) : 0.0f;
    where[3 * i] = at_lo;
    where[3 * i + 1] = at_hi;
    where[3 * i + 2] = above;
}

// ---- kernels
extern "C" __global__ void digit_histogram(const unsigned* keys, int shift, unsigned* out, int* rank, int* hist)
{
    __shared__ DigitShared s;
    const int t = threadIdx.x;
    digit_load(blockIdx.x, t, keys, &s);
    __syncthreads();
    digit_count(t, shift, &s);
    __syncthreads();
    digit_offsets(t, &s);
    __syncthreads();
    digit_scatter(blockIdx.x, t, shift, &s, out, rank, hist);
}
PER_THREAD_KERNEL(conv3x3, (const float* img, const float* weights, int width, int height, float* out, int* edges),
                  (i, img, weights, width, height, out, edges))
PER_THREAD_KERNEL(bilinear,
                  (const float* src, int sw, int sh, int dw, int dh, float sx, float sy, float* dst, int* corner),
                  (i, src, sw, sh, dw, dh, sx, sy, dst, corner))
extern "C" __global__ void hash_table(const unsigned* keys, const unsigned* queries, unsigned* table, int* slot,
                                      int* found)
{
    hash_insert(threadIdx.x, keys, table, slot);
    __syncthreads();
    hash_find(threadIdx.x, queries, table, found);
}
PER_THREAD_KERNEL(hash_mix,
                  (const unsigned* words, const unsigned char* bytes, const unsigned long long* seeds, unsigned* out,
                   unsigned long long* out64),
                  (i, words, bytes, seeds, out, out64))
PER_THREAD_KERNEL(accum64, (const int* a, const int* b, const int* counts, long long* out, unsigned long long* uout),
                  (i, a, b, counts, out, uout))
PER_THREAD_KERNEL(unorm_color, (const float4* in, unsigned* packed, float* fout), (i, in, packed, fout))
PER_THREAD_KERNEL(clamp_chain,
                  (const int* a, const int* lo, const int* hi, const float* f, int* out, float* fout),
                  (i, a, lo, hi, f, out, fout))
PER_THREAD_KERNEL(div_runtime, (const int* a, const int* table, int d, unsigned ud, int* out),
                  (i, a, table, d, ud, out))
PER_THREAD_KERNEL(soa_aos,
                  (const Rec* aos, const float* xs, const float* ys, const float* zs, const int* ids, Rec* out,
                   float* fout, int* iout),
                  (i, aos, xs, ys, zs, ids, out, fout, iout))
PER_THREAD_KERNEL(str_compare, (const unsigned char* text, const int* offsets, int* out), (i, text, offsets, out))
PER_THREAD_KERNEL(bit_tricks,
                  (const unsigned* a, const unsigned long long* w, unsigned* out, unsigned long long* out64),
                  (i, a, w, out, out64))
PER_THREAD_KERNEL(search_sorted, (const int* sorted, int n, const int* keys, int* out), (i, sorted, n, keys, out))
extern "C" __global__ void vec_tail(const int4* a, const int4* b, int count, int scale, int* out, int* sums)
{
    vec_tail_body(blockIdx.x * blockDim.x + threadIdx.x, gridDim.x * blockDim.x, a, b, count, scale, out, sums);
}
PER_THREAD_KERNEL(particle_step, (const float4* pos, const float4* vel, float dt, float4* opos, float4* ovel),
                  (i, pos, vel, dt, opos, ovel))
PER_THREAD_KERNEL(quantize_i8,
                  (const float* x, const char4* weights, float scale, float inv, signed char* q, float* deq,
                   int* dots),
                  (i, x, weights, scale, inv, q, deq, dots))

PER_THREAD_KERNEL(tree_walk, (const int4* nodes, const int* ranges, int* out), (i, nodes, ranges, out))
PER_THREAD_KERNEL(int_intrinsics, (const int* a, const int* b, int* out), (i, a, b, out))
PER_THREAD_KERNEL(median9, (const int* a, const float* f, int* out, float* fout), (i, a, f, out, fout))
PER_THREAD_KERNEL(welford, (const float* data, int rows, int cols, float* stats, int* where),
                  (i, data, rows, cols, stats, where))

#ifndef __CUDA_ARCH__
template <class F> void EachThread(int count, F phase)
{
    for (int t = 0; t < count; ++t)
        phase(t);
}

int main(int argc, char** argv)
{
    std::string k;
    const int n = HostArguments(argc, argv, k);
    if (n < 0)
        return 2;
    if (k == "digit_histogram")
    {
        auto keys = Load<unsigned>("keys"), out = Load<unsigned>("out");
        auto rank = Load<int>("rank"), hist = Load<int>("hist");
        const int shift = Value<int>("shift");
        for (int b = 0; b < n / DigitBlock; ++b)
        {
            DigitShared s{};
            EachThread(DigitBlock, [&](int t) { digit_load(b, t, keys.data(), &s); });
            EachThread(DigitBlock, [&](int t) { digit_count(t, shift, &s); });
            EachThread(DigitBlock, [&](int t) { digit_offsets(t, &s); });
            EachThread(DigitBlock,
                       [&](int t) { digit_scatter(b, t, shift, &s, out.data(), rank.data(), hist.data()); });
        }
        Save("out", out);
        Save("rank", rank);
        Save("hist", hist);
    }
    else if (k == "conv3x3")
    {
        auto img = Load<float>("img"), weights = Load<float>("weights"), out = Load<float>("out");
        auto edges = Load<int>("edges");
        const int width = Value<int>("width"), height = Value<int>("height");
        RUN(conv3x3_body(i, img.data(), weights.data(), width, height, out.data(), edges.data()));
        Save("out", out);
        Save("edges", edges);
    }
    else if (k == "bilinear")
    {
        auto src = Load<float>("src"), dst = Load<float>("dst");
        auto corner = Load<int>("corner");
        const int sw = Value<int>("sw"), sh = Value<int>("sh"), dw = Value<int>("dw"), dh = Value<int>("dh");
        const float sx = Value<float>("sx"), sy = Value<float>("sy");
        RUN(bilinear_body(i, src.data(), sw, sh, dw, dh, sx, sy, dst.data(), corner.data()));
        Save("dst", dst);
        Save("corner", corner);
    }
    else if (k == "hash_table")
    {
        auto keys = Load<unsigned>("keys"), queries = Load<unsigned>("queries"), table = Load<unsigned>("table");
        auto slot = Load<int>("slot"), found = Load<int>("found");
        EachThread(n, [&](int t) { hash_insert(t, keys.data(), table.data(), slot.data()); });
        EachThread(n, [&](int t) { hash_find(t, queries.data(), table.data(), found.data()); });
        Save("table", table);
        Save("slot", slot);
        Save("found", found);
    }
    else if (k == "hash_mix")
        RunOn(n, hash_mix_body, {"words", "bytes", "seeds", "out", "out64"});
    else if (k == "accum64")
        RunOn(n, accum64_body, {"a", "b", "counts", "out", "uout"});
    else if (k == "unorm_color")
        RunOn(n, unorm_color_body, {"in", "packed", "fout"});
    else if (k == "clamp_chain")
        RunOn(n, clamp_chain_body, {"a", "lo", "hi", "f", "out", "fout"});
    else if (k == "div_runtime")
    {
        auto a = Load<int>("a"), table = Load<int>("table"), out = Load<int>("out");
        const int d = Value<int>("d");
        const unsigned ud = Value<unsigned>("ud");
        RUN(div_runtime_body(i, a.data(), table.data(), d, ud, out.data()));
        Save("out", out);
    }
    else if (k == "soa_aos")
        RunOn(n, soa_aos_body, {"aos", "xs", "ys", "zs", "ids", "out", "fout", "iout"});
    else if (k == "str_compare")
        RunOn(n, str_compare_body, {"text", "offsets", "out"});
    else if (k == "bit_tricks")
        RunOn(n, bit_tricks_body, {"a", "w", "out", "out64"});
    else if (k == "search_sorted")
    {
        auto sorted = Load<int>("sorted"), keys = Load<int>("keys"), out = Load<int>("out");
        const int count = Value<int>("n");
        RUN(search_sorted_body(i, sorted.data(), count, keys.data(), out.data()));
        Save("out", out);
    }
    else if (k == "vec_tail")
    {
        auto a = Load<int4>("a"), b = Load<int4>("b");
        auto out = Load<int>("out"), sums = Load<int>("sums");
        const int count = Value<int>("count"), scale = Value<int>("scale");
        RUN(vec_tail_body(i, n, a.data(), b.data(), count, scale, out.data(), sums.data()));
        Save("out", out);
        Save("sums", sums);
    }
    else if (k == "particle_step")
    {
        auto pos = Load<float4>("pos"), vel = Load<float4>("vel"), opos = Load<float4>("opos");
        auto ovel = Load<float4>("ovel");
        const float dt = Value<float>("dt");
        RUN(particle_step_body(i, pos.data(), vel.data(), dt, opos.data(), ovel.data()));
        Save("opos", opos);
        Save("ovel", ovel);
    }
    else if (k == "quantize_i8")
    {
        auto x = Load<float>("x"), deq = Load<float>("deq");
        auto weights = Load<char4>("weights");
        auto q = Load<signed char>("q");
        auto dots = Load<int>("dots");
        const float scale = Value<float>("scale"), inv = Value<float>("inv");
        RUN(quantize_i8_body(i, x.data(), weights.data(), scale, inv, q.data(), deq.data(), dots.data()));
        Save("q", q);
        Save("deq", deq);
        Save("dots", dots);
    }
    else if (k == "tree_walk")
        RunOn(n, tree_walk_body, {"nodes", "ranges", "out"});
    else if (k == "int_intrinsics")
        RunOn(n, int_intrinsics_body, {"a", "b", "out"});
    else if (k == "median9")
        RunOn(n, median9_body, {"a", "f", "out", "fout"});
    else if (k == "welford")
    {
        auto data = Load<float>("data"), stats = Load<float>("stats");
        auto where = Load<int>("where");
        const int rows = Value<int>("rows"), cols = Value<int>("cols");
        RUN(welford_body(i, data.data(), rows, cols, stats.data(), where.data()));
        Save("stats", stats);
        Save("where", where);
    }
    else
        return 3;
    return 0;
}
#endif
