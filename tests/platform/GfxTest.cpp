// The platform's graphics layer: default graphic rules and safe saving, the
// picture registry, the device layer's refusals, and the platform bitmap's
// formats and BMP output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Gdi.h"
#include "platform/Picture.h"
#include "platform/Stream.h"

namespace fs = std::filesystem;

namespace {

// A graphic whose content is one text line; "bad" content fails the read,
// and its writing can be told to fail after some bytes.
class TTextGraphic : public TGraphic {
public:
    void Draw(TCanvas&, const TRect&) override {}
    bool GetEmpty() override { return Text.empty(); }
    int32_t GetHeight() override { return 1; }
    int32_t GetWidth() override { return static_cast<int32_t>(Text.size()); }
    void SetHeight(int32_t) override {}
    void SetWidth(int32_t) override {}
    void LoadFromStream(TStream& s) override
    {
        // Takes what is left from the stream's current position to its end, so a caller may have
        // read a header beforehand. The result goes into a local string first: when the content is
        // "bad", the throw happens before Text is assigned and the graphic keeps its earlier
        // content.
        std::string t(static_cast<size_t>(s.Size() - s.Position()), '\0');
        s.ReadBuffer(t.data(), static_cast<int32_t>(t.size()));
        if (t == "bad") throw EInvalidGraphic("bad picture");
        Text = t;
        Changed();
    }
    void SaveToStream(TStream& s) override
    {
        for (size_t i = 0; i < Text.size(); ++i) {
            // Bytes go out one at a time so that the failure falls at an exact point. With
            // FailAfter = 5 and "new contents", the stream has taken "new c" when EWriteError is
            // thrown. A negative value turns the failure off, and one at or beyond the text's
            // length is not reached.
            if (FailAfter >= 0 && static_cast<int>(i) == FailAfter) throw EWriteError("disk full");
            s.WriteBuffer(&Text[i], 1);
        }
    }
    void LoadFromClipboardFormat(WORD, HGLOBAL, HPALETTE) override {}
    void SaveToClipboardFormat(WORD&, HGLOBAL&, HPALETTE&) override {}

    std::string Text;
    int FailAfter = -1;
};

// Adds no behaviour; it is a separate type so that messages and registrations can be told apart
// from TTextGraphic. A dynamic_cast to TTextGraphic* also accepts it.
class TOtherGraphic : public TTextGraphic {};

struct TempDir {
    fs::path Path;
    TempDir()
    {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char templ[] = "/tmp/gfxtestXXXXXX";
        Path = mkdtemp(templ);
    }
    ~TempDir() { fs::remove_all(Path); }
    std::string File(const std::string& name) const { return (Path / name).string(); }
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file can be read straight afterwards.
    void Write(const std::string& name, const std::string& text) const { std::ofstream(File(name)) << text; }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(File(name));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Counts the direct entries of the folder. A temporary file left beside a single saved file
    // would make this 2.
    size_t Count() const { return static_cast<size_t>(std::distance(fs::directory_iterator(Path), {})); }
};

// The registry's answers are compared with these two values; an answer whose Create is null means
// that no class was found.
const TGraphicClass kText = GraphicClassOf<TTextGraphic>("TTextGraphic");
const TGraphicClass kOther = GraphicClassOf<TOtherGraphic>("TOtherGraphic");

} // namespace

TEST(GfxGraphic, DefaultAssignmentRaisesConvertError)
{
    TTextGraphic a;
    TOtherGraphic b;
    // The message is checked as well as the type, hence the explicit try. ADD_FAILURE reports the
    // case where Assign returns without throwing. The text names the source first and the receiver
    // second.
    try {
        a.Assign(&b);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TOtherGraphic to a TTextGraphic");
    }
    EXPECT_THROW(a.Assign(nullptr), EConvertError);
    EXPECT_THROW(a.AssignTo(&b), EConvertError);
}

TEST(GfxGraphic, SaveToFileReplacesOnlyWhenComplete)
{
    TempDir dir;
    dir.Write("pic.txt", "old contents");
    TTextGraphic g;
    g.Text = "new contents";
    // The write fails at index 5, after five bytes have already gone out. Had the save written
    // straight into pic.txt, the old contents would be damaged by then.
    g.FailAfter = 5;
    EXPECT_THROW(g.SaveToFile(dir.File("pic.txt")), EWriteError);
    EXPECT_EQ(dir.Read("pic.txt"), "old contents");
    EXPECT_EQ(dir.Count(), 1u) << "no temporary file is left";

    g.FailAfter = -1;
    g.SaveToFile(dir.File("pic.txt"));
    EXPECT_EQ(dir.Read("pic.txt"), "new contents");
    EXPECT_EQ(dir.Count(), 1u);

    TTextGraphic back;
    back.LoadFromFile(dir.File("pic.txt"));
    EXPECT_EQ(back.Text, "new contents");
    EXPECT_THROW(back.LoadFromFile(dir.File("missing.txt")), EFOpenError);
}

TEST(GfxPicture, RegistryMatchesExtensionsWithoutCaseOrDot)
{
    // Registered with a dot and mixed case, then looked up in four other spellings, so both the
    // stored and the requested extension must be normalised. The "tx" lookup shows that a mere
    // prefix does not match.
    TPicture::RegisterFileFormat(".TxT", "Text", kText);
    TPicture::RegisterClipboardFormat(CF_DIB, kText);
    for (const char* ext : {"txt", ".txt", "TXT", ".Txt"}) EXPECT_EQ(TPicture::FileFormatFor(ext), kText) << ext;
    EXPECT_EQ(TPicture::FileFormatFor("tx").Create, nullptr);
    EXPECT_EQ(TPicture::ClipboardFormatFor(CF_DIB), kText);
    // The latest registration of an extension wins.
    TPicture::RegisterFileFormat("txt", "Other", kOther);
    EXPECT_EQ(TPicture::FileFormatFor("txt"), kOther);
    // Removing the later class does not bring back the earlier "txt" registration of kText, so the
    // extension is left without a class. The clipboard entry belongs to kText and stays until that
    // class is removed too.
    TPicture::UnregisterGraphicClass(kOther);
    EXPECT_EQ(TPicture::FileFormatFor("txt").Create, nullptr);
    EXPECT_EQ(TPicture::ClipboardFormatFor(CF_DIB), kText);
    TPicture::UnregisterGraphicClass(kText);
    EXPECT_EQ(TPicture::ClipboardFormatFor(CF_DIB).Create, nullptr);
}

TEST(GfxPicture, LoadSwapsOnlyAfterASuccessfulRead)
{
    // Registrations are made through static calls and outlast a TPicture object, so the test
    // removes its class again at the end.
    TPicture::RegisterFileFormat("txt", "Text", kText);
    TempDir dir;
    dir.Write("a.TXT", "first");
    dir.Write("b.txt", "bad");
    dir.Write("c.xyz", "first");
    dir.Write("noext", "first");
    TPicture pic;
    int changes = 0;
    // Counts notifications: one for the successful load, none for the failed ones, and one more
    // when the held graphic itself reports a change.
    pic.OnChange = [&](TPicture*) { ++changes; };
    pic.LoadFromFile(dir.File("a.TXT"));
    EXPECT_EQ(changes, 1);
    // This pointer is compared again after the failed loads. Finding the same object there shows
    // that a failed load neither replaced the graphic nor emptied it.
    auto* held = dynamic_cast<TTextGraphic*>(pic.Graphic());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->Text, "first");

    EXPECT_THROW(pic.LoadFromFile(dir.File("b.txt")), EInvalidGraphic);
    EXPECT_THROW(pic.LoadFromFile(dir.File("gone.txt")), EFOpenError);
    // An unknown extension has to be named in the message, so the text is searched for ".xyz". The
    // file's content would be readable; it is the extension that is refused.
    try {
        pic.LoadFromFile(dir.File("c.xyz"));
        ADD_FAILURE();
    } catch (const EInvalidGraphic& e) {
        EXPECT_NE(std::string(e.what()).find(".xyz"), std::string::npos) << e.what();
    }
    EXPECT_THROW(pic.LoadFromFile(dir.File("noext")), EInvalidGraphic);
    EXPECT_EQ(pic.Graphic(), held);
    EXPECT_EQ(held->Text, "first");
    EXPECT_EQ(changes, 1);

    // A change of the held graphic reaches the picture's listener.
    held->Changed();
    EXPECT_EQ(changes, 2);
    // The width comes from the held graphic, which reports its text length: "first" gives 5.
    EXPECT_EQ(pic.Width(), 5);
    TPicture::UnregisterGraphicClass(kText);
}

TEST(GfxDevice, UnreadableDibsDrawNothing)
{
    TBitmap target;
    target.SetPixelFormat(pf24bit);
    target.SetSize(4, 4);
    // Four pixels of three bytes fill exactly 12 bytes. The pattern 0x55 differs from the source's
    // 0xFF and from black, so a stray draw over the first pixel would show.
    std::memset(target.ScanLine(0), 0x55, 12);
    HDC dc = target.Canvas().Handle();
    uint8_t pixels[16] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Room for the 40-byte header and a full table of 256 four-byte colours, so the 8-bit cases
    // have a whole colour table behind the header.
    std::vector<uint8_t> buf(40 + 1024);
    auto* info = reinterpret_cast<BITMAPINFO*>(buf.data());
    struct Case {
        WORD Bits;
        DWORD Compression;
        LONG Width, Height;
    };
    // Bit counts nothing knows, compressed rows, sizes that overflow or
    // are empty: the source would be read beyond what it has.
    for (Case c : {Case{2, BI_RGB, 2, 2}, Case{7, BI_RGB, 2, 2}, Case{64, BI_RGB, 2, 2}, Case{0, BI_RGB, 2, 2},
                   Case{8, BI_RLE8, 2, 2}, Case{24, BI_BITFIELDS, 2, 2}, Case{32, BI_RGB, 0x7FFFFFFF, 2},
                   Case{8, BI_RGB, 0, 2}, Case{8, BI_RGB, 2, 0}}) {
        info->bmiHeader = BITMAPINFOHEADER{40, c.Width, c.Height, 1, c.Bits, c.Compression, 0, 0, 0, 0, 0};
        // The result is the number of scan lines drawn, so 0 means refused. A width of 0x7FFFFFFF
        // at 32 bits per pixel does not fit in 32-bit size arithmetic, which is why the size must
        // be checked before any row is addressed.
        EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 2, 2, pixels, info, DIB_RGB_COLORS, SRCCOPY), 0) << c.Bits;
    }
    // A source rectangle beyond the image reads nothing outside it.
    info->bmiHeader = BITMAPINFOHEADER{40, 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    // The image is 1 by 1 while the source rectangle starts at (5, 5), so the two do not overlap.
    // The return value is left open; what counts is that the target's first byte still holds 0x55,
    // which also covers the refused calls above.
    StretchDIBits(dc, 0, 0, 4, 4, 5, 5, 100, 100, pixels, info, DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(static_cast<uint8_t*>(target.ScanLine(0))[0], 0x55);
    EXPECT_EQ(StretchDIBits(nullptr, 0, 0, 4, 4, 0, 0, 1, 1, pixels, info, DIB_RGB_COLORS, SRCCOPY), 0);
}

TEST(GfxDevice, IndicesBeyondTheColourTableDrawBlack)
{
    TBitmap target;
    target.SetPixelFormat(pf24bit);
    target.SetSize(2, 1);
    std::memset(target.ScanLine(0), 0x55, 6);
    std::vector<uint8_t> buf(40 + 8);
    auto* info = reinterpret_cast<BITMAPINFO*>(buf.data());
    // The 2 near the end is biClrUsed: the table has two entries although 8-bit pixels can hold
    // indices up to 255.
    info->bmiHeader = BITMAPINFOHEADER{40, 2, 1, 1, 8, BI_RGB, 0, 0, 0, 2, 0};
    info->bmiColors[0] = RGBQUAD{1, 2, 3, 0};
    // The second entry starts at byte 44, after the 40-byte header and one four-byte colour. It is
    // copied by offset because bmiColors is declared with a single element. The bytes are blue 4,
    // green 5, red 6.
    std::memcpy(buf.data() + 44, "\x04\x05\x06\x00", 4);
    // Two indices padded to a four-byte row: 1 is the last valid entry, 200 lies far beyond the
    // table.
    uint8_t pixels[4] = {1, 200, 0, 0};
    ASSERT_EQ(StretchDIBits(target.Canvas().Handle(), 0, 0, 2, 1, 0, 0, 2, 1, pixels, info, DIB_RGB_COLORS, SRCCOPY), 1);
    auto* row = static_cast<uint8_t*>(target.ScanLine(0));
    // Target pixels are stored blue, green, red. The first pixel therefore begins with 4 from
    // entry 1, and the second, bytes 3 to 5, must have changed from 0x55 to 0.
    EXPECT_EQ(row[0], 4);
    EXPECT_EQ(row[3], 0);
    EXPECT_EQ(row[5], 0);
}

TEST(GfxDevice, ScreenCapabilitiesAndObjectSizes)
{
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    // This switches a setting that every later screen query sees, so it is turned off again before
    // the test goes on.
    SetScreenPaletteDevice(true);
    EXPECT_NE(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
    EXPECT_LE(GetDeviceCaps(screen, NUMCOLORS), 256);
    SetScreenPaletteDevice(false);
    HBITMAP device = CreateCompatibleBitmap(screen, 3, 2);
    ReleaseDC(nullptr, screen);
    uint8_t desc[84];
    ASSERT_EQ(GetObject(device, sizeof(desc), desc), 24);
    BITMAP bm;
    // The first 20 bytes hold the dimensions, planes and bit count. The pointer member after them
    // is not filled in and must not be read.
    std::memcpy(&bm, desc, 20);
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 2);
    EXPECT_EQ(bm.bmPlanes * bm.bmBitsPixel, 32);
    DeleteObject(device);
    EXPECT_EQ(GetObject(device, sizeof(desc), desc), 0) << "a deleted handle is refused";
}

namespace {

struct ParsedBmp {
    BITMAPFILEHEADER File;
    BITMAPINFOHEADER Info;
    std::vector<uint8_t> Bytes;
};

// Saves the bitmap to memory and copies both headers out of the bytes: 14 for the file header,
// then 40 for the info header. Copying avoids reading a structure at an unaligned address. The
// full bytes are kept so that callers can check the colour table and rows from offset 54 on.
ParsedBmp Save(TBitmap& bmp)
{
    TMemoryStream s;
    bmp.SaveToStream(s);
    ParsedBmp p;
    p.Bytes = s.Data();
    std::memcpy(&p.File, p.Bytes.data(), 14);
    std::memcpy(&p.Info, p.Bytes.data() + 14, 40);
    return p;
}

} // namespace

TEST(GfxBitmap, SavesAPlainBmpOfItsFormat)
{
    struct Case {
        TPixelFormat Format;
        WORD Bits;
        DWORD Compression;
        size_t Extra;  // colour table or masks
    };
    for (Case c : {Case{pf1bit, 1, BI_RGB, 8}, Case{pf4bit, 4, BI_RGB, 64}, Case{pf8bit, 8, BI_RGB, 1024},
                   Case{pf15bit, 16, BI_RGB, 0}, Case{pf16bit, 16, BI_BITFIELDS, 12}, Case{pf24bit, 24, BI_RGB, 0},
                   Case{pf32bit, 32, BI_RGB, 0}}) {
        SCOPED_TRACE(c.Bits);
        TBitmap bmp;
        bmp.SetPixelFormat(c.Format);
        bmp.SetSize(5, 3);
        // Mark the top row's first byte and the bottom row's first byte.
        static_cast<uint8_t*>(bmp.ScanLine(0))[0] = 0xA1;
        static_cast<uint8_t*>(bmp.ScanLine(2))[0] = 0xB2;
        ParsedBmp p = Save(bmp);
        // Rows are padded to four bytes. Five pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
        // words, so 16 bytes, and the three-row file is 54 + 48 = 102 bytes long.
        int32_t stride = ((5 * c.Bits + 31) / 32) * 4;
        // The unary plus hands the macro a plain value instead of a reference to the header's
        // field.
        EXPECT_EQ(+p.File.bfType, 0x4D42);
        EXPECT_EQ(+p.File.bfOffBits, 54 + c.Extra);
        EXPECT_EQ(+p.File.bfSize, p.Bytes.size());
        EXPECT_EQ(p.Bytes.size(), 54 + c.Extra + 3 * stride);
        EXPECT_EQ(+p.Info.biWidth, 5);
        EXPECT_EQ(+p.Info.biHeight, 3);
        EXPECT_EQ(+p.Info.biBitCount, c.Bits);
        EXPECT_EQ(+p.Info.biCompression, c.Compression);
        // Bottom-up rows.
        EXPECT_EQ(p.Bytes[+p.File.bfOffBits], 0xB2);
        // Row 0 of the bitmap is stored last, two strides after the start of the pixels.
        EXPECT_EQ(p.Bytes[+p.File.bfOffBits + 2 * stride], 0xA1);
    }
    TBitmap empty;
    TMemoryStream s;
    EXPECT_THROW(empty.SaveToStream(s), EInvalidGraphic);
}

TEST(GfxBitmap, FormatChangesConvertThePixels)
{
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(2, 2);
    auto* row = static_cast<uint8_t*>(bmp.ScanLine(0));
    row[0] = 0, row[1] = 0, row[2] = 255;  // red
    row[3] = 255, row[4] = 255, row[5] = 255;  // white
    bmp.SetPixelFormat(pf8bit);
    // The row is fetched again after each format change, since the earlier pointer describes the
    // old layout. The indices are looked up in the palette, so the test does not depend on where a
    // colour sits there.
    auto* idx = static_cast<uint8_t*>(bmp.ScanLine(0));
    PALETTEENTRY e[2];
    GetPaletteEntries(bmp.GetPalette(), idx[0], 1, &e[0]);
    GetPaletteEntries(bmp.GetPalette(), idx[1], 1, &e[1]);
    EXPECT_EQ(e[0].peRed, 255);
    EXPECT_EQ(e[0].peGreen, 0);
    EXPECT_EQ(e[1].peBlue, 255);
    EXPECT_EQ(e[1].peGreen, 255);
    bmp.SetPixelFormat(pf32bit);
    auto* px = static_cast<uint8_t*>(bmp.ScanLine(0));
    // Back at four bytes per pixel, byte 2 is the first pixel's red and byte 4 the second pixel's
    // blue.
    EXPECT_EQ(px[2], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[4], 255);
    // Growing keeps the top-left pixels.
    bmp.SetSize(3, 3);
    EXPECT_EQ(static_cast<uint8_t*>(bmp.ScanLine(0))[2], 255);
    // With a height of 3 the valid rows are 0 to 2, so both neighbours of that range are refused.
    EXPECT_THROW(bmp.ScanLine(3), EInvalidGraphic);
    EXPECT_THROW(bmp.ScanLine(-1), EInvalidGraphic);
}

TEST(GfxBitmap, TakesThePaletteGiven)
{
    // A four-byte palette header followed by two four-byte entries.
    std::vector<uint8_t> block(4 + 2 * 4);
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 2;
    lp->palPalEntry[0] = PALETTEENTRY{10, 20, 30, 0};
    lp->palPalEntry[1] = PALETTEENTRY{40, 50, 60, 0};
    HPALETTE given = CreatePalette(lp);
    {
        TBitmap bmp;
        bmp.SetPixelFormat(pf1bit);
        bmp.SetSize(8, 1);
        bmp.SetPalette(given);
        // The bitmap holds the very handle it was given, not a copy, and owns it from then on: the
        // caller must not delete it, and it is gone once the bitmap's scope ends.
        EXPECT_EQ(bmp.GetPalette(), given);
        ParsedBmp p = Save(bmp);
        // The table starts at 54, so entry 1 starts at 58, stored blue, green, red. Its blue 60 is
        // at 58 and its red 40 at 60, the reverse of the PALETTEENTRY order.
        EXPECT_EQ(p.Bytes[54 + 4], 60) << "the colour table follows the palette";
        EXPECT_EQ(p.Bytes[54 + 6], 40);
    }
    EXPECT_EQ(GetPaletteEntries(given, 0, 2, nullptr), 0u) << "deleted with the bitmap";
}
