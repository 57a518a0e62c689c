/*
 * Moves data between Qt's clipboard and the program, either as bytes under a MIME name or as a DIB
 * in global memory. ClipboardImageAsDib fetches the picture and leaves the conversion to
 * DibFromImage, which works out the sizes with overflow checks before it allocates and fills the
 * block. The reading functions return an empty result when there is nothing to give.
 */
#include "platform/qt/AppClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <cstring>

#include "platform/Checked.h"
#include "platform/Exceptions.h"

void SetClipboardFormats(const QList<QPair<QString, QByteArray>>& formats)
{
    auto* data = new QMimeData;
    // When a MIME type occurs twice, the later data replaces the earlier.
    for (const auto& format : formats) data->setData(format.first, format.second);
    // The clipboard owns the data from here on.
    QGuiApplication::clipboard()->setMimeData(data);
}

QStringList ClipboardFormats()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data ? data->formats() : QStringList();
}

QByteArray ClipboardData(const QString& mimeType)
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // A missing format and one offered with no bytes look the same to the caller.
    if (!data || !data->hasFormat(mimeType)) return QByteArray();
    return data->data(mimeType);
}

TGlobalBlock ClipboardImageAsDib()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasImage()) return TGlobalBlock();
    return DibFromImage(qvariant_cast<QImage>(data->imageData()));
}

TGlobalBlock DibFromImage(const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return TGlobalBlock();
    const bool alpha = image.hasAlphaChannel();
    // In memory, ARGB32 is blue, green, red, alpha and BGR888 blue, green,
    // red: the DIB's own orders.
    const QImage pixels = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    const int32_t width = pixels.width();
    const int32_t height = pixels.height();
    const int32_t bitCount = alpha ? 32 : 24;
    // DIB rows are padded to a multiple of 4 bytes: a width of 5 at 24 bits is 120 bits, rounded
    // up to 4 units of 32 bits, or 16 bytes.
    const int32_t rowBytes = checked::mul(checked::add(checked::mul(width, bitCount), 31) / 32, 4);
    const int32_t pixelBytes = checked::mul(rowBytes, height);
    const int32_t size = checked::add(static_cast<int32_t>(sizeof(BITMAPINFOHEADER)), pixelBytes);

    // Zeroed memory matters because the row copies below leave the padding bytes untouched.
    TGlobalBlock block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<size_t>(size)));
    if (!block) RaiseOutOfMemory();
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block.get()));
    // The smart pointer frees the block when this raises.
    if (!bytes) RaiseOutOfMemory();
    BITMAPINFOHEADER header = UncompressedDIBHeader(width, height, bitCount);
    header.biSizeImage = static_cast<DWORD>(pixelBytes);
    std::memcpy(bytes, &header, sizeof header);
    const size_t used = static_cast<size_t>(width) * static_cast<size_t>(bitCount / 8);
    for (int32_t y = 0; y < height; ++y) {
        // The first image row goes to the last place, as the positive height in the header
        // demands: with 3 rows, row 0 lands at index 2. Rows are copied singly because QImage's
        // row length need not equal rowBytes.
        uint8_t* row = bytes + sizeof header + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(rowBytes);
        std::memcpy(row, pixels.constScanLine(y), used);
    }
    GlobalUnlock(block.get());
    return block;
}
