// Further sm86 kernels for the lowering: CUDA 13 `nvcc -cubin -arch=sm_86 -O3`;
// each <kernel>.bin is the .text.<kernel> section of the cubin, and
// <kernel>.params.json describes a launch and its expected results in the
// form of the public sm86 parameters files.
#include <mma.h>
#include <cuda_fp16.h>
using namespace nvcuda;
extern "C" __global__ void funnel_more(const unsigned* a, const unsigned* b, const unsigned* s, unsigned* out) {
  int i = threadIdx.x;
  unsigned x = a[i], y = b[i], k = s[i];
  out[6 * i + 0] = __funnelshift_lc(x, y, k);
  out[6 * i + 1] = __funnelshift_rc(x, y, k);
  out[6 * i + 2] = __funnelshift_l(x, y, k);
  out[6 * i + 3] = __funnelshift_r(x, y, k);
  out[6 * i + 4] = __funnelshift_rc(x, y, 40);
  out[6 * i + 5] = (unsigned)(((unsigned long long)y << 32 | x) >> (k & 63));
}
extern "C" __global__ void imad_neg(const int* a, int* out, int n, int m) {
  int i = threadIdx.x;
  int x = a[i];
  out[4 * i + 0] = x * m - n;
  out[4 * i + 1] = x * 7 - n;
  out[4 * i + 2] = -n - x * m;
  out[4 * i + 3] = (x > n) ? x - m : x * 3 - n;
}

extern "C" __global__ void shfl_width(const int* a, int* out) {
  int i = threadIdx.x;
  int v = a[i];
  out[6 * i + 0] = __shfl_sync(0xffffffffu, v, 3, 8);
  out[6 * i + 1] = __shfl_up_sync(0xffffffffu, v, 2, 16);
  out[6 * i + 2] = __shfl_down_sync(0xffffffffu, v, 3, 8);
  out[6 * i + 3] = __shfl_xor_sync(0xffffffffu, v, 5, 16);
  out[6 * i + 4] = __shfl_sync(0xffffffffu, v, i * 3);
  out[6 * i + 5] = __shfl_down_sync(0xffffffffu, v, i & 7);
}
extern "C" __global__ void warp_reduce(const int* a, int* out) {
  int i = threadIdx.x;
  int v = a[i];
  unsigned u = (unsigned)v;
  out[6 * i + 0] = (int)__reduce_add_sync(0xffffffffu, u);
  out[6 * i + 1] = __reduce_min_sync(0xffffffffu, v);
  out[6 * i + 2] = __reduce_max_sync(0xffffffffu, v);
  out[6 * i + 3] = (int)__reduce_max_sync(0xffffffffu, u);
  out[6 * i + 4] = (int)__reduce_or_sync(0xffffffffu, u);
  out[6 * i + 5] = (int)__reduce_xor_sync(0xffffffffu, u);
}

extern "C" __global__ void wmma_half_acc(const half* a, const half* b, const half* c, half* d) {
  wmma::fragment<wmma::matrix_a, 16, 16, 16, half, wmma::col_major> fa;
  wmma::fragment<wmma::matrix_b, 16, 16, 16, half, wmma::row_major> fb;
  wmma::fragment<wmma::accumulator, 16, 16, 16, half> fc;
  wmma::load_matrix_sync(fa, a, 16);
  wmma::load_matrix_sync(fb, b, 16);
  wmma::load_matrix_sync(fc, c, 16, wmma::mem_row_major);
  wmma::mma_sync(fc, fa, fb, fc);
  wmma::store_matrix_sync(d, fc, 16, wmma::mem_row_major);
}
