#version 460
// loops: a capped Collatz-like loop with break, continue and nested branches;
// nested loops with break and continue.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { int a[]; };
layout(std430, binding = 1) writeonly buffer Out { int out_[]; };

// The remainder of the division truncated toward zero (the sign of x).
int Rem(int x, int y)
{
    return x - (x / y) * y;
}

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    int v = a[i];
    int steps = 0, odd = 0;
    for (int k = 0; k < 200; ++k)
    {
        if (v == 1)
            break;
        ++steps;
        if ((v & 1) == 0)
        {
            v >>= 1;
            continue;
        }
        ++odd;
        if (v > 100000)
        {
            if (Rem(v, 3) == 0)
                v = v / 3;
            else
                v = v - 1;
        }
        else
            v = 3 * v + 1;
    }
    int w = 0;
    for (int k = 0; k < (a[i] & 15); ++k)
    {
        for (int j = k; j < 10; ++j)
        {
            if (j == 7)
                break;
            if (((j ^ k) & 1) != 0)
                continue;
            w += j * k + 1;
        }
    }
    out_[3 * i + 0] = steps;
    out_[3 * i + 1] = odd;
    out_[3 * i + 2] = w + v;
}
