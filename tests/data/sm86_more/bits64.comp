#version 460
// bits64: 64-bit population count, leading zeros, first set bit and bit
// reverse; 24-bit products; halving adds, signed and unsigned, rounding up or not.
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { int64_t a[]; };
layout(std430, binding = 1) readonly buffer B { int64_t b[]; };
layout(std430, binding = 2) writeonly buffer Out { int64_t out_[]; };

int PopCount64(int64_t x)
{
    uvec2 halves = unpackUint2x32(uint64_t(x));
    return bitCount(halves.x) + bitCount(halves.y);
}
// Leading zero bits (64 for 0).
int CountLeadingZeros64(int64_t x)
{
    uvec2 halves = unpackUint2x32(uint64_t(x));
    return halves.y != 0u ? 31 - findMSB(halves.y) : 63 - findMSB(halves.x);
}
// One plus the index of the lowest set bit (0 for 0).
int FindFirstSet64(int64_t x)
{
    uvec2 halves = unpackUint2x32(uint64_t(x));
    return halves.x != 0u ? findLSB(halves.x) + 1 : (halves.y != 0u ? findLSB(halves.y) + 33 : 0);
}
uint64_t BitReverse64(uint64_t x)
{
    uvec2 halves = unpackUint2x32(x);
    return packUint2x32(uvec2(bitfieldReverse(halves.y), bitfieldReverse(halves.x)));
}
// The product of the low 24 bits of each, sign-extended; its low 32 bits.
int Mul24(int x, int y)
{
    return bitfieldExtract(x, 0, 24) * bitfieldExtract(y, 0, 24);
}
uint UMul24(uint x, uint y)
{
    return (x & 0xffffffu) * (y & 0xffffffu);
}
// Halving adds without overflow, rounding down or up.
int HalvingAdd(int x, int y)
{
    return int((int64_t(x) + int64_t(y)) >> 1);
}
int RoundedHalvingAdd(int x, int y)
{
    return int((int64_t(x) + int64_t(y) + 1l) >> 1);
}
uint UHalvingAdd(uint x, uint y)
{
    return uint((uint64_t(x) + uint64_t(y)) >> 1);
}
uint URoundedHalvingAdd(uint x, uint y)
{
    return uint((uint64_t(x) + uint64_t(y) + 1ul) >> 1);
}

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    int64_t x = a[i], y = b[i];
    uint64_t ux = uint64_t(x);
    int o = 8 * i;
    out_[o + 0] = int64_t(PopCount64(x));
    out_[o + 1] = int64_t(CountLeadingZeros64(x));
    out_[o + 2] = int64_t(FindFirstSet64(y));
    out_[o + 3] = int64_t(BitReverse64(ux));
    out_[o + 4] = int64_t(Mul24(int(x), int(y)));
    out_[o + 5] = int64_t(UMul24(uint(x), uint(y)));
    out_[o + 6] = int64_t(HalvingAdd(int(x), int(y))) * 3l + int64_t(RoundedHalvingAdd(int(x), int(y)));
    out_[o + 7] = int64_t(UHalvingAdd(uint(x), uint(y))) * 5l + int64_t(URoundedHalvingAdd(uint(x), uint(y)));
}
