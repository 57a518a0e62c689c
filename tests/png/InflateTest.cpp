// The image-data inflater on its own: every back end reads zlib's streams in
// pieces of any size, and refuses the block headers zlib refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "png/PNGInflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs zlib streams through each inflater back end that is built in and compares the results.
// ZlibStream compresses SampleData with zlib itself, while TBitWriter, PutDynamicBlock and Wrap
// put streams together bit by bit, so that a block can have code tables that are incomplete. Both
// kinds go through Inflate, whose result has Ended set only if the back end reported the end of
// the stream; Out keeps what came before an error or a cut as well. The last test checks which
// back end is the default and how it is described.
struct TResult {
    bool Ended = false;
    Bytes Out;
};

// Feeds the stream in pieces through one buffer, as the reader does with
// its chunks: each piece overwrites the one before.
TResult Inflate(TInflateBackend Backend, const Bytes& Stream, size_t Piece)
{
    auto inflater = TImageInflater::Create(Backend);
    TResult r;
    Bytes out(1 << 16), buffer(Piece);
    size_t at = 0;
    bool fed = false;
    for (;;) {
        if (!fed) {
            if (at >= Stream.size()) return r;  // cut off
            const size_t n = std::min(Piece, Stream.size() - at);
            // Overwrites the whole buffer first, so a back end that reads beyond n, or still
            // counts on bytes of the last piece, meets 0xA5 and not the data it hoped for.
            std::fill(buffer.begin(), buffer.end(), uint8_t(0xA5));
            std::copy_n(Stream.begin() + at, n, buffer.begin());
            inflater->SetInput(buffer.data(), uint32_t(n));
            at += n;
            fed = true;
        }
        uint32_t produced = 0;
        const auto status = inflater->Inflate(out.data(), uint32_t(out.size()), produced);
        // Output is kept before the status is looked at, since a call may produce bytes and also
        // end, fail or ask for input.
        r.Out.insert(r.Out.end(), out.begin(), out.begin() + produced);
        if (status == TImageInflater::TStatus::Error) return r;
        if (status == TImageInflater::TStatus::End) {
            r.Ended = true;
            return r;
        }
        // On any other status the input stays as it is, and the next turn calls again with an
        // emptied output buffer and no new SetInput.
        if (status == TImageInflater::TStatus::NeedInput) fed = false;
    }
}

std::vector<TInflateBackend> Backends()
{
    std::vector<TInflateBackend> all{TInflateBackend::Zlib};
    // Without ISA-L the tests still run, on zlib alone.
    if (InflateBackendBuiltIn(TInflateBackend::Isal)) all.push_back(TInflateBackend::Isal);
    return all;
}

const char* Name(TInflateBackend B) { return B == TInflateBackend::Isal ? "isa-l" : "zlib"; }

// Picture-like data: runs, gradients and noise, so that zlib makes blocks of
// every kind.
Bytes SampleData(size_t Size)
{
    // The fixed seed gives the same bytes, and so the same streams, on every run.
    std::mt19937 rng(7);
    Bytes raw(Size);
    for (size_t i = 0; i < Size; ++i) {
        // The kind of data changes every 5000 bytes: at 12000 the quotient is 2, which is noise.
        // Region 0 holds a value for 700 bytes, region 1 climbs by 3 and wraps at 256.
        const size_t region = (i / 5000) % 3;
        raw[i] = region == 0 ? uint8_t(i / 700) : region == 1 ? uint8_t(i * 3) : uint8_t(rng());
    }
    return raw;
}

Bytes ZlibStream(const Bytes& Raw, int Level, int Strategy, size_t FlushEvery)
{
    z_stream z{};
    // Window bits of 15 ask for the zlib wrapper, header and Adler-32 included, with a 32 KiB
    // window.
    deflateInit2(&z, Level, Z_DEFLATED, 15, 8, Strategy);
    Bytes out;
    Bytes buf(1 << 16);
    size_t at = 0;
    int flush = Z_NO_FLUSH;
    do {
        // With FlushEvery at SIZE_MAX the whole input is one slice. At 777 the 300000 bytes make
        // 386 full slices and a last one of 78.
        const size_t n = std::min(FlushEvery, Raw.size() - at);
        z.next_in = const_cast<Bytef*>(Raw.data() + at);
        z.avail_in = uInt(n);
        at += n;
        // The last slice finishes the stream. A full flush after the others closes the block,
        // aligns to a byte and drops the history, so later blocks cannot refer back across it.
        flush = at == Raw.size() ? Z_FINISH : (FlushEvery < Raw.size() ? Z_FULL_FLUSH : Z_NO_FLUSH);
        // A full output buffer may mean that more is waiting, so deflate is called until it leaves
        // room.
        do {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            deflate(&z, flush);
            out.insert(out.end(), buf.data(), z.next_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

TEST(Inflate, EveryBackendReadsZlibStreamsInPiecesOfAnySize)
{
    const Bytes raw = SampleData(300000);
    struct Case {
        const char* What;
        int Level, Strategy;
        size_t FlushEvery;
    } cases[] = {
        {"default level", 6, Z_DEFAULT_STRATEGY, SIZE_MAX},
        {"stored blocks", 0, Z_DEFAULT_STRATEGY, SIZE_MAX},
        {"fixed codes", 6, Z_FIXED, SIZE_MAX},
        {"full flushes (empty stored blocks between)", 9, Z_DEFAULT_STRATEGY, 777},
        {"huffman only, flushed", 1, Z_HUFFMAN_ONLY, 20000},
    };
    for (const Case& c : cases) {
        const Bytes stream = ZlibStream(raw, c.Level, c.Strategy, c.FlushEvery);
        // Pieces of one byte split every header and checksum across calls; the stream's own size
        // gives it in one go.
        for (size_t piece : {size_t(1), size_t(5), size_t(300), size_t(65536), stream.size()})
            for (TInflateBackend b : Backends()) {
                SCOPED_TRACE(std::string(c.What) + ", pieces of " + std::to_string(piece) + ", " + Name(b));
                const TResult r = Inflate(b, stream, piece);
                EXPECT_TRUE(r.Ended);
                EXPECT_TRUE(r.Out == raw);
            }
    }
}

// Writes deflate bits, least significant first.
struct TBitWriter {
    Bytes Data;
    // Counts bits over the whole of Data, so its remainder by 8 is the next free bit in the last
    // byte.
    unsigned Used = 0;
    void Put(unsigned Value, unsigned Count)
    {
        for (unsigned i = 0; i < Count; ++i) {
            // New bytes start as zero, because the bits are only ever or-ed in.
            if (Used % 8 == 0) Data.push_back(0);
            Data.back() |= uint8_t((Value >> i & 1) << (Used % 8));
            ++Used;
        }
    }
    // A Huffman code goes out from its first bit.
    void PutCode(unsigned Code, unsigned Len)
    {
        // Code 6 of length 3 goes out as 1, 1, 0, where Put alone would send 0, 1, 1.
        for (unsigned i = Len; i-- > 0;) Put(Code >> i & 1, 1);
    }
    // Skips to the end of the last byte, leaving its unused bits zero. On a byte boundary nothing
    // changes.
    void Align() { Used = unsigned(Data.size()) * 8; }
};

// Canonical codes for the given lengths.
std::vector<unsigned> CanonicalCodes(const std::vector<unsigned>& Lengths)
{
    unsigned count[16] = {}, next[16] = {};
    for (unsigned l : Lengths) ++count[l];
    // Length 0 marks an unused symbol. Counting those would push the first codes up.
    count[0] = 0;
    // The first code of each length follows the last shorter one, with a bit added. Lengths 1, 2,
    // 2 give next[1] = 0 and next[2] = (0 + 1) << 1 = 2, so the codes are 0, 10 and 11.
    for (unsigned l = 1, code = 0; l < 16; ++l) next[l] = code = (code + count[l - 1]) << 1;
    std::vector<unsigned> codes(Lengths.size());
    for (size_t s = 0; s < Lengths.size(); ++s)
        if (Lengths[s]) codes[s] = next[Lengths[s]]++;
    return codes;
}

using TLengths = std::map<unsigned, unsigned>;  // symbol -> code length

// Lit must hold 256, as each block ends with that code, and every entry of Symbols needs a length
// in Lit. A 257 in Symbols also needs distance code 0 in Dist.
struct TDynamicBlock {
    TLengths Lit, Dist;
    unsigned CodeLengthSymbols = 8;  // of length 3 each: 8 make a complete code
    std::vector<unsigned> Symbols;   // literals, and (257, distance code 0) pairs
};

// One final dynamic block. Lengths are sent with code-length symbols 0 to 5,
// 17 and 18, each three bits long; seven (without 5) leave that code incomplete.
void PutDynamicBlock(TBitWriter& W, const TDynamicBlock& B)
{
    const unsigned hlit = std::max(257u, B.Lit.rbegin()->first + 1);
    // The header cannot announce zero distance codes, so an empty Dist is sent as one code of
    // length 0.
    const unsigned hdist = B.Dist.empty() ? 1 : B.Dist.rbegin()->first + 1;
    std::vector<unsigned> lit(hlit), dist(hdist), all;
    for (auto [s, l] : B.Lit) lit[s] = l;
    for (auto [s, l] : B.Dist) dist[s] = l;
    all = lit;
    // Deflate sends both tables as one list, so a run of zeros may cross from the first into the
    // second.
    all.insert(all.end(), dist.begin(), dist.end());

    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const unsigned clSymbols[8] = {0, 1, 2, 3, 4, 17, 18, 5};
    std::vector<unsigned> cl(19);
    // Symbol 5 stands last because no case uses a length of 5: leaving it out makes the code
    // incomplete, yet the lengths can still be written.
    for (unsigned i = 0; i < B.CodeLengthSymbols; ++i) cl[clSymbols[i]] = 3;
    const auto clCodes = CanonicalCodes(cl);

    W.Put(1, 1);
    W.Put(2, 2);
    W.Put(hlit - 257, 5);
    W.Put(hdist - 1, 5);
    // Sends all 19 lengths, so no trailing zeros need trimming.
    W.Put(19 - 4, 4);
    for (unsigned s : order) W.Put(cl[s], 3);
    for (size_t i = 0; i < all.size();) {
        size_t run = 0;
        while (i + run < all.size() && all[i + run] == 0 && run < 138) ++run;
        // Symbol 18 covers 11 to 138 zeros and 17 covers 3 to 10; shorter runs go out one by one
        // below. The 190 zeros between symbols 65 and 256 become runs of 138 and 52, sent as 127
        // and 41.
        if (run >= 11) {
            W.PutCode(clCodes[18], 3);
            W.Put(unsigned(run - 11), 7);
            i += run;
        } else if (run >= 3) {
            W.PutCode(clCodes[17], 3);
            W.Put(unsigned(run - 3), 3);
            i += run;
        } else {
            W.PutCode(clCodes[all[i]], 3);
            ++i;
        }
    }
    const auto litCodes = CanonicalCodes(lit), distCodes = CanonicalCodes(dist);
    for (size_t i = 0; i < B.Symbols.size(); ++i) {
        const unsigned s = B.Symbols[i];
        W.PutCode(litCodes[s], lit[s]);
        if (s == 257) W.PutCode(distCodes[0], dist[0]);  // length 3, distance 1
    }
    W.PutCode(litCodes[256], lit[256]);
}

Bytes Wrap(const TBitWriter& W, const Bytes& Expected)
{
    // The two bytes announce deflate with a 32 KiB window, and as the number 0x7801 they divide by
    // 31, as zlib demands.
    Bytes s{0x78, 0x01};
    s.insert(s.end(), W.Data.begin(), W.Data.end());
    // Computed over the expected output and sent high byte first. The last byte of W is already
    // padded with zeros, so it starts on a byte boundary.
    const uLong a = adler32(1, Expected.data(), uInt(Expected.size()));
    for (int sh = 24; sh >= 0; sh -= 8) s.push_back(uint8_t(a >> sh));
    return s;
}

TEST(Inflate, BlockHeadersThatZlibRefusesAreRefusedByEveryBackend)
{
    // Four two-bit codes fill the code space exactly; the first case has only three and leaves a
    // quarter unused.
    const TLengths complete4{{0, 2}, {65, 2}, {256, 2}, {257, 2}};
    struct Case {
        const char* What;
        TDynamicBlock Block;
        // Refused cases have output too, so that their checksum is right and the block header is
        // the only reason left to refuse them.
        Bytes Output;
        bool Accepted;
    } cases[] = {
        {"incomplete literal/length code", {{{0, 2}, {65, 2}, {256, 2}}, {{0, 1}}, 8, {0, 65, 65}}, {0, 65, 65}, false},
        {"incomplete distance code", {complete4, {{0, 2}, {1, 2}}, 8, {65, 257}}, {65, 65, 65, 65}, false},
        {"incomplete code-length code", {complete4, {{0, 1}}, 7, {0, 65}}, {0, 65}, false},
        {"a single one-bit distance code", {complete4, {{0, 1}}, 8, {65, 257, 0}}, {65, 65, 65, 65, 0}, true},
        {"only the end-of-block code, no distance code", {{{256, 1}}, {}, 8, {}}, {}, true},
    };
    // The block comes first, or after a fixed-code block or a stored block,
    // so that the position where each block ends is followed too.
    enum { First, AfterFixed, AfterStored };
    for (const Case& c : cases)
        for (int before : {First, AfterFixed, AfterStored}) {
            TBitWriter w;
            Bytes expected;
            if (before == AfterFixed) {  // 'x' (0x78: code 0x30 + 0x78, 8 bits), end of block (7 zero bits)
                w.Put(0, 1);
                w.Put(1, 2);
                w.PutCode(0x30 + 'x', 8);
                w.PutCode(0, 7);
                expected.push_back('x');
            } else if (before == AfterStored) {
                w.Put(0, 1);
                w.Put(0, 2);
                // The length of a stored block starts on a byte boundary, after the three header
                // bits.
                w.Align();
                w.Put(3, 16);
                // The length is repeated with its bits inverted: 3 becomes 0xFFFC.
                w.Put(0xFFFC, 16);
                for (uint8_t ch : {'a', 'b', 'c'}) {
                    w.Put(ch, 8);
                    expected.push_back(ch);
                }
            }
            PutDynamicBlock(w, c.Block);
            expected.insert(expected.end(), c.Output.begin(), c.Output.end());
            const Bytes stream = Wrap(w, expected);
            for (size_t piece : {size_t(1), size_t(2), stream.size()})
                for (TInflateBackend b : Backends()) {
                    SCOPED_TRACE(std::string(c.What) + ", block " + std::to_string(before) + ", pieces of " +
                                 std::to_string(piece) + ", " + Name(b));
                    const TResult r = Inflate(b, stream, piece);
                    EXPECT_EQ(r.Ended, c.Accepted);
                    // When a block is refused, Out may already hold the bytes of the block before
                    // it, so it is not compared.
                    if (c.Accepted) {
                        EXPECT_TRUE(r.Out == expected);
                    }
                }
        }
}

} // namespace

TEST(Inflate, TheInflaterInUseIsCheckedOnceAndNamed)
{
    const std::string named = InflaterDescription();
    const char* env = std::getenv("LUMET_INFLATE");
    // With this setting zlib must be chosen even where ISA-L is built in, so the test returns
    // before the checks for the normal choice.
    if (env && std::string(env) == "zlib") {
        EXPECT_EQ(DefaultInflateBackend(), TInflateBackend::Zlib);
        EXPECT_EQ(named, std::string("zlib ") + zlibVersion() + " (LUMET_INFLATE=zlib)");
        return;
    }
    if (InflateBackendBuiltIn(TInflateBackend::Isal)) {
        // The build links the shared libisal, whose block decoder the check
        // follows: the probe must find it, or every load would be read twice.
        EXPECT_EQ(DefaultInflateBackend(), TInflateBackend::Isal) << named;
        // Finding the text at position 0 makes this a prefix test; the rest of the version is left
        // open.
        EXPECT_EQ(named.rfind("ISA-L 2.", 0), 0u) << named;
    } else {
        EXPECT_EQ(DefaultInflateBackend(), TInflateBackend::Zlib);
        EXPECT_EQ(named, std::string("zlib ") + zlibVersion() + " (built without ISA-L)");
    }
}
