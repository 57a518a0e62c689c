/*
 * Builds the About box, fills it from the version information and colours its two links as the
 * mouse moves. The constructor creates the controls, connects their handlers through RunHandler
 * and runs FormCreate last, because that fills labels which must exist by then. A link turns red
 * under the mouse, green when pressed and blue on release, and a move over the dialog's background
 * turns both blue again. OK and Escape both end in B_OKClick, which closes the box and schedules
 * its deletion.
 */
#include "viewer/About.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "platform/AppVersionInfo.h"
#include "platform/Exceptions.h"
#include "platform/qt/AppApplication.h"
#include "platform/qt/AppControls.h"
#include "viewer/ViewRules.h"
#include "viewer/ViewerResources.h"

TF_About* F_About = nullptr;

// A const at namespace scope is normally local to its source file; the extern declarations in
// About.h are what make these colours visible elsewhere.
const QColor LinkBlue(0, 0, 255);
const QColor LinkRed(255, 0, 0);
const QColor LinkGreen(0, 128, 0);

const char* const MakerMail = "info@corvane.example";
const char* const MakerWebPage = "https://corvane.example/";

// Built on the first call and then reused, so callers may keep the reference. The key 041103A4 is
// the two numbers after it written together in hexadecimal, and GetProductVersion spells the same
// key in its path: change them together. The numbers 1, 0, 1, 1 likewise repeat the FileVersion
// text.
const TVersionResource& LumetVersionResource()
{
    static const TVersionResource resource{
        {1, 0, 1, 1},
        {1, 0, 1, 1},
        "041103A4",
        0x0411,
        0x03A4,
        {
            {"CompanyName", "Corvane"},
            {"FileDescription", "PNGファイルビュアです"},
            {"FileVersion", "1.0.1.1"},
            {"InternalName", "Lumet"},
            {"LegalCopyright", "Copyright (C) 1999-2026 Corvane"},
            {"LegalTrademarks", ""},
            {"OriginalFilename", "Lumet.exe"},
            {"ProductName", "CVN-PNG Viewer"},
            {"ProductVersion", "Release1"},
            {"Comments", "PNGファイルを簡単に見ることが出来ます。"},
        }};
    return resource;
}

namespace {

// Throws instead of aborting, so the box can still open without its texts. Callers pass __LINE__,
// which lets the message tell a missing resource from a missing string.
[[noreturn]] void AssertionFailure(int line)
{
    throw EAssertionFailed("Assertion failed (About.cpp, line " + std::to_string(line) + ")");
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, w, h);
    // A label is a control of its own: the mouse over it is not over the
    // dialog's background.
    label->setAttribute(Qt::WA_NoMousePropagation);
    label->setMouseTracking(true);
    return label;
}

TStaticText* MakeLink(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* link = new TStaticText(text, parent);
    link->setObjectName(QString::fromLatin1(name));
    link->setGeometry(x, y, 302, 22);
    link->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    link->setLineWidth(1);
    link->setAlignment(Qt::AlignCenter);
    link->setCursor(Qt::PointingHandCursor);
    QFont font = PixelFont(MsPGothic, 16);
    font.setUnderline(true);
    link->setFont(font);
    SetLinkColor(link, LinkBlue);
    return link;
}

}  // namespace

void SetLinkColor(QLabel* link, const QColor& color)
{
    // Changes one role in a copy of the palette, so the link's other colours stay. LinkColor reads
    // the same role back: the palette is the only record of a link's colour.
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, color);
    link->setPalette(palette);
}

QColor LinkColor(const QLabel* link) { return link->palette().color(QPalette::WindowText); }

TF_About::TF_About(QWidget* owner) : QDialog(owner)
{
    InitViewerResources();
    setObjectName(QStringLiteral("F_About"));
    setWindowTitle(QStringLiteral("バージョン情報"));
    // CustomizeWindowHint drops the default decorations; with only the title hint added, the box
    // asks for a title bar without a close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(PixelFont(MsPGothic, 12));
    setFixedSize(309, 223);
    CenterOnScreen(this);
    // Without tracking, moves arrive only while a button is held, and a link would stay red after
    // the mouse has left it.
    setMouseTracking(true);

    I_Icon = MakeLabel(this, "I_Icon", QString(), 7, 4, 34, 34);
    I_Icon->setAlignment(Qt::AlignCenter);
    L_Copyright = MakeLabel(this, "L_Copyright", QString(), 2, 84, 301, 19);
    L_Copyright->setFont(PixelFont(MsPGothic, 15));
    Label3 = MakeLabel(this, "Label3", QStringLiteral("for Windows95/NT4.0"), 83, 29, 191, 23);
    Label3->setFont(PixelFont("Times New Roman", 21));
    L_Version = MakeLabel(this, "L_Version", QString(), 39, 53, 263, 24);
    L_Version->setAlignment(Qt::AlignRight | Qt::AlignTop);
    L_Version->setFont(PixelFont("Times New Roman", 19));
    Label4 = MakeLabel(this, "Label4", QStringLiteral("Mail to Corvane :"), 13, 111, 137, 12);
    Label5 = MakeLabel(this, "Label5", QStringLiteral("Corvane Web Page :"), 11, 152, 152, 12);
    Label1 = MakeLabel(this, "Label1", QStringLiteral("CVN-PNG Viewer"), 49, 6, 153, 23);
    // The fonts have to be set before adjustSize below, which measures each text in its font and
    // replaces the width and height given above.
    Label1->setFont(PixelFont("Times New Roman", 21));
    // Labels without a fixed size fit their text.
    for (QLabel* label : {Label1, Label3, Label4, Label5}) label->adjustSize();

    B_OK = new QPushButton(QStringLiteral("&OK"), this);
    B_OK->setObjectName(QStringLiteral("B_OK"));
    B_OK->setGeometry(112, 193, 75, 25);
    B_OK->setDefault(true);
    B_OK->setAutoDefault(true);

    ST_Mailto = MakeLink(this, "ST_Mailto", QStringLiteral("mailto:") + QString::fromLatin1(MakerMail), 1, 126);
    ST_CVNWP = MakeLink(this, "ST_CVNWP", QString::fromLatin1(MakerWebPage), 0, 165);
    // Tab reaches the links, but clicking one does not give it the focus. The tab order is OK,
    // mail, web page.
    ST_Mailto->setFocusPolicy(Qt::TabFocus);
    ST_CVNWP->setFocusPolicy(Qt::TabFocus);
    setTabOrder(B_OK, ST_Mailto);
    setTabOrder(ST_Mailto, ST_CVNWP);
    B_OK->setFocus();

    ST_Mailto->OnClick = [this] { RunHandler([this] { ST_MailtoClick(); }); };
    ST_Mailto->OnMouseDown = [this] { RunHandler([this] { ST_MailtoMouseDown(); }); };
    ST_Mailto->OnMouseMove = [this] { RunHandler([this] { ST_MailtoMouseMove(); }); };
    ST_Mailto->OnMouseUp = [this] { RunHandler([this] { ST_MailtoMouseUp(); }); };
    ST_CVNWP->OnClick = [this] { RunHandler([this] { ST_CVNWPClick(); }); };
    ST_CVNWP->OnMouseDown = [this] { RunHandler([this] { ST_CVNWPMouseDown(); }); };
    ST_CVNWP->OnMouseMove = [this] { RunHandler([this] { ST_CVNWPMouseMove(); }); };
    ST_CVNWP->OnMouseUp = [this] { RunHandler([this] { ST_CVNWPMouseUp(); }); };
    connect(B_OK, &QPushButton::clicked, this, [this] { RunHandler([this] { B_OKClick(); }); });

    RunHandler([this] { FormCreate(); });
}

std::string TF_About::GetProductVersion(const std::string& name)
{
    const TVersionResource* resource = ModuleVersionResource();
    if (!resource) AssertionFailure(__LINE__);
    std::string value;
    if (!VerQueryValue(*resource, "\\StringFileInfo\\041103A4\\" + name, value)) AssertionFailure(__LINE__);
    return value;
}

// The icon is set before the first lookup that can throw, and the texts only after both version
// strings are read. A missing FileVersion therefore leaves the icon in place and both texts empty.
void TF_About::FormCreate()
{
    const QPixmap icon = MainIcon().pixmap(32, 32);
    I_Icon->setPixmap(icon);
    const std::string fileVersion = GetProductVersion("FileVersion");
    const std::string productVersion = GetProductVersion("ProductVersion");
    const std::string line = VersionLine(fileVersion, productVersion);
    L_Copyright->setText(QString::fromStdString(GetProductVersion("LegalCopyright")));
    L_Version->setText(QString::fromStdString(line));
}

void TF_About::mouseMoveEvent(QMouseEvent* event)
{
    QDialog::mouseMoveEvent(event);
    RunHandler([this] { FormMouseMove(); });
}

void TF_About::FormMouseMove()
{
    SetLinkColor(ST_Mailto, LinkBlue);
    SetLinkColor(ST_CVNWP, LinkBlue);
}

// deleteLater waits for the event loop, since the button still emitting clicked is a child of this
// box. The box must therefore be created with new, not on the stack.
void TF_About::B_OKClick()
{
    accept();
    deleteLater();
}

// The visible text is the address itself, "mailto:" included, so changing a caption changes where
// the link leads.
void TF_About::ST_MailtoClick() { NavigateLink(ST_Mailto->text()); }
void TF_About::ST_MailtoMouseDown() { SetLinkColor(ST_Mailto, LinkGreen); }
void TF_About::ST_MailtoMouseMove() { SetLinkColor(ST_Mailto, LinkRed); }
void TF_About::ST_MailtoMouseUp() { SetLinkColor(ST_Mailto, LinkBlue); }
void TF_About::ST_CVNWPClick() { NavigateLink(ST_CVNWP->text()); }
void TF_About::ST_CVNWPMouseDown() { SetLinkColor(ST_CVNWP, LinkGreen); }
void TF_About::ST_CVNWPMouseMove() { SetLinkColor(ST_CVNWP, LinkRed); }
void TF_About::ST_CVNWPMouseUp() { SetLinkColor(ST_CVNWP, LinkBlue); }
