/*
 * Backs the list view with one row per record and four fixed columns, each naming the container
 * key it shows. Display and tooltip text come from GetValue, cut at the first zero byte and
 * converted from the model's 8-bit encoding. The delegate instead lets each record draw itself
 * through TPainterCanvas, which turns the DT_ flags into Qt alignment and eliding in
 * LayoutCanvasText. Changing the encoding reports every cell as changed so views redraw.
 */
#include "ui/EntryModel.h"

#include "platform/Text.h"
#include "records/Keys.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

namespace krevan {

namespace {

struct TColumn {
    const char* Caption;
    int32_t Key;
    int Width;
};

// Column order here is the view's column order. ColumnKey and ColumnWidth index this table, and a
// column outside it gives key -1 and width 0.
constexpr TColumn kColumns[] = {
    {"Name", fkName, 200},
    {"Account", fkAccount, 100},
    {"Data Size", fkDataSize, 100},
    {"File Name", fkFileName, 150},
};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

// The shown text ends at the first zero byte, as DrawValue draws it.
std::string_view UpToZero(std::string_view Text) {
    const auto nul = Text.find('\0');
    return nul == std::string_view::npos ? Text : Text.substr(0, nul);
}

} // namespace

TEntryModel::TEntryModel(const TEntryList& Records, QObject* Parent)
    : QAbstractTableModel(Parent), FRecords(Records), FEncoding(kDefaultEncoding) {}

int TEntryModel::rowCount(const QModelIndex& Parent) const {
    // A flat table: only the invisible root has children, so a valid parent has no rows and no
    // columns.
    return Parent.isValid() ? 0 : static_cast<int>(FRecords.size());
}

int TEntryModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : kColumnCount;
}

QVariant TEntryModel::data(const QModelIndex& Index, int Role) const {
    // A row past the end of the list, or an invalid index, gives no entry and so an empty
    // QVariant.
    const TStringContainer* entry = Index.isValid() ? EntryAt(Index.row()) : nullptr;
    if (!entry || Index.column() >= kColumnCount)
        return {};
    if (Role == Qt::DisplayRole || Role == Qt::ToolTipRole) {
        const std::string value = entry->GetValue(ColumnKey(Index.column()));
        return QString::fromStdString(ToUtf8(UpToZero(value), FEncoding));
    }
    return {};
}

QVariant TEntryModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole && Section >= 0 &&
        Section < kColumnCount)
        return QString::fromLatin1(kColumns[Section].Caption);
    return QAbstractTableModel::headerData(Section, Orientation, Role);
}

const TStringContainer* TEntryModel::EntryAt(int Row) const {
    if (Row < 0 || static_cast<size_t>(Row) >= FRecords.size())
        return nullptr;
    return FRecords[static_cast<size_t>(Row)].get();
}

int32_t TEntryModel::ColumnKey(int Column) {
    return Column >= 0 && Column < kColumnCount ? kColumns[Column].Key : -1;
}

int TEntryModel::ColumnWidth(int Column) {
    return Column >= 0 && Column < kColumnCount ? kColumns[Column].Width : 0;
}

void TEntryModel::SetEncoding(const std::string& Encoding) {
    if (Encoding == FEncoding)
        return;
    FEncoding = Encoding;
    // An empty list signals nothing, since index(rowCount() - 1, ...) would then be invalid.
    // Otherwise the whole table, from (0,0) to the last row and column, is reported changed.
    if (!FRecords.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
}

TCanvasLine LayoutCanvasText(const QString& Text, uint32_t Flags, const QFontMetrics& Metrics,
                             int Width) {
    TCanvasLine line;
    line.Text = Text;
    // Horizontal alignment is always left; DT_VCENTER chooses vertical centring, and without it
    // text sits at the top.
    line.Alignment = Qt::AlignLeft | ((Flags & DT_VCENTER) ? Qt::AlignVCenter : Qt::AlignTop);
    if (Flags & DT_SINGLELINE) {
        line.Alignment |= Qt::TextSingleLine;
        // One line even when the text holds line breaks.
        line.Text.replace(QLatin1Char('\r'), QLatin1Char(' '))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    // Without DT_NOPREFIX an ampersand marks a mnemonic; DrawValue always passes DT_NOPREFIX, so
    // record texts show ampersands as they are.
    if (!(Flags & DT_NOPREFIX))
        line.Alignment |= Qt::TextShowMnemonic;
    // Eliding comes after the line-break replacement, so the width measured is that of the single
    // line actually drawn.
    if (Flags & DT_END_ELLIPSIS)
        line.Text = Metrics.elidedText(line.Text, Qt::ElideRight, Width);
    return line;
}

TPainterCanvas::TPainterCanvas(QPainter& Painter, std::string Encoding)
    : FPainter(Painter), FEncoding(std::move(Encoding)) {}

void TPainterCanvas::DrawTextEx(std::string_view Text, const TRect& Rect, uint32_t Flags) {
    // TRect's right and bottom edges are exclusive, so width is Right - Left; for example Left 2
    // and Right 99 give 97.
    const QRect r(Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top);
    // An empty or inverted rectangle draws nothing, which also keeps elidedText from being given a
    // width of zero or less.
    if (r.width() <= 0 || r.height() <= 0)
        return;
    const QString text = QString::fromStdString(ToUtf8(Text, FEncoding));
    const TCanvasLine line = LayoutCanvasText(text, Flags, FPainter.fontMetrics(), r.width());
    FPainter.drawText(r, line.Alignment, line.Text);
}

void TEntryDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                           const QModelIndex& Index) const {
    // An index from another model, or a row with no entry, falls back to the default painting.
    const auto* model = qobject_cast<const TEntryModel*>(Index.model());
    const TStringContainer* entry = model ? model->EntryAt(Index.row()) : nullptr;
    if (!entry) {
        QStyledItemDelegate::paint(Painter, Option, Index);
        return;
    }
    // The style draws the background, selection and focus; the record draws
    // its text.
    QStyleOptionViewItem opt = Option;
    initStyleOption(&opt, Index);
    // Clearing the text lets the style paint background, selection and focus without also drawing
    // the value a second time.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, Painter, widget);

    // The record keeps its own margins inside the cell, as it does on any canvas.
    const QRect r = opt.rect;
    // save and restore keep the font and pen set below from leaking into the cells painted after
    // this one.
    Painter->save();
    Painter->setFont(opt.font);
    // The pen follows the cell's state: highlighted text on a selected row, and the disabled
    // colour group when the view is disabled.
    const QPalette::ColorGroup group =
        (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    Painter->setPen(opt.palette.color(
        group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    TPainterCanvas canvas(*Painter, model->Encoding());
    entry->DrawValue(TEntryModel::ColumnKey(Index.column()), canvas,
                     TRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
    Painter->restore();
}

} // namespace krevan
