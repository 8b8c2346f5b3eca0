float Helper_NanToZero(float x)
{
    return isnan(x) ? 0.0 : x;
}