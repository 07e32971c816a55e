// import_floor FILE: only what the libraries do for a conversion, the floor
// kelver-import's time and memory are measured against: Assimp reads and
// triangulates the file, meshoptimizer joins identical points and simplifies
// to the scene's limit of triangles as kelver-import asks it to.
#include <cstdio>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <meshoptimizer.h>

#include "import.h"

namespace {

// Every mesh of the file in one list of points and one of corners.
void gather(const aiScene& file, std::vector<float>& xyz, std::vector<unsigned int>& corners) {
    for (unsigned int m = 0; m < file.mNumMeshes; ++m) {
        const aiMesh& mesh = *file.mMeshes[m];
        // Each mesh numbers its vertices from 0, so its corners are shifted by the points already
        // gathered: after a mesh of 8 points, index 2 of the next one becomes 10.
        const unsigned int base = static_cast<unsigned int>(xyz.size() / 3);
        for (unsigned int i = 0; i < mesh.mNumVertices; ++i)
            xyz.insert(xyz.end(), {mesh.mVertices[i].x, mesh.mVertices[i].y, mesh.mVertices[i].z});
        // Triangulation leaves point and line faces as they are; skipping them keeps the corner
        // count a multiple of 3.
        for (unsigned int f = 0; f < mesh.mNumFaces; ++f)
            if (mesh.mFaces[f].mNumIndices == 3)
                for (int k = 0; k < 3; ++k) corners.push_back(base + mesh.mFaces[f].mIndices[k]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: import_floor FILE\n");
        return 2;
    }
    std::vector<float> xyz;
    std::vector<unsigned int> corners;
    {
        // The importer owns the scene it returns, so this block frees it before meshoptimizer's
        // buffers are made; only the gathered copies outlive it.
        Assimp::Importer importer;
        const aiScene* file = importer.ReadFile(argv[1], 0);
        // Either step gives null on failure, so one test below covers both.
        if (file != nullptr) file = importer.ApplyPostProcessing(aiProcess_Triangulate);
        if (file == nullptr) {
            std::fprintf(stderr, "import_floor: %s: %s\n", argv[1], importer.GetErrorString());
            return 1;
        }
        gather(*file, xyz, corners);
    }
    const std::size_t read_points = xyz.size() / 3;
    std::vector<unsigned int> remap(read_points);
    // The result is the number of distinct points, which sizes the joined buffer; remap holds each
    // old point's new index.
    const std::size_t points = meshopt_generateVertexRemap(remap.data(), corners.data(), corners.size(), xyz.data(),
                                                           read_points, 3 * sizeof(float));
    std::vector<float> joined(3 * points);
    meshopt_remapVertexBuffer(joined.data(), xyz.data(), read_points, 3 * sizeof(float), remap.data());
    meshopt_remapIndexBuffer(corners.data(), corners.data(), corners.size(), remap.data());
    // Swapping with an empty vector gives the memory back at once, where clear() would keep the
    // capacity.
    std::vector<float>().swap(xyz);
    std::vector<unsigned int>().swap(remap);
    // Counted in corners, as meshoptimizer counts, not in triangles.
    const std::size_t target = 3 * std::min(scene_max_triangles, corners.size() / 3);
    std::vector<unsigned int> out(corners.size());
    std::size_t kept = corners.size();
    if (kept > target || points > scene_max_points) {
        kept = meshopt_simplify(out.data(), corners.data(), corners.size(), joined.data(), points, 3 * sizeof(float),
                                target, 1.0f, 0, nullptr);
        // The first simplifier preserves topology and may stop above the target; the sloppy one
        // ignores topology and starts again from the full corner list, overwriting out.
        if (kept > target)
            kept = meshopt_simplifySloppy(out.data(), corners.data(), corners.size(), joined.data(), points,
                                          3 * sizeof(float), target, 1.0f, nullptr);
    }
    std::printf("%zu points, %zu triangles read; %zu points joined; %zu triangles kept\n", read_points,
                corners.size() / 3, points, kept / 3);
    return 0;
}
