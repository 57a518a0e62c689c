// The process's thread budget: leases never hand out more slots than the
// budget has free, give them back when they end, and a worker group runs
// one thread for each slot it got.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/Threads.h"
#include "tests/BudgetOf.h"

TEST(Threads, LeasesShareTheBudgetAndGiveItBack)
{
    BudgetOf budget(4);
    ASSERT_EQ(ThreadBudget(), 4);
    {
        TWorkerLease a(3);
        EXPECT_EQ(a.Count(), 3);
        TWorkerLease b(5);
        EXPECT_EQ(b.Count(), 1);
        TWorkerLease c(1);
        EXPECT_EQ(c.Count(), 0) << "nothing free is nothing, without waiting";
        a.Shrink(1);
        TWorkerLease d(5);
        EXPECT_EQ(d.Count(), 2);
        TWorkerLease none(0), negative(-3);
        EXPECT_EQ(none.Count() + negative.Count(), 0);
    }
    TWorkerLease all(10);
    EXPECT_EQ(all.Count(), 4) << "a lease that ended did not give its slots back";
}

TEST(Threads, AGroupRunsOneThreadPerSlotAndJoinsThem)
{
    BudgetOf budget(3);
    TWorkerLease mine(1);
    std::atomic<int> ran{0};
    {
        TWorkerGroup group(5);
        EXPECT_EQ(group.Slots(), 2);
        EXPECT_EQ(group.Start([&] { ++ran; }), 2);
        group.Join();
        EXPECT_EQ(ran.load(), 2);
        TWorkerLease meanwhile(1);
        EXPECT_EQ(meanwhile.Count(), 0) << "a joined group keeps its slots until it ends";
    }
    TWorkerLease after(2);
    EXPECT_EQ(after.Count(), 2);
}

TEST(Threads, TheBudgetIsAtLeastOne)
{
    BudgetOf budget(0);
    EXPECT_EQ(ThreadBudget(), 1);
    SetThreadBudget(-5);
    EXPECT_EQ(ThreadBudget(), 1);
}
