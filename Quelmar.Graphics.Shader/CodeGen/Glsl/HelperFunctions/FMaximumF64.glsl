double Helper_FMaximum(double x, double y)
{
    return isnan(x) ? y : (isnan(y) ? x : max(x, y));
}