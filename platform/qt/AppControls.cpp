#include "platform/qt/AppControls.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>

TUpDown::TUpDown(QWidget* parent) : QWidget(parent), FUp(new QToolButton(this)), FDown(new QToolButton(this))
{
    FUp->setArrowType(Qt::UpArrow);
    FDown->setArrowType(Qt::DownArrow);
    FUp->setObjectName(QStringLiteral("Up"));
    FDown->setObjectName(QStringLiteral("Down"));
    for (QToolButton* b : {FUp, FDown}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setIconSize(QSize(6, 6));
    }
    connect(FUp, &QToolButton::clicked, this, [this] { StepBy(1); });
    connect(FDown, &QToolButton::clicked, this, [this] { StepBy(-1); });
}

void TUpDown::SetRange(int min, int max)
{
    FMin = min;
    FMax = max;
    SetPosition(qBound(FMin, FPosition, FMax));
}

void TUpDown::SetPosition(int value)
{
    value = qBound(FMin, value, FMax);
    if (value == FPosition) {
        ShowPosition();
        return;
    }
    FPosition = value;
    ShowPosition();
    if (OnChanging) OnChanging(FPosition);
}

void TUpDown::StepBy(int steps)
{
    // No wrap-around: at either end the value stays.
    SetPosition(FPosition + steps * FIncrement);
}

void TUpDown::SetAssociate(QLineEdit* buddy)
{
    if (FBuddy) FBuddy->removeEventFilter(this);
    FBuddy = buddy;
    if (FBuddy) FBuddy->installEventFilter(this);
    ShowPosition();
}

void TUpDown::ShowPosition()
{
    if (FBuddy) FBuddy->setText(QString::number(FPosition));
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FBuddy && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            StepBy(key == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TUpDown::resizeEvent(QResizeEvent*)
{
    const int half = height() / 2;
    FUp->setGeometry(0, 0, width(), half);
    FDown->setGeometry(0, half, width(), height() - half);
}

TStaticText::TStaticText(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setMouseTracking(true);
}

void TStaticText::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    FPressed = true;
    if (OnMouseDown) OnMouseDown();
}

void TStaticText::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (OnMouseMove) OnMouseMove();
}

void TStaticText::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const bool click = FPressed && rect().contains(event->position().toPoint());
    FPressed = false;
    if (OnMouseUp) OnMouseUp();
    if (click && OnClick) OnClick();
}

QStringList NameFiltersFrom(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

bool TFileDialog::Execute(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    const bool save = FKind == TKind::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (save && !OverwritePrompt) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = NameFiltersFrom(Filter);
    dialog.setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size()) dialog.selectNameFilter(filters[FilterIndex - 1]);
    if (!DefaultExt.isEmpty()) dialog.setDefaultSuffix(DefaultExt);
    if (!FileName.isEmpty()) dialog.selectFile(FileName);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return false;
    FileName = files.first();
    // With the details hidden the dialog may report the description alone.
    const QString chosen = dialog.selectedNameFilter();
    const QStringList parts = Filter.split(QLatin1Char('|'));
    FilterIndex = 0;
    for (int i = 0; i < filters.size(); ++i) {
        if (chosen == filters[i] || chosen == parts.value(2 * i)) {
            FilterIndex = i + 1;
            break;
        }
    }
    return true;
}
