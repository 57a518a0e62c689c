// Names and texts made safe for a terminal before they are printed.
#pragma once

#include <string>
#include <string_view>

// A file name as GNU ls shows it on a terminal (shell-escape quoting): a
// name of plain characters as it is; one with a space or a shell character
// in single quotes ('a b', with ' as '\''); control characters, bytes that
// are not UTF-8 and the Unicode controls that reorder text as $'...' escapes
// ($'\n', $'\t', $'\033'), so 'x'$'\033''[31m.png' for "x<ESC>[31m.png".
// The result can be pasted into a shell and names the same file.
std::string QuoteName(std::string_view name);

// Free text (a reason, an option as typed): the same characters as in
// names escaped as \n, \t or \ooo, nothing quoted.
std::string EscapeText(std::string_view text);

// The length of the UTF-8 character at Text[0], 0 when the bytes there are
// not UTF-8 (overlong, a surrogate, beyond U+10FFFF, cut off); its code
// point in CodePoint.
size_t Utf8CharLength(std::string_view text, char32_t& codePoint);
