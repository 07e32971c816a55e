// Tiny meshes for the importer's tests, as Mesh records and as files in the
// formats Assimp reads: OBJ, binary STL and glTF.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "import.h"
#include "support/run_program.h"

namespace fixtures {

// The unit cube [0,1]^3 moved by an offset, in file axes (y up), every face
// wound counter-clockwise seen from outside as mesh files do: its signed
// volume is +1. Corner i is (i >> 2 & 1, i >> 1 & 1, i & 1).
inline Mesh file_cube(float ox = 0.0f, float oy = 0.0f, float oz = 0.0f) {
    Mesh mesh;
    for (int i = 0; i < 8; ++i) {
        mesh.xyz.push_back(static_cast<float>(i >> 2 & 1) + ox);
        mesh.xyz.push_back(static_cast<float>(i >> 1 & 1) + oy);
        mesh.xyz.push_back(static_cast<float>(i & 1) + oz);
    }
    const std::uint32_t quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    for (const auto& q : quads) {
        mesh.faces.push_back({{q[0], q[1], q[2]}, 1.0f});
        mesh.faces.push_back({{q[0], q[2], q[3]}, 1.0f});
    }
    return mesh;
}

// The same mesh with y negated: file axes to scene axes, as read_model does.
inline Mesh flip_y(Mesh mesh) {
    for (std::size_t p = 0; p < point_count(mesh); ++p) mesh.xyz[3 * p + 1] = -mesh.xyz[3 * p + 1];
    return mesh;
}

// Every face wound the other way.
inline Mesh inverted(Mesh mesh) {
    for (Face& face : mesh.faces) std::swap(face.v[1], face.v[2]);
    return mesh;
}

// A UV sphere of radius 1 around the origin in file axes, wound as file_cube:
// 2 + (stacks - 1) * slices points, 2 * slices * (stacks - 1) triangles.
inline Mesh file_sphere(int stacks, int slices) {
    const double pi = std::acos(-1.0);
    Mesh mesh;
    auto add = [&](double x, double y, double z) {
        mesh.xyz.insert(mesh.xyz.end(), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    };
    add(0, 1, 0);
    for (int i = 1; i < stacks; ++i) {
        double t = pi * i / stacks;
        for (int j = 0; j < slices; ++j) {
            double p = 2 * pi * j / slices;
            add(std::sin(t) * std::cos(p), std::cos(t), -std::sin(t) * std::sin(p));
        }
    }
    add(0, -1, 0);
    auto ring = [&](int i, int j) { return static_cast<std::uint32_t>(1 + (i - 1) * slices + (j % slices)); };
    const std::uint32_t bottom = static_cast<std::uint32_t>(point_count(mesh) - 1);
    for (int j = 0; j < slices; ++j) mesh.faces.push_back({{0, ring(1, j), ring(1, j + 1)}, 1.0f});
    for (int i = 1; i < stacks - 1; ++i)
        for (int j = 0; j < slices; ++j) {
            mesh.faces.push_back({{ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)}, 1.0f});
            mesh.faces.push_back({{ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)}, 1.0f});
        }
    for (int j = 0; j < slices; ++j) mesh.faces.push_back({{bottom, ring(stacks - 1, j + 1), ring(stacks - 1, j)}, 1.0f});
    return mesh;
}

// Wavefront OBJ text of mesh after header (an mtllib line, say), with a
// usemtl line wherever the per-face material names change.
inline std::string obj_text(const Mesh& mesh, const std::string& header = "",
                            const std::vector<std::string>& materials = {}) {
    std::string text = header;
    char line[128];
    for (std::size_t p = 0; p < point_count(mesh); ++p) {
        std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", mesh.xyz[3 * p], mesh.xyz[3 * p + 1], mesh.xyz[3 * p + 2]);
        text += line;
    }
    std::string current;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        if (f < materials.size() && materials[f] != current) {
            current = materials[f];
            text += "usemtl " + current + "\n";
        }
        const Face& face = mesh.faces[f];
        std::snprintf(line, sizeof line, "f %u %u %u\n", face.v[0] + 1, face.v[1] + 1, face.v[2] + 1);
        text += line;
    }
    return text;
}

inline void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

inline void put_f32(std::string& out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    put_u32(out, bits);
}

// Binary STL: every triangle with its own three corners, as STL stores them.
inline std::string stl_binary(const Mesh& mesh) {
    std::string out(80, ' ');
    out.replace(0, 12, "binary cube:");  // must not start with "solid"
    put_u32(out, static_cast<std::uint32_t>(mesh.faces.size()));
    for (const Face& face : mesh.faces) {
        for (int i = 0; i < 3; ++i) put_f32(out, 0.0f);  // readers recompute the normal
        for (std::uint32_t v : face.v)
            for (int r = 0; r < 3; ++r) put_f32(out, mesh.xyz[3 * v + r]);
        out += std::string(2, '\0');
    }
    return out;
}

inline std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += digits[n >> 18 & 63];
        out += digits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// A glTF 2.0 file holding mesh once, placed by the given "nodes" array (JSON
// text whose nodes name mesh 0 and each other); scene 0 has node 0 as root.
inline std::string gltf_text(const Mesh& mesh, const std::string& nodes) {
    std::string data;
    for (float f : mesh.xyz) put_f32(data, f);
    const std::size_t positions = data.size();
    for (const Face& face : mesh.faces)
        for (std::uint32_t v : face.v) put_u32(data, v);
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (std::size_t p = 0; p < point_count(mesh); ++p)
        for (int r = 0; r < 3; ++r) {
            lo[r] = std::fmin(lo[r], mesh.xyz[3 * p + r]);
            hi[r] = std::fmax(hi[r], mesh.xyz[3 * p + r]);
        }
    char bounds[160];
    std::snprintf(bounds, sizeof bounds, "\"min\":[%g,%g,%g],\"max\":[%g,%g,%g]", lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    return std::string("{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":") + nodes +
           ",\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}]," +
           "\"buffers\":[{\"byteLength\":" + std::to_string(data.size()) +
           ",\"uri\":\"data:application/octet-stream;base64," + base64(data) + "\"}]," +
           "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" + std::to_string(positions) +
           "},{\"buffer\":0,\"byteOffset\":" + std::to_string(positions) +
           ",\"byteLength\":" + std::to_string(data.size() - positions) + "}]," +
           "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" + std::to_string(point_count(mesh)) +
           ",\"type\":\"VEC3\"," + bounds + "},{\"bufferView\":1,\"componentType\":5125,\"count\":" +
           std::to_string(3 * mesh.faces.size()) + ",\"type\":\"SCALAR\"}]}";
}

// (P1 - P0) x (P2 - P0) of face f, not normalised.
inline void face_cross(const Mesh& mesh, const Face& f, double n[3]) {
    const float* a = &mesh.xyz[3 * f.v[0]];
    const float* b = &mesh.xyz[3 * f.v[1]];
    const float* c = &mesh.xyz[3 * f.v[2]];
    double u[3], w[3];
    for (int r = 0; r < 3; ++r) {
        u[r] = static_cast<double>(b[r]) - a[r];
        w[r] = static_cast<double>(c[r]) - a[r];
    }
    n[0] = u[1] * w[2] - u[2] * w[1];
    n[1] = u[2] * w[0] - u[0] * w[2];
    n[2] = u[0] * w[1] - u[1] * w[0];
}

}  // namespace fixtures
