#include "framework/geometry.h"

double SmoothStep(float a, float b, float x)
{
    if (x < a) {
        return 0.0;
    }
    if (x >= b) {
        return 1.0;
    }
    const float u = static_cast<float>((static_cast<double>(x) - a) / (static_cast<double>(b) - a));
    return static_cast<double>(u) * u * (3.0 - 2.0 * static_cast<double>(u));
}
