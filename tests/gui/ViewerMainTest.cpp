// The main window's own rules: the popup menu, caption and state, opening by
// argument, dialog and drop, the refused extension, a failed load, the window
// fit at the screen limits, shortcuts and closing. The pictures here are
// small "W H" files read by a test graphic, so that the window is checked
// apart from the codec.
#include <QFileDialog>
#include <QMimeData>
#include <QScrollArea>
#include <QUrl>

#include "platform/qt/AppImage.h"
#include "ViewerTestSupport.h"

namespace {

// One menu entry, flattened. The expected table and the real menu both use it, so they can be
// compared index by index.
struct TItem {
    QString Name;
    // "-" stands for a separator.
    QString Caption;
    QKeySequence Shortcut;
    // The action's own flag, which can be true below a disabled submenu.
    bool Enabled;
    // 0 for entries directly in the popup menu, one more for each submenu level.
    int Depth;
};

// Appends the entries in the order they are read, a submenu's contents straight after the entry
// that opens it: M_File at depth 0, then M_Open at depth 1, and M_Graphic at depth 0 again once
// M_File is finished.
void Walk(QMenu* menu, int depth, QList<TItem>& out)
{
    for (QAction* a : menu->actions()) {
        // The name is taken from the action. For a submenu that is its menuAction(), so the action
        // must carry the object name, not just the QMenu.
        out << TItem{a->objectName(), a->isSeparator() ? QStringLiteral("-") : a->text(), a->shortcut(),
                     a->isEnabled(), depth};
        if (a->menu()) Walk(a->menu(), depth + 1, out);
    }
}

}  // namespace

// Each slot builds its own TF_Main, usually on a file written into dir, and then compares title,
// view size and client size. ImageExt and ZoomPercent are read without going through a window, so
// they are state shared between windows. Handlers for message boxes and dialogs are set up before
// the call that opens them, because a modal dialog holds that call until it closes.
class ViewerMainTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        StartViewerOnSizeFiles();
        QVERIFY(dir.isValid());
    }

    void emptyWindowAndMenu()
    {
        TF_Main w;
        QCOMPARE(w.windowTitle(), QStringLiteral("CVN-PNG Viewer"));
        QCOMPARE(w.P_Image->Width(), 2);
        QCOMPARE(w.P_Image->Height(), 2);
        QVERIFY(ImageExt.empty());
        QCOMPARE(ZoomPercent, 100);
        QCOMPARE(w.size(), QSize(375, 225));
        // This frame, 2 on each side, is where the extra 4 in the expected client sizes comes
        // from.
        QCOMPARE(w.ScrollBox->frameWidth(), 2);

        // The table follows the order of Walk. M_Graphic is disabled while its entries are still
        // enabled, because disabling a submenu's action leaves the flags of the actions inside
        // untouched.
        const QList<TItem> expected = {
            {"M_File", "ファイル(&F)", {}, true, 0},
            {"M_Open", "開く(&O)", QKeySequence("Ctrl+O"), true, 1},
            {"M_Save", "名前を付けて保存(&S)", QKeySequence("Ctrl+S"), false, 1},
            {"M_Recent", "最近使ったファイル", {}, false, 1},
            {"N1", "-", {}, true, 1},
            {"M_Exit", "終了(&X)", QKeySequence("Ctrl+X"), true, 1},
            {"M_Graphic", "画像(&G)", {}, false, 0},
            {"SizeFit", "フォームを画像のサイズにする(&S)", QKeySequence("F6"), true, 1},
            {"M_GetGraphicsInfo", "画像情報の取得(&G)", QKeySequence("F7"), true, 1},
            {"M_FileSize", "拡大縮小(&S)", {}, true, 1},
            {"MI_Zoom", "倍率の指定", QKeySequence("F8"), true, 2},
            {"N4", "-", {}, true, 2},
            {"Undo1", "元に戻す(&U)", QKeySequence("F9"), true, 2},
            {"N5", "-", {}, true, 1},
            {"M_FitToWindow", "画面に合わせる", QKeySequence("F"), true, 1},
            {"M_FullScreen", "全画面表示", QKeySequence("F11"), true, 1},
            {"N6", "-", {}, true, 1},
            {"M_Checkerboard", "透明部分を市松模様で表示", {}, true, 1},
            {"M_Smooth", "縮小時になめらかに表示", {}, true, 1},
            {"M_Help", "ヘルプ(&H)", {}, true, 0},
            {"Contents", "目次(&C)", QKeySequence("F1"), true, 1},
            {"MKeyWord", "キーワード検索(&K)", {}, true, 1},
            {"N2", "-", {}, true, 1},
            {"M_About", "バージョン情報(&A)", {}, true, 1},
        };
        QList<TItem> seen;
        Walk(w.Popup, 0, seen);
        // Checked before the loop, which indexes both lists with the same i.
        QCOMPARE(seen.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const TItem& e = expected[i];
            const TItem& s = seen[i];
            QCOMPARE(s.Name, e.Name);
            QCOMPARE(s.Caption, e.Caption);
            QCOMPARE(s.Shortcut, e.Shortcut);
            QCOMPARE(s.Depth, e.Depth);
            // The message names the entry, which a bare comparison of two booleans would not.
            QVERIFY2(s.Enabled == e.Enabled, qPrintable(e.Name));
        }
    }

    void rightClickOpensPopupAnywhere()
    {
        TF_Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The picture covers part of the viewport and receives its own events, so both have to
        // lead to the popup.
        for (QWidget* target : {static_cast<QWidget*>(w.P_Image), w.ScrollBox->viewport()}) {
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(1, 1), target->mapToGlobal(QPoint(1, 1)));
            QApplication::sendEvent(target, &event);
            QTRY_VERIFY(w.Popup->isVisible());
            // Hidden again so that the second round cannot pass on the popup left by the first.
            w.Popup->hide();
        }
    }

    void argumentLoadsBeforeShow()
    {
        const QString path = SizeFile(dir, "arg.png", 120, 80);
        // Two files are passed; the title and width below show that just the first is opened.
        TF_Main w({path, SizeFile(dir, "ignored.png", 10, 10)});
        QVERIFY(!w.isVisible());
        QCOMPARE(w.windowTitle(), QStringLiteral("CVN-PNG Viewer[arg.png]"));
        QCOMPARE(ImageExt, std::string(".png"));
        QCOMPARE(w.P_Image->Width(), 120);
        // 120 x 80 plus the frame gives 124 x 84. The same size is checked again after show(),
        // which must not alter it.
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(124, 84));
        QVERIFY(w.M_Save->isEnabled());
        QVERIFY(w.M_Graphic->menuAction()->isEnabled());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(124, 84));
    }

    void argumentThatFailsLeavesEmptyWindow()
    {
        const QString bad = WriteSizeFile(dir, "broken.png", "bad");
        // Needed before the window is built, because the constructor itself loads the file and
        // reports the failure.
        auto box = ExpectMessageBox();
        TF_Main w({bad});
        QVERIFY(box->Shown);
        QCOMPARE(box->Title, QStringLiteral("CVN-PNG Viewer"));
        QCOMPARE(box->Text, QStringLiteral("Bad picture data."));
        QCOMPARE(w.windowTitle(), QStringLiteral("CVN-PNG Viewer"));
        QVERIFY(!w.M_Save->isEnabled());
    }

    void openDialogLoadsChosenFile()
    {
        const QString path = SizeFile(dir, "chosen.png", 50, 40);
        TF_Main w;
        w.show();
        QStringList filters;
        QString selectedFilter;
        // Registered before the trigger, which returns only when the dialog is done. The filters
        // are copied out here because the dialog is not available afterwards.
        OnNextModal<QFileDialog>([&](QFileDialog* d) {
            filters = d->nameFilters();
            selectedFilter = d->selectedNameFilter();
            ChooseFile(d, path);
        });
        w.M_Open->trigger();
        // Both kinds at once first, then the design's two entries.
        QCOMPARE(filters, QStringList({"画像ファイル (*.png;*.bmp) (*.png *.bmp)", "PNGファイル(*.PNG) (*.png)",
                                       "BMPファイル(*.BMP) (*.bmp)"}));
        QCOMPARE(selectedFilter, QStringLiteral("画像ファイル (*.png;*.bmp)"));
        QCOMPARE(w.windowTitle(), QStringLiteral("CVN-PNG Viewer[chosen.png]"));
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(54, 44));
    }

    // The extension is matched without regard to case and kept in lower case, with its dot.
    void extensionCase_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::newRow("PNG") << "photo.PNG" << ".png";
        QTest::newRow("Png") << "photo.Png" << ".png";
        QTest::newRow("BMP") << "photo.BMP" << ".bmp";
    }
    void extensionCase()
    {
        QFETCH(QString, name);
        QFETCH(QString, ext);
        TF_Main w;
        QVERIFY(w.LoadImageFromFile(SizeFile(dir, name, 30, 20)));
        QCOMPARE(QString::fromStdString(ImageExt), ext);
    }

    void refusedExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("jpg") << "photo.jpg";
        QTest::newRow("no extension") << "photo";
        // A dot in a folder name must not count as the file's extension: "sub.png/photo" has none.
        QTest::newRow("dot in folder") << "sub.png/photo";
    }
    void refusedExtension()
    {
        QFETCH(QString, name);
        // The folder has to exist before SizeFile can write into it for the third row.
        QDir(dir.path()).mkpath("sub.png");
        TF_Main w({SizeFile(dir, "first.bmp", 64, 32)});
        // Zooming first puts the window into a state that differs from a fresh load, so an
        // unwanted reset of the stretch flag, width or window size would show.
        w.BMPSize(ZoomRatioOf(200));
        const QSize before = w.size();
        auto box = ExpectMessageBox();
        // A refused extension is reported in a message box and as a false return value. Its title
        // differs from the one used for a failed read.
        QVERIFY(!w.LoadImageFromFile(SizeFile(dir, name, 10, 10)));
        QVERIFY(box->Shown);
        QCOMPARE(box->Title, QStringLiteral("ｴﾗｰ"));
        QCOMPARE(box->Icon, QMessageBox::Critical);
        QCOMPARE(box->Buttons, 1);
        QCOMPARE(box->Text, QStringLiteral("読み込めるファイルは拡張子が*.BMPまたは*.PNGのファイルです。"));
        QCOMPARE(w.windowTitle(), QStringLiteral("CVN-PNG Viewer[first.bmp]"));
        QCOMPARE(ImageExt, std::string(".bmp"));
        QVERIFY(w.P_Image->Stretch());
        // 64 at 200 % is 128, the zoomed width from before the refused load.
        QCOMPARE(w.P_Image->Width(), 128);
        QCOMPARE(w.size(), before);
    }

    // A failed read leaves everything as it was, the extension and the
    // stretch flag included, so that the view and the information dialog
    // keep describing the picture still shown.
    void failedLoadChangesNothing()
    {
        TF_Main w({SizeFile(dir, "kept.bmp", 64, 32)});
        w.show();
        w.BMPSize(ZoomRatioOf(300));
        const QSize before = w.size();
        // The address is kept to prove that the very same graphic object stays in place, not an
        // equal copy.
        TGraphic* shown = w.P_Image->Graphic();
        auto box = ExpectMessageBox();
        // The name has an accepted extension, so the load gets past that check and fails on the
        // contents.
        RunHandler([&] { w.LoadImageFromFile(WriteSizeFile(dir, "broken.png", "bad")); });
        QVERIFY(box->Shown);
        QCOMPARE(box->Title, QStringLiteral("CVN-PNG Viewer"));
        QCOMPARE(box->Icon, QMessageBox::Critical);
        QCOMPARE(box->Text, QStringLiteral("Bad picture data."));
        QCOMPARE(w.P_Image->Graphic(), shown);
        QCOMPARE(w.windowTitle(), QStringLiteral("CVN-PNG Viewer[kept.bmp]"));
        QCOMPARE(ImageExt, std::string(".bmp"));
        QVERIFY(w.P_Image->Stretch());
        // 64 at 300 % is still 192.
        QCOMPARE(w.P_Image->Width(), 192);
        QCOMPARE(w.size(), before);
    }

    void missingFileIsReported()
    {
        TF_Main w;
        auto box = ExpectMessageBox();
        // The extension is accepted, so the failure comes from the missing file. The wording is
        // left open below; it just must not be empty.
        RunHandler([&] { w.LoadImageFromFile(dir.filePath("none.png")); });
        QVERIFY(box->Shown);
        QCOMPARE(box->Title, QStringLiteral("CVN-PNG Viewer"));
        QVERIFY(!box->Text.isEmpty());
        QVERIFY(!w.M_Save->isEnabled());
    }

    void dropOpensFirstFileWithItsWholeName()
    {
        // A folder path well past 255 characters: the name must not be cut.
        QString deep = dir.path();
        // Six levels of 51 characters, slash included, add 306 to the base path, and
        // "/dropped.png" adds 12 more, so the whole is above 300 wherever the temporary directory
        // lies. Each folder name is 50 characters long, because file systems commonly limit a
        // single name to 255. The letters run d, e, f and repeat.
        for (int i = 0; i < 6; ++i) deep += QLatin1Char('/') + QString(50, QChar(u'd' + i % 3));
        QVERIFY(QDir().mkpath(deep));
        QTemporaryDir* base = &dir;
        Q_UNUSED(base);
        const QString first = deep + "/dropped.png";
        {
            // The inner block closes the file, which flushes it, before the window reads it.
            QFile f(first);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("70 30");
        }
        QVERIFY(first.size() > 300);
        const QString second = SizeFile(dir, "second.png", 10, 10);
        const QString third = SizeFile(dir, "third.bmp", 11, 11);

        TF_Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second), QUrl::fromLocalFile(third)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        // In a real drag the drop arrives only if the enter event was accepted. Here both are sent
        // by hand, so the acceptance needs its own check.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &drop);
        // Retried, so the load may also happen after the drop event has returned.
        QTRY_COMPARE(w.windowTitle(), QStringLiteral("CVN-PNG Viewer[dropped.png]"));
        QCOMPARE(w.P_Image->Width(), 70);
    }

    // A picture maximises the window only if both its sides reach the screen size less 24. On a
    // 1920 x 1080 screen 1896 x 1056 does, while 1895 x 1056 and 1896 x 1055 do not; nor does 5760
    // x 100, which is far too wide but low.
    void fitAtScreenLimits_data()
    {
        const QSize screen = PrimaryScreenSize();
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("screen - 24") << screen.width() - 24 << screen.height() - 24 << true;
        QTest::newRow("one less wide") << screen.width() - 25 << screen.height() - 24 << false;
        QTest::newRow("one less high") << screen.width() - 24 << screen.height() - 25 << false;
        QTest::newRow("wide, low") << screen.width() * 3 << 100 << false;
    }
    void fitAtScreenLimits()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(bool, maximized);
        TF_Main win({SizeFile(dir, "fit.png", w, h)});
        QCOMPARE(win.isMaximized(), maximized);
        // Never larger than the screen's available area.
        const QSize avail = AvailableScreenArea(&win).size();
        // The wide, low row is the one that needs the bound: its height stays 100 + 4 while its
        // width is cut to the available area.
        if (!maximized) QCOMPARE(win.ClientSizeInDevicePixels(), QSize(w + 4, h + 4).boundedTo(avail));
    }

    void sizeFitUsesZoomedViewAndNeverMaximises()
    {
        const QSize screen = PrimaryScreenSize();
        TF_Main w({SizeFile(dir, "sf.png", 100, 60)});
        // Moves the window off its fitted size, so that the command has something to correct.
        w.resize(300, 300);
        w.SizeFit->trigger();
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(104, 64));
        // A view larger than the screen: the window takes the screen's
        // available area, the scroll bars reach the rest; still no maximising.
        w.P_Image->SetStretch(true);
        // The view is enlarged directly, without a load. Both sides now exceed the limit at which
        // opening a picture would maximise the window, which shows that SizeFitClick does not
        // apply that rule.
        w.P_Image->SetWidth(screen.width() + 100);
        w.P_Image->SetHeight(screen.height() + 100);
        w.SizeFitClick();
        QVERIFY(!w.isMaximized());
        QCOMPARE(w.ClientSizeInDevicePixels(), AvailableScreenArea(&w).size());
    }

    void imageShortcutsWaitForAPicture()
    {
        TF_Main w;
        w.show();
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // F6 and F9 open no dialog, so for them an unchanged window size is the evidence that
        // nothing happened.
        const QSize before = w.size();
        // The entries under M_Graphic are enabled themselves, as the menu table shows, so their
        // shortcuts need checking apart from the disabled submenu.
        for (auto key : {QKeyCombination(Qt::Key_F6), QKeyCombination(Qt::Key_F7), QKeyCombination(Qt::Key_F8),
                         QKeyCombination(Qt::Key_F9), QKeyCombination(Qt::ControlModifier, Qt::Key_S)}) {
            QVERIFY2(!OpensModal([&] { QTest::keyClick(&w, key.key(), key.keyboardModifiers()); }),
                     qPrintable(QKeySequence(key).toString()));
        }
        QCOMPARE(w.size(), before);

        w.LoadImageFromFile(SizeFile(dir, "keys.png", 40, 30));
        // Just the keys that open a dialog are tried here; F6 is checked by its effect on the
        // window size at the end.
        for (auto key : {QKeyCombination(Qt::Key_F7), QKeyCombination(Qt::Key_F8),
                         QKeyCombination(Qt::ControlModifier, Qt::Key_S)}) {
            // Repeated in each round because the dialog before it took the activation, and the
            // shortcuts need the active window.
            QApplication::setActiveWindow(&w);
            QVERIFY(QTest::qWaitForWindowActive(&w));
            QVERIFY2(OpensModal([&] { QTest::keyClick(&w, key.key(), key.keyboardModifiers()); }, 10000),
                     qPrintable(QKeySequence(key).toString()));
        }
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.resize(300, 300);
        QTest::keyClick(&w, Qt::Key_F6);
        // 40 x 30 plus the frame, back from 300 x 300.
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(44, 34));
    }

    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("double click on picture") << "picture";
        QTest::newRow("double click on scroll box") << "scrollbox";
        QTest::newRow("exit command") << "exit";
        QTest::newRow("Ctrl+X") << "ctrlx";
    }
    void closing()
    {
        QFETCH(QString, how);
        TF_Main w({SizeFile(dir, "close.png", 40, 30)});
        // Larger than the 40 x 30 picture, so that (150, 150) falls on the empty part of the
        // scroll box while (5, 5) lies on the picture.
        w.resize(200, 200);
        w.show();
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        if (how == "picture")
            QTest::mouseDClick(w.P_Image, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        else if (how == "scrollbox")
            QTest::mouseDClick(w.ScrollBox->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
        else if (how == "exit")
            w.M_Exit->trigger();
        else
            QTest::keyClick(&w, Qt::Key_X, Qt::ControlModifier);
        // Closing may finish only after the input event has returned, hence the retry.
        QTRY_VERIFY(!w.isVisible());
    }
};

QTEST_MAIN(ViewerMainTest)
#include "ViewerMainTest.moc"
