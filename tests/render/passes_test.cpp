// The draw passes through the rasteriser into the colour buffer: corner
// colours, which faces each pass draws, what light_and_draw lights, and flat
// drawing with the light fixed to the model.
#include <vector>

#include <gtest/gtest.h>

#include "params/params.h"
#include "raster/raster.h"
#include "render/render.h"
#include "scene/scene.h"

namespace {

std::vector<Point> points;
std::vector<Triangle> faces;

// A square of 100 pixels split along its diagonal into an upper-left face
// (0, 1, 2) and a lower-right face (1, 3, 2), both at one depth.
void use_square(Vec3 normal0, Vec3 normal1) {
    points.assign(4, Point {});
    const int corners[4][2] = {{20, 20}, {120, 20}, {20, 120}, {120, 120}};
    for (int i = 0; i < 4; ++i) {
        points[i].sx = static_cast<std::int16_t>(corners[i][0]);
        points[i].sy = static_cast<std::int16_t>(corners[i][1]);
        points[i].sz = -5000;
        points[i].nz = -1.0f;
    }
    faces = {Triangle {0, 1, 2, 0, 255, normal0.x, normal0.y, normal0.z, 0},
             Triangle {1, 3, 2, 0, 255, normal1.x, normal1.y, normal1.z, 0}};
    scene = Scene {points.data(), 4, faces.data(), 2};
}

void clear_viewport() {
    static bool allocated = false;
    if (!allocated) {
        depth_buffer = alloc_depth_rows(viewport_height, viewport_width);
        color_buffer = alloc_color_buffer();
        allocated = true;
    }
    clear_box = {0, 0, viewport_width - 1, viewport_height - 1};
    clear_color_region();
    clear_depth_region();
}

int pixel(int x, int y) { return color_buffer[y * viewport_width + x]; }
int upper_left() { return pixel(40, 40); }
int lower_right() { return pixel(100, 100); }

// A fresh run's lighting: no pass has run yet.
void set_light(float intensity, float ambient) {
    params = default_params;
    last_light_pass = LightPass {};
    params.intensity = intensity;
    params.ambient = ambient;
    color_scale = static_cast<float>(static_cast<double>(intensity) * 200.0);
}

// With view_vec (0, 0, 1), toward the viewer: a front face's normal points
// away from the viewer (into the solid) and culling keeps it; a back face's
// points toward the viewer and culling drops it.
const Vec3 front_face_normal = {0.0f, 0.0f, -1.0f};
const Vec3 back_face_normal = {0.0f, 0.0f, 1.0f};

TEST(PassesTest, SmoothCornerColourIsReflectanceTimesLevelOver256) {
    struct Row {
        const char* name;
        std::uint8_t level, reflectance;
        int color;
    };
    const Row rows[] = {
        {"full light", 200, 255, 199},   {"half reflectance", 200, 128, 100}, {"ambient only", 50, 255, 49},
        {"rounds below flat", 62, 255, 61}, {"largest", 255, 255, 254},     {"dark", 0, 255, 0},
        {"below one", 1, 255, 0},
    };
    params = default_params;
    params.culling = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        use_square(front_face_normal, front_face_normal);
        for (Point& point : points) point.level = row.level;
        for (Triangle& face : faces) face.reflectance = row.reflectance;
        clear_viewport();
        draw_smooth_pass();
        EXPECT_EQ(upper_left(), row.color);
        EXPECT_EQ(lower_right(), row.color);
        EXPECT_EQ(pixel(150, 150), 0);
    }
}

// A point shared by faces of different reflectance has a colour in each.
TEST(PassesTest, SmoothCornersBelongToTheirFace) {
    params = default_params;
    params.culling = 0;
    use_square(front_face_normal, front_face_normal);
    for (Point& point : points) point.level = 200;
    faces[1].reflectance = 128;
    clear_viewport();
    draw_smooth_pass();
    EXPECT_EQ(upper_left(), 199);
    EXPECT_EQ(lower_right(), 100);
}

TEST(PassesTest, SmoothPassCullsAgainstTheViewVector) {
    struct Row {
        const char* name;
        std::int16_t culling;
        Vec3 view;
        int upper_left, lower_right;
    };
    const Row rows[] = {
        {"culling on", 1, {0.0f, 0.0f, 1.0f}, 199, 0},
        {"view turned round", 1, {0.0f, 0.0f, -1.0f}, 0, 199},
        {"culling off", 0, {0.0f, 0.0f, 1.0f}, 199, 199},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        params = default_params;
        params.culling = row.culling;
        view_vec = row.view;
        use_square(front_face_normal, back_face_normal);
        for (Point& point : points) point.level = 200;
        clear_viewport();
        draw_smooth_pass();
        EXPECT_EQ(upper_left(), row.upper_left);
        EXPECT_EQ(lower_right(), row.lower_right);
    }
}

// The flat pass draws what visible says, in the face's colour, whatever
// culling and the view say.
TEST(PassesTest, FlatPassDrawsTheMarkedFaces) {
    params = default_params;
    view_vec = {0.0f, 0.0f, -1.0f};
    use_square(front_face_normal, back_face_normal);
    faces[0].color = 150;
    faces[0].visible = 1;
    faces[1].color = 99;
    faces[1].visible = 0;
    clear_viewport();
    draw_flat_pass();
    EXPECT_EQ(upper_left(), 150);
    EXPECT_EQ(lower_right(), 0);
}

TEST(PassesTest, LightAndDrawLightsWithThisFramesLight) {
    struct Row {
        const char* name;
        std::int16_t render_mode;
        int upper_left;
    };
    // intensity 0.5, ambient 0.25, facing the light: flat 62, smooth 61.
    const Row rows[] = {{"flat", 0, 62}, {"smooth", 1, 61}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_light(0.5f, 0.25f);
        params.render_mode = row.render_mode;
        view_vec = {0.0f, 0.0f, 1.0f};
        light_vec = {0.0f, 0.0f, -1.0f};
        use_square(front_face_normal, back_face_normal);
        clear_viewport();
        light_and_draw();
        EXPECT_EQ(upper_left(), row.upper_left);
        EXPECT_EQ(lower_right(), 0);
    }
}

// With the light fixed to the model a smooth frame lights nothing once a
// pass has set the levels: the levels of the last lighting are drawn again.
TEST(PassesTest, FixedLightSmoothKeepsItsLevels) {
    set_light(1.0f, 0.25f);
    params.render_mode = 1;
    params.sun_synch = 1;
    view_vec = {0.0f, 0.0f, 1.0f};
    light_vec = {0.0f, 0.0f, -1.0f};
    use_square(front_face_normal, front_face_normal);
    light_vertices(0.0f, 0.0f, -1.0f);
    for (Point& point : points) point.level = 100;
    clear_viewport();
    light_and_draw();
    for (const Point& point : points) EXPECT_EQ(point.level, 100);
    EXPECT_EQ(upper_left(), 99);
}

// The light fixed to the model before any lighting has run is the one
// initial_lighting takes: (lx, ly, lz) in model coordinates with the
// settings of that moment. A later change of the settings by key does not
// show, in either lighting; a smooth frame after flat ones lights its levels
// once with the light the flat frames kept.
TEST(PassesTest, FixedLightBeforeAnyPassIsTheInitialLight) {
    struct Row {
        const char* name;
        std::int16_t first_mode, second_mode;
        int back;  // the face turned from the light once the model has turned round
    };
    // Smooth levels come from the points' normals, which all face the light.
    const Row rows[] = {
        {"flat", 0, 0, 49}, {"smooth", 1, 1, 199}, {"flat, then smooth", 0, 1, 199}, {"smooth, then flat", 1, 0, 49}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_light(1.0f, 0.25f);
        params.lx = 0.0f;
        params.ly = 0.0f;
        params.lz = -1.0f;
        params.sun_synch = 1;
        params.render_mode = row.first_mode;
        view_vec = {0.0f, 0.0f, 1.0f};
        light_vec = {1.0f, 0.0f, 0.0f};  // the viewer's light, which must not be used
        use_square(front_face_normal, back_face_normal);
        clear_viewport();
        light_and_draw();
        EXPECT_EQ(upper_left(), 199);
        EXPECT_EQ(lower_right(), 0);

        params.intensity = 0.5f;
        params.ambient = 0.0f;
        color_scale = 100.0f;
        params.render_mode = row.second_mode;
        clear_viewport();
        light_and_draw();
        EXPECT_EQ(upper_left(), 199);
        EXPECT_EQ(lower_right(), 0);
        view_vec = {0.0f, 0.0f, -1.0f};  // turned round: flat, the back in the ambient share of the kept light
        clear_viewport();
        light_and_draw();
        EXPECT_EQ(upper_left(), 0);
        EXPECT_EQ(lower_right(), row.back);
    }
}

// Flat drawing with the light fixed to the model: the faces kept by culling
// against this frame's view, each in the colour of the last lighting's light
// and settings, whichever faces that lighting itself had culled.
TEST(PassesTest, FixedLightFlatDrawsTheFacesNowSeenInTheModelsLight) {
    set_light(1.0f, 0.25f);
    params.lx = 0.0f;
    params.ly = 0.0f;
    params.lz = -1.0f;
    params.sun_synch = 1;
    view_vec = {0.0f, 0.0f, 0.0f};
    use_square(front_face_normal, back_face_normal);
    initial_lighting();  // before any frame every face is culled
    EXPECT_EQ(faces[0].visible, 0);
    EXPECT_EQ(faces[1].visible, 0);

    // Keys change the light's settings; the model keeps its light.
    params.intensity = 0.5f;
    params.ambient = 0.0f;
    color_scale = 100.0f;
    light_vec = {1.0f, 0.0f, 0.0f};

    view_vec = {0.0f, 0.0f, 1.0f};
    clear_viewport();
    light_and_draw();
    EXPECT_EQ(upper_left(), 199);
    EXPECT_EQ(lower_right(), 0);

    // The model turned round: the face turned from the light shows in the
    // ambient share of the model's light (trunc(200 * 0.25 * 255) / 256).
    view_vec = {0.0f, 0.0f, -1.0f};
    clear_viewport();
    light_and_draw();
    EXPECT_EQ(upper_left(), 0);
    EXPECT_EQ(lower_right(), 49);

    params.culling = 0;
    clear_viewport();
    light_and_draw();
    EXPECT_EQ(upper_left(), 199);
    EXPECT_EQ(lower_right(), 49);
}

// Switched on in a running flat frame sequence, the model keeps the light of
// the last frame before, with that frame's settings.
TEST(PassesTest, FixedLightFlatKeepsTheLastFramesLight) {
    set_light(1.0f, 0.25f);
    view_vec = {0.0f, 0.0f, 1.0f};
    light_vec = {0.0f, 0.0f, -1.0f};
    use_square(front_face_normal, back_face_normal);
    clear_viewport();
    light_and_draw();
    EXPECT_EQ(upper_left(), 199);

    params.sun_synch = 1;
    light_vec = {0.0f, 0.0f, 1.0f};
    view_vec = {0.0f, 0.0f, -1.0f};
    clear_viewport();
    light_and_draw();
    EXPECT_EQ(upper_left(), 0);
    EXPECT_EQ(lower_right(), 49);

    // Switched off again, the frame lights with the viewer's light at once.
    params.sun_synch = 0;
    clear_viewport();
    light_and_draw();
    EXPECT_EQ(lower_right(), 199);
}

// A smooth pass before the light was fixed gives the light that flat
// drawing then keeps.
TEST(PassesTest, FixedLightFlatTakesTheLightOfASmoothPass) {
    set_light(1.0f, 0.25f);
    params.render_mode = 1;
    params.culling = 0;
    light_vec = {0.0f, 0.0f, 1.0f};
    use_square(front_face_normal, back_face_normal);
    clear_viewport();
    light_and_draw();
    params.sun_synch = 1;
    params.render_mode = 0;
    light_vec = {0.0f, 0.0f, -1.0f};
    clear_viewport();
    light_and_draw();
    EXPECT_EQ(upper_left(), 49);
    EXPECT_EQ(lower_right(), 199);
}

}  // namespace
