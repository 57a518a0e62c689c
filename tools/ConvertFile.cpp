#include "tools/ConvertFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "imagecore/GLOwner.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"
#include "platform/Stream.h"
#include "png/PNGAnimation.h"
#include "png/PNGFormat.h"
#include "png/PNGHeader.h"
#include "png/VxPNG.h"
#include "tools/ConvertReport.h"

namespace {

// Both readers also find their format after a 256-byte block that some
// tools put in front of a file.
constexpr size_t kSkippedHeader = 256;

enum class TKind { Unknown, Png, Bmp };

TKind Sniff(const std::vector<uint8_t>& b)
{
    auto png = [&](size_t at) { return b.size() >= at + 8 && std::memcmp(b.data() + at, kPNGSignature, 8) == 0; };
    auto bmp = [&](size_t at) { return b.size() >= at + 2 && b[at] == 'B' && b[at + 1] == 'M'; };
    for (size_t at : {size_t(0), kSkippedHeader}) {
        if (png(at)) return TKind::Png;
        if (bmp(at)) return TKind::Bmp;
    }
    return TKind::Unknown;
}

const char* KindName(TKind k) { return k == TKind::Png ? "PNG" : "BMP"; }

TKind KindOfFormat(const std::string& format)
{
    return format == "png" ? TKind::Png : format == "bmp" ? TKind::Bmp : TKind::Unknown;
}

std::string ErrnoText(int err) { return std::strerror(err); }

// Counts what is written and gives the conversion up once Stop is set.
class TWriteCounter : public TStream {
public:
    TWriteCounter(TStream& inner, const std::atomic<bool>* stop) : FInner(inner), FStop(stop) {}
    int32_t Read(void* buffer, int32_t count) override { return FInner.Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override
    {
        if (FStop && FStop->load(std::memory_order_relaxed)) throw TConversionAbandoned();
        const int32_t n = FInner.Write(buffer, count);
        if (n > 0) FWritten += uint64_t(n);
        return n;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FInner.Seek(offset, origin); }
    int64_t Size() override { return FInner.Size(); }
    uint64_t Written() const { return FWritten; }

private:
    TStream& FInner;
    const std::atomic<bool>* FStop;
    uint64_t FWritten = 0;
};

// The platform's file errors carry the file name in their text; the
// converter names the file itself, so only the reason is kept.
std::string SaveFailureReason(const std::string& message, const std::string& output)
{
    for (const char* verb : {"create", "open"}) {
        const std::string prefix = std::string("Cannot ") + verb + " file \"" + output + "\". ";
        if (message.rfind(prefix, 0) == 0) return std::string("cannot ") + verb + ": " + message.substr(prefix.size());
    }
    return message;
}

// Runs Work; the library's failures become the file's, with Reason's
// wording of the library's message.
template <class F, class R>
void AsFileFailure(const std::string& file, F&& Work, R&& Reason)
{
    try {
        Work();
    } catch (const std::bad_alloc&) {
        throw EFileFailure(file, "Out of memory");
    } catch (const Exception& e) {
        throw EFileFailure(file, Reason(e.what()));
    }
}

template <class F>
void AsFileFailure(const std::string& file, F&& Work)
{
    AsFileFailure(file, std::forward<F>(Work), [](std::string message) { return message; });
}

// All of the descriptor's bytes; Expected (a regular file's size) is room
// made at once.
void ReadAll(int fd, const std::string& name, std::vector<uint8_t>& bytes, size_t expected)
{
    bytes.resize(std::max<size_t>(expected, 1 << 16));
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EFileFailure(name, ErrnoText(errno));
        }
        used += size_t(n);
    }
    bytes.resize(used);
}

void Preserve(const TInputFile& input, const std::string& output, bool outputIsNew)
{
    if (!S_ISREG(input.st.st_mode)) return;  // a pipe's times mean nothing
    const timespec times[2] = {input.st.st_atim, input.st.st_mtim};
    if (::utimensat(AT_FDCWD, output.c_str(), times, 0) != 0)
        throw EFileFailure(output, "cannot keep the modification time: " + ErrnoText(errno));
    if (outputIsNew && ::chmod(output.c_str(), input.st.st_mode & 0777) != 0)
        throw EFileFailure(output, "cannot keep the mode: " + ErrnoText(errno));
}

// A 2-bit picture (which a BMP file may hold) as 4 bits per pixel, the
// same indices into the same colour table: PNG's palette depths are 1, 4
// and 8 here, and the image core converts from none of 2.
void WidenTwoBitPixels(ZIDURirizeRIV& picture)
{
    picture.ChangeImage([](TGLDCustomInternalDIB& dib) {
        const TGLDImageData old = *dib.GetImageData();
        const std::vector<uint8_t> rows(old.Bits, old.Bits + size_t(old.Stride) * size_t(old.Height));
        // A whole table: the storage may copy as many entries as 4 bits index.
        std::vector<RGBQUAD> table(256, RGBQUAD{});
        std::copy_n(old.Palette, std::clamp(old.ColorCount, 0, 256), table.begin());
        dib.CreateImage(old.Width, old.Height, 4, std::clamp(old.ColorCount, 1, 4), table.data(), false);
        TGLDImageData& img = *dib.GetImageData();
        img.UnitSpecifier = old.UnitSpecifier;
        img.WidthSpecific = old.WidthSpecific;
        img.HeightSpecific = old.HeightSpecific;
        img.Gamma = old.Gamma;
        // Both images keep their rows in the same order.
        for (int32_t y = 0; y < old.Height; ++y) {
            const uint8_t* src = rows.data() + size_t(y) * size_t(old.Stride);
            uint8_t* dst = img.Bits + size_t(y) * size_t(img.Stride);
            std::memset(dst, 0, size_t(img.Stride));
            for (int32_t x = 0; x < old.Width; ++x) {
                const uint8_t index = (src[x / 4] >> (6 - 2 * (x % 4))) & 3;
                dst[x / 2] |= uint8_t(index << (x % 2 ? 0 : 4));
            }
        }
    });
}

} // namespace

TInputFile ReadInputFile(const std::string& name)
{
    TInputFile in;
    in.name = name;
    if (name == "-") {
        if (::isatty(STDIN_FILENO) == 1) throw EFileFailure(name, "not reading a picture from a terminal");
        if (::fstat(STDIN_FILENO, &in.st) != 0) throw EFileFailure(name, ErrnoText(errno));
        ReadAll(STDIN_FILENO, name, in.bytes, 0);
        return in;
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFileFailure(name, ErrnoText(errno));
    struct TCloser {
        int fd;
        ~TCloser() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &in.st) != 0) throw EFileFailure(name, ErrnoText(errno));
    if (S_ISDIR(in.st.st_mode)) throw EFileFailure(name, ErrnoText(EISDIR));
    // One byte more than the size, so that the end is met without growing.
    ReadAll(fd, name, in.bytes, S_ISREG(in.st.st_mode) ? size_t(in.st.st_size) + 1 : 0);
    return in;
}

TLoadedPicture LoadPicture(const TInputFile& input)
{
    const TKind sniffed = Sniff(input.bytes);
    const TKind named = input.name == "-" ? TKind::Unknown : KindOfFormat(FormatOfName(input.name));
    if (named != TKind::Unknown && sniffed != TKind::Unknown && named != sniffed)
        throw EFileFailure(input.name, std::string("not a ") + KindName(named) + " file (it starts like a " +
                                           KindName(sniffed) + " file)");
    // Content that is neither goes to the reader the extension names, whose
    // own message then says what is wrong.
    const TKind kind = sniffed != TKind::Unknown ? sniffed : named;
    if (kind == TKind::Unknown) throw EFileFailure(input.name, "not a PNG or BMP file");

    TLoadedPicture loaded;
    const TGraphicClass cls = TPicture::FileFormatFor(KindName(kind));
    loaded.graphic.reset(cls.Create());
    loaded.image = dynamic_cast<ZIDURirizeRIV*>(loaded.graphic.get());
    if (!loaded.image) throw EFileFailure(input.name, "no reader for this format");
    try {
        if (sniffed == TKind::Unknown && input.bytes.size() < kSkippedHeader + 8) {
            // Too short to hold the format in either place: zeros after
            // it (which neither start can hold) let the reader say so
            // itself.
            std::vector<uint8_t> padded = input.bytes;
            padded.resize(kSkippedHeader + 8, 0);
            TReadOnlyMemoryStream stream(padded.data(), padded.size());
            loaded.graphic->LoadFromStream(stream);
        } else {
            TReadOnlyMemoryStream stream(input.bytes.data(), input.bytes.size());
            loaded.graphic->LoadFromStream(stream);
        }
    } catch (const EReadError&) {
        // The data ended before the reader was done.
        throw EFileFailure(input.name, "unexpected end of file");
    } catch (const std::bad_alloc&) {
        throw EFileFailure(input.name, "Out of memory");
    } catch (const Exception& e) {
        throw EFileFailure(input.name, e.what());
    }
    // The header the reader took (after a prefix or other chunks, where
    // the file has them).
    loaded.sixteenBit = kind == TKind::Png && PNGReadHeader(input.bytes.data(), input.bytes.size()).BitDepth == 16;
    return loaded;
}

TConvertResult ConvertFile(const TConvertJob& job, const TConvertOptions& options, TSaveTarget target, bool preserve,
                           TReporter& reporter, const std::atomic<bool>* stop)
{
    const TInputFile input = ReadInputFile(job.input);
    TLoadedPicture loaded = LoadPicture(input);
    ZIDURirizeRIV& source = *loaded.image;

    const bool toBmp = job.format == "bmp";
    std::unique_ptr<TGraphic> out;
    AsFileFailure(job.input, [&] {
        if (options.bits)
            source.ChangeImage(
                [&](TGLDCustomInternalDIB& dib) { dib.ConvertImage(TGLDConvertParams{0, *options.bits}); });
        if (!toBmp && source.GetBitCount() == 2) WidenTwoBitPixels(source);
        const int32_t bitCount = source.GetBitCount();
        const bool transparency = source.GetTransColor() != -1 || source.FInternalDIB->GetAlphaMode() == 1;
        if (loaded.sixteenBit) reporter.Warning(job.input, "16 bits per sample written as 8");
        if (const auto* png = dynamic_cast<const TVxPNG*>(&source); png && png->FAnimation)
            reporter.Warning(job.input, "the animation (" + std::to_string(png->FAnimation->FrameCount()) +
                                            " frames) was not kept; the still image was written");
        if (toBmp && transparency && bitCount != 32)
            reporter.Warning(job.input, "transparency (tRNS) dropped: a BMP file has no place for it");
        if (!toBmp && bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
            throw EFileFailure(job.input, "a PNG file cannot hold " + std::to_string(bitCount) + " bits per pixel");

        out.reset(TPicture::FileFormatFor(job.format).Create());
        out->Assign(&source);
        if (auto* png = dynamic_cast<TVxPNG*>(out.get())) {
            png->FOptions.FSaveFilter = options.filter;
            png->FOptions.FSaveInterlace = options.interlace ? 1 : 0;
            png->FOptions.FCompressionLevel = options.level;
            png->FOptions.FStripAncillary = options.strip ? 1 : 0;
        }
    });
    if (stop && stop->load()) throw TConversionAbandoned();

    TConvertResult result;
    result.bytesIn = input.bytes.size();
    AsFileFailure(
        job.output,
        [&] {
            if (job.output == "-") {
                // Made whole in memory first: a failure sends nothing.
                TMemoryStream memory;
                TWriteCounter counter(memory, stop);
                out->SaveToStream(counter);
                const auto& data = memory.Data();
                for (size_t done = 0; done < data.size();) {
                    const int32_t part = static_cast<int32_t>(std::min<size_t>(data.size() - done, 1 << 30));
                    const int32_t n = WriteToDescriptor(STDOUT_FILENO, data.data() + done, part);
                    if (n != part) throw EFileFailure(job.output, "write error: " + ErrnoText(errno));
                    done += size_t(n);
                }
                result.bytesOut = data.size();
                return;
            }
            struct stat before;
            const bool outputIsNew = preserve && ::stat(job.output.c_str(), &before) != 0;
            SaveFileAtomically(
                job.output,
                [&](TStream& s) {
                    TWriteCounter counter(s, stop);
                    out->SaveToStream(counter);
                    result.bytesOut = counter.Written();
                },
                target);
            if (preserve) Preserve(input, job.output, outputIsNew);
        },
        [&](const std::string& message) { return SaveFailureReason(message, job.output); });
    return result;
}
