/*
 * Lists a folder's pictures in natural order and picks those before or after a given one.
 * FolderPictures sorts bare names with NaturalLess, and PicturesBeside places the file by the same
 * comparison, so neighbours match the sorted list. Nothing is cached: the form that takes only a
 * file reads its folder again at each call.
 */
#include "viewer/Browse.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {

// The end of the run of digits that starts at `from`.
qsizetype DigitsEnd(const QString& s, qsizetype from)
{
    while (from < s.size() && s.at(from).isDigit()) ++from;
    return from;
}

// Returns end when the run is all zeros, so 0 and 000 both have no significant digits and count as
// the same value.
qsizetype SkipZeros(const QString& s, qsizetype from, qsizetype end)
{
    while (from < end && s.at(from).digitValue() == 0) ++from;
    return from;
}

int Sign(long long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

int NaturalCompare(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    int tie = 0;  // the first difference that only orders otherwise equal names
    while (i < a.size() && j < b.size()) {
        const QChar ca = a.at(i), cb = b.at(j);
        if (ca.isDigit() && cb.isDigit()) {
            const qsizetype endA = DigitsEnd(a, i), endB = DigitsEnd(b, j);
            // Numbers are compared digit by digit and not converted, so a long run cannot
            // overflow. img9 against img10 has 1 significant digit against 2 and comes first.
            // img007 against img7 has the same value but two more zeros: tie becomes 1, and img7
            // comes first unless later characters decide otherwise.
            const qsizetype startA = SkipZeros(a, i, endA), startB = SkipZeros(b, j, endB);
            // More significant digits: the larger number.
            if (endA - startA != endB - startB) return Sign((endA - startA) - (endB - startB));
            for (qsizetype k = 0; k < endA - startA; ++k) {
                const int da = a.at(startA + k).digitValue(), db = b.at(startB + k).digitValue();
                if (da != db) return Sign(da - db);
            }
            if (!tie) tie = Sign((startA - i) - (startB - j));
            i = endA;
            j = endB;
            continue;
        }
        const char32_t fa = ca.toCaseFolded().unicode(), fb = cb.toCaseFolded().unicode();
        if (fa != fb) return Sign(static_cast<long long>(fa) - static_cast<long long>(fb));
        if (!tie && ca != cb) tie = Sign(static_cast<long long>(ca.unicode()) - static_cast<long long>(cb.unicode()));
        ++i;
        ++j;
    }
    // A name that is the start of the other comes first.
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    if (tie) return tie;
    // Digits of two scripts can have the same value and leave tie at 0; the plain comparison still
    // tells such names apart.
    return Sign(a.compare(b));
}

QStringList FolderPictures(const QString& folder)
{
    const QDir dir(folder);
    QStringList names;
    for (const QString& name : dir.entryList(QDir::Files, QDir::NoSort)) {
        if (name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ||
            name.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive))
            names << name;
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    QStringList paths;
    for (const QString& name : names) paths << dir.absoluteFilePath(name);
    return paths;
}

QStringList PicturesBeside(const QString& file, int step)
{
    return PicturesBeside(FolderPictures(QFileInfo(file).absolutePath()), file, step);
}

QStringList PicturesBeside(const QStringList& all, const QString& file, int step)
{
    const QString name = QFileInfo(file).fileName();
    QStringList beside;
    // Only the sign of step counts, and 0 gives an empty list. The strict comparisons leave the
    // file itself out. Among 1.png, 2.png and 10.png, a deleted 5.png is followed by 10.png and
    // preceded by 2.png, then 1.png.
    if (step > 0) {
        for (const QString& path : all)
            if (NaturalCompare(QFileInfo(path).fileName(), name) > 0) beside << path;
    } else if (step < 0) {
        for (auto it = all.crbegin(); it != all.crend(); ++it)
            if (NaturalCompare(QFileInfo(*it).fileName(), name) < 0) beside << *it;
    }
    return beside;
}
