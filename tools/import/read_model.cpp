// Reading a mesh file through Assimp into one merged mesh in scene axes.
#include <cmath>
#include <cstring>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/ProgressHandler.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "import.h"
#include "reading.h"

namespace {

// Triangles only. No joining here: weld_points joins points by position
// alone across all meshes, and the library's own join (which also compares
// normals and the like) would only cost time and memory before it. The step
// runs after check_meshes, as it would read past a mesh's points otherwise.
// (Assimp's own validation step is stricter: it refuses a whole file for one
// empty mesh in it.)
constexpr unsigned int import_steps = aiProcess_Triangulate;

// An affine transform in double precision: rows of [rotation-scale | offset].
struct Transform {
    double m[3][4];
};

constexpr Transform identity_transform = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

// parent followed by a node's own matrix (Assimp's matrices act on columns).
Transform compose(const Transform& parent, const aiMatrix4x4& local) {
    const double l[3][4] = {{local.a1, local.a2, local.a3, local.a4},
                            {local.b1, local.b2, local.b3, local.b4},
                            {local.c1, local.c2, local.c3, local.c4}};
    Transform out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            double sum = c == 3 ? parent.m[r][3] : 0.0;
            for (int k = 0; k < 3; ++k) sum += parent.m[r][k] * l[k][c];
            out.m[r][c] = sum;
        }
    }
    return out;
}

// A mirroring transform reverses every face's winding; undoing that keeps the
// file's notion of front for parts whose outside cannot be told by volume.
bool mirrors(const Transform& t) {
    const auto& m = t.m;
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                 m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    return det < 0.0;
}

// The file's y grows upward, the screen's downward: y is negated. A zero
// stays +0 so that welding and the written text never see -0.
float scene_coordinate(double value, bool negate) {
    float f = static_cast<float>(negate ? -value : value);
    return f == 0.0f ? 0.0f : f;
}

// Reflectance of a material: the luminance of its diffuse (or base) colour,
// 1 for Assimp's stand-in material of files that have none.
float material_reflectance(const aiMaterial* material) {
    if (material == nullptr) return default_reflectance;
    aiString name;
    if (material->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && std::strcmp(name.C_Str(), AI_DEFAULT_MATERIAL_NAME) == 0)
        return default_reflectance;
    aiColor4D colour;
    if (aiGetMaterialColor(material, AI_MATKEY_COLOR_DIFFUSE, &colour) == AI_SUCCESS ||
        aiGetMaterialColor(material, AI_MATKEY_BASE_COLOR, &colour) == AI_SUCCESS)
        return diffuse_luminance(colour.r, colour.g, colour.b);
    return default_reflectance;
}

// Some readers pass a face's point numbers on unchecked, and some leave
// holes (null pointers) where a mesh or its arrays should be.
std::string check_meshes(const aiScene& file) {
    if (file.mNumMeshes > 0 && file.mMeshes == nullptr) return "the file's mesh list is missing";
    for (unsigned int m = 0; m < file.mNumMeshes; ++m) {
        const aiMesh* mesh = file.mMeshes[m];
        if (mesh == nullptr || (mesh->mNumVertices > 0 && mesh->mVertices == nullptr) ||
            (mesh->mNumFaces > 0 && mesh->mFaces == nullptr))
            return "a mesh of the file is incomplete";
        for (unsigned int f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices > 0 && face.mIndices == nullptr) return "a mesh of the file is incomplete";
            for (unsigned int k = 0; k < face.mNumIndices; ++k)
                if (face.mIndices[k] >= mesh->mNumVertices) return "a face names a point the mesh does not have";
        }
    }
    return "";
}

// The library's share of the reading; merging the meshes is the rest.
constexpr double library_share = 0.9;

// Passes the import library's percentage on, as the share of the reading.
// (The library reports 0..0.5 while it parses the file, 0.5..1 while it
// post-processes; readers that report nothing jump from 0 to the end.)
struct LibraryProgress : Assimp::ProgressHandler {
    const ReadingMarks* marks;
    explicit LibraryProgress(const ReadingMarks* m) : marks(m) {}
    bool Update(float percentage) override {
        if (percentage >= 0.0f && marks->progress != nullptr)
            marks->progress(marks->context, library_share * std::fmin(1.0, static_cast<double>(percentage)));
        return true;
    }
};

// The merging of the file's mesh instances into one mesh.
struct Merge {
    const aiScene& file;
    Mesh& out;
    ReadStats& stats;
    const ReadingMarks* marks;     // nullptr: nobody is told
    std::size_t total_points = 0;  // of every instance, counted before the merge
    std::size_t done_points = 0;   // of the instances merged so far
};

// Points between two progress reports of the merge.
constexpr unsigned int points_per_report = 1u << 16;

void report_merge(const Merge& merge, std::size_t points) {
    if (merge.marks == nullptr || merge.marks->progress == nullptr || merge.total_points == 0) return;
    const double share = static_cast<double>(merge.done_points + points) / static_cast<double>(merge.total_points);
    merge.marks->progress(merge.marks->context, library_share + (1.0 - library_share) * share);
}

// Appends the points of one instance of mesh, placed by transform.
std::string append_points(Merge& merge, const aiMesh& mesh, const Transform& t) {
    for (unsigned int i = 0; i < mesh.mNumVertices; ++i) {
        const aiVector3D& p = mesh.mVertices[i];
        for (int r = 0; r < 3; ++r) {
            double value = t.m[r][0] * p.x + t.m[r][1] * p.y + t.m[r][2] * p.z + t.m[r][3];
            float coordinate = scene_coordinate(value, r == 1);
            if (!std::isfinite(coordinate)) return "a point has a coordinate that is not a finite number";
            merge.out.xyz.push_back(coordinate);
        }
        if ((i + 1) % points_per_report == 0) report_merge(merge, i + 1);
    }
    return "";
}

// Appends one instance of mesh, placed by transform. Returns "" or the reason.
std::string append_mesh(Merge& merge, const aiMesh& mesh, const Transform& t) {
    const std::uint32_t base = static_cast<std::uint32_t>(point_count(merge.out));
    std::string why = append_points(merge, mesh, t);
    if (!why.empty()) return why;
    const aiScene& file = merge.file;
    const aiMaterial* material = mesh.mMaterialIndex < file.mNumMaterials ? file.mMaterials[mesh.mMaterialIndex] : nullptr;
    const float reflectance = material_reflectance(material);
    const bool flip = mirrors(t);
    for (unsigned int i = 0; i < mesh.mNumFaces; ++i) {
        const aiFace& face = mesh.mFaces[i];
        if (face.mNumIndices != 3) {
            ++merge.stats.skipped;
            continue;
        }
        Face f = {{base + face.mIndices[0], base + face.mIndices[flip ? 2 : 1], base + face.mIndices[flip ? 1 : 2]},
                  reflectance};
        merge.out.faces.push_back(f);
        ++merge.stats.triangles;
    }
    ++merge.stats.meshes;
    merge.stats.points += mesh.mNumVertices;
    merge.done_points += mesh.mNumVertices;
    report_merge(merge, 0);
    return "";
}

// A node still to visit, with the transform of everything above it.
struct PendingNode {
    const aiNode* node;
    Transform parent;
};

// Calls visit(mesh, transform) on every mesh instance below root, root
// included, parents before children and children in the file's order, until
// it returns a reason. The tree is walked with a list of nodes still to
// visit, as files nest nodes thousands deep; a missing child is skipped.
template <typename Visit>
std::string visit_tree(const aiScene& file, const aiNode& root, Visit visit) {
    std::vector<PendingNode> pending = {{&root, identity_transform}};
    while (!pending.empty()) {
        const PendingNode next = pending.back();
        pending.pop_back();
        const aiNode& node = *next.node;
        const Transform t = compose(next.parent, node.mTransformation);
        for (unsigned int i = 0; node.mMeshes != nullptr && i < node.mNumMeshes; ++i) {
            if (node.mMeshes[i] >= file.mNumMeshes) continue;
            std::string why = visit(*file.mMeshes[node.mMeshes[i]], t);
            if (!why.empty()) return why;
        }
        for (unsigned int i = node.mChildren != nullptr ? node.mNumChildren : 0; i-- > 0;)
            if (node.mChildren[i] != nullptr) pending.push_back({node.mChildren[i], t});
    }
    return "";
}

// Appends the meshes of root and of everything below it, into storage
// reserved for all of them at once (growing a vector of millions of points
// would hold it twice for a moment).
std::string append_tree(Merge& merge, const aiNode& root) {
    std::size_t faces = 0;
    visit_tree(merge.file, root, [&](const aiMesh& mesh, const Transform&) {
        merge.total_points += mesh.mNumVertices;
        faces += mesh.mNumFaces;
        return std::string();
    });
    merge.out.xyz.reserve(3 * merge.total_points);
    merge.out.faces.reserve(faces);
    return visit_tree(merge.file, root, [&](const aiMesh& mesh, const Transform& t) { return append_mesh(merge, mesh, t); });
}

}  // namespace

std::string read_model_marked(const std::string& path, Mesh& mesh, ReadStats& stats, const ReadingMarks* marks) {
    mesh = Mesh{};
    stats = ReadStats{};
    // Assimp's own message for a missing file names no cause; ask first.
    std::string why = check_regular_file(path);
    if (!why.empty()) return why;
    std::string refusal;
    Assimp::Importer importer;
    importer.SetIOHandler(confined_io_system(path, refusal));
    if (marks != nullptr && marks->progress != nullptr) importer.SetProgressHandler(new LibraryProgress(marks));
    const aiScene* file = importer.ReadFile(path, 0);
    // A refused reference decides, whatever the library made of its absence.
    if (!refusal.empty()) return refusal;
    if (file == nullptr) return importer.GetErrorString();
    why = check_meshes(*file);
    if (!why.empty()) return why;
    file = importer.ApplyPostProcessing(import_steps);
    if (!refusal.empty()) return refusal;
    if (file == nullptr) return importer.GetErrorString();
    if (marks != nullptr && marks->library_done != nullptr) marks->library_done(marks->context);
    if (file->mRootNode == nullptr) return "the file holds no meshes";
    Merge merge = {*file, mesh, stats, marks};
    why = append_tree(merge, *file->mRootNode);
    if (!why.empty()) return why;
    if (mesh.faces.empty()) return "the file holds no triangles";
    return "";
}

std::string read_model(const std::string& path, Mesh& mesh, ReadStats& stats) {
    return read_model_marked(path, mesh, stats, nullptr);
}
