// The About box: name, version line and copyright read from the program's
// version information by name, and two links that hand their address to the
// desktop's default programs.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;
class TStaticText;
struct TVersionResource;

class TF_About : public QDialog {
    Q_OBJECT
public:
    // Runs FormCreate; an error there is shown and the box still opens.
    explicit TF_About(QWidget* owner);

    // The value of one string of the program's version information; a
    // missing resource or key raises the assertion failure naming this unit.
    std::string GetProductVersion(const std::string& name);

    void FormCreate();
    void FormMouseMove();
    void B_OKClick();
    void ST_MailtoClick();
    void ST_MailtoMouseDown();
    void ST_MailtoMouseMove();
    void ST_MailtoMouseUp();
    void ST_CVNWPClick();
    void ST_CVNWPMouseDown();
    void ST_CVNWPMouseMove();
    void ST_CVNWPMouseUp();

    QLabel* I_Icon = nullptr;
    QLabel* L_Copyright = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* L_Version = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* B_OK = nullptr;
    TStaticText* ST_Mailto = nullptr;
    TStaticText* ST_CVNWP = nullptr;

public slots:
    // Escape closes the box as OK (or Enter) does.
    void reject() override { B_OKClick(); }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};

extern TF_About* F_About;

// The link colours.
extern const QColor LinkBlue;
extern const QColor LinkRed;
extern const QColor LinkGreen;
void SetLinkColor(QLabel* link, const QColor& color);
QColor LinkColor(const QLabel* link);

extern const char* const MakerMail;     // "info@corvane.example"
extern const char* const MakerWebPage;  // "https://corvane.example/"

// The program's own version information.
const TVersionResource& LumetVersionResource();
