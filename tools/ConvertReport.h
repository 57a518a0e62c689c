// What the converter tells its user: messages on standard error in the form
// "lumet-convert: FILE: reason", one line per file with --verbose, the
// progress line on a terminal, and the summary. Shared by every form and
// safe to call from the workers of the folder form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tools/ConvertArgs.h"

class TReporter {
public:
    // Info takes the verbose lines, the dry run's list and the summary:
    // standard output, or standard error when standard output carries a
    // picture. Progress: draw the progress line (standard error is a
    // terminal).
    TReporter(TVerbosity verbosity, FILE* info, bool progress);

    // An error about File (a name as given; quoted here), always shown.
    void Error(const std::string& file, const std::string& reason);
    // An error about the run as a whole; Text is shown escaped.
    void Error(const std::string& text);
    // A note about File that is not an error, not shown with --quiet.
    void Warning(const std::string& file, const std::string& text);
    // --verbose: "IN -> OUT: 1234 -> 567 bytes (-54.1%)".
    void Converted(const std::string& input, const std::string& output, uint64_t bytesIn, uint64_t bytesOut);
    // --dry-run: "would convert IN -> OUT".
    void Planned(const std::string& input, const std::string& output);
    // A line of Info (the summary); not shown with --quiet.
    void Summary(const std::string& line);

    // The progress line, redrawn to fit the terminal's width as it is now.
    void Progress(size_t done, size_t total, uint64_t doneBytes, uint64_t totalBytes, double seconds);
    void EndProgress();

    bool Verbose() const { return FVerbosity == TVerbosity::Verbose; }
    bool Quiet() const { return FVerbosity == TVerbosity::Quiet; }

private:
    void Write(FILE* stream, const std::string& line);  // FMutex held

    const TVerbosity FVerbosity;
    FILE* const FInfo;
    const bool FProgress;
    std::mutex FMutex;
    bool FProgressShown = false;
};

// The change from Before to After bytes in percent: "+12.5%", "-3.0%".
std::string PercentChange(uint64_t before, uint64_t after);

// Fits the parts of a progress line, joined by ", ", into Width columns:
// parts that do not fit are left off from the end, and a first part wider
// than the line is cut.
std::string FitProgressLine(const std::vector<std::string>& parts, size_t width);

// The terminal's width in columns (80 when it cannot be asked).
size_t TerminalWidth(int fd);
