// The list's model and delegate: rows refer to the entries, texts are shown
// in the chosen code page, and each cell is drawn by its record.

#include "ui/EntryModel.h"
#include "ArchiveWriter.h"
#include "platform/MemoryStream.h"
#include "platform/Text.h"
#include "records/Keys.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTableView>

#include <gtest/gtest.h>

namespace krevan {
namespace {

using namespace krevan::testing;

// Every test calls this first, because widgets, fonts and painting need a QApplication. The single
// instance is created on the first call and kept for the rest of the process. argc and argv are
// static because QApplication keeps referring to them for as long as it lives.
QApplication& App() {
    static int argc = 1;
    static char name[] = "krevan-ui-test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Builds a detached record that holds the given key/value pairs, set in list order.
std::unique_ptr<TStringContainer> Entry(const KeyValues& Keys) {
    auto e = std::make_unique<TStringContainer>();
    for (const auto& [key, value] : Keys)
        e->SetValue(key, value);
    return e;
}

TEST(EntryModel, PassesTheModelTesterOverAReadArchive) {
    App();
    TMemoryStream stream(BuildArchive(SampleSections()).Data);
    TEntryList records;
    ASSERT_TRUE(ReadArchive(stream, records));
    TEntryModel model(records);
    // The tester checks the model's structure now and after each later change signal, including
    // the reset below; Fatal mode stops the test at the first violation.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), static_cast<int>(records.size()));
    EXPECT_EQ(model.EntryAt(0), records[0].get());
    // Valid rows run from 0 to size − 1; one past the end and a negative row both give a null
    // entry rather than an error.
    EXPECT_EQ(model.EntryAt(static_cast<int>(records.size())), nullptr);
    EXPECT_EQ(model.EntryAt(-1), nullptr);
    // Replacing the list inside a reset is what the window does on Open.
    TEntryList other;
    other.push_back(Entry({{fkName, "One"}}));
    // The model keeps reading the list it was built on. After the swap inside this reset, rowCount
    // and the cells follow the new contents, while other holds the old entries.
    model.BeginReplace();
    records.swap(other);
    model.EndReplace();
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0, 0).data().toString(), "One");
}

TEST(EntryModel, ShowsBytesInTheChosenCodePageWithoutChangingThem) {
    App();
    TEntryList records;
    // 0xC0, 0xE9 and '&' with the leading spaces of an item.
    const std::string name = "  \xC0\xE9 & co";
    records.push_back(
        Entry({{fkName, name}, {fkAccount, "acc"}, {fkDataSize, "12"}, {fkFileName, "F.QSB"}}));
    TEntryModel model(records);
    int changes = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changes; });

    struct TCase {
        const char* Encoding;
        const char* Shown; // UTF-8
    };
    const TCase cases[] = {
        {"WINDOWS-1252", "  \xC3\x80\xC3\xA9 & co"}, // À é
        {"WINDOWS-1251", "  \xD0\x90\xD0\xB9 & co"}, // А й
        {"CP866", "  \xE2\x94\x94\xD1\x89 & co"},    // └ щ
        {"WINDOWS-1252", "  \xC3\x80\xC3\xA9 & co"},
    };
    // A dataChanged signal is expected only when the requested code page differs from the current
    // one. The last case switches back from CP866, so it counts again; the record's stored bytes
    // never change.
    int expectedChanges = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Encoding);
        if (c.Encoding != model.Encoding())
            ++expectedChanges;
        model.SetEncoding(c.Encoding);
        EXPECT_EQ(changes, expectedChanges);
        EXPECT_EQ(model.index(0, 0).data().toString(), QString::fromUtf8(c.Shown));
        EXPECT_EQ(records[0]->GetValue(fkName), name);
    }
    EXPECT_EQ(model.index(0, 1).data().toString(), "acc");
    EXPECT_EQ(model.index(0, 2).data().toString(), "12");
    EXPECT_EQ(model.index(0, 3).data().toString(), "F.QSB");
}

TEST(CanvasText, OneLineEllipsisAtTheEndAmpersandAsIs) {
    App();
    const QFontMetrics metrics(QApplication::font());
    const uint32_t flags = DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;
    const QString text = QStringLiteral("    Tom & Jerry\r\nletters");

    // With room to spare the text stays whole: the line break becomes two spaces, and the
    // ampersand and the leading spaces are kept.
    const TCanvasLine wide = LayoutCanvasText(text, flags, metrics, 10000);
    EXPECT_EQ(wide.Text, "    Tom & Jerry  letters");
    EXPECT_TRUE(wide.Alignment & Qt::TextSingleLine);
    EXPECT_TRUE(wide.Alignment & Qt::AlignVCenter);
    EXPECT_FALSE(wide.Alignment & Qt::TextShowMnemonic);

    // This width holds only the start of the text, so the end is replaced by an ellipsis and the
    // result must still fit within that width.
    const int narrowWidth = metrics.horizontalAdvance(QStringLiteral("    Tom & J"));
    const TCanvasLine narrow = LayoutCanvasText(text, flags, metrics, narrowWidth);
    EXPECT_TRUE(narrow.Text.endsWith(QChar(0x2026))) << narrow.Text.toStdString();
    EXPECT_TRUE(narrow.Text.startsWith(QStringLiteral("    Tom"))) << narrow.Text.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(narrow.Text), narrowWidth);

    // Without DT_NOPREFIX the ampersand would mark a mnemonic.
    EXPECT_TRUE(LayoutCanvasText(text, DT_SINGLELINE, metrics, 10000).Alignment &
                Qt::TextShowMnemonic);
}

// A record that notes what the delegate asks it to draw.
class TRecordingEntry : public TStringContainer {
public:
    struct TCall {
        int32_t Key;
        TRect Rect;
    };
    // Mutable because DrawValue is const; each call adds one entry, so the test can count the
    // calls made for each painted cell.
    mutable std::vector<TCall> Calls;
    void DrawValue(int32_t Key, TCanvas& Canvas, const TRect& Rect) const override {
        Calls.push_back({Key, Rect});
        // Passing the call on to the base class keeps the real drawing, which the pixel check
        // below relies on.
        TStringContainer::DrawValue(Key, Canvas, Rect);
    }
};

TEST(EntryDelegate, EachCellIsDrawnByItsRecordWithItsColumnsKey) {
    App();
    TEntryList records;
    auto owned = std::make_unique<TRecordingEntry>();
    TRecordingEntry* entry = owned.get();
    entry->SetValue(fkName, "  Inbox & more");
    entry->SetValue(fkFileName, "INBOX.QSB");
    records.push_back(std::move(owned));
    TEntryModel model(records);
    TEntryDelegate delegate;

    QImage image(300, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const int32_t keys[] = {fkName, fkAccount, fkDataSize, fkFileName};
    // Columns 0 to 3 map to the name, account, data size and file name keys. The option rect at
    // (10,5) of size 200×20 must reach the record as Left 10, Top 5, Right 210, Bottom 25, so the
    // right and bottom edges lie one past the last pixel.
    for (int column = 0; column < 4; ++column) {
        QStyleOptionViewItem option;
        option.rect = QRect(10, 5, 200, 20);
        option.font = QApplication::font();
        option.state = QStyle::State_Enabled;
        delegate.paint(&painter, option, model.index(0, column));
        ASSERT_EQ(entry->Calls.size(), static_cast<size_t>(column + 1));
        EXPECT_EQ(entry->Calls.back().Key, keys[column]);
        EXPECT_EQ(entry->Calls.back().Rect.Left, 10);
        EXPECT_EQ(entry->Calls.back().Rect.Top, 5);
        EXPECT_EQ(entry->Calls.back().Rect.Right, 210);
        EXPECT_EQ(entry->Calls.back().Rect.Bottom, 25);
    }
    // Ending the painter first ensures all drawing is finished on the image before its pixels are
    // read.
    painter.end();
    // The name was drawn: some pixel inside the cell is no longer white.
    bool inked = false;
    for (int y = 5; y < 25 && !inked; ++y)
        for (int x = 10; x < 210 && !inked; ++x)
            inked = image.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_TRUE(inked);
}

} // namespace
} // namespace krevan
