// Joining identical points, and dropping what a scene file cannot use.
//
// Identical points are found by sorting, not by a hash table: the points'
// numbers are radix-sorted by a 32-bit hash of their coordinates' bits, so
// identical points end up side by side, still in the order of their numbers
// (the sort is stable); a run of equal hashes is then split by the
// coordinates themselves. That is a few sequential passes over the points
// where a table would jump around memory for every one of them.
#include <algorithm>
#include <cstring>

#include "import.h"

namespace {

// Points between two progress reports.
constexpr std::size_t points_per_report = std::size_t{1} << 16;

// A point's three coordinates as bits: equal bits are equal floats, since
// read_model never stores -0 or NaN.
struct PointKey {
    std::uint32_t bits[3];
};

bool operator==(const PointKey& a, const PointKey& b) { return std::memcmp(a.bits, b.bits, sizeof a.bits) == 0; }

bool operator<(const PointKey& a, const PointKey& b) { return std::memcmp(a.bits, b.bits, sizeof a.bits) < 0; }

PointKey key_of(const Mesh& mesh, std::uint32_t point) {
    PointKey key;
    std::memcpy(key.bits, &mesh.xyz[3 * static_cast<std::size_t>(point)], sizeof key.bits);
    return key;
}

std::uint32_t hash_of(const PointKey& key) {
    std::uint64_t h = key.bits[0] * 0x9e3779b97f4a7c15ull;
    h = (h ^ key.bits[1]) * 0xc2b2ae3d27d4eb4full;
    h = (h ^ key.bits[2]) * 0x165667b19e3779f9ull;
    return static_cast<std::uint32_t>(h >> 32);
}

// Sorts the records (hash in the high 32 bits, point number in the low) by
// their hash, stably: three passes of 11, 11 and 10 bits.
void radix_sort_by_hash(std::vector<std::uint64_t>& records, double progress_from, double progress_to) {
    std::vector<std::uint64_t> other(records.size());
    constexpr int shifts[3] = {32, 43, 54};
    for (int pass = 0; pass < 3; ++pass) {
        const int shift = shifts[pass];
        std::vector<std::size_t> start(2049, 0);
        for (std::uint64_t r : records) ++start[((r >> shift) & 2047) + 1];
        for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
        for (std::uint64_t r : records) other[start[(r >> shift) & 2047]++] = r;
        records.swap(other);
        progress_at(progress_from + (progress_to - progress_from) * (pass + 1) / 3.0);
    }
}

// Sets first[] for one run of points with equal hashes, in the order of
// their numbers: each takes the number of the first point with its
// coordinates. A long run (many copies of one point, or hashes that
// collide) is sorted by the coordinates instead of scanned.
void split_run(const Mesh& mesh, const std::uint64_t* run, std::size_t length, std::vector<std::uint32_t>& first,
               WeldStats& stats) {
    constexpr std::size_t scan_limit = 16;
    if (length <= scan_limit) {
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint32_t p = static_cast<std::uint32_t>(run[i]);
            first[p] = p;
            for (std::size_t j = 0; j < i; ++j) {
                const std::uint32_t q = static_cast<std::uint32_t>(run[j]);
                if (first[q] == q && key_of(mesh, q) == key_of(mesh, p)) {
                    first[p] = q;
                    ++stats.joined;
                    break;
                }
            }
        }
        return;
    }
    std::vector<std::uint32_t> points(length);
    for (std::size_t i = 0; i < length; ++i) points[i] = static_cast<std::uint32_t>(run[i]);
    std::sort(points.begin(), points.end(), [&](std::uint32_t a, std::uint32_t b) {
        const PointKey ka = key_of(mesh, a), kb = key_of(mesh, b);
        return ka == kb ? a < b : ka < kb;
    });
    for (std::size_t i = 0; i < length; ++i) {
        const bool repeat = i > 0 && key_of(mesh, points[i]) == key_of(mesh, points[i - 1]);
        first[points[i]] = repeat ? first[points[i - 1]] : points[i];
        if (repeat) ++stats.joined;
    }
}

// For each point, the first point with the same coordinates.
std::vector<std::uint32_t> first_of_each_position(const Mesh& mesh, WeldStats& stats) {
    const std::size_t count = point_count(mesh);
    std::vector<std::uint64_t> records(count);
    for (std::uint32_t p = 0; p < count; ++p) records[p] = std::uint64_t{hash_of(key_of(mesh, p))} << 32 | p;
    progress_at(0.1);
    radix_sort_by_hash(records, 0.1, 0.6);
    std::vector<std::uint32_t> first(count);
    for (std::size_t at = 0, next_report = points_per_report; at < count;) {
        std::size_t end = at + 1;
        while (end < count && (records[end] >> 32) == (records[at] >> 32)) ++end;
        split_run(mesh, &records[at], end - at, first, stats);
        at = end;
        if (at >= next_report) {
            progress_at(0.6 + 0.2 * static_cast<double>(at) / static_cast<double>(count));
            next_report = at + points_per_report;
        }
    }
    return first;
}

}  // namespace

WeldStats weld_points(Mesh& mesh) {
    WeldStats stats;
    std::vector<std::uint32_t> first = first_of_each_position(mesh, stats);
    const std::size_t before = first.size();
    progress_at(0.8);
    std::vector<float> kept_xyz;
    stats.degenerate = compact_points(mesh.faces, mesh.xyz, first, kept_xyz);
    mesh.xyz = std::move(kept_xyz);
    stats.unused = before - stats.joined - point_count(mesh);
    return stats;
}

std::size_t compact_points(std::vector<Face>& faces, const std::vector<float>& xyz,
                           const std::vector<std::uint32_t>& renumber, std::vector<float>& kept_xyz) {
    constexpr std::uint32_t unset = 0xffffffffu;
    const std::size_t points = xyz.size() / 3;
    std::vector<std::uint32_t> number(points, unset);  // the new number of each point kept
    std::size_t kept_points = points;
    if (!renumber.empty()) {
        kept_points = 0;
        for (std::size_t p = 0; p < points; ++p) kept_points += renumber[p] == p;
    }
    kept_xyz.clear();
    kept_xyz.reserve(3 * std::min(kept_points, 3 * faces.size()));  // growing would hold two copies for a moment
    std::size_t kept = 0, degenerate = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        Face f = faces[i];
        if (!renumber.empty())
            for (std::uint32_t& v : f.v) v = renumber[v];
        // A face naming a point twice has no area: it can neither show nor
        // close the surface.
        if (f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[0] == f.v[2]) {
            ++degenerate;
            continue;
        }
        for (std::uint32_t& v : f.v) {
            if (number[v] == unset) {
                number[v] = static_cast<std::uint32_t>(kept_xyz.size() / 3);
                kept_xyz.insert(kept_xyz.end(), &xyz[3 * static_cast<std::size_t>(v)], &xyz[3 * static_cast<std::size_t>(v)] + 3);
            }
            v = number[v];
        }
        faces[kept++] = f;  // never ahead of the face being read
    }
    faces.resize(kept);
    faces.shrink_to_fit();
    return degenerate;
}
