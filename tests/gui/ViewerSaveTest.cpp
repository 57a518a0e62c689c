// Saving through the dialog: the filter entry alone decides the format, the
// extension is always appended, a PNG carries exactly one comment chunk, and
// the picture is written at its own size whatever the zoom.
#include <QFileDialog>
#include <QtEndian>

#include "platform/qt/AppImage.h"
#include "ViewerTestSupport.h"

namespace {

// The handler is armed before the menu item is triggered, because the trigger does not return
// until the dialog has closed. filterIndex counts from 1: the tests pass 1 for the BMP entry and 2
// for PNG. A failed QVERIFY here leaves only this helper, so the calling test runs on to its own
// checks.
void SaveVia(TF_Main& w, const QString& name, int filterIndex)
{
    bool shown = false;
    OnNextModal<QFileDialog>(
        [&](QFileDialog* d) { ChooseFile(d, name, filterIndex); },
        &shown);
    w.M_Save->trigger();
    QVERIFY(shown);
}

// The text chunks of a PNG file: keyword and text of each tEXt chunk.
QList<QPair<QByteArray, QByteArray>> TextChunks(const QString& path)
{
    QFile f(path);
    QList<QPair<QByteArray, QByteArray>> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    const QByteArray data = f.readAll();
    // Skips the 8-byte PNG signature; the first chunk header starts right after it.
    qsizetype pos = 8;
    // A chunk takes at least 12 bytes: length, type and CRC of 4 bytes each. A shorter rest ends
    // the walk.
    while (pos + 12 <= data.size()) {
        const quint32 length = qFromBigEndian<quint32>(data.constData() + pos);
        const QByteArray type = data.mid(pos + 4, 4);
        const QByteArray body = data.mid(pos + 8, length);
        // Compressed and international text is listed as well, so a comment written in either form
        // would still raise the count.
        if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
            const qsizetype zero = body.indexOf('\0');
            // A zero byte ends the keyword. The chunk type is put in front of it, giving
            // "tEXt:Comment", so one comparison checks both.
            out << qMakePair(type + ":" + body.left(zero), body.mid(zero + 1));
        }
        // For example, the 13-byte IHDR at 8 leads to the next chunk at 8 + 12 + 13 = 33.
        pos += 12 + length;
    }
    return out;
}

bool SamePixels(const QImage& a, const QImage& b)
{
    // Also keeps pixel() within both pictures. A file that failed to load has size 0 x 0 and is
    // rejected here.
    if (a.size() != b.size()) return false;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if (x.pixel(col, row) != y.pixel(col, row)) return false;
    return true;
}

}  // namespace

class ViewerSaveTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() { StartViewerUnits(); }

    void pngWithTextSavedAsPngAndBmp()
    {
        QImage source = PatternImage(37, 23);
        // Qt writes these as text chunks of the source file; the count of one below shows that
        // neither reaches the saved file.
        source.setText("Title", "Sea");
        source.setText("Author", "Me");
        const QString path = WritePicture(dir, "source.png", source);
        TF_Main w({path});
        QCOMPARE(w.windowTitle(), QStringLiteral("CVN-PNG Viewer[source.png]"));
        // At 300 % a save of the zoomed view would be 111 x 69 and fail the comparison with the 37
        // x 23 source.
        w.BMPSize(ZoomRatioOf(300));

        // "a.png" with the PNG entry becomes a.png.png.
        SaveVia(w, dir.filePath("a.png"), 2);
        QVERIFY(!QFile::exists(dir.filePath("a.png")));
        const QString png = dir.filePath("a.png.png");
        QVERIFY(QFile::exists(png));
        const auto chunks = TextChunks(png);
        QCOMPARE(chunks.size(), 1);
        QCOMPARE(chunks.first().first, QByteArray("tEXt:Comment"));
        QCOMPARE(chunks.first().second, QByteArray("Tool With Corvane (https://corvane.example/)"));
        QVERIFY(SamePixels(QImage(png), source));

        // "b" with the BMP entry becomes b.bmp, at the picture's own size.
        SaveVia(w, dir.filePath("b"), 1);
        const QString bmp = dir.filePath("b.bmp");
        QVERIFY(QFile::exists(bmp));
        QVERIFY(SamePixels(QImage(bmp, "BMP"), source));
    }

    void bmpSavedAsPng()
    {
        const QImage source = PatternImage(16, 9);
        TF_Main w({WritePicture(dir, "from.bmp", source, "BMP")});
        QCOMPARE(ImageExt, std::string(".bmp"));
        // Both saves use the name "to"; the appended extension keeps the results apart.
        SaveVia(w, dir.filePath("to"), 2);
        QVERIFY(SamePixels(QImage(dir.filePath("to.png")), source));
        SaveVia(w, dir.filePath("to"), 1);
        QVERIFY(SamePixels(QImage(dir.filePath("to.bmp"), "BMP"), source));
    }

    void cancelledDialogWritesNothing()
    {
        TF_Main w({WritePicture(dir, "keep.png", PatternImage(5, 5))});
        // The folder is shared by the tests of this class, so the count is compared with the one
        // just before, not with a fixed number.
        const int before = QDir(dir.path()).entryList(QDir::Files).size();
        OnNextModal<QFileDialog>([](QFileDialog* d) { static_cast<QDialog*>(d)->reject(); });
        w.M_Save->trigger();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), before);
    }

    void loadedPictureIsDrawn()
    {
        const QImage source = PatternImage(24, 12);
        TF_Main w({WritePicture(dir, "drawn.png", source)});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QImage shown = w.P_Image->grab().toImage();
        QVERIFY(SamePixels(shown, source));
        // Zoomed to 200 %: every picture pixel covers 2 x 2 view pixels.
        w.BMPSize(ZoomRatioOf(200));
        const QImage zoomed = w.P_Image->grab().toImage();
        QCOMPARE(zoomed.size(), QSize(48, 24));
        // scaled() repeats the nearest pixel by default, so the enlarged source can be compared
        // exactly.
        QVERIFY(SamePixels(zoomed, source.scaled(48, 24)));
    }
};

QTEST_MAIN(ViewerSaveTest)
#include "ViewerSaveTest.moc"
