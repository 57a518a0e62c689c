// Keyboard conventions of the main window: Shift+F10 opens the popup menu
// where the Menu key opens it, F10 alone does not, and the keys beyond the
// menu add no menu entries.
#include <QMenu>
#include <QScrollArea>
#include <QWindow>

#include "platform/qt/AppImage.h"
#include "ViewerTestSupport.h"

namespace {

// Where the popup menu came up after the action, or a null point.
QPoint PopupAfter(TF_Main& w, const std::function<void()>& action)
{
    // The clock starts after the action returns, so the two seconds cover only the wait. Each
    // qWait runs the event loop, which lets a popup opened by a queued event appear.
    action();
    QElapsedTimer waited;
    waited.start();
    while (!w.Popup->isVisible() && waited.elapsed() < 2000) QTest::qWait(10);
    // QPoint() is (0, 0), for which isNull() is true; the callers read that as "no popup".
    if (!w.Popup->isVisible()) return QPoint();
    const QPoint where = w.Popup->pos();
    // The popup must be gone before the next call, or that call would find it visible and return
    // the old position.
    w.Popup->hide();
    QTest::qWait(20);
    return where;
}

// What the Menu key does: the platform sends the window a keyboard
// context-menu event.
void PressMenuKey(TF_Main& w)
{
    // The event carries no usable position, so the place has to be worked out by whoever handles
    // it. windowHandle() is null until the window has been created, so Activate has to come first.
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QCoreApplication::sendEvent(w.windowHandle(), &event);
}

// A failed QVERIFY marks the test as failed but returns only from this helper; the caller carries
// on.
void Activate(TF_Main& w)
{
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

}  // namespace

class ViewerKeysTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() { StartViewerOnSizeFiles(); }

    void shiftF10OpensPopupAsMenuKeyDoes_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("window") << "window";
        QTest::newRow("scroll box") << "scrollbox";
    }
    void shiftF10OpensPopupAsMenuKeyDoes()
    {
        QFETCH(QString, focus);
        TF_Main w({SizeFile(dir, "keys.png", 200, 120)});
        w.move(50, 60);
        Activate(w);
        if (focus == "scrollbox") {
            w.ScrollBox->setFocusPolicy(Qt::StrongFocus);
            w.ScrollBox->setFocus();
        }
        const QPoint byMenuKey = PopupAfter(w, [&] { PressMenuKey(w); });
        QVERIFY2(!byMenuKey.isNull(), "the Menu key opened no popup");
        // The first popup may have taken activation and focus, so both are restored; the two
        // positions are comparable only from the same starting state.
        Activate(w);
        if (focus == "scrollbox") w.ScrollBox->setFocus();
        const QPoint byShiftF10 = PopupAfter(w, [&] { QTest::keyClick(&w, Qt::Key_F10, Qt::ShiftModifier); });
        QVERIFY2(!byShiftF10.isNull(), "Shift+F10 opened no popup");
        QCOMPARE(byShiftF10, byMenuKey);
        // Over the window, not wherever the mouse happens to be.
        QVERIFY(w.frameGeometry().contains(byShiftF10));
    }

    void shiftF10WorksWithoutPicture()
    {
        TF_Main w;
        Activate(w);
        const QPoint at = PopupAfter(w, [&] { QTest::keyClick(&w, Qt::Key_F10, Qt::ShiftModifier); });
        QVERIFY(!at.isNull());
    }

    void f10AloneOpensNothing()
    {
        TF_Main w;
        Activate(w);
        QTest::keyClick(&w, Qt::Key_F10);
        // An absence can only be observed over time: the wait gives a popup opened late the chance
        // to show itself.
        QTest::qWait(100);
        QVERIFY(!w.Popup->isVisible());
    }

    void keysBeyondTheMenuAreNotMenuEntries()
    {
        TF_Main w;
        QList<QAction*> inMenus;
        // The lambda calls itself through the captured variable, which is why it needs a named
        // std::function. It collects submenu entries at any depth.
        std::function<void(QMenu*)> walk = [&](QMenu* menu) {
            for (QAction* a : menu->actions()) {
                inMenus << a;
                if (a->menu()) walk(a->menu());
            }
        };
        walk(w.Popup);
        // The keys must be missing from the menus but present among the window's own actions,
        // since an action's shortcut works only if the action is attached to a widget.
        for (QAction* key : {w.A_Copy, w.A_Paste, w.A_Next, w.A_Previous, w.A_PopupKey}) {
            QVERIFY(key);
            QVERIFY2(!inMenus.contains(key), qPrintable(key->objectName()));
            QVERIFY2(w.actions().contains(key), qPrintable(key->objectName()));
        }
        // Whole lists are compared, so an extra shortcut or a changed order fails too; the first
        // one is what shortcut() returns.
        QCOMPARE(w.A_Copy->shortcuts(), QList<QKeySequence>({QKeySequence("Ctrl+C")}));
        QCOMPARE(w.A_Paste->shortcuts(), QList<QKeySequence>({QKeySequence("Ctrl+V")}));
        QCOMPARE(w.A_Next->shortcuts(), QList<QKeySequence>({QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_PageDown)}));
        QCOMPARE(w.A_Previous->shortcuts(),
                 QList<QKeySequence>({QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::Key_PageUp)}));
        QCOMPARE(w.A_PopupKey->shortcuts(), QList<QKeySequence>({QKeySequence("Shift+F10")}));
    }
};

QTEST_MAIN(ViewerKeysTest)
#include "ViewerKeysTest.moc"
