/*
 * Registers the compiled-in resources once, on first use, and builds the main icon from its 16 and
 * 32 pixel images.
 */
#include "viewer/ViewerResources.h"

static void InitQrc() { Q_INIT_RESOURCE(lumet); }

void InitViewerResources()
{
    static bool done = false;
    if (done) return;
    done = true;
    InitQrc();
}

QIcon MainIcon()
{
    InitViewerResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/MAINICON-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/MAINICON-32.png"), QSize(32, 32));
    return icon;
}
