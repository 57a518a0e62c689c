#include "tools/ConvertArgs.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

const char* const kUsage =
    "Usage: lumet-convert INPUT OUTPUT [--bits N] [--filter N] [--interlace] [--level N]\n"
    "       lumet-convert --to png|bmp [--bits N] [--filter N] [--interlace] [--level N]\n"
    "                     [-j N] [-r] [--force] -o OUTDIR INPUT...\n"
    "       lumet-convert --info INPUT\n"
    "       lumet-convert --help | --version\n"
    "\n"
    "Reads a .png or .bmp picture and writes OUTPUT as .png or .bmp; the file\n"
    "extensions (any case) choose the formats. A BMP is written with the\n"
    "picture's pixels as they are held; a PNG through the PNG encoder.\n"
    "OUTPUT is written to a temporary file beside it and renamed over it only\n"
    "when complete, so a failed conversion never damages an existing file.\n"
    "A file you may not write is refused; in a folder that takes no new file,\n"
    "a file you may write is written in place.\n"
    "\n"
    "With --to, converts many pictures into the folder OUTDIR (made if\n"
    "missing): each INPUT is a file, or a folder whose .png and .bmp files\n"
    "(any case) are converted. Each output has its input's name with the new\n"
    "extension; with -r, the files of subfolders too, under the same relative\n"
    "paths in OUTDIR. An existing output file is left alone and reported,\n"
    "unless --force. A file that fails does not stop the others. On a\n"
    "terminal, a progress line shows files done, megabytes, rate and time\n"
    "left; at the end one line counts the files converted, skipped and\n"
    "failed. Ctrl+C stops: files in progress are abandoned, leaving nothing\n"
    "behind, and the count says what was done. Example:\n"
    "\n"
    "    lumet-convert --to png -r -o ~/png-photos ~/scans\n"
    "\n"
    "Options:\n"
    "  --bits N      convert to N bits per pixel (1, 4, 8, 24 or 32) first\n"
    "  --filter N    PNG row filter: 0 adaptive (default), 1 to 5 one fixed\n"
    "                filter (None, Sub, Up, Average, Paeth)\n"
    "  --interlace   write the PNG with Adam7 interlacing\n"
    "  --level N     PNG compression: 0 zlib's default (default), 1 fastest,\n"
    "                2 best\n"
    "  --to FORMAT   the folder form: write png or bmp files into OUTDIR\n"
    "  -o OUTDIR     the folder the folder form writes into\n"
    "  -j N          convert N files at a time (1 to 256; default: one per\n"
    "                core); the output is the same whatever N is\n"
    "  -r            also convert the files of subfolders of a folder INPUT\n"
    "  --force       replace existing output files\n"
    "  --info        print the picture's properties, one 'Name: value' a line:\n"
    "                Width, Height, BitCount, ColorCount, AlphaKind, TransColor,\n"
    "                BGColor, UnitSpecifier, WidthSpecific, HeightSpecific,\n"
    "                Gamma, and for a PNG file also OffsetX, OffsetY,\n"
    "                HeaderSkipped, Interlace, SourceWidth, SourceHeight,\n"
    "                SourceBitCount, Grayscale and Comment. Colours are\n"
    "                0x00BBGGRR as signed decimals, -1 for none; in the\n"
    "                comment CR, LF and backslash show as \\r, \\n and \\\\, other\n"
    "                control characters as \\xHH.\n"
    "  --help        show this text\n"
    "  --version     show the version and the inflater of PNG image data\n"
    "  --            end of options (for file names that begin with '-')\n"
    "\n"
    "The PNG options are ignored when the output is a BMP file.\n"
    "Exit status: 0 success, 1 failure (the reason on standard error; in the\n"
    "folder form, any file failed or skipped), 2 bad arguments, 128 + the\n"
    "signal's number when stopped by SIGINT, SIGTERM or SIGHUP.\n";

namespace {

int32_t ParseInt(const std::string& option, const std::string& text, int32_t lo, int32_t hi)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        throw EUsage(option + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                     ", not '" + text + "'");
    return static_cast<int32_t>(v);
}

} // namespace

TArguments ParseArguments(int argc, char** argv)
{
    TArguments a;
    bool options = true;
    bool outDirGiven = false, batchOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!options || arg.size() < 2 || arg[0] != '-') {
            a.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
            continue;
        }
        if (arg.compare(0, 2, "--") != 0) {
            // The short options of the folder form: -o DIR, -j N (or -jN), -r.
            char letter = arg[1];
            std::string attached = arg.substr(2);
            auto shortValue = [&]() -> std::string {
                if (!attached.empty()) return attached;
                if (i + 1 >= argc) throw EUsage(std::string("-") + letter + " needs a value");
                return argv[++i];
            };
            if (letter == 'o') {
                a.outDir = shortValue();
                outDirGiven = true;
            } else if (letter == 'j') {
                a.jobs = ParseInt("-j", shortValue(), 1, 256);
                batchOnly = true;
            } else if (letter == 'r' && attached.empty()) {
                a.recursive = true;
                batchOnly = true;
            } else {
                throw EUsage("unknown option '" + arg + "'");
            }
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        auto takeValue = [&]() -> std::string {
            if (hasValue) return value;
            if (i + 1 >= argc) throw EUsage(name + " needs a value");
            return argv[++i];
        };
        auto noValue = [&] {
            if (hasValue) throw EUsage(name + " takes no value");
        };
        if (name == "--help") {
            noValue();
            a.help = true;
        } else if (name == "--version") {
            noValue();
            a.version = true;
        } else if (name == "--info") {
            noValue();
            a.info = true;
        } else if (name == "--interlace") {
            noValue();
            a.convert.interlace = true;
        } else if (name == "--force") {
            noValue();
            a.force = true;
            batchOnly = true;
        } else if (name == "--bits") {
            a.convert.bits = ParseInt(name, takeValue(), INT32_MIN, INT32_MAX);
        } else if (name == "--filter") {
            a.convert.filter = ParseInt(name, takeValue(), 0, 5);
        } else if (name == "--level") {
            a.convert.level = ParseInt(name, takeValue(), 0, 2);
        } else if (name == "--to") {
            std::string f = takeValue();
            for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (f != "png" && f != "bmp") throw EUsage("--to needs png or bmp, not '" + f + "'");
            a.to = f;
        } else {
            throw EUsage("unknown option '" + arg + "'");
        }
    }
    if (a.help || a.version) return a;
    const TConvertOptions& c = a.convert;
    if (a.info) {
        if (a.Batch() || outDirGiven || batchOnly) throw EUsage("--info takes no folder options");
        if (a.files.size() != 1) throw EUsage("--info takes exactly one INPUT file");
        if (c.bits || c.filter || c.interlace || c.level) throw EUsage("--info takes no conversion options");
    } else if (a.Batch()) {
        if (!outDirGiven || a.outDir.empty()) throw EUsage("--to needs the output folder: -o OUTDIR");
        if (a.files.empty()) throw EUsage("expected at least one INPUT file or folder");
    } else {
        if (outDirGiven || batchOnly) throw EUsage("-o, -j, -r and --force need --to FORMAT");
        if (a.files.size() != 2) throw EUsage("expected INPUT and OUTPUT files");
    }
    return a;
}
