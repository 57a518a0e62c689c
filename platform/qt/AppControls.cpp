#include "platform/qt/AppControls.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>

#include "platform/qt/AppApplication.h"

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

QVariant TJapaneseFileColumns::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.column() == NameColumn)
        return QIdentityProxyModel::data(index, role);
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (!files) return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    switch (index.column()) {
    case SizeColumn:
        // Folders have no size, as in Qt's own column.
        return files->isDir(source) ? QString() : SizeText(files->size(source));
    case TypeColumn:
        return files->isDir(source) ? FolderType() : FileType(files->fileInfo(source));
    case TimeColumn:
        return TimeText(files->lastModified(source));
    default:
        return QIdentityProxyModel::data(index, role);
    }
}

QString TJapaneseFileColumns::SizeText(qint64 bytes)
{
    // "609 バイト", "1.5 KB": the units of the platform's own dialogs.
    return UiLocale().formattedDataSize(bytes, 2, QLocale::DataSizeTraditionalFormat);
}

QString TJapaneseFileColumns::TimeText(const QDateTime& time)
{
    if (!time.isValid()) return QString();
    return UiLocale().toString(time.toLocalTime(), QLocale::ShortFormat);
}

QString TJapaneseFileColumns::FolderType() { return QStringLiteral("フォルダー"); }

QString TJapaneseFileColumns::FileType(const QFileInfo& info)
{
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("png")) return QStringLiteral("PNG 画像");
    if (suffix == QLatin1String("bmp")) return QStringLiteral("BMP 画像");
    // The MIME database's comment follows the default locale (UiLocale()).
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    const QString comment = type.comment();
    return comment.isEmpty() ? QStringLiteral("ファイル") : comment;
}

namespace {

// The widest text of a list of samples, in the given font.
int WidestText(const QFontMetrics& metrics, const QStringList& samples)
{
    int widest = 0;
    for (const QString& text : samples) widest = qMax(widest, metrics.horizontalAdvance(text));
    return widest;
}

// Widens a file dialog, as it is first shown, until its list holds every
// column whole beside a vertical scroll bar, and makes it at least as large as
// its labels, buttons and file type box ask; never beyond the screen. The
// Show event comes once the children are laid out and before the window is
// mapped (and before QDialog places it), so the dialog never shows at any
// other size.
class TFirstSize : public QObject {
public:
    explicit TFirstSize(QFileDialog* dialog) : QObject(dialog), FDialog(dialog) { setObjectName(Name()); }
    static QString Name() { return QStringLiteral("TFirstSize"); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == FDialog && event->type() == QEvent::Show && !FDone) {
            FDone = true;
            Apply();
        }
        return false;
    }

private:
    void Apply()
    {
        QSize size = FDialog->size().expandedTo(FDialog->minimumSizeHint());
        size.setHeight(qMax(size.height(), 360));
        if (auto* tree = FDialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
            const QHeaderView* header = tree->header();
            int columns = 0;
            for (int column = 0; column < header->count(); ++column)
                if (!header->isSectionHidden(column)) columns += header->sectionSize(column);
            // The header's last section stretches to the list's width: the
            // columns' own widths are what must fit.
            const int wanted = columns + 2 * tree->frameWidth() +
                               tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree);
            if (wanted > tree->width()) size.rwidth() += wanted - tree->width();
        }
        if (QScreen* screen = FDialog->screen() ? FDialog->screen() : QGuiApplication::primaryScreen())
            size = size.boundedTo(screen->availableGeometry().size());
        if (size != FDialog->size()) FDialog->resize(size);
    }

    QFileDialog* FDialog;
    bool FDone = false;
};

}  // namespace

void TFileDialog::Prepare(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!qobject_cast<TJapaneseFileColumns*>(dialog.proxyModel()))
        dialog.setProxyModel(new TJapaneseFileColumns(&dialog));

    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (tree) {
        QHeaderView* header = tree->header();
        const QFontMetrics metrics(tree->font());
        // A cell's text has the delegate's margin on each side, and a little
        // room is left over; the header's own size hint covers its caption
        // and sort arrow.
        const int margin = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1) + 8;
        const QDateTime latest(QDate(2088, 12, 28), QTime(23, 58, 58));
        const QList<int> needed = {
            metrics.horizontalAdvance(QLatin1Char('W')) * 16 + margin + tree->iconSize().width(),
            WidestText(metrics, {TJapaneseFileColumns::SizeText(1023), TJapaneseFileColumns::SizeText(1048575),
                                 TJapaneseFileColumns::SizeText(1073741823),
                                 TJapaneseFileColumns::SizeText(Q_INT64_C(1099511627775))}) + margin,
            WidestText(metrics, {TJapaneseFileColumns::FolderType(), TJapaneseFileColumns::FileType(QFileInfo("a.png")),
                                 TJapaneseFileColumns::FileType(QFileInfo("a.bmp"))}) + margin,
            metrics.horizontalAdvance(TJapaneseFileColumns::TimeText(latest)) + margin,
        };
        // Widths the user chose last time (Qt keeps them) are kept when wider.
        for (int column = 0; column < needed.size(); ++column)
            header->resizeSection(column,
                                  std::max({header->sectionSize(column), needed[column], header->sectionSizeHint(column)}));
    }

    // The first size is settled when the dialog is shown: only then have its
    // splitter and list their widths.
    if (!dialog.findChild<QObject*>(TFirstSize::Name(), Qt::FindDirectChildrenOnly))
        dialog.installEventFilter(new TFirstSize(&dialog));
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
    if (!InitialDir.isEmpty()) dialog.setDirectory(InitialDir);
    if (!FileName.isEmpty()) dialog.selectFile(FileName);
    Prepare(dialog);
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
