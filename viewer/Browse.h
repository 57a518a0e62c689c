// Browsing the shown picture's folder: its .png and .bmp files in the
// natural order of a file manager.
#pragma once

#include <QString>
#include <QStringList>

// The natural order of file names: runs of digits compare by their value
// ("2" before "10"), other characters without regard to case; names that
// differ only in leading zeros or in case are ordered by the first such
// difference (fewer zeros first, then by character code), and only equal
// names compare equal. Negative, zero or positive as for a three-way compare.
int NaturalCompare(const QString& a, const QString& b);
inline bool NaturalLess(const QString& a, const QString& b) { return NaturalCompare(a, b) < 0; }

// The pictures of a folder: its files (not folders, not hidden files) whose
// names end in ".png" or ".bmp" in any case, as absolute paths in natural
// order of their names.
QStringList FolderPictures(const QString& folder);

// The pictures of the file's folder that follow it (step > 0) or precede it
// (step < 0) in natural order, nearest first. The file itself need not be a
// picture or exist any more: its name gives its place.
QStringList PicturesBeside(const QString& file, int step);
// The same among the folder's pictures All (as FolderPictures gives them),
// for a caller that looks both ways.
QStringList PicturesBeside(const QStringList& All, const QString& file, int step);
