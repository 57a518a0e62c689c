// The information dialog on real pictures: the three BMP lines, the six PNG
// lines, comments over several lines, a picture saved by the viewer, the
// picture's own size whatever the zoom, and a fresh dialog per command.
#include <QFileDialog>
#include <QPlainTextEdit>

#include "platform/qt/AppImage.h"
#include "viewer/Info.h"
#include "ViewerTestSupport.h"

namespace {

// Runs the command and returns the lines the dialog showed.
QStringList InfoLines(TF_Main& w, QPointer<TF_GetFileInfo>* dialogSeen = nullptr)
{
    // The handler below fills these locals by reference, which works because the dialog opens and
    // closes within trigger().
    QStringList lines;
    bool shown = false;
    OnNextModal<TF_GetFileInfo>(
        [&](TF_GetFileInfo* d) {
            lines = d->Lines();
            // A QPointer lets the caller see later whether the dialog was destroyed; a plain
            // pointer could not tell.
            if (dialogSeen) *dialogSeen = d;
            // Closing the dialog lets trigger() return.
            d->close();
        },
        &shown);
    w.M_GetGraphicsInfo->trigger();
    // A marker line makes the caller's comparison fail with a readable reason instead of an empty
    // list.
    if (!shown) lines << "(no dialog)";
    return lines;
}

}  // namespace

// Each test opens a picture written into the shared temporary folder and compares the dialog's
// lines by position: 0 to 2 are width, height and palette, and for a PNG 3 and 4 are bit count and
// compression level, with the comment from 5 on. File names differ between tests because the
// folder lasts for the whole run.
class InfoDialogTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() { StartViewerUnits(); }

    void bmpGivesThreeLines()
    {
        TF_Main w({WritePicture(dir, "big.bmp", PatternImage(640, 480), "BMP")});
        QCOMPARE(InfoLines(w), QStringList({"Width : 640", "Height : 480", "Palette : 0"}));
    }

    void pngWithoutText()
    {
        TF_Main w({WritePicture(dir, "plain.png", PatternImage(100, 50))});
        // Without any text the comment line still comes, ending in the space after the colon.
        QCOMPARE(InfoLines(w), QStringList({"Width : 100", "Height : 50", "Palette : 0", "BitCount : 24",
                                            "CompressionLevel : 0", "Comment : "}));
    }

    void pngCommentContinuesOnFurtherLines()
    {
        QImage image = PatternImage(20, 10);
        image.setText("Comment", "line one\nline two");
        TF_Main w({WritePicture(dir, "text.png", image)});
        const QStringList lines = InfoLines(w);
        QCOMPARE(lines.mid(0, 5), QStringList({"Width : 20", "Height : 10", "Palette : 0", "BitCount : 24",
                                               "CompressionLevel : 0"}));
        // The keyword, marked with "$#", shares the caption's line; the text starts on the next
        // line and takes one line per "\n", so two lines of text give three entries.
        QCOMPARE(lines.mid(5), QStringList({"Comment : $#Comment", "line one", "line two"}));
    }

    void palettedPngHasStablePaletteNumber()
    {
        QImage image = PatternImage(16, 16).convertToFormat(QImage::Format_Indexed8);
        TF_Main w({WritePicture(dir, "indexed.png", image)});
        // Asked twice on the same picture, so a number that changed from one dialog to the next
        // would fail the comparison.
        const QStringList first = InfoLines(w);
        const QStringList second = InfoLines(w);
        QCOMPARE(first, second);
        // value() gives an empty string if the list is too short, so the check fails cleanly where
        // an index would assert.
        QVERIFY(first.value(2).startsWith("Palette : "));
        QVERIFY2(first.value(2) != "Palette : 0", qPrintable(first.value(2)));
    }

    void savedByViewerAndLoadedAgain()
    {
        TF_Main w({WritePicture(dir, "resave.png", PatternImage(30, 20))});
        const QString base = dir.filePath("saved");
        // The base name has no extension; the check for "saved.png" below proves that the save
        // added it for the chosen filter.
        OnNextModal<QFileDialog>([&](QFileDialog* d) { ChooseFile(d, base, 2); });
        w.M_Save->trigger();
        QVERIFY(QFile::exists(base + ".png"));
        QVERIFY(w.LoadImageFromFile(base + ".png"));
        const QStringList lines = InfoLines(w);
        // The source picture had no text, so this comment can only have been written by the save.
        QCOMPARE(lines.mid(5), QStringList({"Comment : $#Comment", "Tool With Corvane (https://corvane.example/)"}));
    }

    void ownSizeWhateverTheZoom()
    {
        TF_Main w({WritePicture(dir, "zoomed.png", PatternImage(100, 50))});
        w.BMPSize(ZoomRatioOf(200));
        // The control is now 100 * 2 = 200 wide, which proves the zoom took effect before the
        // dialog is asked for the unzoomed 100 by 50.
        QCOMPARE(w.P_Image->Width(), 200);
        const QStringList lines = InfoLines(w);
        QCOMPARE(lines.mid(0, 2), QStringList({"Width : 100", "Height : 50"}));
    }

    void eachCommandShowsAFreshDialog()
    {
        TF_Main w({WritePicture(dir, "twice.bmp", PatternImage(8, 4), "BMP")});
        QPointer<TF_GetFileInfo> first, second;
        const QStringList a = InfoLines(w, &first);
        // Waits for the first dialog to be destroyed before the second command, so the second
        // cannot be the first one reused.
        QTRY_VERIFY(first.isNull());  // released once closed
        const QStringList b = InfoLines(w, &second);
        QCOMPARE(a, QStringList({"Width : 8", "Height : 4", "Palette : 0"}));
        QCOMPARE(b, a);
    }

    void noPictureGivesError()
    {
        // A null graphic is accepted and answered with a single line.
        QCOMPARE(GraphicsInfoLines(nullptr, ""), QStringList({"Error"}));
    }
};

QTEST_MAIN(InfoDialogTest)
#include "InfoDialogTest.moc"
