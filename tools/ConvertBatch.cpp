#include "tools/ConvertBatch.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/SafeSave.h"
#include "platform/Threads.h"
#include "tools/ConvertFile.h"

namespace fs = std::filesystem;

namespace {

// Set from the signal handler: atomics that are always lock-free.
std::atomic<bool> gStop{false};
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void OnFirstSignal(int sig)
{
    gStopSignal.store(sig);
    gStop.store(true);
}

struct TJob {
    fs::path input, output;
    uint64_t bytes = 0;
};

struct TPlan {
    std::vector<TJob> jobs;
    std::vector<std::string> problems;  // inputs that cannot be converted, one line each
    std::vector<std::string> skipped;   // outputs that exist, one line each
};

bool IsPictureName(const fs::path& p)
{
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png" || ext == ".bmp";
}

fs::path OutputFor(const fs::path& relative, const TArguments& a)
{
    fs::path out = fs::path(a.outDir) / relative;
    out.replace_extension(a.to);
    return out;
}

// The files of a folder INPUT, in name order, with their paths relative to
// it. OUTDIR itself is passed over, so that a second run into a folder
// inside the input does not take the first run's outputs for inputs.
void WalkFolder(const fs::path& folder, const TArguments& a, std::vector<std::pair<fs::path, fs::path>>& found,
                std::vector<std::string>& problems)
{
    std::error_code ec;
    const fs::path outCanon = fs::weakly_canonical(a.outDir, ec);
    std::vector<std::pair<fs::path, fs::path>> files;
    auto add = [&](const fs::directory_entry& e) {
        std::error_code fec;
        if (e.is_regular_file(fec) && IsPictureName(e.path())) files.emplace_back(e.path(), e.path().lexically_relative(folder));
    };
    if (a.recursive) {
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code dec;
            if (it->is_directory(dec) && !it->is_symlink(dec) && fs::equivalent(it->path(), outCanon, dec)) {
                it.disable_recursion_pending();
                continue;
            }
            add(*it);
        }
    } else {
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) add(*it);
    }
    if (ec) problems.push_back(folder.string() + ": " + ec.message());
    std::sort(files.begin(), files.end());
    found.insert(found.end(), files.begin(), files.end());
}

TPlan MakePlan(const TArguments& a)
{
    TPlan plan;
    std::vector<std::pair<fs::path, fs::path>> inputs;  // file, path relative to OUTDIR
    for (const std::string& name : a.files) {
        std::error_code ec;
        fs::file_status st = fs::status(name, ec);
        if (fs::is_directory(st))
            WalkFolder(name, a, inputs, plan.problems);
        else if (fs::exists(st))
            inputs.emplace_back(name, fs::path(name).filename());
        else
            plan.problems.push_back(name + ": " + (ec ? ec.message() : "No such file or directory"));
    }
    // Two inputs for one output (a.png and a.bmp): the first one named wins,
    // whatever the order the files are converted in.
    std::map<fs::path, fs::path> taken;
    for (auto& [input, relative] : inputs) {
        TJob job{input, OutputFor(relative, a)};
        fs::path key = job.output.lexically_normal();
        if (auto t = taken.find(key); t != taken.end()) {
            plan.problems.push_back(input.string() + ": " + t->second.string() + " is converted to the same file " +
                                    job.output.string());
            continue;
        }
        taken.emplace(key, input);
        std::error_code ec;
        if (!a.force && fs::exists(fs::symlink_status(job.output, ec))) {
            plan.skipped.push_back(job.output.string() + " exists, left alone (--force replaces it)");
            continue;
        }
        job.bytes = fs::file_size(input, ec);
        if (ec) job.bytes = 0;
        plan.jobs.push_back(std::move(job));
    }
    return plan;
}

std::string Clock(double seconds)
{
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// The state the workers share with the thread that shows progress.
class TRun {
public:
    TRun(const TPlan& plan, const TArguments& a, bool terminal)
        : FPlan(plan), FArgs(a), FTerminal(terminal), FStart(std::chrono::steady_clock::now())
    {
        for (const TJob& j : plan.jobs) FTotalBytes += j.bytes;
    }

    void Work()
    {
        for (;;) {
            size_t i = FNext.fetch_add(1);
            if (i >= FPlan.jobs.size() || gStop.load()) return;
            const TJob& job = FPlan.jobs[i];
            std::string failure;
            bool abandoned = false;
            try {
                std::error_code ec;
                fs::create_directories(job.output.parent_path(), ec);
                ConvertFile(job.input.string(), job.output.string(), FArgs.convert,
                            FArgs.force ? TSaveTarget::CreateOrReplace : TSaveTarget::NewOnly, &gStop);
            } catch (const TConversionAbandoned&) {
                abandoned = true;
            } catch (const std::bad_alloc&) {
                failure = "Out of memory";
            } catch (const std::exception& e) {
                failure = e.what();
            }
            std::lock_guard lock(FMutex);
            if (abandoned)
                ;
            else if (failure.empty())
                ++FConverted;
            else {
                ++FFailed;
                Report(job.input.string() + ": " + failure);
            }
            if (!abandoned) {
                ++FDone;
                FDoneBytes += job.bytes;
            }
            FChanged.notify_all();
        }
    }

    // Shows progress until every worker is done.
    void Watch(size_t workers)
    {
        std::unique_lock lock(FMutex);
        for (;;) {
            if (FFinished == workers) break;
            if (FTerminal) DrawProgress();
            FChanged.wait_for(lock, std::chrono::milliseconds(250));
        }
        if (FTerminal && FProgressShown) std::fputs("\r\x1b[K", stderr);
    }

    void WorkerFinished()
    {
        std::lock_guard lock(FMutex);
        ++FFinished;
        FChanged.notify_all();
    }

    // One line on standard error, over the progress line if there is one.
    void Report(const std::string& message)
    {
        std::string line = (FTerminal && FProgressShown ? "\r\x1b[K" : "") + std::string("lumet-convert: ") +
                           OneLine(message) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        FProgressShown = false;
    }

    size_t Converted() const { return FConverted; }
    size_t Failed() const { return FFailed; }
    size_t Done() const { return FDone; }

private:
    void DrawProgress()
    {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
        double rate = elapsed > 0 ? FDoneBytes / elapsed : 0;  // bytes a second
        std::string left = rate > 0 && FDoneBytes > 0 ? Clock((FTotalBytes - FDoneBytes) / rate) + " left" : "--:-- left";
        char buf[200];
        std::snprintf(buf, sizeof buf, "\r%zu of %zu files, %.1f of %.1f MB, %.1f MB/s, %s\x1b[K", FDone,
                      FPlan.jobs.size(), FDoneBytes / 1e6, FTotalBytes / 1e6, rate / 1e6, left.c_str());
        std::fputs(buf, stderr);
        std::fflush(stderr);
        FProgressShown = true;
    }

    const TPlan& FPlan;
    const TArguments& FArgs;
    const bool FTerminal;
    const std::chrono::steady_clock::time_point FStart;
    uint64_t FTotalBytes = 0;
    std::atomic<size_t> FNext{0};
    std::mutex FMutex;
    std::condition_variable FChanged;
    // Guarded by FMutex.
    size_t FConverted = 0, FFailed = 0, FDone = 0, FFinished = 0;
    uint64_t FDoneBytes = 0;
    bool FProgressShown = false;
};

// Blocks SIGINT, SIGTERM and SIGHUP in this thread for the life of the
// object; the threads it starts meanwhile inherit the block.
class TStopSignalsBlocked {
public:
    TStopSignalsBlocked()
    {
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, sig);
        pthread_sigmask(SIG_BLOCK, &stopSignals, &FPrevious);
    }
    ~TStopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr); }
    TStopSignalsBlocked(const TStopSignalsBlocked&) = delete;
    TStopSignalsBlocked& operator=(const TStopSignalsBlocked&) = delete;

private:
    sigset_t FPrevious;
};

} // namespace

int RunBatch(const TArguments& a)
{
    // Ctrl+C (and SIGTERM, SIGHUP) asks the workers to stop; a second one
    // ends the process at once, still removing any named temporary file.
    RemoveSaveTemporaryFilesOnSignals(OnFirstSignal);
    const bool terminal = ::isatty(STDERR_FILENO) == 1;

    std::error_code ec;
    fs::create_directories(a.outDir, ec);
    if (ec || !fs::is_directory(a.outDir)) {
        std::string why = ec ? ec.message() : "Not a directory";
        std::fprintf(stderr, "lumet-convert: cannot make the output folder %s: %s\n", OneLine(a.outDir).c_str(),
                     why.c_str());
        return 1;
    }

    TPlan plan = MakePlan(a);
    for (const std::string& p : plan.problems) std::fprintf(stderr, "lumet-convert: %s\n", OneLine(p).c_str());
    for (const std::string& s : plan.skipped) std::fprintf(stderr, "lumet-convert: %s\n", OneLine(s).c_str());

    TRun run(plan, a, terminal);
    // The workers come from the process's thread budget, which -j N raises
    // to N (LUMET_THREADS still caps it). Each holds its slot while it runs,
    // so that a save or load inside it gets helpers only from what is left.
    const int32_t wanted = a.jobs > 0 ? a.jobs : ThreadBudget();
    SetThreadBudget(std::max(ThreadBudget(), wanted));
    {
        TWorkerGroup workers(static_cast<int32_t>(std::min<size_t>(size_t(wanted), plan.jobs.size())));
        int32_t started = 0;
        {
            // The stop signals go to this thread, which waits in a blocking
            // call and so takes them at once, never to a worker deep in a
            // conversion: the workers start with them blocked.
            TStopSignalsBlocked blocked;
            started = workers.Start([&run] {
                run.Work();
                run.WorkerFinished();
            });
        }
        if (started == 0 && !plan.jobs.empty()) {
            // No thread to be had: this thread converts, without progress.
            run.Work();
            run.WorkerFinished();
            started = 1;
        }
        run.Watch(static_cast<size_t>(started));
        workers.Join();
    }  // every worker joined here

    const size_t failed = run.Failed() + plan.problems.size();
    std::string summary = std::to_string(run.Converted()) + " converted, " + std::to_string(plan.skipped.size()) +
                          " skipped, " + std::to_string(failed) + " failed";
    const int sig = gStopSignal.load();
    if (gStop.load()) summary += ", " + std::to_string(plan.jobs.size() - run.Done()) + " not done (interrupted)";
    std::printf("%s\n", summary.c_str());
    std::fflush(stdout);
    if (sig) return 128 + sig;
    return failed || !plan.skipped.empty() ? 1 : 0;
}
