// The constant loads of ldc_offsets.bin: the four reads of `table` around
// &table[k] are LDCs whose 16-bit byte offsets are -0xc, +0x14, -0x8000,
// and +0x9000, which the compiler writes as an added 0x10000 and -0x7000.
// Built with nvcc -cubin -arch=sm_86 -O3 ldc_offsets.cu; ldc_offsets.bin is the
// .text.ldc_offsets section of the cubin.
__constant__ int table[16000];

extern "C" __global__ void ldc_offsets(int* out, int i)
{
    int k = (i + threadIdx.x) * 4;
    out[threadIdx.x] = table[k - 3] + table[k + 5] + table[k - 0x2000] + table[k + 0x2400];
}
