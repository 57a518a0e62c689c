// Copy and paste of pictures (Ctrl+C, Ctrl+V) through the image core's own
// clipboard interchange: a graphic hands over a CF_DIB block and takes one
// back (SaveToClipboardFormat / LoadFromClipboardFormat), and the platform's
// clipboard unit carries the formats the desktop exchanges.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class TGraphic;

// The MIME types a copied picture is offered as: image/png (our encoder) and
// image/bmp (the image core's BMP writer).
QStringList OfferedPictureFormats();

// The MIME types a picture is pasted from, in order of preference, before
// whatever else the toolkit's clipboard can make a picture of: image/png (our
// decoder), then image/bmp and its older names (the image core's BMP reader).
QStringList AcceptedPictureFormats();

// Puts the graphic, at its own size, on the clipboard: the CF_DIB block it
// hands over is read by a PNG graphic and by the image core's graphic, which
// write it as image/png and image/bmp.
void CopyPictureToClipboard(TGraphic& graphic);

// The picture the clipboard holds, as the image core's graphic (a BMP
// picture), or nullptr when it holds none. Formats are tried in the order of
// AcceptedPictureFormats(), then the toolkit's own picture; every one reaches
// the image core's graphic through a CF_DIB block, except image/bmp, which
// its BMP reader reads whole. A format whose data does not read is passed
// over for the next; when pictures were offered and none read, the first
// failure is raised.
std::unique_ptr<TGraphic> PictureFromClipboard();

// The name shown in the caption for a pasted picture.
QString ClipboardPictureName();
