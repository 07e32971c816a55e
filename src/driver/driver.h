// The program's order: start-up, the frame loop, every way out and the
// frame-rate report; the keys handled while rendering.
#pragma once

// The whole program; returns only through exit.
int kelver_main(int argc, char** argv);

// For --help and -h prints the help, for --version the version, on standard
// output, and returns true; any other word is a file name and gets false.
// Called by the start-up when there is one argument.
bool answer_option(const char* word);

// True when name ends in an extension of a mesh format the importer reads
// (.obj, .stl, .gltf and the rest; any case). Any other name is a scene file.
bool is_mesh_file_name(const char* name);

// Converts the mesh file into the scene exactly as kelver-import would and
// loads it; a failed conversion has printed the importer's message and ends
// the program with status 1. Called by the start-up instead of load_scene.
void load_mesh_file(const char* name);

// The break handler: text mode, "^C - aborting...\n", then 0 to end at once.
int on_ctrl_break();

// The handler of a failed allocation anywhere (operator new's): the output
// given back, "malloc failed...\n", status 1, without allocating or running
// exit code on the way. Installed at start-up.
[[noreturn]] void on_allocation_failure();

// Text mode, then the normal exit with status 0. Called by the quit keys.
[[noreturn]] void leave_to_dos();

// The keys and the mouse, as the help panel lists them where it is shown:
// only what works there (keys.cpp).
const char* controls_help();

// Acts on every waiting key, then on what the pointer did; called first in
// every frame.
void handle_keys();

struct PointerInput;
// A drag turns theta (across) and phi (down) by half a turn per picture
// width and stops that angle's automatic turn; each wheel notch zooms as +
// or - does; a resume switches both automatic turns on. Called by
// handle_keys.
void apply_pointer(const PointerInput& pointer);

// Readies a run of frames of the model in scene (loaded, centred, with its
// normals) under the parameters in params as the command phase left them:
// the frame buffers made if none are and cleared, the boxes empty, the
// scales, light_vec and view_vec zero, no lighting pass yet and the model's
// levels and face colours zero; then mode 13h with its ramp, the light
// normalised and, with sun_synch, the model lit once. The part count is the
// caller's. The program calls it once after the command phase; the tests,
// the fuzz targets and the benchmarks before each run they make.
void prepare_run();

// The model as loaded, unlit: its points' levels and its faces' colours and
// marks zero, no lighting pass yet, and with sun_synch the model lit once
// (the light already normalised). Called by prepare_run and after a reload.
void start_model_lighting();

// One frame: keys, factors, angles, vectors, projection, boxes, clear, light
// and draw, copy. Exposed for the benchmarks.
void run_frame();

// Loads the named scene or mesh file into scene in place of the model shown,
// centred, with its normals and lit as a run starts; the parameters stay.
// False with the reason in failure, the model shown untouched.
bool reload_model(const char* name, const char** failure);

// Loads the file shown again when the platform asks (a save, F5, a file
// dropped) and tells it how that went. Called in every frame, after the
// keys.
void follow_file_shown();

// ---- For the tests ---------------------------------------------------------

// The frame loop as the program runs it after start-up: max_frames frames
// (or frames until a quit key), drawn ahead by worker processes when the
// start-up chose so. Returns the frames drawn.
int run_frames();
// Frames ahead on this many worker processes (0: never) for every run from
// now on, whatever the run; -1 gives the choice back to the program. A run
// ahead draws the same frames as one drawn one by one, so the tests say.
void force_frames_ahead(int workers);

// The bounded run's report figure: frames over the span between two readings
// of the monotonic clock, in seconds; 0 when nothing was drawn or no time
// passed.
double frame_rate(int frames, double start_seconds, double end_seconds);

// The endings is_mesh_file_name takes, lower case, without the dot.
extern const char* const mesh_file_extensions[];
extern const int mesh_file_extension_count;
