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

// The zoom steps of the keys and the wheel, in percent.
extern const int32_t ZoomSteps[15];
// The step after (direction > 0) or before (direction < 0) the given
// percentage: the nearest step strictly above or below it, the percentage
// itself past the last or first step.
int32_t NextZoomStep(int32_t percent, int direction);

// One axis of a zoom that keeps a point of the view in place: the view was
// `oldSpan` long and scrolled by `oldScroll`; the point at `anchor` inside
// the visible part (`visible` long) stays under it when the view becomes
// `newSpan` long. The new scroll position, kept within the view.
int32_t ScrollKeepingPoint(int32_t oldScroll, int32_t anchor, int32_t oldSpan, int32_t newSpan, int32_t visible);

// The fit-to-window zoom: the largest percentage from 20 to 1000 whose
// scaled picture (ScaledSize of ZoomRatioOf) fits the area; 20 when even
// that does not fit.
int32_t FitZoomPercent(int32_t pictureWidth, int32_t pictureHeight, int32_t areaWidth, int32_t areaHeight);

// A client area no larger than the screen's available area allows
// (`availableWidth` and `availableHeight`: the area less the window frame,
// in window pixels). A maximised fit stays as it is.
TFitResult WithinScreen(TFitResult fit, int32_t availableWidth, int32_t availableHeight);

// One axis of placing a window of `span` inside the available stretch
// [start, start + length): its position moved just enough to lie within,
// the start when it is longer.
int32_t PlaceWithin(int32_t position, int32_t span, int32_t start, int32_t length);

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
