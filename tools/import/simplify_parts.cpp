// Cutting a mesh into its connected parts for the simplifier, and putting
// the simplified parts together again.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <meshoptimizer.h>

#include "simplify.h"

namespace {

// Stands for "no number yet" in the tables below; point_parts also returns it for a point that
// belongs to no part, so its result must be checked before it is used as an index.
constexpr std::uint32_t unset = 0xffffffffu;

// The root of a point's group, halving the path on the way.
std::uint32_t root_of(std::vector<std::uint32_t>& parent, std::uint32_t p) {
    while (parent[p] != p) {
        // A root is its own parent, so taking the grandparent never steps past the top.
        parent[p] = parent[parent[p]];
        p = parent[p];
    }
    return p;
}

void unite(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b) {
    a = root_of(parent, a);
    b = root_of(parent, b);
    // The lower root becomes the parent, so links lead only to lower numbers and can't form a
    // loop: uniting roots 3 and 8 sets parent[8] to 3.
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
}

float largest_side(const std::vector<float>& xyz) {
    float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (std::size_t i = 0; i < xyz.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], xyz[i]);
        hi[i % 3] = std::max(hi[i % 3], xyz[i]);
    }
    // Without coordinates the differences are minus infinity, and the 0.0f makes the result zero.
    return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 0.0f});
}

}  // namespace

std::vector<std::uint32_t> point_parts(const Mesh& mesh, std::size_t& count) {
    std::vector<std::uint32_t> parent(point_count(mesh));
    for (std::uint32_t p = 0; p < parent.size(); ++p) parent[p] = p;
    for (const Face& face : mesh.faces) {
        unite(parent, face.v[0], face.v[1]);
        // Two unions are enough for three corners, as the middle one links the others.
        unite(parent, face.v[1], face.v[2]);
    }
    // Indexed by root; the entries of other points stay unset.
    std::vector<std::uint32_t> number(parent.size(), unset);
    count = 0;
    for (const Face& face : mesh.faces) {
        std::uint32_t& n = number[root_of(parent, face.v[0])];
        if (n == unset) n = static_cast<std::uint32_t>(count++);
    }
    std::vector<std::uint32_t> part(parent.size());
    // A point no face names is its own root and was never numbered, so it gets unset.
    for (std::uint32_t p = 0; p < parent.size(); ++p) part[p] = number[root_of(parent, p)];
    return part;
}

std::vector<PartMesh> split_parts(const Mesh& mesh) {
    std::size_t count = 0;
    const std::vector<std::uint32_t> part_of = point_parts(mesh, count);
    std::vector<PartMesh> parts(count);
    // One table serves all parts, since a point belongs to one part only.
    std::vector<std::uint32_t> local(point_count(mesh), unset);
    for (const Face& face : mesh.faces) {
        // Any corner would do, as point_parts puts a face's three corners in the same part.
        PartMesh& part = parts[part_of[face.v[0]]];
        for (std::uint32_t v : face.v) {
            // Local numbers follow first use: faces 7 9 4 and 9 4 2 give points 7, 9, 4, 2 and
            // source 0 1 2 1 2 3.
            if (local[v] == unset) {
                local[v] = static_cast<std::uint32_t>(part.points.size());
                part.points.push_back(v);
                const float* p = &mesh.xyz[3 * static_cast<std::size_t>(v)];
                part.xyz.insert(part.xyz.end(), p, p + 3);
            }
            part.source.push_back(local[v]);
        }
    }
    for (PartMesh& part : parts) {
        part.current = part.source;
        part.extent = largest_side(part.xyz);
        part.scale = meshopt_simplifyScale(part.xyz.data(), part.points.size(), 3 * sizeof(float));
    }
    return parts;
}

std::vector<std::uint32_t> gather_parts(const std::vector<PartMesh>& parts) {
    std::vector<std::uint32_t> indices;
    // current holds local numbers, which points turns back into the mesh's; parts taken out of the
    // list add nothing.
    for (const PartMesh& part : parts)
        for (std::uint32_t v : part.current) indices.push_back(part.points[v]);
    return indices;
}

namespace {

struct CellKey {
    std::int64_t c[3];
    bool operator==(const CellKey& o) const { return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2]; }
};

struct CellHash {
    std::size_t operator()(const CellKey& k) const {
        std::uint64_t h = 1469598103934665603ull;
        // Unsigned overflow wraps harmlessly, and a collision costs only time, since operator==
        // compares all three numbers.
        for (std::int64_t v : k.c) h = (h ^ static_cast<std::uint64_t>(v)) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

}  // namespace

// Cells are counted from the mesh's lowest corner, so that a key stays
// within the mesh's extent over cell, whatever the coordinates.
Mesh join_near_points(const Mesh& mesh, float cell) {
    Mesh joined;
    joined.xyz = mesh.xyz;
    // Written as a negation so that a NaN cell is caught too; the faces are then copied unchanged.
    if (!(cell > 0.0f) || !std::isfinite(cell)) {
        joined.faces = mesh.faces;
        return joined;
    }
    double lowest[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    for (std::size_t i = 0; i < mesh.xyz.size(); ++i)
        lowest[i % 3] = std::min(lowest[i % 3], static_cast<double>(mesh.xyz[i]));
    std::unordered_map<CellKey, std::uint32_t, CellHash> first;
    std::vector<std::uint32_t> same(point_count(mesh));
    for (std::uint32_t p = 0; p < same.size(); ++p) {
        CellKey key;
        const float* xyz = &mesh.xyz[3 * static_cast<std::size_t>(p)];
        // Rounding goes to the nearest multiple of cell: with cell 0.5, offsets 0.3 and 0.7 both
        // give 1 but 0.8 gives 2, so close points on either side of a boundary stay apart.
        for (int r = 0; r < 3; ++r) key.c[r] = std::llround((static_cast<double>(xyz[r]) - lowest[r]) / cell);
        // emplace keeps an entry that is already there, and points come in rising order, so the
        // lowest number in a cell stands for it.
        same[p] = first.emplace(key, p).first->second;
    }
    for (const Face& face : mesh.faces) {
        Face f = face;
        for (std::uint32_t& v : f.v) v = same[v];
        // Corners that fell into one cell now share a number, which is how a face without area
        // shows.
        if (f.v[0] != f.v[1] && f.v[1] != f.v[2] && f.v[0] != f.v[2]) joined.faces.push_back(f);
    }
    return joined;
}

std::vector<float> part_extents(const Mesh& mesh, const std::vector<std::uint32_t>& part, std::size_t count) {
    // Three entries a part, starting inside out so that the first point sets both bounds.
    std::vector<float> lo(3 * count, HUGE_VALF), hi(3 * count, -HUGE_VALF);
    for (std::size_t p = 0; p < part.size(); ++p) {
        if (part[p] == unset) continue;  // a point no face names
        for (std::size_t r = 0; r < 3; ++r) {
            lo[3 * part[p] + r] = std::min(lo[3 * part[p] + r], mesh.xyz[3 * p + r]);
            hi[3 * part[p] + r] = std::max(hi[3 * part[p] + r], mesh.xyz[3 * p + r]);
        }
    }
    // Starting from zero keeps a part that got no point at zero instead of minus infinity.
    std::vector<float> extent(count, 0.0f);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t r = 0; r < 3; ++r) extent[i] = std::max(extent[i], hi[3 * i + r] - lo[3 * i + r]);
    return extent;
}
