// Reading the neighbours of the shown picture ahead of time, on one thread
// of its own: the pictures wanted (at most two: the next and the previous,
// the one in the direction of travel first) are read one after the other;
// a picture no longer wanted is dropped, and one that fails keeps its error
// until it is taken. No Qt: the loading is whatever the caller hands over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Threads.h"

class TGraphic;

class TReadAhead {
public:
    using TLoad = std::function<std::unique_ptr<TGraphic>()>;
    struct TWanted {
        std::string File;
        TLoad Load;  // called on the reading thread
    };
    struct TTaken {
        bool Found = false;  // false: not read ahead (read it now)
        std::unique_ptr<TGraphic> Graphic;
        std::exception_ptr Error;
    };

    static constexpr size_t MaxHeld = 2;

    // enabled false, or no free slot in the process's thread budget: nothing
    // is read ahead, no thread is made. The reading thread holds its slot
    // for as long as it runs.
    explicit TReadAhead(bool enabled = true);
    // Waits for the picture being read, if any.
    ~TReadAhead();
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

    bool Enabled() const { return FEnabled; }
    // The pictures to hold, nearest first (only the first MaxHeld count).
    // Held pictures not among them are dropped now; one being read that is
    // not among them is dropped when read.
    void Want(std::vector<TWanted> wanted);
    // Forget everything held or waiting to be read.
    void Clear() { Want({}); }
    // The picture of `file`, read or failed, taken out of the store; waits
    // while it is being read. Not Found when it is neither held nor being
    // read.
    TTaken Take(const std::string& file);

    // Pictures read and held (failures included); for checks.
    size_t HeldCount() const;
    // Pictures read so far, in order, including those dropped; for checks.
    std::vector<std::string> ReadLog() const;
    // Waits until nothing is left to read.
    void WaitIdle();

private:
    struct TSlot {
        std::string File;
        TLoad Load;
        bool Done = false;
        std::unique_ptr<TGraphic> Graphic;
        std::exception_ptr Error;
    };
    void Run();
    TSlot* Find(const std::string& file);

    TWorkerGroup FWorker;  // its slot of the thread budget is held for the reader's life
    bool FEnabled = false;
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<TSlot> FSlots;
    std::string FReading;  // the file being read now, empty when none
    std::vector<std::string> FLog;
    bool FStop = false;
};
