// The converter's command line: the single-file forms and the folder form.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern const char* const kUsage;

// How every picture is converted, whichever form asked for it.
struct TConvertOptions {
    std::optional<int32_t> bits;
    int32_t filter = 0;
    bool interlace = false;
    int32_t level = 0;
};

struct TArguments {
    bool help = false;
    bool version = false;
    bool info = false;
    std::vector<std::string> files;
    TConvertOptions convert;
    // The folder form: --to FORMAT -o OUTDIR INPUT...
    std::string to;  // "png" or "bmp"; empty in the single-file forms
    std::string outDir;
    int32_t jobs = 0;  // 0: one per core
    bool force = false;
    bool recursive = false;

    bool Batch() const { return !to.empty(); }
};

// Bad arguments: the message, then the usage text, exit status 2.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

TArguments ParseArguments(int argc, char** argv);
