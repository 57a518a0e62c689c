/*
 * Reads and writes the viewer's settings through a store chosen at run time. The Use functions set
 * Store, and each load or save calls Open for a short-lived QSettings, whose destructor writes
 * pending changes. Choose the store before loading or saving, as the initial None gives defaults
 * and drops changes.
 */
#include "viewer/Settings.h"

#include <QSettings>
#include <memory>

const char* const SettingsOrganization = "lumet";
const char* const SettingsApplication = "lumet";

namespace {

enum class TStore { None, Desktop, File };
TStore Store = TStore::None;
QString StoreFile;

// Null means that nothing is kept, so callers test the result before using it.
std::unique_ptr<QSettings> Open()
{
    switch (Store) {
    case TStore::Desktop:
        return std::make_unique<QSettings>(QString::fromLatin1(SettingsOrganization),
                                           QString::fromLatin1(SettingsApplication));
    case TStore::File: return std::make_unique<QSettings>(StoreFile, QSettings::IniFormat);
    default: return nullptr;
    }
}

}  // namespace

void UseDesktopSettings() { Store = TStore::Desktop; }

void UseSettingsFile(const QString& path)
{
    Store = TStore::File;
    StoreFile = path;
}

void UseNoSettings() { Store = TStore::None; }

TViewerSettings LoadViewerSettings()
{
    TViewerSettings settings;
    const auto store = Open();
    if (!store) return settings;
    settings.Checkerboard = store->value("view/checkerboard", false).toBool();
    settings.Smooth = store->value("view/smooth", false).toBool();
    // A missing key gives an empty list; a longer stored list is cut to its first eight entries.
    settings.RecentFiles = store->value("recent/files").toStringList().mid(0, 8);
    settings.Geometry = store->value("window/geometry").toRect();
    settings.Maximized = store->value("window/maximized", false).toBool();
    return settings;
}

void SaveToggles(bool checkerboard, bool smooth)
{
    if (const auto store = Open()) {
        store->setValue("view/checkerboard", checkerboard);
        store->setValue("view/smooth", smooth);
    }
}

void SaveRecentFiles(const QStringList& files)
{
    if (const auto store = Open()) store->setValue("recent/files", files);
}

void SaveWindowPlace(const QRect& geometry, bool maximized)
{
    if (const auto store = Open()) {
        store->setValue("window/geometry", geometry);
        store->setValue("window/maximized", maximized);
    }
}

// With recent a, b, c and file c, a limit of 3 gives c, a, b. The new file goes in before the
// limit is tested, so the result has at least one entry.
QStringList WithRecentFile(const QStringList& recent, const QString& file, int limit)
{
    QStringList out{file};
    for (const QString& f : recent)
        if (f != file && out.size() < limit) out << f;
    return out;
}
