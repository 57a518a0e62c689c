// The desktop clipboard in the platform's terms. Pictures travel between the
// program and the clipboard as CF_DIB blocks (global memory holding a
// BITMAPINFO followed by the pixels), the graphics' own clipboard
// interchange (TGraphic::SaveToClipboardFormat / LoadFromClipboardFormat);
// what the desktop's programs exchange are formats named by MIME type. This
// unit moves MIME-typed data on and off the clipboard and turns the
// toolkit's own pictures into CF_DIB blocks; the encoders and decoders of the
// picture formats live above the platform.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>
#include <type_traits>

#include "platform/Memory.h"

class QImage;

// A global memory block that frees itself.
struct TGlobalFree {
    void operator()(HGLOBAL block) const { GlobalFree(block); }
};
using TGlobalBlock = std::unique_ptr<std::remove_pointer_t<HGLOBAL>, TGlobalFree>;

// Puts the given formats (MIME type and data) on the clipboard in place of
// whatever it held.
void SetClipboardFormats(const QList<QPair<QString, QByteArray>>& formats);

// The MIME types the clipboard offers now.
QStringList ClipboardFormats();

// The clipboard's data of one MIME type; empty when it offers none.
QByteArray ClipboardData(const QString& mimeType);

// Whatever picture the toolkit's clipboard can hand over (a photo copied
// from a browser, a screenshot, any image format Qt reads), as a CF_DIB
// block; empty when the clipboard holds no picture.
TGlobalBlock ClipboardImageAsDib();

// A CF_DIB block of a toolkit picture: a 40-byte BITMAPINFOHEADER, rows
// bottom-up, 24 bits a pixel (blue, green, red), or 32 (blue, green, red,
// alpha, not premultiplied) when the picture has an alpha channel; no
// resolution. Empty for a null picture. A picture too large for 32-bit sizes
// raises EIntOverflow, a block that cannot be had EOutOfMemory.
TGlobalBlock DibFromImage(const QImage& image);
