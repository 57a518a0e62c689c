/*
 * Computes zoom, window-fit and scroll values and handles file names and version text, with no
 * state kept between calls. Zoom percentages pass through ZoomRatioOf and then ScaledSize, which
 * FitZoomPercent repeats while it searches. Window fitting starts in FitWindowRule, which falls
 * back on SizeFitRule, and WithinScreen can then limit the result. VersionLine relies on
 * ParseCommaText to split its input.
 */
#include "viewer/ViewRules.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/qt/DeviceScale.h"

static_assert(sizeof(long double) >= 10, "the zoom ratio needs 80-bit extended precision");

long double ZoomRatioOf(int32_t percent)
{
    // 0.01L is the extended value nearest 0.01; the product is rounded to nearest.
    return static_cast<long double>(percent) * 0.01L;
}

// The fraction is cut off, not rounded: 101 at ratio 0.5 is 50.5 and gives 50.
int32_t ScaledSize(int32_t size, long double ratio)
{
    const long double product = static_cast<long double>(size) * ratio;
    const long double cut = std::trunc(product);
    // The range is tested before the cast, which would be undefined for a value outside it.
    // Written as a negation, the test also catches NaN, for which both comparisons are false.
    if (!(cut >= static_cast<long double>(INT32_MIN) && cut <= static_cast<long double>(INT32_MAX)))
        RaiseIntOverflow();
    return static_cast<int32_t>(cut);
}

TFitResult FitWindowRule(int32_t viewWidth, int32_t viewHeight, int32_t screenWidth, int32_t screenHeight,
                         double ratio, int32_t border)
{
    // On a 1920 x 1080 screen a view of 1896 x 1056 maximises, while 1896 x 1055 does not, as 1055
    // + 24 is 1079.
    if (checked::add(viewWidth, 24) >= screenWidth && checked::add(viewHeight, 24) >= screenHeight)
        return TFitResult{true, 0, 0};
    return SizeFitRule(viewWidth, viewHeight, ratio, border);
}

TFitResult SizeFitRule(int32_t viewWidth, int32_t viewHeight, double ratio, int32_t border)
{
    const int32_t frame = checked::mul(border, 2);
    return TFitResult{false, checked::add(LogicalSpan(viewWidth, ratio), frame),
                      checked::add(LogicalSpan(viewHeight, ratio), frame)};
}

const int32_t ZoomSteps[15] = {20, 25, 33, 50, 67, 75, 100, 125, 150, 200, 300, 400, 600, 800, 1000};

// Both scans take the first match, so ZoomSteps must stay in ascending order. From 110 the step up
// is 125 and the step down 100; direction 0 returns the percentage unchanged.
int32_t NextZoomStep(int32_t percent, int direction)
{
    if (direction > 0) {
        for (int32_t step : ZoomSteps)
            if (step > percent) return step;
    } else if (direction < 0) {
        for (auto it = std::rbegin(ZoomSteps); it != std::rend(ZoomSteps); ++it)
            if (*it < percent) return *it;
    }
    return percent;
}

// Scroll 200 and anchor 100 in a span of 1000 mark the fraction 0.3. In a new span of 2000 that is
// 600, less the anchor 500, which is within the limit of 1600 when 400 is visible.
int32_t ScrollKeepingPoint(int32_t oldScroll, int32_t anchor, int32_t oldSpan, int32_t newSpan, int32_t visible)
{
    const int64_t maxScroll = std::max<int64_t>(0, int64_t(newSpan) - visible);
    // An empty span has no fraction to keep, and a zero oldSpan would be a division by zero below.
    if (oldSpan <= 0 || newSpan <= 0) return 0;
    // The point's place along the old view, as a fraction, lands at the same
    // fraction of the new view.
    const long double at = (static_cast<long double>(oldScroll) + anchor) / oldSpan;
    const int64_t scroll = std::llround(at * newSpan - anchor);
    return static_cast<int32_t>(std::clamp<int64_t>(scroll, 0, maxScroll));
}

int32_t FitZoomPercent(int32_t pictureWidth, int32_t pictureHeight, int32_t areaWidth, int32_t areaHeight)
{
    auto fits = [&](int32_t percent) {
        const long double ratio = ZoomRatioOf(percent);
        return ScaledSize(pictureWidth, ratio) <= areaWidth && ScaledSize(pictureHeight, ratio) <= areaHeight;
    };
    // The scaled size grows with the percentage: search for the last that fits.
    int32_t lo = 20, hi = 1000;
    // From here on lo is a percentage that fits, which the search below preserves.
    if (!fits(lo)) return lo;
    while (lo < hi) {
        // Rounded up so that lo = mid makes progress: with lo 50 and hi 51, rounding down would
        // give 50 again and never end.
        const int32_t mid = lo + (hi - lo + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

TFitResult WithinScreen(TFitResult fit, int32_t availableWidth, int32_t availableHeight)
{
    if (fit.Maximize) return fit;
    // The inner max keeps the upper bound from falling below 0, since std::clamp is undefined when
    // its bounds are reversed.
    fit.ClientWidth = std::clamp(fit.ClientWidth, 0, std::max(0, availableWidth));
    fit.ClientHeight = std::clamp(fit.ClientHeight, 0, std::max(0, availableHeight));
    return fit;
}

// In a stretch from 0 of length 1000, a span of 300 at position 800 moves to 700. The sums are
// 64-bit, so they cannot overflow. The too-long case is tested first, as aligning to the end would
// put the window before the start.
int32_t PlaceWithin(int32_t position, int32_t span, int32_t start, int32_t length)
{
    const int64_t end = int64_t(start) + length;
    if (span >= length) return start;
    if (position < start) return start;
    if (int64_t(position) + span > end) return static_cast<int32_t>(end - span);
    return position;
}

static size_t NameStart(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The dot stays in the result: "a/b.png" gives ".png". A dot that belongs to a folder does not
// count, so "a.b/c" gives an empty string.
std::string ExtractFileExt(const std::string& fileName)
{
    const size_t start = NameStart(fileName);
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || dot < start) return {};
    return fileName.substr(dot);
}

std::string ExtractFileName(const std::string& fileName)
{
    return fileName.substr(NameStart(fileName));
}

std::string AsciiLowerCase(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Empty text gives no items, but a trailing comma adds an empty last one: "a," gives "a" and "".
// Blanks inside an unquoted item are kept. Text between a closing quote and the next comma is
// discarded, and an unclosed quote runs to the end of the text.
std::vector<std::string> ParseCommaText(const std::string& text)
{
    std::vector<std::string> items;
    size_t i = 0;
    const size_t n = text.size();
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    if (n == 0) return items;
    for (;;) {
        while (i < n && isBlank(text[i])) ++i;
        std::string item;
        if (i < n && text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
            while (i < n && text[i] != ',') ++i;
        } else {
            const size_t start = i;
            while (i < n && text[i] != ',') ++i;
            size_t end = i;
            while (end > start && isBlank(text[end - 1])) --end;
            item = text.substr(start, end - start);
        }
        items.push_back(item);
        if (i >= n) break;
        ++i;  // the comma
    }
    return items;
}

std::string VersionLine(const std::string& fileVersion, const std::string& productVersion)
{
    std::string commas = fileVersion;
    for (char& c : commas)
        if (c == '.') c = ',';
    const std::vector<std::string> parts = ParseCommaText(commas);
    auto part = [&](size_t index) -> const std::string& {
        if (index >= parts.size()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
        return parts[index];
    };
    const std::string& major = part(0);
    const std::string& minor = part(1);
    const std::string& release = part(2);
    const std::string& build = part(3);
    return "Ver." + major + "." + minor + "." + release + " [build : " + build + "] (" + productVersion + ")";
}
