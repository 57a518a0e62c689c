// The viewer's arithmetic and text rules as plain functions, so that they can
// be checked without a window: zoom ratio and scaled sizes, the window-fit
// rules, file-name helpers and the version line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The ratio of a zoom percentage: percent x 0.01 in 80-bit extended precision,
// where 0.01 is the extended value nearest to it (a hair below 0.01). Only
// multiples of 25 give the exact quotient; 100 gives exactly 1.
long double ZoomRatioOf(int32_t percent);

// Trunc(size x ratio), the product taken in extended precision; a result that
// does not fit 32 bits raises EIntOverflow.
int32_t ScaledSize(int32_t size, long double ratio);

struct TFitResult {
    bool Maximize = false;
    int32_t ClientWidth = 0;   // meaningful only when not maximised
    int32_t ClientHeight = 0;
    bool operator==(const TFitResult&) const = default;
};

// The view and the screen are measured in device pixels; the client area is
// in the window's own pixels, which are device pixels at scale 1 and `ratio`
// device pixels each on a scaled display. The scroll box's border is
// `border` window pixels on each side (2).

// The window fit after a load, a zoom or an undo: maximise when the view plus
// 24 reaches the screen in both directions, otherwise the fit command's
// client area.
TFitResult FitWindowRule(int32_t viewWidth, int32_t viewHeight, int32_t screenWidth, int32_t screenHeight,
                         double ratio = 1.0, int32_t border = 2);

// The fit command, never maximised: a client area that shows the view whole
// without scroll bars, the view's size in window pixels (rounded up, as the
// image control takes it: LogicalSpan) plus the border on each side. At
// scale 1 that is the view plus 4.
TFitResult SizeFitRule(int32_t viewWidth, int32_t viewHeight, double ratio = 1.0, int32_t border = 2);

// The part of the last path component from its last "."; empty if none.
std::string ExtractFileExt(const std::string& fileName);
// The name without its folder.
std::string ExtractFileName(const std::string& fileName);
// ASCII lower-casing (multi-byte text is left alone).
std::string AsciiLowerCase(std::string s);

// Comma-list parsing: items separated by commas, blanks around them dropped,
// double quotes group (a doubled quote inside quotes stands for one).
std::vector<std::string> ParseCommaText(const std::string& text);

// "Ver.major.minor.release [build : build] (product)" from a file version
// such as "1.0.1.1". Fewer than four parts raise EListError.
std::string VersionLine(const std::string& fileVersion, const std::string& productVersion);
