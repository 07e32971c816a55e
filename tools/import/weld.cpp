// Joining identical points, and dropping what a scene file cannot use.
#include <cstring>
#include <unordered_map>

#include "import.h"

namespace {

// A point's three coordinates as bits: equal bits are equal floats, since
// read_model never stores -0 or NaN.
struct PointKey {
    std::uint32_t bits[3];
};

bool operator==(const PointKey& a, const PointKey& b) { return std::memcmp(a.bits, b.bits, sizeof a.bits) == 0; }

struct PointKeyHash {
    std::size_t operator()(const PointKey& key) const {
        std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the three words
        for (std::uint32_t word : key.bits) h = (h ^ word) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

PointKey key_of(const Mesh& mesh, std::uint32_t point) {
    PointKey key;
    std::memcpy(key.bits, &mesh.xyz[3 * static_cast<std::size_t>(point)], sizeof key.bits);
    return key;
}

// For each point, the first point with the same coordinates.
std::vector<std::uint32_t> first_of_each_position(const Mesh& mesh, WeldStats& stats) {
    std::unordered_map<PointKey, std::uint32_t, PointKeyHash> seen;
    std::vector<std::uint32_t> first(point_count(mesh));
    for (std::uint32_t p = 0; p < first.size(); ++p) {
        auto [it, added] = seen.emplace(key_of(mesh, p), p);
        first[p] = it->second;
        if (!added) ++stats.joined;
    }
    return first;
}

}  // namespace

WeldStats weld_points(Mesh& mesh) {
    WeldStats stats;
    const std::vector<std::uint32_t> first = first_of_each_position(mesh, stats);
    constexpr std::uint32_t unset = 0xffffffffu;
    std::vector<std::uint32_t> renumber(first.size(), unset);
    std::vector<float> xyz;
    std::vector<Face> faces;
    for (const Face& face : mesh.faces) {
        Face f = face;
        for (std::uint32_t& v : f.v) v = first[v];
        // A face naming a point twice has no area: it can neither show nor
        // close the surface.
        if (f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[0] == f.v[2]) {
            ++stats.degenerate;
            continue;
        }
        for (std::uint32_t& v : f.v) {
            if (renumber[v] == unset) {
                renumber[v] = static_cast<std::uint32_t>(xyz.size() / 3);
                xyz.insert(xyz.end(), &mesh.xyz[3 * static_cast<std::size_t>(v)], &mesh.xyz[3 * static_cast<std::size_t>(v)] + 3);
            }
            v = renumber[v];
        }
        faces.push_back(f);
    }
    stats.unused = first.size() - stats.joined - xyz.size() / 3;
    mesh.xyz = std::move(xyz);
    mesh.faces = std::move(faces);
    return stats;
}
