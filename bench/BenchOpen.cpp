// open: the viewer on 24-megapixel PNG pictures (offscreen platform). From
// making the main window on a picture to its first painted frame, against
// the decode time of the same file; and from the key for the next picture
// to that picture painted, once the neighbours have been read ahead.
// Pictures: the files or folders given (their .png files of 20 megapixels
// or more), else three 6000 x 4000 photo-like pictures (gradients, soft
// shapes and sensor-like noise, so that they compress like photographs)
// written once into a folder beside the build's programs.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QWidget>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "imagecore/GLOwner.h"
#include "platform/qt/AppApplication.h"
#include "platform/qt/AppImage.h"
#include "platform/Stream.h"
#include "png/PNGHeader.h"
#include "png/VxPNG.h"
#include "viewer/Main.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kStartAllowance = 0.150, kKeyTarget = 0.050;

// A photograph-like RGB picture: a sky-to-ground gradient, large soft
// shapes, fine texture and noise of a few levels.
bool WritePhotoLike(const fs::path& path, uint32_t seed)
{
    TVxPNG png;
    png.FInternalDIB->CreateImage(kWidth, kHeight, 24, 0, nullptr, false);
    TGLDImageData& d = *png.FInternalDIB->GetImageData();
    const double phase = seed * 0.7;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = d.TopLine - ptrdiff_t(y) * d.Stride;
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const double fx = double(x) / kWidth, fy = double(y) / kHeight;
            const double shape = 60 * std::sin(fx * 7 + phase) * std::cos(fy * 5 - phase) +
                                 25 * std::sin((fx + fy) * 40 + phase * 3);
            const double noise = double(int(seed >> 28) - 8) * 0.8;
            const double r = 90 + 110 * fy + shape + noise;
            const double g = 120 + 60 * (1 - fy) + shape * 0.8 + noise;
            const double b = 200 - 120 * fy + shape * 0.5 + noise;
            row[3 * x] = uint8_t(std::clamp(b, 0.0, 255.0));
            row[3 * x + 1] = uint8_t(std::clamp(g, 0.0, 255.0));
            row[3 * x + 2] = uint8_t(std::clamp(r, 0.0, 255.0));
        }
    }
    png.SaveToFile(path.string());
    return fs::exists(path);
}

std::vector<std::string> OpenPictures(const std::vector<std::string>& args)
{
    std::vector<std::string> files;
    for (const std::string& file : CollectPngFiles(args)) {
        // The size from the header alone: no picture is decoded to choose.
        try {
            TFileStream stream(file, fmOpenRead);
            const TPNGHeader h = PNGReadHeader(stream);
            if (int64_t(h.Width) * h.Height >= 20'000'000) files.push_back(file);
        } catch (const std::exception&) {
        }
    }
    if (!files.empty() || !args.empty()) return files;
    const fs::path dir = fs::path(LUMET_BENCH_PHOTOS).parent_path() / "bench-open";
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (int i = 1; i <= 3; ++i) {
        const fs::path file = dir / ("photo" + std::to_string(i) + ".png");
        if (!fs::exists(file)) {
            std::fprintf(stderr, "open: writing %s...\n", file.string().c_str());
            if (!WritePhotoLike(file, uint32_t(i * 7919))) continue;
        }
        files.push_back(file.string());
    }
    return files;
}

// Counts the paint events of the image control.
class TPaintWatch : public QObject {
public:
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++Paints;
        return false;
    }
};

// Handles events until the image control has painted once more.
bool WaitForPaint(TPaintWatch& watch, int before)
{
    QElapsedTimer limit;
    limit.start();
    while (watch.Paints == before && limit.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return watch.Paints > before;
}

struct TStart {
    double Wall, Cpu;
};

TStart TimeStart(const std::string& file)
{
    const double c0 = ProcessCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    TF_Main window({QString::fromStdString(file)});
    TPaintWatch watch;
    window.P_Image->installEventFilter(&watch);
    window.show();
    if (!WaitForPaint(watch, 0)) return {-1, 0};
    return {timer.nsecsElapsed() * 1e-9, ProcessCpuSeconds() - c0};
}

int RunOpen(const std::vector<std::string>& args)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "lumet-bench";
    static char* argv[] = {name, nullptr};
    TApplication app(argc, argv);
    RegisterPNGGraphic();
    StartViewerApplication(app);

    const std::vector<std::string> files = OpenPictures(args);
    if (files.size() < 2) {
        std::printf("open: needs two or more PNG pictures of 20 megapixels or more\n");
        return 1;
    }
    std::printf("open: %zu pictures, %s platform; wall ms (CPU ms of all threads), best of runs\n", files.size(),
                qPrintable(QGuiApplication::platformName()));

    // Decode alone, as the viewer loads a file.
    double decode = 0;
    for (const std::string& file : files) {
        const Timing t = BestWallOf(3, [&] {
            TVxPNG png;
            png.LoadFromFile(file);
        });
        std::printf("  decode      %-28s %8.1f (%6.1f)\n", fs::path(file).filename().c_str(), t.Wall * 1e3, t.Cpu * 1e3);
        if (file == files.front()) decode = t.Wall;
    }

    // Start to first paint: a new main window on the first picture each run.
    TStart best{1e300, 0};
    for (int run = 0; run < 4; ++run) {
        const TStart s = TimeStart(files.front());
        std::printf("  start %d     %-28s %8.1f (%6.1f)%s\n", run + 1, fs::path(files.front()).filename().c_str(),
                    s.Wall * 1e3, s.Cpu * 1e3, run == 0 ? "  first window of the process" : "");
        if (s.Wall >= 0 && s.Wall < best.Wall) best = s;
    }

    // Key to next picture shown: forward through the pictures and back, each
    // time after the neighbours have been read ahead (the user looks at a
    // picture for a moment before pressing the key).
    double worstKey = 0;
    {
        TF_Main window({QString::fromStdString(files.front())});
        TPaintWatch watch;
        window.P_Image->installEventFilter(&watch);
        window.show();
        WaitForPaint(watch, 0);
        const int steps = int(files.size()) - 1;
        for (int i = 0; i < 2 * steps; ++i) {
            QAction* key = i < steps ? window.A_Next : window.A_Previous;
            window.ReadAhead().WaitIdle();
            const int before = watch.Paints;
            const double c0 = ProcessCpuSeconds();
            QElapsedTimer timer;
            timer.start();
            key->trigger();
            const bool painted = WaitForPaint(watch, before);
            const double wall = painted ? timer.nsecsElapsed() * 1e-9 : 1e300;
            std::printf("  %-11s %-28s %8.1f (%6.1f)\n", i < steps ? "next" : "previous",
                        qPrintable(QFileInfo(window.FileName()).fileName()), wall * 1e3, (ProcessCpuSeconds() - c0) * 1e3);
            worstKey = std::max(worstKey, wall);
        }
        std::printf("  read ahead  %s\n", window.ReadAhead().Enabled() ? "on" : "off (LUMET_THREADS=1)");
    }

    const double startTarget = decode + kStartAllowance;
    std::printf("open: start to first paint %.1f ms (best of 4), decode %.1f ms: target <= decode + %.0f ms = %.1f ms %s\n",
                best.Wall * 1e3, decode * 1e3, kStartAllowance * 1e3, startTarget * 1e3,
                best.Wall <= startTarget ? "met" : "missed");
    std::printf("open: key to next picture shown %.1f ms (worst of the steps): target <= %.0f ms %s\n",
                worstKey * 1e3, kKeyTarget * 1e3, worstKey <= kKeyTarget ? "met" : "missed");
    return 0;
}

}  // namespace

LUMET_BENCH_SECTION(open, "open", RunOpen);
