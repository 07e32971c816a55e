// The file shown, loaded again while the picture shows: after a save, F5 or
// a file dropped on the window. Every parameter and both angles stay; a file
// that cannot be read keeps the last model on the screen.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver.h"
#include "platform/platform.h"
#include "render/render.h"
#include "scene/scene.h"

namespace {

// The model in the file, or the loader's message; nothing is kept of a
// file that fails.
const char* read_model(const char* name, Scene& fresh) {
    if (is_mesh_file_name(name)) {
        std::string text;
        if (!convert_mesh_file(name, text)) return "cannot be converted (kelver-import said why)";
        tell_start_up_notes();
        return parse_scene_text(text.data(), text.size(), fresh);
    }
    FILE* file = std::fopen(name, "r");
    if (!file) return "cannot be opened";
    const char* failure = parse_scene(file, fresh);
    if (failure && std::ferror(file)) failure = "cannot be read";
    std::fclose(file);
    return failure;
}

}  // namespace

bool reload_model(const char* name, const char** failure) {
    Scene fresh {};
    *failure = read_model(name, fresh);
    if (*failure) return false;
    std::free(scene.points);
    std::free(scene.triangles);
    scene = fresh;
    normalize_model();
    compute_normals();
    start_model_lighting();
    return true;
}

void follow_file_shown() {
    const char* due = model_file_due();
    if (!due) return;
    const std::string name = due;
    const char* failure = nullptr;
    reload_model(name.c_str(), &failure);
    model_file_loaded(name.c_str(), failure);
}
