// lumet-convert: converts PNG and BMP pictures through the same graphic
// classes the viewer uses, one file or many into a folder, and prints a
// picture's properties.
//
//   lumet-convert INPUT OUTPUT [--bits N] [--filter N] [--interlace] [--level N]
//   lumet-convert --to png|bmp [options] [-j N] [-r] [--force] -o OUTDIR INPUT...
//   lumet-convert --info INPUT
//   lumet-convert --help | --version
//
// Exit status: 0 success, 1 the conversion failed (its message on standard
// error), 2 bad arguments, 128 + the signal's number when a signal stopped it.
#include <cstdio>
#include <new>

#include "platform/SafeSave.h"
#include "png/PNGInflate.h"
#include "png/VxPNG.h"
#include "tools/ConvertArgs.h"
#include "tools/ConvertBatch.h"
#include "tools/ConvertFile.h"

namespace {

void PrintError(const std::string& message, const char* prefix = "")
{
    std::string line = prefix + OneLine(message) + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

int main(int argc, char** argv)
{
    TArguments args;
    try {
        args = ParseArguments(argc, argv);
    } catch (const EUsage& e) {
        PrintError(e.what(), "lumet-convert: ");
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (args.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.version) {
        // The second line says which inflater reads PNG image data, and why
        // it is zlib where it is.
        std::printf("lumet-convert %s\ninflater: %s\n", LUMET_VERSION, InflaterDescription().c_str());
        return 0;
    }

    try {
        RegisterPNGGraphic();
        if (args.Batch()) return RunBatch(args);
        // Killed during the save, the converter leaves no temporary file.
        RemoveSaveTemporaryFilesOnSignals();
        if (args.info)
            PrintInfo(args.files[0]);
        else
            ConvertFile(args.files[0], args.files[1], args.convert);
    } catch (const std::bad_alloc&) {
        PrintError("Out of memory");
        return 1;
    } catch (const std::exception& e) {
        PrintError(e.what());
        return 1;
    }
    if (std::fflush(stdout) != 0) {
        PrintError("cannot write to standard output");
        return 1;
    }
    return 0;
}
