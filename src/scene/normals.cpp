// Face and vertex normals in model coordinates, computed once after normalisation.
#include <cfloat>
#include <cmath>

#include "scene.h"

namespace {

void clear_vertex_normals() {
    for (int i = 0; i < scene.num_points; ++i) {
        Point& p = scene.points[i];
        p.nx = p.ny = p.nz = 0.0f;
        p.face_count = 0;
    }
}

// (P1 - P0) x (P2 - P0), each component rounded to float32, then scaled to
// unit length. The operand order decides which side the normal points to:
// scene files wind their faces so that it points into the solid (corners
// clockwise seen from outside in the model's right-handed axes), which is
// what culling and lighting expect (render.h). A face without area (a line,
// a point, a point named twice) keeps 0 0 0.
void set_face_normal(Triangle& t) {
    const Point& p0 = scene.points[t.pt0];
    const Point& p1 = scene.points[t.pt1];
    const Point& p2 = scene.points[t.pt2];
    double ax = static_cast<double>(p1.x) - static_cast<double>(p0.x);
    double ay = static_cast<double>(p1.y) - static_cast<double>(p0.y);
    double az = static_cast<double>(p1.z) - static_cast<double>(p0.z);
    double bx = static_cast<double>(p2.x) - static_cast<double>(p0.x);
    double by = static_cast<double>(p2.y) - static_cast<double>(p0.y);
    double bz = static_cast<double>(p2.z) - static_cast<double>(p0.z);
    float nx = static_cast<float>(ay * bz - by * az);
    float ny = static_cast<float>(az * bx - ax * bz);
    float nz = static_cast<float>(ax * by - ay * bx);
    double dnx = static_cast<double>(nx), dny = static_cast<double>(ny), dnz = static_cast<double>(nz);
    double length = std::sqrt(dnx * dnx + dny * dny + dnz * dnz);
    // The length is rounded to float32 only where that keeps its precision:
    // a face of a model whose extent spans the float range can have cross
    // product components of a few denormal steps, and their rounded length
    // would leave the normal far from unit length (and its light above 199).
    if (length >= FLT_MIN && length <= FLT_MAX) length = static_cast<float>(length);
    if (length != 0.0) {
        nx = static_cast<float>(dnx / length);
        ny = static_cast<float>(dny / length);
        nz = static_cast<float>(dnz / length);
    }
    t.nx = nx;
    t.ny = ny;
    t.nz = nz;
}

// Every corner counts, so a face naming a point twice adds to it twice.
void add_to_corner(Point& p, const Triangle& t) {
    p.nx = static_cast<float>(static_cast<double>(p.nx) + static_cast<double>(t.nx));
    p.ny = static_cast<float>(static_cast<double>(p.ny) + static_cast<double>(t.ny));
    p.nz = static_cast<float>(static_cast<double>(p.nz) + static_cast<double>(t.nz));
    p.face_count = static_cast<std::int16_t>(p.face_count + 1);
}

// The mean of the corners' normals, not rescaled to length 1: its length
// weakens the directional light of a vertex whose faces disagree.
void average_vertex_normals() {
    for (int i = 0; i < scene.num_points; ++i) {
        Point& p = scene.points[i];
        if (p.face_count == 0) continue;
        double count = static_cast<double>(p.face_count);
        p.nx = static_cast<float>(static_cast<double>(p.nx) / count);
        p.ny = static_cast<float>(static_cast<double>(p.ny) / count);
        p.nz = static_cast<float>(static_cast<double>(p.nz) / count);
    }
}

}  // namespace

void compute_normals() {
    clear_vertex_normals();
    for (int i = 0; i < scene.num_triangles; ++i) {
        Triangle& t = scene.triangles[i];
        set_face_normal(t);
        add_to_corner(scene.points[t.pt0], t);
        add_to_corner(scene.points[t.pt1], t);
        add_to_corner(scene.points[t.pt2], t);
    }
    average_vertex_normals();
}
