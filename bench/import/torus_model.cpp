// torus_model TRIANGLES FORMAT FILE: writes a torus of about TRIANGLES
// triangles as a mesh file, FORMAT stl (binary), ply (ASCII) or obj, for the
// converter's benchmark.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double major_radius = 1.0;
constexpr double minor_radius = 0.35;

// A grid of rings around the tube: around points per ring, rings rings,
// two triangles per cell, wound counter-clockwise seen from outside.
struct Torus {
    // Point j of ring i is number i * around + j, its three coordinates starting at 3 times that
    // in xyz.
    std::size_t rings = 0;
    std::size_t around = 0;
    std::vector<float> xyz;
    std::vector<std::uint32_t> corners;  // three a triangle
};

Torus make_torus(std::size_t triangles) {
    Torus t;
    // Aims at twice as many rings as points per ring, so triangles = 2 * rings * around = 4 *
    // around squared. For 2898: the root of 724.5 rounds to 27, rings = 2898 / 54 = 53, which
    // gives 2862 triangles. The floor of 3 on both keeps the grid a closed solid.
    t.around = std::max<std::size_t>(3, static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(triangles) / 4.0))));
    t.rings = std::max<std::size_t>(3, triangles / (2 * t.around));
    for (std::size_t i = 0; i < t.rings; ++i) {
        const double u = 2.0 * pi * static_cast<double>(i) / static_cast<double>(t.rings);
        for (std::size_t j = 0; j < t.around; ++j) {
            const double v = 2.0 * pi * static_cast<double>(j) / static_cast<double>(t.around);
            // Distance from the y axis, around which the rings are placed: from 0.65 on the inside
            // of the hole to 1.35 on the outer rim.
            const double r = major_radius + minor_radius * std::cos(v);
            t.xyz.push_back(static_cast<float>(r * std::cos(u)));
            t.xyz.push_back(static_cast<float>(minor_radius * std::sin(v)));
            t.xyz.push_back(static_cast<float>(r * std::sin(u)));
        }
    }
    // The remainders wrap the last ring onto the first and the last point of a ring onto its
    // first, so the surface closes without duplicate points along a seam.
    auto at = [&](std::size_t i, std::size_t j) { return static_cast<std::uint32_t>((i % t.rings) * t.around + j % t.around); };
    for (std::size_t i = 0; i < t.rings; ++i)
        for (std::size_t j = 0; j < t.around; ++j) {
            // The cell's corners in order round it, split along the diagonal a-c. At i = j = 0, b
            // lies toward +z and d toward +y, so both triangles face +x, away from the tube.
            const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            t.corners.insert(t.corners.end(), {a, c, b, a, d, c});
        }
    return t;
}

// Text output through one large buffer; numbers by to_chars, the shortest
// form that reads back to the same float.
struct Text {
    // Borrowed, not owned: the caller opens and closes it.
    std::FILE* file;
    std::string buffer;
    void put(const char* s) { buffer += s; }
    void put(float value) {
        char text[32];
        // to_chars writes no terminating zero; the end pointer it returns bounds the append.
        buffer.append(text, std::to_chars(text, text + sizeof text, value).ptr);
    }
    void put(std::uint64_t value) {
        char text[24];
        buffer.append(text, std::to_chars(text, text + sizeof text, value).ptr);
    }
    // There is no destructor to do this, so a writer must call it once after its last line or the
    // tail of the text is lost.
    void flush() {
        std::fwrite(buffer.data(), 1, buffer.size(), file);
        buffer.clear();
    }
    void line_done() {
        buffer += '\n';
        // Tested only between lines, so the buffer passes 1 MiB by at most one line before it is
        // written.
        if (buffer.size() > (1u << 20)) flush();
    }
};

// Binary STL has no shared points, so every triangle repeats its three positions and a reader has
// to join them again.
void write_stl(const Torus& t, std::FILE* file) {
    // The rest of the 80 bytes is zero. The text must not begin with "solid", by which readers
    // recognise the ASCII form.
    char header[80] = "torus_model";
    const std::uint32_t count = static_cast<std::uint32_t>(t.corners.size() / 3);
    std::fwrite(header, 1, sizeof header, file);
    std::fwrite(&count, sizeof count, 1, file);
    for (std::size_t f = 0; f < count; ++f) {
        const float* p[3];
        for (int k = 0; k < 3; ++k) p[k] = &t.xyz[3 * static_cast<std::size_t>(t.corners[3 * f + k])];
        // The normal is the cross product of the two edges leaving corner 0; the winding makes it
        // point outward.
        double e1[3], e2[3], n[3];
        for (int r = 0; r < 3; ++r) {
            e1[r] = static_cast<double>(p[1][r]) - static_cast<double>(p[0][r]);
            e2[r] = static_cast<double>(p[2][r]) - static_cast<double>(p[0][r]);
        }
        n[0] = e1[1] * e2[2] - e1[2] * e2[1];
        n[1] = e1[2] * e2[0] - e1[0] * e2[2];
        n[2] = e1[0] * e2[1] - e1[1] * e2[0];
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        float record[12];
        // A triangle without area gets a zero normal instead of a division by zero.
        for (int r = 0; r < 3; ++r) record[r] = static_cast<float>(length > 0.0 ? n[r] / length : 0.0);
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < 3; ++r) record[3 + 3 * k + r] = p[k][r];
        // Written apart from the record, so that no struct padding gets in: 48 bytes of floats and
        // 2 here make the format's 50 per triangle.
        const std::uint16_t attributes = 0;
        std::fwrite(record, sizeof record, 1, file);
        std::fwrite(&attributes, sizeof attributes, 1, file);
    }
}

void write_ply(const Torus& t, std::FILE* file) {
    Text out{file, {}};
    const std::size_t points = t.xyz.size() / 3, faces = t.corners.size() / 3;
    // Goes straight to the file, ahead of the buffered text; this holds because nothing has been
    // put into out yet.
    std::fprintf(file, "ply\nformat ascii 1.0\nelement vertex %zu\nproperty float x\nproperty float y\nproperty float z\n"
                       "element face %zu\nproperty list uchar int vertex_indices\nend_header\n", points, faces);
    for (std::size_t p = 0; p < points; ++p) {
        out.put(t.xyz[3 * p]), out.put(" "), out.put(t.xyz[3 * p + 1]), out.put(" "), out.put(t.xyz[3 * p + 2]);
        out.line_done();
    }
    for (std::size_t f = 0; f < faces; ++f) {
        out.put("3");
        // The widening picks the integer overload; a 32-bit value would convert equally well to
        // float and the call would be ambiguous.
        for (int k = 0; k < 3; ++k) out.put(" "), out.put(std::uint64_t{t.corners[3 * f + k]});
        out.line_done();
    }
    out.flush();
}

void write_obj(const Torus& t, std::FILE* file) {
    Text out{file, {}};
    const std::size_t points = t.xyz.size() / 3, faces = t.corners.size() / 3;
    for (std::size_t p = 0; p < points; ++p) {
        out.put("v "), out.put(t.xyz[3 * p]), out.put(" "), out.put(t.xyz[3 * p + 1]), out.put(" "), out.put(t.xyz[3 * p + 2]);
        out.line_done();
    }
    for (std::size_t f = 0; f < faces; ++f) {
        out.put("f");
        // OBJ numbers its vertices from 1, so point 0 is written as 1.
        for (int k = 0; k < 3; ++k) out.put(" "), out.put(std::uint64_t{t.corners[3 * f + k]} + 1);
        out.line_done();
    }
    out.flush();
}

}  // namespace

int main(int argc, char** argv) {
    // With a wrong argument count both values fall back to ones the test below rejects, so argv is
    // not read past its end.
    const std::string format = argc == 4 ? argv[2] : "";
    const long triangles = argc == 4 ? std::atol(argv[1]) : 0;
    // 18 is the smallest grid make_torus builds, 3 rings of 3 points. The test also turns away
    // negative counts before the cast to an unsigned size, and text that is no number, which atol
    // reads as 0.
    if (triangles < 18 || (format != "stl" && format != "ply" && format != "obj")) {
        std::fprintf(stderr, "usage: torus_model TRIANGLES stl|ply|obj FILE\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[3], "wb");
    if (file == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    const Torus torus = make_torus(static_cast<std::size_t>(triangles));
    if (format == "stl") write_stl(torus, file);
    if (format == "ply") write_ply(torus, file);
    if (format == "obj") write_obj(torus, file);
    // Closing writes out what stdio still holds, so a full disk may show up only here.
    if (std::fclose(file) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
