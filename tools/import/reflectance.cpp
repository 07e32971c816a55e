// Reflectance from a material's diffuse colour.
#include "import.h"

float diffuse_luminance(float red, float green, float blue) {
    // Relative luminance of linear RGB (ITU-R BT.709 weights): green looks
    // far brighter than blue of the same value. The weights add up to 1, so
    // white gives 1 and reads back as reflectance byte 255.
    double y = 0.2126 * static_cast<double>(red) + 0.7152 * static_cast<double>(green) +
               0.0722 * static_cast<double>(blue);
    if (!(y > 0.0)) return 0.0f;  // also catches NaN
    if (y > 1.0) return 1.0f;
    return static_cast<float>(y);
}
