// Reading a mesh file through Assimp into one merged mesh in scene axes.
#include <cmath>
#include <cstring>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "import.h"
#include "reading.h"

namespace {

// Triangles only, with the file's own vertex sharing kept where it is exact;
// weld_points then joins by position alone across meshes. They run after
// check_meshes, as both would read past a mesh's points otherwise.
// (Assimp's own validation step is stricter: it refuses a whole file for one
// empty mesh in it.)
constexpr unsigned int import_steps = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices;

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

// Appends one instance of mesh, placed by transform. Returns "" or the reason.
std::string append_mesh(const aiScene& file, const aiMesh& mesh, const Transform& t, Mesh& out, ReadStats& stats) {
    const std::uint32_t base = static_cast<std::uint32_t>(point_count(out));
    for (unsigned int i = 0; i < mesh.mNumVertices; ++i) {
        const aiVector3D& p = mesh.mVertices[i];
        for (int r = 0; r < 3; ++r) {
            double value = t.m[r][0] * p.x + t.m[r][1] * p.y + t.m[r][2] * p.z + t.m[r][3];
            float coordinate = scene_coordinate(value, r == 1);
            if (!std::isfinite(coordinate)) return "a point has a coordinate that is not a finite number";
            out.xyz.push_back(coordinate);
        }
    }
    const aiMaterial* material = mesh.mMaterialIndex < file.mNumMaterials ? file.mMaterials[mesh.mMaterialIndex] : nullptr;
    const float reflectance = material_reflectance(material);
    const bool flip = mirrors(t);
    for (unsigned int i = 0; i < mesh.mNumFaces; ++i) {
        const aiFace& face = mesh.mFaces[i];
        if (face.mNumIndices != 3) {
            ++stats.skipped;
            continue;
        }
        Face f = {{base + face.mIndices[0], base + face.mIndices[flip ? 2 : 1], base + face.mIndices[flip ? 1 : 2]},
                  reflectance};
        out.faces.push_back(f);
        ++stats.triangles;
    }
    ++stats.meshes;
    stats.points += mesh.mNumVertices;
    return "";
}

// A node still to visit, with the transform of everything above it.
struct PendingNode {
    const aiNode* node;
    Transform parent;
};

// Appends the meshes of root and of everything below it, parents before
// children and children in the file's order. The tree is walked with a list
// of nodes still to visit, as files nest nodes thousands deep; a missing
// child is skipped.
std::string append_tree(const aiScene& file, const aiNode& root, Mesh& out, ReadStats& stats) {
    std::vector<PendingNode> pending = {{&root, identity_transform}};
    while (!pending.empty()) {
        const PendingNode next = pending.back();
        pending.pop_back();
        const aiNode& node = *next.node;
        const Transform t = compose(next.parent, node.mTransformation);
        for (unsigned int i = 0; node.mMeshes != nullptr && i < node.mNumMeshes; ++i) {
            if (node.mMeshes[i] >= file.mNumMeshes) continue;
            std::string why = append_mesh(file, *file.mMeshes[node.mMeshes[i]], t, out, stats);
            if (!why.empty()) return why;
        }
        for (unsigned int i = node.mChildren != nullptr ? node.mNumChildren : 0; i-- > 0;)
            if (node.mChildren[i] != nullptr) pending.push_back({node.mChildren[i], t});
    }
    return "";
}

}  // namespace

std::string read_model_marked(const std::string& path, Mesh& mesh, ReadStats& stats, void (*library_done)(void*),
                              void* context) {
    mesh = Mesh{};
    stats = ReadStats{};
    // Assimp's own message for a missing file names no cause; ask first.
    std::string why = check_regular_file(path);
    if (!why.empty()) return why;
    std::string refusal;
    Assimp::Importer importer;
    importer.SetIOHandler(confined_io_system(path, refusal));
    const aiScene* file = importer.ReadFile(path, 0);
    // A refused reference decides, whatever the library made of its absence.
    if (!refusal.empty()) return refusal;
    if (file == nullptr) return importer.GetErrorString();
    why = check_meshes(*file);
    if (!why.empty()) return why;
    file = importer.ApplyPostProcessing(import_steps);
    if (!refusal.empty()) return refusal;
    if (file == nullptr) return importer.GetErrorString();
    if (library_done != nullptr) library_done(context);
    if (file->mRootNode == nullptr) return "the file holds no meshes";
    why = append_tree(*file, *file->mRootNode, mesh, stats);
    if (!why.empty()) return why;
    if (mesh.faces.empty()) return "the file holds no triangles";
    return "";
}

std::string read_model(const std::string& path, Mesh& mesh, ReadStats& stats) {
    return read_model_marked(path, mesh, stats, nullptr, nullptr);
}
