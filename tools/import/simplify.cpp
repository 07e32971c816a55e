// Bringing a mesh within kelver's limits with meshoptimizer's simplifier.
#include <algorithm>

#include <meshoptimizer.h>

#include "import.h"
#include "simplify.h"

namespace {

// meshoptimizer stops when it reaches the wanted count or this error, given
// relative to the mesh's extent; 1 lets the count alone decide.
constexpr float any_error = 1.0f;

// A face of the mesh by its three points in ascending order, with its
// reflectance.
struct KnownFace {
    std::uint32_t v[3];
    float reflectance;
};

bool before(const KnownFace& a, const KnownFace& b) {
    return std::lexicographical_compare(a.v, a.v + 3, b.v, b.v + 3);
}

KnownFace known(const std::uint32_t* v, float reflectance) {
    KnownFace face = {{v[0], v[1], v[2]}, reflectance};
    std::sort(face.v, face.v + 3);
    return face;
}

// What the simplified faces take their reflectance from: each point's, that
// of the first face that names it, and where the mesh has more than one,
// the faces as they came, so that a face the simplifier left as it was
// keeps its own.
struct Reflectances {
    std::vector<float> of_point;
    std::vector<KnownFace> faces;  // in the order of before
};

Reflectances reflectances_of(const Mesh& mesh) {
    Reflectances r;
    r.of_point.assign(point_count(mesh), default_reflectance);
    std::vector<bool> set(point_count(mesh), false);
    bool one = true;
    for (const Face& face : mesh.faces) {
        one = one && face.reflectance == mesh.faces[0].reflectance;
        for (std::uint32_t v : face.v)
            if (!set[v]) {
                set[v] = true;
                r.of_point[v] = face.reflectance;
            }
    }
    if (one) return r;
    for (const Face& face : mesh.faces) r.faces.push_back(known(face.v, face.reflectance));
    std::sort(r.faces.begin(), r.faces.end(), before);
    return r;
}

// A face's reflectance: its own where the mesh had it, else what two of its
// corners agree on, else the first corner's. Faces inside one material keep
// it; faces across a boundary take the side they lie mostly on.
float vote(const Reflectances& r, const std::uint32_t* v) {
    const KnownFace key = known(v, 0.0f);
    const auto it = std::lower_bound(r.faces.begin(), r.faces.end(), key, before);
    if (it != r.faces.end() && std::equal(it->v, it->v + 3, key.v)) return it->reflectance;
    float a = r.of_point[v[0]], b = r.of_point[v[1]], c = r.of_point[v[2]];
    if (b == c && a != b) return b;
    return a;
}

std::vector<std::uint32_t> all_faces(const Mesh& mesh) {
    std::vector<std::uint32_t> indices;
    indices.reserve(mesh.faces.size() * 3);
    for (const Face& face : mesh.faces) indices.insert(indices.end(), face.v, face.v + 3);
    return indices;
}

// The topology-keeping simplifier on indices, to at most target faces where
// it gets there; out holds what it kept. (The simplifier refuses a target
// above what it is given, as joining near points can leave.)
std::size_t keep_shape(const Mesh& mesh, const std::vector<std::uint32_t>& indices, std::size_t target,
                       std::vector<std::uint32_t>& out, float& error) {
    out.resize(indices.size());
    const std::size_t wanted = std::min(3 * target, indices.size());
    const std::size_t kept = meshopt_simplify(out.data(), indices.data(), indices.size(), mesh.xyz.data(),
                                              point_count(mesh), 3 * sizeof(float), wanted, any_error, 0, &error);
    out.resize(kept);
    return kept;
}

// A part vanishing in the simplification is let go when it is under this
// share of the largest part's size; a larger one sends the mesh to the
// simplification part by part.
constexpr float lost_share = 0.1f;

// Points closer than this share of the mesh's extent are joined before a
// second try (a ten-thousandth: a fiftieth of a pixel on kelver's screen).
constexpr float near_share = 1.0e-4f;

// True when simplifying the mesh whole, to indices, has made a part of it
// vanish that is too large to let go.
bool loses_parts(const Mesh& mesh, const std::vector<std::uint32_t>& indices) {
    std::size_t count = 0;
    const std::vector<std::uint32_t> part = point_parts(mesh, count);
    if (count < 2) return false;
    std::vector<bool> kept(count, false);
    for (std::uint32_t v : indices) kept[part[v]] = true;
    const std::vector<float> extent = part_extents(mesh, part, count);
    float largest = 0.0f, lost = 0.0f;
    for (std::size_t p = 0; p < count; ++p) {
        largest = std::max(largest, extent[p]);
        if (!kept[p]) lost = std::max(lost, extent[p]);
    }
    return lost > lost_share * largest;
}

// The mesh whole, keeping its topology; true when that gets within target
// without losing a part.
bool simplify_whole(const Mesh& mesh, std::size_t target, std::vector<std::uint32_t>& out, SimplifyStats& stats) {
    keep_shape(mesh, all_faces(mesh), target, out, stats.error);
    return out.size() <= 3 * target && !loses_parts(mesh, out);
}

// indices brought to target loosely, topology not kept.
void simplify_loosely(const Mesh& mesh, std::vector<std::uint32_t>& indices, std::size_t target,
                      SimplifyStats& stats) {
    std::vector<std::uint32_t> out(indices.size());
    float error = 0.0f;
    out.resize(meshopt_simplifySloppy(out.data(), indices.data(), indices.size(), mesh.xyz.data(), point_count(mesh),
                                      3 * sizeof(float), 3 * target, any_error, &error));
    indices = std::move(out);
    stats.sloppy = true;
    stats.error = std::max(stats.error, error);
}

// The triangle list of at most target faces. The mesh whole, where that
// gets there without losing a part; else the same with points a hair apart
// joined (files cut their surfaces into pieces whose borders nearly meet,
// and each border holds the simplifier up); else part by part; and what
// even that cannot fit, loosely.
std::vector<std::uint32_t> simplify_indices(const Mesh& mesh, std::size_t target, SimplifyStats& stats) {
    std::vector<std::uint32_t> out;
    stats.dropped_parts = 0;
    stats.sloppy = false;
    if (simplify_whole(mesh, target, out, stats)) return out;
    const float extent = meshopt_simplifyScale(mesh.xyz.data(), point_count(mesh), 3 * sizeof(float));
    Mesh joined = join_near_points(mesh, near_share * extent);
    if (joined.faces.empty()) joined = mesh;  // nothing but slivers: they are all there is to show
    if (simplify_whole(joined, target, out, stats)) return out;
    out = simplify_by_parts(joined, target, stats);
    if (out.size() > 3 * target) simplify_loosely(mesh, out, target, stats);
    return out;
}

// The simplified mesh: the faces of indices over mesh's points, compacted
// (mesh's points are all different already, so there is nothing to join).
Mesh rebuild(const Mesh& mesh, const std::vector<std::uint32_t>& indices, const Reflectances& reflectance) {
    Mesh out;
    out.faces.reserve(indices.size() / 3);
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        Face face = {{indices[i], indices[i + 1], indices[i + 2]}, 0.0f};
        face.reflectance = vote(reflectance, face.v);
        out.faces.push_back(face);
    }
    compact_points(out.faces, mesh.xyz, {}, out.xyz);
    return out;
}

}  // namespace

SimplifyStats fit_limits(Mesh& mesh, std::size_t max_triangles) {
    SimplifyStats stats;
    if (mesh.faces.size() <= max_triangles && point_count(mesh) <= scene_max_points) return stats;
    stats.simplified = true;
    stats.scale = meshopt_simplifyScale(mesh.xyz.data(), point_count(mesh), 3 * sizeof(float));
    const Reflectances reflectance = reflectances_of(mesh);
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
