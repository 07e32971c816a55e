// What the simplifier's files share.
#pragma once

#include <cstdint>
#include <vector>

#include "import.h"

// Each point's part: points joined by faces, directly or through others,
// share one. Parts are numbered from 0 in the order of their first faces;
// count is set to how many there are.
std::vector<std::uint32_t> point_parts(const Mesh& mesh, std::size_t& count);

// The largest side of each part's bounding box (part as point_parts gives).
std::vector<float> part_extents(const Mesh& mesh, const std::vector<std::uint32_t>& part, std::size_t count);

// The mesh with points closer than about cell (in file units) joined: each
// face names the first point of its corners' cells, and faces left without
// area go. The points stay as they were, numbers and all, so what is
// simplified from it is in the mesh's own numbers.
Mesh join_near_points(const Mesh& mesh, float cell);

// One connected part of a mesh with its own point numbers, so that
// simplifying it costs what the part holds, not what the whole mesh does.
struct PartMesh {
    std::vector<std::uint32_t> points;   // the mesh's number of each of the part's points
    std::vector<float> xyz;              // those points' coordinates
    std::vector<std::uint32_t> source;   // the part's triangles as they came, three numbers a face
    std::vector<std::uint32_t> current;  // its triangles as simplified
    float extent = 0.0f;                 // the largest side of its bounding box, in file units
    float scale = 0.0f;                  // meshoptimizer's extent of it, in file units
    float error = 0.0f;                  // deviation of current, in file units
};

inline std::size_t source_faces(const PartMesh& part) { return part.source.size() / 3; }
inline std::size_t current_faces(const PartMesh& part) { return part.current.size() / 3; }

// The mesh's parts, in the order of their first faces, each face's corners
// in the order the face had them.
std::vector<PartMesh> split_parts(const Mesh& mesh);

// The current triangles of the parts in the mesh's point numbers, part by
// part.
std::vector<std::uint32_t> gather_parts(const std::vector<PartMesh>& parts);

// The parts simplified each on its own to at most target faces in all (see
// simplify_budget.cpp); returns the triangles in the mesh's point numbers,
// more than target faces only when even that failed. Counts the parts left
// out in stats, and sets its error.
std::vector<std::uint32_t> simplify_by_parts(const Mesh& mesh, std::size_t target, SimplifyStats& stats);
