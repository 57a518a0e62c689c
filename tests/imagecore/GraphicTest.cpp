// The image-core graphic: defaults, sharing and copy-on-write, the palette
// handle rules of its storage, assignment to and from the platform bitmap,
// and drawing onto a bitmap's canvas.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "imagecore/GLOwner.h"
#include "imagecore/HfTable.h"
#include "platform/Bitmap.h"
#include "platform/Gdi.h"
#include "platform/Memory.h"
#include "tests/SizedGraphic.h"

namespace {

// 0x00BBGGRR of image pixel (x, y), y = 0 the top row, read straight from
// the storage's memory.
int32_t ColorAt(const TGLDImageData& d, int x, int y)
{
    // Rows lie bottom-up in memory, so each step down the picture goes back by one stride: with a
    // stride of 8, row 2 begins 16 bytes before TopLine.
    const uint8_t* row = d.TopLine - ptrdiff_t(y) * d.Stride;
    // The index isn't checked against ColorCount, so the pixels must hold valid table entries. The
    // result has red in the low byte, the order the platform uses for colours.
    auto fromIndex = [&](int i) {
        const RGBQUAD& q = d.Palette[i];
        return q.rgbRed | q.rgbGreen << 8 | q.rgbBlue << 16;
    };
    switch (d.BitCount) {
    // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 and shifts it right by 5.
    case 1: return fromIndex((row[x >> 3] >> (7 - (x & 7))) & 1);
    // The even pixel of a pair is the high nibble: x = 2 and x = 3 both read byte 1, first its
    // upper half and then its lower.
    case 4: return fromIndex((x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4);
    case 8: return fromIndex(row[x]);
    case 24: return row[3 * x + 2] | row[3 * x + 1] << 8 | row[3 * x] << 16;
    // 32-bit pixels end up here. The fourth byte is left out, so comparisons made through this
    // helper don't notice a difference in alpha.
    default: return row[4 * x + 2] | row[4 * x + 1] << 8 | row[4 * x] << 16;
    }
}

// An image of the given format whose pixel (x, y) has a colour that tells
// x and y apart; palette formats get a table of distinct colours.
void MakePattern(ZIDURirizeRIV& g, int w, int h, int bits)
{
    // This writes to the storage directly and never unshares it, so call it before the graphic is
    // assigned anywhere; otherwise the pattern lands in the sharers' picture too.
    TGLDCustomInternalDIB& dib = *g.FInternalDIB;
    dib.CreateImage(w, h, bits, 0, nullptr, false);
    TGLDImageData& d = *dib.GetImageData();
    // RGBQUAD lists blue, green, red. Green falls by one per entry, so even a 256-entry table has
    // no two equal colours; entry 0 is blue 1, green 255, red 0, which differs from black.
    for (int i = 0; i < d.ColorCount; ++i) d.Palette[i] = RGBQUAD{uint8_t(i * 3 + 1), uint8_t(255 - i), uint8_t(i * 7), 0};
    int colors = bits <= 8 ? d.ColorCount : 0;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = d.TopLine - ptrdiff_t(y) * d.Stride;
        for (int x = 0; x < w; ++x) {
            // At (0, 0) this is 3 and at (1, 0) it is 8, so a 4-bit row starts with the byte 0x38.
            // With 1 bit only the parity counts, which gives a checkerboard.
            int v = (x * 5 + y * 11 + 3);
            switch (bits) {
            // The 1-bit and 4-bit cases only OR bits in, so they depend on CreateImage having left
            // the rows zeroed.
            case 1: if (v & 1) row[x >> 3] |= 0x80 >> (x & 7); break;
            case 4: row[x >> 1] |= (x & 1) ? (v % colors) : (v % colors) << 4; break;
            case 8: row[x] = uint8_t(v % colors); break;
            case 24: row[3 * x] = uint8_t(x * 20), row[3 * x + 1] = uint8_t(y * 30), row[3 * x + 2] = uint8_t(v); break;
            default:
                row[4 * x] = uint8_t(x * 20), row[4 * x + 1] = uint8_t(y * 30), row[4 * x + 2] = uint8_t(v);
                // A different non-zero alpha for each column keeps the fourth byte from looking
                // like plain padding.
                row[4 * x + 3] = uint8_t(0x80 + x);
                break;
            }
        }
    }
}

struct ChangeCounter {
    int Count = 0;
    void Watch(TGraphic& g)
    {
        // The handler keeps a pointer to this counter, so the counter must neither move nor die
        // while the graphic can still report a change. Any handler set earlier is replaced.
        g.OnChange = [this](TGraphic*) { ++Count; };
    }
};

// Changing B's size leaves A's image as it was: they share nothing that a
// change of one would reach.
void ExpectIndependent(ZIDURirizeRIV& a, ZIDURirizeRIV& b)
{
    // An empty graphic raises an error when asked for its size, so here the storage pointers are
    // all that can be compared.
    if (a.GetEmpty() || b.GetEmpty()) {
        EXPECT_NE(a.FInternalDIB, b.FInternalDIB);
        return;
    }
    const int w = a.GetWidth(), h = a.GetHeight();
    const TGLDImageData& d = *a.FInternalDIB->GetImageData();
    std::vector<int32_t> before;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) before.push_back(ColorAt(d, x, y));
    // The resize is the probe, and it isn't undone: b stays one column wider after each call,
    // which later checks in a test must allow for.
    b.SetWidth(b.GetWidth() + 1);
    EXPECT_EQ(a.GetWidth(), w);
    EXPECT_EQ(a.GetHeight(), h);
    // The data is fetched again because d would be stale if the resize of b had replaced a's
    // storage.
    const TGLDImageData& after = *a.FInternalDIB->GetImageData();
    // ASSERT_EQ returns from this helper at the first wrong pixel; the calling test still goes on.
    for (int y = 0, i = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, ++i) ASSERT_EQ(ColorAt(after, x, y), before[size_t(i)]) << x << ", " << y;
}

// Exposes the protected installer used by the readers.
class TInstallingGraphic : public ZIDURirizeRIV {
public:
    using ZIDURirizeRIV::InstallInternalDIB;
};

} // namespace

TEST(GraphicCore, NewGraphicHoldsTheDefaultImage)
{
    ZIDURirizeRIV g;
    EXPECT_FALSE(g.GetEmpty());
    EXPECT_EQ(g.GetWidth(), 8);
    EXPECT_EQ(g.GetHeight(), 8);
    EXPECT_EQ(g.GetBitCount(), 1);
    EXPECT_FALSE(g.GetAlphaFlag());
    EXPECT_EQ(g.GetTransColor(), -1);
    EXPECT_EQ(g.GetBGColor(), -1);
    EXPECT_EQ(g.GetUnitSpecifier(), 0);
    EXPECT_EQ(g.GetWidthSpecific(), 1);
    EXPECT_EQ(g.GetHeightSpecific(), 1);
    EXPECT_TRUE(g.FComment.empty());
    EXPECT_TRUE(g.PaletteModified);
    EXPECT_FALSE(g.Modified);
}

TEST(GraphicCore, OperationsWithoutImageNameThemselves)
{
    ZIDURirizeRIV g;
    // The image is freed but the graphic keeps its storage object, so the calls below have
    // something that can refuse them.
    g.FInternalDIB->FreeImage();
    EXPECT_TRUE(g.GetEmpty());
    ZIDURirizeRIV other;
    TCanvas canvas;
    // The prefix names the method that raises the error, which need not be the one called:
    // assigning from an empty graphic is refused under the name FreeDCHandle.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"GetWidth: not Image", [&] { g.GetWidth(); }},
        {"GetHeight: not Image", [&] { g.GetHeight(); }},
        {"SetWidth: not Image", [&] { g.SetWidth(3); }},
        {"SetHeight: not Image", [&] { g.SetHeight(3); }},
        {"GetPalette: not Image", [&] { g.GetPalette(); }},
        {"SetPalette: not Image", [&] { g.SetPalette(nullptr); }},
        {"Draw: not Image", [&] { g.Draw(canvas, TRect{0, 0, 1, 1}); }},
        {"AssignTo: not Image", [&] { g.AssignTo(&other); }},
        {"FreeDCHandle: not Image", [&] { other.Assign(&g); }},
        {"GetAlphaFlag: not Image", [&] { g.GetAlphaFlag(); }},
        {"GetUnitSpecifier: not Image", [&] { g.GetUnitSpecifier(); }},
        {"GetWidthSpecific: not Image", [&] { g.GetWidthSpecific(); }},
        {"GetHeightSpecific: not Image", [&] { g.GetHeightSpecific(); }},
        {"GetTransColor: not Image", [&] { g.GetTransColor(); }},
        {"GetBGColor: not Image", [&] { g.GetBGColor(); }},
        {"GetBitCount: not Image", [&] { g.GetBitCount(); }},
    };
    // Each call has its own try block, so one that fails to raise is reported by name and the rest
    // still run.
    for (const auto& [message, call] : calls) {
        try {
            call();
            ADD_FAILURE() << "no error for " << message;
        } catch (const EGLDCustomDIB& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
    // The failed assignment left the target as it was, sharing nothing.
    EXPECT_EQ(other.GetWidth(), 8);
    // As g is empty, this takes the short path and only checks that the two storages differ.
    ExpectIndependent(other, g);
}

TEST(GraphicCore, AssignSharesUntilOneSideChanges)
{
    // Allocated on the heap so that it can be destroyed halfway through, while another graphic
    // still shares its storage.
    auto* a = new ZIDURirizeRIV;
    MakePattern(*a, 5, 4, 8);
    a->FComment = "hello";
    a->FInterlace = 1;
    a->FSourceBitCount = 48;
    ZIDURirizeRIV b;
    ChangeCounter changes;
    changes.Watch(b);
    // A new graphic starts with this flag set, so without the reset the check after Assign would
    // prove nothing.
    b.PaletteModified = false;
    b.Assign(a);
    EXPECT_EQ(changes.Count, 1);
    EXPECT_TRUE(b.PaletteModified);
    ASSERT_EQ(a->FInternalDIB, b.FInternalDIB);
    EXPECT_EQ(b.FComment, "hello");
    EXPECT_EQ(b.FInterlace, 1);
    EXPECT_EQ(b.FSourceBitCount, 48);

    // Changing a sharer first gives it a storage of its own and then resizes that one, so a keeps
    // both its storage and its width of 5.
    b.SetWidth(6);
    EXPECT_NE(a->FInternalDIB, b.FInternalDIB);
    EXPECT_EQ(a->GetWidth(), 5);
    EXPECT_EQ(b.GetWidth(), 6);
    ExpectIndependent(*a, b);
    // The copy kept the pixels and the table.
    const TGLDImageData& da = *a->FInternalDIB->GetImageData();
    const TGLDImageData& db = *b.FInternalDIB->GetImageData();
    // Only the five columns of the source are compared; b is wider by now, and its added columns
    // have no counterpart in a.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(ColorAt(db, x, y), ColorAt(da, x, y));

    // Freeing the source leaves a sharer intact.
    ZIDURirizeRIV c;
    c.Assign(a);
    // The colours are saved as plain values because they can't be read through a once it is
    // deleted.
    std::vector<int32_t> before;
    for (int x = 0; x < 5; ++x) before.push_back(ColorAt(*a->FInternalDIB->GetImageData(), x, 2));
    delete a;
    for (int x = 0; x < 5; ++x) EXPECT_EQ(ColorAt(*c.FInternalDIB->GetImageData(), x, 2), before[x]);
    // The survivor owns it alone: changed in place, freed once (the sanitizer build sees a second free).
    TGLDCustomInternalDIB* kept = c.FInternalDIB;
    c.Unshare();
    EXPECT_EQ(c.FInternalDIB, kept);
}

TEST(GraphicCore, AssignToItselfDoesNothing)
{
    ZIDURirizeRIV a;
    // The pointer is kept to show that self-assignment neither replaces the storage nor counts the
    // graphic as a second sharer of it.
    TGLDCustomInternalDIB* storage = a.FInternalDIB;
    ChangeCounter changes;
    changes.Watch(a);
    a.Assign(&a);
    EXPECT_EQ(changes.Count, 0);
    EXPECT_EQ(a.FInternalDIB, storage);
    // Still not shared: unsharing keeps the storage.
    a.Unshare();
    EXPECT_EQ(a.FInternalDIB, storage);
}

TEST(GraphicCore, AssignFromSharedSourceGivesTheSourceItsOwnCopyFirst)
{
    ZIDURirizeRIV a, b, c;
    MakePattern(a, 3, 3, 24);
    b.Assign(&a);
    TGLDCustomInternalDIB* shared = a.FInternalDIB;
    c.Assign(&a);  // a shares with b: a is unshared first
    EXPECT_EQ(b.FInternalDIB, shared);
    EXPECT_EQ(a.FInternalDIB, c.FInternalDIB);
    // b alone keeps the old storage; a and c share the copy.
    b.Unshare();
    EXPECT_EQ(b.FInternalDIB, shared);
    // The two checks against b are separate because a and c hold the same storage at this point.
    // Each of them widens b, which takes it from 3 to 5 columns.
    ExpectIndependent(a, b);
    ExpectIndependent(c, b);
    c.Unshare();
    EXPECT_NE(c.FInternalDIB, a.FInternalDIB);
    ExpectIndependent(a, c);
}

TEST(GraphicCore, AssignNilRestoresTheDefaultImageAndKeepsMetadata)
{
    ZIDURirizeRIV g;
    // The size and depth both differ from the default 8 x 8 at 1 bit, so the checks below can tell
    // a restored default from an image left alone.
    MakePattern(g, 20, 10, 24);
    g.FComment = "kept";
    ChangeCounter changes;
    changes.Watch(g);
    g.Assign(nullptr);
    EXPECT_EQ(changes.Count, 1);
    EXPECT_EQ(g.GetWidth(), 8);
    EXPECT_EQ(g.GetBitCount(), 1);
    EXPECT_EQ(g.FComment, "kept");
}

TEST(GraphicCore, SetHeightKeepsTopRowsAndNotifiesOnce)
{
    ZIDURirizeRIV g;
    MakePattern(g, 4, 3, 24);
    std::vector<int32_t> top;
    for (int x = 0; x < 4; ++x) top.push_back(ColorAt(*g.FInternalDIB->GetImageData(), x, 0));
    ChangeCounter changes;
    changes.Watch(g);
    // The picture grows at its bottom edge. As rows are stored bottom-up, the new rows come first
    // in memory and the old ones must end up behind them.
    g.SetHeight(7);
    EXPECT_EQ(changes.Count, 1);
    const TGLDImageData& d = *g.FInternalDIB->GetImageData();
    EXPECT_EQ(d.Height, 7);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(ColorAt(d, x, 0), top[x]);
        // Row 6 is the last of the four added rows, 3 to 6, and has to be zero, not left-over
        // memory.
        EXPECT_EQ(ColorAt(d, x, 6), 0);
    }
}

TEST(GraphicCore, FailedResizeOfSharedImageLeavesBothAsTheyWere)
{
    ZIDURirizeRIV a, b;
    MakePattern(a, 6, 6, 8);
    b.Assign(&a);
    // A width of zero is refused with the same exception type as a lack of memory, and neither
    // sharer changes size.
    EXPECT_THROW(b.SetWidth(0), EOutOfMemory);
    EXPECT_EQ(a.GetWidth(), 6);
    EXPECT_EQ(b.GetWidth(), 6);
    // Refused memory while copying: the graphic keeps the shared storage.
    ZIDURirizeRIV c;
    c.Assign(&a);
    TGLDCustomInternalDIB* shared = a.FInternalDIB;
    // From here no platform allocation succeeds, so the private copy that SetWidth needs can't be
    // made.
    SetPlatformAllocLimit(0);
    EXPECT_THROW(c.SetWidth(9), EOutOfMemory);
    // The limit must be lifted before anything else allocates. This line is reached even when the
    // check above fails, because EXPECT_THROW doesn't leave the test.
    SetPlatformAllocLimit(-1);
    // The graphic may give up its share only once the copy exists; otherwise it would be left
    // without an image here.
    EXPECT_EQ(c.FInternalDIB, shared);
    EXPECT_EQ(c.GetWidth(), 6);
}

TEST(GraphicCore, PixelPointerCountsFromTheBottomRow)
{
    ZIDURirizeRIV g;
    MakePattern(g, 10, 4, 4);
    const TGLDImageData& d = *g.FInternalDIB->GetImageData();
    EXPECT_EQ(g.GetPixelPointer(0, 0), d.Bits);
    // Pixel 3 at 4 bits starts 12 bits in, which rounds down to byte 1; the pointer can't tell
    // which nibble is meant.
    EXPECT_EQ(g.GetPixelPointer(3, 0), d.Bits + 1);
    // With four rows, y = 3 is the top one, so y runs the opposite way to the y of ColorAt.
    EXPECT_EQ(g.GetPixelPointer(0, 3), d.TopLine);
    // A row number this large times the stride doesn't fit in 32 bits, and the method raises an
    // error before a wrapped pointer can be returned.
    EXPECT_THROW(g.GetPixelPointer(0, INT32_MAX), EIntOverflow);
}

TEST(GraphicCore, InstallInternalDIBReplacesTheStorageAndNotifies)
{
    TInstallingGraphic g;
    ZIDURirizeRIV sharer;
    sharer.Assign(&g);
    TGLDCustomInternalDIB* old = g.FInternalDIB;
    // Never deleted here: installing it hands ownership to the graphic.
    auto* fresh = new TGLDCustomInternalDIB;
    fresh->CreateImage(7, 2, 24, 0, nullptr, false);
    ChangeCounter changes;
    changes.Watch(g);
    g.PaletteModified = false;
    g.InstallInternalDIB(fresh);
    EXPECT_EQ(g.FInternalDIB, fresh);
    EXPECT_EQ(g.GetWidth(), 7);
    EXPECT_TRUE(g.PaletteModified);
    // The graphic has taken the change over into its own PaletteModified, so the storage's flag
    // must be down again, or the same change could be reported twice.
    EXPECT_FALSE(fresh->FPaletteChanged);
    EXPECT_EQ(changes.Count, 1);
    // Installing gives up only the graphic's own share of the old storage, which lives on for the
    // other holder.
    EXPECT_EQ(sharer.FInternalDIB, old);
    EXPECT_EQ(sharer.GetWidth(), 8);
    ExpectIndependent(g, sharer);
}

TEST(GraphicHandles, PaletteHandleRules)
{
    TGLDCustomInternalDIB dib;
    dib.CreateImage(4, 4, 8, 0, nullptr, false);
    HPALETTE made = dib.GetPaletteHandle();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(dib.GetPaletteHandle(), made);  // cached
    // With a null buffer the call just returns the number of entries. Further down, a result of 0
    // is used to show that a handle has been deleted.
    EXPECT_EQ(GetPaletteEntries(made, 0, 256, nullptr), 256u);

    // A 16-entry palette replaces the table, and the storage owns it.
    std::vector<uint8_t> block(4 + 16 * 4);
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 16;
    for (int i = 0; i < 16; ++i) lp->palPalEntry[i] = PALETTEENTRY{uint8_t(i), uint8_t(i * 2), uint8_t(i * 3), uint8_t(i == 5 ? 1 : 0)};
    HPALETTE given = CreatePalette(lp);
    dib.SetPaletteHandle(given);
    EXPECT_EQ(GetPaletteEntries(made, 0, 256, nullptr), 0u) << "the old handle is deleted";
    EXPECT_EQ(dib.GetColorCount(), 16);
    EXPECT_EQ(dib.GetBitmapInfo()->bmiHeader.biClrUsed, 16u);
    // Entry 3 was made as red 3, green 6, blue 9, and the colour packs red lowest.
    EXPECT_EQ(dib.GetPaletteColor(3), 3 | 6 << 8 | 9 << 16);
    EXPECT_EQ(dib.GetPaletteFlags()[5], 1);
    // The very handle passed in comes back, not a copy. The storage owns it now, so the test must
    // not delete it.
    EXPECT_EQ(dib.GetPaletteHandle(), given);
    // The handle already held stays valid.
    dib.SetPaletteHandle(given);
    EXPECT_EQ(GetPaletteEntries(given, 0, 256, nullptr), 16u);

    // Null drops the cached handle and keeps the table.
    dib.SetPaletteHandle(nullptr);
    EXPECT_EQ(GetPaletteEntries(given, 0, 256, nullptr), 0u);
    EXPECT_EQ(dib.GetColorCount(), 16);
    // The handle is built again from the table that was kept, so entry 3 still has its blue of 9.
    HPALETTE remade = dib.GetPaletteHandle();
    PALETTEENTRY e{};
    ASSERT_EQ(GetPaletteEntries(remade, 3, 1, &e), 1u);
    EXPECT_EQ(e.peBlue, 9);

    // A handle that names no palette is refused and nothing changes.
    HPALETTE gone = CopyPalette(remade);
    DeleteObject(gone);
    try {
        dib.SetPaletteHandle(gone);
        ADD_FAILURE();
    } catch (const EGLDCustomDIB& err) {
        EXPECT_STREQ(err.what(), "SetPaletteHandle: Invalid Palette");
    }
    EXPECT_EQ(dib.GetPaletteHandle(), remade);

    TGLDCustomInternalDIB rgb;
    rgb.CreateImage(2, 2, 24, 0, nullptr, false);
    // An image without a colour table has no palette, which is a normal answer and not an error;
    // only a storage without an image raises one.
    EXPECT_EQ(rgb.GetPaletteHandle(), nullptr);
    EXPECT_EQ(rgb.GetPaletteHandle(), nullptr);

    rgb.FreeImage();
    EXPECT_THROW(rgb.GetPaletteHandle(), EGLDCustomDIB);
    EXPECT_THROW(rgb.SetPaletteHandle(nullptr), EGLDCustomDIB);
}

TEST(GraphicHandles, DibSectionShowsTheStoragePixels)
{
    TGLDCustomInternalDIB dib;
    dib.CreateImage(3, 2, 8, 0, nullptr, false);
    TGLDImageData& d = *dib.GetImageData();
    d.Palette[7] = RGBQUAD{1, 2, 3, 0};
    d.Bits[1] = 7;  // bottom row, x = 1
    HBITMAP section = dib.CreateBMPHandle();
    ASSERT_NE(section, nullptr);
    // In spite of its name, the method hands out the section it already has while the palette is
    // unchanged.
    EXPECT_EQ(dib.CreateBMPHandle(), section);
    uint8_t desc[84];
    // 84 bytes is the full description of a section in the 32-bit layout: 24 for the bitmap, 40
    // for the header, 12 for the masks and 4 each for handle and offset.
    EXPECT_EQ(GetObject(section, sizeof(desc), desc), 84);
    // Reading back through the platform sees our bytes, also after a write.
    std::vector<uint8_t> buf(40 + 1024);
    auto* info = reinterpret_cast<BITMAPINFO*>(buf.data());
    info->bmiHeader = d.BitmapInfo->bmiHeader;
    std::vector<uint8_t> rows(8);
    // Three 8-bit pixels are padded to a stride of 4, so byte 4 begins the second row in memory,
    // the top one. It is written after the section was made, to show that both use the same
    // memory.
    d.Bits[4] = 7;  // top row, x = 0
    ASSERT_EQ(GetDIBits(nullptr, section, 0, 2, rows.data(), info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(rows[1], 7);
    EXPECT_EQ(rows[4], 7);
    EXPECT_EQ(info->bmiColors[7].rgbRed, 3);

    // A new palette rebuilds the section with the new table.
    HPALETTE p = CopyPalette(dib.GetPaletteHandle());
    PALETTEENTRY e{9, 9, 9, 0};
    std::vector<uint8_t> block(4 + 4);
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 1;
    lp->palPalEntry[0] = e;
    DeleteObject(p);
    // The storage takes over the new handle. The first section still carried the old colour table,
    // so only the one fetched next is used from here on.
    dib.SetPaletteHandle(CreatePalette(lp));
    HBITMAP rebuilt = dib.CreateBMPHandle();
    ASSERT_NE(rebuilt, nullptr);
    ASSERT_EQ(GetDIBits(nullptr, rebuilt, 0, 2, rows.data(), info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(info->bmiColors[0].rgbRed, 9);
}

TEST(GraphicHandles, InportBitmapReadsDeviceBitmapsAndSections)
{
    // A 16-bit device bitmap: made compatible with a 16-bit section.
    std::vector<uint8_t> buf(40 + 1024);
    auto* info = reinterpret_cast<BITMAPINFO*>(buf.data());
    info->bmiHeader = BITMAPINFOHEADER{40, 2, 2, 1, 16, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP section16 = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section16, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP old = SelectObject(dc, section16);
    // A compatible bitmap takes its format from the bitmap selected in the context. A fresh memory
    // context holds a monochrome one, so the 16-bit section has to be selected first.
    HBITMAP device = CreateCompatibleBitmap(dc, 2, 2);
    SelectObject(dc, old);
    DeleteDC(dc);
    ASSERT_NE(device, nullptr);
    // Paint the device bitmap's top-left pixel pure red (5-5-5).
    HDC mem = CreateCompatibleDC(nullptr);
    SelectObject(mem, device);
    // In memory these are the bytes 0, 0, 255, 0: blue, green, red and padding, as a 32-bit image
    // stores them.
    uint32_t red = 0x00FF0000;
    info->bmiHeader = BITMAPINFOHEADER{40, 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    ASSERT_EQ(StretchDIBits(mem, 0, 0, 1, 1, 0, 0, 1, 1, &red, info, DIB_RGB_COLORS, SRCCOPY), 1);
    DeleteDC(mem);

    TGLDCustomInternalDIB dib;
    dib.InportBitmap(device, nullptr);
    // 16-bit pixels are widened to 24 bits on import, and the full 5-bit red of 31 becomes 255.
    EXPECT_EQ(dib.GetBitCount(), 24);
    EXPECT_EQ(dib.GetWidth(), 2);
    // A device bitmap carries no resolution, so the unit and both values come out as zero.
    EXPECT_EQ(dib.GetImageData()->UnitSpecifier, 0);
    EXPECT_EQ(dib.GetImageData()->WidthSpecific, 0);
    EXPECT_EQ(dib.GetImageData()->HeightSpecific, 0);
    EXPECT_EQ(ColorAt(*dib.GetImageData(), 0, 0), 0x0000FF);
    EXPECT_EQ(ColorAt(*dib.GetImageData(), 1, 1), 0);

    // An 8-bit section with a resolution keeps indices, table and unit.
    info->bmiHeader = BITMAPINFOHEADER{40, 3, 1, 1, 8, BI_RGB, 0, 3780, 2000, 4, 0};
    info->bmiColors[2] = RGBQUAD{10, 20, 30, 0};
    HBITMAP section8 = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, nullptr, 0);
    static_cast<uint8_t*>(bits)[1] = 2;
    dib.InportBitmap(section8, nullptr);
    EXPECT_EQ(dib.GetBitCount(), 8);
    EXPECT_EQ(dib.GetImageData()->Bits[1], 2);
    EXPECT_EQ(dib.GetPaletteColor(2), 30 | 20 << 8 | 10 << 16);
    EXPECT_EQ(dib.GetImageData()->UnitSpecifier, 1);
    EXPECT_EQ(dib.GetImageData()->WidthSpecific, 3780);
    EXPECT_EQ(dib.GetBitmapInfo()->bmiHeader.biYPelsPerMeter, 2000);

    DeleteObject(section8);
    // The handle is dead by now; the import must fail before it touches the image it holds.
    try {
        dib.InportBitmap(section8, nullptr);
        ADD_FAILURE();
    } catch (const EGLDCustomDIB& e) {
        EXPECT_STREQ(e.what(), "InportBitmap: BitmapHandle Error!");
    }
    EXPECT_EQ(dib.GetBitCount(), 8) << "the image stays installed";
    // Importing copies from a bitmap without taking it over, so the test deletes the ones it made.
    DeleteObject(device);
    DeleteObject(section16);
}

namespace {

// Fills a platform bitmap's rows with colours that tell pixels apart and
// returns the expected 0x00BBGGRR of each, top row first.
std::vector<int32_t> FillBitmap(TBitmap& bmp, int w, int h)
{
    std::vector<int32_t> expect;
    // Read once, before any row is touched, so that every pixel is written under the same layout.
    TPixelFormat f = bmp.GetPixelFormat();
    for (int y = 0; y < h; ++y) {
        auto* row = static_cast<uint8_t*>(bmp.ScanLine(y));
        for (int x = 0; x < w; ++x) {
            // The low three bits are cleared so that each value fits into 5 bits without loss.
            int r = (x * 40 + y * 8) & 0xF8, g = (y * 48) & 0xF8, b = (x * 16 + 8) & 0xF8;
            switch (f) {
            case pf15bit: {
                uint16_t p = uint16_t((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
                std::memcpy(row + 2 * x, &p, 2);
                // Widening 5 bits to 8 repeats the top bits at the bottom: at x = 1, y = 0 red is
                // 40, stored as 5, and is expected back as 40 | 1 = 41.
                expect.push_back((r | r >> 5) | (g | g >> 5) << 8 | (b | b >> 5) << 16);
                break;
            }
            case pf16bit: {
                g &= 0xFC;
                uint16_t p = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
                std::memcpy(row + 2 * x, &p, 2);
                // Green has 6 bits here, so it is shifted by 6 and not 5: in row 2 green is 96 and
                // is expected back as 97.
                expect.push_back((r | r >> 5) | (g | g >> 6) << 8 | (b | b >> 5) << 16);
                break;
            }
            case pf24bit:
                row[3 * x] = uint8_t(b), row[3 * x + 1] = uint8_t(g), row[3 * x + 2] = uint8_t(r);
                expect.push_back(r | g << 8 | b << 16);
                break;
            // A device bitmap is filled with four bytes per pixel like a 32-bit one, though the
            // assignment test expects a 24-bit image from it.
            case pfDevice:
            case pf32bit:
                row[4 * x] = uint8_t(b), row[4 * x + 1] = uint8_t(g), row[4 * x + 2] = uint8_t(r), row[4 * x + 3] = 0;
                expect.push_back(r | g << 8 | b << 16);
                break;
            default: {
                // Palette formats: index = (x + y) mod the table size,
                // colours from the bitmap's own palette.
                int bits = f == pf1bit ? 1 : f == pf4bit ? 4 : 8;
                // The index rises by one per column and by two per row, wrapping at the table
                // size: at (4, 2) it is 8 for 4 and 8 bits but 0 for 1 bit.
                int index = (x + 2 * y) % (1 << bits);
                // Bits are both set and cleared, so the result doesn't depend on what the row held
                // before.
                if (bits == 1) row[x >> 3] = uint8_t(index ? row[x >> 3] | (0x80 >> (x & 7)) : row[x >> 3] & ~(0x80 >> (x & 7)));
                if (bits == 4) row[x >> 1] = uint8_t((x & 1) ? (row[x >> 1] & 0xF0) | index : (row[x >> 1] & 0x0F) | index << 4);
                if (bits == 8) row[x] = uint8_t(index);
                PALETTEENTRY e{};
                GetPaletteEntries(bmp.GetPalette(), static_cast<UINT>(index), 1, &e);
                expect.push_back(e.peRed | e.peGreen << 8 | e.peBlue << 16);
                break;
            }
            }
        }
    }
    return expect;
}

} // namespace

TEST(GraphicBitmap, AssignFromEveryPixelFormat)
{
    struct Case {
        TPixelFormat Format;
        int BitCount;
    };
    for (Case c : {Case{pf1bit, 1}, Case{pf4bit, 4}, Case{pf8bit, 8}, Case{pf15bit, 24}, Case{pf16bit, 24},
                   Case{pf24bit, 24}, Case{pf32bit, 32}, Case{pfDevice, 24}}) {
        SCOPED_TRACE(c.Format);
        TBitmap bmp;
        bmp.SetPixelFormat(c.Format);
        bmp.SetSize(5, 3);
        std::vector<int32_t> expect = FillBitmap(bmp, 5, 3);
        ZIDURirizeRIV g;
        g.FComment = "stays";
        ChangeCounter changes;
        changes.Watch(g);
        g.Assign(&bmp);
        // At least one report is required; the exact number is left open, unlike for an assignment
        // between two graphics of this class.
        EXPECT_GE(changes.Count, 1);
        EXPECT_EQ(g.GetBitCount(), c.BitCount);
        EXPECT_EQ(g.GetWidth(), 5);
        EXPECT_EQ(g.GetHeight(), 3);
        EXPECT_EQ(g.FComment, "stays");
        const TGLDImageData& d = *g.FInternalDIB->GetImageData();
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) EXPECT_EQ(ColorAt(d, x, y), expect[y * 5 + x]) << x << "," << y;
        // A true-colour display gives true-colour images no table.
        if (c.BitCount > 8) {
            EXPECT_EQ(g.FInternalDIB->GetColorCount(), 0);
        }
    }
}

TEST(GraphicBitmap, TrueColourBitmapOnPaletteDisplayGetsTheDefaultPalette)
{
    SetScreenPaletteDevice(true);
    // PaletteDevice is refreshed by this call, so it has to follow each switch of the display. The
    // switch back matters to other tests, which expect true-colour images without a table.
    InitPaletteDevice();
    EXPECT_TRUE(PaletteDevice);
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(2, 2);
    ZIDURirizeRIV g;
    g.Assign(&bmp);
    SetScreenPaletteDevice(false);
    InitPaletteDevice();
    EXPECT_FALSE(PaletteDevice);
    EXPECT_EQ(g.GetBitCount(), 24);
    EXPECT_EQ(g.FInternalDIB->GetColorCount(), 256);
}

TEST(GraphicBitmap, FailedAssignFromEmptyBitmapKeepsTheImage)
{
    ZIDURirizeRIV g;
    MakePattern(g, 4, 4, 24);
    // A bitmap that was never given a size. The assignment fails on it, and the target must still
    // hold its own image afterwards.
    TBitmap empty;
    EXPECT_THROW(g.Assign(&empty), EOutOfMemory);
    EXPECT_EQ(g.GetWidth(), 4);
    EXPECT_EQ(g.GetBitCount(), 24);
}

TEST(GraphicBitmap, AssignToBitmap)
{
    struct Case {
        int Bits;
        TPixelFormat Expect;
    };
    for (Case c : {Case{1, pf1bit}, Case{4, pf4bit}, Case{8, pf8bit}, Case{24, pf24bit}, Case{32, pf24bit}}) {
        SCOPED_TRACE(c.Bits);
        ZIDURirizeRIV g;
        MakePattern(g, 7, 5, c.Bits);
        TBitmap bmp;
        bmp.Assign(&g);
        EXPECT_EQ(bmp.GetPixelFormat(), c.Expect);
        EXPECT_EQ(bmp.GetHandleType(), bmDIB);
        ASSERT_EQ(bmp.Width(), 7);
        ASSERT_EQ(bmp.Height(), 5);
        // Back again: the same colours (the alpha of 32 bits is gone).
        ZIDURirizeRIV back;
        back.Assign(&bmp);
        const TGLDImageData& src = *g.FInternalDIB->GetImageData();
        const TGLDImageData& dst = *back.FInternalDIB->GetImageData();
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) EXPECT_EQ(ColorAt(dst, x, y), ColorAt(src, x, y)) << x << "," << y;
        if (c.Bits <= 8) {
            // The bitmap holds a copy of the image's palette, and the very
            // indices.
            HPALETTE own = g.GetPalette();
            HPALETTE copy = bmp.GetPalette();
            ASSERT_NE(copy, nullptr);
            // Two handles with equal contents: each side can delete its own without harming the
            // other.
            EXPECT_NE(copy, own);
            std::vector<PALETTEENTRY> a(256), b(256);
            UINT n = GetPaletteEntries(own, 0, 256, a.data());
            EXPECT_EQ(GetPaletteEntries(copy, 0, 256, b.data()), n);
            EXPECT_EQ(std::memcmp(a.data(), b.data(), n * 4), 0);
            EXPECT_EQ(std::memcmp(bmp.ScanLine(4), src.Bits, static_cast<size_t>(src.Stride)), 0);
        } else {
            EXPECT_EQ(bmp.GetPalette(), nullptr);
        }
    }
}

TEST(GraphicBitmap, AssignToOtherGraphicsFollowsThePlatformRules)
{
    ZIDURirizeRIV g;
    ZIDURirizeRIV other;
    other.Assign(&g);  // image-core to image-core: shared
    EXPECT_EQ(other.FInternalDIB, g.FInternalDIB);
    TSizedGraphic foreign;  // a graphic of another class
    try {
        g.AssignTo(&foreign);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        // Only the start of the message is checked, as the class name of the target follows it.
        EXPECT_NE(std::string(e.what()).find("Cannot assign a ZIDURirizeRIV to a"), std::string::npos) << e.what();
    }
    EXPECT_THROW(g.Assign(&foreign), EConvertError);
}

TEST(GraphicDraw, StretchesAndShrinksNearestNeighbourOntoABitmapCanvas)
{
    for (int bits : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(bits);
        ZIDURirizeRIV g;
        MakePattern(g, 4, 3, bits);
        const TGLDImageData& src = *g.FInternalDIB->GetImageData();
        TBitmap bmp;
        bmp.SetPixelFormat(pf24bit);
        bmp.SetSize(20, 12);
        // Twice the size, placed at (2, 1).
        g.Draw(bmp.Canvas(), TRect{2, 1, 10, 7});
        ZIDURirizeRIV out;
        out.Assign(&bmp);
        const TGLDImageData& d = *out.FInternalDIB->GetImageData();
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(ColorAt(d, 2 + x, 1 + y), ColorAt(src, x / 2, y / 2)) << x << "," << y;
        // The pixels just left of, right of and below the rectangle must still be black, as they
        // are in a fresh bitmap.
        EXPECT_EQ(ColorAt(d, 1, 1), 0);
        EXPECT_EQ(ColorAt(d, 10, 1), 0);
        EXPECT_EQ(ColorAt(d, 2, 7), 0);
        // Half the size of a 2x2-block picture: one pixel per block.
        ZIDURirizeRIV big;
        big.Assign(&bmp);
        TBitmap small;
        small.SetPixelFormat(pf24bit);
        small.SetSize(4, 3);
        // The left edge lies one pixel off the canvas, so canvas column x shows picture column x +
        // 1. Shrinking takes the second pixel of each pair, hence 2 * (x + 1) + 1 = 2x + 3 below:
        // column 0 comes from 3 and column 3 from 9, which brings back the original 4 x 3 picture.
        big.Draw(small.Canvas(), TRect{-1, 0, 9, 6});  // shrinks 20 x 12 to 10 x 6
        ZIDURirizeRIV out2;
        out2.Assign(&small);
        const TGLDImageData& s = *out2.FInternalDIB->GetImageData();
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(ColorAt(s, x, y), ColorAt(d, 2 * x + 3, 2 * y + 1)) << x << "," << y;
    }
}

// Drawing selects the picture's palette into the canvas's context as a
// background palette; the palette the context held before is selected back.
TEST(GraphicDraw, PutsBackThePaletteTheCanvasHeld)
{
    for (int bits : {1, 8, 24}) {
        SCOPED_TRACE(bits);
        ZIDURirizeRIV g;
        MakePattern(g, 4, 3, bits);
        std::vector<uint8_t> block(4 + 2 * 4);
        auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = 2;
        // Entry 0 stays black because the block starts zeroed. Black and white don't occur at the
        // pixel checked below, so drawing with this palette by mistake would show.
        lp->palPalEntry[1] = PALETTEENTRY{255, 255, 255, 0};
        HPALETTE held = CreatePalette(lp);
        ASSERT_NE(held, nullptr);
        {
            // The inner scope destroys the bitmap and its canvas before the palette is deleted,
            // since a palette should not be deleted while a context still has it selected.
            TBitmap bmp;
            bmp.SetPixelFormat(pf24bit);
            bmp.SetSize(4, 3);
            HDC dc = bmp.Canvas().Handle();
            SelectPalette(dc, held, true);
            g.Draw(bmp.Canvas(), TRect{0, 0, 4, 3});
            // Selecting again returns what the context holds now.
            EXPECT_EQ(SelectPalette(dc, held, true), held);
            // The drawing itself used the picture's colours.
            ZIDURirizeRIV out;
            out.Assign(&bmp);
            // At (1, 2) the pattern value is 30: index 0 at 1 bit and index 30 at 8 bits. Neither
            // colour is black, so an undrawn canvas can't pass.
            EXPECT_EQ(ColorAt(*out.FInternalDIB->GetImageData(), 1, 2), ColorAt(*g.FInternalDIB->GetImageData(), 1, 2));
        }
        DeleteObject(held);
    }
}
