// What the kernel sources of this folder share: the device intrinsics both
// use, with host twins following their documented results, and the host
// run's exchange of buffers through files. Conversions of floats to
// integers saturate at the ends of the integer's range and give 0 for NaN.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// A kernel whose thread i (of the whole grid) runs name_body args.
#define PER_THREAD_KERNEL(name, params, args)                                                                          \
    extern "C" __global__ void name params                                                                              \
    {                                                                                                                  \
        const int i = blockIdx.x * blockDim.x + threadIdx.x;                                                           \
        name##_body args;                                                                                              \
    }

#ifdef __CUDA_ARCH__
#define HD __device__ __forceinline__
#define POPC(x) __popc(x)
#define POPCLL(x) __popcll(x)
#define CLZ(x) __clz(x)
#define FFS(x) __ffs(x)
#define BREV(x) __brev(x)
#define BYTE_PERM(x, y, s) __byte_perm(x, y, s)
#define F2I_RN(x) __float2int_rn(x)
#define F2I_RZ(x) __float2int_rz(x)
#define F2I_RD(x) __float2int_rd(x)
#define F2I_RU(x) __float2int_ru(x)
#define F2U_RN(x) __float2uint_rn(x)
#define F2U_RZ(x) __float2uint_rz(x)
#define F2U_RD(x) __float2uint_rd(x)
#define F2U_RU(x) __float2uint_ru(x)
#define AS_UINT(x) __float_as_uint(x)
#define AS_FLOAT(x) __uint_as_float(x)
#define FUNNEL_LC(lo, hi, s) __funnelshift_lc(lo, hi, s)
#define ATOMIC_ADD(p, v) atomicAdd(p, v)
#define ATOMIC_MIN(p, v) atomicMin(p, v)
#define ATOMIC_MAX(p, v) atomicMax(p, v)
#define ATOMIC_AND(p, v) atomicAnd(p, v)
#define ATOMIC_OR(p, v) atomicOr(p, v)
#define ATOMIC_XOR(p, v) atomicXor(p, v)
#define ATOMIC_EXCH(p, v) atomicExch(p, v)
#define ATOMIC_CAS(p, c, v) atomicCAS(p, c, v)
#define ATOMIC_INC(p, v) atomicInc(p, v)
#define ATOMIC_DEC(p, v) atomicDec(p, v)
#else
#define HD inline
#define POPC(x) __builtin_popcount(x)
#define POPCLL(x) __builtin_popcountll(x)
#define CLZ(x) ((x) == 0 ? 32 : __builtin_clz(x))
#define FFS(x) __builtin_ffs(x)
static inline unsigned BREV(unsigned x)
{
    unsigned r = 0;
    for (int i = 0; i < 32; ++i)
        r |= ((x >> i) & 1u) << (31 - i);
    return r;
}
static inline unsigned BYTE_PERM(unsigned x, unsigned y, unsigned s)
{
    const unsigned long long v = ((unsigned long long)y << 32) | x;
    unsigned r = 0;
    for (int i = 0; i < 4; ++i)
        r |= (unsigned)((v >> (8 * ((s >> (4 * i)) & 7))) & 0xff) << (8 * i);
    return r;
}
static inline int SaturatedInt(float x)
{
    return std::isnan(x) ? 0 : x >= 2147483648.0f ? INT32_MAX : x < -2147483648.0f ? INT32_MIN : (int)x;
}
static inline unsigned SaturatedUnsigned(float x)
{
    return std::isnan(x) || x <= 0.0f ? 0u : x >= 4294967296.0f ? UINT32_MAX : (unsigned)x;
}
#define F2I_RN(x) SaturatedInt(rintf(x))
#define F2I_RZ(x) SaturatedInt(truncf(x))
#define F2I_RD(x) SaturatedInt(floorf(x))
#define F2I_RU(x) SaturatedInt(ceilf(x))
#define F2U_RN(x) SaturatedUnsigned(rintf(x))
#define F2U_RZ(x) SaturatedUnsigned(truncf(x))
#define F2U_RD(x) SaturatedUnsigned(floorf(x))
#define F2U_RU(x) SaturatedUnsigned(ceilf(x))
static inline unsigned AS_UINT(float x)
{
    unsigned u;
    std::memcpy(&u, &x, 4);
    return u;
}
static inline float AS_FLOAT(unsigned u)
{
    float x;
    std::memcpy(&x, &u, 4);
    return x;
}
static inline unsigned long long FunnelPair(unsigned lo, unsigned hi) { return (unsigned long long)hi << 32 | lo; }
#define FUNNEL_LC(lo, hi, s) ((unsigned)((FunnelPair(lo, hi) << ((unsigned)(s) < 32u ? (s) : 32u)) >> 32))

// Atomics on the host, where one thread runs at a time: the same operation
// done at once, returning the old value.
template <class T> T HostAdd(T* p, T v) { T o = *p; *p = o + v; return o; }
// Signed sums wrap as on the device.
inline int HostAdd(int* p, int v) { int o = *p; *p = (int)((unsigned)o + (unsigned)v); return o; }
template <class T> T HostMin(T* p, T v) { T o = *p; *p = v < o ? v : o; return o; }
template <class T> T HostMax(T* p, T v) { T o = *p; *p = v > o ? v : o; return o; }
template <class T> T HostAnd(T* p, T v) { T o = *p; *p = o & v; return o; }
template <class T> T HostOr(T* p, T v) { T o = *p; *p = o | v; return o; }
template <class T> T HostXor(T* p, T v) { T o = *p; *p = o ^ v; return o; }
template <class T> T HostExch(T* p, T v) { T o = *p; *p = v; return o; }
template <class T> T HostCas(T* p, T c, T v) { T o = *p; if (o == c) *p = v; return o; }
// Increments wrap to 0 past the limit, decrements to the limit below 1 or
// above the limit.
inline unsigned HostInc(unsigned* p, unsigned v) { unsigned o = *p; *p = o >= v ? 0 : o + 1; return o; }
inline unsigned HostDec(unsigned* p, unsigned v) { unsigned o = *p; *p = o == 0 || o > v ? v : o - 1; return o; }
#define ATOMIC_ADD(p, v) HostAdd(p, v)
#define ATOMIC_MIN(p, v) HostMin(p, v)
#define ATOMIC_MAX(p, v) HostMax(p, v)
#define ATOMIC_AND(p, v) HostAnd(p, v)
#define ATOMIC_OR(p, v) HostOr(p, v)
#define ATOMIC_XOR(p, v) HostXor(p, v)
#define ATOMIC_EXCH(p, v) HostExch(p, v)
#define ATOMIC_CAS(p, c, v) HostCas(p, c, v)
#define ATOMIC_INC(p, v) HostInc(p, v)
#define ATOMIC_DEC(p, v) HostDec(p, v)

// The host run: build_families.py writes each buffer (and each parameter
// passed by value, as one element) to <dir>/<name>.bin, runs the host build
// as `<program> <kernel> <dir> <threads>` and reads the written buffers back.
namespace
{
std::string Dir;
template <class T> std::vector<T> Load(const char* name)
{
    std::vector<T> v;
    FILE* f = fopen((Dir + "/" + name + ".bin").c_str(), "rb");
    if (!f)
    {
        fprintf(stderr, "missing %s\n", name);
        exit(1);
    }
    fseek(f, 0, SEEK_END);
    v.resize(ftell(f) / sizeof(T));
    fseek(f, 0, SEEK_SET);
    if (fread(v.data(), sizeof(T), v.size(), f) != v.size())
        exit(1);
    fclose(f);
    return v;
}
// A parameter passed by value: a file of one element.
template <class T> T Value(const char* name) { return Load<T>(name).at(0); }
template <class T> void Save(const char* name, const std::vector<T>& v)
{
    FILE* f = fopen((Dir + "/" + name + ".bin").c_str(), "wb");
    fwrite(v.data(), sizeof(T), v.size(), f);
    fclose(f);
}
// The program's arguments `<kernel> <dir> <threads>`: the kernel's name goes
// to kernel, the folder to Dir; the thread count, or -1 when the arguments
// are wrong. RUN(statement) runs the statement for each thread i below n.
inline int HostArguments(int argc, char** argv, std::string& kernel)
{
    if (argc != 4)
        return -1;
    kernel = argv[1];
    Dir = argv[2];
    return atoi(argv[3]);
}
#define RUN(...)                                                                                                       \
    for (int i = 0; i < n; ++i)                                                                                        \
    __VA_ARGS__
// Runs body(i, buffers...) for threads 0 to n - 1 on the buffers of the given
// names, one for each pointer parameter, and writes them all back (the
// script reads back only those the kernel writes).
template <class P> using Element = std::remove_cv_t<std::remove_pointer_t<P>>;
template <class... P, std::size_t... I>
void RunOnBuffers(int n, void (*body)(int, P...), const std::vector<const char*>& names, std::index_sequence<I...>)
{
    std::tuple<std::vector<Element<P>>...> buffers{Load<Element<P>>(names.at(I))...};
    for (int i = 0; i < n; ++i)
        body(i, std::get<I>(buffers).data()...);
    (Save(names[I], std::get<I>(buffers)), ...);
}
template <class... P> void RunOn(int n, void (*body)(int, P...), const std::vector<const char*>& names)
{
    RunOnBuffers(n, body, names, std::index_sequence_for<P...>{});
}
// Kernels that read a and b and write out.
template <class A, class B, class O> void RunOnPairs(void (*body)(int, const A*, const B*, O*), int n)
{
    RunOn(n, body, {"a", "b", "out"});
}
} // namespace
#endif
