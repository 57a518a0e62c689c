// Placeholder for operations not built yet; every use is removed as the
// operation is implemented.
#pragma once
#include "platform/Exceptions.h"
#define LUMET_TODO() throw Exception(std::string("not implemented: ") + __func__)
