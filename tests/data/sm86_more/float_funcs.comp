#version 460
// float_funcs: square root, reciprocal square root, fast exponential, logarithm,
// sine and cosine, minimum and maximum with NaN, saturation, fast division.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer A { float a[]; };
layout(std430, binding = 1) readonly buffer B { float b[]; };
layout(std430, binding = 2) writeonly buffer Out { float out_[]; };

// Minimum and maximum where a NaN operand gives the other one.
float MinNum(float x, float y)
{
    return isnan(x) ? y : (isnan(y) ? x : min(x, y));
}
float MaxNum(float x, float y)
{
    return isnan(x) ? y : (isnan(y) ? x : max(x, y));
}
// Clamped to [0, 1], NaN to 0.
float Saturate(float x)
{
    return isnan(x) ? 0.0 : clamp(x, 0.0, 1.0);
}

void main()
{
    int i = int(gl_WorkGroupID.x * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    float x = a[i], y = b[i];
    int o = 10 * i;
    out_[o + 0] = sqrt(x);
    out_[o + 1] = inversesqrt(x);
    out_[o + 2] = exp(y);
    out_[o + 3] = log(x);
    out_[o + 4] = sin(y);
    out_[o + 5] = cos(y);
    out_[o + 6] = MinNum(x, y);
    out_[o + 7] = MaxNum(y, x);
    out_[o + 8] = Saturate(y);
    out_[o + 9] = y / x;
}
