// Loading and drawing a thousand pictures in a row through the viewer's image
// control (the picture registry picks the reader by extension, the control
// paints the graphic) must not leave memory, sections or device objects
// behind; neither must the loads that fail.
#include <QDir>
#include <QTest>

#include <fstream>
#include <string>
#include <vector>

#include "imagecore/GLOwner.h"
#include "platform/Exceptions.h"
#include "platform/qt/AppImage.h"
#include "png/VxPNG.h"
#include "tests/MemoryProbe.h"

namespace {

size_t HeapInUse() { return memprobe::MallocInUse(); }

using memprobe::VmSizeKb;

} // namespace

class LeakTest : public QObject {
    Q_OBJECT

    std::vector<std::string> FFiles;
    int FLoaded = 0;
    int FFailed = 0;

    // Loads Count pictures in a row into one image control and paints each,
    // at its own size or stretched to twice its size in turn.
    void LoadAndDraw(TImage& image, int count)
    {
        for (int i = 0; i < count; ++i) {
            const std::string& f = FFiles[size_t(i) % FFiles.size()];
            try {
                image.LoadFromFile(f);
                ++FLoaded;
            } catch (const Exception&) {
                ++FFailed;
            }
            bool stretch = i % 2 == 1;
            image.SetStretch(stretch);
            if (stretch && image.Graphic()) {
                image.SetWidth(image.Graphic()->Width() * 2);
                image.SetHeight(image.Graphic()->Height() * 2);
            }
            QPixmap shot = image.grab();
            QVERIFY(!shot.isNull());
        }
    }

private slots:
    void initTestCase()
    {
        RegisterPNGGraphic();
        InitPaletteDevice();
        QDir root(QStringLiteral(LUMET_TESTDATA));
        for (const char* sub : {"pngsuite", "bmpsuite/g", "bmpsuite/q", "bmpsuite/b"}) {
            QDir d(root.filePath(QString::fromLatin1(sub)));
            for (const QString& name : d.entryList({"*.png", "*.bmp"}, QDir::Files, QDir::Name))
                FFiles.push_back(d.filePath(name).toStdString());
        }
        QVERIFY2(FFiles.size() > 100, "shared test data not found");
    }

    void thousandLoadsAndDrawsLeaveNothingBehind()
    {
        TImage image;
        image.SetAutoSize(true);
        image.resize(64, 64);
        // One pass over every file first, so that Qt's caches and the
        // allocator's pools have settled.
        LoadAndDraw(image, int(FFiles.size()));
        FLoaded = FFailed = 0;

        const size_t heapBefore = HeapInUse();
        const long vmBefore = VmSizeKb();
        LoadAndDraw(image, 1000);
        const size_t heapAfter = HeapInUse();
        const long vmAfter = VmSizeKb();

        QVERIFY2(FLoaded > 500, "most of the suites' pictures should load");
        QVERIFY2(FFailed > 0, "the broken files of the suites should fail");
        // A leaked header block per picture alone would add 1.5 MB, a
        // leaked pixel section 4 MB of address space.
        const size_t heapGrowth = heapAfter > heapBefore ? heapAfter - heapBefore : 0;
        QVERIFY2(heapGrowth < 512 * 1024, qPrintable(QString("heap grew by %1 bytes").arg(heapGrowth)));
        QVERIFY2(vmAfter - vmBefore < 2048, qPrintable(QString("address space grew by %1 KiB").arg(vmAfter - vmBefore)));
    }
};

QTEST_MAIN(LeakTest)
#include "LeakTest.moc"
