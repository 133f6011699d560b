// The smoother's process-wide parameters: the command line sets them, and
// TensorSmoother copies them when it is built and run.
#pragma once

namespace Vornmesh {

struct SmoothSettings {
    double saliencyWeight;                  // 1/tan^2(phi/2) - 1 for a feature angle phi
    double damping = 0.725;
    double reduction = 0.5;
    double convergenceLimit = 5e-05;
    double edgeLengthMultiplier = 3.0;
    int maxIterations = 30;
    int tensorPasses = 3;

    SmoothSettings();  // start values; the weight is that of a 33-degree feature angle

    // Saliency weight for a feature angle in degrees: 1/tan^2(deg/2) - 1.
    static double WeightForAngle(double degrees);
};

// The one instance the program uses.
SmoothSettings& TheSmoothSettings();

}  // namespace Vornmesh
