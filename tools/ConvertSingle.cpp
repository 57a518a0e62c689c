/*
 * Carries out one conversion and turns its outcome into the exit status. The checks come first:
 * terminal, input, directories, then the output rules. After them a dry run stops with its planned
 * line, while a real run sets up the signal cleanup before ConvertFile starts. Failed checks and
 * an EFileFailure are reported and return 1; other exceptions pass to the caller.
 */
#include "tools/ConvertSingle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/SafeSave.h"
#include "tools/ConvertFile.h"
#include "tools/ConvertReport.h"
#include "tools/ConvertSafety.h"

int RunSingle(const TArguments& a, TReporter& reporter)
{
    const std::string& input = a.files[0];
    const std::string& output = a.files[1];
    const std::string format = a.to.empty() ? FormatOfName(output) : a.to;
    const bool toStdout = output == "-";
    if (toStdout && ::isatty(STDOUT_FILENO) == 1) {
        reporter.Error("standard output is a terminal: not writing a picture to it (redirect it to a file)");
        return 1;
    }

    // Both files checked before anything is read or written.
    std::optional<TFileId> inputId = input == "-" ? FileIdOfDescriptor(STDIN_FILENO) : FileIdOf(input);
    // errno still holds the error of the stat or fstat in the lookup, so no other call may come in
    // between.
    if (!inputId) {
        reporter.Error(input, std::strerror(errno));
        return 1;
    }
    struct stat st;
    if (input != "-" && ::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        reporter.Error(input, std::strerror(EISDIR));
        return 1;
    }
    if (!toStdout && ::stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        reporter.Error(output, std::strerror(EISDIR));
        return 1;
    }
    // Standard output counts only where it is a file: a pipe is never an input.
    std::optional<TFileId> outputId;
    if (!toStdout)
        outputId = FileIdOf(output);
    else if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode))
        outputId = FileIdOfDescriptor(STDOUT_FILENO);
    // A single candidate is either converted or refused: Repeated needs an earlier entry with the
    // same output. The verdict is copied out before the temporary vector is destroyed.
    const TChecked verdict = ApplyOutputRules({{input, *inputId, output, outputId}}).front();
    if (verdict.verdict == TVerdict::Refused) {
        reporter.Error(input, verdict.reason);
        return 1;
    }
    // Placed after the checks, so a dry run reports the same refusals as a real one.
    if (a.dryRun) {
        reporter.Planned(input, output);
        return 0;
    }

    // Killed during the save, the converter leaves no temporary file.
    RemoveSaveTemporaryFilesOnSignals();
    try {
        const TConvertResult r =
            ConvertFile({input, output, format}, a.convert, TSaveTarget::CreateOrReplace, a.preserve, reporter);
        reporter.Converted(input, output, r.bytesIn, r.bytesOut);
    } catch (const EFileFailure& e) {
        reporter.Error(e.File(), e.what());
        return 1;
    }
    return 0;
}
