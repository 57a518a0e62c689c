#include "png/VxPNG.h"
#include "platform/Gdi.h"
