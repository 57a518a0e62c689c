/*
 * Loads files on one background thread and hands the results over on request. Want replaces the
 * slot list, Run loads the first slot not yet done with the lock released and stores the picture
 * or the exception in it, and Take removes a slot and passes its content on. The slots, the name
 * being read, the log and the stop flag are shared under FMutex. FChanged serves both directions,
 * waking the reader for work and the callers for results.
 */
#include "viewer/ReadAhead.h"

#include <algorithm>

#include "platform/Graphic.h"

// The thread starts in the body, when the mutex and the slots are already constructed, so Run can
// use them at once.
TReadAhead::TReadAhead(bool enabled) : FWorker(enabled ? 1 : 0)
{
    // No slot, or no thread to be had: nothing is read ahead.
    FEnabled = FWorker.Start([this] { Run(); }) == 1;
}

TReadAhead::~TReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FStop = true;
        FSlots.clear();
    }
    FChanged.notify_all();
    // Joined with FMutex released: after a load Run must lock it again before it can see FStop, so
    // joining under the lock would deadlock.
    FWorker.Join();
}

// The caller holds FMutex; the pointer is good only until FSlots changes.
TReadAhead::TSlot* TReadAhead::Find(const std::string& file)
{
    for (TSlot& slot : FSlots)
        if (slot.File == file) return &slot;
    return nullptr;
}

void TReadAhead::Want(std::vector<TWanted> wanted)
{
    if (!FEnabled) return;
    if (wanted.size() > MaxHeld) wanted.resize(MaxHeld);
    std::vector<TSlot> dropped;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        std::vector<TSlot> slots;
        for (TWanted& w : wanted) {
            if (TSlot* held = Find(w.File)) {
                // The slot moves over with its state, so a finished picture is not read again and
                // one being read is still found by name when its load ends.
                slots.push_back(std::move(*held));
                held->File.clear();
            } else {
                slots.push_back(TSlot{w.File, std::move(w.Load), false, nullptr, nullptr});
            }
        }
        // Pictures no longer wanted are freed outside the lock.
        dropped = std::move(FSlots);
        FSlots = std::move(slots);
    }
    dropped.clear();
    FChanged.notify_all();
}

TReadAhead::TTaken TReadAhead::Take(const std::string& file)
{
    TTaken taken;
    if (!FEnabled) return taken;
    std::unique_lock<std::mutex> lock(FMutex);
    // A picture being read is waited for: reading it again here would only
    // take longer.
    FChanged.wait(lock, [&] {
        // Looked up afresh at each wake-up, since Want may have replaced FSlots during the wait.
        const TSlot* slot = Find(file);
        return !slot || slot->Done || FReading != file;
    });
    TSlot* slot = Find(file);
    if (!slot) return taken;
    if (!slot->Done) {
        // Still waiting to be read: the caller reads it now instead.
        FSlots.erase(FSlots.begin() + (slot - FSlots.data()));
        return taken;
    }
    taken.Found = true;
    taken.Graphic = std::move(slot->Graphic);
    taken.Error = slot->Error;
    FSlots.erase(FSlots.begin() + (slot - FSlots.data()));
    return taken;
}

size_t TReadAhead::HeldCount() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return size_t(std::count_if(FSlots.begin(), FSlots.end(), [](const TSlot& s) { return s.Done; }));
}

std::vector<std::string> TReadAhead::ReadLog() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FLog;
}

void TReadAhead::WaitIdle()
{
    if (!FEnabled) return;
    std::unique_lock<std::mutex> lock(FMutex);
    FChanged.wait(lock, [&] {
        // A dropped picture may still be loading without a slot, so FReading is checked too.
        return FReading.empty() && std::all_of(FSlots.begin(), FSlots.end(), [](const TSlot& s) { return s.Done; });
    });
}

void TReadAhead::Run()
{
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
        TSlot* next = nullptr;
        FChanged.wait(lock, [&] {
            if (FStop) return true;
            auto it = std::find_if(FSlots.begin(), FSlots.end(), [](const TSlot& s) { return !s.Done; });
            next = it == FSlots.end() ? nullptr : &*it;
            return next != nullptr;
        });
        if (FStop) return;
        // Copied, because Want may replace FSlots and leave next dangling once the lock is
        // released.
        const std::string file = next->File;
        const TLoad load = next->Load;
        FReading = file;
        lock.unlock();
        std::unique_ptr<TGraphic> graphic;
        std::exception_ptr error;
        try {
            graphic = load();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        FReading.clear();
        FLog.push_back(file);
        // A file dropped and wanted again during the load has a new slot of the same name, which
        // this result fills.
        if (TSlot* slot = Find(file); slot && !slot->Done) {
            slot->Done = true;
            slot->Graphic = std::move(graphic);
            slot->Error = error;
        } else if (graphic) {
            // No longer wanted: freed without holding the lock.
            lock.unlock();
            graphic.reset();
            lock.lock();
        }
        FChanged.notify_all();
    }
}
