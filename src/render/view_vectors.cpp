// The light and view directions turned into model coordinates, and culling.
#include <cmath>

#include "render_internal.h"
#include "params/params.h"
#include "render.h"
#include "scene/scene.h"

// Two vectors turn each frame instead of every normal, so the normals,
// computed once in model coordinates, serve the whole run.
Vec3 light_vec = {0.0f, 0.0f, 0.0f};
Vec3 view_vec = {0.0f, 0.0f, 0.0f};

// The inverse of the projection's turns: back by phi about the horizontal
// axis, then back by theta about z. The sines and cosines stay in double.
// With the light fixed to the model, (lx, ly, lz) already is in model
// coordinates; no frame then lights with it.
void compute_light_vec() {
    if (params.sun_synch) {
        light_vec = {params.lx, params.ly, params.lz};
        return;
    }
    const double lx = params.lx;
    const double ly = params.ly;
    const double lz = params.lz;
    const double cp = std::cos(-static_cast<double>(params.phi));
    const double sp = std::sin(-static_cast<double>(params.phi));
    const double ct = std::cos(-static_cast<double>(params.theta));
    const double st = std::sin(-static_cast<double>(params.theta));
    const double t = static_cast<float>(ly * cp + lz * sp);
    light_vec.z = static_cast<float>(lz * cp - ly * sp);
    light_vec.y = static_cast<float>(t * ct + lx * st);
    light_vec.x = static_cast<float>(lx * ct - t * st);
}

// The view direction (0, 0, 1) turned back the same way:
// (-sin phi sin theta, -sin phi cos theta, cos phi).
void compute_view_vec() {
    const double phi = params.phi;
    const double theta = params.theta;
    const double s = static_cast<float>(std::sin(-phi));
    view_vec.z = static_cast<float>(std::cos(-phi));
    view_vec.x = static_cast<float>(-s * std::sin(-theta));
    view_vec.y = static_cast<float>(s * std::cos(-theta));
}

// The dot product is the face normal's z in view coordinates; the passes
// make the same test inline, with the view direction read once.
bool faces_viewer(const Triangle& face) { return faces(face, view_direction()); }
