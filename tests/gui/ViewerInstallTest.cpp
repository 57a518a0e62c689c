// A staged install puts the programs, their manual pages, the converter's
// bash completion, the desktop entry, the icons and the AppStream metadata
// where a desktop and a software centre look for them, and the entry and the
// metadata pass their validators.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Runs cmake --install on the build tree into a temporary directory and then reads everything back
// from there. The steps depend on their order: a failed install ends the test at once, then come
// programs, manual pages and icons, then the text of the desktop entry and the metadata. The
// external validators run last, because a missing tool skips whatever follows it. validationErrors
// turns one validator run into a string, where empty means success and anything else becomes the
// failure message.
class ViewerInstallTest : public QObject {
    Q_OBJECT
    QTemporaryDir stage;

private slots:
    void stagedInstall()
    {
        QVERIFY(stage.isValid());
        // absoluteFilePath does not clean the path, so it ends in "/.." and the file system
        // resolves it to the parent of the program directory.
        const QString buildDir = QDir(QStringLiteral(LUMET_BIN_DIR)).absoluteFilePath("..");
        QProcess install;
        // --prefix replaces the configured install prefix, so relative destinations land below the
        // stage directory.
        install.start("cmake", {"--install", buildDir, "--prefix", stage.path()});
        // False on a timeout after two minutes and also when cmake cannot be started at all.
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());

        for (const char* program : {"bin/lumet", "bin/lumet-convert"})
            QVERIFY2(QFileInfo(stage.filePath(program)).isExecutable(), program);
        // size() is 0 for a missing file, so this one check covers both absence and emptiness.
        for (const char* file : {"share/man/man1/lumet.1", "share/man/man1/lumet-convert.1",
                                 "share/bash-completion/completions/lumet-convert"})
            QVERIFY2(QFileInfo(stage.filePath(file)).size() > 0, file);
        for (int size : {16, 32}) {
            const QString icon = stage.filePath(QString("share/icons/hicolor/%1x%1/apps/lumet.png").arg(size));
            // The image is null if the file is missing or cannot be decoded; the size check then
            // catches an icon filed under the wrong size.
            QImage image(icon);
            QVERIFY2(!image.isNull(), qPrintable(icon));
            QCOMPARE(image.size(), QSize(size, size));
        }

        const QString desktop = stage.filePath("share/applications/example.corvane.lumet.desktop");
        QVERIFY(QFile::exists(desktop));
        QFile file(desktop);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(file.readAll());
        for (const char* line : {"Name=CVN-PNG Viewer", "MimeType=image/png;image/bmp;image/x-bmp;",
                                 "Categories=Qt;Graphics;Viewer;", "Exec=lumet %f", "Icon=lumet",
                                 "Comment[ja]=PNGファイルを簡単に見ることが出来ます"})
            QVERIFY2(text.contains(QString::fromUtf8(line)), line);

        // The metadata names the desktop entry it belongs to and what it provides.
        const QString metainfo = stage.filePath("share/metainfo/example.corvane.lumet.metainfo.xml");
        QFile meta(metainfo);
        QVERIFY2(meta.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(metainfo));
        const QString xml = QString::fromUtf8(meta.readAll());
        for (const char* element : {"<id>example.corvane.lumet</id>",
                                    "<launchable type=\"desktop-id\">example.corvane.lumet.desktop</launchable>",
                                    "<binary>lumet</binary>", "<binary>lumet-convert</binary>",
                                    "<mediatype>image/png</mediatype>", "<mediatype>image/bmp</mediatype>",
                                    "<content_rating type=\"oars-1.1\"/>"})
            QVERIFY2(xml.contains(QString::fromUtf8(element)), element);

        const QString desktopValidator = QStandardPaths::findExecutable("desktop-file-validate");
        const QString metainfoValidator = QStandardPaths::findExecutable("appstreamcli");
        // QSKIP leaves the function, so neither validator runs unless both are found.
        if (desktopValidator.isEmpty() || metainfoValidator.isEmpty())
            QSKIP("desktop-file-validate or appstreamcli is not installed (Debian packages desktop-file-utils, appstream)");
        const QString desktopErrors = validationErrors(desktopValidator, {desktop});
        QVERIFY2(desktopErrors.isEmpty(), qPrintable(desktopErrors));
        // --no-net keeps the result independent of the network.
        const QString metainfoErrors = validationErrors(metainfoValidator, {"validate", "--no-net", metainfo});
        QVERIFY2(metainfoErrors.isEmpty(), qPrintable(metainfoErrors));
    }

private:
    // What a validator says against a file: empty when it exits 0 without an error.
    static QString validationErrors(const QString& validator, const QStringList& arguments)
    {
        QProcess validate;
        validate.start(validator, arguments);
        if (!validate.waitForFinished(30000)) return validator + " did not finish";
        const QByteArray output = validate.readAllStandardOutput() + validate.readAllStandardError();
        // Either stream may carry the message. The search is case-sensitive and fails a run that
        // printed "error" yet exited with 0.
        if (validate.exitCode() != 0 || output.contains("error")) return QString::fromUtf8(output);
        return {};
    }
};

QTEST_GUILESS_MAIN(ViewerInstallTest)
#include "ViewerInstallTest.moc"
