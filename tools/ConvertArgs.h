// The converter's command line, parsed with getopt_long: the single-file
// form, the folder form and --info.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The help text (--help, on standard output).
extern const char* const kHelp;

// How every picture is converted, whichever form asked for it.
struct TConvertOptions {
    std::optional<int32_t> bits;
    int32_t filter = 0;
    bool interlace = false;
    int32_t level = 0;
    bool strip = false;
};

enum class TVerbosity { Quiet, Normal, Verbose };

struct TArguments {
    bool help = false;
    bool version = false;
    bool info = false;
    bool json = false;
    std::vector<std::string> files;
    TConvertOptions convert;
    std::string to;  // "png", "bmp" or empty
    // The folder form: --to FORMAT -o OUTDIR INPUT...
    std::string outDir;
    bool outDirGiven = false;
    int32_t jobs = 0;  // 0: one per core
    bool force = false;
    bool recursive = false;
    bool preserve = false;
    bool dryRun = false;
    TVerbosity verbosity = TVerbosity::Normal;

    bool Batch() const { return outDirGiven; }
};

// Bad arguments: one line, a hint at --help, exit status 2.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses and checks the whole command line; names no file and touches none.
TArguments ParseArguments(int argc, char** argv);

// "png" or "bmp" for a file name's extension (any case), else empty.
std::string FormatOfName(const std::string& fileName);
