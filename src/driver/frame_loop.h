// What the frame loop's files share: the steps of a frame before its
// drawing, the boxes, and the frames drawn ahead by worker processes.
#pragma once

#include "platform/platform.h"

// A frame's steps before it is drawn: its keys, the file shown, the factors,
// the angles' advance and the light and view vectors.
void begin_frame();
// Widens frame_box and makes clear_box its union with prev_box.
void set_clear_box();
// clear_box in screen pixels.
ScreenRect clear_box_on_screen();

// How many worker processes would draw the frames ahead, given the cores
// this process may use: 0 unless the run is bounded and headless with all
// its keys known (or the tests say otherwise).
int frame_workers_wanted(int cores);
// The workers a run gets: those chosen at start-up, unless the tests say.
int frame_workers_for_run(int chosen);
// Draws frames 0 .. max_frames - 1 ahead on that many workers and returns
// how many were drawn; the screen, the captures and the state left behind
// are those of the frames run one by one. The part count must be 1.
int run_frames_ahead(int workers);
// Puts every frame planned so far on the screen, in order, and ends the
// workers: called by every way out while frames are drawn ahead, so that a
// quit key or a break in frame k ends the run as it would after frame k - 1.
void finish_frames_ahead();
