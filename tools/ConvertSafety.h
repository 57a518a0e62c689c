// The rules that keep a run from destroying what it reads: an output that
// is the same file as any input of the run is refused (files compared by
// device and inode, so symbolic and hard links count), an input named twice
// for the same output is taken once, and of two inputs for one output only
// the first is converted while the other is refused, naming both.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct TFileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const TFileId&) const = default;
    bool operator<(const TFileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// The file a path names (through symbolic links); none when it names nothing.
std::optional<TFileId> FileIdOf(const std::string& path);
std::optional<TFileId> FileIdOfDescriptor(int fd);

struct TCandidate {
    std::string input;
    TFileId inputId;
    std::string output;
    std::optional<TFileId> outputId;  // the file the output names now, if any
};

enum class TVerdict { Convert, Repeated, Refused };

struct TChecked {
    TVerdict verdict = TVerdict::Convert;
    std::string reason;  // for Refused: why, with the names quoted
};

// Judges the candidates in order (the order names the "first" input).
// Every input of the run must be among them.
std::vector<TChecked> ApplyOutputRules(const std::vector<TCandidate>& candidates);
