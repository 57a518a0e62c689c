#pragma once
#include "platform/qt/QtDraw.h"
