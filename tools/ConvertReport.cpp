/*
 * Writes the converter's messages and its one-line progress display. Messages reach Write with
 * FMutex held, and Write first wipes a progress line still standing on standard error; Progress
 * draws that line and EndProgress removes it. FProgressShown, guarded by the same mutex, records
 * whether there is a line to wipe. File names and free text pass through QuoteName and EscapeText
 * on the way, while the Summary line is written as given.
 */
#include "tools/ConvertReport.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

#include "tools/ConvertQuote.h"

namespace {

// Rounds to whole seconds before splitting, so a carry reaches the minutes and hours: 59.6 becomes
// 60 and prints as 1:00, and 3725 prints as 1:02:05.
std::string Clock(double seconds)
{
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

std::string Format(const char* format, double a, double b = 0)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

const char kClearLine[] = "\r\x1b[K";

} // namespace

std::string PercentChange(uint64_t before, uint64_t after)
{
    if (before == 0) return "n/a";
    // Both sizes become double before the subtraction: the unsigned difference would wrap for a
    // file that shrank.
    const double change = (double(after) - double(before)) * 100.0 / double(before);
    return Format("%+.1f%%", change);
}

std::string FitProgressLine(const std::vector<std::string>& parts, size_t width)
{
    std::string line;
    for (const std::string& part : parts) {
        const std::string next = line.empty() ? part : line + ", " + part;
        // Stops at the first part that does not fit instead of trying later, shorter ones. With
        // width 20, "3 of 10 files" (13) stays and a second part of 13 is left off, as 13 + 2 + 13
        // = 28.
        if (next.size() > width) {
            if (line.empty()) line = part.substr(0, width);
            break;
        }
        line = next;
    }
    return line;
}

size_t TerminalWidth(int fd)
{
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

TReporter::TReporter(TVerbosity verbosity, FILE* info, bool progress)
    : FVerbosity(verbosity), FInfo(info), FProgress(progress && verbosity != TVerbosity::Quiet)
{
}

// Relies on the caller's lock and must not take FMutex itself, which is not recursive.
void TReporter::Write(FILE* stream, const std::string& line)
{
    if (FProgressShown) {
        // Cleared and flushed first even when the message goes to another stream, as both may show
        // on the same terminal.
        std::fputs(kClearLine, stderr);
        std::fflush(stderr);
        FProgressShown = false;
    }
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

void TReporter::Error(const std::string& file, const std::string& reason)
{
    std::lock_guard lock(FMutex);
    Write(stderr, "lumet-convert: " + QuoteName(file) + ": " + EscapeText(reason) + "\n");
}

void TReporter::Error(const std::string& text)
{
    std::lock_guard lock(FMutex);
    Write(stderr, "lumet-convert: " + EscapeText(text) + "\n");
}

void TReporter::Warning(const std::string& file, const std::string& text)
{
    if (Quiet()) return;
    std::lock_guard lock(FMutex);
    Write(stderr, "lumet-convert: " + QuoteName(file) + ": warning: " + EscapeText(text) + "\n");
}

void TReporter::Converted(const std::string& input, const std::string& output, uint64_t bytesIn, uint64_t bytesOut)
{
    if (!Verbose()) return;
    std::lock_guard lock(FMutex);
    Write(FInfo, QuoteName(input) + " -> " + QuoteName(output) + ": " + std::to_string(bytesIn) + " -> " +
                     std::to_string(bytesOut) + " bytes (" + PercentChange(bytesIn, bytesOut) + ")\n");
}

void TReporter::Planned(const std::string& input, const std::string& output)
{
    std::lock_guard lock(FMutex);
    Write(FInfo, "would convert " + QuoteName(input) + " -> " + QuoteName(output) + "\n");
}

void TReporter::Summary(const std::string& line)
{
    if (Quiet()) return;
    std::lock_guard lock(FMutex);
    Write(FInfo, line + "\n");
}

void TReporter::Progress(size_t done, size_t total, uint64_t doneBytes, uint64_t totalBytes, double seconds)
{
    if (!FProgress) return;
    // A zero rate, before any time or bytes have passed, shows as --:--. 2 MB of 10 MB in 4 s give
    // 0.5 MB/s and 8 / 0.5 = 16 s, shown as "0:16 left".
    const double rate = seconds > 0 ? double(doneBytes) / seconds : 0;  // bytes a second
    std::vector<std::string> parts = {
        std::to_string(done) + " of " + std::to_string(total) + " files",
        Format("%.1f of %.1f MB", double(doneBytes) / 1e6, double(totalBytes) / 1e6),
        Format("%.1f MB/s", rate / 1e6),
        rate > 0 && doneBytes > 0 ? Clock(double(totalBytes - doneBytes) / rate) + " left" : "--:-- left",
    };
    // One column less than the width: a line that fills it would wrap on
    // some terminals and scroll at every update.
    const size_t width = TerminalWidth(STDERR_FILENO);
    const std::string line = FitProgressLine(parts, width > 1 ? width - 1 : 1);
    std::lock_guard lock(FMutex);
    // The clear code leads the line, so a shorter line leaves no tail of a longer one before it.
    std::string text = kClearLine + line;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    FProgressShown = true;
}

void TReporter::EndProgress()
{
    std::lock_guard lock(FMutex);
    if (FProgressShown) {
        std::fputs(kClearLine, stderr);
        std::fflush(stderr);
        FProgressShown = false;
    }
}
