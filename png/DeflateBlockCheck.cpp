#include "png/DeflateBlockCheck.h"

#include <algorithm>
#include <cstring>

namespace {

// A dynamic header takes at most 3 + 14 + 19 * 3 + 316 * 7 bits (287 bytes);
// a stored block's header at most 1 + 4 bytes after its first bit.
constexpr uint32_t kHeaderWindow = 320;
// Kept over a change of input while a block's data is decoded: the decoder
// may have read that many bytes of the last piece ahead when the block ends.
constexpr uint32_t kBodyCarry = 64;
static_assert(kBodyCarry <= kHeaderWindow);

class TBits {
public:
    TBits(const uint8_t* Data, uint32_t Size, unsigned FirstBit) : FData(Data), FSize(Size), FPos(FirstBit) {}

    // The next Count (at most 16) bits, without moving on; bits beyond the
    // window read as zero.
    unsigned Peek(unsigned Count) const
    {
        const uint64_t byte = FPos >> 3;
        uint32_t w = 0;
        for (unsigned k = 0; k < 3 && byte + k < FSize; ++k) w |= uint32_t(FData[byte + k]) << (8 * k);
        return (w >> (FPos & 7)) & ((1u << Count) - 1);
    }
    bool Has(unsigned Count) const { return FPos + Count <= uint64_t(FSize) * 8; }
    void Skip(unsigned Count) { FPos += Count; }
    // False when the window ends first.
    bool Get(unsigned Count, unsigned& Value)
    {
        if (!Has(Count)) return false;
        Value = Peek(Count);
        FPos += Count;
        return true;
    }
    void AlignToByte() { FPos = (FPos + 7) & ~uint64_t(7); }
    uint64_t Pos() const { return FPos; }

private:
    const uint8_t* FData;
    uint32_t FSize;
    uint64_t FPos;
};

enum class TParse { NeedMore, Refused, Huffman, Stored };

// zlib's rule for a code: over-subscribed is refused; incomplete is refused,
// but for the literal/length and distance codes a single one-bit code is
// allowed, and a distance code may be empty.
bool CodeAccepted(const uint8_t* Lengths, unsigned N, bool CodeLengthCode)
{
    unsigned count[16] = {};
    for (unsigned i = 0; i < N; ++i) ++count[Lengths[i]];
    unsigned max = 15;
    while (max > 0 && count[max] == 0) --max;
    if (max == 0) return !CodeLengthCode;
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
        left = left * 2 - int(count[len]);
        if (left < 0) return false;
    }
    return left == 0 || (!CodeLengthCode && max == 1);
}

// The code-length code as a table indexed by the next seven bits (its
// codes are at most seven bits long): symbol and code length, length 0 where
// no code begins so (only when the code is incomplete, which is refused
// before the table is used).
struct TCodeLengthTable {
    uint8_t Symbol[128] = {};
    uint8_t Length[128] = {};

    explicit TCodeLengthTable(const uint8_t* Lengths)
    {
        unsigned count[8] = {}, next[8] = {};
        for (unsigned s = 0; s < 19; ++s) ++count[Lengths[s]];
        count[0] = 0;
        for (unsigned len = 1, code = 0; len < 8; ++len) next[len] = code = (code + count[len - 1]) << 1;
        for (unsigned s = 0; s < 19; ++s) {
            const unsigned len = Lengths[s];
            if (!len) continue;
            // Codes go out from their first bit: the table is indexed by the
            // bits as read, so the code is reversed.
            unsigned code = next[len]++, reversed = 0;
            for (unsigned i = 0; i < len; ++i) reversed |= (code >> i & 1) << (len - 1 - i);
            for (unsigned fill = reversed; fill < 128; fill += 1u << len) {
                Symbol[fill] = uint8_t(s);
                Length[fill] = uint8_t(len);
            }
        }
    }
};

TParse ParseDynamic(TBits& In)
{
    static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    unsigned hlit, hdist, hclen;
    if (!In.Get(5, hlit) || !In.Get(5, hdist) || !In.Get(4, hclen)) return TParse::NeedMore;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    if (hlit > 286 || hdist > 30) return TParse::Refused;

    uint8_t clLengths[19] = {};
    for (unsigned i = 0; i < hclen; ++i) {
        unsigned v;
        if (!In.Get(3, v)) return TParse::NeedMore;
        clLengths[kOrder[i]] = uint8_t(v);
    }
    if (!CodeAccepted(clLengths, 19, true)) return TParse::Refused;
    const TCodeLengthTable table(clLengths);

    uint8_t lengths[286 + 30] = {};
    unsigned have = 0;
    while (have < hlit + hdist) {
        const unsigned peek = In.Peek(7), length = table.Length[peek], symbol = table.Symbol[peek];
        unsigned extra;
        if (length == 0) return TParse::Refused;
        if (!In.Has(length)) return TParse::NeedMore;
        In.Skip(length);
        if (symbol < 16) {
            lengths[have++] = uint8_t(symbol);
            continue;
        }
        unsigned repeat;
        uint8_t value = 0;
        if (symbol == 16) {
            if (have == 0) return TParse::Refused;
            value = lengths[have - 1];
            if (!In.Get(2, extra)) return TParse::NeedMore;
            repeat = 3 + extra;
        } else if (symbol == 17) {
            if (!In.Get(3, extra)) return TParse::NeedMore;
            repeat = 3 + extra;
        } else {
            if (!In.Get(7, extra)) return TParse::NeedMore;
            repeat = 11 + extra;
        }
        if (have + repeat > hlit + hdist) return TParse::Refused;
        std::memset(lengths + have, value, repeat);
        have += repeat;
    }
    if (lengths[256] == 0) return TParse::Refused;  // no end-of-block code
    if (!CodeAccepted(lengths, hlit, false) || !CodeAccepted(lengths + hlit, hdist, false)) return TParse::Refused;
    return TParse::Huffman;
}

// One block header from the window's first bit on. For a stored block, Next
// is the bit after its data; otherwise the bit after the header.
TParse ParseHeader(const uint8_t* Data, uint32_t Size, unsigned FirstBit, bool& Final, uint64_t& Next)
{
    TBits in(Data, Size, FirstBit);
    unsigned final, type;
    if (!in.Get(1, final) || !in.Get(2, type)) return TParse::NeedMore;
    Final = final != 0;
    TParse result;
    switch (type) {
    case 0: {
        in.AlignToByte();
        unsigned len, nlen;
        if (!in.Get(16, len) || !in.Get(16, nlen)) return TParse::NeedMore;
        if (len != (~nlen & 0xFFFF)) return TParse::Refused;
        Next = in.Pos() + uint64_t(len) * 8;
        return TParse::Stored;
    }
    case 1:
        result = TParse::Huffman;
        break;
    case 2:
        result = ParseDynamic(in);
        break;
    default:
        return TParse::Refused;
    }
    Next = in.Pos();
    return result;
}

} // namespace

bool TDeflateBlockCheck::Window(uint64_t From, uint8_t* Out, uint32_t Max, uint32_t& Got) const
{
    Got = 0;
    const uint64_t carryBase = FBase - FCarrySize;
    if (From < carryBase) return false;
    uint64_t at = From;
    while (Got < Max && at < FBase) Out[Got++] = FCarry[at++ - carryBase];
    if (Got < Max && at < FBase + FSize) {
        const uint32_t take = uint32_t(std::min<uint64_t>(Max - Got, FBase + FSize - at));
        std::memcpy(Out + Got, FData + (at - FBase), take);
        Got += take;
    }
    return true;
}

void TDeflateBlockCheck::SetInput(const uint8_t* Data, uint32_t Size, uint64_t Base)
{
    if (FState == TState::Refused || FState == TState::Done) return;
    // The previous piece must have been given up first (its buffer may
    // hold other bytes by now).
    if (FSize != 0 || Base != FBase) {
        FState = TState::Refused;
        return;
    }
    FData = Data;
    FSize = Size;
}

void TDeflateBlockCheck::InputUsedUp()
{
    if (FState == TState::Refused || FState == TState::Done) return;
    const uint64_t end = FBase + FSize;
    // Keep what may still be read: a header not yet complete, or the bytes
    // the decoder may have read ahead of a block's end.
    uint64_t keepFrom = FState == TState::Header ? FPos / 8 : (end > kBodyCarry ? end - kBodyCarry : 0);
    keepFrom = std::min(keepFrom, end);
    const uint64_t carryBase = FBase - FCarrySize;
    if (keepFrom < carryBase) keepFrom = carryBase;
    if (end - keepFrom > kHeaderWindow) {
        if (FState == TState::Header) {
            // Advance reads any header that a window of this size holds.
            FState = TState::Refused;
            return;
        }
        keepFrom = end - kBodyCarry;
    }
    // Read through a copy: the window may overlap the carry it replaces.
    uint8_t kept[kHeaderWindow];
    uint32_t got = 0;
    Window(keepFrom, kept, uint32_t(end - keepFrom), got);
    std::memcpy(FCarry, kept, got);
    FCarrySize = got;
    FData = nullptr;
    FSize = 0;
    FBase = end;
}

void TDeflateBlockCheck::Advance()
{
    while (FState == TState::Header) {
        uint8_t window[kHeaderWindow];
        uint32_t got = 0;
        if (!Window(FPos / 8, window, kHeaderWindow, got)) {
            FState = TState::Refused;
            return;
        }
        if (got == 0) return;
        bool final = false;
        uint64_t next = 0;
        switch (ParseHeader(window, got, unsigned(FPos % 8), final, next)) {
        case TParse::NeedMore:
            if (got == kHeaderWindow) FState = TState::Refused;
            return;
        case TParse::Refused:
            FState = TState::Refused;
            return;
        case TParse::Stored:
            FPos = FPos / 8 * 8 + next;
            if (final) FState = TState::Done;
            break;
        case TParse::Huffman:
            FPos = FPos / 8 * 8 + next;
            FFinal = final;
            FState = TState::Body;
            return;
        }
    }
}

void TDeflateBlockCheck::BodyEnded(uint64_t EndBit, bool Final)
{
    if (FState != TState::Body || EndBit < FPos || Final != FFinal) {
        FState = TState::Refused;
        return;
    }
    FPos = EndBit;
    FState = Final ? TState::Done : TState::Header;
    Advance();
}
