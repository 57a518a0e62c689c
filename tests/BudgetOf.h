// Sets the process's thread budget for a test and gives the old one back at
// its end, so that a test may ask for more threads than the machine has cores.
#pragma once

#include <cstdint>

#include "platform/Threads.h"

class BudgetOf {
public:
    explicit BudgetOf(int32_t n) : Before(ThreadBudget()) { SetThreadBudget(n); }
    ~BudgetOf() { SetThreadBudget(Before); }
    BudgetOf(const BudgetOf&) = delete;
    BudgetOf& operator=(const BudgetOf&) = delete;

private:
    int32_t Before;
};
