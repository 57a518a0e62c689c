/*
 * Builds a fixed-size dialog in which a percentage is picked with an up-down control or a scroll
 * bar. Each control passes its change to the other, so both hold the same position. The OK button
 * accepts the dialog and schedules its deletion, so the position must be read before control
 * returns to the event loop.
 */
#include "viewer/Zoom.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include "platform/qt/AppApplication.h"
#include "platform/qt/AppControls.h"

TF_Zoom* F_Zoom = nullptr;

TF_Zoom::TF_Zoom(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("F_Zoom"));
    setWindowTitle(QStringLiteral("倍率の選択"));
    // A single border and no caption buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(PixelFont(MsPGothic, 12));
    setFixedSize(209, 94);
    CenterOnScreen(this);

    Label1 = new QLabel(QStringLiteral("20～1000までの数値を入力して下さい"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(5, 3, 192, 12);
    Label2 = new QLabel(QStringLiteral("パーセント"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(143, 22, 53, 12);
    // Labels size themselves to their text, as the platform's labels do.
    Label1->adjustSize();
    Label2->adjustSize();

    E_Zoom = new QLineEdit(QStringLiteral("100"), this);
    E_Zoom->setObjectName(QStringLiteral("E_Zoom"));
    E_Zoom->setGeometry(7, 18, 121, 20);
    E_Zoom->setReadOnly(true);
    // Typing is off, so the field's background takes the button colour instead of the usual one
    // for editable text.
    QPalette face = E_Zoom->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    E_Zoom->setPalette(face);

    B_OK = new QPushButton(QStringLiteral("&OK"), this);
    B_OK->setObjectName(QStringLiteral("B_OK"));
    B_OK->setGeometry(131, 65, 75, 25);
    B_OK->setDefault(true);
    B_OK->setAutoDefault(true);

    UD_ZOOM = new TUpDown(this);
    UD_ZOOM->setObjectName(QStringLiteral("UD_ZOOM"));
    UD_ZOOM->setGeometry(128, 18, 12, 20);
    // Range and starting position must match those of SB_Zoom below, because positions are copied
    // between the two without conversion.
    UD_ZOOM->SetRange(20, 1000);
    UD_ZOOM->SetIncrement(1);
    UD_ZOOM->SetPosition(100);
    UD_ZOOM->SetAssociate(E_Zoom);

    SB_Zoom = new QScrollBar(Qt::Horizontal, this);
    SB_Zoom->setObjectName(QStringLiteral("SB_Zoom"));
    SB_Zoom->setGeometry(7, 38, 132, 13);
    SB_Zoom->setRange(20, 1000);
    SB_Zoom->setValue(100);
    SB_Zoom->setSingleStep(1);
    // A page step moves by 20, for example from 100 to 120.
    SB_Zoom->setPageStep(20);

    setTabOrder(E_Zoom, B_OK);
    setTabOrder(B_OK, SB_Zoom);
    E_Zoom->setFocus();

    // Connected last, so the starting values set above do not run the scroll bar's handler during
    // construction.
    UD_ZOOM->OnChanging = [this](int position) { RunHandler([&] { UD_ZOOMChanging(position); }); };
    connect(SB_Zoom, &QScrollBar::valueChanged, this, [this] { RunHandler([this] { SB_ZoomChange(); }); });
    connect(B_OK, &QPushButton::clicked, this, [this] { RunHandler([this] { B_OKClick(); }); });
}

// QScrollBar emits valueChanged only when the value differs, so a position that it already holds
// does not start another round of updates.
void TF_Zoom::UD_ZOOMChanging(int newPosition) { SB_Zoom->setValue(newPosition); }

void TF_Zoom::SB_ZoomChange() { UD_ZOOM->SetPosition(SB_Zoom->value()); }

void TF_Zoom::B_OKClick()
{
    // Closed and released once the current message is handled; the zoom
    // command reads the position before that.
    accept();
    deleteLater();
}
