// Pieces of the model reading shared inside the importer: the file checks,
// the confined file access the import library gets, and the reading itself
// with a mark between the library's part and ours. Not for other programs;
// they call read_model_contained (import.h).
#pragma once

#include <string>

#include "import.h"

namespace Assimp {
class IOSystem;
}

// "" when path names a regular file this process may read, else why not
// ("is a directory", "is not a regular file (a FIFO)", the errno text).
// Never blocks: a FIFO is looked at, not opened.
std::string check_regular_file(const std::string& path);

// The file access given to the import library for the model at model_path:
// the model itself and files inside the model's folder (after following every
// symlink) that are regular files. Any other name the library asks for is
// refused, and the first refusal is kept in refusal ("refers to NAME, which
// is outside the model's folder"). The importer that receives it owns it.
Assimp::IOSystem* confined_io_system(const std::string& model_path, std::string& refusal);

// The start of read_model_contained's answer when the child died after the
// import library had finished, in our own code.
constexpr const char* contained_fault_after_library = "merging the file's meshes failed";

// What read_model_marked tells its caller while it reads.
struct ReadingMarks {
    void (*progress)(void* context, double fraction);  // the share of the reading done, 0..1, rising
    void (*library_done)(void* context);               // the import library has read and triangulated the file,
                                                       // only our own merging is left
    void* context;
};

// read_model, telling marks (which may be nullptr) how it goes.
std::string read_model_marked(const std::string& path, Mesh& mesh, ReadStats& stats, const ReadingMarks* marks);
