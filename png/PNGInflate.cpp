#include "png/PNGInflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "png/PNGFunc.h"
#include "png/VxZLIB.h"

#ifdef LUMET_HAVE_ISAL
#include <dlfcn.h>
#include <isa-l/igzip_lib.h>

#include "png/DeflateBlockCheck.h"
#if __has_include(<isa-l.h>)
#include <isa-l.h>
#endif
#endif

namespace {

class TZlibInflater final : public TImageInflater {
public:
    TZlibInflater()
    {
        int rc = VxInflateInit(FZ);
        if (rc == Z_MEM_ERROR) RaiseOutOfMemory();
        if (rc != Z_OK) throw EGLDPNG("PNG LoadStream: ZLIB Error");
#if ZLIB_VERNUM >= 0x1290
        // The image data's checksum is never read.
        inflateValidate(&FZ, 0);
#endif
    }
    ~TZlibInflater() override { inflateEnd(&FZ); }

    void SetInput(const uint8_t* Data, uint32_t Size) override
    {
        FZ.next_in = const_cast<Bytef*>(Data);
        FZ.avail_in = Size;
    }

    TStatus Inflate(uint8_t* Out, uint32_t Size, uint32_t& Produced) override
    {
        FZ.next_out = Out;
        FZ.avail_out = Size;
        TStatus status;
        for (;;) {
            int rc = inflate(&FZ, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                status = TStatus::End;
                break;
            }
            if (rc == Z_NEED_DICT || (rc < 0 && rc != Z_BUF_ERROR)) {
                status = TStatus::Error;
                break;
            }
            if (FZ.avail_out == 0) {
                status = TStatus::Full;
                break;
            }
            // Only asked for when inflate cannot go on without it: it may
            // still hold output (the rest of a match) when its input is used up.
            if (FZ.avail_in == 0) {
                status = TStatus::NeedInput;
                break;
            }
        }
        Produced = Size - FZ.avail_out;
        return status;
    }

    uint32_t UnusedInput() const override { return FZ.avail_in; }

private:
    z_stream FZ{};
};

#ifdef LUMET_HAVE_ISAL
// ISA-L reads raw deflate data; the two-byte zlib header is checked here, by
// zlib's rules (a preset dictionary counts as a failure: zlib refuses it too).
//
// ISA-L (2.30) decodes a block whose Huffman code is incomplete as long as
// the data never uses a missing code; zlib refuses the block. The block
// headers are therefore checked beside it by TDeflateBlockCheck, which learns
// where each coded block ends from ISA-L's own block decoder: isal_inflate
// calls decode_huffman_code_block_stateless through the dynamic linker, once
// or more for each coded block, and the definition below comes first. The
// check follows every block, so a stream it cannot follow (the hook not in
// place, say) fails here and is read again with zlib: slower, never different.
class TIsalInflater final : public TImageInflater {
public:
    using TBlockDecoder = int (*)(inflate_state*, uint8_t*);

    TIsalInflater()
    {
        FState = static_cast<inflate_state*>(std::malloc(sizeof(inflate_state)));
        if (!FState) RaiseOutOfMemory();
        isal_inflate_init(FState);
        FState->crc_flag = ISAL_DEFLATE;
    }
    ~TIsalInflater() override { std::free(FState); }

    void SetInput(const uint8_t* Data, uint32_t Size) override
    {
        FInBase += FInSize;
        FInData = Data;
        FInSize = Size;
        FCheck.SetInput(Data, Size, FInBase);
        FState->next_in = const_cast<uint8_t*>(Data);
        FState->avail_in = Size;
    }

    TStatus Inflate(uint8_t* Out, uint32_t Size, uint32_t& Produced) override
    {
        const TStatus status = InflateSome(Out, Size, Produced);
        // The caller may reuse the input's buffer for the next piece.
        if (status == TStatus::NeedInput) FCheck.InputUsedUp();
        return status;
    }

    uint32_t UnusedInput() const override { return FState->avail_in + FState->read_in_length / 8; }

    // Called for this inflater's state from within isal_inflate.
    int DecodeBlock(inflate_state* State, uint8_t* StartOut, TBlockDecoder Real);

    bool Owns(const inflate_state* State) const { return State == FState; }

    static thread_local TIsalInflater* Active;
    // Set once the block decoder below was called for an inflater of ours.
    static std::atomic<bool> HookReached;

private:
    TStatus InflateSome(uint8_t* Out, uint32_t Size, uint32_t& Produced)
    {
        Produced = 0;
        while (FHeaderBytes < 2) {
            if (FState->avail_in == 0) return TStatus::NeedInput;
            FHeader[FHeaderBytes++] = *FState->next_in++;
            --FState->avail_in;
            if (FHeaderBytes == 2 && !HeaderValid()) return TStatus::Error;
        }
        if (FState->block_state != ISAL_BLOCK_FINISH) {
            FState->next_out = Out;
            FState->avail_out = Size;
            FCheck.Advance();
            int rc = FCheck.Refused() ? ISAL_INVALID_BLOCK : InflateChecked();
            Produced = Size - FState->avail_out;
            if (rc < 0 || FCheck.Refused()) return TStatus::Error;
            if (FState->block_state == ISAL_BLOCK_FINISH) {
                if (FCheck.State() != TDeflateBlockCheck::TState::Done) return TStatus::Error;
                // ISA-L may have read whole bytes past the stream's end
                // into its bit buffer; they are the trailer's first bytes.
                FState->read_in >>= FState->read_in_length % 8;
                FState->read_in_length -= FState->read_in_length % 8;
            } else {
                if (FState->avail_out == 0) return TStatus::Full;
                if (FState->avail_in == 0) return TStatus::NeedInput;
                // No progress with input left and room for output: the
                // caller's fallback to zlib gives the verdict.
                return TStatus::Error;
            }
        }
        // The 4-byte checksum after the deflate data, read as zlib reads it
        // (and, as there, not checked).
        while (FTrailer < 4 && FState->read_in_length >= 8) {
            FState->read_in >>= 8;
            FState->read_in_length -= 8;
            ++FTrailer;
        }
        const uint32_t take = std::min<uint32_t>(4 - FTrailer, FState->avail_in);
        FState->next_in += take;
        FState->avail_in -= take;
        FTrailer += static_cast<int>(take);
        return FTrailer < 4 ? TStatus::NeedInput : TStatus::End;
    }

    int InflateChecked()
    {
        Active = this;
        const int rc = isal_inflate(FState);
        Active = nullptr;
        return rc;
    }

    bool HeaderValid() const
    {
        const unsigned cmf = FHeader[0], flg = FHeader[1];
        return (cmf * 256 + flg) % 31 == 0 && (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) + 8 <= 15 && !(flg & 0x20);
    }

    inflate_state* FState = nullptr;
    uint8_t FHeader[2] = {0, 0};
    int FHeaderBytes = 0;
    int FTrailer = 0;  // checksum bytes read after the end
    TDeflateBlockCheck FCheck{16};
    const uint8_t* FInData = nullptr;
    uint32_t FInSize = 0;
    uint64_t FInBase = 0;  // stream position of FInData[0]
};

thread_local TIsalInflater* TIsalInflater::Active = nullptr;
std::atomic<bool> TIsalInflater::HookReached{false};

// Whether isal_inflate calls the block decoder below. It does not when the
// library binds its own calls (a static libisal, or one linked with
// -Bsymbolic-functions) or a later release stops calling it; then the block
// check cannot follow ISA-L, refuses every coded block, and every image
// would be read twice. A tiny stream of one coded block tells: it reads
// only where the block decoder is followed.
bool IsalHookInPlace()
{
    static const bool inPlace = [] {
        static const uint8_t kProbe[] = {0x78, 0x9c, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01};
        try {
            TIsalInflater probe;
            probe.SetInput(kProbe, sizeof kProbe);
            uint8_t out[16];
            uint32_t got = 0;
            const auto status = probe.Inflate(out, sizeof out, got);
            return TIsalInflater::HookReached.load() && status == TImageInflater::TStatus::End && got == 2;
        } catch (const Exception&) {
            return false;
        }
    }();
    return inPlace;
}

int TIsalInflater::DecodeBlock(inflate_state* State, uint8_t* StartOut, TBlockDecoder Real)
{
    FCheck.Advance();
    if (FCheck.State() != TDeflateBlockCheck::TState::Body) return ISAL_INVALID_BLOCK;
    const int rc = Real(State, StartOut);
    if (State->block_state == ISAL_BLOCK_NEW_HDR || State->block_state == ISAL_BLOCK_INPUT_DONE) {
        if (State->next_in < FInData || State->next_in > FInData + FInSize) {
            FCheck.Lost();
        } else {
            const uint64_t byte = FInBase + uint64_t(State->next_in - FInData);
            const uint64_t bits = byte * 8 - uint64_t(State->read_in_length);
            FCheck.BodyEnded(bits, State->block_state == ISAL_BLOCK_INPUT_DONE);
        }
        if (FCheck.Refused()) return ISAL_INVALID_BLOCK;
    }
    return rc;
}

#endif

} // namespace

#ifdef LUMET_HAVE_ISAL
// Comes before ISA-L's own definition for its calls from isal_inflate (see
// TIsalInflater); any other caller gets ISA-L's unchanged.
extern "C" int decode_huffman_code_block_stateless(inflate_state* State, uint8_t* StartOut)
{
    static const auto real = reinterpret_cast<TIsalInflater::TBlockDecoder>(
        dlsym(RTLD_NEXT, "decode_huffman_code_block_stateless"));
    if (!real) return ISAL_INVALID_BLOCK;
    TIsalInflater* self = TIsalInflater::Active;
    if (!self || !self->Owns(State)) return real(State, StartOut);
    TIsalInflater::HookReached.store(true, std::memory_order_relaxed);
    return self->DecodeBlock(State, StartOut, real);
}
#endif

bool InflateBackendBuiltIn(TInflateBackend Backend)
{
#ifdef LUMET_HAVE_ISAL
    (void)Backend;
    return true;
#else
    return Backend == TInflateBackend::Zlib;
#endif
}

namespace {

// Why zlib reads the image data; nullptr when ISA-L does.
const char* ZlibReason()
{
    static const char* const reason = []() -> const char* {
        const char* env = std::getenv("LUMET_INFLATE");
        if (env && std::strcmp(env, "zlib") == 0) return "LUMET_INFLATE=zlib";
#ifdef LUMET_HAVE_ISAL
        if (!IsalHookInPlace()) return "ISA-L hook not in place";
        return nullptr;
#else
        return "built without ISA-L";
#endif
    }();
    return reason;
}

} // namespace

TInflateBackend DefaultInflateBackend() { return ZlibReason() ? TInflateBackend::Zlib : TInflateBackend::Isal; }

std::string InflaterDescription()
{
    if (const char* reason = ZlibReason()) return std::string("zlib ") + zlibVersion() + " (" + reason + ")";
#if defined(ISAL_MAJOR_VERSION) && defined(ISAL_MINOR_VERSION)
    return "ISA-L " + std::to_string(ISAL_MAJOR_VERSION) + "." + std::to_string(ISAL_MINOR_VERSION);
#else
    return "ISA-L";
#endif
}

std::unique_ptr<TImageInflater> TImageInflater::Create(TInflateBackend Backend)
{
    try {
#ifdef LUMET_HAVE_ISAL
        if (Backend == TInflateBackend::Isal) return std::make_unique<TIsalInflater>();
#endif
        (void)Backend;
        return std::make_unique<TZlibInflater>();
    } catch (const std::bad_alloc&) {
        RaiseOutOfMemory();
    }
}
