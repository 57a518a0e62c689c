#include <QWidget>
#include "png/VxPNG.h"
#include "platform/qt/QtDraw.h"
