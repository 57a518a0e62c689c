// The PNG codec: decoder (PNGLoadStream), encoder (PNGSaveStream) and the
// chunk writer. The per-call contexts are declared in PNGLoad.h and PNGSave.h.
#pragma once

#include "platform/Exceptions.h"

class EGLDPNG : public Exception {
public:
    using Exception::Exception;
};

class EGSVPNG : public Exception {
public:
    using Exception::Exception;
};

#include "png/PNGLoad.h"
#include "png/PNGSave.h"
