// tEXt and zTXt chunks: the comment's "$#" entries and their line breaks.
// Text is streamed through small buffers, never copied whole. A zTXt chunk's
// text is capped, so that a small file cannot make the comment eat memory;
// a tEXt chunk's is bounded by the file itself.
#include <algorithm>
#include <cstring>
#include <vector>

#include "png/PNGLoadInternal.h"

namespace pngload {

namespace {

constexpr size_t kMaxTextBytes = size_t(16) << 20;     // one zTXt chunk's text
constexpr size_t kMaxCommentBytes = size_t(64) << 20;  // the whole comment

// Lead bytes of the Japanese ANSI code page (932): the byte after one is the
// second half of a character, never a line break.
inline bool IsLeadByte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Turns LF and lone CR into CR LF, keeps CR LF; fed in pieces, it gives the
// same bytes as one pass over the whole text.
class TLineBreakAdjuster {
public:
    void Feed(const uint8_t* p, size_t n, std::string& out)
    {
        for (size_t i = 0; i < n;) {
            if (!FTrailNext && !FPendingCR) {
                // Plain bytes are copied as one run.
                size_t j = i;
                while (j < n && p[j] != '\r' && p[j] != '\n' && !IsLeadByte(p[j])) ++j;
                out.append(reinterpret_cast<const char*>(p + i), j - i);
                i = j;
                if (i == n) break;
            }
            uint8_t c = p[i++];
            if (FTrailNext) {
                out.push_back(static_cast<char>(c));
                FTrailNext = false;
                continue;
            }
            if (FPendingCR) {
                FPendingCR = false;
                out.append("\r\n");
                if (c == '\n') continue;
            }
            if (c == '\r') {
                FPendingCR = true;
            } else if (c == '\n') {
                out.append("\r\n");
            } else {
                out.push_back(static_cast<char>(c));
                FTrailNext = IsLeadByte(c);
            }
        }
    }
    void Finish(std::string& out)
    {
        if (FPendingCR) out.append("\r\n");
        FPendingCR = FTrailNext = false;
    }

private:
    bool FPendingCR = false;
    bool FTrailNext = false;
};

void AppendComment(TPNGLoadContext& C, const std::string& s)
{
    if (s.size() > kMaxCommentBytes - std::min(C.Comment.size(), kMaxCommentBytes))
        Fail("PNG LoadStream: comment too long");
    C.Comment += s;
}

void AppendEntryHeader(TPNGLoadContext& C, const uint8_t* keyword, size_t len)
{
    std::string h;
    if (!C.Comment.empty() && C.Comment.back() != '\r' && C.Comment.back() != '\n') h = "\r\n";
    h += "$#";
    h.append(reinterpret_cast<const char*>(keyword), len);
    h += "\r\n";
    AppendComment(C, h);
}

// Reads the start of a text chunk into head (Want bytes at most) and returns
// the keyword's length; a keyword of 1 to 79 bytes ended by a 0 byte inside
// the chunk is required. A chunk the stream does not hold whole is a read
// error before anything in it is looked at, as when the chunk is read at once.
int32_t ReadKeyword(TPNGLoadContext& C, uint8_t* head, int32_t want, int32_t& got)
{
    if (C.Stream->Size() - C.Stream->Position() < C.ChunkLength) RaiseReadError();
    got = std::min(C.ChunkLength, want);
    C.Stream->ReadBuffer(head, got);
    const void* z = std::memchr(head, 0, static_cast<size_t>(std::min(got, int32_t(80))));
    if (!z) Fail("PNG LoadStream: error textkey");
    auto kw = static_cast<int32_t>(static_cast<const uint8_t*>(z) - head);
    if (kw < 1 || kw > 79) Fail("PNG LoadStream: error textkey");
    return kw;
}

// Resets the shared inflate stream for the image data or the next zTXt,
// whether the text ended well or not.
class TInflateReset {
public:
    explicit TInflateReset(z_stream& z) : FZ(z) {}
    ~TInflateReset()
    {
        inflateReset(&FZ);
        FZ.avail_in = 0;
    }

private:
    z_stream& FZ;
};

} // namespace

void ReadTEXT(TPNGLoadContext& C)
{
    uint8_t head[80];
    int32_t got;
    int32_t kw = ReadKeyword(C, head, 80, got);
    AppendEntryHeader(C, head, static_cast<size_t>(kw));

    TLineBreakAdjuster adjust;
    std::string piece;
    bool ended = false;  // the text's 0 byte was met; the rest is read unused
    auto take = [&](const uint8_t* p, size_t n) {
        if (ended || n == 0) return;
        const void* z = std::memchr(p, 0, n);
        if (z) {
            n = static_cast<size_t>(static_cast<const uint8_t*>(z) - p);
            ended = true;
        }
        piece.clear();
        adjust.Feed(p, n, piece);
        AppendComment(C, piece);
    };
    take(head + kw + 1, static_cast<size_t>(got - kw - 1));
    int32_t remaining = C.ChunkLength - got;
    while (remaining > 0) {
        int32_t n = std::min(remaining, int32_t(sizeof(C.InBuffer)));
        C.Stream->ReadBuffer(C.InBuffer, n);
        remaining -= n;
        take(C.InBuffer, static_cast<size_t>(n));
    }
    piece.clear();
    adjust.Finish(piece);
    AppendComment(C, piece);
}

void ReadZTXT(TPNGLoadContext& C)
{
    uint8_t head[81];
    int32_t got;
    int32_t kw = ReadKeyword(C, head, 81, got);
    if (C.ChunkLength - kw < 3) Fail("PNG LoadStream: error textkey");
    if (head[kw + 1] != 0) Fail("PNG LoadStream: not support Compression");
    AppendEntryHeader(C, head, static_cast<size_t>(kw));

    z_stream& z = C.ZStream;
    TInflateReset reset(z);
    std::vector<uint8_t> input;
    z.next_in = head + kw + 2;
    z.avail_in = static_cast<uInt>(got - kw - 2);
    int32_t remaining = C.ChunkLength - got;
    const uInt blockRoom = sizeof(C.InBuffer) - 1;  // room for a closing 0
    z.next_out = C.InBuffer;
    z.avail_out = blockRoom;
    const uLong outStart = z.total_out;
    std::string piece;
    while (z.avail_in > 0 || remaining > 0) {
        if (z.avail_in == 0) {
            if (input.empty()) input.resize(32768);
            int32_t n = std::min(remaining, int32_t(input.size()));
            C.Stream->ReadBuffer(input.data(), n);
            remaining -= n;
            z.next_in = input.data();
            z.avail_in = static_cast<uInt>(n);
        }
        int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) Fail("PNG LoadStream: error ZLIB");
        if (z.total_out - outStart > kMaxTextBytes) Fail("PNG LoadStream: text too long");
        if (z.avail_out == 0 || rc == Z_STREAM_END) {
            // Each block is normalised by itself, up to its first 0 byte.
            size_t n = blockRoom - z.avail_out;
            C.InBuffer[n] = 0;
            n = std::strlen(reinterpret_cast<const char*>(C.InBuffer));
            TLineBreakAdjuster adjust;
            piece.clear();
            adjust.Feed(C.InBuffer, n, piece);
            adjust.Finish(piece);
            AppendComment(C, piece);
            if (rc == Z_STREAM_END) break;
            z.next_out = C.InBuffer;
            z.avail_out = blockRoom;
        }
    }
    // Compressed bytes after the end of the text are read unused.
    while (remaining > 0) {
        int32_t n = std::min(remaining, int32_t(sizeof(C.InBuffer)));
        C.Stream->ReadBuffer(C.InBuffer, n);
        remaining -= n;
    }
}

} // namespace pngload
