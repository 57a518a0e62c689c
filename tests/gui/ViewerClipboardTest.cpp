// Copy and paste of pictures: Ctrl+C offers the shown picture at its own size
// as image/png and image/bmp; Ctrl+V takes image/png, image/bmp and whatever
// picture the toolkit's clipboard holds, and shows it as a BMP picture named
// "クリップボード" that can be zoomed, inspected and saved. Each offered type
// is pasted back (the round trip), each accepted type is pasted from data
// another program wrote, and a clipboard without a picture changes nothing.
#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QtEndian>

#include "platform/qt/AppClipboard.h"
#include "platform/qt/AppImage.h"
#include "viewer/Clipboard.h"
#include "viewer/Info.h"
#include "ViewerTestSupport.h"

namespace {

// Every successful paste has to end with this title; a loaded file shows its own name between the
// brackets instead.
const QString kCaption = QStringLiteral("CVN-PNG Viewer[クリップボード]");

// The pixels a graphic of the image core holds, as a picture with alpha
// (opaque unless the storage has an alpha channel).
QImage PixelsOf(TGraphic* graphic)
{
    // A null pointer or a graphic of another class makes the cast yield null. The null image
    // returned then fails SamePixels, so a missing picture cannot pass as a match.
    auto* core = dynamic_cast<ZIDURirizeRIV*>(graphic);
    if (!core || !core->FInternalDIB) return QImage();
    const TGLDImageData& img = *core->FInternalDIB->GetImageData();
    // Both conditions are needed: in 32-bit storage whose alpha mode is 0 the fourth byte is
    // ignored and the pixel is read as opaque.
    const bool alpha = core->FInternalDIB->GetAlphaMode() != 0 && img.BitCount == 32;
    QImage out(img.Width, img.Height, QImage::Format_ARGB32);
    for (int y = 0; y < img.Height; ++y) {
        // TopLine points at the top row and each lower row lies Stride bytes before it, so with a
        // Stride of 12 row 2 starts 24 bytes before TopLine. The cast keeps the product signed and
        // as wide as a pointer.
        const uint8_t* row = img.TopLine - static_cast<ptrdiff_t>(y) * img.Stride;
        for (int x = 0; x < img.Width; ++x) {
            QRgb rgb = 0;
            if (img.BitCount == 32) {
                const uint8_t* p = row + 4 * x;
                // The bytes are stored as blue, green, red and alpha, while qRgba takes red first,
                // hence the reversed indexes.
                rgb = qRgba(p[2], p[1], p[0], alpha ? p[3] : 255);
            } else if (img.BitCount == 24) {
                const uint8_t* p = row + 3 * x;
                rgb = qRgb(p[2], p[1], p[0]);
            } else if (img.BitCount == 8) {
                // An 8-bit pixel is only an index; its colour comes from the palette entry it
                // selects.
                const RGBQUAD& q = img.Palette[row[x]];
                rgb = qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
            } else {
                // Any other depth gives a null image, which the comparison reports as a
                // difference.
                return QImage();
            }
            out.setPixel(x, y, rgb);
        }
    }
    return out;
}

// Same size and the same colours; alpha only where both have it.
bool SamePixels(const QImage& a, const QImage& b, bool withAlpha = false)
{
    // Two null images have equal sizes, so without the null test two failed decodes would compare
    // as equal.
    if (a.isNull() || a.size() != b.size()) return false;
    // Converting both sides to one format lets palette, 24-bit and 32-bit pictures be compared;
    // pixels without alpha become 255.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            // Colours must agree even where a pixel is fully transparent, so a path that drops the
            // colour under alpha 0 fails here.
            if (qRed(p) != qRed(q) || qGreen(p) != qGreen(q) || qBlue(p) != qBlue(q)) return false;
            if (withAlpha && qAlpha(p) != qAlpha(q)) return false;
        }
    return true;
}

// A picture with a gradient of transparency.
QImage TranslucentImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // Alpha rises from 0 in the left column to 255 in the right one: a width of 3 gives 0, 127 and
    // 255. The masks wrap the colours into a byte, so x = 29 gives 261 & 255 = 5, and qMax avoids
    // a division by zero at width 1.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba((x * 9) & 255, (y * 13) & 255, 200, (x * 255) / qMax(1, width - 1)));
    return image;
}

QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // QVERIFY returns without a value and so cannot be used in a function that returns bytes; a
    // failed encoding ends the program instead.
    if (!image.save(&buffer, format)) qFatal("cannot encode %s", format);
    return bytes;
}

void SetClipboard(const QList<QPair<QString, QByteArray>>& formats) { SetClipboardFormats(formats); }

void PressKey(TF_Main& w, Qt::Key key)
{
    w.show();
    QApplication::setActiveWindow(&w);
    // Qt matches a window's shortcuts only while that window is active, so the key waits for
    // activation. A timeout only warns: the key is still sent, and the caller's checks decide the
    // result.
    if (!QTest::qWaitForWindowActive(&w)) qWarning("the window did not become active");
    QTest::keyClick(&w, key, Qt::ControlModifier);
}

// What a window shows, to compare before and after a paste that must change
// nothing.
struct TState {
    QString Caption;
    // Compared by address, so replacing the graphic with another object counts as a change even if
    // the pixels are equal. The pointer is only observed here, not owned.
    TGraphic* Graphic;
    // Copied from ImageExt, which is not a member of the window, so the state must be taken after
    // the last window or load that is meant to precede the paste.
    std::string Ext;
    QString File;
    QSize Size;
    bool Save;
};
TState StateOf(TF_Main& w)
{
    return {w.windowTitle(), w.P_Image->Graphic(), ImageExt, w.FileName(), w.size(), w.M_Save->isEnabled()};
}
// A failing QCOMPARE returns from this helper only. The failure is recorded, but the calling test
// continues with its next statement.
void CheckUnchanged(TF_Main& w, const TState& before)
{
    QCOMPARE(w.windowTitle(), before.Caption);
    QCOMPARE(w.P_Image->Graphic(), before.Graphic);
    QCOMPARE(ImageExt, before.Ext);
    QCOMPARE(w.FileName(), before.File);
    QCOMPARE(w.size(), before.Size);
    QCOMPARE(w.M_Save->isEnabled(), before.Save);
}

// The pasted picture as the design has it: a BMP picture from the
// clipboard, at its own size, fitted.
void CheckPasted(TF_Main& w, const QImage& expected, bool withAlpha)
{
    QCOMPARE(w.windowTitle(), kCaption);
    QCOMPARE(ImageExt, std::string(".bmp"));
    QVERIFY(w.FileName().isEmpty());
    QVERIFY(w.M_Save->isEnabled());
    QVERIFY(w.M_Graphic->menuAction()->isEnabled());
    // No stretching means that the zoom of an earlier picture has not carried over to the pasted
    // one.
    QVERIFY(!w.P_Image->Stretch());
    QCOMPARE(w.P_Image->Width(), expected.width());
    QCOMPARE(w.P_Image->Height(), expected.height());
    // The client area is the picture plus 4 pixels in each direction, so a 40 x 25 picture needs
    // 44 x 29.
    QCOMPARE(w.ClientSizeInDevicePixels(), expected.size() + QSize(4, 4));
    QVERIFY(dynamic_cast<ZIDURirizeRIV*>(w.P_Image->Graphic()));
    QVERIFY2(SamePixels(PixelsOf(w.P_Image->Graphic()), expected, withAlpha), "the pasted pixels differ");
}

void SaveVia(TF_Main& w, const QString& name, int filterIndex)
{
    bool shown = false;
    // The handler is registered before the trigger because the dialog must have been handled by
    // the time the trigger returns. That also keeps the captured references valid while the
    // handler runs.
    OnNextModal<QFileDialog>([&](QFileDialog* d) { ChooseFile(d, name, filterIndex); }, &shown);
    w.M_Save->trigger();
    QVERIFY(shown);
}

}  // namespace

// Qt Test runs the private slots, repeating a test for each row of its _data slot. The tests share
// the clipboard, ImageExt and one temporary folder, so each sets the clipboard itself or relies on
// the text that init puts there.
class ViewerClipboardTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        StartViewerUnits();
        // The order counts as well as the content: PNG comes before BMP.
        QCOMPARE(OfferedPictureFormats(), QStringList({"image/png", "image/bmp"}));
    }
    // Runs before each test row, so a picture left by the previous row cannot make a paste
    // succeed. The copy test without a picture and the "text" row depend on this exact starting
    // content.
    void init() { QGuiApplication::clipboard()->setText(QStringLiteral("nothing to see")); }

    // Ctrl+C offers both types; each decodes, in another program's reader,
    // to the shown picture at its own size, whatever the zoom.
    void copyOffersPngAndBmp_data()
    {
        QTest::addColumn<QImage>("source");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("alpha");
        QTest::newRow("RGB PNG") << PatternImage(37, 23) << "rgb.png" << false;
        QTest::newRow("RGBA PNG") << TranslucentImage(31, 17) << "rgba.png" << true;
        QTest::newRow("8-bit palette PNG")
            << PatternImage(20, 12).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither) << "p8.png" << false;
        QTest::newRow("24-bit BMP") << PatternImage(33, 9) << "rgb.bmp" << false;
    }
    void copyOffersPngAndBmp()
    {
        QFETCH(QImage, source);
        QFETCH(QString, name);
        QFETCH(bool, alpha);
        // The encoder follows the file name's ending, and the source image stays in memory as the
        // reference for both offered types.
        const QString path = WritePicture(dir, name, source, name.endsWith(".bmp") ? "BMP" : "PNG");
        TF_Main w({path});
        // At 300 % the 37 x 23 picture is displayed as 111 x 69; a copy taken from the zoomed view
        // would fail the size comparison below.
        w.BMPSize(ZoomRatioOf(300));
        PressKey(w, Qt::Key_C);

        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QCOMPARE(data->formats(), QStringList({"image/png", "image/bmp"}));
        const QImage png = QImage::fromData(data->data("image/png"), "PNG");
        QVERIFY2(SamePixels(png, source, alpha), "image/png differs from the picture");
        // An opaque picture must be offered without an alpha channel, not merely with every alpha
        // value at 255.
        QCOMPARE(png.hasAlphaChannel(), alpha);
        const QByteArray bmp = data->data("image/bmp");
        QVERIFY(bmp.startsWith("BM"));
        // Only colours are compared through the decoder; the alpha bytes of the BMP are read
        // directly from the data below.
        QVERIFY2(SamePixels(QImage::fromData(bmp, "BMP"), source), "image/bmp differs from the picture");
        if (alpha) {
            // The BMP holds the alpha channel in its fourth bytes.
            QCOMPARE(qFromLittleEndian<quint16>(bmp.constData() + 28), quint16(32));
            // The four bytes at offset 10 of a BMP file tell where its pixels begin.
            const quint32 offset = qFromLittleEndian<quint32>(bmp.constData() + 10);
            const uchar* bottomLeft = reinterpret_cast<const uchar*>(bmp.constData()) + offset;
            // BMP rows are stored from the bottom up, so the first stored row is the picture's
            // last. For a width of 31 the alpha of its last pixel is at byte 4 * 30 + 3 = 123.
            QCOMPARE(int(bottomLeft[4 * (source.width() - 1) + 3]), qAlpha(source.pixel(source.width() - 1, source.height() - 1)));
        }
        // The window is as it was.
        QCOMPARE(w.windowTitle(), QStringLiteral("CVN-PNG Viewer[%1]").arg(name));
        // Still stretched, so copying did not reset the zoom.
        QVERIFY(w.P_Image->Stretch());
    }

    void copyWithoutPictureLeavesClipboard()
    {
        TF_Main w;
        PressKey(w, Qt::Key_C);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("nothing to see"));
    }

    // Each accepted type, as another program writes it.
    void pasteEachAcceptedType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<bool>("alpha");
        QTest::newRow("image/png, RGB") << "image/png" << PatternImage(41, 27) << false;
        QTest::newRow("image/png, RGBA") << "image/png" << TranslucentImage(19, 33) << true;
        QTest::newRow("image/bmp") << "image/bmp" << PatternImage(29, 14) << false;
        QTest::newRow("image/x-bmp") << "image/x-bmp" << PatternImage(8, 8) << false;
        QTest::newRow("toolkit picture (as from a browser)") << "toolkit" << PatternImage(52, 30) << false;
        QTest::newRow("toolkit picture with alpha (a screenshot tool)") << "toolkit" << TranslucentImage(16, 40) << true;
    }
    void pasteEachAcceptedType()
    {
        QFETCH(QString, type);
        QFETCH(QImage, picture);
        QFETCH(bool, alpha);
        // "toolkit" is not a clipboard type but a marker: the picture is handed to Qt as an image,
        // and Qt chooses how to offer it.
        if (type == "toolkit")
            QGuiApplication::clipboard()->setImage(picture);
        else
            SetClipboard({{type, Encoded(picture, type == "image/png" ? "PNG" : "BMP")}});
        // Starting from a zoomed PNG file shows that the paste replaces the name, the extension
        // and the zoom, not only the pixels.
        TF_Main w({WritePicture(dir, "before.png", PatternImage(10, 10))});
        w.BMPSize(ZoomRatioOf(200));
        PressKey(w, Qt::Key_V);
        CheckPasted(w, picture, alpha);
    }

    // Each offered type pasted back gives the picture that was copied.
    void roundTripThroughEachOfferedType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QImage>("source");
        QTest::addColumn<bool>("alpha");
        QTest::newRow("image/png, RGB") << "image/png" << PatternImage(45, 21) << false;
        QTest::newRow("image/png, RGBA") << "image/png" << TranslucentImage(23, 11) << true;
        QTest::newRow("image/bmp, RGB") << "image/bmp" << PatternImage(45, 21) << false;
        QTest::newRow("image/bmp, RGBA") << "image/bmp" << TranslucentImage(23, 11) << true;
        QTest::newRow("both offered") << "both" << TranslucentImage(12, 7) << true;
    }
    void roundTripThroughEachOfferedType()
    {
        QFETCH(QString, type);
        QFETCH(QImage, source);
        QFETCH(bool, alpha);
        TF_Main from({WritePicture(dir, "copied.png", source)});
        from.CopyClick();
        // Offering one type alone forces the paste to use it; "both" leaves the copied offer as it
        // is, so the paste makes its own choice.
        if (type != "both") {
            // The bytes are held in their own array because setting the clipboard replaces the
            // object they came from.
            const QByteArray data = QGuiApplication::clipboard()->mimeData()->data(type);
            QVERIFY(!data.isEmpty());
            SetClipboard({{type, data}});
        }
        TF_Main to;
        PressKey(to, Qt::Key_V);
        CheckPasted(to, source, alpha);
        // And copied again from the pasted picture.
        to.CopyClick();
        // The second copy starts from a picture that never had a file, and its alpha must survive
        // this pass too.
        QVERIFY(SamePixels(QImage::fromData(QGuiApplication::clipboard()->mimeData()->data("image/png")), source, alpha));
    }

    void clipboardWithoutPictureChangesNothing_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("text") << "text";
        QTest::newRow("empty") << "empty";
        QTest::newRow("other type") << "other";
        // A type that is present with zero bytes counts as no picture, unlike damaged data, which
        // is reported in a message box.
        QTest::newRow("empty image/png") << "emptypng";
    }
    void clipboardWithoutPictureChangesNothing()
    {
        QFETCH(QString, content);
        if (content == "empty")
            QGuiApplication::clipboard()->clear();
        else if (content == "other")
            SetClipboard({{"application/x-something", "data"}});
        else if (content == "emptypng")
            SetClipboard({{"image/png", QByteArray()}});
        TF_Main w({WritePicture(dir, "kept.png", PatternImage(30, 20))});
        w.BMPSize(ZoomRatioOf(150));
        // Taken after zooming, so the size to be kept is that of the zoomed window.
        const TState before = StateOf(w);
        PressKey(w, Qt::Key_V);
        CheckUnchanged(w, before);
        // TState does not record the zoom, so it is checked separately.
        QVERIFY(w.P_Image->Stretch());

        TF_Main empty;
        empty.show();
        QVERIFY(QTest::qWaitForWindowExposed(&empty));
        // The window is already exposed here, so a size change caused by showing it is not
        // mistaken for an effect of the paste.
        const TState nothing = StateOf(empty);
        PressKey(empty, Qt::Key_V);
        CheckUnchanged(empty, nothing);
    }

    void brokenPictureIsReportedAndChangesNothing()
    {
        // The data starts with the correct PNG signature, but no valid chunk follows, so it looks
        // like a PNG and fails only in decoding.
        SetClipboard({{"image/png", "\x89PNG\r\n\x1a\n and then nothing"}});
        TF_Main w({WritePicture(dir, "stays.png", PatternImage(12, 12))});
        const TState before = StateOf(w);
        // Must be set up before the key press, since the box opens while the paste is being
        // handled.
        auto box = ExpectMessageBox();
        PressKey(w, Qt::Key_V);
        QVERIFY(box->Shown);
        QCOMPARE(box->Title, QStringLiteral("CVN-PNG Viewer"));
        QCOMPARE(box->Icon, QMessageBox::Critical);
        CheckUnchanged(w, before);
    }

    void brokenPngFallsBackToBmp()
    {
        const QImage picture = PatternImage(14, 6);
        // The PNG entry lacks even the signature, so the picture can only come from the BMP entry
        // offered beside it.
        SetClipboard({{"image/png", "not a png"}, {"image/bmp", Encoded(picture, "BMP")}});
        TF_Main w;
        PressKey(w, Qt::Key_V);
        CheckPasted(w, picture, false);
    }

    // A pasted picture can be zoomed, inspected and saved like a loaded BMP
    // picture; the folder keys have no folder to browse.
    void pastedPictureBehavesLikeLoadedBmp()
    {
        const QImage picture = PatternImage(40, 25);
        QGuiApplication::clipboard()->setImage(picture);
        TF_Main w;
        PressKey(w, Qt::Key_V);
        CheckPasted(w, picture, false);

        QCOMPARE(GraphicsInfoLines(w.P_Image->Graphic(), ImageExt),
                 QStringList({"Width : 40", "Height : 25", "Palette : 0"}));
        bool infoShown = false;
        // The handler closes the dialog itself; a modal dialog left open would keep the trigger
        // from returning.
        OnNextModal<QDialog>([&](QDialog* d) { infoShown = true; d->close(); });
        w.M_GetGraphicsInfo->trigger();
        QVERIFY(infoShown);

        w.BMPSize(ZoomRatioOf(200));
        QCOMPARE(w.P_Image->Width(), 80);
        // Twice 40 x 25 is 80 x 50, and the 4 extra pixels are not zoomed, which gives 84 x 54.
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(84, 54));
        QCOMPARE(w.windowTitle(), kCaption);

        // The name has no extension: filter 1 must add .bmp and filter 2 .png. The view is at 200
        // % here, yet the file must hold the 40 x 25 picture.
        SaveVia(w, dir.filePath("pasted"), 1);
        QVERIFY(SamePixels(QImage(dir.filePath("pasted.bmp"), "BMP"), picture));
        SaveVia(w, dir.filePath("pasted"), 2);
        QVERIFY(SamePixels(QImage(dir.filePath("pasted.png"), "PNG"), picture));

        const TState before = StateOf(w);
        // A pasted picture has no file name to start browsing from, so both commands must leave
        // the window alone.
        w.NextPictureClick();
        w.PreviousPictureClick();
        CheckUnchanged(w, before);
    }

    void loadAfterPasteNamesTheFileAgain()
    {
        QGuiApplication::clipboard()->setImage(PatternImage(9, 9));
        TF_Main w;
        w.PasteClick();
        QCOMPARE(w.windowTitle(), kCaption);
        const QString path = WritePicture(dir, "after.png", PatternImage(6, 6));
        QVERIFY(w.LoadImageFromFile(path));
        QCOMPARE(w.windowTitle(), QStringLiteral("CVN-PNG Viewer[after.png]"));
        QCOMPARE(ImageExt, std::string(".png"));
        // The paste had cleared the file name; loading must set it again, as an absolute path.
        QCOMPARE(w.FileName(), QFileInfo(path).absoluteFilePath());
    }

    // The toolkit's picture becomes a CF_DIB block of the documented layout.
    void dibFromToolkitPicture()
    {
        const TGlobalBlock opaque = DibFromImage(PatternImage(3, 2));
        QVERIFY(opaque);
        // A 40-byte header is followed by two rows of three 3-byte pixels; each row's 9 bytes are
        // padded to a multiple of four, hence 12.
        QCOMPARE(GlobalSize(opaque.get()), size_t(40 + 2 * 12));
        // The pointer is valid only until GlobalUnlock, so the header fields are compared before
        // that call.
        const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(opaque.get()));
        QCOMPARE(int(header->biBitCount), 24);
        // A positive height marks rows stored from the bottom up.
        QCOMPARE(int(header->biHeight), 2);
        QCOMPARE(int(header->biCompression), 0);
        GlobalUnlock(opaque.get());
        const TGlobalBlock translucent = DibFromImage(TranslucentImage(3, 2));
        const auto* header32 = static_cast<const BITMAPINFOHEADER*>(GlobalLock(translucent.get()));
        QCOMPARE(int(header32->biBitCount), 32);
        GlobalUnlock(translucent.get());
        // A null image must give an empty block rather than a header without pixels.
        QVERIFY(!DibFromImage(QImage()));
    }
};

// Creates the application object before the test object, as the windows and the clipboard need it.
QTEST_MAIN(ViewerClipboardTest)
#include "ViewerClipboardTest.moc"
