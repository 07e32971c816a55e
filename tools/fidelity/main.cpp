// kelver-fidelity [--frames] [--unlimited] [--pictures FOLDER] [--scene SCENEFILE] MODEL...
// Converts each model as kelver-import would (or takes the scene file
// given, for one model), and prints how faithfully the scene shows it: one
// line a model, "MODEL: overlap 0.987, blocks 96.4% of 2410, turned away
// 0.12% (N faces -> M)" (the blocks of all frames, a model that covers none
// having 100% of 0; the share of the scene's pixels where culling leaves
// out a face in front of what it shows: faces wound inside out, or sheets
// seen from behind). Exits
// with 1 when a model cannot be read or converted, or falls below the bounds
// of a faithful conversion, else 0. --unlimited measures the winding alone:
// the converter's mesh before it is simplified, drawn as kelver draws.
// --frames adds a line a frame, --pictures writes each frame's two pictures.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fidelity.h"

namespace {

struct Request {
    bool frames = false;
    bool unlimited = false;  // the winding alone: the converter's mesh before simplifying
    std::string scene;
    std::string pictures;  // folder for each frame's pictures, side by side
    std::vector<std::string> models;
};

bool parse(int argc, char** argv, Request& request) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0) request.frames = true;
        else if (std::strcmp(argv[i], "--unlimited") == 0) request.unlimited = true;
        else if (std::strcmp(argv[i], "--scene") == 0 && i + 1 < argc) request.scene = argv[++i];
        else if (std::strcmp(argv[i], "--pictures") == 0 && i + 1 < argc) request.pictures = argv[++i];
        else if (argv[i][0] == '-') return false;
        else request.models.push_back(argv[i]);
    }
    return !request.models.empty() && (request.scene.empty() || request.models.size() == 1);
}

std::string read_text(const std::string& path, std::string& why) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file) why = "cannot read " + path;
    return text.str();
}

void print_frames(const Fidelity& result) {
    for (std::size_t i = 0; i < result.frames.size(); ++i) {
        const FrameResult& f = result.frames[i];
        std::printf("  frame %zu: overlap %.3f, blocks %.1f%% of %ld, turned away %.2f%%\n",
                    (i + 1) * fidelity_frame_gap, overlap(f), 100.0 * block_share(f), f.blocks,
                    100.0 * turned_share(f));
    }
}

// The face count of a scene text: the number after the points.
int scene_faces(const std::string& text) {
    std::istringstream in(text);
    long points = 0;
    in >> points;
    std::string word;
    for (long i = 0; i < 3 * points && in >> word;) ++i;
    int faces = 0;
    in >> faces;
    return faces;
}

// The converter's last line: the error after its report.
std::string last_line(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns whether the model was measured and found faithful.
bool measure_one(const std::string& path, const Request& request) {
    Mesh source;
    ReadStats read;
    std::string why = read_model_contained(path, source, read);
    if (why.empty()) weld_points(source);
    const std::string text = !why.empty()            ? ""
                             : request.scene.empty() ? convert_to_text(path, why)
                                                     : read_text(request.scene, why);
    Fidelity result;
    if (why.empty() && request.unlimited) why = measure_winding(source, orient_unlimited(source), text, result);
    else if (why.empty()) why = measure_fidelity(source, text, result, !request.pictures.empty());
    if (!why.empty()) {
        std::printf("%s: not measured: %s\n", path.c_str(), last_line(why).c_str());
        return false;
    }
    std::printf("%s: overlap %.3f, blocks %.1f%% of %ld, turned away %.2f%% (%zu faces -> %d)\n", path.c_str(),
                overlap(result.total), 100.0 * block_share(result.total), result.total.blocks,
                100.0 * turned_share(result.total), source.faces.size(), scene_faces(text));
    if (request.frames) print_frames(result);
    for (std::size_t i = 0; i < result.source_pictures.size(); ++i) {
        const std::string name = request.pictures + "/" + base_name(path) + "-" + std::to_string(i + 1) + ".pgm";
        if (!write_pictures(name, result.source_pictures[i], result.scene_pictures[i]))
            std::fprintf(stderr, "kelver-fidelity: cannot write %s\n", name.c_str());
    }
    std::fflush(stdout);
    return overlap(result.total) >= faithful_overlap && block_share(result.total) >= faithful_blocks;
}

}  // namespace

int main(int argc, char** argv) {
    Request request;
    if (!parse(argc, argv, request)) {
        std::fputs("usage: kelver-fidelity [--frames] [--unlimited] [--pictures FOLDER] [--scene SCENEFILE] "
                   "MODEL...\n",
                   stderr);
        return 2;
    }
    bool faithful = true;
    for (const std::string& model : request.models) faithful = measure_one(model, request) && faithful;
    return faithful ? 0 : 1;
}
