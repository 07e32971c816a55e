// Bringing a mesh within kelver's limits with meshoptimizer's simplifier.
#include <algorithm>

#include <meshoptimizer.h>

#include "import.h"

namespace {

// meshoptimizer stops when it reaches the wanted count or this error, given
// relative to the mesh's extent; 1 lets the count alone decide.
constexpr float any_error = 1.0f;

// Each point's reflectance: that of the first face that names it.
std::vector<float> point_reflectance(const Mesh& mesh) {
    std::vector<float> reflectance(point_count(mesh), default_reflectance);
    std::vector<bool> set(point_count(mesh), false);
    for (const Face& face : mesh.faces)
        for (std::uint32_t v : face.v)
            if (!set[v]) {
                set[v] = true;
                reflectance[v] = face.reflectance;
            }
    return reflectance;
}

// A new face's reflectance: what two of its corners agree on, else the first
// corner's. Faces inside one material keep it; faces across a boundary take
// the side they lie mostly on.
float vote(const std::vector<float>& reflectance, const std::uint32_t* v) {
    float a = reflectance[v[0]], b = reflectance[v[1]], c = reflectance[v[2]];
    if (b == c && a != b) return b;
    return a;
}

// The triangle list of at most target faces; keeps the mesh's topology
// unless that stalls above the target.
std::vector<std::uint32_t> simplify_indices(const Mesh& mesh, std::size_t target, SimplifyStats& stats) {
    std::vector<std::uint32_t> indices;
    indices.reserve(mesh.faces.size() * 3);
    for (const Face& face : mesh.faces) indices.insert(indices.end(), face.v, face.v + 3);
    std::vector<std::uint32_t> out(indices.size());
    float error = 0.0f;
    std::size_t kept = meshopt_simplify(out.data(), indices.data(), indices.size(), mesh.xyz.data(), point_count(mesh),
                                        3 * sizeof(float), 3 * target, any_error, 0, &error);
    stats.sloppy = kept > 3 * target;
    if (stats.sloppy)
        kept = meshopt_simplifySloppy(out.data(), indices.data(), indices.size(), mesh.xyz.data(), point_count(mesh),
                                      3 * sizeof(float), 3 * target, any_error, &error);
    stats.error = error;
    out.resize(kept);
    return out;
}

// The simplified mesh: the faces of indices over mesh's points, compacted.
Mesh rebuild(const Mesh& mesh, const std::vector<std::uint32_t>& indices, const std::vector<float>& reflectance) {
    Mesh out;
    out.xyz = mesh.xyz;
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        Face face = {{indices[i], indices[i + 1], indices[i + 2]}, 0.0f};
        face.reflectance = vote(reflectance, face.v);
        out.faces.push_back(face);
    }
    weld_points(out);
    return out;
}

}  // namespace

SimplifyStats fit_limits(Mesh& mesh, std::size_t max_triangles) {
    SimplifyStats stats;
    if (mesh.faces.size() <= max_triangles && point_count(mesh) <= scene_max_points) return stats;
    stats.simplified = true;
    stats.scale = meshopt_simplifyScale(mesh.xyz.data(), point_count(mesh), 3 * sizeof(float));
    const std::vector<float> reflectance = point_reflectance(mesh);
    std::size_t target = std::min(max_triangles, mesh.faces.size());
    while (target > 0) {
        Mesh candidate = rebuild(mesh, simplify_indices(mesh, target, stats), reflectance);
        const std::size_t points = point_count(candidate);
        if (candidate.faces.size() <= max_triangles && points <= scene_max_points) {
            mesh = std::move(candidate);
            return stats;
        }
        // Too many points for the faces kept (many loose pieces, or long
        // borders): ask for proportionally fewer faces, with some room.
        std::size_t scaled = target * scene_max_points / std::max(points, std::size_t{1}) * 95 / 100;
        target = std::min(target - 1, scaled);
    }
    mesh.faces.clear();
    mesh.xyz.clear();
    return stats;
}
