// The open and save dialogs read in Japanese on a machine whose locale is
// C.UTF-8 (set here before the application starts): column captions, folder
// and file types, sizes and dates; and at their first size every column, label
// and button is shown whole.
#include <QComboBox>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTreeView>

#include "platform/qt/AppControls.h"
#include "ViewerTestSupport.h"

namespace {

struct TRow {
    QString Name, Size, Type, Time;
};

struct TDialogSeen {
    QStringList Captions;
    QList<TRow> Rows;
    QStringList Cut;  // what was not shown whole
    QSize Size;
    bool Shown = false;
};

QString Write(const QTemporaryDir& dir, const QString& name, int bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write(QByteArray(bytes, 'x'));
    return file.fileName();
}

// Waits until the dialog lists `rows` entries, then reads its list, its
// captions and what of it is cut, and cancels it.
void ReadDialog(QFileDialog* dialog, int rows, TDialogSeen* seen)
{
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!tree) {
        seen->Cut << "no list";
        static_cast<QDialog*>(dialog)->reject();
        return;
    }
    QAbstractItemModel* model = tree->model();
    QElapsedTimer waited;
    waited.start();
    // The folder is read in the background; sizes and dates come a little
    // after the names.
    auto complete = [&] {
        if (model->rowCount(tree->rootIndex()) != rows) return false;
        for (int r = 0; r < rows; ++r)
            if (model->index(r, 3, tree->rootIndex()).data().toString().isEmpty()) return false;
        return true;
    };
    while (!complete() && waited.elapsed() < 10000) QTest::qWait(20);
    if (!complete()) seen->Cut << QStringLiteral("the list did not come as expected");
    QTest::qWait(100);

    for (int c = 0; c < 4; ++c) seen->Captions << model->headerData(c, Qt::Horizontal).toString();
    for (int r = 0; r < model->rowCount(tree->rootIndex()); ++r) {
        auto text = [&](int c) { return model->index(r, c, tree->rootIndex()).data().toString(); };
        seen->Rows << TRow{text(0), text(1), text(2), text(3)};
    }

    // Every column as wide as its widest cell and its caption ask.
    QHeaderView* header = tree->header();
    for (int c = 0; c < 4; ++c) {
        const int wanted = qMax(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(c), header->sectionSizeHint(c));
        if (header->sectionSize(c) < wanted)
            seen->Cut << QStringLiteral("column %1: %2 < %3").arg(c).arg(header->sectionSize(c)).arg(wanted);
    }
    if (tree->horizontalScrollBar()->isVisible()) seen->Cut << "the list scrolls sideways";
    // Labels and buttons at least as wide as their text asks.
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->isVisible() && label->width() < label->minimumSizeHint().width())
            seen->Cut << QStringLiteral("label ") + label->text();
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->isVisible() && button->width() < button->minimumSizeHint().width())
            seen->Cut << QStringLiteral("button ") + button->text();
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    if (types && types->width() < types->minimumSizeHint().width()) seen->Cut << "file type box";
    if (!QGuiApplication::primaryScreen()->availableGeometry().contains(dialog->frameGeometry()))
        seen->Cut << "the dialog reaches past the screen";
    seen->Size = dialog->size();
    seen->Shown = true;
    static_cast<QDialog*>(dialog)->reject();
}

const QRegularExpression kJapaneseDate(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{1,2}:\\d{2}$"));

}  // namespace

class FileDialogLocaleTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QTemporaryDir elsewhere;

private slots:
    void initTestCase()
    {
        StartViewerOnSizeFiles();
        // The machine's locale is C here: whatever is Japanese comes from the
        // program.
        QCOMPARE(QLocale::system().language(), QLocale::C);
        QCOMPARE(QLocale().language(), QLocale::Japanese);
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("アルバム")));
        Write(dir, QStringLiteral("写真 2.png"), 609);
        Write(dir, QStringLiteral("写真 10.bmp"), 1536);
        Write(dir, QStringLiteral("a picture with a longer name.png"), 12345);
    }

    void dialogsReadJapanese_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("type");
        QTest::newRow("open (PNG and BMP files)") << false << QStringLiteral("写真 2.png") << QStringLiteral("609 バイト")
                                          << QStringLiteral("PNG 画像");
        QTest::newRow("save (BMP files)") << true << QStringLiteral("写真 10.bmp")
                                          << TJapaneseFileColumns::SizeText(1536) << QStringLiteral("BMP 画像");
    }
    void dialogsReadJapanese()
    {
        QFETCH(bool, save);
        QFETCH(QString, file);
        QFETCH(QString, size);
        QFETCH(QString, type);
        TF_Main w({SizeFile(elsewhere, "shown.png", 20, 10)});
        w.show();
        TFileDialog& dialog = save ? w.SaveDlg : w.OpenDlg;
        dialog.InitialDir = dir.path();
        TDialogSeen seen;
        // The open dialog lists the folder, the two PNG files and the BMP
        // file (its first filter takes both kinds), the save dialog the
        // folder and the BMP file.
        OnNextModal<QFileDialog>([&](QFileDialog* d) { ReadDialog(d, save ? 2 : 4, &seen); });
        (save ? w.M_Save : w.M_Open)->trigger();
        QVERIFY(seen.Shown);

        for (const QString& caption : seen.Captions) {
            QVERIFY2(!caption.isEmpty(), "a column without caption");
            QVERIFY2(!QRegularExpression(QStringLiteral("[A-Za-z]")).match(caption).hasMatch(), qPrintable(caption));
        }
        // The rows come in whatever order the dialog last sorted by.
        QList<TRow> rows = seen.Rows;
        QVERIFY(rows.size() >= 2);
        const auto isFolder = [](const TRow& row) { return row.Name == QStringLiteral("アルバム"); };
        const auto at = std::find_if(rows.begin(), rows.end(), isFolder);
        QVERIFY2(at != rows.end(), "the folder is not listed");
        const TRow folder = *at;
        rows.erase(at);
        QCOMPARE(folder.Type, QStringLiteral("フォルダー"));
        QCOMPARE(folder.Size, QString());
        QVERIFY2(kJapaneseDate.match(folder.Time).hasMatch(), qPrintable(folder.Time));
        bool found = false;
        for (const TRow& row : rows) {
            QVERIFY2(kJapaneseDate.match(row.Time).hasMatch(), qPrintable(row.Time));
            if (row.Name != file) continue;
            found = true;
            QCOMPARE(row.Size, size);
            QCOMPARE(row.Type, type);
            const QDateTime modified = QFileInfo(dir.filePath(file)).lastModified();
            QCOMPARE(row.Time, QLocale(QLocale::Japanese, QLocale::Japan).toString(modified, QLocale::ShortFormat));
        }
        QVERIFY2(found, qPrintable(file));
        QVERIFY2(seen.Cut.isEmpty(), qPrintable(seen.Cut.join(QStringLiteral("; "))));
    }

    void sizesInJapanese()
    {
        QCOMPARE(TJapaneseFileColumns::SizeText(0), QStringLiteral("0 バイト"));
        QCOMPARE(TJapaneseFileColumns::SizeText(609), QStringLiteral("609 バイト"));
        QVERIFY(TJapaneseFileColumns::SizeText(1536).endsWith(QStringLiteral(" KB")));
        QVERIFY(TJapaneseFileColumns::SizeText(5 * 1024 * 1024).endsWith(QStringLiteral(" MB")));
        QCOMPARE(TJapaneseFileColumns::TimeText(QDateTime(QDate(2024, 3, 9), QTime(7, 5))),
                 QStringLiteral("2024/03/09 7:05"));
    }
};

int main(int argc, char** argv)
{
    // The machine's locale, as the issue found it.
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    qunsetenv("LANGUAGE");
    QApplication app(argc, argv);
    FileDialogLocaleTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "FileDialogLocaleTest.moc"
