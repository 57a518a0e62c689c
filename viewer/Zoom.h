// The zoom dialog: an up-down control with its read-only edit box and a
// scroll bar kept in step, 20 to 1000 percent, OK (or Enter) confirms.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class TUpDown;

class TF_Zoom : public QDialog {
    Q_OBJECT
public:
    explicit TF_Zoom(QWidget* owner);

    void UD_ZOOMChanging(int newPosition);
    void SB_ZoomChange();
    void B_OKClick();

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* E_Zoom = nullptr;
    QPushButton* B_OK = nullptr;
    TUpDown* UD_ZOOM = nullptr;
    QScrollBar* SB_Zoom = nullptr;

public slots:
    // Escape closes the dialog as OK does: there is no Cancel, the zoom
    // command applies the value shown whatever closed it.
    void reject() override { B_OKClick(); }
};

// The zoom dialog most recently made by the zoom command.
extern TF_Zoom* F_Zoom;
