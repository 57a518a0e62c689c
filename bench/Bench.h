// The benchmark's sections register themselves here; main runs the ones
// named on the command line (all by default).
#pragma once

#include <time.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct BenchSection {
    std::string Name;
    // Arguments after the section selection: files or folders.
    std::function<int(const std::vector<std::string>& args)> Run;
};

std::vector<BenchSection>& BenchSections();

struct BenchRegistrar {
    BenchRegistrar(std::string name, std::function<int(const std::vector<std::string>&)> run)
    {
        BenchSections().push_back({std::move(name), std::move(run)});
    }
};

#define LUMET_BENCH_SECTION(ident, name, fn) static BenchRegistrar ident##_registrar(name, fn)

// Best (lowest) wall time in seconds of `runs` calls of fn.
template <class F>
double BestOf(int runs, F&& fn)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

// Wall time and the CPU time of all the process's threads, of the run with
// the best wall time.
struct Timing {
    double Wall = 1e300, Cpu = 0;
};

// CPU time of all the process's threads so far, in seconds.
inline double ProcessCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <class F>
Timing BestWallOf(int runs, F&& fn)
{
    Timing best;
    for (int i = 0; i < runs; ++i) {
        const double c0 = ProcessCpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        fn();
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = ProcessCpuSeconds() - c0;
        if (wall < best.Wall) best = {wall, cpu};
    }
    return best;
}

// Default inputs: the PNG suite and the wallpapers of mate-backgrounds.
std::vector<std::string> DefaultBenchInputs();
// The folder of the decode benchmark's photo set, written on first use.
std::string BenchPhotoFolder();
// Every .png file under the given files or folders, sorted.
std::vector<std::string> CollectPngFiles(const std::vector<std::string>& inputs);
