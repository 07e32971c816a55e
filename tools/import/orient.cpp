// Winding: consistent across shared edges, and the outside turned outward.
//
// kelver draws a face when (P1 - P0) x (P2 - P0) points away from the viewer,
// so the faces of a closed solid seen from outside have normals pointing into
// it, and the volume their winding encloses is negative.
#include <algorithm>
#include <cmath>

#include "import.h"

namespace {

// The edges are found by sorting, not by a hash table. Corner c = 3f + k
// of face f stands for its edge from v[k] to v[k+1]. The corners are put in
// buckets by the lower point of their edge (a counting sort), each bucket is
// sorted by the higher point, and a run of equal edges is one edge: its
// corners pair up when there are two, else the edge is open or crowded.
constexpr std::uint32_t open_edge = 0xffffffffu;     // no other face along it
constexpr std::uint32_t crowded_edge = 0xfffffffeu;  // three or more faces along it: useless for telling windings

// Faces between two progress reports.
constexpr std::size_t faces_per_report = std::size_t{1} << 16;

std::uint32_t edge_start(const Mesh& mesh, std::uint32_t corner) { return mesh.faces[corner / 3].v[corner % 3]; }

std::uint32_t edge_end(const Mesh& mesh, std::uint32_t corner) { return mesh.faces[corner / 3].v[(corner % 3 + 1) % 3]; }

// True when the corner's edge runs from the lower point number to the higher.
bool runs_forward(const Mesh& mesh, std::uint32_t corner) { return edge_start(mesh, corner) < edge_end(mesh, corner); }

// The corners by the lower point of their edge, each as (higher point << 32 | corner).
std::vector<std::uint64_t> corners_by_lower_point(const Mesh& mesh, std::vector<std::uint32_t>& bucket_start) {
    const std::uint32_t corners = static_cast<std::uint32_t>(3 * mesh.faces.size());
    bucket_start.assign(point_count(mesh) + 1, 0);
    for (std::uint32_t c = 0; c < corners; ++c) ++bucket_start[std::min(edge_start(mesh, c), edge_end(mesh, c)) + 1];
    for (std::size_t p = 1; p < bucket_start.size(); ++p) bucket_start[p] += bucket_start[p - 1];
    std::vector<std::uint32_t> fill(bucket_start.begin(), bucket_start.end() - 1);
    std::vector<std::uint64_t> entries(corners);
    for (std::uint32_t c = 0; c < corners; ++c) {
        const std::uint32_t a = edge_start(mesh, c), b = edge_end(mesh, c);
        entries[fill[std::min(a, b)]++] = std::uint64_t{std::max(a, b)} << 32 | c;
    }
    return entries;
}

// Pairs the corners of one bucket's runs of equal edges.
void pair_bucket(std::uint64_t* begin, std::uint64_t* end, std::vector<std::uint32_t>& partner, OrientStats& stats) {
    // By the higher point, then by corner: the faces in the file's order. A
    // bucket holds a handful of edges, where sorting by insertion is quickest.
    if (end - begin > 16) {
        std::sort(begin, end);
    } else {
        for (std::uint64_t* i = begin + 1; i < end; ++i)
            for (std::uint64_t* j = i; j != begin && j[-1] > *j; --j) std::swap(j[-1], *j);
    }
    for (std::uint64_t* run = begin; run != end;) {
        std::uint64_t* next = run + 1;
        while (next != end && (*next >> 32) == (*run >> 32)) ++next;
        const std::uint32_t first = static_cast<std::uint32_t>(*run);
        if (next - run == 1) {
            partner[first] = open_edge;
            ++stats.open_edges;
        } else if (next - run == 2) {
            const std::uint32_t second = static_cast<std::uint32_t>(run[1]);
            partner[first] = second;
            partner[second] = first;
        } else {
            for (std::uint64_t* e = run; e != next; ++e) partner[static_cast<std::uint32_t>(*e)] = crowded_edge;
            ++stats.crowded_edges;
        }
        run = next;
    }
}

// For each corner, the corner of the other face along its edge, or
// open_edge or crowded_edge; counts the open and crowded edges.
std::vector<std::uint32_t> pair_corners(const Mesh& mesh, OrientStats& stats) {
    std::vector<std::uint32_t> bucket_start;
    std::vector<std::uint64_t> entries = corners_by_lower_point(mesh, bucket_start);
    progress_at(0.3);
    std::vector<std::uint32_t> partner(entries.size());
    for (std::size_t p = 0; p + 1 < bucket_start.size(); ++p)
        pair_bucket(entries.data() + bucket_start[p], entries.data() + bucket_start[p + 1], partner, stats);
    progress_at(0.5);
    return partner;
}

// Walks the part that holds seed across edges shared by exactly two faces,
// choosing each face's flip so that neighbours run their common edge in
// opposite directions; members gets the part's faces. Returns false when the
// part cannot be made consistent.
bool spread_winding(const Mesh& mesh, const std::vector<std::uint32_t>& partner, std::uint32_t seed,
                    std::vector<int>& part_of, int part, std::vector<bool>& flip, std::vector<std::uint32_t>& members) {
    bool consistent = true;
    members.assign(1, seed);  // the faces still to look at are the tail of it
    part_of[seed] = part;
    for (std::size_t next = 0; next < members.size(); ++next) {
        const std::uint32_t f = members[next];
        for (std::uint32_t c = 3 * f; c < 3 * f + 3; ++c) {
            const std::uint32_t other = partner[c];
            if (other == open_edge || other == crowded_edge) continue;
            const std::uint32_t g = other / 3;
            const bool my_direction = runs_forward(mesh, c) != flip[f];
            if (part_of[g] < 0) {
                flip[g] = runs_forward(mesh, other) == my_direction;
                part_of[g] = part;
                members.push_back(g);
            } else if ((runs_forward(mesh, other) != flip[g]) == my_direction) {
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
    const std::vector<std::uint32_t> partner = pair_corners(mesh, stats);
    std::vector<int> part_of(mesh.faces.size(), -1);
    std::vector<bool> flip(mesh.faces.size(), false);
    std::vector<std::uint32_t> members;
    std::size_t done = 0, next_report = faces_per_report;
    for (std::uint32_t seed = 0; seed < mesh.faces.size(); ++seed) {
        if (part_of[seed] >= 0) continue;
        if (!spread_winding(mesh, partner, seed, part_of, static_cast<int>(stats.parts), flip, members)) ++stats.twisted_parts;
        turn_outward(mesh, members, flip);
        ++stats.parts;
        done += members.size();
        if (done >= next_report) {
            progress_at(0.5 + 0.5 * static_cast<double>(done) / static_cast<double>(mesh.faces.size()));
            next_report = done + faces_per_report;
        }
    }
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        if (!flip[f]) continue;
        std::swap(mesh.faces[f].v[1], mesh.faces[f].v[2]);
        ++stats.flipped_faces;
    }
    return stats;
}
