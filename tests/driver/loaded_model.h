// The examples as the program loads them, for the tests that run frames in
// this process.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "scene/scene.h"
#include "support/run_program.h"

// Each example is loaded once (centred, with its normals) and kept, so that
// each run starts from the same model. The table is never destroyed, so
// the models' arrays stay reachable to the end, as the program's own do.
inline const Scene& loaded(const std::string& solid) {
    static auto* const scenes = new std::vector<std::pair<std::string, Scene>>;
    for (const auto& [name, model] : *scenes)
        if (name == solid) return model;
    load_scene(source_path("examples/" + solid + ".scene").c_str());
    normalize_model();
    compute_normals();
    scenes->emplace_back(solid, scene);
    return scenes->back().second;
}
