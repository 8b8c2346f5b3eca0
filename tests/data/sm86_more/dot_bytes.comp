#version 460
// dot_bytes: four- and two-way byte dot products with accumulators, sums of
// absolute differences.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { int a[]; };
layout(std430, binding = 1) readonly buffer B { int b[]; };
layout(std430, binding = 2) writeonly buffer Out { int out_[]; };

// z plus the products of the four signed bytes of x and y.
int Dot4Bytes(int x, int y, int z)
{
    for (int k = 0; k < 4; ++k)
        z += bitfieldExtract(x, 8 * k, 8) * bitfieldExtract(y, 8 * k, 8);
    return z;
}
// z plus the products of the two signed half-words of x and the two low signed bytes of y.
int Dot2HalvesLowBytes(int x, int y, int z)
{
    for (int k = 0; k < 2; ++k)
        z += bitfieldExtract(x, 16 * k, 16) * bitfieldExtract(y, 8 * k, 8);
    return z;
}
// z plus |x - y|.
uint SumAbsDiff(int x, int y, uint z)
{
    return z + (x > y ? uint(x) - uint(y) : uint(y) - uint(x));
}

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    int x = a[i], y = b[i];
    out_[4 * i + 0] = Dot4Bytes(x, y, i);
    out_[4 * i + 1] = Dot2HalvesLowBytes(x, y, -i);
    out_[4 * i + 2] = int(SumAbsDiff(x, y, 7u));
    out_[4 * i + 3] = Dot4Bytes(x, 0x01ff7f80, 0);
}
