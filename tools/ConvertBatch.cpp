#include "tools/ConvertBatch.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/SafeSave.h"
#include "platform/Threads.h"
#include "tools/ConvertArgs.h"
#include "tools/ConvertFile.h"
#include "tools/ConvertQuote.h"
#include "tools/ConvertReport.h"
#include "tools/ConvertSafety.h"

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
    std::string input, output;
    uint64_t bytes = 0;
};

struct TPlan {
    std::vector<TJob> jobs;
    size_t failed = 0;   // inputs refused or missing, folders without pictures
    size_t skipped = 0;  // outputs that exist
};

// Called for names that are not hidden (a name that starts with a dot has
// no extension).
bool IsPictureName(const fs::path& p) { return !FormatOfName(p.filename().string()).empty(); }

bool IsHidden(const fs::path& p) { return p.filename().string().rfind('.', 0) == 0; }

struct TFound {
    fs::path file, relative;  // relative: to OUTDIR
};

// The pictures of a folder INPUT in name order, with their paths relative to
// it; hidden files and folders are passed over, and so is OUTDIR, so that a
// second run into a folder inside the input does not take the first run's
// outputs for inputs. Returns false, reported, when it holds none.
bool WalkFolder(const fs::path& folder, const TArguments& a, std::vector<TFound>& found, TReporter& reporter)
{
    std::error_code ec;
    const fs::path outCanon = fs::weakly_canonical(a.outDir, ec);
    std::vector<TFound> files;
    bool subfolders = false;
    auto add = [&](const fs::directory_entry& e) {
        std::error_code fec;
        if (e.is_regular_file(fec) && IsPictureName(e.path()))
            files.push_back({e.path(), e.path().lexically_relative(folder)});
    };
    if (a.recursive) {
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code dec;
            const bool dir = it->is_directory(dec);
            if (IsHidden(it->path()) ||
                (dir && !it->is_symlink(dec) && fs::equivalent(it->path(), outCanon, dec))) {
                if (dir) it.disable_recursion_pending();
                continue;
            }
            add(*it);
        }
    } else {
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code dec;
            if (IsHidden(it->path())) continue;
            if (it->is_directory(dec)) subfolders = true;
            add(*it);
        }
    }
    if (ec) {
        reporter.Error(folder.string(), ec.message());
        return false;
    }
    if (files.empty()) {
        reporter.Error("no .png or .bmp files in " + QuoteName(folder.string()) +
                       (subfolders ? " (-r also takes its subfolders)" : ""));
        return false;
    }
    std::sort(files.begin(), files.end(), [](const TFound& x, const TFound& y) { return x.file < y.file; });
    found.insert(found.end(), files.begin(), files.end());
    return true;
}

TPlan MakePlan(const TArguments& a, TReporter& reporter)
{
    TPlan plan;
    std::vector<TFound> found;
    for (const std::string& name : a.files) {
        struct stat st;
        if (::stat(name.c_str(), &st) != 0) {
            reporter.Error(name, std::strerror(errno));
            ++plan.failed;
        } else if (S_ISDIR(st.st_mode)) {
            if (!WalkFolder(name, a, found, reporter)) ++plan.failed;
        } else {
            found.push_back({name, fs::path(name).filename()});
        }
    }

    std::vector<TCandidate> candidates;
    for (const TFound& f : found) {
        fs::path out = fs::path(a.outDir) / f.relative;
        out.replace_extension(a.to);
        const std::optional<TFileId> id = FileIdOf(f.file.string());
        if (!id) {
            reporter.Error(f.file.string(), std::strerror(errno));
            ++plan.failed;
            continue;
        }
        candidates.push_back({f.file.string(), *id, out.string(), FileIdOf(out.string())});
    }
    const std::vector<TChecked> verdicts = ApplyOutputRules(candidates);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const TCandidate& c = candidates[i];
        if (verdicts[i].verdict == TVerdict::Repeated) continue;
        if (verdicts[i].verdict == TVerdict::Refused) {
            reporter.Error(c.input, verdicts[i].reason);
            ++plan.failed;
            continue;
        }
        struct stat st;
        if (!a.force && ::lstat(c.output.c_str(), &st) == 0) {
            reporter.Error(c.output, "exists, left alone (--force replaces it)");
            ++plan.skipped;
            continue;
        }
        TJob job{c.input, c.output, 0};
        if (::stat(c.input.c_str(), &st) == 0) job.bytes = uint64_t(st.st_size);
        plan.jobs.push_back(std::move(job));
    }
    return plan;
}

// The state the workers share with the thread that shows progress.
class TRun {
public:
    TRun(const TPlan& plan, const TArguments& a, TReporter& reporter)
        : FPlan(plan), FArgs(a), FReporter(reporter), FStart(std::chrono::steady_clock::now())
    {
        for (const TJob& j : plan.jobs) FTotalBytes += j.bytes;
    }

    // Takes the next job until there is none or a stop was asked for.
    void Work()
    {
        for (;;) {
            const size_t i = FNext.fetch_add(1);
            if (i >= FPlan.jobs.size() || gStop.load()) return;
            const TJob& job = FPlan.jobs[i];
            TConvertResult result;
            bool converted = false, abandoned = false;
            try {
                std::error_code ec;
                fs::create_directories(fs::path(job.output).parent_path(), ec);
                result = ConvertFile({job.input, job.output, FArgs.to}, FArgs.convert,
                                     FArgs.force ? TSaveTarget::CreateOrReplace : TSaveTarget::NewOnly,
                                     FArgs.preserve, FReporter, &gStop);
                converted = true;
                FReporter.Converted(job.input, job.output, result.bytesIn, result.bytesOut);
            } catch (const TConversionAbandoned&) {
                abandoned = true;
            } catch (const EFileFailure& e) {
                FReporter.Error(e.File(), e.what());
            }
            std::lock_guard lock(FMutex);
            if (abandoned) continue;
            ++(converted ? FConverted : FFailed);
            ++FDone;
            FDoneBytes += job.bytes;
            FBytesIn += result.bytesIn;
            FBytesOut += result.bytesOut;
            FChanged.notify_all();
        }
    }

    void WorkerFinished()
    {
        std::lock_guard lock(FMutex);
        ++FFinished;
        FChanged.notify_all();
    }

    // Shows progress until Workers workers are done.
    void Watch(size_t workers)
    {
        std::unique_lock lock(FMutex);
        while (FFinished < workers) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
            FReporter.Progress(FDone, FPlan.jobs.size(), FDoneBytes, FTotalBytes, seconds);
            FChanged.wait_for(lock, std::chrono::milliseconds(250));
        }
        FReporter.EndProgress();
    }

    size_t Converted() const { return FConverted; }
    size_t Failed() const { return FFailed; }
    size_t Done() const { return FDone; }
    uint64_t BytesIn() const { return FBytesIn; }
    uint64_t BytesOut() const { return FBytesOut; }

private:
    const TPlan& FPlan;
    const TArguments& FArgs;
    TReporter& FReporter;
    const std::chrono::steady_clock::time_point FStart;
    uint64_t FTotalBytes = 0;
    std::atomic<size_t> FNext{0};
    std::mutex FMutex;
    std::condition_variable FChanged;
    // Guarded by FMutex.
    size_t FConverted = 0, FFailed = 0, FDone = 0, FFinished = 0;
    uint64_t FDoneBytes = 0, FBytesIn = 0, FBytesOut = 0;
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

// The job loop: up to Jobs workers take the run's files one at a time while
// this thread shows progress; every worker is joined before it returns. The
// workers come from the process's thread budget, which -j N raises to N
// (LUMET_THREADS still caps it); each holds its slot while it runs, so that a
// save or load inside it gets helpers only from what is left.
void RunJobs(TRun& run, size_t jobs)
{
    TWorkerGroup workers(static_cast<int32_t>(jobs));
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
    if (started == 0 && jobs > 0) {
        // No thread to be had: this thread converts, without progress.
        run.Work();
        run.WorkerFinished();
        started = 1;
    }
    run.Watch(static_cast<size_t>(started));
    workers.Join();
}

std::string Counted(size_t n, const char* what) { return std::to_string(n) + " " + what; }

} // namespace

int RunBatch(const TArguments& a, TReporter& reporter)
{
    // Ctrl+C (and SIGTERM, SIGHUP) asks the workers to stop; a second one
    // ends the process at once, still removing any named temporary file.
    RemoveSaveTemporaryFilesOnSignals(OnFirstSignal);

    struct stat st;
    if (::stat(a.outDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        reporter.Error(a.outDir, "output folder: Not a directory");
        return 1;
    }
    const TPlan plan = MakePlan(a, reporter);
    if (a.dryRun) {
        for (const TJob& job : plan.jobs) reporter.Planned(job.input, job.output);
        reporter.Summary(Counted(plan.jobs.size(), "to convert, ") + Counted(plan.skipped, "skipped, ") +
                         Counted(plan.failed, "failed (dry run: nothing written)"));
        return plan.failed || plan.skipped ? 1 : 0;
    }
    if (!plan.jobs.empty()) {
        std::error_code ec;
        fs::create_directories(a.outDir, ec);
        if (ec) {
            reporter.Error(a.outDir, "cannot make the output folder: " + ec.message());
            return 1;
        }
    }

    TRun run(plan, a, reporter);
    const int32_t wanted = a.jobs > 0 ? a.jobs : ThreadBudget();
    SetThreadBudget(std::max(ThreadBudget(), wanted));
    RunJobs(run, std::min<size_t>(size_t(wanted), plan.jobs.size()));

    const size_t failed = run.Failed() + plan.failed;
    std::string summary = Counted(run.Converted(), "converted, ") + Counted(plan.skipped, "skipped, ") +
                          Counted(failed, "failed");
    if (gStop.load()) summary += ", " + Counted(plan.jobs.size() - run.Done(), "not done (interrupted)");
    if (reporter.Verbose())
        summary += "; " + std::to_string(run.BytesIn()) + " bytes read, " + std::to_string(run.BytesOut()) +
                   " written (" + PercentChange(run.BytesIn(), run.BytesOut()) + ")";
    reporter.Summary(summary);
    if (const int sig = gStopSignal.load()) return 128 + sig;
    return failed || plan.skipped ? 1 : 0;
}
