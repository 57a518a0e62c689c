// The image data: filter choice, interlaced rows, IDAT sizes.
#include <algorithm>
#include <array>
#include <random>
#include <set>

#include "tests/png/EncodeTestSupport.h"

using namespace enc;

namespace {

// An 8-bit palette image whose rows are the given bytes.
void Rows8(TVxPNG& g, const std::vector<Bytes>& rows)
{
    // The first row sets the width, so the list must not be empty and the rows must be equally
    // long; a longer one would be copied past its pixels.
    MakeImage(g, static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()), 8, 0, [&](TGLDImageData& d) {
        for (size_t y = 0; y < rows.size(); ++y) std::memcpy(Row(d, int32_t(y)), rows[y].data(), rows[y].size());
    });
}

uint64_t Cost(const Bytes& v)
{
    uint64_t t = 0;
    // Each byte counts as its distance from zero as a signed value: 0xF6 costs 10, 0xFF costs 1
    // and 0x80 the maximum of 128.
    for (uint8_t b : v) t += b < 128 ? b : 256 - b;
    return t;
}

// The five filtered forms of raw row x below prior row p (b bytes per pixel).
std::array<Bytes, 5> Filtered(const Bytes& x, const Bytes& p, size_t b)
{
    std::array<Bytes, 5> f;
    for (size_t i = 0; i < x.size(); ++i) {
        // Left and upper-left neighbours count as zero for the first b bytes. All neighbours are
        // raw bytes, not filtered ones.
        const int a = i >= b ? x[i - b] : 0, up = p[i], c = i >= b ? p[i - b] : 0;
        const int pa = std::abs(up - c), pb = std::abs(a - c), pc = std::abs(a + up - 2 * c);
        // Paeth ties go to left, then up, then upper-left. For row 3, 4 below 1, 2, the first byte
        // is predicted by up (3 - 1 = 2) and the second by left (4 - 3 = 1), as the "fixed Paeth"
        // case expects.
        const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? up : c);
        f[0].push_back(x[i]);
        // The cast wraps modulo 256, so a negative difference becomes a high byte: -1 is stored as
        // 0xFF.
        f[1].push_back(uint8_t(x[i] - a));
        f[2].push_back(uint8_t(x[i] - up));
        f[3].push_back(uint8_t(x[i] - (a + up) / 2));
        f[4].push_back(uint8_t(x[i] - pred));
    }
    return f;
}

} // namespace

TEST(EncodeImageData, FilteredRowsAsFed)
{
    const struct {
        const char* Name;
        std::vector<Bytes> Rows;
        // Options 1 to 5 fix the filter whose PNG number is one less; 0 and out-of-range values
        // choose per row.
        int32_t Filter, Interlace;
        // The inflated rows, each led by its filter byte. In the first case 10, 20, 30, 40 costs
        // 100 with None and 40 with both Sub and Paeth, so Sub wins as the earlier; the repeated
        // row costs 0 with Up and Paeth, so Up wins.
        Bytes Expected;
    } cases[] = {
        {"adaptive, ties keep the earlier filter", {B({10, 20, 30, 40}), B({10, 20, 30, 40})}, 0, 0,
         B({1, 10, 10, 10, 10, 2, 0, 0, 0, 0})},
        {"a row of zeros goes out unfiltered", {B({0, 0, 0}), B({0, 0, 0})}, 0, 0, B({0, 0, 0, 0, 0, 0, 0, 0})},
        {"bytes 80 and F6 cost 128 and 10", {B({0x80, 0x80}), B({0xF6, 0xF6})}, 0, 0,
         B({1, 0x80, 0, 1, 0xF6, 0})},
        {"fixed None", {B({1, 2}), B({3, 4})}, 1, 0, B({0, 1, 2, 0, 3, 4})},
        {"fixed Sub", {B({1, 2}), B({3, 4})}, 2, 0, B({1, 1, 1, 1, 3, 1})},
        {"fixed Up", {B({1, 2}), B({3, 4})}, 3, 0, B({2, 1, 2, 2, 2, 2})},
        {"fixed Average", {B({1, 2}), B({3, 4})}, 4, 0, B({3, 1, 2, 3, 3, 2})},
        {"fixed Paeth", {B({1, 2}), B({3, 4})}, 5, 0, B({4, 1, 1, 4, 2, 1})},
        {"out-of-range filter option is adaptive", {B({10, 20, 30, 40})}, 9, 0, B({1, 10, 10, 10, 10})},
        {"interlaced 1 x 1 writes one row in pass 0", {B({7})}, 1, 1, B({0, 7})},
        {"interlaced 4 x 2: no pass 1, 2 or 4 rows", {B({1, 2, 3, 4}), B({5, 6, 7, 8})}, 1, 1,
         B({0, 1, /*pass 3*/ 0, 3, /*pass 5*/ 0, 2, 4, /*pass 6*/ 0, 5, 6, 7, 8})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TVxPNG g;
        Rows8(g, c.Rows);
        g.FOptions.FSaveFilter = c.Filter;
        g.FOptions.FSaveInterlace = c.Interlace;
        auto cs = Chunks(Save(g));
        // Byte 12 of IHDR is the interlace method.
        EXPECT_EQ(cs.at(0).Data[12], c.Interlace);
        EXPECT_EQ(Inflated(cs), c.Expected);
    }
}

TEST(EncodeImageData, InterlacedPackedPixelsAndRectangleStartAtTheHighBit)
{
    // 1-bit, width 10, only columns 0, 4 and 8 set: pass 0 holds columns 0 and 8
    // in bits 7 and 6, pass 1 column 4 in bit 7.
    TVxPNG g;
    MakeImage(g, 10, 1, 1, 0, [](TGLDImageData& d) { Row(d, 0)[0] = 0x88; Row(d, 0)[1] = 0x80; });
    g.FOptions.FSaveFilter = 1;
    g.FOptions.FSaveInterlace = 1;
    // Four rows of one byte each: passes 0, 1, 3 and 5. Passes 2, 4 and 6 start at rows 4, 2 and
    // 1, which an image of height 1 lacks.
    EXPECT_EQ(Inflated(Chunks(Save(g))), B({0, 0xC0, 0, 0x80, 0, 0x00, 0, 0x00}));

    // A rectangle from column 3 of a 1-bit image starts at bit 7.
    TVxPNG r;
    // 0x1F sets columns 3 to 7 and 0x10 column 3 alone. Moved left by three bits they become 0xF8
    // and 0x80.
    MakeImage(r, 16, 2, 1, 0, [](TGLDImageData& d) { Row(d, 0)[0] = 0x1F; Row(d, 1)[0] = 0x10; });
    r.FOptions.FSaveFilter = 1;
    EXPECT_EQ(Inflated(Chunks(Save(r, 3, 0, 5, 2))), B({0, 0xF8, 0, 0x80}));
}

TEST(EncodeImageData, AdaptiveChoiceIsTheCheapestFilterOnWideRows)
{
    // Rows long enough for the vector path, of every pixel size, with
    // smooth, noisy and repeating content, so that each filter wins somewhere.
    std::mt19937 rng(7);
    for (int32_t bc : {8, 24, 32}) {
        SCOPED_TRACE(bc);
        const int32_t w = 53, h = 12, bpp = bc / 8;
        std::vector<Bytes> raw(h);
        TVxPNG g;
        MakeImage(g, w, h, bc, 0, [&](TGLDImageData& d) {
            for (int32_t y = 0; y < h; ++y)
                for (int32_t i = 0; i < w * bpp; ++i) {
                    uint8_t v;
                    // Four kinds of content in turn: noise, a byte ramp, a nearly constant colour
                    // per channel, and a pixel ramp whose top bit flips at random.
                    switch (y % 4) {
                    case 0: v = uint8_t(rng()); break;
                    case 1: v = uint8_t(i * 3 + y); break;
                    case 2: v = uint8_t(y * 9 + (i % bpp) * 40 + (rng() & 3)); break;
                    default: v = uint8_t((i / bpp) * 5 + (rng() & 1) * 128); break;
                    }
                    Row(d, y)[i] = v;
                }
        });
        // The expected rows are read back from the storage, because colour pixels lie there in a
        // different channel order from the file.
        TGLDImageData& d = *g.FInternalDIB->GetImageData();
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = Row(d, y);
            for (int32_t x = 0; x < w; ++x) {
                if (bpp == 1) {
                    raw[y].push_back(s[x]);
                    continue;
                }
                // PNG order: red, green, blue (, alpha) from blue, green, red (, alpha).
                const uint8_t* q = s + x * bpp;
                raw[y].insert(raw[y].end(), {q[2], q[1], q[0]});
                if (bpp == 4) raw[y].push_back(q[3]);
            }
        }
        const Bytes fed = Inflated(Chunks(Save(g)));
        const size_t n = size_t(w * bpp);
        // Must hold before the rows are cut out below, since the slices assume n + 1 bytes per
        // row.
        ASSERT_EQ(fed.size(), size_t(h) * (n + 1));
        // The row above the first one counts as zeros.
        Bytes prior(n, 0);
        std::set<int> winners;
        for (int32_t y = 0; y < h; ++y) {
            auto f = Filtered(raw[y], prior, size_t(bpp));
            int best = 0;
            for (int k = 1; k < 5; ++k)
                if (Cost(f[k]) < Cost(f[best])) best = k;
            const Bytes got(fed.begin() + ptrdiff_t(y * (n + 1)), fed.begin() + ptrdiff_t((y + 1) * (n + 1)));
            EXPECT_EQ(got[0], best) << "row " << y;
            EXPECT_EQ(Bytes(got.begin() + 1, got.end()), f[best]) << "row " << y;
            winners.insert(best);
            // Filters refer to the raw row above, so the unfiltered bytes are kept here.
            prior = raw[y];
        }
        // Guards the test data itself: if one filter won nearly everywhere, matching choices would
        // prove little.
        EXPECT_GE(winners.size(), 3u);
    }
}

TEST(EncodeImageData, FullIDATChunksOf32768AndTheRestLast)
{
    TVxPNG g;
    std::mt19937 rng(1);
    // Random bytes hardly compress, so 160 rows of 641 bytes, 102560 in all, fill more than three
    // chunks of 32768.
    MakeImage(g, 160, 160, 32, 0, [&](TGLDImageData& d) {
        for (int32_t y = 0; y < 160; ++y)
            for (int32_t i = 0; i < 640; ++i) Row(d, y)[i] = uint8_t(rng());
    });
    auto cs = Chunks(Save(g));
    std::vector<size_t> sizes;
    for (auto& c : cs)
        if (c.Type == "IDAT") sizes.push_back(c.Data.size());
    ASSERT_GE(sizes.size(), 3u);
    // The bound leaves out the last chunk, which holds whatever remains.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 32768u);
    EXPECT_GE(sizes.back(), 1u);
    EXPECT_LE(sizes.back(), 32768u);
    // 160 pixels of 4 bytes plus the filter byte make 641 per row; the total shows that no data
    // was lost between chunks.
    EXPECT_EQ(Inflated(cs).size(), 160u * 641u);
}
