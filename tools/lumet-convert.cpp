// lumet-convert: converts PNG and BMP pictures through the same graphic
// classes the viewer uses, and prints a picture's properties.
//
//   lumet-convert INPUT OUTPUT [--bits N] [--filter N] [--interlace] [--level N]
//   lumet-convert --info INPUT
//
// Exit status: 0 success, 1 the conversion failed (its message on standard
// error), 2 bad arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "imagecore/GLOwner.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"
#include "png/VxPNG.h"

namespace {

const char* const kUsage =
    "Usage: lumet-convert INPUT OUTPUT [--bits N] [--filter N] [--interlace] [--level N]\n"
    "       lumet-convert --info INPUT\n"
    "       lumet-convert --help\n"
    "\n"
    "Reads a .png or .bmp picture and writes OUTPUT as .png or .bmp; the file\n"
    "extensions (any case) choose the formats. A BMP is written with the\n"
    "picture's pixels as they are held; a PNG through the PNG encoder.\n"
    "OUTPUT is written to a temporary file beside it and renamed over it only\n"
    "when complete, so a failed conversion never damages an existing file.\n"
    "\n"
    "Options:\n"
    "  --bits N      convert to N bits per pixel (1, 4, 8, 24 or 32) first\n"
    "  --filter N    PNG row filter: 0 adaptive (default), 1 to 5 one fixed\n"
    "                filter (None, Sub, Up, Average, Paeth)\n"
    "  --interlace   write the PNG with Adam7 interlacing\n"
    "  --level N     PNG compression: 0 zlib's default (default), 1 fastest,\n"
    "                2 best\n"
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
    "  --            end of options (for file names that begin with '-')\n"
    "\n"
    "The PNG options are ignored when OUTPUT is a BMP file.\n"
    "Exit status: 0 success, 1 failure (the reason on standard error),\n"
    "2 bad arguments.\n";

struct TArguments {
    bool help = false;
    bool info = false;
    std::vector<std::string> files;
    std::optional<int32_t> bits;
    int32_t filter = 0;
    bool interlace = false;
    int32_t level = 0;
};

class EUsage : public std::exception {
public:
    explicit EUsage(std::string m) : FMessage(std::move(m)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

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

TArguments ParseArguments(int argc, char** argv)
{
    TArguments a;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!options || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (options && arg.size() > 1 && arg[0] == '-') throw EUsage("unknown option '" + arg + "'");
            a.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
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
        } else if (name == "--info") {
            noValue();
            a.info = true;
        } else if (name == "--interlace") {
            noValue();
            a.interlace = true;
        } else if (name == "--bits") {
            a.bits = ParseInt(name, takeValue(), INT32_MIN, INT32_MAX);
        } else if (name == "--filter") {
            a.filter = ParseInt(name, takeValue(), 0, 5);
        } else if (name == "--level") {
            a.level = ParseInt(name, takeValue(), 0, 2);
        } else {
            throw EUsage("unknown option '" + arg + "'");
        }
    }
    if (a.help) return a;
    if (a.info) {
        if (a.files.size() != 1) throw EUsage("--info takes exactly one INPUT file");
        if (a.bits || a.filter || a.interlace || a.level) throw EUsage("--info takes no conversion options");
    } else if (a.files.size() != 2) {
        throw EUsage("expected INPUT and OUTPUT files");
    }
    return a;
}

std::string EscapeComment(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            // Keeps the field on its line and the terminal out of reach of
            // escape sequences in a file's text.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

ZIDURirizeRIV& ImageGraphic(TPicture& picture)
{
    auto* g = dynamic_cast<ZIDURirizeRIV*>(picture.Graphic());
    if (!g) throw EInvalidGraphic("The picture was not read by the image core");
    return *g;
}

void PrintInfo(const std::string& input)
{
    TPicture picture;
    picture.LoadFromFile(input);
    ZIDURirizeRIV& g = ImageGraphic(picture);
    const TGLDCustomInternalDIB& dib = *g.FInternalDIB;

    std::string text;
    auto line = [&](const char* name, const std::string& value) { text += std::string(name) + ": " + value + "\n"; };
    auto num = [&](const char* name, int64_t value) { line(name, std::to_string(value)); };
    num("Width", g.GetWidth());
    num("Height", g.GetHeight());
    num("BitCount", g.GetBitCount());
    num("ColorCount", dib.GetColorCount());
    num("AlphaKind", dib.GetAlphaMode());
    num("TransColor", g.GetTransColor());
    num("BGColor", g.GetBGColor());
    num("UnitSpecifier", g.GetUnitSpecifier());
    num("WidthSpecific", g.GetWidthSpecific());
    num("HeightSpecific", g.GetHeightSpecific());
    num("Gamma", dib.GetImageData()->Gamma);
    if (dynamic_cast<TVxPNG*>(&g)) {
        num("OffsetX", g.FOffsetX);
        num("OffsetY", g.FOffsetY);
        num("HeaderSkipped", g.FHeaderSkipped ? 1 : 0);
        num("Interlace", g.FInterlace);
        num("SourceWidth", g.FSourceWidth);
        num("SourceHeight", g.FSourceHeight);
        num("SourceBitCount", g.FSourceBitCount);
        num("Grayscale", g.FGrayscale);
        line("Comment", EscapeComment(g.FComment));
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
}

std::string ExtensionOf(const std::string& fileName)
{
    size_t slash = fileName.find_last_of('/');
    size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return fileName.substr(dot + 1);
}

void Convert(const TArguments& a)
{
    const std::string& input = a.files[0];
    const std::string& output = a.files[1];

    // Refuse an unknown output format before any work is done.
    TGraphicClass outClass = TPicture::FileFormatFor(ExtensionOf(output));
    if (!outClass.Create) throw EInvalidGraphic("Unknown picture file extension for \"" + output + "\"");

    TPicture picture;
    picture.LoadFromFile(input);
    ZIDURirizeRIV& source = ImageGraphic(picture);
    if (a.bits) {
        source.Unshare();
        source.FInternalDIB->ConvertImage(TGLDConvertParams{0, *a.bits});
        source.CheckPaletteChanged();
    }

    std::unique_ptr<TGraphic> target(outClass.Create());
    target->Assign(&source);
    if (auto* png = dynamic_cast<TVxPNG*>(target.get())) {
        png->FOptions.FSaveFilter = a.filter;
        png->FOptions.FSaveInterlace = a.interlace ? 1 : 0;
        png->FOptions.FCompressionLevel = a.level;
    }
    target->SaveToFile(output);
}

// One line, whatever the message holds.
void PrintError(const std::string& message, const char* prefix = "")
{
    std::string line = prefix;
    for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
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

    try {
        RegisterPNGGraphic();
        if (args.info)
            PrintInfo(args.files[0]);
        else
            Convert(args);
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
