// The single-file form: INPUT to OUTPUT, either of them '-' for standard
// input or output.
#pragma once

#include "tools/ConvertArgs.h"

class TReporter;

// Returns the exit status: 0 converted, 1 not.
int RunSingle(const TArguments& args, TReporter& reporter);
