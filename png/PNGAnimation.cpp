// Animated PNG: reading acTL, fcTL and the frames' data chunks with their
// order rules and limits, and decoding one frame on the still image's row
// reader.
#include "png/PNGAnimation.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imagecore/GLOwnerGuard.h"
#include "png/PNGFormat.h"
#include "png/PNGLoadInternal.h"
#include "platform/Stream.h"

namespace {

// Walks the chunks of a PNG held in memory, builds a table of frames whose entries point at pieces
// of the compressed data, and decodes one frame on demand. The stream overload of PNGReadAnimation
// looks for an acTL, loads the bytes and calls the other overload, where TPNGAnimationReader::Run
// fills the table. DecodeFrame then presents a frame's pieces as plain image data to the row
// reader. The table holds offsets into the shared byte vector, so those bytes must stay unchanged
// while the animation lives. A result with neither Animation nor Refusal means a still picture.
constexpr uint32_t kIDAT = PNGChunkType("IDAT");
constexpr uint32_t kIEND = PNGChunkType("IEND");
constexpr uint32_t kACTL = PNGChunkType("acTL");
constexpr uint32_t kFCTL = PNGChunkType("fcTL");
constexpr uint32_t kFDAT = PNGChunkType("fdAT");

// PNG integers have their high byte first: 00 00 01 0C reads as 268. The bytes are widened before
// shifting, so a top byte of 0x80 or more does not reach the sign bit of an int.
uint32_t Get32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A frame's data as the row reader reads image data: its pieces joined as a
// run of IDAT chunks (the sequence numbers of fdAT left out), followed by a
// chunk that is not IDAT, so that data that ends early fails as it does in
// a still image.
class TFrameDataStream : public TStream {
public:
    // The stream begins with the first piece's data, not with a chunk header; DecodeFrame supplies
    // that piece's length as ChunkLength instead. Parts are pointers into File and FGlue, so File
    // must outlive the stream. Without pieces the stream is empty and has no closing IEND either.
    TFrameDataStream(const uint8_t* File, const std::vector<TPNGAnimation::TPiece>& Pieces)
    {
        // Between two pieces: a CRC, the next length and "IDAT"; after the
        // last: a CRC and an empty IEND.
        FGlue.resize(Pieces.size() * 12 + 8);
        // FGlue must not grow from here on, since FParts keeps pointers into it. With n pieces the
        // last glue starts at 12 * (n - 1) and takes 16 bytes, which the 12 * n + 8 bytes hold.
        size_t g = 0;
        for (size_t i = 0; i < Pieces.size(); ++i) {
            Add(File + Pieces[i].Offset, Pieces[i].Size);
            uint8_t* glue = FGlue.data() + g;
            std::memset(glue, 0, 12);
            if (i + 1 < Pieces.size()) {
                Put32(glue + 4, Pieces[i + 1].Size);
                Put32(glue + 8, kIDAT);
                Add(glue, 12);
                g += 12;
            } else {
                Put32(glue + 8, kIEND);
                // CRC, length 0, type and CRC again. The last four bytes are still zero from the
                // resize, as memset clears only the first twelve.
                Add(glue, 16);
            }
        }
    }

    int32_t Read(void* Buffer, int32_t Count) override
    {
        auto* out = static_cast<uint8_t*>(Buffer);
        int32_t done = 0;
        while (done < Count && FPos < FSize) {
            // The last part that starts at or before the position.
            auto it = std::upper_bound(FStarts.begin(), FStarts.end(), FPos);
            // FStarts[0] is 0, so upper_bound never returns the first element and k cannot wrap.
            // With pieces of 100 and 50 bytes the starts are 0, 100, 112 and 162; position 105
            // gives k = 1 and in = 5, which leaves 7 bytes of glue to copy before the second
            // piece.
            const size_t k = static_cast<size_t>(it - FStarts.begin()) - 1;
            const uint64_t in = FPos - FStarts[k];
            const size_t n = static_cast<size_t>(std::min<uint64_t>(FParts[k].Size - in, uint64_t(Count - done)));
            std::memcpy(out + done, FParts[k].Data + in, n);
            done += static_cast<int32_t>(n);
            FPos += n;
        }
        return done;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        const int64_t base = Origin == TSeekOrigin::soBeginning ? 0
                           : Origin == TSeekOrigin::soCurrent   ? static_cast<int64_t>(FPos)
                                                                : static_cast<int64_t>(FSize);
        // FPos is unsigned, so a target before the start is held at 0. A target past the end is
        // kept, and Read then returns 0.
        FPos = static_cast<uint64_t>(std::max<int64_t>(0, base + Offset));
        return static_cast<int64_t>(FPos);
    }
    int64_t Size() override { return static_cast<int64_t>(FSize); }

private:
    struct TPart {
        const uint8_t* Data;
        uint64_t Size;
    };
    void Add(const uint8_t* Data, uint64_t Size)
    {
        // An empty piece adds no part, but the glue before it still announces a chunk of length 0.
        if (Size == 0) return;
        FStarts.push_back(FSize);
        FParts.push_back({Data, Size});
        FSize += Size;
    }

    std::vector<uint8_t> FGlue;
    std::vector<uint64_t> FStarts;
    std::vector<TPart> FParts;
    uint64_t FSize = 0, FPos = 0;
};

} // namespace

int32_t TPNGFrameControl::DelayMs() const
{
    // A denominator of 0 counts as hundredths of a second. Adding half the denominator rounds to
    // the nearest millisecond: 1/30 gives (1000 + 15) / 30 = 33. The largest result, 65535/1, is
    // 65535000 and fits the return type.
    const uint32_t den = DelayDen == 0 ? 100 : DelayDen;
    return static_cast<int32_t>((uint64_t(DelayNum) * 1000 + den / 2) / den);
}

// Copies by value what all frames share, so the animation does not depend on the load context
// afterwards. The palette and alpha arrays must have the same size in both structures: here the
// format's size sets the count, in DecodeFrame the context's.
TPNGFrameFormat PNGFrameFormatOf(const TPNGLoadContext& C)
{
    TPNGFrameFormat f{};
    f.Width = C.Width;
    f.Height = C.Height;
    f.BitDepth = C.BitDepth;
    f.ColorType = C.ColorType;
    f.InterlaceMethod = C.InterlaceMethod;
    f.Alpha = C.Alpha;
    f.Gray = C.Gray;
    f.Indexed = C.ColorType == 3;
    f.HasPLTE = C.HasPLTE;
    f.PaletteCount = C.PaletteCount;
    std::memcpy(f.PaletteData, C.PaletteData, sizeof f.PaletteData);
    std::memcpy(f.AlphaValues, C.AlphaValues, sizeof f.AlphaValues);
    f.TransFlags = C.TransFlags;
    f.TransValue = C.Desc.TransValue;
    f.AlphaCount = C.Desc.AlphaCount;
    return f;
}

// An index outside the table makes at() throw std::out_of_range. Desc is written only after the
// whole frame is read, so a failing decode leaves the caller's Desc as it was.
void TPNGAnimation::DecodeFrame(int32_t Index, TGLDCustomInternalDIB& Target, TGLDImageData& Desc,
                                const TPNGDecodeOptions& Options) const
{
    const TFrame& frame = FFrames.at(static_cast<size_t>(Index));
    TFrameDataStream data(FBytes->data(), frame.Data);
    // A context of its own, as for a still image of the frame's size in the
    // picture's format; the row reader knows no other.
    auto c = std::make_unique<TPNGLoadContext>();
    const TPNGFrameFormat& f = FFormat;
    c->Stream = &data;
    c->Target = &Target;
    c->HasIHDR = true;
    c->Width = frame.Control.Width;
    c->Height = frame.Control.Height;
    c->BitDepth = f.BitDepth;
    c->ColorType = f.ColorType;
    c->InterlaceMethod = f.InterlaceMethod;
    c->Alpha = f.Alpha;
    c->Gray = f.Gray;
    c->HasPLTE = f.HasPLTE;
    c->PaletteCount = f.PaletteCount;
    std::memcpy(c->PaletteData, f.PaletteData, sizeof c->PaletteData);
    std::memcpy(c->AlphaValues, f.AlphaValues, sizeof c->AlphaValues);
    c->TransFlags = f.TransFlags;
    c->Desc.TransValue = f.TransValue;
    c->Desc.AlphaCount = f.AlphaCount;
    // The row reader starts as if the first chunk's header had just been read. The cast cannot go
    // negative, because Run refuses lengths above 0x7FFFFFFF.
    c->ChunkLength = frame.Data.empty() ? 0 : static_cast<int32_t>(frame.Data[0].Size);
    // The guard is released only once ReadImageData has returned, so it still holds the image
    // description when an exception passes through; after that the image goes to the caller
    // through Desc.
    TLocalImageGuard guard(Target, c->Desc);
    pngload::ReadImageData(*c, Options);
    guard.Release();
    Desc = c->Desc;
}

// Walks the chunks once and builds the frame table, or says why not.
struct TPNGAnimationReader {
    const std::vector<uint8_t>& B;
    const TPNGAnimationLimits& L;
    TPNGAnimation& A;
    // Empty after a failed Run means that the picture is a still one, not that an animation was
    // refused.
    std::string Why;

    bool Refuse(std::string Reason)
    {
        Why = std::move(Reason);
        return false;
    }
    // Must come before Run, which checks frames against FFormat. Bytes must be the same vector as
    // B, because Run records offsets in B and DecodeFrame applies them to FBytes.
    static void Begin(TPNGAnimation& A, std::shared_ptr<const std::vector<uint8_t>> Bytes, const TPNGFrameFormat& F)
    {
        A.FBytes = std::move(Bytes);
        A.FFormat = F;
    }
    static std::string FrameName(size_t Index) { return "frame " + std::to_string(Index + 1); }

    bool ReadFrameControl(const uint8_t* p, uint32_t Length, bool BeforeIDAT)
    {
        // Comes before any field is read: the last one, the blend op, is at p[25].
        if (Length != 26) return Refuse("fcTL of " + std::to_string(Length) + " bytes");
        TPNGFrameControl c{};
        c.Sequence = Get32(p);
        const uint32_t w = Get32(p + 4), h = Get32(p + 8), x = Get32(p + 12), y = Get32(p + 16);
        c.DelayNum = static_cast<uint16_t>((p[20] << 8) | p[21]);
        c.DelayDen = static_cast<uint16_t>((p[22] << 8) | p[23]);
        c.Dispose = p[24];
        c.Blend = p[25];
        const std::string name = FrameName(A.FFrames.size());
        if (A.FFrames.size() >= static_cast<size_t>(L.MaxFrames))
            return Refuse("more than " + std::to_string(L.MaxFrames) + " frames");
        if (w == 0 || h == 0) return Refuse(name + " is empty");
        // The sums are made in 64 bits, since x = 0xFFFFFFFF with w = 2 would wrap to 1 in 32 bits
        // and pass. Once they fit the canvas, the casts to int32_t below lose nothing.
        const uint64_t cw = static_cast<uint64_t>(A.FFormat.Width), ch = static_cast<uint64_t>(A.FFormat.Height);
        if (uint64_t(x) + w > cw || uint64_t(y) + h > ch) return Refuse(name + " lies outside the canvas");
        if (BeforeIDAT && (x != 0 || y != 0 || w != cw || h != ch))
            return Refuse(name + " (the still image) differs from the picture in size");
        if (c.Dispose > 2) return Refuse(name + ": unknown dispose op " + std::to_string(c.Dispose));
        if (c.Blend > 1) return Refuse(name + ": unknown blend op " + std::to_string(c.Blend));
        c.Width = static_cast<int32_t>(w);
        c.Height = static_cast<int32_t>(h);
        c.X = static_cast<int32_t>(x);
        c.Y = static_cast<int32_t>(y);
        if (c.DelayMs() > L.MaxDelayMs) return Refuse(name + ": a delay of more than an hour");
        A.FFrames.push_back({c, {}});
        return true;
    }

    bool Run()
    {
        // Without a signature at byte 0 it is taken to stand after a 256-byte header, so the
        // chunks begin at 264. A file too short for that fails the loop's first size check.
        const size_t sigAt = B.size() >= 8 && std::memcmp(B.data(), kPNGSignature, 8) == 0 ? 0 : 256;
        size_t pos = sigAt + 8;
        bool haveAcTL = false, seenIDAT = false, inIDATRun = false;
        uint32_t declared = 0, nextSeq = 0;
        int64_t totalPixels = 0;
        // The frame whose data chunks come next, if any.
        int64_t open = -1;
        for (;;) {
            if (B.size() < pos + 12) return Refuse("the file ends inside a chunk");
            const uint32_t length = Get32(&B[pos]);
            const uint32_t type = Get32(&B[pos + 4]);
            // The check above ensures at least 12 bytes at pos, so the subtraction cannot wrap.
            if (length > 0x7FFFFFFFu || B.size() - pos - 12 < length) return Refuse("the file ends inside a chunk");
            const uint8_t* data = &B[pos + 8];
            const bool idat = type == kIDAT;
            if (idat && !seenIDAT) {
                if (!haveAcTL) return Refuse("");  // a still picture
                // The still image is a frame when its fcTL came first.
                A.FDefaultIsFrame = !A.FFrames.empty();
                inIDATRun = true;
            }
            // Only the first unbroken run of IDAT chunks belongs to the still image. An IDAT after
            // another chunk is passed over, because seenIDAT keeps the run from starting again.
            if (!idat) inIDATRun = false;
            if (idat && inIDATRun && A.FDefaultIsFrame && open == -1)
                A.FFrames.front().Data.push_back({static_cast<uint32_t>(pos + 8), length});
            seenIDAT = seenIDAT || idat;
            if (type == kACTL) {
                if (seenIDAT) return Refuse("acTL after the image data");
                if (haveAcTL) return Refuse("a second acTL");
                if (length != 8) return Refuse("acTL of " + std::to_string(length) + " bytes");
                declared = Get32(data);
                A.FPlays = Get32(data + 4);
                if (declared == 0) return Refuse("acTL announces no frames");
                if (declared > static_cast<uint32_t>(L.MaxFrames))
                    return Refuse("acTL announces " + std::to_string(declared) + " frames, more than " +
                                  std::to_string(L.MaxFrames));
                haveAcTL = true;
            } else if (type == kFCTL && haveAcTL) {
                // fcTL and fdAT share one count from 0: fcTL 0, IDAT, fcTL 1, fdAT 2, fdAT 3, fcTL
                // 4. A chunk too short to hold a number goes on to ReadFrameControl, which refuses
                // its length.
                if (length >= 4 && Get32(data) != nextSeq)
                    return Refuse("fcTL with sequence number " + std::to_string(Get32(data)) + " where " +
                                  std::to_string(nextSeq) + " was due");
                if (!seenIDAT && !A.FFrames.empty()) return Refuse("two fcTL before the image data");
                if (!ReadFrameControl(data, length, !seenIDAT)) return false;
                ++nextSeq;
                // A frame announced before the image data gets its data from IDAT, so it stays
                // closed to fdAT. A later fcTL opens the frame it has just added, until the next
                // fcTL.
                open = seenIDAT ? static_cast<int64_t>(A.FFrames.size()) - 1 : -1;
                const TPNGFrameControl& c = A.FFrames.back().Control;
                // Widened before multiplying: 65536 x 65536 is 2^32, which 32 bits cannot hold.
                totalPixels += int64_t(c.Width) * c.Height;
                if (totalPixels > L.MaxTotalPixels)
                    return Refuse("the frames hold more than " + std::to_string(L.MaxTotalPixels) + " pixels");
            } else if (type == kFDAT && haveAcTL) {
                if (length < 4) return Refuse("fdAT of " + std::to_string(length) + " bytes");
                if (Get32(data) != nextSeq)
                    return Refuse("fdAT with sequence number " + std::to_string(Get32(data)) + " where " +
                                  std::to_string(nextSeq) + " was due");
                ++nextSeq;
                if (open < 0) return Refuse("fdAT without its fcTL");
                // Leaves out the four sequence bytes: an fdAT of length 104 at pos 1000 is
                // recorded as offset 1012, size 100.
                A.FFrames[static_cast<size_t>(open)].Data.push_back({static_cast<uint32_t>(pos + 12), length - 4});
            } else if (type == kIEND) {
                // The only way out of the loop that is not a refusal, so a file without IEND is
                // refused even when its frames are complete.
                break;
            }
            // Other chunks may stand between a frame's data chunks.
            pos += 12 + size_t(length);
        }
        if (!haveAcTL) return Refuse("");
        if (A.FFrames.size() != declared)
            return Refuse("acTL announces " + std::to_string(declared) + " frames, the file has " +
                          std::to_string(A.FFrames.size()));
        for (size_t i = 0; i < A.FFrames.size(); ++i)
            if (A.FFrames[i].Data.empty()) return Refuse(FrameName(i) + " has no image data");
        return true;
    }
};

TPNGAnimationResult PNGReadAnimation(std::shared_ptr<const std::vector<uint8_t>> Bytes, const TPNGFrameFormat& Format,
                                     bool Verify, const TPNGAnimationLimits& Limits, const TPNGDecodeOptions& Options)
{
    TPNGAnimationResult result;
    auto a = std::make_shared<TPNGAnimation>();
    const std::vector<uint8_t>& bytes = *Bytes;
    TPNGAnimationReader::Begin(*a, Bytes, Format);
    if (int64_t(Format.Width) * Format.Height > Limits.MaxCanvasPixels) {
        // Refused only if there is an animation to refuse.
        TPNGAnimationReader probe{bytes, TPNGAnimationLimits{}, *a, {}};
        // The probe runs with default limits. Success or a stated reason shows that there is an
        // animation; a still picture leaves Refusal empty. What the probe put into the table is
        // dropped, as Animation is not set.
        if (probe.Run() || !probe.Why.empty()) result.Refusal = "the canvas is too large to animate";
        return result;
    }
    TPNGAnimationReader reader{bytes, Limits, *a, {}};
    if (!reader.Run()) {
        result.Refusal = reader.Why;
        return result;
    }
    // Decodes each frame once, so that damaged data refuses the whole animation now and not at a
    // later DecodeFrame. Each image is freed before the next is decoded, so one at a time is held.
    if (Verify) {
        TGLDCustomInternalDIB storage;
        for (int32_t i = 0; i < a->FrameCount(); ++i) {
            TGLDImageData desc{};
            try {
                a->DecodeFrame(i, storage, desc, Options);
                storage.FreeImageData(desc);
            } catch (const std::bad_alloc&) {
                result.Refusal = TPNGAnimationReader::FrameName(size_t(i)) + ": out of memory";
                return result;
            } catch (const Exception& e) {
                std::string why = e.what();
                // The text is compared whole, so it must match the row reader's message exactly.
                // The prefix removed below is 16 characters long.
                if (why == "not next IDAT Chunk") why = "its image data ends early";
                if (why.rfind("PNG LoadStream: ", 0) == 0) why = why.substr(16);
                result.Refusal = TPNGAnimationReader::FrameName(size_t(i)) + ": " + why;
                return result;
            }
        }
    }
    result.Animation = std::move(a);
    return result;
}

TPNGAnimationResult PNGReadAnimation(TStream& Stream, int64_t Start, const TPNGLoadContext& Context)
{
    // The caller must leave the stream just behind the picture: this position bounds both the scan
    // and the bytes loaded.
    const int64_t end = Stream.Position();
    TPNGAnimationResult result;
    try {
        // Chunk headers from the first chunk to the image data: an acTL
        // there makes the picture animated. Nothing else is read.
        int64_t pos = Start + (Context.HeaderSkipped ? 256 : 0) + 8;
        bool animated = false;
        while (pos + 8 <= end) {
            uint8_t head[8];
            Stream.SetPosition(pos);
            Stream.ReadBuffer(head, 8);
            const uint32_t length = Get32(head), type = Get32(head + 4);
            if (type == kACTL) animated = true;
            if (type == kIDAT || type == kIEND || length > 0x7FFFFFFFu) break;
            pos += 12 + int64_t(length);
        }
        // ReadBuffer takes a 32-bit signed count, and pieces are recorded with 32-bit offsets, so
        // larger files are not loaded.
        if (animated && end - Start <= int64_t(0x7FFFFFFF)) {
            auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(end - Start));
            Stream.SetPosition(Start);
            Stream.ReadBuffer(bytes->data(), static_cast<int32_t>(bytes->size()));
            result = PNGReadAnimation(std::move(bytes), PNGFrameFormatOf(Context));
        } else if (animated) {
            result.Refusal = "the file is too large to animate";
        }
    } catch (const std::bad_alloc&) {
        result = {nullptr, "out of memory"};
    } catch (const Exception& e) {
        result = {nullptr, e.what()};
    }
    // Stands outside the try block so that the position, moved by the scan and the loading, is
    // also put back after a caught failure.
    Stream.SetPosition(end);
    return result;
}
