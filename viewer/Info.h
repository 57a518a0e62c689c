// The information dialog: the shown picture's size and palette, and for a
// PNG picture its bit count, compression level and comment, as text lines.
#pragma once

#include <QDialog>
#include <QStringList>
#include <string>

class QPlainTextEdit;
class TGraphic;

class TF_GetFileInfo : public QDialog {
    Q_OBJECT
public:
    explicit TF_GetFileInfo(QWidget* owner);

    // The dialog is released whenever it closes, so each command shows a
    // fresh one.
    void FormCloseQuery(bool& canClose);
    QStringList Lines() const;

    QPlainTextEdit* M_GraphicInfo = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;
};

extern TF_GetFileInfo* F_GetFileInfo;

// The lines for the shown graphic. Which kind of picture it is follows the
// extension of the file last handed to the picture object (".bmp", ".png");
// any other gives the single line "Error".
QStringList GraphicsInfoLines(TGraphic* shown, const std::string& imageExt);

// The information command: builds the dialog, fills it and shows it modally.
void ShowGraphicsInfo(QWidget* owner, TGraphic* shown, const std::string& imageExt);
