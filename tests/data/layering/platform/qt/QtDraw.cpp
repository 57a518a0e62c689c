#include <QPainter>
#include "platform/Gdi.h"
