double Helper_FClamp(double x, double minVal, double maxVal)
{
    double lower = isnan(x) ? minVal : (isnan(minVal) ? x : max(x, minVal));
    return isnan(lower) ? maxVal : (isnan(maxVal) ? lower : min(lower, maxVal));
}