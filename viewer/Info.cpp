/*
 * Gathers the facts about the shown picture as text lines and puts them up in a modal, read-only
 * dialog. ShowGraphicsInfo creates the dialog, takes the lines from GraphicsInfoLines and runs it.
 * Most lines come from a copy: the graphic is assigned to a TBitmap or a TVxPNG, whichever the
 * extension names, and the copy is asked for its size, palette and the rest. When the dialog ends,
 * done() schedules its deletion.
 */
#include "viewer/Info.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "platform/Bitmap.h"
#include "platform/Gdi.h"
#include "platform/qt/AppApplication.h"
#include "png/PNGAnimation.h"
#include "png/VxPNG.h"

// Set anew by each ShowGraphicsInfo call. The dialog deletes itself after it ends, so use the
// pointer only while the dialog is up.
TF_GetFileInfo* F_GetFileInfo = nullptr;

namespace {

// A stable number for the palette line: 0 for a picture without a colour
// table, otherwise the number of entries of the palette it reports (a
// handle's address would change from run to run, and a picture without a
// colour table may still report a drawing palette).
long PaletteNumber(bool hasColorTable, HPALETTE palette)
{
    if (!hasColorTable || !palette) return 0;
    // With a null buffer GetPaletteEntries copies nothing and returns the number of entries, so a
    // palette of 256 colours reads "Palette : 256".
    return static_cast<long>(GetPaletteEntries(palette, 0, 0, nullptr));
}

bool HasColorTable(TBitmap& bitmap)
{
    const TPixelFormat format = bitmap.GetPixelFormat();
    return format == pf1bit || format == pf4bit || format == pf8bit;
}

QString Line(const char* label, long value) { return QString::fromLatin1(label) + QString::number(value); }

// Comment text is stored as bytes: UTF-8 when it is valid UTF-8, else Latin-1
// as PNG text chunks are.
QString CommentText(const std::string& bytes)
{
    // Bytes that are not valid UTF-8 decode to U+FFFD, which is the sign to read them all again as
    // Latin-1: a lone byte E9 then gives "é".
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (text.contains(QChar::ReplacementCharacter))
        text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // CR LF pairs go first; replacing single CRs before them would turn each pair into two line
    // breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace

TF_GetFileInfo::TF_GetFileInfo(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("F_GetFileInfo"));
    setWindowTitle(QStringLiteral("ファイルの情報"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(PixelFont(MsPGothic, 12));
    setFixedSize(324, 206);
    CenterOnScreen(this);

    M_GraphicInfo = new QPlainTextEdit(this);
    M_GraphicInfo->setObjectName(QStringLiteral("M_GraphicInfo"));
    M_GraphicInfo->setReadOnly(true);
    M_GraphicInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    M_GraphicInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    M_GraphicInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    M_GraphicInfo->setFont(PixelFont(MsPGothic, 13));
    QPalette face = M_GraphicInfo->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    M_GraphicInfo->setPalette(face);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(M_GraphicInfo);
}

QStringList TF_GetFileInfo::Lines() const { return M_GraphicInfo->toPlainText().split(QLatin1Char('\n')); }

void TF_GetFileInfo::FormCloseQuery(bool& canClose) { canClose = true; }

void TF_GetFileInfo::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    // FormCloseQuery can keep the dialog open by clearing canClose; the event is then ignored and
    // done() is not reached from here.
    RunHandler([&] { FormCloseQuery(canClose); });
    if (!canClose) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TF_GetFileInfo::done(int result)
{
    QDialog::done(result);
    // Deleted later rather than here, because exec() is still running on this object when done()
    // is called.
    deleteLater();
}

QStringList GraphicsInfoLines(TGraphic* shown, const std::string& imageExt)
{
    QStringList lines;
    // The comparison is case-sensitive: ".BMP" would end in "Error". The main window passes the
    // extension in lower case, and ".bmp" for a pasted picture.
    if (imageExt == ".bmp") {
        TBitmap bitmap;
        bitmap.Assign(shown);
        lines << Line("Width : ", bitmap.Width()) << Line("Height : ", bitmap.Height())
              << Line("Palette : ", PaletteNumber(HasColorTable(bitmap), bitmap.GetPalette()));
    } else if (imageExt != ".png") {
        lines << QStringLiteral("Error");
    } else {
        TVxPNG png;
        png.Assign(shown);
        lines << Line("Width : ", png.Width()) << Line("Height : ", png.Height())
              << Line("Palette : ", PaletteNumber(png.GetBitCount() <= 8, png.GetPalette())) << Line("BitCount : ", png.GetBitCount())
              << Line("CompressionLevel : ", png.FOptions.FCompressionLevel);
        // An animated picture: its frames and plays (0: forever), or why its
        // animation was dropped.
        if (const auto* source = dynamic_cast<const TVxPNG*>(shown)) {
            // The animation is read from the shown graphic itself, not from the copy. A still PNG
            // with no refusal recorded adds no line here.
            if (source->FAnimation)
                lines << Line("Frames : ", source->FAnimation->FrameCount())
                      << Line("Plays : ", long(source->FAnimation->Plays()));
            else if (!source->FAnimationRefusal.empty())
                lines << Line("Frames : ", 1)
                      << QStringLiteral("Animation dropped : ") + QString::fromStdString(source->FAnimationRefusal);
        }
        // Line breaks inside the comment continue on further lines.
        lines << (QStringLiteral("Comment : ") + CommentText(png.FComment)).split(QLatin1Char('\n'));
    }
    return lines;
}

void ShowGraphicsInfo(QWidget* owner, TGraphic* shown, const std::string& imageExt)
{
    F_GetFileInfo = new TF_GetFileInfo(owner);
    const QStringList lines = GraphicsInfoLines(shown, imageExt);
    // Lines() splits at the same line break, so it gives back the list joined here.
    F_GetFileInfo->M_GraphicInfo->setPlainText(lines.join(QLatin1Char('\n')));
    F_GetFileInfo->exec();
}
