/*
 * Shares out thread slots through two process-wide atomics, the budget and the count of slots in
 * use. A lease raises that count when built and lowers it by shrinking, at the latest in its
 * destructor. A worker group fills its lease with threads, then shrinks it to the number that run,
 * so a later Start has no more than those to fill.
 */
#include "platform/Threads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>

namespace {

constexpr int32_t kMostThreads = 256;

// LUMET_THREADS as a count, 0 when unset or not a count.
int32_t EnvironmentCap()
{
    // Worked out on the first call and then kept. A setting of 8 gives 8 and 1000 gives 256, while
    // 8x or 0 gives 0, which Capped takes as no cap.
    static const int32_t cap = [] {
        if (const char* env = std::getenv("LUMET_THREADS")) {
            char* end = nullptr;
            const long n = std::strtol(env, &end, 10);
            if (end != env && *end == '\0' && n >= 1) return static_cast<int32_t>(std::min<long>(n, kMostThreads));
        }
        return 0;
    }();
    return cap;
}

int32_t Cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::clamp(CPU_COUNT(&set), 1, kMostThreads);
    return std::clamp(static_cast<int32_t>(std::thread::hardware_concurrency()), 1, kMostThreads);
}

int32_t Capped(int32_t n)
{
    n = std::clamp(n, 1, kMostThreads);
    const int32_t cap = EnvironmentCap();
    return cap > 0 ? std::min(n, cap) : n;
}

std::atomic<int32_t>& Budget()
{
    static std::atomic<int32_t> budget{Capped(Cores())};
    return budget;
}

std::atomic<int32_t> gBusy{0};

} // namespace

int32_t ThreadBudget() { return Budget().load(); }

void SetThreadBudget(int32_t Count) { Budget().store(Capped(Count)); }

TWorkerLease::TWorkerLease(int32_t Wanted)
{
    if (Wanted <= 0) return;
    int32_t busy = gBusy.load();
    for (;;) {
        // With a budget of 8, 6 slots busy and 4 wanted, this takes 2. The max covers a budget set
        // below the slots already out.
        const int32_t take = std::min(Wanted, std::max(0, ThreadBudget() - busy));
        if (take == 0) return;
        // A failed exchange loads the current count into busy, so the share is worked out afresh.
        if (gBusy.compare_exchange_weak(busy, busy + take)) {
            FCount = take;
            return;
        }
    }
}

TWorkerLease::~TWorkerLease() { Shrink(0); }

void TWorkerLease::Shrink(int32_t Keep)
{
    // Keep cannot exceed the slots held, so a lease never grows and a second Shrink(0) gives
    // nothing back twice.
    Keep = std::clamp(Keep, 0, FCount);
    gBusy.fetch_sub(FCount - Keep);
    FCount = Keep;
}

int32_t TWorkerGroup::Start(const std::function<void()>& Work)
{
    const int32_t wanted = FLease.Count() - static_cast<int32_t>(FThreads.size());
    try {
        FThreads.reserve(FThreads.size() + static_cast<size_t>(std::max(wanted, 0)));
        for (int32_t i = 0; i < wanted; ++i) FThreads.emplace_back(Work);
    } catch (const std::system_error&) {
        // No more threads to be had: the work goes to those that run.
    } catch (const std::bad_alloc&) {
    }
    FLease.Shrink(static_cast<int32_t>(FThreads.size()));
    return static_cast<int32_t>(FThreads.size());
}

void TWorkerGroup::Join()
{
    for (auto& t : FThreads)
        if (t.joinable()) t.join();
    FThreads.clear();
}
