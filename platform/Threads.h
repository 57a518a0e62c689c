// The process's threads for work that can be spread over cores, handed out
// in one place. The budget is the number of cores this process may run on,
// capped by the environment variable LUMET_THREADS (1 keeps everything on
// the calling thread); it counts the threads that work, not the thread that
// waits for them: a program never has more than the budget's busy threads
// plus its main thread.
//
// Work that could use helpers takes a lease of free slots without waiting,
// and uses as many threads as it got (possibly none: then the calling
// thread does it all). A thread that works for the process as a whole (a
// converter's job worker) holds a slot for itself, so that what it calls
// gets only what is left. No result may depend on how many helpers a lease
// gets.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

// The number of busy threads the process may have. Read once from the
// cores and LUMET_THREADS.
int32_t ThreadBudget();
// Sets the budget (at least 1); never above LUMET_THREADS when that is set.
// Only for a program's start, before any lease is taken.
void SetThreadBudget(int32_t Count);

// Up to Wanted free slots of the budget, taken at once and given back by
// the destructor.
class TWorkerLease {
public:
    explicit TWorkerLease(int32_t Wanted);
    ~TWorkerLease();
    TWorkerLease(const TWorkerLease&) = delete;
    TWorkerLease& operator=(const TWorkerLease&) = delete;

    int32_t Count() const { return FCount; }
    // Gives back the slots beyond Keep.
    void Shrink(int32_t Keep);

private:
    int32_t FCount = 0;
};

// Helper threads started under a lease of up to Wanted slots, one for each
// slot got, each running Work; a thread the system refuses gives its slot
// back. Join (or the destructor) waits for every one of them: the owner
// tells them to stop first. The slots stay leased until the destructor, so
// that the group may be started again after a Join.
class TWorkerGroup {
public:
    explicit TWorkerGroup(int32_t Wanted) : FLease(Wanted) {}
    ~TWorkerGroup() { Join(); }
    TWorkerGroup(const TWorkerGroup&) = delete;
    TWorkerGroup& operator=(const TWorkerGroup&) = delete;

    // Threads that may be started (the slots got).
    int32_t Slots() const { return FLease.Count(); }
    // Starts up to Slots() threads; returns how many run.
    int32_t Start(const std::function<void()>& Work);
    void Join();

private:
    TWorkerLease FLease;
    std::vector<std::thread> FThreads;
};
