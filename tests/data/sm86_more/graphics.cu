// sm86 kernels of float-heavy, graphics-style compute, built with `nvcc
// -cubin -arch=sm_86 -O3` (see build_families.py): sRGB conversions by
// table and by formula, tone mapping, a Sobel filter, Mandelbrot escape
// loops, ray-box and ray-sphere tests, 4 x 4 transforms, quaternion
// rotation, value noise, k-means assignment, Newton iterations, a bounding
// box reduction, triangle rasterisation by edge functions, shading with fast
// intrinsics, texture addressing modes and octahedral normal encoding. As in
// everyday.cu, the work is __host__ __device__ code the host build runs
// thread by thread to give the expected results. Sums and products whose
// fused and unfused results could differ are either kept apart by
// __fadd_rn and __fmul_rn or go to buffers compared with a tolerance.
#include "sm86_host.h"

#include <algorithm>

#ifdef __CUDA_ARCH__
#define SATURATE(x) __saturatef(x)
#define FAST_DIVIDE(x, y) __fdividef(x, y)
#define RSQRT(x) rsqrtf(x)
#define FMUL_RN(x, y) __fmul_rn(x, y)
#define FADD_RN(x, y) __fadd_rn(x, y)
#define FSUB_RN(x, y) __fsub_rn(x, y)
#define FAST_POW(x, y) __powf(x, y)
#define FAST_EXP(x) __expf(x)
#define FAST_LOG(x) __logf(x)
#else
#define SATURATE(x) fminf(fmaxf((x), 0.0f), 1.0f)
#define FAST_DIVIDE(x, y) ((x) / (y))
#define RSQRT(x) (1.0f / sqrtf(x))
#define FMUL_RN(x, y) ((x) * (y))
#define FADD_RN(x, y) ((x) + (y))
#define FSUB_RN(x, y) ((x) - (y))
#define FAST_POW(x, y) powf(x, y)
#define FAST_EXP(x) expf(x)
#define FAST_LOG(x) logf(x)
using std::max;
using std::min;
#endif

// ---- sRGB: bytes to linear values through a 256-entry table (exact),
// linear values back to bytes by a binary search over the table's
// midpoints (exact), and the formula with a square-root approximation in
// place of powf (with tolerance).
HD void srgb_body(int i, const unsigned char* bytes, const float* table, const float* mids, const float* lin,
                  float* out, int* back, float* approx)
{
    out[i] = table[bytes[i]];
    const float x = lin[i];
    int lo = 0, hi = 255;
    while (lo < hi)
    {
        const int mid = (lo + hi) >> 1;
        if (x < mids[mid])
            hi = mid;
        else
            lo = mid + 1;
    }
    back[i] = x != x ? -1 : lo;
    const float c = SATURATE(x);
    const float s = sqrtf(c), q = sqrtf(s);
    approx[i] = c <= 0.0031308f ? 12.92f * c : 1.055f * (0.6f * s + 0.4f * s * q) - 0.055f;
}

// ---- tone mapping: Reinhard (plain and with a white point) and the ACES
// curve fit, saturated, with fast quotients (with tolerance); the channel
// holding the largest value and whether any was clipped (exact).
HD void tonemap_body(int i, const float4* hdr, float4* ldr, int* info)
{
    const float4 c = hdr[i];
    const float v[3] = {c.x, c.y, c.z};
    float o[3];
    int clipped = 0, widest = 0;
    for (int k = 0; k < 3; ++k)
    {
        const float x = fmaxf(v[k] * c.w, 0.0f);
        const float r = FAST_DIVIDE(x * (1.0f + x * 0.0625f), 1.0f + x);
        const float aces = FAST_DIVIDE(x * (2.51f * x + 0.03f), x * (2.43f * x + 0.59f) + 0.14f);
        o[k] = k == 1 ? SATURATE(aces) : SATURATE(r);
        clipped |= (r > 1.0f ? 1 : 0) << k;
        if (v[k] > v[widest])
            widest = k;
    }
    ldr[i] = make_float4(o[0], o[1], o[2], FAST_DIVIDE(c.w, 1.0f + c.w));
    info[i] = clipped | widest << 4;
}

// ---- Sobel on a 24 x 16 float image of whole numbers with clamped
// coordinates: the gradients (exact) and the magnitude (with tolerance).
constexpr int SobelW = 24, SobelH = 16;
HD void sobel_body(int i, const float* img, float* grad, float* mag)
{
    if (i >= SobelW * SobelH)
        return;
    const int x = i % SobelW, y = i / SobelW;
    float p[3][3];
    for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 3; ++dx)
            p[dy][dx] = img[min(max(y + dy - 1, 0), SobelH - 1) * SobelW + min(max(x + dx - 1, 0), SobelW - 1)];
    const float gx = (p[0][2] + 2.0f * p[1][2] + p[2][2]) - (p[0][0] + 2.0f * p[1][0] + p[2][0]);
    const float gy = (p[2][0] + 2.0f * p[2][1] + p[2][2]) - (p[0][0] + 2.0f * p[0][1] + p[0][2]);
    grad[2 * i] = gx;
    grad[2 * i + 1] = gy;
    mag[i] = sqrtf(gx * gx + gy * gy);
}

// ---- Mandelbrot and Julia escape loops of up to 200 iterations, each
// operation rounded on its own (__fmul_rn, __fadd_rn) so the counts are
// exact: points escape after very different counts, some never.
HD void mandelbrot_body(int i, const float2* points, int* counts, float* last)
{
    const float2 c = points[i];
    float x = 0.0f, y = 0.0f;
    int n = 0;
    for (; n < 200; ++n)
    {
        const float xx = FMUL_RN(x, x), yy = FMUL_RN(y, y);
        if (FADD_RN(xx, yy) > 4.0f)
            break;
        const float xy = FMUL_RN(x, y);
        x = FADD_RN(FSUB_RN(xx, yy), c.x);
        y = FADD_RN(FADD_RN(xy, xy), c.y);
    }
    counts[2 * i] = n;
    last[2 * i] = x;
    last[2 * i + 1] = y;
    // Julia set of c = (-0.8, 0.156) from the point itself, leaving by return.
    x = c.x;
    y = c.y;
    for (int k = 0; k < 150; ++k)
    {
        const float xx = FMUL_RN(x, x), yy = FMUL_RN(y, y);
        if (FADD_RN(xx, yy) > 4.0f)
        {
            counts[2 * i + 1] = k;
            return;
        }
        const float xy = FMUL_RN(x, y);
        x = FADD_RN(FSUB_RN(xx, yy), -0.8f);
        y = FADD_RN(FADD_RN(xy, xy), 0.156f);
    }
    counts[2 * i + 1] = -1;
}

// ---- rays against a box by slabs, directions with zero components
// (infinite reciprocals, NaN where the origin lies on a slab), and against
// a sphere: hit flags and faces exact, distances with tolerance.
HD void ray_box_body(int i, const float4* origins, const float4* dirs, int* hits, float* dist)
{
    const float4 o = origins[i], d = dirs[i];
    const float lo[3] = {-1.0f, -2.0f, -0.5f}, hi[3] = {1.0f, 2.0f, 0.5f};
    const float ov[3] = {o.x, o.y, o.z}, dv[3] = {d.x, d.y, d.z};
    float tmin = 0.0f, tmax = 1e30f;
    int face = -1;
    for (int k = 0; k < 3; ++k)
    {
        const float inv = 1.0f / dv[k];
        float t0 = (lo[k] - ov[k]) * inv, t1 = (hi[k] - ov[k]) * inv;
        if (inv < 0.0f)
        {
            const float t = t0;
            t0 = t1;
            t1 = t;
        }
        // fmaxf and fminf ignore NaN operands: a ray in a slab's plane.
        if (t0 > tmin)
            face = k;
        tmin = fmaxf(t0, tmin);
        tmax = fminf(t1, tmax);
    }
    const bool hit = tmin <= tmax;
    hits[2 * i] = hit ? 1 : 0;
    hits[2 * i + 1] = hit ? face : -2;
    dist[2 * i] = hit ? tmin : -1.0f;
    // A unit sphere at (0.5, 0, 0).
    const float ox = o.x - 0.5f;
    const float b = ox * d.x + o.y * d.y + o.z * d.z;
    const float a = d.x * d.x + d.y * d.y + d.z * d.z;
    const float cc = ox * ox + o.y * o.y + o.z * o.z - 1.0f;
    const float disc = b * b - a * cc;
    float t = -1.0f;
    if (disc >= 0.0f && a > 0.0f)
    {
        const float s = sqrtf(disc);
        t = FAST_DIVIDE(-b - s, a);
        if (t < 0.0f)
            t = FAST_DIVIDE(-b + s, a);
    }
    dist[2 * i + 1] = t;
}

// ---- 4 x 4 matrices (row-major, whole numbers) times vectors of whole
// numbers: every product and sum exact; then the perspective divide and a
// viewport mapping (with tolerance), and the clip code (exact).
HD void mat4_body(int i, const float* m, const float4* v, float4* out, float* ndc, int* clip)
{
    const float4 p = v[i];
    const float* r = m + 16 * (i & 3);
    float o[4];
    for (int k = 0; k < 4; ++k)
        o[k] = r[4 * k] * p.x + r[4 * k + 1] * p.y + r[4 * k + 2] * p.z + r[4 * k + 3] * p.w;
    out[i] = make_float4(o[0], o[1], o[2], o[3]);
    int code = 0;
    for (int k = 0; k < 3; ++k)
    {
        code |= (o[k] < -o[3] ? 1 : 0) << (2 * k);
        code |= (o[k] > o[3] ? 1 : 0) << (2 * k + 1);
    }
    clip[i] = code;
    const float w = o[3] != 0.0f ? 1.0f / o[3] : 0.0f;
    ndc[3 * i] = (o[0] * w * 0.5f + 0.5f) * 640.0f;
    ndc[3 * i + 1] = (o[1] * w * -0.5f + 0.5f) * 480.0f;
    ndc[3 * i + 2] = o[2] * w;
}

// ---- quaternions: normalised by rsqrtf (a zero one left as it is),
// vectors rotated by them, and products of two (with tolerance).
HD void quat_body(int i, const float4* q, const float4* v, float4* nq, float4* rv)
{
    float4 a = q[i];
    const float len2 = a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w;
    if (len2 > 0.0f)
    {
        const float s = RSQRT(len2);
        a = make_float4(a.x * s, a.y * s, a.z * s, a.w * s);
    }
    nq[i] = a;
    const float4 p = v[i];
    // t = 2 cross(q.xyz, v); v' = v + w t + cross(q.xyz, t)
    const float tx = 2.0f * (a.y * p.z - a.z * p.y);
    const float ty = 2.0f * (a.z * p.x - a.x * p.z);
    const float tz = 2.0f * (a.x * p.y - a.y * p.x);
    rv[2 * i] = make_float4(p.x + a.w * tx + (a.y * tz - a.z * ty), p.y + a.w * ty + (a.z * tx - a.x * tz),
                            p.z + a.w * tz + (a.x * ty - a.y * tx), len2);
    const float4 b = q[(i + 1) & 63];
    rv[2 * i + 1] = make_float4(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                                a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                                a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

// ---- value noise in two dimensions: lattice corners hashed in integers,
// floorf for the cell (negative coordinates included), the fractions
// smoothed and the corners blended (with tolerance); the cell and corner
// hashes exact.
HD unsigned LatticeHash(int x, int y)
{
    unsigned h = (unsigned)x * 0x8da6b343u ^ (unsigned)y * 0xd8163841u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}
HD float Corner(int x, int y) { return (float)(LatticeHash(x, y) & 0xffff) * (1.0f / 65535.0f); }
HD void noise_body(int i, const float2* at, float* value, int* cell)
{
    float sum = 0.0f, amp = 0.5f;
    float2 p = at[i];
    for (int octave = 0; octave < 3; ++octave)
    {
        const float fx = floorf(p.x), fy = floorf(p.y);
        const int x = (int)fx, y = (int)fy;
        const float tx = p.x - fx, ty = p.y - fy;
        const float sx = tx * tx * (3.0f - 2.0f * tx), sy = ty * ty * (3.0f - 2.0f * ty);
        const float a = Corner(x, y), b = Corner(x + 1, y), c = Corner(x, y + 1), d = Corner(x + 1, y + 1);
        const float top = a + (b - a) * sx, bottom = c + (d - c) * sx;
        sum += amp * (top + (bottom - top) * sy);
        if (octave == 0)
        {
            cell[3 * i] = x;
            cell[3 * i + 1] = y;
            cell[3 * i + 2] = (int)(LatticeHash(x, y) ^ LatticeHash(x + 1, y + 1));
        }
        p = make_float2(p.x * 2.0f + 0.5f, p.y * 2.0f - 0.25f);
        amp *= 0.5f;
    }
    value[i] = sum;
}

// ---- k-means assignment: each 3-D point (whole numbers) to the nearest
// of 8 centres by squared distance, ties to the lower index (exact); the
// distance to the second nearest too.
HD void kmeans_body(int i, const float4* points, const float4* centres, int* assign, float* dist)
{
    const float4 p = points[i];
    int best = -1;
    float bestd = 0.0f, second = 3.0e38f;
    for (int k = 0; k < 8; ++k)
    {
        const float4 c = centres[k];
        const float dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
        const float d = dx * dx + dy * dy + dz * dz;
        if (best < 0 || d < bestd)
        {
            if (best >= 0)
                second = bestd;
            best = k;
            bestd = d;
        }
        else if (d < second)
            second = d;
    }
    assign[i] = best;
    dist[2 * i] = bestd;
    dist[2 * i + 1] = second;
}

// ---- Newton iterations for cube roots and reciprocals, a fixed count of
// each (with tolerance), and the sign and exponent picked up first
// (exact).
HD void newton_body(int i, const float* a, float* root, int* info)
{
    const float x = a[i];
    const float ax = fabsf(x);
    int e = 0;
    const float m = frexpf(ax, &e);
    // A first guess from the exponent, then eight steps of y -= (y^3 - a) / 3y^2.
    float y = ldexpf(1.0f, e / 3) * (0.5f + 0.5f * m);
    for (int k = 0; k < 8; ++k)
        y = y - FAST_DIVIDE(y * y * y - ax, 3.0f * y * y);
    root[2 * i] = x < 0.0f ? -y : y;
    float r = 0.5f;
    const float d = 1.0f + ax * 0.001f;
    for (int k = 0; k < 6; ++k)
        r = r * (2.0f - d * r);
    root[2 * i + 1] = r;
    info[i] = e | (x < 0.0f ? 1 << 16 : 0);
}

// ---- a bounding box of 3-D points by a tree reduction in shared memory,
// fminf and fmaxf over points some of whose coordinates are NaN (ignored):
// a block of 64 per box, exact.
constexpr int BoxBlock = 64;
struct BoxShared
{
    float lo[3][BoxBlock], hi[3][BoxBlock];
};
HD void bbox_load(int b, int t, const float4* points, BoxShared* s)
{
    const float4 p = points[b * BoxBlock + t];
    const float v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k)
    {
        s->lo[k][t] = v[k];
        s->hi[k][t] = v[k];
    }
}
HD void bbox_step(int t, int half, BoxShared* s)
{
    if (t >= half)
        return;
    for (int k = 0; k < 3; ++k)
    {
        s->lo[k][t] = fminf(s->lo[k][t], s->lo[k][t + half]);
        s->hi[k][t] = fmaxf(s->hi[k][t], s->hi[k][t + half]);
    }
}
HD void bbox_store(int b, int t, const BoxShared* s, float* box, int* nans)
{
    if (t < 3)
    {
        box[6 * b + t] = s->lo[t][0];
        box[6 * b + 3 + t] = s->hi[t][0];
    }
    int count = 0;
    for (int k = 0; k < 3; ++k)
        count += s->lo[k][t] != s->lo[k][t] ? 1 : 0;
    nans[b * BoxBlock + t] = count;
}

// ---- triangle rasterisation over a 16 x 16 tile: edge functions of
// whole-number vertices (exact), the top-left rule for pixels on an edge,
// the coverage and barycentric weights (with tolerance), and per-triangle
// winding (exact). Thread i shades pixel i of triangle i / 256.
HD int EdgeIsTopLeft(int ax, int ay, int bx, int by) { return (ay == by && bx < ax) || by > ay ? 1 : 0; }
HD void raster_body(int i, const int* tris, int* cover, float* bary)
{
    const int* t = tris + 6 * (i >> 8);
    const int px = i & 15, py = (i >> 4) & 15;
    int x0 = t[0], y0 = t[1], x1 = t[2], y1 = t[3], x2 = t[4], y2 = t[5];
    const float area = (float)(x1 - x0) * (float)(y2 - y0) - (float)(y1 - y0) * (float)(x2 - x0);
    int flipped = 0;
    if (area < 0.0f)
    {
        const int sx = x1, sy = y1;
        x1 = x2;
        y1 = y2;
        x2 = sx;
        y2 = sy;
        flipped = 1;
    }
    // Pixel centres at half units: coordinates doubled.
    const float cx = (float)(2 * px + 1), cy = (float)(2 * py + 1);
    const int vx[3] = {x0, x1, x2}, vy[3] = {y0, y1, y2};
    float w[3];
    int inside = 1;
    for (int k = 0; k < 3; ++k)
    {
        const int a = (k + 1) % 3, b = (k + 2) % 3;
        const float ax = (float)(2 * vx[a]), ay = (float)(2 * vy[a]);
        const float bx = (float)(2 * vx[b]), by = (float)(2 * vy[b]);
        const float e = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
        w[k] = e;
        const bool ok = e > 0.0f || (e == 0.0f && EdgeIsTopLeft(vx[a], vy[a], vx[b], vy[b]));
        inside &= ok ? 1 : 0;
    }
    const float sum = w[0] + w[1] + w[2];
    cover[i] = inside | flipped << 1 | (area == 0.0f ? 4 : 0);
    const float inv = sum != 0.0f ? FAST_DIVIDE(1.0f, sum) : 0.0f;
    bary[2 * i] = inside ? w[1] * inv : -1.0f;
    bary[2 * i + 1] = inside ? w[2] * inv : -1.0f;
}

// ---- shading: Blinn-Phong with fast powers, exponentials and logarithms
// (__powf, __expf, __logf), a spherical mapping by atanf and acosf, a
// fresnel term and fog (with tolerance); the hemisphere a normal faces
// (exact). The angle's quotient is a fast one: atan2f divides correctly
// rounded (FCHK), which the lowering does not take.
HD void shade_body(int i, const float4* normals, const float4* lights, float4* colour, int* side)
{
    const float4 n = normals[i], l = lights[i];
    const float nl = fmaxf(n.x * l.x + n.y * l.y + n.z * l.z, 0.0f);
    // The half vector of the light and a view along +z.
    float hx = l.x, hy = l.y, hz = l.z + 1.0f;
    const float hl = RSQRT(hx * hx + hy * hy + hz * hz);
    hx *= hl;
    hy *= hl;
    hz *= hl;
    const float nh = fmaxf(n.x * hx + n.y * hy + n.z * hz, 1e-6f);
    const float spec = FAST_POW(nh, 4.0f + 60.0f * l.w);
    const float fresnel = 0.04f + 0.96f * FAST_POW(1.0f - fmaxf(n.z, 0.0f), 5.0f);
    const float u = atanf(FAST_DIVIDE(n.y, fabsf(n.x) + 0.5f)) * 0.15915494f + (n.x < 0.0f ? 0.75f : 0.25f);
    const float v = acosf(fminf(fmaxf(n.z, -1.0f), 1.0f)) * 0.31830989f;
    const float fog = FAST_EXP(-l.w * 3.0f) + 0.1f * FAST_LOG(1.0f + nl);
    colour[2 * i] = make_float4(nl, spec, fresnel, fog);
    colour[2 * i + 1] = make_float4(u, v, SATURATE(nl * 0.8f + spec), 0.0f);
    side[i] = (n.z > 0.0f ? 1 : 0) | (n.x < 0.0f ? 2 : 0) | (n.y < 0.0f ? 4 : 0);
}

// ---- texture addressing over an 8 x 8 texture of whole numbers:
// coordinates wrapped, mirrored and clamped (floorf of negative and large
// values), nearest texels by __float2int_rd, and the bilinear blend of the
// wrapped ones in quarters (exact: every weight and texel is a multiple of
// a power of two).
constexpr int TexSize = 8;
HD int WrapTexel(int x) { return x & (TexSize - 1); }
HD int MirrorTexel(int x)
{
    const int period = x & (2 * TexSize - 1);
    return period < TexSize ? period : 2 * TexSize - 1 - period;
}
HD int ClampTexel(int x) { return min(max(x, 0), TexSize - 1); }
HD void texaddr_body(int i, const float2* uv, const float* tex, int* texel, float* value)
{
    const float2 c = uv[i];
    // Quarter-texel steps: the coordinates are multiples of 1/32.
    const float x = c.x * (float)TexSize - 0.5f, y = c.y * (float)TexSize - 0.5f;
    const int ix = F2I_RD(x), iy = F2I_RD(y);
    const float fx = x - floorf(x), fy = y - floorf(y);
    const int wx = WrapTexel(ix), wy = WrapTexel(iy), mx = MirrorTexel(ix), my = MirrorTexel(iy);
    const int cx = ClampTexel(ix), cy = ClampTexel(iy);
    texel[4 * i] = wx | wy << 8 | mx << 16 | my << 24;
    texel[4 * i + 1] = cx | cy << 8;
    texel[4 * i + 2] = ix;
    texel[4 * i + 3] = iy;
    const float a = tex[wy * TexSize + wx], b = tex[wy * TexSize + WrapTexel(ix + 1)];
    const float d = tex[WrapTexel(iy + 1) * TexSize + wx], e = tex[WrapTexel(iy + 1) * TexSize + WrapTexel(ix + 1)];
    value[2 * i] = (a * (1.0f - fx) + b * fx) * (1.0f - fy) + (d * (1.0f - fx) + e * fx) * fy;
    value[2 * i + 1] = tex[my * TexSize + mx] + tex[cy * TexSize + cx];
}

// ---- octahedral normal encoding: a vector of whole numbers whose
// absolute values sum to 64 folded onto the octahedron (fast quotients,
// exact by a power of two), quantised to snorm16 pairs (exact), decoded
// again and renormalised (with tolerance).
HD float SignNotZero(float v) { return v < 0.0f ? -1.0f : 1.0f; }
HD void octa_body(int i, const float4* normals, unsigned* packed, float4* decoded)
{
    const float4 n = normals[i];
    const float len = fabsf(n.x) + fabsf(n.y) + fabsf(n.z);
    float px = FAST_DIVIDE(n.x, len), py = FAST_DIVIDE(n.y, len);
    if (n.z < 0.0f)
    {
        const float ox = px;
        px = (1.0f - fabsf(py)) * SignNotZero(ox);
        py = (1.0f - fabsf(ox)) * SignNotZero(py);
    }
    const int qx = F2I_RN(fminf(fmaxf(px, -1.0f), 1.0f) * 32767.0f);
    const int qy = F2I_RN(fminf(fmaxf(py, -1.0f), 1.0f) * 32767.0f);
    packed[i] = (unsigned)(qx & 0xffff) | (unsigned)qy << 16;
    const float dx = (float)(short)(packed[i] & 0xffff) * (1.0f / 32767.0f);
    const float dy = (float)(short)(packed[i] >> 16) * (1.0f / 32767.0f);
    float z = 1.0f - fabsf(dx) - fabsf(dy);
    float x = dx, y = dy;
    if (z < 0.0f)
    {
        x = (1.0f - fabsf(dy)) * SignNotZero(dx);
        y = (1.0f - fabsf(dx)) * SignNotZero(dy);
    }
    const float r = RSQRT(x * x + y * y + z * z);
    decoded[i] = make_float4(x * r, y * r, z * r, (float)(qx ^ qy));
}

// ---- kernels
PER_THREAD_KERNEL(srgb,
                  (const unsigned char* bytes, const float* table, const float* mids, const float* lin, float* out,
                   int* back, float* approx),
                  (i, bytes, table, mids, lin, out, back, approx))
PER_THREAD_KERNEL(tonemap, (const float4* hdr, float4* ldr, int* info), (i, hdr, ldr, info))
PER_THREAD_KERNEL(sobel, (const float* img, float* grad, float* mag), (i, img, grad, mag))
PER_THREAD_KERNEL(mandelbrot, (const float2* points, int* counts, float* last), (i, points, counts, last))
PER_THREAD_KERNEL(ray_box, (const float4* origins, const float4* dirs, int* hits, float* dist),
                  (i, origins, dirs, hits, dist))
PER_THREAD_KERNEL(mat4, (const float* m, const float4* v, float4* out, float* ndc, int* clip),
                  (i, m, v, out, ndc, clip))
PER_THREAD_KERNEL(quat, (const float4* q, const float4* v, float4* nq, float4* rv), (i, q, v, nq, rv))
PER_THREAD_KERNEL(noise, (const float2* at, float* value, int* cell), (i, at, value, cell))
PER_THREAD_KERNEL(kmeans, (const float4* points, const float4* centres, int* assign, float* dist),
                  (i, points, centres, assign, dist))
PER_THREAD_KERNEL(newton, (const float* a, float* root, int* info), (i, a, root, info))
extern "C" __global__ void bbox(const float4* points, float* box, int* nans)
{
    __shared__ BoxShared s;
    const int t = threadIdx.x;
    bbox_load(blockIdx.x, t, points, &s);
    __syncthreads();
    for (int half = BoxBlock / 2; half > 0; half >>= 1)
    {
        bbox_step(t, half, &s);
        __syncthreads();
    }
    bbox_store(blockIdx.x, t, &s, box, nans);
}
PER_THREAD_KERNEL(raster, (const int* tris, int* cover, float* bary), (i, tris, cover, bary))
PER_THREAD_KERNEL(shade, (const float4* normals, const float4* lights, float4* colour, int* side),
                  (i, normals, lights, colour, side))
PER_THREAD_KERNEL(texaddr, (const float2* uv, const float* tex, int* texel, float* value), (i, uv, tex, texel, value))
PER_THREAD_KERNEL(octa, (const float4* normals, unsigned* packed, float4* decoded), (i, normals, packed, decoded))

#ifndef __CUDA_ARCH__
int main(int argc, char** argv)
{
    std::string k;
    const int n = HostArguments(argc, argv, k);
    if (n < 0)
        return 2;
    if (k == "srgb")
        RunOn(n, srgb_body, {"bytes", "table", "mids", "lin", "out", "back", "approx"});
    else if (k == "tonemap")
        RunOn(n, tonemap_body, {"hdr", "ldr", "info"});
    else if (k == "sobel")
        RunOn(n, sobel_body, {"img", "grad", "mag"});
    else if (k == "mandelbrot")
        RunOn(n, mandelbrot_body, {"points", "counts", "last"});
    else if (k == "ray_box")
        RunOn(n, ray_box_body, {"origins", "dirs", "hits", "dist"});
    else if (k == "mat4")
        RunOn(n, mat4_body, {"m", "v", "out", "ndc", "clip"});
    else if (k == "quat")
        RunOn(n, quat_body, {"q", "v", "nq", "rv"});
    else if (k == "noise")
        RunOn(n, noise_body, {"at", "value", "cell"});
    else if (k == "kmeans")
        RunOn(n, kmeans_body, {"points", "centres", "assign", "dist"});
    else if (k == "newton")
        RunOn(n, newton_body, {"a", "root", "info"});
    else if (k == "bbox")
    {
        auto points = Load<float4>("points");
        auto box = Load<float>("box");
        auto nans = Load<int>("nans");
        for (int b = 0; b < n / BoxBlock; ++b)
        {
            BoxShared s{};
            for (int t = 0; t < BoxBlock; ++t)
                bbox_load(b, t, points.data(), &s);
            for (int half = BoxBlock / 2; half > 0; half >>= 1)
                for (int t = 0; t < BoxBlock; ++t)
                    bbox_step(t, half, &s);
            for (int t = 0; t < BoxBlock; ++t)
                bbox_store(b, t, &s, box.data(), nans.data());
        }
        Save("box", box);
        Save("nans", nans);
    }
    else if (k == "raster")
        RunOn(n, raster_body, {"tris", "cover", "bary"});
    else if (k == "shade")
        RunOn(n, shade_body, {"normals", "lights", "colour", "side"});
    else if (k == "texaddr")
        RunOn(n, texaddr_body, {"uv", "tex", "texel", "value"});
    else if (k == "octa")
        RunOn(n, octa_body, {"normals", "packed", "decoded"});
    else
        return 3;
    return 0;
}
#endif
