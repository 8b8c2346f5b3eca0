// sm86 kernels shaped like the compute work real programs run, several
// idioms to a kernel, built with `nvcc -cubin -arch=sm_86 -O3` (see
// build_families.py): a tiled transpose, prefix sums, a 2D stencil, a
// bitonic sort, compaction by ballots, block reductions, image and particle
// updates, private histograms, a matrix-vector product, a tokenizer and
// fixed-point arithmetic. As in idioms.cu, the work is __host__ __device__
// code the host build runs thread by thread, phase by phase around
// __syncthreads, block by block, to give the expected results.
#include "sm86_host.h"

#include <algorithm>

#ifdef __CUDA_ARCH__
#define RSQRT(x) rsqrtf(x)
#define FAST_DIVIDE(x, y) __fdividef(x, y)
#define SATURATE(x) __saturatef(x)
#else
#define RSQRT(x) (1.0f / sqrtf(x))
#define FAST_DIVIDE(x, y) ((x) / (y))
#define SATURATE(x) fminf(fmaxf((x), 0.0f), 1.0f)
using std::max;
using std::min;
#endif

// Sums and products that wrap as on the device.
HD int WrapAdd(int a, int b) { return (int)((unsigned)a + (unsigned)b); }
HD int WrapMul(int a, int b) { return (int)((unsigned)a * (unsigned)b); }
HD int ClampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- tiled transpose: a 16 x 16 tile padded to 17 columns, 16 x 4 threads,
// each moving four rows; matrices of run-time size, partial tiles at the
// edges. The copy is scaled by 0.5 (exact) and each element's source index
// goes along with it.
constexpr int Tile = 16, TileRows = 4;
struct TransposeShared
{
    float tile[Tile][Tile + 1];
    int index[Tile][Tile + 1];
};
HD void transpose_load(int bx, int by, int tx, int ty, const float* in, int width, int height, TransposeShared* s)
{
    const int x = bx * Tile + tx;
    for (int j = 0; j < Tile; j += TileRows)
    {
        const int y = by * Tile + ty + j;
        if (x < width && y < height)
        {
            s->tile[ty + j][tx] = in[y * width + x];
            s->index[ty + j][tx] = y * width + x;
        }
    }
}
HD void transpose_store(int bx, int by, int tx, int ty, const TransposeShared* s, int width, int height, float* out,
                        int* from)
{
    const int x = by * Tile + tx;
    for (int j = 0; j < Tile; j += TileRows)
    {
        const int y = bx * Tile + ty + j;
        if (x < height && y < width)
        {
            out[y * height + x] = s->tile[tx][ty + j] * 0.5f;
            from[y * height + x] = s->index[tx][ty + j] ^ (x << 16);
        }
    }
}

// ---- prefix sums over blocks of 64: an inclusive Hillis-Steele scan in a
// double buffer and an exclusive Blelloch scan (up-sweep, down-sweep) of the
// low bytes; elements past n count as 0; each block's total.
constexpr int ScanBlock = 64;
struct ScanShared
{
    int buf[2][ScanBlock];
    int tree[ScanBlock];
};
HD void scan_load(int b, int t, const int* in, int n, ScanShared* s)
{
    const int i = b * ScanBlock + t;
    const int x = i < n ? in[i] : 0;
    s->buf[0][t] = x;
    s->tree[t] = x & 0xff;
}
HD void scan_step(int t, int d, int from, ScanShared* s)
{
    const int v = s->buf[from][t];
    s->buf[from ^ 1][t] = t >= d ? WrapAdd(v, s->buf[from][t - d]) : v;
}
HD void scan_up(int t, int d, ScanShared* s)
{
    const int k = (t + 1) * 2 * d - 1;
    if (k < ScanBlock)
        s->tree[k] += s->tree[k - d];
}
HD void scan_clear(int t, ScanShared* s)
{
    if (t == ScanBlock - 1)
        s->tree[t] = 0;
}
HD void scan_down(int t, int d, ScanShared* s)
{
    const int k = (t + 1) * 2 * d - 1;
    if (k < ScanBlock)
    {
        const int left = s->tree[k - d];
        s->tree[k - d] = s->tree[k];
        s->tree[k] += left;
    }
}
HD void scan_store(int b, int t, const ScanShared* s, int n, int* out, int* sums)
{
    const int i = b * ScanBlock + t;
    if (t == ScanBlock - 1)
    {
        sums[2 * b] = s->buf[0][t];
        sums[2 * b + 1] = s->tree[t];
    }
    if (i >= n)
        return;
    out[2 * i] = s->buf[0][t];
    out[2 * i + 1] = s->tree[t];
}

// ---- a 2D stencil: 8 x 8 blocks with a one-pixel halo in shared memory,
// coordinates clamped to the image; blocks step down the image by the grid's
// height (blockIdx.y, gridDim.y). A 5-point Laplacian, the 3 x 3 range and a
// 1-2-1 blur in floats (exact: small integers times sixteenths).
constexpr int StencilBlock = 8, StencilHalo = StencilBlock + 2;
struct StencilShared
{
    int tile[StencilHalo][StencilHalo + 1];
};
HD void stencil_load(int bx, int y0, int tx, int ty, const int* img, int width, int height, StencilShared* s)
{
    for (int k = ty * StencilBlock + tx; k < StencilHalo * StencilHalo; k += StencilBlock * StencilBlock)
    {
        const int r = k / StencilHalo, c = k % StencilHalo;
        const int gx = ClampInt(bx * StencilBlock + c - 1, 0, width - 1);
        const int gy = ClampInt(y0 + r - 1, 0, height - 1);
        s->tile[r][c] = img[gy * width + gx];
    }
}
HD void stencil_apply(int bx, int y0, int tx, int ty, const StencilShared* s, int width, int height, int* out,
                      float* blur)
{
    const int x = bx * StencilBlock + tx, y = y0 + ty;
    if (x >= width || y >= height)
        return;
    const int r = ty + 1, c = tx + 1, centre = s->tile[r][c];
    out[2 * (y * width + x)] =
        4 * centre - s->tile[r - 1][c] - s->tile[r + 1][c] - s->tile[r][c - 1] - s->tile[r][c + 1];
    int lo = centre, hi = centre;
    float acc = 0.0f;
    for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
        {
            const int v = s->tile[r + dr][c + dc];
            lo = min(lo, v);
            hi = max(hi, v);
            acc += (float)((2 - (dr < 0 ? -dr : dr)) * (2 - (dc < 0 ? -dc : dc))) * 0.0625f * (float)v;
        }
    out[2 * (y * width + x) + 1] = hi - lo;
    blur[y * width + x] = acc;
}

// ---- bitonic sort of 64 keys a block in shared memory, ties broken by the
// original index; the sorted keys and where each came from.
constexpr int SortBlock = 64;
struct SortShared
{
    int key[SortBlock];
    int index[SortBlock];
};
HD void sort_load(int b, int t, const int* keys, SortShared* s)
{
    s->key[t] = keys[b * SortBlock + t];
    s->index[t] = t;
}
HD void sort_step(int t, int k, int j, SortShared* s)
{
    const int p = t ^ j;
    if (p <= t)
        return;
    const int a = s->key[t], b = s->key[p], ia = s->index[t], ib = s->index[p];
    const bool greater = a > b || (a == b && ia > ib);
    if (greater == ((t & k) == 0))
    {
        s->key[t] = b;
        s->key[p] = a;
        s->index[t] = ib;
        s->index[p] = ia;
    }
}
HD void sort_store(int b, int t, const SortShared* s, int* out, int* order)
{
    out[b * SortBlock + t] = s->key[t];
    order[b * SortBlock + t] = s->index[t] + b * SortBlock;
}

// ---- image work over a width x height RGBA image, one pixel a thread
// (threads past the image leave): x and y by / and % of a run-time width,
// neighbours clamped, uchar4 loads and stores; an integer lerp across the
// row, a lightness (the mean of the largest and smallest channel), a
// saturating sum, a rounded average. The lerp is a scaled difference and
// the lightness takes no weights: weighted sums of bytes compile to dot
// products (IDP), which the lowering does not take. In floats: a
// smoothstep, a lerp toward the neighbour below, saturation (in fpix, with
// tolerance) and their bytes (in bytes, within 1).
HD float Smoothstep(float e0, float scale, float x)
{
    const float t = SATURATE((x - e0) * scale);
    return t * t * (3.0f - 2.0f * t);
}
HD float Lerp(float a, float b, float t) { return a + t * (b - a); }
HD void image_ops_body(int i, const uchar4* src, uchar4* dst, float4* fpix, unsigned char* bytes, int width, int count)
{
    if (i >= count)
        return;
    const int x = i % width, y = i / width, rows = count / width;
    const uchar4 p = src[i], q = src[y * width + min(x + 1, width - 1)], r = src[min(y + 1, rows - 1) * width + x];
    const int w = x * 255 / (width - 1);
    uchar4 o;
    o.x = (unsigned char)(p.x + ((q.x - p.x) * w + 127 * 255) / 255 - 127);
    o.y = (unsigned char)(p.y + ((q.y - p.y) * w + 127 * 255) / 255 - 127);
    o.z = (unsigned char)(p.z + ((q.z - p.z) * w + 127 * 255) / 255 - 127);
    o.w = (unsigned char)min(255, p.w + abs(p.x - r.x));
    dst[2 * i] = o;
    const int lightness = (max(max((int)p.x, (int)p.y), (int)p.z) + min(min((int)p.x, (int)p.y), (int)p.z) + 1) >> 1;
    dst[2 * i + 1] = make_uchar4((unsigned char)lightness, (unsigned char)max((int)p.x, (int)q.x),
                                 (unsigned char)((p.y + r.y + 1) >> 1), (unsigned char)(x ^ y));
    const float k = 1.0f / 255.0f;
    const float4 f = make_float4(p.x * k, p.y * k, p.z * k, p.w * k);
    const float4 g = make_float4(r.x * k, r.y * k, r.z * k, r.w * k);
    const float t = Smoothstep(0.2f, 1.0f / 0.6f, f.w);
    float4 v;
    v.x = SATURATE(Lerp(f.x, g.x, t) * 1.25f - 0.1f);
    v.y = SATURATE(Lerp(f.y, g.y, t) + (f.x - g.x) * 0.5f);
    v.z = Smoothstep(0.1f, 1.25f, f.z);
    v.w = fmaxf(f.w, g.w) - fminf(f.x, g.z);
    fpix[i] = v;
    bytes[4 * i + 0] = (unsigned char)(v.x * 255.0f + 0.5f);
    bytes[4 * i + 1] = (unsigned char)(v.y * 255.0f + 0.5f);
    bytes[4 * i + 2] = (unsigned char)(v.z * 255.0f + 0.5f);
    bytes[4 * i + 3] = (unsigned char)(SATURATE(v.w) * 255.0f + 0.5f);
}

// ---- particles: a float3 position and velocity each, pulled toward the
// origin (rsqrtf), speed capped (rsqrtf), moved, bounced off the walls of a
// box and clamped into it (fminf, fmaxf); a float2 of the distance (sqrtf)
// and the largest speed component.
struct Particle
{
    float3 p, v;
};
HD void particles_body(int i, const Particle* in, Particle* out, float2* stats, float dt, int count)
{
    if (i >= count)
        return;
    Particle q = in[i];
    const float d2 = q.p.x * q.p.x + q.p.y * q.p.y + q.p.z * q.p.z + 0.01f;
    const float inv = RSQRT(d2);
    const float pull = -0.5f * inv * inv * inv * dt;
    q.v.x += q.p.x * pull;
    q.v.y += q.p.y * pull;
    q.v.z += q.p.z * pull;
    const float s2 = q.v.x * q.v.x + q.v.y * q.v.y + q.v.z * q.v.z;
    if (s2 > 16.0f)
    {
        const float scale = 4.0f * RSQRT(s2);
        q.v.x *= scale;
        q.v.y *= scale;
        q.v.z *= scale;
    }
    q.p.x += q.v.x * dt;
    q.p.y += q.v.y * dt;
    q.p.z += q.v.z * dt;
    const float wall = 4.0f;
    if (q.p.x > wall || q.p.x < -wall)
        q.v.x = -0.9f * q.v.x;
    if (q.p.y > wall || q.p.y < -wall)
        q.v.y = -0.9f * q.v.y;
    q.p.x = fminf(fmaxf(q.p.x, -wall), wall);
    q.p.y = fminf(fmaxf(q.p.y, -wall), wall);
    q.p.z = fmaxf(q.p.z, -wall);
    out[i] = q;
    stats[i] = make_float2(sqrtf(d2), fmaxf(fabsf(q.v.x), fmaxf(fabsf(q.v.y), fabsf(q.v.z))));
}

// ---- histograms without atomics: each thread bins 16 bytes (strided
// across the block) in a private array indexed by value, the 64 private
// histograms meet in a padded shared table, and threads 0-15 sum a bin each
// while threads 16-31 take its largest private count; each thread's fullest
// bin.
constexpr int HistBlock = 64, HistBins = 16, HistPerThread = 16;
struct HistShared
{
    unsigned short bins[HistBlock][HistBins + 1];
};
HD void hist_private(int t, const unsigned char* data, HistShared* s, int* fullest)
{
    unsigned bins[HistBins];
    for (int b = 0; b < HistBins; ++b)
        bins[b] = 0;
    for (int k = 0; k < HistPerThread; ++k)
        ++bins[data[k * HistBlock + t] >> 4];
    int best = 0;
    for (int b = 0; b < HistBins; ++b)
    {
        s->bins[t][b] = (unsigned short)bins[b];
        if (bins[b] > bins[best])
            best = b;
    }
    fullest[t] = best | (int)bins[best] << 8;
}
HD void hist_merge(int t, const HistShared* s, int* hist)
{
    if (t >= 2 * HistBins)
        return;
    const int b = t % HistBins;
    int r = 0;
    for (int k = 0; k < HistBlock; ++k)
        r = t < HistBins ? r + s->bins[k][b] : max(r, (int)s->bins[k][b]);
    hist[t] = r;
}

// ---- a matrix-vector product, a row a thread in blocks of 32, the vector
// staged in shared memory, the inner loop over a run-time column count
// unrolled by four: in integers (wrapping) and in floats (fused on the
// device: with tolerance).
constexpr int MatBlock = 32, MatMaxCols = 32;
struct MatShared
{
    int xi[MatMaxCols];
    float xf[MatMaxCols];
};
HD void matvec_load(int t, const int* xi, const float* xf, int cols, MatShared* s)
{
    s->xi[t] = t < cols ? xi[t] : 0;
    s->xf[t] = t < cols ? xf[t] : 0.0f;
}
HD void matvec_row(int row, const int* ai, const float* af, const MatShared* s, int cols, int* yi, float* yf)
{
    int acc = 0;
    float facc = 0.0f;
#ifdef __CUDA_ARCH__
#pragma unroll 4
#endif
    for (int k = 0; k < cols; ++k)
    {
        acc = WrapAdd(acc, WrapMul(ai[row * cols + k], s->xi[k]));
        facc += af[row * cols + k] * s->xf[k];
    }
    yi[row] = acc;
    yf[row] = facc;
}

// ---- a tokenizer: a finite state machine over a segment of a byte string a
// thread (the last one cut short by the length): signed decimal numbers,
// identifiers, comments from '#' to the end of a line. Per thread: the
// count and wrapping sum of numbers, identifiers and the longest, comments,
// the final state and a hash of the identifiers.
constexpr int Segment = 48;
// States as bits, so that the compiler keeps branches on them.
enum TokenState
{
    InSpace = 1,
    InMinus = 2,
    InNumber = 4,
    InIdent = 8,
    InComment = 16
};
HD bool IsDigit(int c) { return c >= '0' && c <= '9'; }
HD bool IsIdentStart(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
HD void tokens_body(int i, const unsigned char* text, int len, int* out)
{
    const int begin = i * Segment, end = min(begin + Segment, len);
    int state = InSpace, numbers = 0, idents = 0, longest = 0, comments = 0, length = 0;
    unsigned sum = 0, value = 0, hash = 2166136261u;
    bool negative = false;
    for (int k = begin; k <= end; ++k)
    {
        const int c = k < end ? text[k] : ' ';
        // A token ends: count it and take the character afresh from space.
        if ((state == InNumber && !IsDigit(c)) || (state == InIdent && !IsIdentStart(c) && !IsDigit(c)))
        {
            if (state == InNumber)
            {
                ++numbers;
                sum += negative ? 0u - value : value;
            }
            else
            {
                ++idents;
                longest = max(longest, length);
            }
            state = InSpace;
        }
        // Tests of bits rather than a switch: a switch over dense states
        // compiles to a jump table in constant bank 2 (BRX), which the
        // lowering does not follow.
        if (state & InSpace)
        {
            if (c == '-')
                state = InMinus;
            else if (IsDigit(c))
            {
                state = InNumber;
                negative = false;
                value = (unsigned)(c - '0');
            }
            else if (IsIdentStart(c))
            {
                state = InIdent;
                length = 1;
                hash = (hash ^ (unsigned)c) * 16777619u;
            }
            else if (c == '#')
            {
                state = InComment;
                ++comments;
            }
        }
        else if (state & InMinus)
        {
            if (IsDigit(c))
            {
                state = InNumber;
                negative = true;
                value = (unsigned)(c - '0');
            }
            else
                state = c == '-' ? InMinus : InSpace;
        }
        else if (state & InNumber)
            value = value * 10u + (unsigned)(c - '0');
        else if (state & InIdent)
        {
            ++length;
            hash = (hash ^ (unsigned)c) * 16777619u;
        }
        else if (c == '\n')
            state = InSpace;
    }
    int* o = out + 7 * i;
    o[0] = numbers;
    o[1] = (int)sum;
    o[2] = idents;
    o[3] = longest;
    o[4] = comments;
    o[5] = state;
    o[6] = (int)hash;
}

// ---- fixed point in Q16.16: products through 64-bit intermediates, a
// square root bit by bit, a lerp, a rotation by an angle whose sine and
// cosine come from polynomials, saturating sums, conversions from and to
// float (exact: scaled by powers of two).
HD int QMul(int a, int b) { return (int)(((long long)a * b) >> 16); }
HD int QSaturate(long long v) { return v > 2147483647LL ? 2147483647 : v < -2147483648LL ? (-2147483647 - 1) : (int)v; }
HD unsigned QSqrt(unsigned a)
{
    unsigned long long v = (unsigned long long)a << 16, root = 0, bit = 1ull << 46;
    while (bit > v)
        bit >>= 2;
    while (bit != 0)
    {
        if (v >= root + bit)
        {
            v -= root + bit;
            root = (root >> 1) + bit;
        }
        else
            root >>= 1;
        bit >>= 2;
    }
    return (unsigned)root;
}
HD void fixed_point_body(int i, const int* a, const int* b, const float* f, int* out, float* fout)
{
    const int x = a[i], y = b[i];
    int* o = out + 8 * i;
    o[0] = QMul(x, y);
    o[1] = QSaturate((long long)x + y);
    o[2] = (int)QSqrt((unsigned)(x < 0 ? -(long long)x : x));
    const int t = y & 0xffff;
    o[3] = WrapAdd(x, QMul(WrapAdd(y, -x), t));
    // An angle in [-pi/2, pi/2] from the low bits of x: sine and cosine by
    // Taylor polynomials in Q16.16.
    const int angle = (int)((((long long)(x & 0x1ffff) - 0x10000) * 102944) >> 16);
    const int a2 = QMul(angle, angle);
    const int sine = angle - QMul(angle, QMul(a2, 10923 - QMul(a2, 546)));
    const int cosine = 65536 - QMul(a2, 32768 - QMul(a2, 2731));
    const int px = y >> 4, py = x >> 4;
    o[4] = QMul(px, cosine) - QMul(py, sine);
    o[5] = QMul(px, sine) + QMul(py, cosine);
    const int q = F2I_RN(f[i] * 65536.0f);
    o[6] = q;
    o[7] = (int)(((long long)q * x) >> 32);
    fout[2 * i] = (float)x * (1.0f / 65536.0f);
    fout[2 * i + 1] = (float)QMul(q, q) * (1.0f / 65536.0f);
}

// ---- softmax over rows of 64, a block a row: the row's maximum and its
// first index by a tree in shared memory, expf of the differences, their
// sum by a second tree, the quotients (in probs, with tolerance).
constexpr int SoftBlock = 64;
struct SoftShared
{
    float value[SoftBlock];
    int index[SoftBlock];
    float sum[SoftBlock];
};
HD void soft_load(int row, int t, const float* x, SoftShared* s)
{
    s->value[t] = x[row * SoftBlock + t];
    s->index[t] = t;
}
HD void soft_max_step(int t, int d, SoftShared* s)
{
    if (t < d)
    {
        const float a = s->value[t], b = s->value[t + d];
        const int ia = s->index[t], ib = s->index[t + d];
        if (b > a || (b == a && ib < ia))
        {
            s->value[t] = b;
            s->index[t] = ib;
        }
    }
}
HD void soft_exp(int row, int t, const float* x, SoftShared* s, float* probs)
{
    const float e = expf(x[row * SoftBlock + t] - s->value[0]);
    probs[row * SoftBlock + t] = e;
    s->sum[t] = e;
}
HD void soft_sum_step(int t, int d, SoftShared* s)
{
    if (t < d)
        s->sum[t] += s->sum[t + d];
}
HD void soft_store(int row, int t, const SoftShared* s, float* probs, int* best)
{
    probs[row * SoftBlock + t] *= 1.0f / s->sum[0];
    if (t == 0)
        best[row] = s->index[0];
}

// ---- CRC-32 of 16-byte records (uint4 loads) through a 256-entry table the
// block builds in shared memory, a murmur finalizer of each word, and nibble
// counts in private bins: the set of nibbles present and the largest count.
constexpr int CrcBlock = 64;
HD void crc_table(int t, unsigned* table)
{
    for (int e = t; e < 256; e += CrcBlock)
    {
        unsigned c = (unsigned)e;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[e] = c;
    }
}
HD unsigned Fmix(unsigned h)
{
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    return h ^ (h >> 16);
}
HD void crc_body(int i, const uint4* records, const unsigned* table, unsigned* out)
{
    const uint4 r = records[i];
    const unsigned words[4] = {r.x, r.y, r.z, r.w};
    unsigned crc = 0xffffffffu, hash = 0;
    int counts[16];
    for (int k = 0; k < 16; ++k)
        counts[k] = 0;
    for (int w = 0; w < 4; ++w)
    {
        for (int b = 0; b < 4; ++b)
            crc = table[(crc ^ (words[w] >> (8 * b))) & 0xff] ^ (crc >> 8);
        hash = Fmix(hash ^ words[w]) + (unsigned)w;
        for (int k = 0; k < 32; k += 4)
            ++counts[(words[w] >> k) & 15];
    }
    unsigned present = 0;
    int most = 0;
    for (int k = 0; k < 16; ++k)
    {
        present |= (counts[k] != 0 ? 1u : 0u) << k;
        most = max(most, counts[k]);
    }
    out[3 * i] = ~crc;
    out[3 * i + 1] = hash;
    out[3 * i + 2] = present | (unsigned)most << 16;
}

// ---- n-body accelerations: 64 bodies (float4: position and mass) in two
// blocks of 32, the positions staged a tile of 32 at a time in shared
// memory; each body's acceleration and potential (with tolerance).
constexpr int BodyBlock = 32, Bodies = 64;
HD void nbody_tile(const float4 me, const float4* tile, float4* acc)
{
    for (int j = 0; j < BodyBlock; ++j)
    {
        const float dx = tile[j].x - me.x, dy = tile[j].y - me.y, dz = tile[j].z - me.z;
        const float inv = RSQRT(dx * dx + dy * dy + dz * dz + 0.1f);
        const float s = tile[j].w * inv * inv * inv;
        acc->x += dx * s;
        acc->y += dy * s;
        acc->z += dz * s;
        acc->w -= tile[j].w * inv;
    }
}

// ---- a random walk per thread: a PCG32 generator (64-bit state times a
// 64-bit constant, an xorshift, a rotate by the state's top bits), numbers
// to floats in [0, 1) by 2^-32 (exact), a Monte Carlo count of points
// inside the unit circle, a bounded integer by a 64-bit product's high
// word, a walk that stops on reaching a bound; the state and the results.
struct Pcg
{
    unsigned long long state, inc;
};
HD unsigned PcgNext(Pcg* g)
{
    const unsigned long long old = g->state;
    g->state = old * 6364136223846793005ull + g->inc;
    const unsigned xorshifted = (unsigned)(((old >> 18) ^ old) >> 27);
    const unsigned rot = (unsigned)(old >> 59);
    return (xorshifted >> rot) | (xorshifted << ((0u - rot) & 31));
}
HD void random_walk_body(int i, const unsigned long long* seeds, const int* bounds, unsigned long long* state, int* out)
{
    Pcg g = {seeds[2 * i], seeds[2 * i + 1] | 1};
    int inside = 0;
    for (int k = 0; k < 24; ++k)
    {
        const float x = (float)(PcgNext(&g) >> 8) * (1.0f / 16777216.0f);
        const float y = (float)(PcgNext(&g) >> 8) * (1.0f / 16777216.0f);
        inside += x * x + y * y < 1.0f;
    }
    const unsigned bound = (unsigned)bounds[i] & 0x7fffffff;
    const unsigned pick = (unsigned)(((unsigned long long)PcgNext(&g) * bound) >> 32);
    int position = 0, steps = 0;
    while (steps < 200 && position > -(bounds[i] & 15) - 1 && position < (bounds[i] & 15) + 1)
    {
        position += (PcgNext(&g) & 1) ? 1 : -1;
        ++steps;
    }
    state[i] = g.state;
    int* o = out + 4 * i;
    o[0] = inside;
    o[1] = (int)pick;
    o[2] = position;
    o[3] = steps;
}

// ---- rays against four spheres kept in a local array: the nearest hit by
// the quadratic's smaller root (sqrtf), its normal (rsqrtf), a Lambert term
// (fmaxf) and a checkerboard by floorf for rays that miss and meet the
// floor; the hit sphere's index exact, the shading with tolerance. The
// floor's distance is a fast quotient (__fdividef): a correctly rounded
// one checks its operands with FCHK, which the lowering does not take.
struct Sphere
{
    float cx, cy, cz, r;
};
HD void rays_body(int i, const float* dirs, int* hit, float* shade)
{
    const Sphere spheres[4] = {{0.0f, 0.0f, 5.0f, 1.0f}, {2.0f, 0.5f, 7.0f, 1.5f}, {-2.5f, -0.5f, 6.0f, 1.0f},
                               {0.5f, 2.5f, 9.0f, 2.0f}};
    const float dx = dirs[3 * i], dy = dirs[3 * i + 1], dz = dirs[3 * i + 2];
    const float inv = RSQRT(dx * dx + dy * dy + dz * dz);
    const float ux = dx * inv, uy = dy * inv, uz = dz * inv;
    int best = -1;
    float nearest = 1e30f;
    for (int k = 0; k < 4; ++k)
    {
        const Sphere sp = spheres[k];
        const float b = ux * sp.cx + uy * sp.cy + uz * sp.cz;
        const float c = sp.cx * sp.cx + sp.cy * sp.cy + sp.cz * sp.cz - sp.r * sp.r;
        const float disc = b * b - c;
        if (disc < 0.0f)
            continue;
        const float t = b - sqrtf(disc);
        if (t > 0.0f && t < nearest)
        {
            nearest = t;
            best = k;
        }
    }
    hit[i] = best;
    float light = 0.0f;
    if (best >= 0)
    {
        const Sphere sp = spheres[best];
        const float nx = ux * nearest - sp.cx, ny = uy * nearest - sp.cy, nz = uz * nearest - sp.cz;
        const float ninv = RSQRT(nx * nx + ny * ny + nz * nz);
        light = fmaxf(0.0f, (nx * -0.4f + ny * 0.8f + nz * -0.45f) * ninv);
    }
    else if (uy < -0.05f)
    {
        const float t = FAST_DIVIDE(-1.5f, uy);
        const int cell = (int)floorf(ux * t) + (int)floorf(uz * t);
        light = (cell & 1) ? 0.25f : 0.75f;
        light *= fminf(1.0f, FAST_DIVIDE(8.0f, t));
    }
    shade[i] = light;
}

// ---- a sparse matrix in CSR form times a vector, a row a thread: the row's
// extent from the row pointers, column indices read and checked against
// the vector's length, wrapping integer and float sums (float with
// tolerance), the row's largest entry and its column.
HD void spmv_body(int i, const int* rows, const int* cols, const int* vi, const float* vf, const int* xi,
                  const float* xf, int* yi, float* yf)
{
    int acc = 0, bestCol = -1, best = 0;
    float facc = 0.0f;
    for (int k = rows[i]; k < rows[i + 1]; ++k)
    {
        const int c = cols[k];
        if (c < 0 || c >= 64)
            continue;
        acc = WrapAdd(acc, WrapMul(vi[k], xi[c]));
        facc += vf[k] * xf[c];
        if (bestCol < 0 || vi[k] > best)
        {
            best = vi[k];
            bestCol = c;
        }
    }
    yi[2 * i] = acc;
    yi[2 * i + 1] = bestCol;
    yf[i] = facc;
}

// ---- edit distances between short strings, a pair a thread: the
// Levenshtein distance by one row of a table in a local array (lengths from
// the data, up to 15), and the longest common prefix.
constexpr int WordBytes = 16;
HD void edit_distance_body(int i, const unsigned char* a, const unsigned char* b, int* out)
{
    const unsigned char* s = a + WordBytes * i;
    const unsigned char* t = b + WordBytes * i;
    const int m = s[0] & 15, n = t[0] & 15;
    int row[WordBytes];
    for (int j = 0; j <= n; ++j)
        row[j] = j;
    for (int p = 1; p <= m; ++p)
    {
        int diagonal = row[0];
        row[0] = p;
        for (int j = 1; j <= n; ++j)
        {
            const int above = row[j];
            row[j] = min(min(above + 1, row[j - 1] + 1), diagonal + (s[p] != t[j]));
            diagonal = above;
        }
    }
    int prefix = 0;
    while (prefix < min(m, n) && s[prefix + 1] == t[prefix + 1])
        ++prefix;
    out[2 * i] = row[n];
    out[2 * i + 1] = prefix;
}

// ---- a block-local radix sort of 64 keys by their low 8 bits, one bit a
// pass: each pass scans the bit's zeros (Hillis-Steele, double buffer) and
// scatters the keys, zeros first, keeping order (a stable split); the keys
// sorted by those bits and each key's final rank of its original place.
constexpr int RadixBlock = 64, RadixBits = 8;
struct RadixShared
{
    unsigned key[2][RadixBlock];
    int origin[2][RadixBlock];
    int zeros[2][RadixBlock];
};
HD void radix_load(int b, int t, const unsigned* keys, RadixShared* s)
{
    s->key[0][t] = keys[b * RadixBlock + t];
    s->origin[0][t] = t;
}
HD void radix_flag(int t, int bit, int from, RadixShared* s)
{
    s->zeros[0][t] = (int)(~s->key[from][t] >> bit & 1);
}
HD void radix_scan(int t, int d, int side, RadixShared* s)
{
    const int v = s->zeros[side][t];
    s->zeros[side ^ 1][t] = t >= d ? v + s->zeros[side][t - d] : v;
}
// The scan is inclusive: a key's place among zeros is its count less one,
// among ones the zeros' total plus the ones before it.
HD void radix_scatter(int t, int bit, int from, int side, RadixShared* s)
{
    const unsigned key = s->key[from][t];
    const int inclusive = s->zeros[side][t], total = s->zeros[side][RadixBlock - 1];
    const int place = (~key >> bit & 1) ? inclusive - 1 : total + t - inclusive;
    s->key[from ^ 1][place] = key;
    s->origin[from ^ 1][place] = s->origin[from][t];
}
HD void radix_store(int b, int t, int from, const RadixShared* s, unsigned* out, int* rank)
{
    out[b * RadixBlock + t] = s->key[from][t];
    rank[b * RadixBlock + s->origin[from][t]] = t;
}

// ---- compaction and run lengths by ballots in warps of 32; threads past n
// leave first, the rest vote among the lanes still active: the positive
// values packed to the front of each warp's part of compact, each warp's
// count; each run of equal values of a warp as its value and length in
// runs; each lane's sum of the positive values at and above it.
extern "C" __global__ void warp_compact(const int* a, int n, int* compact, int* counts, int* runs, int* sums)
{
#ifdef __CUDA_ARCH__
    const int i = blockIdx.x * blockDim.x + threadIdx.x, lane = threadIdx.x & 31, warp = i >> 5;
    if (i >= n)
        return;
    const unsigned active = __activemask();
    const int x = a[i];
    const unsigned below = (1u << lane) - 1;
    const unsigned keep = __ballot_sync(active, x > 0);
    if (x > 0)
        compact[warp * 32 + __popc(keep & below)] = x;
    if (lane == 0)
        counts[warp] = __popc(keep);
    const int last = 31 - __clz(active);
    const int prev = __shfl_up_sync(active, x, 1);
    const bool start = lane == 0 || prev != x;
    const unsigned starts = __ballot_sync(active, start);
    if (start)
    {
        const unsigned later = starts & ~((2u << lane) - 1);
        const int end = later != 0 ? __ffs(later) - 1 : last + 1;
        const int run = warp * 32 + __popc(starts & below);
        runs[2 * run] = x;
        runs[2 * run + 1] = end - lane;
    }
    // Suffix sums reading active lanes only (lanes 0 to last).
    int v = x > 0 ? x : 0;
    for (int d = 1; d < 32; d *= 2)
    {
        const int t = __shfl_sync(active, v, min(lane + d, last));
        if (lane + d <= last)
            v += t;
    }
    sums[i] = v;
#endif
}
#ifndef __CUDA_ARCH__
// The lanes of warp w (those below n) at once.
void warp_compact_warp(int w, const int* a, int n, int* compact, int* counts, int* runs, int* sums)
{
    const int lanes = min(32, n - 32 * w);
    const int* x = a + 32 * w;
    int kept = 0, run = 0;
    for (int l = 0; l < lanes; ++l)
    {
        if (x[l] > 0)
            compact[32 * w + kept++] = x[l];
        if (l == 0 || x[l] != x[l - 1])
        {
            int end = l + 1;
            while (end < lanes && x[end] == x[l])
                ++end;
            runs[2 * (32 * w + run)] = x[l];
            runs[2 * (32 * w + run) + 1] = end - l;
            ++run;
        }
        int v = 0;
        for (int m = l; m < lanes; ++m)
            v += x[m] > 0 ? x[m] : 0;
        sums[32 * w + l] = v;
    }
    counts[w] = kept;
}
#endif

// ---- warp sorts and segmented scans: 32 values sorted across each warp by
// a bitonic network of butterfly shuffles; an inclusive scan restarted at
// each lane whose flag is set (head flags by ballot, the segment's first
// lane by __clz), each lane's segment number.
extern "C" __global__ void warp_sort(const int* a, const int* flags, int* sorted, int* scan, int* segment)
{
#ifdef __CUDA_ARCH__
    const int i = blockIdx.x * blockDim.x + threadIdx.x, lane = threadIdx.x & 31;
    int x = a[i];
    for (int k = 2; k <= 32; k *= 2)
        for (int j = k / 2; j > 0; j /= 2)
        {
            const int y = __shfl_xor_sync(0xffffffffu, x, j);
            x = (((lane & k) == 0) == ((lane & j) == 0)) ? min(x, y) : max(x, y);
        }
    sorted[i] = x;
    const unsigned heads = __ballot_sync(0xffffffffu, lane == 0 || flags[i] != 0);
    const unsigned upto = heads & ((2u << lane) - 1);
    const int first = 31 - __clz(upto);
    int v = a[i];
    for (int d = 1; d < 32; d *= 2)
    {
        const int t = __shfl_up_sync(0xffffffffu, v, d);
        if (lane - d >= first)
            v += t;
    }
    scan[i] = v;
    segment[i] = __popc(upto) - 1;
#endif
}
#ifndef __CUDA_ARCH__
void warp_sort_warp(int w, const int* a, const int* flags, int* sorted, int* scan, int* segment)
{
    std::vector<int> x(a + 32 * w, a + 32 * w + 32);
    std::sort(x.begin(), x.end());
    int v = 0, seg = -1;
    for (int l = 0; l < 32; ++l)
    {
        const int i = 32 * w + l;
        sorted[i] = x[l];
        if (l == 0 || flags[i] != 0)
        {
            v = 0;
            ++seg;
        }
        v += a[i];
        scan[i] = v;
        segment[i] = seg;
    }
}
#endif

// ---- a block reduction mixing shuffles and shared memory: each warp sums
// by shuffles down, lane 0 leaves the warp's sum in shared memory, and
// after the barrier every thread reads the block's sum and maximum (the
// maximum by butterfly shuffles first); threads past n then leave. Out:
// each value less the block's mean (times 64), the block's sum and maximum.
constexpr int ReduceBlock = 64;
extern "C" __global__ void block_reduce_mixed(const int* a, int n, int* out, int* totals)
{
#ifdef __CUDA_ARCH__
    __shared__ int sums[ReduceBlock / 32], maxima[ReduceBlock / 32];
    const int t = threadIdx.x, i = blockIdx.x * blockDim.x + t, lane = t & 31;
    const int x = i < n ? a[i] : 0;
    int s = x, m = x;
    for (int d = 16; d > 0; d /= 2)
    {
        s += __shfl_down_sync(0xffffffffu, s, d);
        m = max(m, __shfl_xor_sync(0xffffffffu, m, d));
    }
    if (lane == 0)
    {
        sums[t >> 5] = s;
        maxima[t >> 5] = m;
    }
    __syncthreads();
    const int total = sums[0] + sums[1], most = max(maxima[0], maxima[1]);
    if (t == 0)
    {
        totals[2 * blockIdx.x] = total;
        totals[2 * blockIdx.x + 1] = most;
    }
    if (i >= n)
        return;
    out[i] = x * ReduceBlock - total;
#endif
}

// ---- kernels
extern "C" __global__ void transpose_tiled(const float* in, int width, int height, float* out, int* from)
{
    __shared__ TransposeShared s;
    transpose_load(blockIdx.x, blockIdx.y, threadIdx.x, threadIdx.y, in, width, height, &s);
    __syncthreads();
    transpose_store(blockIdx.x, blockIdx.y, threadIdx.x, threadIdx.y, &s, width, height, out, from);
}
extern "C" __global__ void scan_blocks(const int* in, int n, int* out, int* sums)
{
    __shared__ ScanShared s;
    const int t = threadIdx.x;
    scan_load(blockIdx.x, t, in, n, &s);
    __syncthreads();
    int from = 0;
    for (int d = 1; d < ScanBlock; d *= 2)
    {
        scan_step(t, d, from, &s);
        from ^= 1;
        __syncthreads();
    }
    for (int d = 1; d < ScanBlock; d *= 2)
    {
        scan_up(t, d, &s);
        __syncthreads();
    }
    scan_clear(t, &s);
    __syncthreads();
    for (int d = ScanBlock / 2; d > 0; d /= 2)
    {
        scan_down(t, d, &s);
        __syncthreads();
    }
    scan_store(blockIdx.x, t, &s, n, out, sums);
}
extern "C" __global__ void stencil2d(const int* img, int width, int height, int* out, float* blur)
{
    __shared__ StencilShared s;
    for (int y0 = blockIdx.y * StencilBlock; y0 < height; y0 += gridDim.y * StencilBlock)
    {
        stencil_load(blockIdx.x, y0, threadIdx.x, threadIdx.y, img, width, height, &s);
        __syncthreads();
        stencil_apply(blockIdx.x, y0, threadIdx.x, threadIdx.y, &s, width, height, out, blur);
        __syncthreads();
    }
}
extern "C" __global__ void bitonic_sort(const int* keys, int* out, int* order)
{
    __shared__ SortShared s;
    const int t = threadIdx.x;
    sort_load(blockIdx.x, t, keys, &s);
    __syncthreads();
    for (int k = 2; k <= SortBlock; k *= 2)
        for (int j = k / 2; j > 0; j /= 2)
        {
            sort_step(t, k, j, &s);
            __syncthreads();
        }
    sort_store(blockIdx.x, t, &s, out, order);
}
PER_THREAD_KERNEL(image_ops, (const uchar4* src, int width, int count, uchar4* dst, float4* fpix, unsigned char* bytes),
                  (i, src, dst, fpix, bytes, width, count))
PER_THREAD_KERNEL(particles, (const Particle* in, float dt, int count, Particle* out, float2* stats),
                  (i, in, out, stats, dt, count))
extern "C" __global__ void histogram_private(const unsigned char* data, int* fullest, int* hist)
{
    __shared__ HistShared s;
    hist_private(threadIdx.x, data, &s, fullest);
    __syncthreads();
    hist_merge(threadIdx.x, &s, hist);
}
extern "C" __global__ void matvec(const int* ai, const float* af, const int* xi, const float* xf, int cols, int* yi,
                                  float* yf)
{
    __shared__ MatShared s;
    matvec_load(threadIdx.x, xi, xf, cols, &s);
    __syncthreads();
    matvec_row(blockIdx.x * MatBlock + threadIdx.x, ai, af, &s, cols, yi, yf);
}
PER_THREAD_KERNEL(tokens, (const unsigned char* text, int len, int* out), (i, text, len, out))
PER_THREAD_KERNEL(fixed_point, (const int* a, const int* b, const float* f, int* out, float* fout),
                  (i, a, b, f, out, fout))

extern "C" __global__ void softmax_rows(const float* x, float* probs, int* best)
{
    __shared__ SoftShared s;
    const int t = threadIdx.x, row = blockIdx.x;
    soft_load(row, t, x, &s);
    __syncthreads();
    for (int d = SoftBlock / 2; d > 0; d /= 2)
    {
        soft_max_step(t, d, &s);
        __syncthreads();
    }
    soft_exp(row, t, x, &s, probs);
    __syncthreads();
    for (int d = SoftBlock / 2; d > 0; d /= 2)
    {
        soft_sum_step(t, d, &s);
        __syncthreads();
    }
    soft_store(row, t, &s, probs, best);
}
extern "C" __global__ void crc_records(const uint4* records, unsigned* out)
{
    __shared__ unsigned table[256];
    crc_table(threadIdx.x, table);
    __syncthreads();
    crc_body(blockIdx.x * CrcBlock + threadIdx.x, records, table, out);
}
extern "C" __global__ void nbody(const float4* bodies, float4* accel)
{
    __shared__ float4 tile[BodyBlock];
    const int i = blockIdx.x * BodyBlock + threadIdx.x;
    const float4 me = bodies[i];
    float4 acc = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    for (int base = 0; base < Bodies; base += BodyBlock)
    {
        tile[threadIdx.x] = bodies[base + threadIdx.x];
        __syncthreads();
        nbody_tile(me, tile, &acc);
        __syncthreads();
    }
    accel[i] = acc;
}

PER_THREAD_KERNEL(random_walk,
                  (const unsigned long long* seeds, const int* bounds, unsigned long long* state, int* out),
                  (i, seeds, bounds, state, out))
PER_THREAD_KERNEL(rays, (const float* dirs, int* hit, float* shade), (i, dirs, hit, shade))
PER_THREAD_KERNEL(spmv,
                  (const int* rows, const int* cols, const int* vi, const float* vf, const int* xi, const float* xf,
                   int* yi, float* yf),
                  (i, rows, cols, vi, vf, xi, xf, yi, yf))
PER_THREAD_KERNEL(edit_distance, (const unsigned char* a, const unsigned char* b, int* out), (i, a, b, out))
extern "C" __global__ void radix_block(const unsigned* keys, unsigned* out, int* rank)
{
    __shared__ RadixShared s;
    const int t = threadIdx.x;
    radix_load(blockIdx.x, t, keys, &s);
    __syncthreads();
    int from = 0;
    for (int bit = 0; bit < RadixBits; ++bit)
    {
        radix_flag(t, bit, from, &s);
        __syncthreads();
        int side = 0;
        for (int d = 1; d < RadixBlock; d *= 2)
        {
            radix_scan(t, d, side, &s);
            side ^= 1;
            __syncthreads();
        }
        radix_scatter(t, bit, from, side, &s);
        from ^= 1;
        __syncthreads();
    }
    radix_store(blockIdx.x, t, from, &s, out, rank);
}
#ifndef __CUDA_ARCH__
// The launch geometries build_families.py gives these kernels.
constexpr int TransposeGrid[2] = {3, 2}, StencilGrid[2] = {3, 2};

// One phase of a block of w x h threads (between two barriers): phase(tx, ty)
// for each thread.
template <class F> void EachThread(int w, int h, F phase)
{
    for (int ty = 0; ty < h; ++ty)
        for (int tx = 0; tx < w; ++tx)
            phase(tx, ty);
}

int main(int argc, char** argv)
{
    std::string k;
    const int n = HostArguments(argc, argv, k);
    if (n < 0)
        return 2;
    if (k == "transpose_tiled")
    {
        auto in = Load<float>("in"), out = Load<float>("out");
        auto from = Load<int>("from");
        const int width = Value<int>("width"), height = Value<int>("height");
        for (int by = 0; by < TransposeGrid[1]; ++by)
            for (int bx = 0; bx < TransposeGrid[0]; ++bx)
            {
                TransposeShared s{};
                EachThread(Tile, TileRows,
                           [&](int tx, int ty)
                           { transpose_load(bx, by, tx, ty, in.data(), width, height, &s); });
                EachThread(Tile, TileRows,
                           [&](int tx, int ty)
                           { transpose_store(bx, by, tx, ty, &s, width, height, out.data(), from.data()); });
            }
        Save("out", out);
        Save("from", from);
    }
    else if (k == "scan_blocks")
    {
        auto in = Load<int>("in"), out = Load<int>("out"), sums = Load<int>("sums");
        const int count = Value<int>("n");
        for (int b = 0; b < n / ScanBlock; ++b)
        {
            ScanShared s{};
            EachThread(ScanBlock, 1, [&](int t, int) { scan_load(b, t, in.data(), count, &s); });
            int from = 0;
            for (int d = 1; d < ScanBlock; d *= 2, from ^= 1)
                EachThread(ScanBlock, 1, [&](int t, int) { scan_step(t, d, from, &s); });
            for (int d = 1; d < ScanBlock; d *= 2)
                EachThread(ScanBlock, 1, [&](int t, int) { scan_up(t, d, &s); });
            EachThread(ScanBlock, 1, [&](int t, int) { scan_clear(t, &s); });
            for (int d = ScanBlock / 2; d > 0; d /= 2)
                EachThread(ScanBlock, 1, [&](int t, int) { scan_down(t, d, &s); });
            EachThread(ScanBlock, 1,
                       [&](int t, int) { scan_store(b, t, &s, count, out.data(), sums.data()); });
        }
        Save("out", out);
        Save("sums", sums);
    }
    else if (k == "stencil2d")
    {
        auto img = Load<int>("img"), out = Load<int>("out");
        auto blur = Load<float>("blur");
        const int width = Value<int>("width"), height = Value<int>("height");
        for (int by = 0; by < StencilGrid[1]; ++by)
            for (int bx = 0; bx < StencilGrid[0]; ++bx)
                for (int y0 = by * StencilBlock; y0 < height; y0 += StencilGrid[1] * StencilBlock)
                {
                    StencilShared s{};
                    EachThread(StencilBlock, StencilBlock,
                               [&](int tx, int ty)
                               { stencil_load(bx, y0, tx, ty, img.data(), width, height, &s); });
                    EachThread(StencilBlock, StencilBlock,
                               [&](int tx, int ty) {
                                   stencil_apply(bx, y0, tx, ty, &s, width, height, out.data(), blur.data());
                               });
                }
        Save("out", out);
        Save("blur", blur);
    }
    else if (k == "bitonic_sort")
    {
        auto keys = Load<int>("keys"), out = Load<int>("out"), order = Load<int>("order");
        for (int b = 0; b < n / SortBlock; ++b)
        {
            SortShared s{};
            EachThread(SortBlock, 1, [&](int t, int) { sort_load(b, t, keys.data(), &s); });
            for (int kk = 2; kk <= SortBlock; kk *= 2)
                for (int j = kk / 2; j > 0; j /= 2)
                    EachThread(SortBlock, 1, [&](int t, int) { sort_step(t, kk, j, &s); });
            EachThread(SortBlock, 1, [&](int t, int) { sort_store(b, t, &s, out.data(), order.data()); });
        }
        Save("out", out);
        Save("order", order);
    }
    else if (k == "image_ops")
    {
        auto src = Load<uchar4>("src"), dst = Load<uchar4>("dst");
        auto fpix = Load<float4>("fpix");
        auto bytes = Load<unsigned char>("bytes");
        const int width = Value<int>("width"), count = Value<int>("count");
        RUN(image_ops_body(i, src.data(), dst.data(), fpix.data(), bytes.data(), width, count));
        Save("dst", dst);
        Save("fpix", fpix);
        Save("bytes", bytes);
    }
    else if (k == "particles")
    {
        auto in = Load<Particle>("in"), out = Load<Particle>("out");
        auto stats = Load<float2>("stats");
        const float dt = Value<float>("dt");
        const int count = Value<int>("count");
        RUN(particles_body(i, in.data(), out.data(), stats.data(), dt, count));
        Save("out", out);
        Save("stats", stats);
    }
    else if (k == "histogram_private")
    {
        auto data = Load<unsigned char>("data");
        auto fullest = Load<int>("fullest"), hist = Load<int>("hist");
        HistShared s{};
        EachThread(HistBlock, 1, [&](int t, int) { hist_private(t, data.data(), &s, fullest.data()); });
        EachThread(HistBlock, 1, [&](int t, int) { hist_merge(t, &s, hist.data()); });
        Save("fullest", fullest);
        Save("hist", hist);
    }
    else if (k == "matvec")
    {
        auto ai = Load<int>("ai"), xi = Load<int>("xi"), yi = Load<int>("yi");
        auto af = Load<float>("af"), xf = Load<float>("xf"), yf = Load<float>("yf");
        const int cols = Value<int>("cols");
        for (int b = 0; b < n / MatBlock; ++b)
        {
            MatShared s{};
            EachThread(MatBlock, 1, [&](int t, int) { matvec_load(t, xi.data(), xf.data(), cols, &s); });
            EachThread(MatBlock, 1,
                       [&](int t, int) {
                           matvec_row(b * MatBlock + t, ai.data(), af.data(), &s, cols, yi.data(), yf.data());
                       });
        }
        Save("yi", yi);
        Save("yf", yf);
    }
    else if (k == "tokens")
    {
        auto text = Load<unsigned char>("text");
        auto out = Load<int>("out");
        const int len = Value<int>("len");
        RUN(tokens_body(i, text.data(), len, out.data()));
        Save("out", out);
    }
    else if (k == "fixed_point")
        RunOn(n, fixed_point_body, {"a", "b", "f", "out", "fout"});
    else if (k == "warp_compact")
    {
        auto a = Load<int>("a"), compact = Load<int>("compact"), counts = Load<int>("counts");
        auto runs = Load<int>("runs"), sums = Load<int>("sums");
        const int count = Value<int>("n");
        for (int w = 0; w < n / 32 && 32 * w < count; ++w)
            warp_compact_warp(w, a.data(), count, compact.data(), counts.data(), runs.data(), sums.data());
        Save("compact", compact);
        Save("counts", counts);
        Save("runs", runs);
        Save("sums", sums);
    }
    else if (k == "softmax_rows")
    {
        auto x = Load<float>("x"), probs = Load<float>("probs");
        auto best = Load<int>("best");
        for (int row = 0; row < n / SoftBlock; ++row)
        {
            SoftShared s{};
            EachThread(SoftBlock, 1, [&](int t, int) { soft_load(row, t, x.data(), &s); });
            for (int d = SoftBlock / 2; d > 0; d /= 2)
                EachThread(SoftBlock, 1, [&](int t, int) { soft_max_step(t, d, &s); });
            EachThread(SoftBlock, 1, [&](int t, int) { soft_exp(row, t, x.data(), &s, probs.data()); });
            for (int d = SoftBlock / 2; d > 0; d /= 2)
                EachThread(SoftBlock, 1, [&](int t, int) { soft_sum_step(t, d, &s); });
            EachThread(SoftBlock, 1, [&](int t, int) { soft_store(row, t, &s, probs.data(), best.data()); });
        }
        Save("probs", probs);
        Save("best", best);
    }
    else if (k == "crc_records")
    {
        auto records = Load<uint4>("records");
        auto out = Load<unsigned>("out");
        unsigned table[256];
        EachThread(CrcBlock, 1, [&](int t, int) { crc_table(t, table); });
        RUN(crc_body(i, records.data(), table, out.data()));
        Save("out", out);
    }
    else if (k == "nbody")
    {
        auto bodies = Load<float4>("bodies"), accel = Load<float4>("accel");
        RUN({
            float4 acc = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
            for (int base = 0; base < Bodies; base += BodyBlock)
                nbody_tile(bodies[i], bodies.data() + base, &acc);
            accel[i] = acc;
        });
        Save("accel", accel);
    }
    else if (k == "warp_sort")
    {
        auto a = Load<int>("a"), flags = Load<int>("flags"), sorted = Load<int>("sorted");
        auto scan = Load<int>("scan"), segment = Load<int>("segment");
        for (int w = 0; w < n / 32; ++w)
            warp_sort_warp(w, a.data(), flags.data(), sorted.data(), scan.data(), segment.data());
        Save("sorted", sorted);
        Save("scan", scan);
        Save("segment", segment);
    }
    else if (k == "random_walk")
        RunOn(n, random_walk_body, {"seeds", "bounds", "state", "out"});
    else if (k == "rays")
        RunOn(n, rays_body, {"dirs", "hit", "shade"});
    else if (k == "spmv")
        RunOn(n, spmv_body, {"rows", "cols", "vi", "vf", "xi", "xf", "yi", "yf"});
    else if (k == "edit_distance")
        RunOn(n, edit_distance_body, {"a", "b", "out"});
    else if (k == "radix_block")
    {
        auto keys = Load<unsigned>("keys"), out = Load<unsigned>("out");
        auto rank = Load<int>("rank");
        for (int b = 0; b < n / RadixBlock; ++b)
        {
            RadixShared s{};
            EachThread(RadixBlock, 1, [&](int t, int) { radix_load(b, t, keys.data(), &s); });
            int from = 0;
            for (int bit = 0; bit < RadixBits; ++bit, from ^= 1)
            {
                EachThread(RadixBlock, 1, [&](int t, int) { radix_flag(t, bit, from, &s); });
                int side = 0;
                for (int d = 1; d < RadixBlock; d *= 2, side ^= 1)
                    EachThread(RadixBlock, 1, [&](int t, int) { radix_scan(t, d, side, &s); });
                EachThread(RadixBlock, 1, [&](int t, int) { radix_scatter(t, bit, from, side, &s); });
            }
            EachThread(RadixBlock, 1, [&](int t, int) { radix_store(b, t, from, &s, out.data(), rank.data()); });
        }
        Save("out", out);
        Save("rank", rank);
    }
    else if (k == "block_reduce_mixed")
    {
        auto a = Load<int>("a"), out = Load<int>("out"), totals = Load<int>("totals");
        const int count = Value<int>("n");
        for (int b = 0; b < n / ReduceBlock; ++b)
        {
            int total = 0, most = 0;
            for (int t = 0; t < ReduceBlock; ++t)
            {
                const int i = b * ReduceBlock + t, x = i < count ? a[i] : 0;
                total += x;
                most = t == 0 ? x : max(most, x);
            }
            totals[2 * b] = total;
            totals[2 * b + 1] = most;
            for (int t = 0; t < ReduceBlock; ++t)
            {
                const int i = b * ReduceBlock + t;
                if (i < count)
                    out[i] = a[i] * ReduceBlock - total;
            }
        }
        Save("out", out);
        Save("totals", totals);
    }
    else
        return 3;
    return 0;
}
#endif
