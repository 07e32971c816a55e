// Joining identical points, and dropping what a scene file cannot use.
//
// Identical points are found by sorting, not by a hash table: one counting
// sort puts every point, with its coordinates, into a bucket chosen by a
// hash of them, so identical points end up side by side, still in the order
// of their numbers (the sort is stable); each bucket, a handful of points
// on average, is then split by the coordinates themselves. That is a few
// sequential passes over the points where a table would jump around memory
// for every one of them.
#include <algorithm>
#include <cstring>

#include "import.h"

namespace {

// Buckets between two progress reports.
constexpr std::size_t buckets_per_report = std::size_t{1} << 16;

// Points per bucket, on average, when every point is different.
constexpr std::size_t points_per_bucket = 4;

// A point's three coordinates as bits: equal bits are equal floats, since
// read_model never stores -0 or NaN; and the point's number.
struct PointKey {
    std::uint32_t bits[3];
    std::uint32_t point;
};

bool same_place(const PointKey& a, const PointKey& b) {
    return a.bits[0] == b.bits[0] && a.bits[1] == b.bits[1] && a.bits[2] == b.bits[2];
}

PointKey key_of(const Mesh& mesh, std::uint32_t point) {
    PointKey key;
    std::memcpy(key.bits, &mesh.xyz[3 * static_cast<std::size_t>(point)], sizeof key.bits);
    key.point = point;
    return key;
}

std::uint64_t hash_of(const PointKey& key) {
    std::uint64_t h = key.bits[0] * 0x9e3779b97f4a7c15ull;
    h = (h ^ key.bits[1]) * 0xc2b2ae3d27d4eb4full;
    h = (h ^ key.bits[2]) * 0x165667b19e3779f9ull;
    return h ^ (h >> 29);
}

// The points with their coordinates, grouped by bucket (the bucket's keys
// from start[b] to start[b + 1]), in the order of their numbers within one.
std::vector<PointKey> bucket_points(const Mesh& mesh, int bits, std::vector<std::uint32_t>& start) {
    const std::uint32_t count = static_cast<std::uint32_t>(point_count(mesh));
    const int shift = 64 - bits;
    start.assign((std::size_t{1} << bits) + 1, 0);
    for (std::uint32_t p = 0; p < count; ++p) ++start[(hash_of(key_of(mesh, p)) >> shift) + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    progress_at(0.2);
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    std::vector<PointKey> keys(count);
    for (std::uint32_t p = 0; p < count; ++p) {
        const PointKey key = key_of(mesh, p);
        keys[fill[hash_of(key) >> shift]++] = key;
    }
    progress_at(0.5);
    return keys;
}

// Sets first[] for one bucket's points: each takes the number of the first
// point with its coordinates. The points are compared with the first of
// each place found so far; a bucket with many places (hashes that collide)
// is sorted by the coordinates instead.
void split_bucket(PointKey* begin, PointKey* end, std::vector<std::uint32_t>& first, WeldStats& stats) {
    constexpr std::size_t scan_limit = 16;
    PointKey* places = begin;  // the first of each place are moved to the front, in order
    for (PointKey* k = begin; k != end; ++k) {
        PointKey* match = places;
        for (PointKey* p = begin; p != places; ++p)
            if (same_place(*p, *k)) {
                match = p;
                break;
            }
        if (match != places) {
            first[k->point] = match->point;
            ++stats.joined;
            continue;
        }
        first[k->point] = k->point;
        *places++ = *k;
        if (static_cast<std::size_t>(places - begin) > scan_limit && k + 1 != end) {
            std::sort(begin, end, [](const PointKey& a, const PointKey& b) {
                return std::memcmp(a.bits, b.bits, sizeof a.bits) < 0 ||
                       (same_place(a, b) && a.point < b.point);
            });
            for (PointKey* q = begin + 1; q != end; ++q) {
                if (!same_place(*q, q[-1])) continue;
                if (first[q->point] == q->point) ++stats.joined;
                first[q->point] = first[q[-1].point];
            }
            return;
        }
    }
}

// For each point, the first point with the same coordinates.
std::vector<std::uint32_t> first_of_each_position(const Mesh& mesh, WeldStats& stats) {
    const std::size_t count = point_count(mesh);
    int bits = 1;
    while (bits < 31 && (std::size_t{1} << bits) * points_per_bucket < count) ++bits;
    std::vector<std::uint32_t> start;
    std::vector<PointKey> keys = bucket_points(mesh, bits, start);
    std::vector<std::uint32_t> first(count);
    for (std::size_t b = 0; b + 1 < start.size(); ++b) {
        split_bucket(keys.data() + start[b], keys.data() + start[b + 1], first, stats);
        if (b % buckets_per_report == 0) progress_at(0.5 + 0.3 * static_cast<double>(b) / static_cast<double>(start.size()));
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
