// For the two-inflater fuzz target: whether a zlib stream holds a dynamic
// block whose Huffman code set zlib refuses as incomplete (code-length code
// incomplete; literal/length or distance code incomplete beyond zlib's
// one-code-of-one-bit allowance) before any other fault. ISA-L 2.30 builds
// its tables without that check and decodes such a block as long as the data
// never uses a missing code: the one known case where the two inflaters
// differ (see the README). Slow and simple on purpose: it walks every symbol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumet_fuzz {

class TDeflateWalk {
public:
    // The image data of a PNG (its IDAT chunks joined).
    static bool HasIncompleteCode(const std::vector<uint8_t>& zlibStream)
    {
        if (zlibStream.size() < 2) return false;
        TDeflateWalk w(zlibStream.data() + 2, zlibStream.size() - 2);
        return w.Walk();
    }

private:
    struct THuff {
        uint16_t Count[16], Symbol[320];
    };

    TDeflateWalk(const uint8_t* p, size_t n) : FP(p), FN(n) {}

    bool Need(int k)
    {
        while (FCnt < k) {
            if (FPos >= FN) return false;
            FBuf |= uint64_t(FP[FPos++]) << FCnt;
            FCnt += 8;
        }
        return true;
    }
    uint32_t Get(int k)
    {
        uint32_t v = uint32_t(FBuf & ((1ull << k) - 1));
        FBuf >>= k;
        FCnt -= k;
        return v;
    }

    // 0 complete, 1 incomplete, -1 over-subscribed; MaxLen the longest code.
    static int Build(THuff& h, const uint8_t* len, int n, int& maxLen)
    {
        std::memset(h.Count, 0, sizeof h.Count);
        for (int s = 0; s < n; ++s) h.Count[len[s]]++;
        maxLen = 0;
        for (int l = 15; l >= 1; --l)
            if (h.Count[l]) {
                maxLen = l;
                break;
            }
        int left = 1;
        for (int l = 1; l < 16; ++l) {
            left = left * 2 - h.Count[l];
            if (left < 0) return -1;
        }
        uint16_t offs[16] = {0, 0};
        for (int l = 1; l < 15; ++l) offs[l + 1] = uint16_t(offs[l] + h.Count[l]);
        for (int s = 0; s < n; ++s)
            if (len[s]) h.Symbol[offs[len[s]]++] = uint16_t(s);
        return left > 0 ? 1 : 0;
    }

    // The next symbol; -1 for a missing code, -2 at the end of the data.
    int Decode(const THuff& h)
    {
        int code = 0, first = 0, index = 0;
        for (int l = 1; l <= 15; ++l) {
            if (!Need(1)) return -2;
            code |= int(Get(1));
            int c = h.Count[l];
            if (code - c < first) return h.Symbol[index + (code - first)];
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        return -1;
    }

    // False where the walk cannot go on (a fault both inflaters see alike,
    // or the end of the data).
    bool Symbols(const THuff& lit, const THuff& dist)
    {
        static const uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            int s = Decode(lit);
            if (s < 0 || s > 285) return false;
            if (s < 256) continue;
            if (s == 256) return true;
            if (!Need(kLenExtra[s - 257])) return false;
            Get(kLenExtra[s - 257]);
            int d = Decode(dist);
            if (d < 0 || d > 29 || !Need(kDistExtra[d])) return false;
            Get(kDistExtra[d]);
        }
    }

    bool Walk()
    {
        static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        THuff lit, dist;
        uint8_t len[320];
        int maxLen;
        for (;;) {
            if (!Need(3)) return false;
            const bool last = Get(1);
            const uint32_t type = Get(2);
            if (type == 0) {
                Get(FCnt & 7);
                if (!Need(32)) return false;
                uint32_t n = Get(16), nn = Get(16);
                if (n != (~nn & 0xFFFF)) return false;
                for (; n > 0 && FCnt >= 8; --n) Get(8);
                if (FN - FPos < n) return false;
                FPos += n;
            } else if (type == 1) {
                for (int i = 0; i < 288; ++i) len[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
                Build(lit, len, 288, maxLen);
                std::memset(len, 5, 32);
                Build(dist, len, 32, maxLen);
                if (!Symbols(lit, dist)) return false;
            } else if (type == 2) {
                if (!Need(14)) return false;
                const int nlen = int(Get(5)) + 257, ndist = int(Get(5)) + 1, ncode = int(Get(4)) + 4;
                if (nlen > 286 || ndist > 30) return false;
                uint8_t cl[19] = {};
                for (int i = 0; i < ncode; ++i) {
                    if (!Need(3)) return false;
                    cl[kOrder[i]] = uint8_t(Get(3));
                }
                THuff codes;
                int rc = Build(codes, cl, 19, maxLen);
                if (rc > 0 && maxLen > 0) return true;  // incomplete code-length code
                if (rc != 0) return false;
                for (int i = 0; i < nlen + ndist;) {
                    int s = Decode(codes);
                    if (s < 0) return false;
                    if (s < 16) {
                        len[i++] = uint8_t(s);
                        continue;
                    }
                    int rep, val = 0;
                    if (s == 16) {
                        if (i == 0 || !Need(2)) return false;
                        val = len[i - 1];
                        rep = 3 + int(Get(2));
                    } else if (s == 17) {
                        if (!Need(3)) return false;
                        rep = 3 + int(Get(3));
                    } else {
                        if (!Need(7)) return false;
                        rep = 11 + int(Get(7));
                    }
                    if (i + rep > nlen + ndist) return false;
                    while (rep--) len[i++] = uint8_t(val);
                }
                if (len[256] == 0) return false;
                rc = Build(lit, len, nlen, maxLen);
                if (rc < 0) return false;
                if (rc > 0 && maxLen != 1) return true;  // incomplete literal/length code
                rc = Build(dist, len + nlen, ndist, maxLen);
                if (rc < 0) return false;
                if (rc > 0 && maxLen > 1) return true;   // incomplete distance code
                if (!Symbols(lit, dist)) return false;
            } else {
                return false;
            }
            if (last) return false;
        }
    }

    const uint8_t* FP;
    size_t FN, FPos = 0;
    uint64_t FBuf = 0;
    int FCnt = 0;
};

} // namespace lumet_fuzz
