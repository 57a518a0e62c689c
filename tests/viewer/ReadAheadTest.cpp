// Reading neighbours ahead on one thread: what is wanted is read in order and
// handed over once; what is no longer wanted is dropped (also a picture being
// read at that moment); never more than two pictures are held; a failure
// waits for its picture to be taken; the thread ends with its owner. Runs
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/SizedGraphic.h"
#include "viewer/ReadAhead.h"

namespace {

std::atomic<int> Live{0};
std::atomic<int> PeakLive{0};

// A picture that counts how many exist at once.
class TCountedGraphic : public TSizedGraphic {
public:
    explicit TCountedGraphic(std::string name) : TSizedGraphic(1, 1), Name(std::move(name))
    {
        const int now = ++Live;
        int peak = PeakLive.load();
        while (now > peak && !PeakLive.compare_exchange_weak(peak, now)) {
        }
    }
    ~TCountedGraphic() override { --Live; }
    std::string Name;
};

// Holds a read back until opened.
class TGate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FOpen = true;
        FChanged.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(FMutex);
        FEntered = true;
        FChanged.notify_all();
        FChanged.wait(lock, [&] { return FOpen; });
    }
    void WaitEntered()
    {
        std::unique_lock<std::mutex> lock(FMutex);
        FChanged.wait(lock, [&] { return FEntered; });
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FOpen = false;
    bool FEntered = false;
};

TReadAhead::TWanted Picture(const std::string& name, TGate* gate = nullptr)
{
    return {name, [name, gate]() -> std::unique_ptr<TGraphic> {
                if (gate) gate->Pass();
                if (name.find("broken") != std::string::npos) throw std::runtime_error("PNG LoadStream: bad " + name);
                return std::make_unique<TCountedGraphic>(name);
            }};
}

std::string NameOf(const TReadAhead::TTaken& taken)
{
    return taken.Graphic ? static_cast<TCountedGraphic*>(taken.Graphic.get())->Name : std::string();
}

class ReadAhead : public ::testing::Test {
protected:
    void SetUp() override
    {
        Live = 0;
        PeakLive = 0;
    }
};

}  // namespace

TEST_F(ReadAhead, ReadsWhatIsWantedInOrderAndHandsItOverOnce)
{
    TReadAhead ahead;
    ahead.Want({Picture("next.png"), Picture("previous.png")});
    ahead.WaitIdle();
    EXPECT_EQ(ahead.ReadLog(), (std::vector<std::string>{"next.png", "previous.png"}));
    EXPECT_EQ(ahead.HeldCount(), 2u);

    TReadAhead::TTaken next = ahead.Take("next.png");
    ASSERT_TRUE(next.Found);
    EXPECT_EQ(NameOf(next), "next.png");
    EXPECT_FALSE(next.Error);
    EXPECT_EQ(ahead.HeldCount(), 1u);
    // Taken once: a second take finds nothing, nor does a file never wanted.
    EXPECT_FALSE(ahead.Take("next.png").Found);
    EXPECT_FALSE(ahead.Take("other.png").Found);
}

TEST_F(ReadAhead, OnlyTheFirstTwoWantedAreRead)
{
    TReadAhead ahead;
    ahead.Want({Picture("a.png"), Picture("b.png"), Picture("c.png")});
    ahead.WaitIdle();
    EXPECT_EQ(ahead.ReadLog(), (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(Live.load(), 2);
}

TEST_F(ReadAhead, BrowsingAFolderHoldsAtMostTwoPictures)
{
    // Forward through twenty pictures, back through ten, then another folder:
    // each step wants the next and the previous.
    TReadAhead ahead;
    auto name = [](const char* folder, int i) { return std::string(folder) + "/" + std::to_string(i) + ".png"; };
    std::vector<std::unique_ptr<TGraphic>> shown;
    auto step = [&](const char* folder, int at, int direction) {
        TReadAhead::TTaken taken = ahead.Take(name(folder, at));
        shown.clear();  // the window shows one picture at a time
        if (taken.Graphic) shown.push_back(std::move(taken.Graphic));
        ahead.Want({Picture(name(folder, at + direction)), Picture(name(folder, at - direction))});
        EXPECT_LE(ahead.HeldCount(), TReadAhead::MaxHeld);
    };
    for (int i = 1; i <= 20; ++i) step("one", i, 1);
    for (int i = 19; i >= 10; --i) step("one", i, -1);
    ahead.WaitIdle();
    step("two", 5, 1);
    ahead.WaitIdle();
    EXPECT_EQ(ahead.HeldCount(), 2u);
    // Those of the first folder are gone, the one shown with them (two/5.png
    // was not read ahead): the two held are all that is left.
    EXPECT_EQ(Live.load(), 2);
    // At any moment: two held, one being read, one shown.
    EXPECT_LE(PeakLive.load(), 4);
    EXPECT_TRUE(ahead.Take("two/6.png").Found);
    EXPECT_FALSE(ahead.Take("one/9.png").Found);
}

TEST_F(ReadAhead, APictureBeingReadWhenNoLongerWantedIsDropped)
{
    TGate gate;
    TReadAhead ahead;
    ahead.Want({Picture("slow.png", &gate), Picture("after.png")});
    gate.WaitEntered();
    // The direction changes while slow.png is being read.
    ahead.Want({Picture("other.png")});
    EXPECT_EQ(ahead.HeldCount(), 0u);
    gate.Open();
    ahead.WaitIdle();
    EXPECT_FALSE(ahead.Take("slow.png").Found);
    EXPECT_FALSE(ahead.Take("after.png").Found);
    EXPECT_EQ(ahead.ReadLog(), (std::vector<std::string>{"slow.png", "other.png"}));
    EXPECT_EQ(Live.load(), 1);  // other.png
}

TEST_F(ReadAhead, TakeWaitsForThePictureBeingRead)
{
    TGate gate;
    TReadAhead ahead;
    ahead.Want({Picture("big.png", &gate)});
    gate.WaitEntered();
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gate.Open();
    });
    TReadAhead::TTaken taken = ahead.Take("big.png");
    opener.join();
    ASSERT_TRUE(taken.Found);
    EXPECT_EQ(NameOf(taken), "big.png");
}

TEST_F(ReadAhead, APictureWaitingToBeReadIsLeftToTheCaller)
{
    TGate gate;
    TReadAhead ahead;
    ahead.Want({Picture("first.png", &gate), Picture("second.png")});
    gate.WaitEntered();
    // second.png has not been started: the caller reads it itself, and the
    // thread does not read it as well.
    EXPECT_FALSE(ahead.Take("second.png").Found);
    gate.Open();
    ahead.WaitIdle();
    EXPECT_EQ(ahead.ReadLog(), (std::vector<std::string>{"first.png"}));
}

TEST_F(ReadAhead, AFailureWaitsUntilItsPictureIsReached)
{
    TReadAhead ahead;
    ahead.Want({Picture("broken.png"), Picture("good.png")});
    ahead.WaitIdle();
    EXPECT_EQ(ahead.HeldCount(), 2u);
    TReadAhead::TTaken taken = ahead.Take("broken.png");
    ASSERT_TRUE(taken.Found);
    EXPECT_FALSE(taken.Graphic);
    ASSERT_TRUE(taken.Error);
    try {
        std::rethrow_exception(taken.Error);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "PNG LoadStream: bad broken.png");
    }
}

TEST_F(ReadAhead, TheThreadEndsWithItsOwnerEvenWhileReading)
{
    TGate gate;
    std::thread opener;
    {
        TReadAhead ahead;
        ahead.Want({Picture("slow.png", &gate)});
        gate.WaitEntered();
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            gate.Open();
        });
    }
    opener.join();
    EXPECT_EQ(Live.load(), 0);
}

TEST_F(ReadAhead, DisabledReadsNothing)
{
    TReadAhead ahead(false);
    ahead.Want({Picture("a.png")});
    ahead.WaitIdle();
    EXPECT_FALSE(ahead.Take("a.png").Found);
    EXPECT_TRUE(ahead.ReadLog().empty());
    EXPECT_EQ(Live.load(), 0);
}
