// Small controls the viewer's dialogs need that Qt does not offer as such:
// an up-down control with a numeric buddy edit box, static text that reports
// its mouse events, and the open and save dialogs with the platform's filter
// notation and 1-based filter index, in Japanese whatever the machine's
// locale.
#pragma once

#include <QIdentityProxyModel>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QDateTime;
class QFileDialog;
class QFileInfo;
class QLineEdit;
class QToolButton;

class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget* parent = nullptr);

    int Min() const { return FMin; }
    int Max() const { return FMax; }
    int Position() const { return FPosition; }
    void SetRange(int min, int max);
    void SetIncrement(int increment) { FIncrement = increment; }
    // Setting the value it already has changes nothing and tells no one.
    void SetPosition(int value);
    // The buddy shows the position in decimal; Up and Down in it step.
    void SetAssociate(QLineEdit* buddy);
    void StepBy(int steps);

    // Called with the new position whenever the position changes.
    std::function<void(int)> OnChanging;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowPosition();

    QToolButton* FUp;
    QToolButton* FDown;
    QLineEdit* FBuddy = nullptr;
    int FMin = 0;
    int FMax = 100;
    int FPosition = 0;
    int FIncrement = 1;
};

// Static text whose mouse events the owner handles; it keeps them from the
// form beneath.
class TStaticText : public QLabel {
    Q_OBJECT
public:
    explicit TStaticText(const QString& text, QWidget* parent = nullptr);

    std::function<void()> OnClick;
    std::function<void()> OnMouseDown;
    std::function<void()> OnMouseMove;
    std::function<void()> OnMouseUp;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool FPressed = false;
};

// "desc|pattern|desc|pattern" as Qt name filters ("desc (pattern)").
QStringList NameFiltersFrom(const QString& filter);

// The file list's columns of the open and save dialogs in Japanese: Qt's
// file model formats sizes and dates with the machine's locale and names
// folders and file types in English when its translations lack them.
// Folders read "フォルダー", PNG and BMP files "PNG 画像" and "BMP 画像",
// other files their MIME type's comment in the Japanese locale; sizes and
// dates follow UiLocale().
class TJapaneseFileColumns : public QIdentityProxyModel {
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    enum { NameColumn = 0, SizeColumn = 1, TypeColumn = 2, TimeColumn = 3 };

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    static QString SizeText(qint64 bytes);
    static QString TimeText(const QDateTime& time);
    static QString FolderType();
    static QString FileType(const QFileInfo& info);
};

class TFileDialog {
public:
    enum class TKind { Open, Save };
    explicit TFileDialog(TKind kind) : FKind(kind) {}

    QString Filter;
    int FilterIndex = 1;  // 1-based, as chosen on return
    QString DefaultExt;   // without the dot; empty for none
    QString FileName;
    QString InitialDir;   // the folder shown first; empty: Qt's choice
    bool OverwritePrompt = false;

    // Runs the dialog modally; true when the user confirmed a file.
    bool Execute(QWidget* parent);

    // The Japanese columns and a first size at which the list's columns,
    // the labels and the buttons are shown whole (each column at least as
    // wide as its widest possible size, type and date text), within the
    // screen. Execute calls it; public for the tests and the screenshots.
    static void Prepare(QFileDialog& dialog);

private:
    TKind FKind;
};
