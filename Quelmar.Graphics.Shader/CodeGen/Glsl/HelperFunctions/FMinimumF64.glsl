double Helper_FMinimum(double x, double y)
{
    return isnan(x) ? y : (isnan(y) ? x : min(x, y));
}