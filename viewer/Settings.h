// What the viewer remembers between runs: the two drawing toggles, the
// recent files and the window's size and place. Kept with QSettings in the
// desktop's usual place (the XDG config folder) once the program asks for
// it; until then nothing is read or written, so that windows made by other
// programs (tests, the screenshot renderer) leave no trace.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

// The names under which the settings are kept: ~/.config/lumet/lumet.conf.
extern const char* const SettingsOrganization;
extern const char* const SettingsApplication;

// The desktop's usual place (the program itself).
void UseDesktopSettings();
// A file of its own (tests).
void UseSettingsFile(const QString& path);
// Nothing kept: defaults, and changes are forgotten.
void UseNoSettings();

struct TViewerSettings {
    bool Checkerboard = false;
    bool Smooth = false;
    QStringList RecentFiles;  // newest first
    QRect Geometry;           // the normal (not maximised) frame; invalid when none was kept
    bool Maximized = false;
};

TViewerSettings LoadViewerSettings();
void SaveToggles(bool checkerboard, bool smooth);
void SaveRecentFiles(const QStringList& files);
void SaveWindowPlace(const QRect& geometry, bool maximized);

// The recent files after opening `file`: it first, each file once, at most
// `limit` of them.
QStringList WithRecentFile(const QStringList& recent, const QString& file, int limit = 8);
