// Winding: consistent across shared edges, and the outside turned outward.
//
// kelver draws a face when (P1 - P0) x (P2 - P0) points away from the viewer,
// so the faces of a closed solid seen from outside have normals pointing into
// it, and the volume their winding encloses is negative.
#include <cmath>
#include <deque>
#include <unordered_map>

#include "import.h"

namespace {

// The faces along one edge; only the first two are kept, as a third makes the
// edge crowded and useless for telling neighbours' winding.
struct EdgeUse {
    std::uint32_t count = 0;
    std::uint32_t face[2] = {0, 0};
    bool forward[2] = {false, false};  // the face runs from the lower point number to the higher
};

using EdgeMap = std::unordered_map<std::uint64_t, EdgeUse>;

std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
    return a < b ? (std::uint64_t{a} << 32 | b) : (std::uint64_t{b} << 32 | a);
}

EdgeMap map_edges(const Mesh& mesh) {
    EdgeMap edges;
    edges.reserve(mesh.faces.size() * 2);
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        const std::uint32_t* v = mesh.faces[f].v;
        for (int k = 0; k < 3; ++k) {
            std::uint32_t a = v[k], b = v[(k + 1) % 3];
            EdgeUse& use = edges[edge_key(a, b)];
            if (use.count < 2) {
                use.face[use.count] = f;
                use.forward[use.count] = a < b;
            }
            ++use.count;
        }
    }
    return edges;
}

void count_edges(const EdgeMap& edges, OrientStats& stats) {
    for (const auto& [key, use] : edges) {
        if (use.count == 1) ++stats.open_edges;
        if (use.count > 2) ++stats.crowded_edges;
    }
}

// Walks the part that holds seed across edges shared by exactly two faces,
// choosing each face's flip so that neighbours run their common edge in
// opposite directions. Returns false when the part cannot be made consistent.
bool spread_winding(const Mesh& mesh, const EdgeMap& edges, std::uint32_t seed, std::vector<int>& part_of, int part,
                    std::vector<bool>& flip, std::vector<std::uint32_t>& members) {
    bool consistent = true;
    std::deque<std::uint32_t> queue = {seed};
    part_of[seed] = part;
    while (!queue.empty()) {
        std::uint32_t f = queue.front();
        queue.pop_front();
        members.push_back(f);
        const std::uint32_t* v = mesh.faces[f].v;
        for (int k = 0; k < 3; ++k) {
            const EdgeUse& use = edges.at(edge_key(v[k], v[(k + 1) % 3]));
            if (use.count != 2) continue;
            int mine = use.face[0] == f ? 0 : 1;
            std::uint32_t g = use.face[1 - mine];
            bool my_direction = use.forward[mine] != flip[f];
            if (part_of[g] < 0) {
                flip[g] = use.forward[1 - mine] == my_direction;
                part_of[g] = part;
                queue.push_back(g);
            } else if ((use.forward[1 - mine] != flip[g]) == my_direction) {
                consistent = false;
            }
        }
    }
    return consistent;
}

// The corners of face f, reversed when flipped.
void corners(const Mesh& mesh, std::uint32_t f, bool flipped, const double* centre, double p[3][3]) {
    const Face& face = mesh.faces[f];
    const std::uint32_t order[3] = {face.v[0], flipped ? face.v[2] : face.v[1], flipped ? face.v[1] : face.v[2]};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) p[c][r] = static_cast<double>(mesh.xyz[3 * static_cast<std::size_t>(order[c]) + r]) - centre[r];
}

// Six times the signed volume of the tetrahedron (centre, P0, P1, P2).
double tetra_volume6(const double p[3][3]) {
    return p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
           p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
}

// Turns the part if the volume it encloses, taken about its own centre so
// that an open part gets a fair answer too, is positive. Parts that enclose
// (next to) nothing, like a flat sheet, keep the winding they have.
void turn_outward(const Mesh& mesh, const std::vector<std::uint32_t>& members, std::vector<bool>& flip) {
    double centre[3] = {0, 0, 0};
    const double zero[3] = {0, 0, 0};
    for (std::uint32_t f : members) {
        double p[3][3];
        corners(mesh, f, false, zero, p);
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) centre[r] += p[c][r];
    }
    for (double& c : centre) c /= 3.0 * static_cast<double>(members.size());
    double volume = 0.0, magnitude = 0.0;
    for (std::uint32_t f : members) {
        double p[3][3];
        corners(mesh, f, flip[f], centre, p);
        double v = tetra_volume6(p);
        volume += v;
        magnitude += std::fabs(v);
    }
    constexpr double flat_share = 1e-6;  // below this share of its pieces the volume is rounding noise
    if (volume > flat_share * magnitude)
        for (std::uint32_t f : members) flip[f] = !flip[f];
}

}  // namespace

double signed_volume(const Mesh& mesh) {
    const double origin[3] = {0, 0, 0};
    double sum = 0.0;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        double p[3][3];
        corners(mesh, f, false, origin, p);
        sum += tetra_volume6(p);
    }
    return sum / 6.0;
}

OrientStats orient_faces(Mesh& mesh) {
    OrientStats stats;
    const EdgeMap edges = map_edges(mesh);
    count_edges(edges, stats);
    std::vector<int> part_of(mesh.faces.size(), -1);
    std::vector<bool> flip(mesh.faces.size(), false);
    for (std::uint32_t seed = 0; seed < mesh.faces.size(); ++seed) {
        if (part_of[seed] >= 0) continue;
        std::vector<std::uint32_t> members;
        if (!spread_winding(mesh, edges, seed, part_of, static_cast<int>(stats.parts), flip, members)) ++stats.twisted_parts;
        turn_outward(mesh, members, flip);
        ++stats.parts;
    }
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        if (!flip[f]) continue;
        std::swap(mesh.faces[f].v[1], mesh.faces[f].v[2]);
        ++stats.flipped_faces;
    }
    return stats;
}
