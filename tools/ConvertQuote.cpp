/*
 * Makes names and other text fit to show on a terminal. Utf8CharLength decodes one character
 * strictly; Pieces uses it to cut text into characters to show and single bytes to escape.
 * EscapeText joins those pieces without quotes, while QuoteName leaves a name bare or wraps it in
 * shell quoting.
 */
#include "tools/ConvertQuote.h"

#include <cstdio>

// Returns the character's length in bytes, or 0 for empty, cut short or invalid text; codePoint is
// set only when the result is not 0. For E2 82 AC, cp starts as 2, becomes 0x82, then 0x20AC, and
// the length is 3.
size_t Utf8CharLength(std::string_view text, char32_t& codePoint)
{
    if (text.empty()) return 0;
    const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = b(0);
    size_t length;
    char32_t cp, least;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // Well-formed bytes can still spell a forbidden value: E0 80 80 gives 0, below the least for
    // three bytes; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    codePoint = cp;
    return length;
}

namespace {

// Characters a terminal acts on instead of showing: C0 and C1 controls,
// DEL, and the format characters that reorder or hide the text around them.
bool Shown(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
        c == 0x2028 || c == 0x2029)
        return false;
    return true;
}

void AppendEscape(std::string& out, unsigned char c)
{
    switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
    }
    // Three digits each time, so a digit that follows is not taken into the escape: 0x1B before a
    // 7 gives \0337.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
}

bool ShellSpecial(char c, size_t at, size_t size)
{
    switch (c) {
    case ' ': case '!': case '"': case '$': case '&': case '\'': case '(': case ')': case '*': case ';':
    case '<': case '=': case '>': case '?': case '[': case '\\': case ']': case '^': case '`': case '|':
        return true;
    // These two count only as the first byte: a#b passes this test, #b does not.
    case '#': case '~':
        return at == 0;
    case '{': case '}':
        return size == 1;
    default:
        return false;
    }
}

// Walks Text one piece at a time: a character shown as it is, or one byte
// to escape.
template <class Visit>
void Pieces(std::string_view text, Visit visit)
{
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        size_t n = Utf8CharLength(text.substr(i), cp);
        if (n > 0 && Shown(cp)) {
            visit(text.substr(i, n), true);
            i += n;
        } else {
            // A hidden character's bytes are escaped one by one.
            const size_t bytes = n > 0 ? n : 1;
            // U+200E, stored as E2 80 8E, makes three visits and ends up as \342\200\216.
            for (size_t k = 0; k < bytes; ++k) visit(text.substr(i + k, 1), false);
            i += bytes;
        }
    }
}

} // namespace

std::string EscapeText(std::string_view text)
{
    std::string out;
    Pieces(text, [&](std::string_view piece, bool shown) {
        if (shown)
            out += piece;
        else
            AppendEscape(out, static_cast<unsigned char>(piece[0]));
    });
    return out;
}

// Walks the name twice: first to see whether it can stay bare, then to build the quoted form. A
// name of a, line feed, b becomes 'a'$'\n''b'.
std::string QuoteName(std::string_view name)
{
    bool plain = !name.empty();
    size_t at = 0;
    Pieces(name, [&](std::string_view piece, bool shown) {
        // ShellSpecial knows only ASCII, so longer pieces skip it.
        if (!shown || (piece.size() == 1 && ShellSpecial(piece[0], at, name.size()))) plain = false;
        at += piece.size();
    });
    if (plain) return std::string(name);
    if (name.empty()) return "''";

    std::string out;
    enum { None, Quoted, Escaped } open = None;
    auto close = [&] {
        if (open != None) out += '\'';
        open = None;
    };
    Pieces(name, [&](std::string_view piece, bool shown) {
        if (shown) {
            if (open != Quoted) {
                close();
                out += '\'';
                open = Quoted;
            }
            // Ends the quoted run, adds an escaped quote and starts a new run, so open stays
            // Quoted: it's becomes 'it'\''s'.
            if (piece == "'")
                out += "'\\''";
            else
                out += piece;
        } else {
            if (open != Escaped) {
                close();
                out += "$'";
                open = Escaped;
            }
            AppendEscape(out, static_cast<unsigned char>(piece[0]));
        }
    });
    close();
    return out;
}
