#include "viewer/Main.h"
