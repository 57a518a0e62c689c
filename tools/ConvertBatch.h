// The folder form: many files into one folder, several at a time, with a
// progress line on a terminal and one summary line at the end.
#pragma once

#include "tools/ConvertArgs.h"

class TReporter;

// Runs the whole folder form and returns the exit status: 0 all converted;
// 1 any failed or skipped, or a folder held no picture; 128 + the signal's
// number when SIGINT, SIGTERM or SIGHUP stopped it.
int RunBatch(const TArguments& args, TReporter& reporter);
