float Helper_FMinimum(float x, float y)
{
    return isnan(x) ? y : (isnan(y) ? x : min(x, y));
}