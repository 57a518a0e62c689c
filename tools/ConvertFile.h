// One picture: reading it (recognised by its first bytes), converting it and
// writing it, as both forms and --info do.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/SafeSave.h"
#include "tools/ConvertArgs.h"

class TGraphic;
class ZIDURirizeRIV;
class TReporter;

// A file that cannot be converted: which file (an input or an output, as
// given) and why, in words for the user.
class EFileFailure : public std::runtime_error {
public:
    EFileFailure(std::string file, const std::string& reason) : std::runtime_error(reason), FFile(std::move(file)) {}
    const std::string& File() const { return FFile; }

private:
    std::string FFile;
};

// Thrown out of a conversion that Stop asked to give up; what it wrote so
// far is gone. Not an Exception: no reader or writer may take it for one.
struct TConversionAbandoned {};

// An input read whole: "-" is standard input.
struct TInputFile {
    std::string name;
    std::vector<uint8_t> bytes;
    struct stat st {};
};
TInputFile ReadInputFile(const std::string& name);

// A picture read by the reader its first bytes call for. The extension
// (when it names a format) must agree with them.
struct TLoadedPicture {
    std::unique_ptr<TGraphic> graphic;
    ZIDURirizeRIV* image = nullptr;
    bool sixteenBit = false;  // a PNG with 16 bits per sample, read as 8
};
TLoadedPicture LoadPicture(const TInputFile& input);

struct TConvertJob {
    std::string input;
    std::string output;  // "-": standard output
    std::string format;  // "png" or "bmp"
};

struct TConvertResult {
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
};

// Converts one file (see SaveFileAtomically for how the output is written),
// telling Reporter what the picture loses on the way. A set Stop abandons
// the conversion at the next write or between reading and writing.
// Failures are EFileFailure.
TConvertResult ConvertFile(const TConvertJob& job, const TConvertOptions& options, TSaveTarget target, bool preserve,
                           TReporter& reporter, const std::atomic<bool>* stop = nullptr);
