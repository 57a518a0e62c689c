// A staged install puts the programs, their manual pages, the converter's
// bash completion, the desktop entry and the icons where a desktop looks for
// them, and the desktop entry passes desktop-file-validate.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class ViewerInstallTest : public QObject {
    Q_OBJECT
    QTemporaryDir stage;

private slots:
    void stagedInstall()
    {
        QVERIFY(stage.isValid());
        const QString buildDir = QDir(QStringLiteral(LUMET_BIN_DIR)).absoluteFilePath("..");
        QProcess install;
        install.start("cmake", {"--install", buildDir, "--prefix", stage.path()});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());

        const QString bin = stage.filePath("bin/lumet");
        QVERIFY(QFileInfo(bin).isExecutable());
        QVERIFY(QFileInfo(stage.filePath("bin/lumet-convert")).isExecutable());
        for (const char* file : {"share/man/man1/lumet.1", "share/man/man1/lumet-convert.1",
                                 "share/bash-completion/completions/lumet-convert"})
            QVERIFY2(QFileInfo(stage.filePath(file)).size() > 0, file);
        for (int size : {16, 32}) {
            const QString icon = stage.filePath(QString("share/icons/hicolor/%1x%1/apps/lumet.png").arg(size));
            QImage image(icon);
            QVERIFY2(!image.isNull(), qPrintable(icon));
            QCOMPARE(image.size(), QSize(size, size));
        }

        const QString desktop = stage.filePath("share/applications/lumet.desktop");
        QVERIFY(QFile::exists(desktop));
        QFile file(desktop);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(file.readAll());
        for (const char* line : {"Name=CVN-PNG Viewer", "MimeType=image/png;image/bmp;image/x-bmp;",
                                 "Categories=Qt;Graphics;Viewer;", "Exec=lumet %f", "Icon=lumet",
                                 "Comment[ja]=PNGファイルを簡単に見ることが出来ます"})
            QVERIFY2(text.contains(QString::fromUtf8(line)), line);

        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        if (validator.isEmpty()) QSKIP("desktop-file-validate is not installed (Debian package desktop-file-utils)");
        QProcess validate;
        validate.start(validator, {desktop});
        QVERIFY(validate.waitForFinished(30000));
        const QByteArray output = validate.readAllStandardOutput() + validate.readAllStandardError();
        QVERIFY2(validate.exitCode() == 0, output.constData());
        QVERIFY2(!output.contains("error"), output.constData());
    }
};

QTEST_GUILESS_MAIN(ViewerInstallTest)
#include "ViewerInstallTest.moc"
