// sm86 kernels of numerical, scientific and integer/crypto compute, built
// with `nvcc -cubin -arch=sm_86 -O3` (see build_families.py): a 7-point
// stencil marching through a volume with a halo in shared memory, Jacobi
// sweeps, a radix-2 FFT with precomputed twiddles, compensated sums,
// Gaussian elimination (fraction-free in integers, pivoted in floats),
// tridiagonal solves, RK4 steps, Chebyshev series by functions kept out of
// line, block reductions templated over int and float in dynamic shared
// memory, static and dynamic shared memory together, blocks of 6 x 4 x 2
// threads, SHA-256 and MD5 compressions, AES-128 with its S-box staged in
// shared memory, base64, LEB128 varints, bit-packed fields, checksums,
// Huffman decoding, LZ77 match search, Montgomery exponentiation with a
// Miller-Rabin test, a number-theoretic transform, binary GCD and modular
// inverses, fixed-point CORDIC, Philox counters with Box-Muller,
// Floyd-Warshall in shared memory, compare-and-swap maxima, half-precision
// pairs and tiles of lanes within warps. As in everyday.cu, the work is
// __host__ __device__ code the host build runs thread by thread (phase by
// phase around each barrier) to give the expected results.
#include "sm86_host.h"

#include <algorithm>
#include <cuda_fp16.h>

#ifdef __CUDA_ARCH__
#define FAST_DIVIDE(x, y) __fdividef(x, y)
#define FAST_LOG(x) __logf(x)
#define FAST_SIN(x) __sinf(x)
#define FAST_COS(x) __cosf(x)
#define UMULHI(x, y) __umulhi(x, y)
#else
#define FAST_DIVIDE(x, y) ((x) / (y))
#define FAST_LOG(x) logf(x)
#define FAST_SIN(x) sinf(x)
#define FAST_COS(x) cosf(x)
#define UMULHI(x, y) ((unsigned)(((unsigned long long)(x) * (y)) >> 32))
using std::max;
using std::min;
#endif

// ---- a 7-point Laplacian over a 16 x 8 x 6 volume of whole numbers (zero
// outside), blocks of 8 x 8 marching along z: each xy slice staged with its
// halo in shared memory, the z neighbours read from global memory; the
// count of neighbours above the centre. Exact.
constexpr int S7X = 16, S7Y = 8, S7Z = 6, S7B = 8;
struct Stencil7Shared
{
    float tile[S7B + 2][S7B + 2];
};
HD float S7At(const float* in, int x, int y, int z)
{
    return x < 0 || x >= S7X || y < 0 || y >= S7Y || z < 0 || z >= S7Z ? 0.0f : in[(z * S7Y + y) * S7X + x];
}
HD void stencil7_load(int bx, int tx, int ty, int z, const float* in, Stencil7Shared* s)
{
    const int x = bx * S7B + tx, y = ty;
    s->tile[ty + 1][tx + 1] = S7At(in, x, y, z);
    if (tx == 0)
        s->tile[ty + 1][0] = S7At(in, x - 1, y, z);
    if (tx == S7B - 1)
        s->tile[ty + 1][S7B + 1] = S7At(in, x + 1, y, z);
    if (ty == 0)
        s->tile[0][tx + 1] = S7At(in, x, y - 1, z);
    if (ty == S7B - 1)
        s->tile[S7B + 1][tx + 1] = S7At(in, x, y + 1, z);
}
HD void stencil7_compute(int bx, int tx, int ty, int z, const float* in, const Stencil7Shared* s, float* out,
                         int* above)
{
    const int x = bx * S7B + tx, y = ty;
    const float c = s->tile[ty + 1][tx + 1];
    const float nb[6] = {s->tile[ty + 1][tx],     s->tile[ty + 1][tx + 2], s->tile[ty][tx + 1],
                         s->tile[ty + 2][tx + 1], S7At(in, x, y, z - 1),   S7At(in, x, y, z + 1)};
    float sum = 0.0f;
    int count = 0;
    for (int k = 0; k < 6; ++k)
    {
        sum += nb[k];
        count += nb[k] > c ? 1 : 0;
    }
    const int at = (z * S7Y + y) * S7X + x;
    out[at] = sum - 6.0f * c;
    above[at] = count;
}

// ---- Jacobi iterations for -u'' = f on 64 points a block between two
// boundary values, a run-time count of sweeps between two buffers in shared
// memory, then the largest residual by a tree reduction. Sums halved: every
// operation is rounded once, so the results are exact.
constexpr int JacobiN = 64;
struct JacobiShared
{
    float u[2][JacobiN + 2];
    float res[JacobiN];
};
HD void jacobi_load(int b, int t, const float* u0, const float* ends, JacobiShared* s)
{
    s->u[0][t + 1] = u0[b * JacobiN + t];
    s->u[1][t + 1] = 0.0f;
    if (t == 0)
    {
        s->u[0][0] = s->u[1][0] = ends[2 * b];
        s->u[0][JacobiN + 1] = s->u[1][JacobiN + 1] = ends[2 * b + 1];
    }
}
HD void jacobi_sweep(int b, int t, int from, const float* f, JacobiShared* s)
{
    s->u[from ^ 1][t + 1] = (s->u[from][t] + s->u[from][t + 2] + f[b * JacobiN + t]) * 0.5f;
}
HD void jacobi_residual(int b, int t, int from, const float* f, JacobiShared* s)
{
    const float* u = s->u[from];
    s->res[t] = fabsf(u[t] + u[t + 2] - 2.0f * u[t + 1] + f[b * JacobiN + t]);
}
HD void jacobi_reduce(int t, int half, JacobiShared* s)
{
    if (t < half)
        s->res[t] = fmaxf(s->res[t], s->res[t + half]);
}
HD void jacobi_store(int b, int t, int from, const JacobiShared* s, float* u, float* worst)
{
    u[b * JacobiN + t] = s->u[from][t + 1];
    if (t == 0)
        worst[b] = s->res[0];
}

// ---- a 64-point complex FFT a block of 32 threads: the input loaded in
// bit-reversed order, six stages of butterflies (one a thread) with
// twiddles from a table, and the power spectrum (with tolerance).
constexpr int FftN = 64, FftThreads = 32;
struct FftShared
{
    float2 x[FftN];
};
HD void fft_load(int b, int t, const float2* in, FftShared* s)
{
    for (int k = t; k < FftN; k += FftThreads)
        s->x[BREV((unsigned)k) >> 26] = in[b * FftN + k];
}
HD void fft_stage(int t, int len, const float2* twiddle, FftShared* s)
{
    const int half = len >> 1;
    const int pos = t & (half - 1), i = (t - pos) * 2 + pos, j = i + half;
    const float2 w = twiddle[pos * (FftN / len)];
    const float2 a = s->x[i], c = s->x[j];
    const float2 bw = make_float2(c.x * w.x - c.y * w.y, c.x * w.y + c.y * w.x);
    s->x[i] = make_float2(a.x + bw.x, a.y + bw.y);
    s->x[j] = make_float2(a.x - bw.x, a.y - bw.y);
}
HD void fft_store(int b, int t, const FftShared* s, float2* out, float* power)
{
    for (int k = t; k < FftN; k += FftThreads)
    {
        const float2 v = s->x[k];
        out[b * FftN + k] = v;
        power[b * FftN + k] = v.x * v.x + v.y * v.y;
    }
}

// ---- compensated sums of a column of 48 values of very different
// magnitudes: the plain sum, Kahan's, Neumaier's, and a pairwise sum.
// Additions only: exact.
constexpr int SumRows = 48;
HD void kahan_body(int i, const float* in, float* out)
{
    float plain = 0.0f, kahan = 0.0f, comp = 0.0f, neum = 0.0f, ncomp = 0.0f;
    float pair[SumRows / 2];
    for (int k = 0; k < SumRows; ++k)
    {
        const float x = in[k * 64 + i];
        plain += x;
        const float y = x - comp;
        const float t = kahan + y;
        comp = (t - kahan) - y;
        kahan = t;
        const float u = neum + x;
        ncomp += fabsf(neum) >= fabsf(x) ? (neum - u) + x : (x - u) + neum;
        neum = u;
        if (k & 1)
            pair[k >> 1] = in[(k - 1) * 64 + i] + x;
    }
    for (int width = SumRows / 2; width > 1;)
    {
        const int half = width >> 1;
        for (int k = 0; k < half; ++k)
            pair[k] = pair[2 * k] + pair[2 * k + 1];
        if (width & 1)
            pair[half] = pair[width - 1];
        width = half + (width & 1);
    }
    out[4 * i] = plain;
    out[4 * i + 1] = kahan;
    out[4 * i + 2] = neum + ncomp;
    out[4 * i + 3] = pair[0];
}

// ---- 4 x 4 integer systems: the determinant by fraction-free (Bareiss)
// elimination with row swaps in 32-bit integers (exact, the swaps counted),
// and the solution by Gaussian elimination with partial pivoting in floats
// (with tolerance; zero for near-singular systems).
HD void gauss4_body(int i, const int* a, const int* rhs, int* det, float* x)
{
    int m[4][4];
    float f[4][5];
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
        {
            m[r][c] = a[16 * i + 4 * r + c];
            f[r][c] = (float)m[r][c];
        }
        f[r][4] = (float)rhs[4 * i + r];
    }
    int prev = 1, sign = 1, swaps = 0, d = 0;
    for (int k = 0; k < 4; ++k)
    {
        int p = k;
        while (p < 4 && m[p][k] == 0)
            ++p;
        if (p == 4)
        {
            prev = 0;
            break;
        }
        if (p != k)
        {
            for (int c = 0; c < 4; ++c)
            {
                const int t = m[k][c];
                m[k][c] = m[p][c];
                m[p][c] = t;
            }
            sign = -sign;
            ++swaps;
        }
        for (int r = k + 1; r < 4; ++r)
            for (int c = k + 1; c < 4; ++c)
                m[r][c] = (m[r][c] * m[k][k] - m[r][k] * m[k][c]) / prev;
        prev = m[k][k];
    }
    d = sign * prev;
    det[2 * i] = d;
    det[2 * i + 1] = swaps;
    const bool solve = d >= 20 || d <= -20;
    for (int k = 0; k < 4 && solve; ++k)
    {
        int p = k;
        for (int r = k + 1; r < 4; ++r)
            if (fabsf(f[r][k]) > fabsf(f[p][k]))
                p = r;
        for (int c = 0; c < 5; ++c)
        {
            const float t = f[k][c];
            f[k][c] = f[p][c];
            f[p][c] = t;
        }
        for (int r = k + 1; r < 4; ++r)
        {
            const float q = FAST_DIVIDE(f[r][k], f[k][k]);
            for (int c = k; c < 5; ++c)
                f[r][c] -= q * f[k][c];
        }
    }
    for (int k = 3; k >= 0; --k)
    {
        float s = solve ? f[k][4] : 0.0f;
        for (int c = k + 1; c < 4 && solve; ++c)
            s -= f[k][c] * x[4 * i + c];
        x[4 * i + k] = solve ? FAST_DIVIDE(s, f[k][k]) : 0.0f;
    }
}

// ---- fourth-order Runge-Kutta steps of a damped, driven oscillator
// x'' = -k x - c x' + a cos(w t) (cosine by a recurrence), a run-time
// count of steps of a size passed by value (with tolerance).
HD void Accel(float k, float c, float drive, float x, float v, float& dx, float& dv)
{
    dx = v;
    dv = -k * x - c * v + drive;
}
HD void rk4_body(int i, const float4* coeff, float dt, int steps, float4* out)
{
    const float4 q = coeff[i];
    float x = q.z, v = q.w, energy = 0.0f;
    // cos(w t) and sin(w t) by rotation: w = 0.5.
    const float cs = 0.99968752f, sn = 0.0249974f;
    float co = 1.0f, si = 0.0f;
    for (int n = 0; n < steps; ++n)
    {
        const float drive = 0.25f * co;
        float k1x, k1v, k2x, k2v, k3x, k3v, k4x, k4v;
        Accel(q.x, q.y, drive, x, v, k1x, k1v);
        Accel(q.x, q.y, drive, x + 0.5f * dt * k1x, v + 0.5f * dt * k1v, k2x, k2v);
        Accel(q.x, q.y, drive, x + 0.5f * dt * k2x, v + 0.5f * dt * k2v, k3x, k3v);
        Accel(q.x, q.y, drive, x + dt * k3x, v + dt * k3v, k4x, k4v);
        x += dt * (1.0f / 6.0f) * (k1x + 2.0f * k2x + 2.0f * k3x + k4x);
        v += dt * (1.0f / 6.0f) * (k1v + 2.0f * k2v + 2.0f * k3v + k4v);
        const float nc = co * cs - si * sn;
        si = si * cs + co * sn;
        co = nc;
        energy = fmaxf(energy, 0.5f * (v * v + q.x * x * x));
    }
    out[i] = make_float4(x, v, energy, co);
}

// ---- a block's sum, least and largest value of four elements a thread,
// templated over the element, in dynamic shared memory sized at launch:
// three arrays of blockDim.x elements, tree reductions, then one thread
// writes. Exact (the host sums in the same order). Global elements are
// indexed by the block size the kernel is built for: an index times
// blockDim.x would be a wide product of a constant-bank operand.
constexpr int ReduceThreads = 64;
template <class T> struct ReduceParts
{
    T* sum;
    T* lo;
    T* hi;
};
template <class T> HD ReduceParts<T> ReduceLayout(T* base, int threads)
{
    return {base, base + threads, base + 2 * threads};
}
template <class T> HD void reduce_load(int b, int t, const T* in, ReduceParts<T> p)
{
    const T* block = in + b * 4 * ReduceThreads;
    T s = 0, lo = block[t], hi = lo;
    for (int k = 0; k < 4; ++k)
    {
        const T v = block[k * ReduceThreads + t];
        s += v;
        lo = min(lo, v);
        hi = max(hi, v);
    }
    p.sum[t] = s;
    p.lo[t] = lo;
    p.hi[t] = hi;
}
template <class T> HD void reduce_step(int t, int half, ReduceParts<T> p)
{
    if (t >= half)
        return;
    p.sum[t] += p.sum[t + half];
    p.lo[t] = min(p.lo[t], p.lo[t + half]);
    p.hi[t] = max(p.hi[t], p.hi[t + half]);
}
template <class T> HD void reduce_store(int b, int t, ReduceParts<T> p, T* out)
{
    if (t == 0)
    {
        out[3 * b] = p.sum[0];
        out[3 * b + 1] = p.lo[0];
        out[3 * b + 2] = p.hi[0];
    }
}
template <class T> __device__ void ReduceBlock(const T* in, T* out)
{
#ifdef __CUDA_ARCH__
    extern __shared__ unsigned char dynamicShared[];
    const ReduceParts<T> p = ReduceLayout(reinterpret_cast<T*>(dynamicShared), blockDim.x);
    const int t = threadIdx.x;
    reduce_load<T>(blockIdx.x, t, in, p);
    __syncthreads();
    for (int half = blockDim.x / 2; half > 0; half >>= 1)
    {
        reduce_step<T>(t, half, p);
        __syncthreads();
    }
    reduce_store<T>(blockIdx.x, t, p, out);
#endif
}

// ---- SHA-256 of one message of up to 55 bytes a thread: the padding
// built in place, big-endian words, the message schedule and 64 rounds
// with the round constants from a buffer. Exact.
HD unsigned Rotr(unsigned x, int n) { return (x >> n) | (x << (32 - n)); }
HD void sha256_body(int i, const unsigned char* msg, const int* len, const unsigned* k, unsigned* digest)
{
    unsigned w[64];
    const int n = len[i];
    for (int j = 0; j < 16; ++j)
    {
        unsigned word = 0;
        for (int b = 0; b < 4; ++b)
        {
            const int at = 4 * j + b;
            const unsigned byte = at < n ? msg[64 * i + at] : at == n ? 0x80u : 0u;
            word = word << 8 | byte;
        }
        w[j] = word;
    }
    w[15] = (unsigned)n * 8u;
    for (int j = 16; j < 64; ++j)
    {
        const unsigned s0 = Rotr(w[j - 15], 7) ^ Rotr(w[j - 15], 18) ^ (w[j - 15] >> 3);
        const unsigned s1 = Rotr(w[j - 2], 17) ^ Rotr(w[j - 2], 19) ^ (w[j - 2] >> 10);
        w[j] = w[j - 16] + s0 + w[j - 7] + s1;
    }
    unsigned h[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                     0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    unsigned a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int j = 0; j < 64; ++j)
    {
        const unsigned t1 = hh + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[j] + w[j];
        const unsigned t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const unsigned v[8] = {a, b, c, d, e, f, g, hh};
    for (int j = 0; j < 8; ++j)
        digest[8 * i + j] = h[j] + v[j];
}

// ---- MD5 of one message of up to 55 bytes a thread (little-endian words,
// the sine table and shift amounts from a buffer, a rolled loop of 64
// steps choosing the function and word index). Exact.
HD unsigned Rotl(unsigned x, unsigned n) { return (x << n) | (x >> (32 - n)); }
HD void md5_body(int i, const unsigned char* msg, const int* len, const unsigned* table, unsigned* digest)
{
    unsigned m[16];
    const int n = len[i];
    for (int j = 0; j < 16; ++j)
    {
        unsigned word = 0;
        for (int b = 3; b >= 0; --b)
        {
            const int at = 4 * j + b;
            const unsigned byte = at < n ? msg[64 * i + at] : at == n ? 0x80u : 0u;
            word = word << 8 | byte;
        }
        m[j] = word;
    }
    m[14] = (unsigned)n * 8u;
    m[15] = 0;
    unsigned a = 0x67452301u, b = 0xefcdab89u, c = 0x98badcfeu, d = 0x10325476u;
    for (int j = 0; j < 64; ++j)
    {
        unsigned f;
        int g;
        if (j < 16)
        {
            f = (b & c) | (~b & d);
            g = j;
        }
        else if (j < 32)
        {
            f = (d & b) | (~d & c);
            g = (5 * j + 1) & 15;
        }
        else if (j < 48)
        {
            f = b ^ c ^ d;
            g = (3 * j + 5) & 15;
        }
        else
        {
            f = c ^ (b | ~d);
            g = (7 * j) & 15;
        }
        const unsigned t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + table[j] + m[g], table[64 + (j >> 4) * 4 + (j & 3)]);
        a = t;
    }
    digest[4 * i] = 0x67452301u + a;
    digest[4 * i + 1] = 0xefcdab89u + b;
    digest[4 * i + 2] = 0x98badcfeu + c;
    digest[4 * i + 3] = 0x10325476u + d;
}

// ---- AES-128: the S-box staged from global into shared memory by the
// block (four bytes a thread), then each thread expands its key and
// encrypts its 16-byte block (SubBytes through the shared byte table,
// ShiftRows by index arithmetic, MixColumns by xtime). Exact.
struct AesShared
{
    unsigned char sbox[256];
};
HD void aes_load(int t, const unsigned char* sbox, AesShared* s)
{
    for (int k = 0; k < 4; ++k)
        s->sbox[4 * t + k] = sbox[4 * t + k];
}
HD unsigned char Xtime(unsigned char x) { return (unsigned char)((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }
HD void aes_encrypt(int i, const AesShared* s, const unsigned char* keys, const unsigned char* plain,
                    unsigned char* cipher)
{
    unsigned char rk[176], st[16];
    for (int k = 0; k < 16; ++k)
    {
        rk[k] = keys[16 * i + k];
        st[k] = plain[16 * i + k];
    }
    unsigned char rcon = 1;
    for (int k = 16; k < 176; k += 4)
    {
        unsigned char t0 = rk[k - 4], t1 = rk[k - 3], t2 = rk[k - 2], t3 = rk[k - 1];
        if (k % 16 == 0)
        {
            const unsigned char u = t0;
            t0 = (unsigned char)(s->sbox[t1] ^ rcon);
            t1 = s->sbox[t2];
            t2 = s->sbox[t3];
            t3 = s->sbox[u];
            rcon = Xtime(rcon);
        }
        rk[k] = rk[k - 16] ^ t0;
        rk[k + 1] = rk[k - 15] ^ t1;
        rk[k + 2] = rk[k - 14] ^ t2;
        rk[k + 3] = rk[k - 13] ^ t3;
    }
    for (int k = 0; k < 16; ++k)
        st[k] ^= rk[k];
    for (int round = 1; round <= 10; ++round)
    {
        unsigned char sh[16];
        // Byte r of column c comes from column c + r.
        for (int k = 0; k < 16; ++k)
            sh[k] = s->sbox[st[(k + 4 * (k & 3)) & 15]];
        for (int c = 0; c < 4; ++c)
        {
            unsigned char* col = sh + 4 * c;
            if (round != 10)
            {
                const unsigned char a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                const unsigned char all = a0 ^ a1 ^ a2 ^ a3;
                col[0] = a0 ^ all ^ Xtime(a0 ^ a1);
                col[1] = a1 ^ all ^ Xtime(a1 ^ a2);
                col[2] = a2 ^ all ^ Xtime(a2 ^ a3);
                col[3] = a3 ^ all ^ Xtime(a3 ^ a0);
            }
            for (int r = 0; r < 4; ++r)
                st[4 * c + r] = col[r] ^ rk[16 * round + 4 * c + r];
        }
    }
    for (int k = 0; k < 16; ++k)
        cipher[16 * i + k] = st[k];
}

// ---- base64: up to 12 bytes a thread encoded to at most 16 characters
// with '=' padding (the alphabet by ranges), the length; then a text of 16
// characters decoded back, stopping at padding, with the position of the
// first character outside the alphabet (-1 if none). Exact.
HD unsigned char B64Char(unsigned v)
{
    return (unsigned char)(v < 26 ? 'A' + v : v < 52 ? 'a' + (v - 26) : v < 62 ? '0' + (v - 52) : v == 62 ? '+' : '/');
}
HD int B64Value(unsigned char ch)
{
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A';
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9')
        return ch - '0' + 52;
    return ch == '+' ? 62 : ch == '/' ? 63 : ch == '=' ? -2 : -1;
}
HD void base64_body(int i, const unsigned char* src, const int* len, const unsigned char* text, unsigned char* enc,
                    unsigned char* dec, int* info)
{
    const int n = len[i];
    int out = 0;
    for (int k = 0; k < n; k += 3)
    {
        const unsigned b0 = src[16 * i + k], b1 = k + 1 < n ? src[16 * i + k + 1] : 0u,
                       b2 = k + 2 < n ? src[16 * i + k + 2] : 0u;
        const unsigned v = b0 << 16 | b1 << 8 | b2;
        enc[16 * i + out] = B64Char(v >> 18);
        enc[16 * i + out + 1] = B64Char(v >> 12 & 63);
        enc[16 * i + out + 2] = k + 1 < n ? B64Char(v >> 6 & 63) : '=';
        enc[16 * i + out + 3] = k + 2 < n ? B64Char(v & 63) : '=';
        out += 4;
    }
    int bad = -1, bytes = 0;
    unsigned acc = 0;
    int bits = 0;
    for (int k = 0; k < 16; ++k)
    {
        const int v = B64Value(text[16 * i + k]);
        if (v == -2)
            break;
        if (v < 0)
        {
            bad = k;
            break;
        }
        acc = acc << 6 | (unsigned)v;
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            dec[12 * i + bytes++] = (unsigned char)(acc >> bits);
        }
    }
    info[3 * i] = out;
    info[3 * i + 1] = bytes;
    info[3 * i + 2] = bad;
}

// ---- LEB128 varints: each thread decodes up to four values from its
// offset into a byte stream of run-time length, unsigned (64-bit) and
// zigzag signed, stopping at a value past ten bytes or at the stream's
// end; the bytes taken and a status. Exact.
HD void varint_body(int i, const unsigned char* stream, int length, const int* start, unsigned long long* value,
                    long long* zigzag, int* status)
{
    int at = start[i], state = 0, count = 0;
    for (int v = 0; v < 4 && state == 0; ++v)
    {
        unsigned long long x = 0;
        int shift = 0;
        for (;;)
        {
            if (at >= length)
            {
                state = 1;
                break;
            }
            if (shift >= 70)
            {
                state = 2;
                break;
            }
            const unsigned byte = stream[at++];
            if (shift < 64)
                x |= (unsigned long long)(byte & 0x7f) << shift;
            shift += 7;
            if (!(byte & 0x80))
                break;
        }
        if (state != 0)
            break;
        value[4 * i + v] = x;
        zigzag[4 * i + v] = (long long)(x >> 1) ^ -(long long)(x & 1);
        ++count;
    }
    status[2 * i] = state | count << 4;
    status[2 * i + 1] = at - start[i];
}

// ---- bit packing: 32 fields of 3, 5 or 7 bits a thread (and of a width
// from a buffer) packed into as many words, fields crossing word bounds;
// then unpacked at per-thread positions, unsigned and sign-extended, and a
// checksum of every field. Exact.
HD void PackFields(const unsigned* vals, int width, unsigned* words)
{
    for (int k = 0; k < width; ++k)
        words[k] = 0;
    const unsigned mask = (1u << width) - 1;
    for (int k = 0; k < 32; ++k)
    {
        const unsigned v = vals[k] & mask;
        const int bit = k * width, w = bit >> 5, sh = bit & 31;
        words[w] |= v << sh;
        if (sh + width > 32)
            words[w + 1] |= v >> (32 - sh);
    }
}
HD unsigned FieldAt(const unsigned* words, int width, int k)
{
    const int bit = k * width, w = bit >> 5, sh = bit & 31;
    unsigned v = words[w] >> sh;
    if (sh + width > 32)
        v |= words[w + 1] << (32 - sh);
    return v & ((1u << width) - 1);
}
HD void bitpack_body(int i, const unsigned* vals, const int* widths, const int* picks, unsigned* packed, int* out)
{
    const int fixed = 3 + 2 * (i % 3), width = widths[i];
    unsigned* first = packed + 16 * i;
    PackFields(vals + 32 * i, fixed, first);
    PackFields(vals + 32 * i, width, first + 8);
    unsigned check = 0;
    for (int k = 0; k < 32; ++k)
        check = check * 31u + FieldAt(first, fixed, k) + (FieldAt(first + 8, width, k) << 8);
    const int p = picks[i] & 31;
    const unsigned u = FieldAt(first + 8, width, p);
    const int s = (int)(u << (32 - width)) >> (32 - width);
    out[4 * i] = (int)check;
    out[4 * i + 1] = (int)u;
    out[4 * i + 2] = s;
    out[4 * i + 3] = (int)FieldAt(first, fixed, 31 - p);
}

// ---- modular exponentiation by Montgomery products for odd 32-bit
// moduli (64-bit products, the carry of the reduction kept), the inverse
// by Newton steps, and a Miller-Rabin test of the modulus to bases 2, 3, 5
// and 7. Exact.
struct Mont
{
    unsigned n, ninv, r2;
};
HD unsigned MontMul(const Mont& m, unsigned a, unsigned b)
{
    const unsigned long long t = (unsigned long long)a * b;
    const unsigned q = (unsigned)t * m.ninv;
    const unsigned long long u =
        (t >> 32) + (((unsigned long long)q * m.n) >> 32) + ((unsigned)t != 0 ? 1ull : 0ull);
    return u >= m.n ? (unsigned)(u - m.n) : (unsigned)u;
}
HD Mont MakeMont(unsigned n)
{
    Mont m;
    m.n = n;
    unsigned inv = n;
    for (int k = 0; k < 5; ++k)
        inv *= 2u - n * inv;
    m.ninv = 0u - inv;
    // R mod n, then doubled 32 times: R^2 mod n.
    unsigned r = (0u - n) % n;
    for (int k = 0; k < 32; ++k)
    {
        const unsigned long long d = 2ull * r;
        r = d >= n ? (unsigned)(d - n) : (unsigned)d;
    }
    m.r2 = r;
    return m;
}
HD unsigned PowMod(const Mont& m, unsigned base, unsigned e)
{
    unsigned x = MontMul(m, base % m.n, m.r2), acc = MontMul(m, 1u, m.r2);
    while (e != 0)
    {
        if (e & 1)
            acc = MontMul(m, acc, x);
        x = MontMul(m, x, x);
        e >>= 1;
    }
    return MontMul(m, acc, 1u);
}
HD int MillerRabin(unsigned n)
{
    if (n < 2)
        return 0;
    if (n < 4)
        return 1;
    if (!(n & 1))
        return 0;
    const Mont m = MakeMont(n);
    unsigned d = n - 1;
    int s = 0;
    while (!(d & 1))
    {
        d >>= 1;
        ++s;
    }
    const unsigned bases[4] = {2, 3, 5, 7};
    for (int k = 0; k < 4; ++k)
    {
        const unsigned a = bases[k] % n;
        if (a == 0)
            continue;
        // Squarings in Montgomery form, compared with the forms of 1 and n - 1.
        const unsigned one = MontMul(m, 1u, m.r2), minus = MontMul(m, n - 1, m.r2);
        unsigned x = MontMul(m, PowMod(m, a, d), m.r2);
        if (x == one || x == minus)
            continue;
        int r = 1;
        for (; r < s; ++r)
        {
            x = MontMul(m, x, x);
            if (x == minus)
                break;
        }
        if (r == s)
            return 0;
    }
    return 1;
}
HD void modexp_body(int i, const unsigned* n, const unsigned* base, const unsigned* e, unsigned* out)
{
    const unsigned mod = n[i] | 1u;
    const Mont m = MakeMont(mod);
    out[4 * i] = PowMod(m, base[i], e[i]);
    out[4 * i + 1] = m.ninv;
    out[4 * i + 2] = m.r2;
    out[4 * i + 3] = (unsigned)MillerRabin(n[i]);
}

// ---- binary GCD (trailing zeros by __ffs), the least common multiple
// with an overflow flag, and modular inverses by the extended Euclidean
// algorithm in signed integers (0 where none exists). Exact.
HD unsigned BinaryGcd(unsigned a, unsigned b)
{
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    const int shift = FFS(a | b) - 1;
    a >>= FFS(a) - 1;
    do
    {
        b >>= FFS(b) - 1;
        if (a > b)
        {
            const unsigned t = a;
            a = b;
            b = t;
        }
        b -= a;
    } while (b != 0);
    return a << shift;
}
HD int InverseMod(int a, int m)
{
    int r0 = m, r1 = ((a % m) + m) % m, t0 = 0, t1 = 1;
    while (r1 != 0)
    {
        const int q = r0 / r1;
        const int r2 = r0 - q * r1, t2 = t0 - q * t1;
        r0 = r1;
        r1 = r2;
        t0 = t1;
        t1 = t2;
    }
    if (r0 != 1)
        return 0;
    return t0 < 0 ? t0 + m : t0;
}
HD void gcd_body(int i, const unsigned* a, const unsigned* b, int* out)
{
    const unsigned x = a[i], y = b[i];
    const unsigned g = BinaryGcd(x, y);
    out[4 * i] = (int)g;
    const unsigned long long l = g == 0 ? 0ull : (unsigned long long)(x / g) * y;
    out[4 * i + 1] = (int)(unsigned)l;
    out[4 * i + 2] = l >> 32 != 0 ? 1 : 0;
    const int m = (int)(y & 0x7fffffff);
    out[4 * i + 3] = m > 1 ? InverseMod((int)x, m) : -1;
}

// ---- CORDIC in Q2.29 fixed point: rotation mode for the cosine and sine
// of an angle in [-pi/2, pi/2], vectoring mode for the angle and scaled
// magnitude of a vector in the right half-plane; 24 steps, the arctangent
// table from a buffer. Integers only: exact.
HD void cordic_body(int i, const int* angle, const int* vec, const int* atans, int* out)
{
    int x = 326016437, y = 0, z = angle[i]; // x starts at K = 0.6072529350 in Q2.29
    for (int k = 0; k < 24; ++k)
    {
        const int dx = y >> k, dy = x >> k;
        if (z >= 0)
        {
            x -= dx;
            y += dy;
            z -= atans[k];
        }
        else
        {
            x += dx;
            y -= dy;
            z += atans[k];
        }
    }
    out[4 * i] = x;
    out[4 * i + 1] = y;
    int vx = vec[2 * i], vy = vec[2 * i + 1], a = 0;
    for (int k = 0; k < 24; ++k)
    {
        const int dx = vy >> k, dy = vx >> k;
        if (vy < 0)
        {
            vx -= dx;
            vy += dy;
            a -= atans[k];
        }
        else
        {
            vx += dx;
            vy -= dy;
            a += atans[k];
        }
    }
    out[4 * i + 2] = a;
    out[4 * i + 3] = vx;
}

// ---- Philox4x32-10 counters (32-bit high products), uniform floats from
// their top 24 bits (exact), and normal pairs by Box-Muller with the fast
// logarithm, sine and cosine (with tolerance).
HD void philox_body(int i, const unsigned* key, unsigned* bits, float* normal)
{
    unsigned c0 = (unsigned)i, c1 = 0x12345678u, c2 = (unsigned)i * 7u, c3 = 0xdeadbeefu;
    unsigned k0 = key[0], k1 = key[1];
    for (int r = 0; r < 10; ++r)
    {
        const unsigned hi0 = UMULHI(0xD2511F53u, c0), lo0 = 0xD2511F53u * c0;
        const unsigned hi1 = UMULHI(0xCD9E8D57u, c2), lo1 = 0xCD9E8D57u * c2;
        c0 = hi1 ^ c1 ^ k0;
        c1 = lo1;
        c2 = hi0 ^ c3 ^ k1;
        c3 = lo0;
        k0 += 0x9E3779B9u;
        k1 += 0xBB67AE85u;
    }
    bits[4 * i] = c0;
    bits[4 * i + 1] = c1;
    bits[4 * i + 2] = c2;
    bits[4 * i + 3] = c3;
    const float u1 = (float)((c0 >> 8) + 1) * (1.0f / 16777216.0f);
    const float u2 = (float)(c1 >> 8) * (1.0f / 16777216.0f);
    const float r = sqrtf(-2.0f * FAST_LOG(u1)), a = (u2 - 0.5f) * 6.28318531f;
    normal[4 * i] = u1;
    normal[4 * i + 1] = u2;
    normal[4 * i + 2] = r * FAST_COS(a);
    normal[4 * i + 3] = r * FAST_SIN(a);
}

// ---- canonical Huffman decoding: each thread decodes 16 symbols from its
// bit offset into a stream read most significant bit first, by the counts
// of codes of each length and the symbols in code order; a code past 15
// bits gives -1 and stops. Exact.
HD int HuffmanSymbol(const unsigned char* stream, int& bit, const int* counts, const int* symbols)
{
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len)
    {
        code |= (stream[bit >> 3] >> (7 - (bit & 7))) & 1;
        ++bit;
        const int count = counts[len];
        if (code - count < first)
            return symbols[index + (code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}
HD void huffman_body(int i, const unsigned char* stream, const int* start, const int* counts, const int* symbols,
                     int* out)
{
    int bit = start[i];
    for (int k = 0; k < 16; ++k)
    {
        const int s = HuffmanSymbol(stream, bit, counts, symbols);
        out[17 * i + k] = s;
        if (s < 0)
            break;
    }
    out[17 * i + 16] = bit;
}

// ---- LZ77 match search: for each position of a 512-byte text, the
// longest match (up to 18 bytes, at least 3) within the 64 bytes before
// it, the nearest of equal length. Nested loops left early. Exact.
HD void lz77_body(int i, const unsigned char* text, int length, int* match)
{
    const int p = i * 2;
    int best = 0, dist = 0;
    for (int d = 1; d <= 64 && d <= p; ++d)
    {
        int n = 0;
        while (n < 18 && p + n < length && text[p - d + n] == text[p + n])
            ++n;
        if (n > best)
        {
            best = n;
            dist = d;
            if (n == 18)
                break;
        }
    }
    match[2 * i] = best >= 3 ? best : 0;
    match[2 * i + 1] = best >= 3 ? dist : 0;
}

// ---- Floyd-Warshall over a 32-node graph a block in shared memory, a row a
// thread and a barrier for each intermediate node; the next hop of each
// shortest path, each row's reachable count. Exact.
constexpr int FwN = 32, FwInf = 1 << 29;
struct FloydShared
{
    int d[FwN][FwN + 1];
    int next[FwN][FwN + 1];
};
HD void floyd_load(int b, int t, const int* w, FloydShared* s)
{
    for (int j = 0; j < FwN; ++j)
    {
        const int v = w[(b * FwN + t) * FwN + j];
        s->d[t][j] = t == j ? 0 : v < 0 ? FwInf : v;
        s->next[t][j] = t == j || v >= 0 ? j : -1;
    }
}
HD void floyd_step(int t, int k, FloydShared* s)
{
    const int dk = s->d[t][k];
    if (dk >= FwInf)
        return;
    for (int j = 0; j < FwN; ++j)
    {
        const int via = dk + s->d[k][j];
        if (via < s->d[t][j])
        {
            s->d[t][j] = via;
            s->next[t][j] = s->next[t][k];
        }
    }
}
HD void floyd_store(int b, int t, const FloydShared* s, int* dist, int* next, int* reach)
{
    int count = 0;
    for (int j = 0; j < FwN; ++j)
    {
        const int v = s->d[t][j];
        dist[(b * FwN + t) * FwN + j] = v >= FwInf ? -1 : v;
        next[(b * FwN + t) * FwN + j] = s->next[t][j];
        count += v < FwInf ? 1 : 0;
    }
    reach[b * FwN + t] = count;
}

// ---- a 64-point number-theoretic transform modulo 998244353 a block of 32
// threads in shared memory: bit-reversed loads, Montgomery products by
// the roots of a table, butterflies with modular sums. Exact.
constexpr int NttN = 64;
constexpr unsigned NttP = 998244353u;
struct NttShared
{
    unsigned x[NttN];
};
HD void ntt_load(int b, int t, const unsigned* in, NttShared* s)
{
    for (int k = t; k < NttN; k += 32)
        s->x[BREV((unsigned)k) >> 26] = in[b * NttN + k] % NttP;
}
HD void ntt_stage(int t, int len, const Mont& m, const unsigned* roots, NttShared* s)
{
    const int half = len >> 1;
    const int pos = t & (half - 1), i = (t - pos) * 2 + pos, j = i + half;
    // roots[k] is w^k for a primitive 64th root w; the Montgomery form of
    // a product is taken back out by the factor R^2 of the first product.
    const unsigned w = MontMul(m, roots[pos * (NttN / len)], m.r2);
    const unsigned u = s->x[i], v = MontMul(m, s->x[j], w);
    const unsigned sum = u + v, diff = u + NttP - v;
    s->x[i] = sum >= NttP ? sum - NttP : sum;
    s->x[j] = diff >= NttP ? diff - NttP : diff;
}
HD void ntt_store(int b, int t, const NttShared* s, unsigned* out)
{
    for (int k = t; k < NttN; k += 32)
        out[b * NttN + k] = s->x[k];
}

// ---- tridiagonal systems of 16 unknowns a thread by the Thomas algorithm
// (forward sweep into local arrays, back substitution) with fast
// quotients, diagonally dominant (with tolerance).
HD void thomas_body(int i, const float4* rows, float* x)
{
    float cp[16], dp[16];
    for (int k = 0; k < 16; ++k)
    {
        const float4 r = rows[16 * i + k]; // sub, diagonal, super, right-hand side
        const float a = k == 0 ? 0.0f : r.x;
        const float denom = k == 0 ? r.y : r.y - a * cp[k - 1];
        cp[k] = FAST_DIVIDE(k == 15 ? 0.0f : r.z, denom);
        dp[k] = FAST_DIVIDE(k == 0 ? r.w : r.w - a * dp[k - 1], denom);
    }
    float next = dp[15];
    x[16 * i + 15] = next;
    for (int k = 14; k >= 0; --k)
    {
        next = dp[k] - cp[k] * next;
        x[16 * i + k] = next;
    }
}

// ---- checksums of a segment of run-time length a thread: Adler-32
// (remainders by 65521), Fletcher-16 (by 255) and CRC-32C bit by bit
// (reflected, no table). Exact.
HD void checksums_body(int i, const unsigned char* data, const int* len, unsigned* out)
{
    const unsigned char* p = data + 48 * i;
    const int n = len[i];
    unsigned a = 1, b = 0, f1 = 0, f2 = 0, crc = 0xffffffffu;
    for (int k = 0; k < n; ++k)
    {
        a = (a + p[k]) % 65521u;
        b = (b + a) % 65521u;
        f1 = (f1 + p[k]) % 255u;
        f2 = (f2 + f1) % 255u;
        crc ^= p[k];
        for (int j = 0; j < 8; ++j)
            crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    out[3 * i] = b << 16 | a;
    out[3 * i + 1] = f2 << 8 | f1;
    out[3 * i + 2] = ~crc;
}

// ---- compare-and-swap on each thread's own slot (old values and whether
// it took), and float maxima by compare-and-swap loops on a word of each
// thread's own over four values, counting the attempts. Exact. (A 64-bit
// compare-and-swap, ATOMG.CAS.64, is a form the lowering refuses.)
HD void cas_max_body(int i, unsigned* slots, const unsigned* compare, unsigned* fmax, const float* vals, int* info)
{
    const unsigned c = compare[i], v = c * 3u + 1u;
    const unsigned old = ATOMIC_CAS(slots + i, c, v);
    int tries = 0;
    for (int k = 0; k < 4; ++k)
    {
        const float x = vals[4 * i + k];
        unsigned seen = fmax[i];
        // Three attempts unrolled: a rolled loop around the swap brings a
        // YIELD, which the lowering does not take.
#pragma unroll
        for (int attempt = 0; attempt < 3 && AS_FLOAT(seen) < x; ++attempt)
        {
            ++tries;
            const unsigned was = ATOMIC_CAS(fmax + i, seen, AS_UINT(x));
            if (was == seen)
                break;
            seen = was;
        }
    }
    info[2 * i] = old == c ? 1 : 0;
    info[2 * i + 1] = tries;
}

// ---- tiles of 4, 8 and 16 lanes within warps of 32, as cooperative
// groups' fixed-size tiles compute them (sums by shuffles down, maxima by
// butterfly shuffles, the tile's bits of ballots and votes, ranks), a warp
// sum by __reduce_add_sync, and the halves of the warp shuffled and voted
// apart. Exact. The tiles' own functions take masks computed per lane,
// which ptxas gathers with MATCH.ANY, and shuffles under a partial mask in
// a branch bring WARPSYNC of a register: forms the lowering refuses, so
// the shuffles here take a full mask and the tile's width.
#ifdef __CUDA_ARCH__
template <int Size> __device__ int TileSumDown(int v)
{
    for (int d = Size / 2; d > 0; d >>= 1)
        v += __shfl_down_sync(0xffffffffu, v, d, Size);
    return v;
}
template <int Size> __device__ int TileMax(int v)
{
    for (int d = Size / 2; d > 0; d >>= 1)
        v = max(v, __shfl_xor_sync(0xffffffffu, v, d, Size));
    return v;
}
#endif
extern "C" __global__ void warp_tiles(const int* a, int* out)
{
// The warp reductions exist from sm80 on; the host build's device pass is
// for an older target.
#if defined(__CUDA_ARCH__) && __CUDA_ARCH__ >= 800
    const int i = blockIdx.x * blockDim.x + threadIdx.x, lane = threadIdx.x & 31;
    const int x = a[i];
    const int base8 = lane & ~7;
    int* o = out + 10 * i;
    o[0] = TileSumDown<4>(x);
    o[1] = TileSumDown<8>(x);
    o[2] = TileMax<16>(x);
    o[3] = (int)__reduce_add_sync(0xffffffffu, (unsigned)x);
    const unsigned positive = __ballot_sync(0xffffffffu, x > 0) >> base8 & 0xffu;
    const bool any = (__ballot_sync(0xffffffffu, x == 0) >> base8 & 0xffu) != 0;
    const bool all = (__ballot_sync(0xffffffffu, x != 7) >> base8 & 0xffu) == 0xffu;
    o[4] = (int)positive | any << 8 | all << 9;
    o[5] = (lane & 7) | (lane >> 3) << 4 | (lane >> 4) << 8;
    o[6] = __shfl_sync(0xffffffffu, x, 3 - (lane & 3), 4);
    // The halves of the warp: a reversal in the low half, neighbours
    // swapped in the high one; odd values of the low half, any negative
    // value of the high one.
    o[7] = __shfl_sync(0xffffffffu, x, lane < 16 ? 15 - lane : lane ^ 1);
    const unsigned odd = __ballot_sync(0xffffffffu, x & 1), negative = __ballot_sync(0xffffffffu, x < 0);
    o[8] = lane < 16 ? (int)(odd & 0xffffu) : (negative >> 16) != 0 ? -1 : 1;
    o[9] = TileMax<8>(x);
#endif
}
#ifndef __CUDA_ARCH__
// The lanes of warp w at once.
static void warp_tiles_warp(int w, const int* a, int* out)
{
    const int* x = a + 32 * w;
    for (int l = 0; l < 32; ++l)
    {
        int* o = out + 10 * (32 * w + l);
        auto sumDown = [&](int size)
        {
            // Shuffles down within a tile: a lane whose source is past the
            // tile's end reads its own value (and adds it), each round on
            // the values of the round before.
            std::vector<int> v(x, x + 32);
            for (int d = size / 2; d > 0; d >>= 1)
            {
                std::vector<int> next = v;
                for (int m = 0; m < 32; ++m)
                    next[m] = (int)((unsigned)v[m] + (unsigned)v[m % size + d < size ? m + d : m]);
                v = next;
            }
            return v[l];
        };
        const int base4 = l & ~3, base8 = l & ~7, base16 = l & ~15;
        o[0] = sumDown(4);
        o[1] = sumDown(8);
        int hi = x[base16], max8 = x[base8];
        for (int m = base16; m < base16 + 16; ++m)
            hi = max(hi, x[m]);
        unsigned warpSum = 0;
        for (int m = 0; m < 32; ++m)
            warpSum += (unsigned)x[m];
        o[2] = hi;
        o[3] = (int)warpSum;
        unsigned ballot = 0;
        int any = 0, all = 1;
        for (int m = base8; m < base8 + 8; ++m)
        {
            ballot |= (x[m] > 0 ? 1u : 0u) << (m - base8);
            any |= x[m] == 0;
            all &= x[m] != 7;
            max8 = max(max8, x[m]);
        }
        o[4] = (int)ballot | any << 8 | all << 9;
        o[5] = (l & 7) | (l >> 3) << 4 | (l >> 4) << 8;
        o[6] = x[base4 + 3 - (l & 3)];
        if (l < 16)
        {
            o[7] = x[15 - l];
            unsigned odd = 0;
            for (int m = 0; m < 16; ++m)
                odd |= (unsigned)(x[m] & 1) << m;
            o[8] = (int)odd;
        }
        else
        {
            o[7] = x[l ^ 1];
            int negative = 0;
            for (int m = 16; m < 32; ++m)
                negative |= x[m] < 0;
            o[8] = negative ? -1 : 1;
        }
        o[9] = max8;
    }
}
#endif

// ---- static and dynamic shared memory together: 32 bins of static shared
// memory counted by shared atomics, values staged in dynamic shared memory
// (two floats a thread, laid out after the static bytes) and read back
// rotated by a third of the stage; the bins and the rotated values. Exact.
struct StageBins
{
    unsigned* bins;
    float* stage;
};
HD void stage_load(int b, int t, int threads, const float* in, StageBins s)
{
    if (t < 32)
        s.bins[t] = 0;
    s.stage[2 * t] = in[b * 2 * threads + 2 * t];
    s.stage[2 * t + 1] = in[b * 2 * threads + 2 * t + 1];
}
HD void stage_count(int t, int threads, StageBins s)
{
    for (int k = 0; k < 2; ++k)
    {
        const float v = s.stage[2 * t + k];
        const int bin = min(max(F2I_RD(v), 0), 31);
        ATOMIC_ADD(s.bins + bin, 1u);
    }
}
HD void stage_store(int b, int t, int threads, StageBins s, unsigned* bins, float* out)
{
    if (t < 32)
        bins[b * 32 + t] = s.bins[t];
    const int from = (2 * t + (2 * threads) / 3) % (2 * threads);
    out[b * 2 * threads + 2 * t] = s.stage[from] * 2.0f;
    out[b * 2 * threads + 2 * t + 1] = (float)s.bins[(t * 7) & 31];
}

// ---- mixed precision: pairs of floats rounded to half pairs (to nearest,
// ties to even; overflow, subnormals) and widened back, half-pair sums and
// products, and dot products of half pairs accumulated in floats (their
// products exact in single precision). Bits compared, every NaN made one
// (the inputs have none: the products of zeros and infinities make them).
// Single conversions
// to half (F2F) and conversions to bfloat16 (F2FP.BF16) are forms the
// lowering refuses: every conversion here is of a pair to halves.
// A half's bits, every NaN made one (the driver may give other payloads).
HD unsigned HalfBits(__half h) { return __hisnan(h) ? 0x7fffu : (unsigned)__half_as_ushort(h); }
HD void mixed_prec_body(int i, const float* x, const unsigned* pairs, unsigned* bits, float* dots)
{
    const float v = x[i], w = x[(i + 1) & 63];
    const __half2 h = __floats2half2_rn(v, w);
    bits[4 * i] = HalfBits(__low2half(h)) | HalfBits(__high2half(h)) << 16;
    bits[4 * i + 1] = AS_UINT(__low2float(h));
    bits[4 * i + 2] = AS_UINT(__high2float(h));
    const __half2 q = __floats2half2_rn(1.5f, -v);
    const __half2 s = __hadd2(h, q), m = __hmul2(h, q);
    bits[4 * i + 3] = HalfBits(__low2half(s)) ^ HalfBits(__high2half(m)) << 16;
    float acc = 0.0f, wide = 0.0f;
    for (int k = 0; k < 8; ++k)
    {
        const unsigned word = pairs[8 * i + k];
        const __half lo = __ushort_as_half((unsigned short)(word & 0xffff));
        const __half hi = __ushort_as_half((unsigned short)(word >> 16));
        acc += __half2float(lo) * __half2float(hi);
        wide += __half2float(lo) * 1024.0f - __half2float(hi);
    }
    dots[2 * i] = acc;
    dots[2 * i + 1] = wide;
}

// ---- functions kept out of line (real calls and returns), one calling
// another: Chebyshev series by Clenshaw's recurrence over coefficients
// from a pointer argument, integer square roots by Newton steps and a
// rounded integer norm built on them, called from a loop of run-time trip
// count in divergent branches. Series with tolerance, integers exact.
#ifdef __CUDA_ARCH__
#define NOINLINE __device__ __noinline__
#else
#define NOINLINE inline
#endif
NOINLINE float Clenshaw(const float* c, int n, float x)
{
    float b1 = 0.0f, b2 = 0.0f;
    for (int k = n - 1; k >= 1; --k)
    {
        const float b0 = 2.0f * x * b1 - b2 + c[k];
        b2 = b1;
        b1 = b0;
    }
    return x * b1 - b2 + c[0];
}
NOINLINE unsigned Isqrt(unsigned v)
{
    if (v < 2)
        return v;
    unsigned x = v, y = (x + 1) >> 1;
    while (y < x)
    {
        x = y;
        y = (x + v / x) >> 1;
    }
    return x;
}
NOINLINE int Norm(int a, int b, int* calls)
{
    ++*calls;
    const unsigned s = (unsigned)(a * a) + (unsigned)(b * b);
    const unsigned r = Isqrt(s);
    // Rounded: r or r + 1, whichever square is nearer.
    return (int)(s - r * r > (r + 1) * (r + 1) - s ? r + 1 : r);
}
HD void series_body(int i, const float* coeff, const int* terms, const int2* pts, float* value, int* norms)
{
    const int n = terms[i];
    float sum = 0.0f;
    int calls = 0, acc = 0;
    for (int k = 0; k < n; ++k)
    {
        const int2 p = pts[(i + k) & 63];
        if ((p.x ^ k) & 1)
            sum += Clenshaw(coeff + 8 * (k & 3), 8, (float)(p.y & 255) * (1.0f / 128.0f) - 1.0f);
        else
            acc += Norm(p.x, p.y, &calls);
    }
    value[i] = sum;
    norms[3 * i] = acc;
    norms[3 * i + 1] = calls;
    norms[3 * i + 2] = (int)Isqrt((unsigned)pts[i].x * 65521u);
}

// ---- blocks of 6 x 4 x 2 threads (48: the second warp half full), each
// thread's place linear in x, y and z: a tree sum over a count that is no
// power of two (the middle element carried), a prefix sum by one thread,
// and each thread's share of the block's total. Exact.
constexpr int OddX = 6, OddY = 4, OddZ = 2, OddN = OddX * OddY * OddZ;
struct OddShared
{
    int v[OddN], tree[OddN], prefix[OddN + 1];
};
HD int OddPlace(int x, int y, int z) { return x + OddX * (y + OddY * z); }
HD void odd_load(int b, int t, const int* in, OddShared* s)
{
    s->v[t] = in[b * OddN + t];
    s->tree[t] = s->v[t];
}
HD void odd_reduce(int t, int count, OddShared* s)
{
    const int half = (count + 1) >> 1;
    if (t < count - half)
        s->tree[t] += s->tree[t + half];
}
HD void odd_scan(int t, OddShared* s)
{
    if (t != 0)
        return;
    s->prefix[0] = 0;
    for (int k = 0; k < OddN; ++k)
        s->prefix[k + 1] = s->prefix[k] + s->v[k];
}
HD void odd_store(int b, int t, const OddShared* s, int* prefix, int* share)
{
    prefix[b * OddN + t] = s->prefix[t];
    const int total = s->tree[0];
    share[2 * (b * OddN + t)] = total;
    share[2 * (b * OddN + t) + 1] = total != 0 ? s->v[t] * 1000 / total : -1;
}

// ---- kernels
extern "C" __global__ void stencil7(const float* in, float* out, int* above)
{
    __shared__ Stencil7Shared s;
    for (int z = 0; z < S7Z; ++z)
    {
        stencil7_load(blockIdx.x, threadIdx.x, threadIdx.y, z, in, &s);
        __syncthreads();
        stencil7_compute(blockIdx.x, threadIdx.x, threadIdx.y, z, in, &s, out, above);
        __syncthreads();
    }
}
extern "C" __global__ void jacobi(const float* u0, const float* ends, const float* f, int sweeps, float* u,
                                  float* worst)
{
    __shared__ JacobiShared s;
    const int t = threadIdx.x, b = blockIdx.x;
    jacobi_load(b, t, u0, ends, &s);
    __syncthreads();
    int from = 0;
    for (int k = 0; k < sweeps; ++k)
    {
        jacobi_sweep(b, t, from, f, &s);
        from ^= 1;
        __syncthreads();
    }
    jacobi_residual(b, t, from, f, &s);
    __syncthreads();
    for (int half = JacobiN / 2; half > 0; half >>= 1)
    {
        jacobi_reduce(t, half, &s);
        __syncthreads();
    }
    jacobi_store(b, t, from, &s, u, worst);
}
extern "C" __global__ void fft64(const float2* in, const float2* twiddle, float2* out, float* power)
{
    __shared__ FftShared s;
    const int t = threadIdx.x;
    fft_load(blockIdx.x, t, in, &s);
    __syncthreads();
    for (int len = 2; len <= FftN; len <<= 1)
    {
        fft_stage(t, len, twiddle, &s);
        __syncthreads();
    }
    fft_store(blockIdx.x, t, &s, out, power);
}
PER_THREAD_KERNEL(kahan, (const float* in, float* out), (i, in, out))
PER_THREAD_KERNEL(gauss4, (const int* a, const int* rhs, int* det, float* x), (i, a, rhs, det, x))
PER_THREAD_KERNEL(rk4, (const float4* coeff, float dt, int steps, float4* out), (i, coeff, dt, steps, out))
extern "C" __global__ void reduce_int(const int* in, int* out) { ReduceBlock<int>(in, out); }
extern "C" __global__ void reduce_float(const float* in, float* out) { ReduceBlock<float>(in, out); }
extern "C" __global__ void odd_blocks(const int* in, int* prefix, int* share)
{
    __shared__ OddShared s;
    const int t = OddPlace(threadIdx.x, threadIdx.y, threadIdx.z), b = blockIdx.x;
    odd_load(b, t, in, &s);
    __syncthreads();
    for (int count = OddN; count > 1; count = (count + 1) >> 1)
    {
        odd_reduce(t, count, &s);
        __syncthreads();
    }
    odd_scan(t, &s);
    __syncthreads();
    odd_store(b, t, &s, prefix, share);
}
extern "C" __global__ void stage_bins(const float* in, unsigned* bins, float* out)
{
    __shared__ unsigned counts[32];
    extern __shared__ float staged[];
    const StageBins s = {counts, staged};
    const int t = threadIdx.x, threads = blockDim.x;
    stage_load(blockIdx.x, t, threads, in, s);
    __syncthreads();
    stage_count(t, threads, s);
    __syncthreads();
    stage_store(blockIdx.x, t, threads, s, bins, out);
}
PER_THREAD_KERNEL(sha256, (const unsigned char* msg, const int* len, const unsigned* k, unsigned* digest),
                  (i, msg, len, k, digest))
PER_THREAD_KERNEL(md5, (const unsigned char* msg, const int* len, const unsigned* table, unsigned* digest),
                  (i, msg, len, table, digest))
extern "C" __global__ void aes(const unsigned char* sbox, const unsigned char* keys, const unsigned char* plain,
                               unsigned char* cipher)
{
    __shared__ AesShared s;
    aes_load(threadIdx.x, sbox, &s);
    __syncthreads();
    aes_encrypt(blockIdx.x * blockDim.x + threadIdx.x, &s, keys, plain, cipher);
}
PER_THREAD_KERNEL(base64,
                  (const unsigned char* src, const int* len, const unsigned char* text, unsigned char* enc,
                   unsigned char* dec, int* info),
                  (i, src, len, text, enc, dec, info))
PER_THREAD_KERNEL(varint,
                  (const unsigned char* stream, int length, const int* start, unsigned long long* value,
                   long long* zigzag, int* status),
                  (i, stream, length, start, value, zigzag, status))
PER_THREAD_KERNEL(bitpack, (const unsigned* vals, const int* widths, const int* picks, unsigned* packed, int* out),
                  (i, vals, widths, picks, packed, out))
PER_THREAD_KERNEL(modexp, (const unsigned* n, const unsigned* base, const unsigned* e, unsigned* out),
                  (i, n, base, e, out))
PER_THREAD_KERNEL(gcd, (const unsigned* a, const unsigned* b, int* out), (i, a, b, out))
PER_THREAD_KERNEL(cordic, (const int* angle, const int* vec, const int* atans, int* out),
                  (i, angle, vec, atans, out))
PER_THREAD_KERNEL(series, (const float* coeff, const int* terms, const int2* pts, float* value, int* norms),
                  (i, coeff, terms, pts, value, norms))
PER_THREAD_KERNEL(mixed_prec, (const float* x, const unsigned* pairs, unsigned* bits, float* dots),
                  (i, x, pairs, bits, dots))
PER_THREAD_KERNEL(philox, (const unsigned* key, unsigned* bits, float* normal), (i, key, bits, normal))
PER_THREAD_KERNEL(huffman,
                  (const unsigned char* stream, const int* start, const int* counts, const int* symbols, int* out),
                  (i, stream, start, counts, symbols, out))
PER_THREAD_KERNEL(lz77, (const unsigned char* text, int length, int* match), (i, text, length, match))
extern "C" __global__ void floyd(const int* w, int* dist, int* next, int* reach)
{
    __shared__ FloydShared s;
    const int t = threadIdx.x;
    floyd_load(blockIdx.x, t, w, &s);
    __syncthreads();
    for (int k = 0; k < FwN; ++k)
    {
        floyd_step(t, k, &s);
        __syncthreads();
    }
    floyd_store(blockIdx.x, t, &s, dist, next, reach);
}
extern "C" __global__ void ntt(const unsigned* in, const unsigned* roots, unsigned* out)
{
    __shared__ NttShared s;
    const int t = threadIdx.x;
    const Mont m = MakeMont(NttP);
    ntt_load(blockIdx.x, t, in, &s);
    __syncthreads();
    for (int len = 2; len <= NttN; len <<= 1)
    {
        ntt_stage(t, len, m, roots, &s);
        __syncthreads();
    }
    ntt_store(blockIdx.x, t, &s, out);
}
PER_THREAD_KERNEL(thomas, (const float4* rows, float* x), (i, rows, x))
PER_THREAD_KERNEL(checksums, (const unsigned char* data, const int* len, unsigned* out), (i, data, len, out))
PER_THREAD_KERNEL(cas_max, (unsigned* slots, const unsigned* compare, unsigned* fmax, const float* vals, int* info),
                  (i, slots, compare, fmax, vals, info))

#ifndef __CUDA_ARCH__
template <class F> void EachThread(int count, F phase)
{
    for (int t = 0; t < count; ++t)
        phase(t);
}

template <class T> void HostReduce(int n, int threads)
{
    auto in = Load<T>("in"), out = Load<T>("out");
    for (int b = 0; b < n / threads; ++b)
    {
        std::vector<T> shared(3 * threads);
        const ReduceParts<T> p = ReduceLayout(shared.data(), threads);
        EachThread(threads, [&](int t) { reduce_load<T>(b, t, in.data(), p); });
        for (int half = threads / 2; half > 0; half >>= 1)
            EachThread(threads, [&](int t) { reduce_step<T>(t, half, p); });
        EachThread(threads, [&](int t) { reduce_store<T>(b, t, p, out.data()); });
    }
    Save("out", out);
}

int main(int argc, char** argv)
{
    std::string k;
    const int n = HostArguments(argc, argv, k);
    if (n < 0)
        return 2;
    if (k == "stencil7")
    {
        auto in = Load<float>("in"), out = Load<float>("out");
        auto above = Load<int>("above");
        for (int b = 0; b < S7X / S7B; ++b)
        {
            Stencil7Shared s{};
            for (int z = 0; z < S7Z; ++z)
            {
                for (int ty = 0; ty < S7B; ++ty)
                    for (int tx = 0; tx < S7B; ++tx)
                        stencil7_load(b, tx, ty, z, in.data(), &s);
                for (int ty = 0; ty < S7B; ++ty)
                    for (int tx = 0; tx < S7B; ++tx)
                        stencil7_compute(b, tx, ty, z, in.data(), &s, out.data(), above.data());
            }
        }
        Save("out", out);
        Save("above", above);
    }
    else if (k == "jacobi")
    {
        auto u0 = Load<float>("u0"), ends = Load<float>("ends"), f = Load<float>("f");
        auto u = Load<float>("u"), worst = Load<float>("worst");
        const int sweeps = Value<int>("sweeps");
        for (int b = 0; b < n / JacobiN; ++b)
        {
            JacobiShared s{};
            EachThread(JacobiN, [&](int t) { jacobi_load(b, t, u0.data(), ends.data(), &s); });
            int from = 0;
            for (int r = 0; r < sweeps; ++r, from ^= 1)
                EachThread(JacobiN, [&](int t) { jacobi_sweep(b, t, from, f.data(), &s); });
            EachThread(JacobiN, [&](int t) { jacobi_residual(b, t, from, f.data(), &s); });
            for (int half = JacobiN / 2; half > 0; half >>= 1)
                EachThread(JacobiN, [&](int t) { jacobi_reduce(t, half, &s); });
            EachThread(JacobiN, [&](int t) { jacobi_store(b, t, from, &s, u.data(), worst.data()); });
        }
        Save("u", u);
        Save("worst", worst);
    }
    else if (k == "fft64")
    {
        auto in = Load<float2>("in"), twiddle = Load<float2>("twiddle"), out = Load<float2>("out");
        auto power = Load<float>("power");
        for (int b = 0; b < n / FftThreads; ++b)
        {
            FftShared s{};
            EachThread(FftThreads, [&](int t) { fft_load(b, t, in.data(), &s); });
            for (int len = 2; len <= FftN; len <<= 1)
                EachThread(FftThreads, [&](int t) { fft_stage(t, len, twiddle.data(), &s); });
            EachThread(FftThreads, [&](int t) { fft_store(b, t, &s, out.data(), power.data()); });
        }
        Save("out", out);
        Save("power", power);
    }
    else if (k == "kahan")
        RunOn(n, kahan_body, {"in", "out"});
    else if (k == "gauss4")
        RunOn(n, gauss4_body, {"a", "rhs", "det", "x"});
    else if (k == "rk4")
    {
        auto coeff = Load<float4>("coeff"), out = Load<float4>("out");
        const float dt = Value<float>("dt");
        const int steps = Value<int>("steps");
        RUN(rk4_body(i, coeff.data(), dt, steps, out.data()));
        Save("out", out);
    }
    else if (k == "reduce_int")
        HostReduce<int>(n, 64);
    else if (k == "reduce_float")
        HostReduce<float>(n, 64);
    else if (k == "stage_bins")
    {
        auto in = Load<float>("in"), out = Load<float>("out");
        auto bins = Load<unsigned>("bins");
        for (int b = 0; b < n / 64; ++b)
        {
            std::vector<unsigned> counts(32);
            std::vector<float> staged(128);
            const StageBins s = {counts.data(), staged.data()};
            EachThread(64, [&](int t) { stage_load(b, t, 64, in.data(), s); });
            EachThread(64, [&](int t) { stage_count(t, 64, s); });
            EachThread(64, [&](int t) { stage_store(b, t, 64, s, bins.data(), out.data()); });
        }
        Save("bins", bins);
        Save("out", out);
    }
    else if (k == "sha256")
        RunOn(n, sha256_body, {"msg", "len", "k", "digest"});
    else if (k == "md5")
        RunOn(n, md5_body, {"msg", "len", "table", "digest"});
    else if (k == "aes")
    {
        auto sbox = Load<unsigned char>("sbox"), keys = Load<unsigned char>("keys");
        auto plain = Load<unsigned char>("plain"), cipher = Load<unsigned char>("cipher");
        AesShared s{};
        EachThread(64, [&](int t) { aes_load(t, sbox.data(), &s); });
        RUN(aes_encrypt(i, &s, keys.data(), plain.data(), cipher.data()));
        Save("cipher", cipher);
    }
    else if (k == "base64")
        RunOn(n, base64_body, {"src", "len", "text", "enc", "dec", "info"});
    else if (k == "varint")
    {
        auto stream = Load<unsigned char>("stream");
        auto start_ = Load<int>("start");
        auto value = Load<unsigned long long>("value");
        auto zigzag = Load<long long>("zigzag");
        auto status = Load<int>("status");
        const int length = Value<int>("length");
        RUN(varint_body(i, stream.data(), length, start_.data(), value.data(), zigzag.data(), status.data()));
        Save("value", value);
        Save("zigzag", zigzag);
        Save("status", status);
    }
    else if (k == "bitpack")
        RunOn(n, bitpack_body, {"vals", "widths", "picks", "packed", "out"});
    else if (k == "modexp")
        RunOn(n, modexp_body, {"n", "base", "e", "out"});
    else if (k == "gcd")
        RunOn(n, gcd_body, {"a", "b", "out"});
    else if (k == "cordic")
        RunOn(n, cordic_body, {"angle", "vec", "atans", "out"});
    else if (k == "mixed_prec")
        RunOn(n, mixed_prec_body, {"x", "pairs", "bits", "dots"});
    else if (k == "series")
        RunOn(n, series_body, {"coeff", "terms", "pts", "value", "norms"});
    else if (k == "odd_blocks")
    {
        auto in = Load<int>("in"), prefix = Load<int>("prefix"), share = Load<int>("share");
        for (int b = 0; b < 3; ++b)
        {
            OddShared s{};
            EachThread(OddN, [&](int t) { odd_load(b, t, in.data(), &s); });
            for (int count = OddN; count > 1; count = (count + 1) >> 1)
                EachThread(OddN, [&](int t) { odd_reduce(t, count, &s); });
            EachThread(OddN, [&](int t) { odd_scan(t, &s); });
            EachThread(OddN, [&](int t) { odd_store(b, t, &s, prefix.data(), share.data()); });
        }
        Save("prefix", prefix);
        Save("share", share);
    }
    else if (k == "philox")
        RunOn(n, philox_body, {"key", "bits", "normal"});
    else if (k == "huffman")
        RunOn(n, huffman_body, {"stream", "start", "counts", "symbols", "out"});
    else if (k == "lz77")
    {
        auto text = Load<unsigned char>("text");
        auto match = Load<int>("match");
        const int length = Value<int>("length");
        RUN(lz77_body(i, text.data(), length, match.data()));
        Save("match", match);
    }
    else if (k == "floyd")
    {
        auto w = Load<int>("w"), dist = Load<int>("dist"), next = Load<int>("next"), reach = Load<int>("reach");
        for (int b = 0; b < n / FwN; ++b)
        {
            FloydShared s{};
            EachThread(FwN, [&](int t) { floyd_load(b, t, w.data(), &s); });
            for (int c = 0; c < FwN; ++c)
                EachThread(FwN, [&](int t) { floyd_step(t, c, &s); });
            EachThread(FwN, [&](int t) { floyd_store(b, t, &s, dist.data(), next.data(), reach.data()); });
        }
        Save("dist", dist);
        Save("next", next);
        Save("reach", reach);
    }
    else if (k == "ntt")
    {
        auto in = Load<unsigned>("in"), roots = Load<unsigned>("roots"), out = Load<unsigned>("out");
        const Mont m = MakeMont(NttP);
        for (int b = 0; b < n / 32; ++b)
        {
            NttShared s{};
            EachThread(32, [&](int t) { ntt_load(b, t, in.data(), &s); });
            for (int len = 2; len <= NttN; len <<= 1)
                EachThread(32, [&](int t) { ntt_stage(t, len, m, roots.data(), &s); });
            EachThread(32, [&](int t) { ntt_store(b, t, &s, out.data()); });
        }
        Save("out", out);
    }
    else if (k == "thomas")
        RunOn(n, thomas_body, {"rows", "x"});
    else if (k == "checksums")
        RunOn(n, checksums_body, {"data", "len", "out"});
    else if (k == "warp_tiles")
    {
        auto a = Load<int>("a"), out = Load<int>("out");
        for (int w = 0; w < n / 32; ++w)
            warp_tiles_warp(w, a.data(), out.data());
        Save("out", out);
    }
    else if (k == "cas_max")
        RunOn(n, cas_max_body, {"slots", "compare", "fmax", "vals", "info"});
    else
        return 3;
    return 0;
}
#endif
