float Helper_FMaximum(float x, float y)
{
    return isnan(x) ? y : (isnan(y) ? x : max(x, y));
}