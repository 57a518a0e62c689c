// lumet-convert: converts PNG and BMP pictures through the same graphic
// classes the viewer uses, one file or many into a folder, and prints
// pictures' properties. `lumet-convert --help` says how.
//
// Exit status: 0 success, 1 a file failed (its message on standard error),
// 2 bad arguments, 128 + the signal's number when a signal stopped it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "png/VxPNG.h"
#include "tools/ConvertArgs.h"
#include "tools/ConvertBatch.h"
#include "tools/ConvertInfo.h"
#include "tools/ConvertReport.h"
#include "tools/ConvertSingle.h"
#include "tools/ConvertVersion.h"

int main(int argc, char** argv)
{
    TArguments args;
    try {
        args = ParseArguments(argc, argv);
    } catch (const EUsage& e) {
        std::fprintf(stderr, "lumet-convert: %s\nTry 'lumet-convert --help' for more information.\n", e.what());
        return 2;
    }
    if (args.help) {
        std::fputs(kHelp, stdout);
    } else if (args.version) {
        PrintVersion();
    } else {
        RegisterPNGGraphic();
        const bool pictureOnStdout = !args.info && !args.Batch() && args.files[1] == "-";
        TReporter reporter(args.verbosity, pictureOnStdout ? stderr : stdout,
                           args.Batch() && ::isatty(STDERR_FILENO) == 1);
        int status;
        if (args.info)
            status = PrintInfo(args.files, args.json, reporter) ? 0 : 1;
        else if (args.Batch())
            status = RunBatch(args, reporter);
        else
            status = RunSingle(args, reporter);
        if (status != 0) return status;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "lumet-convert: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
