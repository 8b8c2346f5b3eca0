float Helper_FClamp(float x, float minVal, float maxVal)
{
    float lower = isnan(x) ? minVal : (isnan(minVal) ? x : max(x, minVal));
    return isnan(lower) ? maxVal : (isnan(maxVal) ? lower : min(lower, maxVal));
}