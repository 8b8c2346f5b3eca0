#version 460
// bits_minmax: integer minimum, maximum and absolute value, population count,
// leading zeros, first set bit, bit reverse, byte permutes, high halves of products.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { int a[]; };
layout(std430, binding = 1) readonly buffer B { int b[]; };
layout(std430, binding = 2) writeonly buffer Out { int out_[]; };

// Leading zero bits (32 for 0).
int CountLeadingZeros(int x)
{
    return 31 - findMSB(uint(x));
}
// One plus the index of the lowest set bit (0 for 0).
int FindFirstSet(int x)
{
    return findLSB(x) + 1;
}
// Byte k of the result is byte (selector nibble k & 7) of the eight bytes y:x.
uint BytePerm(uint x, uint y, uint selector)
{
    uint r = 0u;
    for (int k = 0; k < 4; ++k)
    {
        uint index = (selector >> (4 * k)) & 7u;
        uint word = index < 4u ? x : y;
        r |= ((word >> (8u * (index & 3u))) & 0xffu) << (8 * k);
    }
    return r;
}
uint UMulHi(uint x, uint y)
{
    uint hi, lo;
    umulExtended(x, y, hi, lo);
    return hi;
}
int MulHi(int x, int y)
{
    int hi, lo;
    imulExtended(x, y, hi, lo);
    return hi;
}

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    int x = a[i], y = b[i];
    uint ux = uint(x), uy = uint(y);
    int o = 12 * i;
    out_[o + 0] = min(x, y);
    out_[o + 1] = int(max(ux, uy));
    out_[o + 2] = x == int(0x80000000) ? 0 : abs(x);
    out_[o + 3] = bitCount(ux);
    out_[o + 4] = CountLeadingZeros(x);
    out_[o + 5] = FindFirstSet(y);
    out_[o + 6] = int(bitfieldReverse(ux));
    out_[o + 7] = int(BytePerm(ux, uy, 0x5140u));
    out_[o + 8] = int(BytePerm(ux, uy, uint(i * 0x1234) & 0x7777u));
    out_[o + 9] = int(UMulHi(ux, uy));
    out_[o + 10] = MulHi(x, y);
    out_[o + 11] = max(min(x, 1000), -1000) + int(min(ux, 77u));
}
