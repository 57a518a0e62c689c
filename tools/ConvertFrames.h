// --frames: the frames of an animated PNG as pictures of their own.
#pragma once

#include <string>

class TReporter;

// Writes every composed frame of Input as OutDir/0001.png, 0002.png, ...
// (RGBA where the picture has alpha or tRNS, or a frame is not opaque, RGB
// otherwise) and OutDir/frames.txt, one "NAME DELAY" line a frame with the
// delay in milliseconds as the file gives it. A still picture, or one whose
// animation was dropped (a warning says why), is its only frame (delay 0).
// OutDir is made if missing; an existing output file is refused unless
// Force, and an input is never written over. Returns the exit status.
int RunFrames(const std::string& Input, const std::string& OutDir, bool Force, TReporter& Reporter);
