// Browsing the shown picture's folder: Space and PageDown show the next
// picture, BackSpace and PageUp the previous one, in the natural order of a
// file manager; a file that does not load shows its error box and is passed
// over; at either end nothing changes. Each load is a load as from the open
// dialog. The pictures are small "W H" files read by a test graphic, so the
// window is checked apart from the codec.
#include "platform/qt/AppImage.h"
#include "viewer/Browse.h"
#include "ViewerTestSupport.h"

namespace {

QString Caption(const QString& name) { return QStringLiteral("CVN-PNG Viewer[%1]").arg(name); }

void Press(TF_Main& w, Qt::Key key)
{
    QApplication::setActiveWindow(&w);
    if (!QTest::qWaitForWindowActive(&w)) qWarning("the window did not become active");
    QTest::keyClick(&w, key);
}

}  // namespace

class ViewerBrowseTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString folder;

private slots:
    void initTestCase()
    {
        StartViewerOnSizeFiles();
        // In natural order: p1, p2, P3, p4 broken, p10; the rest is not
        // browsed.
        folder = dir.filePath("pictures");
        QVERIFY(QDir().mkpath(folder + "/sub.png"));
        auto write = [&](const QString& name, const QByteArray& content) {
            QFile file(folder + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        };
        write("p10.bmp", "50 40");
        write("p2.PNG", "20 10");
        write("p1.png", "10 10");
        write("P3.Bmp", "30 20");
        write("p4 broken.png", "bad");
        write("notes.txt", "1 1");
        write(".p5 hidden.png", "5 5");
        write("p6.jpg", "6 6");
    }

    void naturalOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("2 before 10") << "2.png" << "10.png" << -1;
        QTest::newRow("numbers inside names") << "photo 9.png" << "photo 10.png" << -1;
        QTest::newRow("numbers and case") << "a2.png" << "A10.png" << -1;
        QTest::newRow("case alone ignored first") << "B.png" << "a.png" << 1;
        QTest::newRow("then upper case first") << "A.png" << "a.png" << -1;
        QTest::newRow("fewer leading zeros first") << "img2.png" << "img02.png" << -1;
        QTest::newRow("leading zeros do not count") << "img002.png" << "img10.png" << -1;
        QTest::newRow("long numbers") << "x99999999999999999999.png" << "x100000000000000000000.png" << -1;
        QTest::newRow("prefix first") << "shot.png" << "shot1.png" << -1;
        QTest::newRow("full-width digits") << "写真２.png" << "写真10.png" << -1;
        QTest::newRow("equal") << "same.png" << "same.png" << 0;
    }
    void naturalOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(NaturalCompare(a, b), order);
        QCOMPARE(NaturalCompare(b, a), -order);
    }

    void folderPicturesInNaturalOrder()
    {
        QStringList names;
        for (const QString& path : FolderPictures(folder)) names << QFileInfo(path).fileName();
        QCOMPARE(names, QStringList({"p1.png", "p2.PNG", "P3.Bmp", "p4 broken.png", "p10.bmp"}));
        QVERIFY(QFileInfo(FolderPictures(folder).first()).isAbsolute());
    }

    void forwardPastBrokenFileToTheEnd()
    {
        TF_Main w({folder + "/p1.png"});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), Caption("p1.png"));

        Press(w, Qt::Key_Space);
        QCOMPARE(w.windowTitle(), Caption("p2.PNG"));
        QCOMPARE(ImageExt, std::string(".png"));
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(24, 14));

        // Zoomed, then the next picture: its own size, as a load from the
        // open dialog.
        w.BMPSize(ZoomRatioOf(300));
        Press(w, Qt::Key_PageDown);
        QCOMPARE(w.windowTitle(), Caption("P3.Bmp"));
        QCOMPARE(ImageExt, std::string(".bmp"));
        QVERIFY(!w.P_Image->Stretch());
        QCOMPARE(w.P_Image->Width(), 30);
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(34, 24));

        // The broken file shows its error box, its name above the reader's
        // message, and is passed over.
        auto box = ExpectMessageBox();
        Press(w, Qt::Key_Space);
        QVERIFY(box->Shown);
        QCOMPARE(box->Title, QStringLiteral("CVN-PNG Viewer"));
        QCOMPARE(box->Text, QStringLiteral("p4 broken.png\nBad picture data."));
        QCOMPARE(w.windowTitle(), Caption("p10.bmp"));
        QCOMPARE(w.P_Image->Width(), 50);
        QCOMPARE(w.FileName(), QDir(folder).absoluteFilePath("p10.bmp"));

        // At the end: the picture stays, no box, no wrap to the first; the
        // caption says so for a while.
        const QSize size = w.size();
        TGraphic* shown = w.P_Image->Graphic();
        QVERIFY(!OpensModal([&] { Press(w, Qt::Key_Space); }));
        QCOMPARE(w.windowTitle(), Caption("p10.bmp") + QStringLiteral(" - フォルダの最後の画像です"));
        QVERIFY(!OpensModal([&] { Press(w, Qt::Key_PageDown); }));
        QCOMPARE(w.P_Image->Graphic(), shown);
        QCOMPARE(w.size(), size);
        QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), Caption("p10.bmp"), 5000);
    }

    void backPastBrokenFileToTheStart()
    {
        TF_Main w({folder + "/p10.bmp"});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        auto box = ExpectMessageBox();
        Press(w, Qt::Key_Backspace);
        QVERIFY(box->Shown);
        QCOMPARE(box->Text, QStringLiteral("p4 broken.png\nBad picture data."));
        QCOMPARE(w.windowTitle(), Caption("P3.Bmp"));
        Press(w, Qt::Key_PageUp);
        QCOMPARE(w.windowTitle(), Caption("p2.PNG"));
        Press(w, Qt::Key_Backspace);
        QCOMPARE(w.windowTitle(), Caption("p1.png"));
        QCOMPARE(ImageExt, std::string(".png"));
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(14, 14));

        // At the start: the picture stays, and the caption says so.
        TGraphic* shown = w.P_Image->Graphic();
        QVERIFY(!OpensModal([&] { Press(w, Qt::Key_Backspace); }));
        QVERIFY(!OpensModal([&] { Press(w, Qt::Key_PageUp); }));
        QCOMPARE(w.windowTitle(), Caption("p1.png") + QStringLiteral(" - フォルダの最初の画像です"));
        QCOMPARE(w.P_Image->Graphic(), shown);
    }

    void onlyBrokenFilesAheadLeaveThePictureShown()
    {
        QTemporaryDir other;
        const QString good = SizeFile(other, "a1.png", 7, 7);
        WriteSizeFile(other, "a2.png", "bad");
        WriteSizeFile(other, "a3.bmp", "bad");
        TF_Main v({good});
        auto first = ExpectMessageBox();
        auto second = ExpectMessageBox();
        QVERIFY(!v.ShowNeighbour(1));
        QVERIFY(first->Shown);
        QVERIFY(second->Shown);
        QCOMPARE(first->Text, QStringLiteral("a2.png\nBad picture data."));
        QCOMPARE(second->Text, QStringLiteral("a3.bmp\nBad picture data."));
        QCOMPARE(v.EndNote(), QStringLiteral("フォルダの最後の画像です"));
        QCOMPARE(v.FileName(), QFileInfo(good).absoluteFilePath());
    }

    void shownFileGoneStillFindsItsPlace()
    {
        QTemporaryDir other;
        const QString a = SizeFile(other, "s1.png", 5, 5);
        const QString b = SizeFile(other, "s2.png", 6, 6);
        SizeFile(other, "s3.png", 7, 7);
        TF_Main w({b});
        QVERIFY(QFile::remove(b));
        QVERIFY(w.ShowNeighbour(1));
        QCOMPARE(w.windowTitle(), Caption("s3.png"));
        QVERIFY(w.ShowNeighbour(-1));
        QCOMPARE(w.windowTitle(), Caption("s1.png"));
        QCOMPARE(w.FileName(), QFileInfo(a).absoluteFilePath());
    }

    void homeAndEndShowTheFolderEnds()
    {
        TF_Main w({folder + "/P3.Bmp"});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Press(w, Qt::Key_End);
        QCOMPARE(w.windowTitle(), Caption("p10.bmp"));
        QCOMPARE(w.P_Image->Width(), 50);
        Press(w, Qt::Key_End);
        QCOMPARE(w.windowTitle(), Caption("p10.bmp") + QStringLiteral(" - フォルダの最後の画像です"));
        Press(w, Qt::Key_Home);
        QCOMPARE(w.windowTitle(), Caption("p1.png"));
        QCOMPARE(w.P_Image->Width(), 10);
        Press(w, Qt::Key_Home);
        QCOMPARE(w.EndNote(), QStringLiteral("フォルダの最初の画像です"));
        QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), Caption("p1.png"), 5000);
    }

    void neighboursAreReadAheadAndUsedWhenReached()
    {
        QTemporaryDir other;
        const QString a = SizeFile(other, "n1.png", 11, 11);
        const QString b = SizeFile(other, "n2.png", 12, 12);
        const QString c = SizeFile(other, "n3.png", 13, 13);
        WriteSizeFile(other, "n4.png", "bad");
        TF_Main w({b});
        QVERIFY(w.ReadAhead().Enabled());
        w.ReadAhead().WaitIdle();
        // The next, then the previous.
        QCOMPARE(w.ReadAhead().ReadLog(), (std::vector<std::string>{c.toStdString(), a.toStdString()}));
        QCOMPARE(w.ReadAhead().HeldCount(), 2u);
        // Read ahead: the file is not read again (it would not read now).
        WriteSizeFile(other, "n3.png", "bad");
        QVERIFY(w.ShowNeighbour(1));
        QCOMPARE(w.windowTitle(), Caption("n3.png"));
        QCOMPARE(w.P_Image->Width(), 13);
        SizeFile(other, "n3.png", 13, 13);

        // The broken n4 was read ahead too; its error shows only when reached.
        w.ReadAhead().WaitIdle();
        QCOMPARE(w.ReadAhead().HeldCount(), 2u);
        auto box = ExpectMessageBox();
        QVERIFY(!w.ShowNeighbour(1));
        QVERIFY(box->Shown);
        QCOMPARE(box->Text, QStringLiteral("n4.png\nBad picture data."));
        QCOMPARE(w.windowTitle(), Caption("n3.png") + QStringLiteral(" - フォルダの最後の画像です"));

        // Back the other way: n2 first. Never more than two held.
        QVERIFY(w.ShowNeighbour(-1));
        QVERIFY(w.ReadAhead().HeldCount() <= TReadAhead::MaxHeld);
        w.ReadAhead().WaitIdle();
        QCOMPARE(w.ReadAhead().ReadLog().back(), QFileInfo(other.filePath("n3.png")).absoluteFilePath().toStdString());
        QVERIFY(w.ReadAhead().HeldCount() <= TReadAhead::MaxHeld);

        // Another folder: what was held for this one is dropped.
        QVERIFY(w.LoadImageFromFile(folder + "/p2.PNG"));
        w.ReadAhead().WaitIdle();
        QVERIFY(!w.ReadAhead().Take(a.toStdString()).Found);
        QVERIFY(w.ReadAhead().Take(QDir(folder).absoluteFilePath("P3.Bmp").toStdString()).Found);
    }

    void nothingToBrowseWithoutAFile()
    {
        TF_Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!OpensModal([&] { Press(w, Qt::Key_Space); }));
        QVERIFY(!OpensModal([&] { Press(w, Qt::Key_Backspace); }));
        QCOMPARE(w.windowTitle(), QStringLiteral("CVN-PNG Viewer"));
        QVERIFY(!w.M_Save->isEnabled());
    }
};

QTEST_MAIN(ViewerBrowseTest)
#include "ViewerBrowseTest.moc"
