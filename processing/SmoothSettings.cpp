#include "processing/SmoothSettings.h"

#include <cmath>

namespace Vornmesh {

namespace {
constexpr double kPi = 3.141592653589793;
}

SmoothSettings::SmoothSettings() {
    // tan(16.5 degrees), the half of the 33-degree start angle.
    const double k = std::tan(0.2879793265790644);
    saliencyWeight = 1.0 / (k * k) - 1.0;
}

double SmoothSettings::WeightForAngle(double degrees) {
    const double k = std::tan(degrees * kPi / 180.0 / 2.0);
    return 1.0 / (k * k) - 1.0;
}

SmoothSettings& TheSmoothSettings() {
    // Built on first use, so no other static initialiser can see it unset.
    static SmoothSettings settings;
    return settings;
}

}  // namespace Vornmesh
