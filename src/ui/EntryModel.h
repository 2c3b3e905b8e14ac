#pragma once
// The list view's side of the entry list: a table model that only refers to
// the window's entries, and a delegate that lets each record draw its own
// values through a canvas on a QPainter.

#include "platform/Canvas.h"
#include "reading/Archive.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QPen>
#include <QStyledItemDelegate>

#include <string>

class QPainter;
class QFontMetrics;

namespace krevan {

class TEntryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Records must outlive the model; whoever replaces its contents brackets
    // the change with BeginReplace/EndReplace so no row outlives its entry.
    explicit TEntryModel(const TEntryList& Records, QObject* Parent = nullptr);

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation,
                        int Role = Qt::DisplayRole) const override;

    void BeginReplace() { beginResetModel(); }
    void EndReplace() { endResetModel(); }

    // The entry behind a row, or nullptr for a row that does not exist.
    const TStringContainer* EntryAt(int Row) const;
    // The container key shown in a column.
    static int32_t ColumnKey(int Column);
    static int ColumnWidth(int Column);

    // The code page the 8-bit texts are shown in (an iconv name).
    const std::string& Encoding() const { return FEncoding; }
    void SetEncoding(const std::string& Encoding);

private:
    const TEntryList& FRecords;
    std::string FEncoding;
};

// What DrawTextEx makes of a text: the line to draw and its alignment.
struct TCanvasLine {
    QString Text;
    int Alignment = 0; // Qt::Alignment | Qt::TextFlag
};
TCanvasLine LayoutCanvasText(const QString& Text, uint32_t Flags, const QFontMetrics& Metrics,
                             int Width);

// A TCanvas drawing converted 8-bit text on a QPainter in its current pen.
class TPainterCanvas : public TCanvas {
public:
    TPainterCanvas(QPainter& Painter, std::string Encoding);
    void DrawTextEx(std::string_view Text, const TRect& Rect, uint32_t Flags) override;

private:
    QPainter& FPainter;
    std::string FEncoding;
};

class TEntryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override;
};

} // namespace krevan
