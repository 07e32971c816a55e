// The whole comparison, and the converter's text for it.
#include <cstdio>
#include <cstdlib>

#include "fidelity.h"
#include "raster/raster.h"

namespace {

// Scores a mesh against its converted scene over a series of frames. The scene is drawn first,
// because its frames supply the views in which the source is then drawn; each pair of pictures is
// compared, checked for faces turned away, and added up here. Totals are sums of raw counts, so a
// ratio taken from them weighs a frame by its pixels or blocks and is not the mean of the frames'
// ratios. The conversion to scene text and the writing of picture pairs stand beside this.
void add_frame(Fidelity& result, const FrameResult& frame) {
    result.frames.push_back(frame);
    result.total.both += frame.both;
    result.total.either += frame.either;
    result.total.blocks += frame.blocks;
    result.total.same_blocks += frame.same_blocks;
    result.total.unculled += frame.unculled;
    result.total.turned_away += frame.turned_away;
}

}  // namespace

std::string measure_fidelity(const Mesh& source, const std::string& scene_text, Fidelity& result,
                             bool keep_pictures) {
    SceneFrames frames;
    std::string why = draw_scene_frames(scene_text, frames);
    if (!why.empty()) return why;
    const SourceModel model = ready_source(source);
    // Cleared only once the scene has been drawn, so a failure above leaves the caller's result as
    // it was.
    result = Fidelity{};
    for (std::size_t i = 0; i < frames.views.size(); ++i) {
        Picture drawn = draw_source(model, frames.views[i], frames.extents[i]);
        FrameResult frame = compare_pictures(drawn, frames.pictures[i]);
        // Adds to the counts that compare_pictures has just returned, so it must follow that call;
        // it must also precede the move below, which empties the culled picture.
        count_turned_away(frames.pictures[i], frames.unculled[i], frame);
        add_frame(result, frame);
        if (keep_pictures) {
            result.source_pictures.push_back(std::move(drawn));
            result.scene_pictures.push_back(std::move(frames.pictures[i]));
        }
    }
    return "";
}

std::string measure_winding(const Mesh& source, const Mesh& drawn_instead, const std::string& scene_text,
                            Fidelity& result) {
    SceneFrames frames;
    std::string why = draw_scene_frames(scene_text, frames);
    if (!why.empty()) return why;
    const SourceModel model = ready_source(source), other = ready_source(drawn_instead);
    result = Fidelity{};
    for (const FrameView& view : frames.views) {
        // All three drawings share the source's extent, so a pixel means the same place in each
        // and the differences come from winding and culling, not from placement.
        const Extent extent = source_extent(model, view);
        const Picture culled = draw_source(other, view, extent, true);
        FrameResult frame = compare_pictures(draw_source(model, view, extent), culled);
        count_turned_away(culled, draw_source(other, view, extent), frame);
        add_frame(result, frame);
    }
    return "";
}

Mesh orient_unlimited(const Mesh& joined) {
    // Works on a copy because orient_faces changes the mesh in place, while the caller still needs
    // the joined mesh as the reference.
    Mesh mesh = joined;
    orient_faces(mesh);
    return mesh;
}

// The converter itself, with the scene sent to a stream in memory and its
// report and warnings to another.
std::string convert_to_text(const std::string& path, std::string& why) {
    ImportOptions options;
    options.input = path;
    options.output = standard_output_name;
    char* text = nullptr;
    char* messages = nullptr;
    std::size_t text_size = 0, messages_size = 0;
    std::FILE* out = open_memstream(&text, &text_size);
    std::FILE* err = open_memstream(&messages, &messages_size);
    const int status = out && err ? run_import(options, out, err) : 1;
    // A memory stream's pointer and size are valid only after a flush or close, so both streams
    // are closed before the buffers are read. The buffers then belong to this function and are
    // freed below.
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    std::string scene, report;
    if (status == 0 && text) scene.assign(text, text_size);
    if (messages) report.assign(messages, messages_size);
    std::free(text);
    std::free(messages);
    why.clear();
    // On failure why holds the whole report, which may run to several lines, or a fixed text if
    // there is none.
    if (status != 0) why = report.empty() ? std::string("cannot convert") : report;
    return scene;
}

bool write_pictures(const std::string& path, const Picture& source, const Picture& scene) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    // The image is two viewports wide, so each output row is a row of the source followed by the
    // same row of the scene.
    std::fprintf(file, "P5\n%d %d\n255\n", 2 * viewport_width, viewport_height);
    // The grey ramp's 252 levels spread over the file's 256; nothing drawn is 0.
    for (int y = 0; y < viewport_height; ++y)
        for (const Picture* p : {&source, &scene})
            for (int x = 0; x < viewport_width; ++x) std::fputc(p->color[y * viewport_width + x], file);
    // Buffered bytes may reach the disk only on closing, so the result of fclose decides success.
    return std::fclose(file) == 0;
}
