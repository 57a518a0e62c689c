/*
 * Prints the properties of pictures, for people or for programs. PrintInfo loads each file,
 * FieldsOf turns it into an ordered list of names and values, and either TextBlock or JsonLine
 * renders that list, so both forms carry the same fields in the same order. A file's text is
 * complete before it is written, so one that fails with EFileFailure leaves nothing on standard
 * output.
 */
#include "tools/ConvertInfo.h"

#include <cstdio>
#include <variant>

#include "imagecore/GLOwner.h"
#include "png/VxPNG.h"
#include "tools/ConvertFile.h"
#include "tools/ConvertQuote.h"
#include "tools/ConvertReport.h"

namespace {

using TValue = std::variant<int64_t, std::string>;
using TFields = std::vector<std::pair<const char*, TValue>>;

// The order here is the order of the output. The names are kept as bare pointers, which works
// because they are string literals.
TFields FieldsOf(const TLoadedPicture& loaded)
{
    ZIDURirizeRIV& g = *loaded.image;
    const TGLDCustomInternalDIB& dib = *g.FInternalDIB;
    TFields f = {
        {"Width", g.GetWidth()},
        {"Height", g.GetHeight()},
        {"BitCount", g.GetBitCount()},
        {"ColorCount", dib.GetColorCount()},
        {"AlphaKind", dib.GetAlphaMode()},
        {"TransColor", g.GetTransColor()},
        {"BGColor", g.GetBGColor()},
        {"UnitSpecifier", g.GetUnitSpecifier()},
        {"WidthSpecific", g.GetWidthSpecific()},
        {"HeightSpecific", g.GetHeightSpecific()},
        {"Gamma", dib.GetImageData()->Gamma},
    };
    // The class of the loaded object decides, not the file's extension. Flags go in as 1 or 0, so
    // both output forms show them as numbers.
    if (dynamic_cast<TVxPNG*>(&g)) {
        f.insert(f.end(), {
                              {"OffsetX", g.FOffsetX},
                              {"OffsetY", g.FOffsetY},
                              {"HeaderSkipped", g.FHeaderSkipped ? 1 : 0},
                              {"Interlace", g.FInterlace},
                              {"SourceWidth", g.FSourceWidth},
                              {"SourceHeight", g.FSourceHeight},
                              {"SourceBitCount", g.FSourceBitCount},
                              {"Grayscale", g.FGrayscale},
                              {"Comment", g.FComment},
                          });
    }
    return f;
}

// CR, LF and backslash as \r, \n and \\, the other control characters as
// \xHH: the field stays on its line and the terminal out of reach of escape
// sequences in a file's text.
std::string EscapeComment(const std::string& s)
{
    std::string out;
    // Unsigned, so that bytes from 0x80 up do not compare as negative and get escaped as control
    // characters.
    for (unsigned char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            // Room for the backslash, the x, two digits and the final null: 0x1B becomes \x1B.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

std::string TextBlock(const TFields& fields)
{
    std::string text;
    for (const auto& [name, value] : fields) {
        text += std::string(name) + ": ";
        if (const auto* n = std::get_if<int64_t>(&value))
            text += std::to_string(*n);
        else
            text += EscapeComment(std::get<std::string>(value));
        text += '\n';
    }
    return text;
}

// Field names go in unescaped because they are FieldsOf's own literals. Strings pass through
// JsonString and not EscapeComment, so a parser gets valid UTF-8 text back unchanged.
std::string JsonLine(const std::string& file, const TFields& fields)
{
    std::string text = "{\"File\": " + JsonString(file);
    for (const auto& [name, value] : fields) {
        text += ", \"" + std::string(name) + "\": ";
        if (const auto* n = std::get_if<int64_t>(&value))
            text += std::to_string(*n);
        else
            text += JsonString(std::get<std::string>(value));
    }
    return text + "}\n";
}

} // namespace

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t n = Utf8CharLength(std::string_view(text).substr(i), cp);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += char(cp);
        } else if (cp < 0x20 || cp == 0x7F || cp == 0x2028 || cp == 0x2029) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(cp));
            out += buf;
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out + "\"";
}

bool PrintInfo(const std::vector<std::string>& files, bool json, TReporter& reporter)
{
    bool allRead = true, first = true;
    for (const std::string& file : files) {
        std::string text;
        try {
            const TLoadedPicture loaded = LoadPicture(ReadInputFile(file));
            const TFields fields = FieldsOf(loaded);
            // The heading depends on how many files were asked for, not on how many could be read.
            if (json)
                text = JsonLine(file, fields);
            else if (files.size() == 1)
                text = TextBlock(fields);
            else
                text = (first ? "" : "\n") + QuoteName(file) + ":\n" + TextBlock(fields);
        } catch (const EFileFailure& e) {
            reporter.Error(e.File(), e.what());
            allRead = false;
            continue;
        }
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Cleared only after a file was printed, so a failed first file does not cause a blank
        // line at the top.
        first = false;
    }
    return allRead;
}
