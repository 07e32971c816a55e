// The peers' common ground: scene reading, the model made ready, the view
// and the light, options, and the timed frame loop with its report.
#include "peer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <time.h>

// Feeds the peer rasterisers the same mesh preparation, angles and light, and times them alike. A
// peer parses its options, loads its mesh and passes a draw callback to run_peer_frames, which
// makes a PeerTurn from each frame's angles. The callback leaves palette indices in peer_screen,
// the buffer that the dump and the checksum read. Light and view direction are expressed in the
// model's own axes, so the stored normals never need turning.
std::uint8_t peer_screen[screen_width * screen_height];

namespace {

constexpr float theta_step = 0.099999994f;  // kelver's default steps, radians a frame
constexpr float phi_step = 0.02f;
constexpr float ambient = 0.19999999f;      // kelver's default ambient share
constexpr double light_level = 200.0;       // the brightest level, at intensity 1
constexpr double model_radius = 0.99;

// fmod keeps the sign of its first operand, so 100 whole turns are added to keep moderately
// negative angles positive too. An angle of 6.3 comes back as about 0.0168.
float wrap_two_pi(float angle) {
    return static_cast<float>(std::fmod(static_cast<double>(angle) + 628.318530718, 6.28318530718));
}

// assign drops earlier points and zeroes the normals, which compute_normals later adds to. A count
// of zero is refused, so centre_and_size has a mean to take.
bool read_points(std::FILE* file, PeerMesh& mesh) {
    int count = 0;
    if (std::fscanf(file, "%d", &count) != 1 || count <= 0) return false;
    mesh.points.assign(count, PeerPoint{});
    for (PeerPoint& p : mesh.points)
        if (std::fscanf(file, "%f %f %f", &p.x, &p.y, &p.z) != 3) return false;
    return true;
}

// Must follow read_points, because the number of points bounds the corners.
bool read_faces(std::FILE* file, PeerMesh& mesh) {
    int count = 0;
    if (std::fscanf(file, "%d", &count) != 1 || count <= 0) return false;
    mesh.faces.assign(count, PeerFace{});
    const int points = static_cast<int>(mesh.points.size());
    for (PeerFace& f : mesh.faces) {
        float r = 0.0f;
        if (std::fscanf(file, "%d %d %d %f", &f.corner[0], &f.corner[1], &f.corner[2], &r) != 4) return false;
        // Corners count from 1 in the file and from 0 in the mesh: 1 becomes 0, while 0 becomes -1
        // and is refused.
        for (int& c : f.corner)
            if (--c < 0 || c >= points) return false;
        // Clamped, then truncated to 0..255: 0.5 gives 127. fmax turns a NaN into 0 before the
        // cast.
        f.reflectance = static_cast<int>(std::fmin(std::fmax(r, 0.0f), 1.0f) * 255.0f);
    }
    return true;
}

// Centres the points on their mean and scales the farthest to radius 0.99.
void centre_and_size(PeerMesh& mesh) {
    double cx = 0.0, cy = 0.0, cz = 0.0;
    for (const PeerPoint& p : mesh.points) cx += p.x, cy += p.y, cz += p.z;
    const double n = static_cast<double>(mesh.points.size());
    cx /= n, cy /= n, cz /= n;
    double largest = 0.0;
    for (const PeerPoint& p : mesh.points)
        largest = std::fmax(largest, (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy) + (p.z - cz) * (p.z - cz));
    // largest is a squared distance: 4 means the farthest point is 2 away and the factor is 0.495.
    // Points that all coincide keep factor 1, which avoids a division by zero.
    const double factor = largest > 0.0 ? model_radius / std::sqrt(largest) : 1.0;
    for (PeerPoint& p : mesh.points) {
        p.x = static_cast<float>((p.x - cx) * factor);
        p.y = static_cast<float>((p.y - cy) * factor);
        p.z = static_cast<float>((p.z - cz) * factor);
    }
}

// Face normals (P1 - P0) x (P2 - P0), made unit; each point's normal is the
// mean of those of the faces around it.
void compute_normals(PeerMesh& mesh) {
    std::vector<int> uses(mesh.points.size(), 0);
    for (PeerFace& f : mesh.faces) {
        const PeerPoint& a = mesh.points[f.corner[0]];
        const PeerPoint& b = mesh.points[f.corner[1]];
        const PeerPoint& c = mesh.points[f.corner[2]];
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        double nx = uy * vz - vy * uz, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
        // A face without area keeps a zero normal, which peer_faces_viewer rejects; it still
        // counts in the mean of its points.
        if (length > 0.0) nx /= length, ny /= length, nz /= length;
        f.nx = static_cast<float>(nx), f.ny = static_cast<float>(ny), f.nz = static_cast<float>(nz);
        for (int corner : f.corner) {
            PeerPoint& p = mesh.points[corner];
            // Unit normals are added, so a small face weighs as much as a large one. The mean
            // keeps its own length: (1, 0, 0) and (0, 1, 0) give (0.5, 0.5, 0).
            p.nx += f.nx, p.ny += f.ny, p.nz += f.nz;
            ++uses[corner];
        }
    }
    for (std::size_t i = 0; i < mesh.points.size(); ++i)
        if (uses[i]) {
            const float n = static_cast<float>(uses[i]);
            mesh.points[i].nx /= n, mesh.points[i].ny /= n, mesh.points[i].nz /= n;
        }
}

double seconds_now() {
    // The monotonic clock is unaffected by changes to the time of day; only differences between
    // two readings mean anything.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The screen as a binary greymap whose values are the palette indices.
void write_screen(const char* path) {
    std::FILE* file = std::fopen(path, "wb");
    // fclose is tested as well, since buffered bytes may fail to reach the file only then.
    if (!file || std::fprintf(file, "P5\n%d %d\n255\n", screen_width, screen_height) < 0 ||
        std::fwrite(peer_screen, 1, sizeof peer_screen, file) != sizeof peer_screen || std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path);
        std::exit(1);
    }
}

std::uint32_t screen_checksum() {
    std::uint32_t sum = 0;
    for (std::uint8_t byte : peer_screen) sum += byte;
    return sum;
}

}  // namespace

bool load_peer_mesh(const char* path, PeerMesh& mesh) {
    std::FILE* file = std::fopen(path, "r");
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return false;
    }
    // Faces are read only if the points were. After a failure the mesh may be partly filled, so
    // the caller must not draw it.
    const bool read = read_points(file, mesh) && read_faces(file, mesh);
    std::fclose(file);
    if (!read) {
        std::fprintf(stderr, "%s is not a scene file\n", path);
        return false;
    }
    centre_and_size(mesh);
    compute_normals(mesh);
    return true;
}

// Every option is reset first, and the first misfit stops the loop and prints the usage. strtol
// gives 0 for text that is no number, which the tests for a positive count refuse.
bool parse_peer_options(int argc, char** argv, bool allow_indexed, PeerOptions& options) {
    options = {nullptr, 0, false, 0, nullptr, false};
    bool fits = argc >= 4;
    if (fits) {
        options.scene = argv[1];
        options.frames = std::strtol(argv[2], nullptr, 10);
        options.smooth = std::strcmp(argv[3], "smooth") == 0;
        fits = options.frames > 0 && (options.smooth || std::strcmp(argv[3], "flat") == 0);
    }
    for (int i = 4; fits && i < argc; ++i) {
        if (allow_indexed && std::strcmp(argv[i], "--indexed") == 0) {
            options.indexed = true;
        } else if (std::strcmp(argv[i], "--dump") == 0 && i + 2 < argc) {
            // Both values are known to exist here; i then skips them. Without this option
            // dump_frame stays 0, which matches no frame, as frames count from 1.
            options.dump_frame = std::strtol(argv[i + 1], nullptr, 10);
            options.dump_path = argv[i + 2];
            i += 2;
            fits = options.dump_frame > 0;
        } else {
            fits = false;
        }
    }
    if (!fits)
        std::fprintf(stderr, "usage: %s SCENE FRAMES flat|smooth%s [--dump K FILE.pgm]\n", argv[0],
                     allow_indexed ? " [--indexed]" : "");
    return fits;
}

void advance_angles(PeerAngles& angles) {
    angles.theta = wrap_two_pi(angles.theta + theta_step);
    angles.phi = wrap_two_pi(angles.phi + phi_step);
}

// The light vector is the direction in which light travels, away from the viewer. Normals of faces
// wound for culling point into the solid, so a lit face has a positive dot product with it.
PeerTurn peer_turn(const PeerAngles& angles) {
    const double ct = std::cos(static_cast<double>(angles.theta)), st = std::sin(static_cast<double>(angles.theta));
    const double cp = std::cos(static_cast<double>(angles.phi)), sp = std::sin(static_cast<double>(angles.phi));
    // The light comes from the upper left, from the viewer's side.
    const double lx = 0.4082483, ly = 0.4082483, lz = -0.8164966;
    // The turn undone: tilt back by phi, then turn back by theta.
    const double t = ly * cp - lz * sp;
    PeerTurn turn;
    turn.ct = static_cast<float>(ct), turn.st = static_cast<float>(st);
    turn.cp = static_cast<float>(cp), turn.sp = static_cast<float>(sp);
    turn.light[0] = static_cast<float>(lx * ct + t * st);
    turn.light[1] = static_cast<float>(t * ct - lx * st);
    turn.light[2] = static_cast<float>(lz * cp + ly * sp);
    // This is the row of the turn that yields view z, so its dot product with a normal is that
    // normal's z as the viewer sees it.
    turn.view[0] = static_cast<float>(-sp * st);
    turn.view[1] = static_cast<float>(-sp * ct);
    turn.view[2] = static_cast<float>(cp);
    return turn;
}

// With points within 0.99 of the centre, columns stay in about 2..218, rows in 1.9..182.1 and
// depths in -19900..-100. The depths thus fit 16 bits and stay below a clear value of 0; nearer
// points are more negative.
PeerVertex peer_project(const PeerTurn& turn, const PeerPoint& p) {
    const float xr = p.x * turn.ct - p.y * turn.st;
    const float u = p.x * turn.st + p.y * turn.ct;
    const float yr = u * turn.cp + p.z * turn.sp;
    const float zr = p.z * turn.cp - u * turn.sp;
    return {xr * 109.0f + 110.0f, yr * 91.0f + 92.0f, (zr + 1.0f) * -10000.0f};
}

// Negative means the inward normal points away from the viewer, so the outside shows. An edge-on
// face gives 0 and is left out.
bool peer_faces_viewer(const PeerTurn& turn, const PeerFace& face) {
    return face.nx * turn.view[0] + face.ny * turn.view[1] + face.nz * turn.view[2] < 0.0f;
}

// The cast truncates: ambient lies just under 0.2, so an unlit normal gives 39, not 40, and one
// facing the light fully gives 200.
int peer_level(const PeerTurn& turn, float nx, float ny, float nz) {
    const float d = std::fmax(nx * turn.light[0] + ny * turn.light[1] + nz * turn.light[2], 0.0f);
    return static_cast<int>(((1.0f - ambient) * d + ambient) * light_level);
}

// The fraction is kept until after the reflectance, unlike peer_level. An unlit face of
// reflectance 255 gives 39 here, while level 39 times 255, shifted by 8, gives 38.
int peer_flat_color(const PeerTurn& turn, const PeerFace& face) {
    const float d = std::fmax(face.nx * turn.light[0] + face.ny * turn.light[1] + face.nz * turn.light[2], 0.0f);
    const double lit = (1.0f - ambient) * d + ambient;
    return static_cast<int>(light_level * lit * face.reflectance) / 256;
}

// Angles advance before drawing, so frame 1 already has one step of turn. That frame is extra:
// FRAMES of 100 draws 101, and a dump of frame 2 or later falls within the timed stretch.
void run_peer_frames(const PeerOptions& options, void (*draw)(const PeerTurn& turn), const char* renderer) {
    PeerAngles angles{0.0f, 0.0f};
    long frame = 1;
    const auto one_frame = [&] {
        advance_angles(angles);
        draw(peer_turn(angles));
        if (frame == options.dump_frame) write_screen(options.dump_path);
        ++frame;
    };
    one_frame();  // the start-up frame: first use of every buffer, not timed
    const double start = seconds_now();
    for (long i = 0; i < options.frames; ++i) one_frame();
    const double seconds = seconds_now() - start;
    std::printf("%ld frames in %.4f s = %.1f fps\n", options.frames, seconds,
                static_cast<double>(options.frames) / seconds);
    std::printf("info: %s, %s, screen checksum %u\n", renderer, options.smooth ? "smooth" : "flat",
                static_cast<unsigned>(screen_checksum()));
}
