// Simplifying a mesh part by part, when simplifying it whole fails it.
//
// Simplified whole, a mesh of many parts can stall above the count (every
// closed part keeps some faces, every open one its borders) while other
// parts collapse into nothing: a long thin rod or a flat plate deviates
// little from a line or a plane. Part by part, each part keeps a few faces
// at the least, all are held to one deviation relative to the whole mesh
// (as the simplifier of the whole would hold them), and where the parts at
// their simplest would still take too much of the count, the smallest are
// left out.
#include <algorithm>
#include <cmath>

#include <meshoptimizer.h>

#include "simplify.h"

namespace {

// The fewest faces a part is brought down to (unless it has fewer).
constexpr std::size_t least_part_faces = 8;

// The share of the count the parts may take at their simplest; beyond it
// the smallest are left out, so that the others keep some detail.
constexpr double simplest_share = 0.5;

// Parts at least this share of the largest part's size are never left out.
constexpr float kept_share = 0.5f;

// The deviation steps, relative to the whole mesh's extent: a tenth of a
// per mille, doubling, up to over the whole extent.
constexpr float first_error = 1.0e-4f;
constexpr int error_steps = 15;

float step_error(int step) { return std::ldexp(first_error, step); }

// The part from its source to at most target faces, or until its deviation
// would pass error times whole (the whole mesh's extent).
void simplify_part(PartMesh& part, std::size_t target, float error, float whole) {
    const float relative = part.scale > 0.0f ? error * whole / part.scale : error;
    std::vector<std::uint32_t> out(part.source.size());
    float reached = 0.0f;
    const std::size_t kept =
        meshopt_simplify(out.data(), part.source.data(), part.source.size(), part.xyz.data(), part.points.size(),
                         3 * sizeof(float), 3 * std::min(target, source_faces(part)), relative, 0, &reached);
    out.resize(kept);
    part.current = std::move(out);
    part.error = reached * part.scale;
}

// Every part simplified as far as the step's deviation lets it; returns
// the faces of all.
std::size_t simplify_all(std::vector<PartMesh>& parts, int step, float whole) {
    std::size_t total = 0;
    for (PartMesh& part : parts) {
        simplify_part(part, least_part_faces, step_error(step), whole);
        total += current_faces(part);
    }
    return total;
}

std::vector<std::size_t> counts(const std::vector<PartMesh>& parts) {
    std::vector<std::size_t> faces;
    for (const PartMesh& part : parts) faces.push_back(current_faces(part));
    return faces;
}

std::size_t total_faces(const std::vector<PartMesh>& parts) {
    std::size_t total = 0;
    for (const PartMesh& part : parts) total += current_faces(part);
    return total;
}

// With every part at its simplest, the smallest parts are left out, one
// after another, until the rest take at most room faces, but a part half
// the size of the largest or more stays (the model's shape is theirs)
// unless the rest would still take more than the whole target; the
// largest part always stays.
void leave_out_smallest(std::vector<PartMesh>& parts, double room, std::size_t target, SimplifyStats& stats) {
    std::size_t total = total_faces(parts);
    std::vector<std::size_t> order(parts.size());
    for (std::size_t p = 0; p < order.size(); ++p) order[p] = p;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return parts[a].extent < parts[b].extent; });
    const float kept_size = order.empty() ? 0.0f : kept_share * parts[order.back()].extent;
    std::vector<bool> out(parts.size(), false);
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        const bool large = parts[order[i]].extent >= kept_size;
        if (static_cast<double>(total) <= room || (large && total <= target)) break;
        out[order[i]] = true;
        total -= current_faces(parts[order[i]]);
        ++stats.dropped_parts;
    }
    std::vector<PartMesh> kept;
    for (std::size_t p = 0; p < parts.size(); ++p)
        if (!out[p]) kept.push_back(std::move(parts[p]));
    parts = std::move(kept);
}

// Between two steps, the first above target and the second within it: each
// part simplified once more, to the same share of the way from what it had
// at the first step to what it had at the second, so that the total is
// target. Should some part fall short, the second step's faces are taken.
void settle_between(std::vector<PartMesh>& parts, const std::vector<std::size_t>& above,
                    const std::vector<std::size_t>& within, std::size_t target, int step, float whole) {
    std::size_t sum_above = 0, sum_within = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        sum_above += above[p];
        sum_within += within[p];
    }
    if (sum_above <= target) return;
    const double share = static_cast<double>(sum_above - target) / static_cast<double>(sum_above - sum_within);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const double cut = std::ceil(std::min(share, 1.0) * static_cast<double>(above[p] - within[p]));
        simplify_part(parts[p], above[p] - static_cast<std::size_t>(cut), step_error(step), whole);
    }
    if (total_faces(parts) > target) simplify_all(parts, step, whole);
}

// The deviation of the parts as the mesh's, relative to its extent.
void finish_stats(const std::vector<PartMesh>& parts, float whole, SimplifyStats& stats) {
    float error = 0.0f;
    for (const PartMesh& part : parts) error = std::max(error, part.error);
    stats.error = whole > 0.0f ? error / whole : 0.0f;
}

}  // namespace

// The step is found by halving the range of steps, as the counts fall
// while the step grows; the parts are then settled between the last step
// above the target and the first within it.
std::vector<std::uint32_t> simplify_by_parts(const Mesh& mesh, std::size_t target, SimplifyStats& stats) {
    const float whole = meshopt_simplifyScale(mesh.xyz.data(), point_count(mesh), 3 * sizeof(float));
    std::vector<PartMesh> parts = split_parts(mesh);
    int below = -1, within = error_steps - 1;
    simplify_all(parts, within, whole);
    leave_out_smallest(parts, simplest_share * static_cast<double>(target), target, stats);
    finish_stats(parts, whole, stats);
    if (total_faces(parts) > target) return gather_parts(parts);  // the caller simplifies it loosely
    std::vector<std::size_t> within_counts = counts(parts), above_counts;
    for (const PartMesh& part : parts) above_counts.push_back(source_faces(part));
    while (within - below > 1) {
        const int middle = (below + within) / 2;
        const bool fits = simplify_all(parts, middle, whole) <= target;
        (fits ? within : below) = middle;
        (fits ? within_counts : above_counts) = counts(parts);
    }
    settle_between(parts, above_counts, within_counts, target, within, whole);
    finish_stats(parts, whole, stats);
    return gather_parts(parts);
}
