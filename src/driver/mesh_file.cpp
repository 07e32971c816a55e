// A mesh file named on the command line: which names are mesh files, and
// their conversion into the scene by kelver-import.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver.h"
#include "platform/platform.h"
#include "scene/scene.h"

// What the import library reads, as it lists them (a test holds the two
// together). A scene file's ending, .scene, is none of them.
const char* const mesh_file_extensions[] = {
    "3d", "3ds", "3mf", "ac", "ac3d", "acc", "amf", "ase", "ask", "assbin", "b3d", "blend", "bsp",
    "bvh", "cob", "csm", "dae", "dxf", "enff", "fbx", "glb", "gltf", "hmp", "ifc", "ifczip", "iqm",
    "irr", "irrmesh", "lwo", "lws", "lxo", "md2", "md3", "md5anim", "md5camera", "md5mesh", "mdc",
    "mdl", "mesh", "mesh.xml", "mot", "ms3d", "ndo", "nff", "obj", "off", "ogex", "pk3", "ply",
    "pmx", "prj", "q3o", "q3s", "raw", "scn", "sib", "smd", "step", "stl", "stp", "ter", "uc",
    "vta", "x", "x3d", "x3db", "xgl", "xml", "zae", "zgl",
};
const int mesh_file_extension_count = sizeof mesh_file_extensions / sizeof mesh_file_extensions[0];

namespace {

char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// name ends in "." and ending, in any case of a..z.
bool ends_in(const char* name, const char* ending) {
    std::size_t length = std::strlen(name), size = std::strlen(ending);
    if (length < size + 1 || name[length - size - 1] != '.') return false;
    for (std::size_t i = 0; i < size; ++i)
        if (to_lower(name[length - size + i]) != ending[i]) return false;
    return true;
}

}  // namespace

bool is_mesh_file_name(const char* name) {
    for (const char* ending : mesh_file_extensions)
        if (ends_in(name, ending)) return true;
    return false;
}

void load_mesh_file(const char* name) {
    std::string text;
    if (!convert_mesh_file(name, text)) {
        tell_start_up_notes();
        std::exit(1);
    }
    // The converter writes only scenes the loader takes whole; its text is
    // read by the very same loader a scene file is, where it lies.
    if (const char* failure = parse_scene_text(text.data(), text.size(), scene)) {
        tell_start_up_notes();
        std::fputs(failure, stderr);
        std::exit(1);
    }
}
