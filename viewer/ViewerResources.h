// The viewer's compiled-in resources: the main icon "MAINICON" in 16 x 16 and
// 32 x 32 pixels, and the help file's pages.
#pragma once

#include <QIcon>

void InitViewerResources();
QIcon MainIcon();
