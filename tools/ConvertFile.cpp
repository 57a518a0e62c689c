#include "tools/ConvertFile.h"

#include <cstdio>
#include <memory>

#include "imagecore/GLOwner.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"
#include "platform/Stream.h"
#include "png/PNGAnimation.h"
#include "png/VxPNG.h"

namespace {

std::string EscapeComment(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            // Keeps the field on its line and the terminal out of reach of
            // escape sequences in a file's text.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

ZIDURirizeRIV& ImageGraphic(TPicture& picture)
{
    auto* g = dynamic_cast<ZIDURirizeRIV*>(picture.Graphic());
    if (!g) throw EInvalidGraphic("The picture was not read by the image core");
    return *g;
}

// Passes writes on until Stop is set, then gives the conversion up.
class TStoppableStream : public TStream {
public:
    TStoppableStream(TStream& inner, const std::atomic<bool>& stop) : FInner(inner), FStop(stop) {}
    int32_t Read(void* buffer, int32_t count) override { return FInner.Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override
    {
        if (FStop.load(std::memory_order_relaxed)) throw TConversionAbandoned();
        return FInner.Write(buffer, count);
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FInner.Seek(offset, origin); }
    int64_t Size() override { return FInner.Size(); }

private:
    TStream& FInner;
    const std::atomic<bool>& FStop;
};

} // namespace

std::string ExtensionOf(const std::string& fileName)
{
    size_t slash = fileName.find_last_of('/');
    size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return fileName.substr(dot + 1);
}

std::string OneLine(const std::string& message)
{
    std::string line;
    for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
    return line;
}

void PrintInfo(const std::string& input)
{
    TPicture picture;
    picture.LoadFromFile(input);
    ZIDURirizeRIV& g = ImageGraphic(picture);
    const TGLDCustomInternalDIB& dib = *g.FInternalDIB;

    std::string text;
    auto line = [&](const char* name, const std::string& value) { text += std::string(name) + ": " + value + "\n"; };
    auto num = [&](const char* name, int64_t value) { line(name, std::to_string(value)); };
    num("Width", g.GetWidth());
    num("Height", g.GetHeight());
    num("BitCount", g.GetBitCount());
    num("ColorCount", dib.GetColorCount());
    num("AlphaKind", dib.GetAlphaMode());
    num("TransColor", g.GetTransColor());
    num("BGColor", g.GetBGColor());
    num("UnitSpecifier", g.GetUnitSpecifier());
    num("WidthSpecific", g.GetWidthSpecific());
    num("HeightSpecific", g.GetHeightSpecific());
    num("Gamma", dib.GetImageData()->Gamma);
    if (dynamic_cast<TVxPNG*>(&g)) {
        num("OffsetX", g.FOffsetX);
        num("OffsetY", g.FOffsetY);
        num("HeaderSkipped", g.FHeaderSkipped ? 1 : 0);
        num("Interlace", g.FInterlace);
        num("SourceWidth", g.FSourceWidth);
        num("SourceHeight", g.FSourceHeight);
        num("SourceBitCount", g.FSourceBitCount);
        num("Grayscale", g.FGrayscale);
        line("Comment", EscapeComment(g.FComment));
    }
    const auto* png = dynamic_cast<const TVxPNG*>(&g);
    const TPNGAnimation* animation = png ? png->FAnimation.get() : nullptr;
    num("Frames", animation ? animation->FrameCount() : 1);
    num("Plays", animation ? animation->Plays() : 1);
    if (png && !png->FAnimationRefusal.empty()) line("AnimationDropped", EscapeComment(png->FAnimationRefusal));
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void ConvertFile(const std::string& input, const std::string& output, const TConvertOptions& options,
                 TSaveTarget saveTarget, const std::atomic<bool>* stop, std::string* note)
{
    // Refuse an unknown output format before any work is done.
    TGraphicClass outClass = TPicture::FileFormatFor(ExtensionOf(output));
    if (!outClass.Create) throw EInvalidGraphic("Unknown picture file extension for \"" + output + "\"");

    TPicture picture;
    picture.LoadFromFile(input);
    ZIDURirizeRIV& source = ImageGraphic(picture);
    if (const auto* png = dynamic_cast<const TVxPNG*>(&source); png && png->FAnimation && note)
        *note = "the animation (" + std::to_string(png->FAnimation->FrameCount()) +
                " frames) was not kept; the still image was written";
    if (options.bits)
        source.ChangeImage([&](TGLDCustomInternalDIB& dib) { dib.ConvertImage(TGLDConvertParams{0, *options.bits}); });

    std::unique_ptr<TGraphic> target(outClass.Create());
    target->Assign(&source);
    if (auto* png = dynamic_cast<TVxPNG*>(target.get())) {
        png->FOptions.FSaveFilter = options.filter;
        png->FOptions.FSaveInterlace = options.interlace ? 1 : 0;
        png->FOptions.FCompressionLevel = options.level;
    }
    if (stop && stop->load()) throw TConversionAbandoned();
    // As TGraphic::SaveToFile does, with a way out for Stop.
    SaveFileAtomically(
        output,
        [&](TStream& s) {
            if (!stop) return target->SaveToStream(s);
            TStoppableStream stoppable(s, *stop);
            target->SaveToStream(stoppable);
        },
        saveTarget);
}
