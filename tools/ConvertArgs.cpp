/*
 * Turns argv into a TArguments that has passed its checks, or throws EUsage at the first problem
 * found. ParseArguments loops over getopt_long, storing each option and checking numbers and
 * format names as they arrive; BadOption turns getopt's error results into messages. The remaining
 * words become the file list, and CheckForms then decides which form of the command was typed and
 * rejects options that do not fit it. The two steps cannot be swapped, because options may come in
 * any order and a conflict shows only once all are read. Parsing goes through getopt's global
 * variables, so two parses must not run at once.
 */
#include "tools/ConvertArgs.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/ConvertQuote.h"

// The extern declaration in the header is what gives this constant external linkage; a
// namespace-scope const is otherwise local to its source file. The limits quoted in the text (1 to
// 256 jobs, filter 0 to 5, level 0 to 2) are written again as arguments in ParseArguments, so
// change both together.
const char* const kHelp =
    "Usage: lumet-convert [OPTION]... INPUT OUTPUT\n"
    "  or:  lumet-convert --to FORMAT -o OUTDIR [OPTION]... INPUT...\n"
    "  or:  lumet-convert --info [--json] INPUT...\n"
    "  or:  lumet-convert --frames [-f] INPUT OUTDIR\n"
    "Convert PNG and BMP pictures: one file, or many into a folder.\n"
    "\n"
    "The single-file form reads INPUT and writes OUTPUT in the format its\n"
    "extension (.png or .bmp, any case) names; OUTPUT is replaced if it exists.\n"
    "INPUT or OUTPUT '-' is standard input or output; --to names the format of\n"
    "standard output: lumet-convert --to bmp - - <in.png >out.bmp\n"
    "\n"
    "The folder form converts every INPUT (a file, or a folder's .png and .bmp\n"
    "files) into OUTDIR, made if missing; each output has its input's name with\n"
    "the new extension, under the same relative path with -r. Hidden files and\n"
    "folders are passed over unless named. An existing output is left alone\n"
    "unless --force. A file that fails does not stop the others. Example, a\n"
    "tree of scans into PNG files, four at a time:\n"
    "  lumet-convert --to png -r -j 4 -o ~/png-scans ~/scans\n"
    "\n"
    "Conversion:\n"
    "      --bits=N         convert to N bits per pixel (1, 4, 8, 24 or 32) first\n"
    "      --filter=N       PNG row filter: 0 adaptive (default), 1 None, 2 Sub,\n"
    "                         3 Up, 4 Average, 5 Paeth\n"
    "      --interlace      write PNG files with Adam7 interlacing\n"
    "      --level=N        PNG compression: 0 zlib's default (default),\n"
    "                         1 fastest, 2 best\n"
    "      --strip          leave out of PNG files every chunk that does not\n"
    "                         change the picture: text, vxPg, gAMA, pHYs, oFFs,\n"
    "                         bKGD, a true-colour picture's suggested palette\n"
    "                         (tRNS stays)\n"
    "      --to=FORMAT      png or bmp: the format of the folder form's outputs\n"
    "                         and of OUTPUT '-'\n"
    "Folder form:\n"
    "  -o, --output=OUTDIR  the folder to write into\n"
    "  -r, --recursive      also convert the subfolders of a folder INPUT\n"
    "  -j, --jobs=N         convert N files at a time (1 to 256; default: one per\n"
    "                         core); the files written are the same whatever N is\n"
    "  -f, --force          replace existing output files\n"
    "Both forms:\n"
    "  -n, --dry-run        list what would be converted, skipped or refused;\n"
    "                         write nothing, make no folder\n"
    "  -p, --preserve       give each output its input's modification time, and\n"
    "                         its mode when the output is new\n"
    "  -v, --verbose        one line per file: input and output sizes and the\n"
    "                         change in percent; the summary adds bytes read and\n"
    "                         written\n"
    "  -q, --quiet          print errors only\n"
    "Information:\n"
    "      --info           print each picture's properties, one 'Name: value'\n"
    "                         a line (Width, Height, BitCount, ColorCount,\n"
    "                         AlphaKind, TransColor, BGColor, UnitSpecifier,\n"
    "                         WidthSpecific, HeightSpecific, Gamma; for a PNG\n"
    "                         file also OffsetX, OffsetY, HeaderSkipped,\n"
    "                         Interlace, SourceWidth, SourceHeight,\n"
    "                         SourceBitCount, Grayscale, Comment; for every\n"
    "                         picture Frames and Plays, 0 for forever, both 1\n"
    "                         for a still picture, and AnimationDropped with\n"
    "                         the reason where a broken animation was\n"
    "                         dropped); for several\n"
    "                         files a block each, headed 'NAME:', blank line\n"
    "                         between\n"
    "      --json           with --info: one JSON object a line per file, the\n"
    "                         same fields and \"File\"\n"
    "Animated PNG:\n"
    "      --frames         write every frame of INPUT, composed as it is\n"
    "                         shown, as OUTDIR/0001.png, 0002.png, ... (RGBA\n"
    "                         where the picture has transparency) and\n"
    "                         OUTDIR/frames.txt, one 'NAME DELAY' line a frame,\n"
    "                         the delay in milliseconds; a still picture is\n"
    "                         its only frame. OUTDIR is made if missing;\n"
    "                         existing files are refused unless --force, an\n"
    "                         input never written over\n"
    "  -h, --help           display this help and exit\n"
    "      --version        output version information and exit\n"
    "\n"
    "Inputs are recognised by their first bytes; an extension that names the\n"
    "other format is an error (\"not a BMP file (it starts like a PNG file)\").\n"
    "Pictures with 16 bits per sample are written with 8, and what a BMP file\n"
    "cannot hold (a palette's transparency) is dropped, each with a warning;\n"
    "of an animated PNG the still image is written, with a warning.\n"
    "\n"
    "Outputs are written to a temporary file and renamed over the target only\n"
    "when complete, so a failed or interrupted conversion leaves no part file\n"
    "and an existing file untouched. An output that is the same file as any\n"
    "input of the run (also through a symbolic or hard link) is refused, even\n"
    "with --force; an input named twice is converted once; of two inputs with\n"
    "one output (a.png, a.bmp) the first by name is converted and the other\n"
    "reported with both names.\n"
    "\n"
    "Messages go to standard error as 'lumet-convert: FILE: reason'. Names are\n"
    "quoted as GNU ls quotes them on a terminal: in single quotes when they hold\n"
    "spaces or shell characters; control characters, bytes that are not UTF-8\n"
    "and text-reordering characters as $'\\n', $'\\033' and the like. On a\n"
    "terminal, the folder form shows a progress line fitted to its width; at\n"
    "the end one line on standard output counts the files converted, skipped\n"
    "and failed. Ctrl+C stops: files in progress are abandoned.\n"
    "\n"
    "Exit status: 0 all converted; 1 a file failed or was skipped, or a folder\n"
    "INPUT held no picture; 2 bad arguments; 128 + the signal's number when\n"
    "SIGINT, SIGTERM or SIGHUP stopped it.\n";

namespace {

// Formats and extensions are named in any case.
std::string Lower(std::string s)
{
    // The cast to unsigned char is needed where char is signed: a byte above 127, as in UTF-8
    // names, would be negative, and std::tolower is undefined for negative values other than EOF.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Codes for the long options without a short letter. They start at 256, above any character value,
// so in the switch of ParseArguments they cannot collide with a letter such as 'v' or with
// getopt's ':' and '?' results.
enum : int {
    kOptVersion = 256,
    kOptTo,
    kOptBits,
    kOptFilter,
    kOptInterlace,
    kOptLevel,
    kOptStrip,
    kOptInfo,
    kOptJson,
    kOptFrames,
};

// The null third field makes getopt_long return the fourth, so a long name with a letter there
// shares the case of its short option. The row of nulls at the end must stay last: getopt_long and
// the loop in BadOption both stop at it. Row order is also the order in which BadOption lists
// possibilities.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"preserve", no_argument, nullptr, 'p'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"recursive", no_argument, nullptr, 'r'},
    {"force", no_argument, nullptr, 'f'},
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"to", required_argument, nullptr, kOptTo},
    {"bits", required_argument, nullptr, kOptBits},
    {"filter", required_argument, nullptr, kOptFilter},
    {"interlace", no_argument, nullptr, kOptInterlace},
    {"level", required_argument, nullptr, kOptLevel},
    {"strip", no_argument, nullptr, kOptStrip},
    {"info", no_argument, nullptr, kOptInfo},
    {"json", no_argument, nullptr, kOptJson},
    {"frames", no_argument, nullptr, kOptFrames},
    {nullptr, 0, nullptr, 0},
};
// The leading colon makes getopt_long return ':' for a missing argument instead of '?', which is
// how BadOption tells the two apart. A colon after a letter means that the option takes an
// argument, so only o and j do.
constexpr const char* kShortOptions = ":hvqpnrfo:j:";

// Typed text enters the error messages through here. The exception is the --to value in
// CheckForms, which by then can only be png or bmp.
std::string Quoted(const std::string& s) { return "'" + EscapeText(s) + "'"; }

// Reads a whole decimal number from lo to hi, both included, or throws EUsage. The message names
// the long option even when the short one was typed: -j 300 is reported as an invalid --jobs
// value, with "a whole number from 1 to 256". A non-null choices replaces that phrase.
int32_t ParseInt(const char* option, const char* text, int32_t lo, int32_t hi, const char* choices = nullptr)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // Empty text needs its own test, because strtol then stops at the terminator just as it does
    // after a complete number. The *end test rejects trailing characters, as in 4x. The range is
    // compared as long, before the narrowing cast below, so a large value cannot wrap into range.
    if (*text == '\0' || *end != '\0' || errno != 0 || v < lo || v > hi)
        throw EUsage("invalid " + std::string(option) + " value " + Quoted(text) + " (" +
                     (choices ? std::string(choices) : "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi)) +
                     ")");
    return static_cast<int32_t>(v);
}

// The text of the option getopt_long stopped at, as typed up to any '='.
std::string OptionText(char** argv)
{
    std::string arg = argv[optind - 1] ? argv[optind - 1] : "";
    // With --strip=yes the message names just --strip.
    if (auto eq = arg.find('='); eq != std::string::npos) arg.resize(eq);
    return arg;
}

// getopt_long's own diagnostics, but with the option text escaped.
[[noreturn]] void BadOption(int result, char** argv)
{
    const bool isLong = optind > 0 && std::strncmp(argv[optind - 1], "--", 2) == 0;
    // Returned for a missing argument because kShortOptions starts with a colon. optopt holds the
    // letter of a short option.
    if (result == ':') {
        if (isLong) throw EUsage("option " + Quoted(OptionText(argv)) + " requires an argument");
        throw EUsage("option requires an argument -- " + Quoted(std::string(1, char(optopt))));
    }
    if (!isLong) throw EUsage("invalid option -- " + Quoted(std::string(1, char(optopt))));
    const std::string typed = OptionText(argv);
    // For a known long option given an unwanted =value, getopt_long leaves that option's code in
    // optopt; for an unknown or ambiguous name it leaves 0. The name search below is therefore
    // only for those two cases.
    if (optopt != 0) throw EUsage("option " + Quoted(typed) + " doesn't allow an argument");
    std::string matches;
    int count = 0;
    // Repeats getopt_long's prefix matching to list the candidates, skipping the two dashes. For
    // --ver it compares the three letters "ver" and finds version and verbose, so the count is 2
    // and the option is reported as ambiguous.
    for (const option* o = kLongOptions; o->name; ++o)
        if (std::strncmp(o->name, typed.c_str() + 2, typed.size() - 2) == 0) {
            matches += " '--" + std::string(o->name) + "'";
            ++count;
        }
    if (count > 1) throw EUsage("option " + Quoted(typed) + " is ambiguous; possibilities:" + matches);
    throw EUsage("unrecognized option " + Quoted(typed));
}

// Checks combinations of options; single values were checked while parsing. The forms are tried in
// the order --info, --frames, folder, single file, and each of the first three branches returns,
// so later code can rely on the earlier forms being ruled out. The order also decides which
// message appears when several rules are broken.
void CheckForms(const TArguments& a)
{
    const TConvertOptions& c = a.convert;
    // bits is an optional, so giving it at all counts. The others are compared with their
    // defaults, so --filter=0 and --level=0 count as not given.
    const bool conversion = c.bits || c.filter || c.interlace || c.level || c.strip;
    // jobs can be 0 only when -j was not given, since the parser accepts nothing below 1.
    const bool folderOnly = a.jobs || a.recursive || a.force;
    if (a.info) {
        if (a.frames) throw EUsage("--info and --frames exclude each other");
        if (a.Batch() || folderOnly || !a.to.empty()) throw EUsage("--info takes no folder options");
        if (conversion || a.preserve || a.dryRun) throw EUsage("--info takes no conversion options");
        if (a.files.empty()) throw EUsage("--info needs at least one INPUT");
        return;
    }
    // The --info branch has returned by now, so this covers all the other forms.
    if (a.json) throw EUsage("--json goes with --info");
    if (a.frames) {
        // The folder options are spelled out here instead of using folderOnly, because --frames
        // accepts --force.
        if (a.Batch() || a.jobs || a.recursive || !a.to.empty()) throw EUsage("--frames takes no folder options");
        if (conversion || a.preserve || a.dryRun) throw EUsage("--frames takes no conversion options");
        if (a.files.size() != 2) throw EUsage("--frames needs INPUT and OUTDIR");
        if (a.files[0] == "-" || a.files[1] == "-") throw EUsage("--frames reads and writes files, not '-'");
        return;
    }
    // Batch() tells whether -o was given, not whether its text is non-empty, so an empty folder
    // name arrives here and gets its own message instead of being taken for the single-file form.
    if (a.Batch()) {
        if (a.to.empty()) throw EUsage("-o OUTDIR needs --to png or --to bmp");
        if (a.outDir.empty()) throw EUsage("-o needs a folder name, not ''");
        if (a.files.empty()) throw EUsage("missing INPUT: give at least one file or folder after -o OUTDIR");
        for (const std::string& f : a.files)
            if (f == "-") throw EUsage("'-' (standard input) is an INPUT of the single-file form only");
        return;
    }
    if (folderOnly) throw EUsage("-j, -r and --force belong to the folder form (--to FORMAT -o OUTDIR)");
    // From here on exactly two names are needed. With --to and any other count, the folder form
    // was probably meant, so that message comes first.
    if (a.files.size() != 2) {
        if (!a.to.empty()) throw EUsage("--to needs the output folder -o OUTDIR, or INPUT and OUTPUT");
        // No names gives "INPUT and OUTPUT", one gives "OUTPUT". files[2] is read only when the
        // count is above 2, so it exists.
        throw EUsage(a.files.size() < 2 ? "missing " + std::string(a.files.empty() ? "INPUT and OUTPUT" : "OUTPUT")
                                        : "too many files: " + Quoted(a.files[2]) +
                                              " (several inputs need --to FORMAT -o OUTDIR)");
    }
    const std::string& out = a.files[1];
    const std::string named = out == "-" ? std::string() : FormatOfName(out);
    if (out == "-" && a.to.empty()) throw EUsage("OUTPUT '-' (standard output) needs --to png or --to bmp");
    // --to may accompany a named OUTPUT if both agree: --to png with out.bmp is refused, while
    // --to png with a name lacking a known extension passes and --to decides.
    if (!a.to.empty() && !named.empty() && named != a.to)
        throw EUsage("--to " + a.to + " does not match OUTPUT " + Quoted(out));
    if (out != "-" && named.empty() && a.to.empty())
        throw EUsage("cannot tell the format of OUTPUT " + Quoted(out) + ": name it .png or .bmp, or give --to");
}

} // namespace

std::string FormatOfName(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    // A dot before the last slash belongs to a folder: scans.png/page has no extension. In
    // a.tar.png only the last dot counts, giving png.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    const std::string ext = Lower(fileName.substr(dot + 1));
    return ext == "png" || ext == "bmp" ? ext : std::string();
}

// A bad option or value throws at once, even after --help. When an option with a value is
// repeated, the last one wins.
TArguments ParseArguments(int argc, char** argv)
{
    TArguments a;
    bool verbose = false, quiet = false;
    // Silences getopt's own printing; BadOption words the messages instead.
    opterr = 0;
    optind = 0;  // a full reset of getopt's state
    for (;;) {
        const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'h': a.help = true; break;
        case kOptVersion: a.version = true; break;
        case 'v': verbose = true; break;
        case 'q': quiet = true; break;
        case 'p': a.preserve = true; break;
        case 'n': a.dryRun = true; break;
        case 'r': a.recursive = true; break;
        case 'f': a.force = true; break;
        case 'o':
            // optarg is never null here, as the option tables demand an argument for -o.
            a.outDir = optarg;
            a.outDirGiven = true;
            break;
        case 'j': a.jobs = ParseInt("--jobs", optarg, 1, 256); break;
        case kOptTo: {
            // Lower case is stored so that CheckForms can compare it directly with the result of
            // FormatOfName; the error shows the text as typed.
            const std::string f = Lower(optarg);
            if (f != "png" && f != "bmp") throw EUsage("invalid --to value " + Quoted(optarg) + " (png or bmp)");
            a.to = f;
            break;
        }
        case kOptBits: {
            const int32_t bits = ParseInt("--bits", optarg, 1, 32, "1, 4, 8, 24 or 32");
            // The range check lets through values such as 16, which this list rejects. Both
            // messages read the same because ParseInt was given the same choices text.
            if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
                throw EUsage("invalid --bits value " + Quoted(optarg) + " (1, 4, 8, 24 or 32)");
            a.convert.bits = bits;
            break;
        }
        case kOptFilter: a.convert.filter = ParseInt("--filter", optarg, 0, 5); break;
        case kOptInterlace: a.convert.interlace = true; break;
        case kOptLevel: a.convert.level = ParseInt("--level", optarg, 0, 2); break;
        case kOptStrip: a.convert.strip = true; break;
        case kOptInfo: a.info = true; break;
        case kOptJson: a.json = true; break;
        case kOptFrames: a.frames = true; break;
        // Every code in the option tables has a case above, so only ':' and '?' arrive here. A new
        // option needs both a table row and a case, or it would be reported as an error.
        default: BadOption(c, argv);
        }
    }
    // getopt_long moves the non-option words behind the options, unless POSIXLY_CORRECT is set, so
    // they start at optind. A lone '-' counts as such a word, and '--' ends the options.
    for (int i = optind; i < argc; ++i) a.files.push_back(argv[i]);
    // Help and version need no files, so they return before the checks on combinations, which
    // would otherwise complain of missing names. verbosity keeps its default in that case.
    if (a.help || a.version) return a;
    // Collected in two local flags so that the conflict is seen in either order, rather than the
    // later option winning.
    if (verbose && quiet) throw EUsage("--verbose and --quiet exclude each other");
    a.verbosity = verbose ? TVerbosity::Verbose : quiet ? TVerbosity::Quiet : TVerbosity::Normal;
    CheckForms(a);
    return a;
}
