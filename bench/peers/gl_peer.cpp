// OpenGL on the CPU through OSMesa (Mesa's llvmpipe, or softpipe with
// GALLIUM_DRIVER=softpipe; LP_NUM_THREADS sets llvmpipe's raster threads):
// kelver's picture drawn the way a GL program draws it. The mesh is uploaded
// once; every frame clears, sets the turn and the light, draws, reads the
// 220x200 image back and copies it into the 320x200 screen.
//
// Usage: gl_peer SCENE FRAMES flat|smooth [--indexed] [--dump K FILE.pgm]
//
// Without --indexed every face has three vertices of its own (8694 for the
// 2898-triangle torus), carrying the face's normal (flat) or the points'
// normals (smooth) and the face's reflectance. --indexed (smooth only) draws
// the shared points instead, each with the mean reflectance of its faces:
// the same geometry and pixel work with a sixth of the vertices.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/osmesa.h>

#include <cstdio>
#include <vector>

#include "peer.h"

namespace {

// One vertex as the GPU reads it.
struct GlVertex {
    float x, y, z;
    float nx, ny, nz;
    float reflectance;  // 0..255
};

struct GlState {
    PeerMesh mesh;
    bool smooth;
    GLsizei draw_count;     // vertices or indices drawn a frame
    bool indexed;
    GLint turn_at, light_at;  // uniform locations
    std::vector<std::uint8_t> pixels;  // the read-back image, RGBA
};

GlState gl;

// The turn and projection in one: view x, y and z (z toward the viewer)
// become kelver's columns (x * 109 + 110) and rows (y * 91 + 92, window y
// being the row, so the read-back comes row 0 first); depth grows away from
// the viewer. Colours are kelver's lighting: the level, then the colour from
// the reflectance, written as index / 255.
const char* const vertex_shader = R"(#version 120
attribute vec3 position;
attribute vec3 normal;
attribute float reflectance;
uniform mat3 turn;
uniform vec3 light;
uniform int smooth_mode;
varying float shade;
void main() {
    vec3 v = turn * position;
    gl_Position = vec4(v.x * (109.0 / 110.0), v.y * 0.91 - 0.08, -v.z, 1.0);
    float lit = 0.8 * max(dot(normal, light), 0.0) + 0.2;
    float color = smooth_mode != 0 ? floor(reflectance * floor(lit * 200.0) / 256.0)
                                   : floor(floor(200.0 * lit * reflectance) / 256.0);
    shade = color / 255.0;
}
)";

const char* const fragment_shader = R"(#version 120
varying float shade;
void main() {
    gl_FragColor = vec4(shade, shade, shade, 1.0);
}
)";

GLuint compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint done = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &done);
    if (!done) {
        char log[1024];
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "shader: %s\n", log);
    }
    return shader;
}

bool make_program(bool smooth) {
    GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, vertex_shader));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment_shader));
    glBindAttribLocation(program, 0, "position");
    glBindAttribLocation(program, 1, "normal");
    glBindAttribLocation(program, 2, "reflectance");
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) return false;
    glUseProgram(program);
    gl.turn_at = glGetUniformLocation(program, "turn");
    gl.light_at = glGetUniformLocation(program, "light");
    glUniform1i(glGetUniformLocation(program, "smooth_mode"), smooth ? 1 : 0);
    return true;
}

GlVertex vertex_of(const PeerPoint& p, float nx, float ny, float nz, float reflectance) {
    return {p.x, p.y, p.z, nx, ny, nz, reflectance};
}

// Three vertices per face.
std::vector<GlVertex> face_vertices() {
    std::vector<GlVertex> vertices;
    for (const PeerFace& f : gl.mesh.faces)
        for (int corner : f.corner) {
            const PeerPoint& p = gl.mesh.points[corner];
            const float r = static_cast<float>(f.reflectance);
            vertices.push_back(gl.smooth ? vertex_of(p, p.nx, p.ny, p.nz, r) : vertex_of(p, f.nx, f.ny, f.nz, r));
        }
    return vertices;
}

// The shared points, each with the mean reflectance of the faces around it.
std::vector<GlVertex> point_vertices() {
    std::vector<GlVertex> vertices;
    std::vector<float> sum(gl.mesh.points.size(), 0.0f), uses(gl.mesh.points.size(), 0.0f);
    for (const PeerFace& f : gl.mesh.faces)
        for (int corner : f.corner) sum[corner] += static_cast<float>(f.reflectance), uses[corner] += 1.0f;
    for (std::size_t i = 0; i < gl.mesh.points.size(); ++i) {
        const PeerPoint& p = gl.mesh.points[i];
        vertices.push_back(vertex_of(p, p.nx, p.ny, p.nz, uses[i] > 0.0f ? sum[i] / uses[i] : 0.0f));
    }
    return vertices;
}

void upload_mesh() {
    const std::vector<GlVertex> vertices = gl.indexed ? point_vertices() : face_vertices();
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, vertices.size() * sizeof(GlVertex), vertices.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(GlVertex), reinterpret_cast<void*>(0));
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(GlVertex), reinterpret_cast<void*>(3 * sizeof(float)));
    glVertexAttribPointer(2, 1, GL_FLOAT, GL_FALSE, sizeof(GlVertex), reinterpret_cast<void*>(6 * sizeof(float)));
    for (GLuint a = 0; a < 3; ++a) glEnableVertexAttribArray(a);
    gl.draw_count = static_cast<GLsizei>(vertices.size());
    if (!gl.indexed) return;
    std::vector<GLushort> indices;
    for (const PeerFace& f : gl.mesh.faces)
        for (int corner : f.corner) indices.push_back(static_cast<GLushort>(corner));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, indices.size() * sizeof(GLushort), indices.data(), GL_STATIC_DRAW);
    gl.draw_count = static_cast<GLsizei>(indices.size());
}

void set_up_pipeline() {
    glViewport(0, 0, view_width, view_height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);  // the later face wins a tie
    // A face is seen when its corners run counter-clockwise on the screen
    // (rows downward); with window y as the row that is clockwise to GL.
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

void draw_frame(const PeerTurn& t) {
    // Model to view, column by column as GL takes a mat3.
    const float turn[9] = {t.ct, t.st * t.cp, -t.st * t.sp, -t.st, t.ct * t.cp, -t.ct * t.sp, 0.0f, t.sp, t.cp};
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUniformMatrix3fv(gl.turn_at, 1, GL_FALSE, turn);
    glUniform3f(gl.light_at, t.light[0], t.light[1], t.light[2]);
    if (gl.indexed)
        glDrawElements(GL_TRIANGLES, gl.draw_count, GL_UNSIGNED_SHORT, nullptr);
    else
        glDrawArrays(GL_TRIANGLES, 0, gl.draw_count);
    glReadPixels(0, 0, view_width, view_height, GL_RGBA, GL_UNSIGNED_BYTE, gl.pixels.data());
    for (int y = 0; y < view_height; ++y) {
        const std::uint8_t* from = gl.pixels.data() + 4 * y * view_width;
        std::uint8_t* to = peer_screen + y * screen_width + view_left;
        for (int x = 0; x < view_width; ++x) to[x] = from[4 * x];
    }
}

}  // namespace

int main(int argc, char** argv) {
    PeerOptions options;
    if (!parse_peer_options(argc, argv, true, options)) return 2;
    if (options.indexed && !options.smooth) {
        std::fprintf(stderr, "--indexed draws smooth frames only\n");
        return 2;
    }
    if (!load_peer_mesh(options.scene, gl.mesh)) return 1;
    gl.smooth = options.smooth;
    gl.indexed = options.indexed;
    // OSMesa draws into a buffer of ours; the frame reads back with
    // glReadPixels all the same, as a program with a window would.
    std::vector<std::uint8_t> target(4 * view_width * view_height);
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
    if (!context || !OSMesaMakeCurrent(context, target.data(), GL_UNSIGNED_BYTE, view_width, view_height)) {
        std::fprintf(stderr, "no OSMesa context\n");
        return 1;
    }
    if (!make_program(gl.smooth)) {
        std::fprintf(stderr, "the shaders did not link\n");
        return 1;
    }
    gl.pixels.resize(4 * view_width * view_height);
    upload_mesh();
    set_up_pipeline();
    char renderer[256];
    std::snprintf(renderer, sizeof renderer, "OSMesa, %s, %s", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                  gl.indexed ? "shared vertices" : "three vertices a face");
    run_peer_frames(options, draw_frame, renderer);
    OSMesaDestroyContext(context);
    return 0;
}
