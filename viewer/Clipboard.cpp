/*
 * Moves pictures to and from the clipboard, with a CF_DIB block as the common form between graphic
 * classes. Copying turns the graphic into one block, encodes that as PNG and as BMP and offers
 * both in one call. Pasting tries the accepted types in their listed order, then the clipboard's
 * image as a DIB, and returns the first picture that can be read.
 */
#include "viewer/Clipboard.h"

#include <exception>

#include "imagecore/GLOwner.h"
#include "platform/Stream.h"
#include "platform/qt/AppClipboard.h"
#include "png/VxPNG.h"

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kBmp = QStringLiteral("image/bmp");

// The QByteArray takes a copy of the bytes, so it may outlive the stream.
QByteArray Bytes(const TMemoryStream& stream)
{
    const std::vector<uint8_t>& data = stream.Data();
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

// The graphic's CF_DIB block.
TGlobalBlock DibOf(TGraphic& graphic)
{
    WORD format = 0;
    HGLOBAL data = nullptr;
    HPALETTE palette = nullptr;
    graphic.SaveToClipboardFormat(format, data, palette);
    TGlobalBlock block(data);
    // Callers pass the block on as CF_DIB, so a graphic that answers in another format is refused
    // here.
    if (format != CF_DIB) throw EGLDCustomDIB("SaveToClipboardFormat: not a CF_DIB block");
    return block;
}

// The image core's graphic made from a CF_DIB block.
std::unique_ptr<TGraphic> GraphicOfDib(const TGlobalBlock& block)
{
    auto graphic = std::make_unique<ZIDURirizeRIV>();
    graphic->LoadFromClipboardFormat(CF_DIB, block.get(), nullptr);
    return graphic;
}

std::unique_ptr<TGraphic> FromPng(const QByteArray& data)
{
    TReadOnlyMemoryStream stream(data.constData(), static_cast<size_t>(data.size()));
    TVxPNG png;
    png.LoadFromStream(stream);
    // Goes through a DIB so that a PNG ends up in the same graphic class as a BMP.
    return GraphicOfDib(DibOf(png));
}

std::unique_ptr<TGraphic> FromBmp(const QByteArray& data)
{
    TReadOnlyMemoryStream stream(data.constData(), static_cast<size_t>(data.size()));
    auto graphic = std::make_unique<ZIDURirizeRIV>();
    graphic->LoadFromStream(stream);
    return graphic;
}

}  // namespace

QStringList OfferedPictureFormats() { return {kPng, kBmp}; }

QStringList AcceptedPictureFormats()
{
    return {kPng, kBmp, QStringLiteral("image/x-bmp"), QStringLiteral("image/x-MS-bmp"),
            QStringLiteral("image/x-win-bitmap")};
}

QString ClipboardPictureName() { return QStringLiteral("クリップボード"); }

void CopyPictureToClipboard(TGraphic& graphic)
{
    const TGlobalBlock block = DibOf(graphic);

    TVxPNG png;
    png.LoadFromClipboardFormat(CF_DIB, block.get(), nullptr);
    TMemoryStream pngData;
    png.SaveToStream(pngData);

    ZIDURirizeRIV bmp;
    bmp.LoadFromClipboardFormat(CF_DIB, block.get(), nullptr);
    TMemoryStream bmpData;
    bmp.SaveToStream(bmpData);

    // Both are made before the clipboard is touched: a failure leaves it as
    // it was.
    SetClipboardFormats({{kPng, Bytes(pngData)}, {kBmp, Bytes(bmpData)}});
}

std::unique_ptr<TGraphic> PictureFromClipboard()
{
    std::exception_ptr firstFailure;
    // Turns a failed read into null so that the next source is tried, and remembers only the first
    // failure. A broken PNG beside a good BMP gives the BMP and no error.
    auto attempt = [&](auto&& read) -> std::unique_ptr<TGraphic> {
        try {
            return read();
        } catch (const std::exception&) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
        return nullptr;
    };

    const QStringList offered = ClipboardFormats();
    for (const QString& type : AcceptedPictureFormats()) {
        if (!offered.contains(type)) continue;
        const QByteArray data = ClipboardData(type);
        if (data.isEmpty()) continue;
        // Accepted types other than PNG go to the BMP reader, so adding a type of another format
        // needs a branch here.
        auto graphic = attempt([&] { return type == kPng ? FromPng(data) : FromBmp(data); });
        if (graphic) return graphic;
    }
    auto graphic = attempt([]() -> std::unique_ptr<TGraphic> {
        const TGlobalBlock block = ClipboardImageAsDib();
        return block ? GraphicOfDib(block) : nullptr;
    });
    if (graphic) return graphic;
    // An exception means that a read failed and no other succeeded; null means that no picture was
    // found and nothing failed.
    if (firstFailure) std::rethrow_exception(firstFailure);
    return nullptr;
}
