// Every input that once crashed a reader, tripped a sanitizer or broke the
// round trip is kept in tests/data/crashers/ and replayed here through the
// same harness as the fuzz targets, with the outcome it must have now. The
// file name's prefix names the target: png-, bmp-, clipboard-, roundtrip-.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/Harness.h"

namespace fs = std::filesystem;

namespace {

// Expect: nullptr when the input must now load, else the start of the error
// message it must raise.
struct TCrasher {
    const char* file;
    const char* expect;
};

const TCrasher kCrashers[] = {
    // An 8-bit grey-with-alpha bKGD sample above 255 overflowed the colour packing.
    {"png-bkgd-grey-alpha-sample-overflow.png", nullptr},
    // Image data cut right after its last match: reading rows in segments
    // looked for another IDAT chunk while inflate still held the match.
    {"png-data-ends-inside-last-match.png", nullptr},
    // pHYs with the unit byte 2, read as per inch: 33554433 does not
    // convert to per metre, so the picture loads but cannot be saved.
    {"roundtrip-phys-per-inch-too-large.png", "Integer overflow"},
    // An empty palette tRNS before PLTE loads as an alpha table of no
    // entries and is saved as no tRNS at all: the same picture, flagged
    // differently, which the round trip took for a change.
    {"roundtrip-empty-palette-trns-before-plte.png", nullptr},
    // A dynamic block whose literal/length code is incomplete, with data
    // that never uses a missing code: ISA-L decoded it, zlib refuses it.
    {"png-incomplete-huffman-code.png", "PNG LoadStream: zlib error"},
    // A bad filter type, then corrupt data: one way of reading rows met the
    // corruption first, another the filter type; the filter type stands.
    {"png-filter-type-before-corrupt-data.png", "PNG LoadStream: not support Filter"},
    // A 2-bit grey tRNS value of 9, beyond the depth's range: loaded as a
    // transparent colour no pixel has, it was saved as black, and every
    // black pixel became transparent.
    {"roundtrip-grey-trns-beyond-bit-depth.png", nullptr},
    // A palette holding black twice, the second entry transparent: saved by
    // the nearest colour, the first (opaque) black became the transparent
    // one, and the picture's black pixels disappeared.
    {"roundtrip-palette-transparent-index-colour-twice.png", nullptr},
    {nullptr, nullptr},  // end
};

lumet_fuzz::TOutcome RunTarget(const std::string& file, const std::vector<uint8_t>& bytes)
{
    auto starts = [&](const char* p) { return file.rfind(p, 0) == 0; };
    if (starts("png-")) return lumet_fuzz::RunPng(bytes.data(), bytes.size());
    if (starts("bmp-")) return lumet_fuzz::RunBmp(bytes.data(), bytes.size());
    if (starts("clipboard-")) return lumet_fuzz::RunClipboard(bytes.data(), bytes.size());
    if (starts("roundtrip-")) return lumet_fuzz::RunRoundTrip(bytes.data(), bytes.size());
    ADD_FAILURE() << file << ": no target for this name";
    return std::nullopt;
}

fs::path Folder() { return fs::path(LUMET_TESTS_DIR) / "data" / "crashers"; }

} // namespace

TEST(Regression, CrashFilesNowGiveTheirExpectedOutcome)
{
    for (const TCrasher* c = kCrashers; c->file; ++c) {
        SCOPED_TRACE(c->file);
        std::ifstream in(Folder() / c->file, std::ios::binary);
        ASSERT_TRUE(in) << "missing crash file";
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        lumet_fuzz::TOutcome r = RunTarget(c->file, bytes);
        if (std::string(c->file).rfind("png-", 0) == 0) {
            EXPECT_EQ(lumet_fuzz::PngRowModesDiffer(bytes.data(), bytes.size()), "");
            EXPECT_EQ(lumet_fuzz::PngInflatersDiffer(bytes.data(), bytes.size()), "");
        }
        if (!c->expect)
            EXPECT_FALSE(r.has_value()) << "raised: " << *r;
        else if (!r)
            ADD_FAILURE() << "loaded, expected: " << c->expect;
        else
            EXPECT_EQ(r->rfind(c->expect, 0), 0u) << "raised: " << *r;
    }
}

TEST(Regression, EveryCrashFileHasItsLineInTheTable)
{
    std::set<std::string> listed;
    for (const TCrasher* c = kCrashers; c->file; ++c) listed.insert(c->file);
    std::set<std::string> present;
    if (fs::is_directory(Folder()))
        for (const auto& e : fs::directory_iterator(Folder()))
            if (e.path().filename() != "README") present.insert(e.path().filename().string());
    EXPECT_EQ(present, listed);
}
