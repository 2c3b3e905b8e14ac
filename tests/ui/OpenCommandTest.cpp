// The window as designed, and File > Open: what it lists, and that a failed
// or cancelled Open changes nothing.

#include "FormFixture.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>

namespace krevan::uitest {
namespace {

using namespace krevan::testing;

// Checks the window straight after construction, without the fixture: its name, caption, geometry,
// empty list, menu items with their shortcuts, table setup, column widths and both file dialogs.
TEST(FormDesign, ComponentsCaptionsShortcutsAndColumns) {
    App();
    TForm1 form;
    EXPECT_EQ(form.objectName(), "Form1");
    EXPECT_EQ(form.windowTitle(), "QSK Krevan");
    EXPECT_EQ(form.BaseCaption(), "QSK Krevan");
    // Position 191,115 and size 696×449 are the designed geometry, before any show or resize.
    EXPECT_EQ(form.pos(), QPoint(191, 115));
    EXPECT_EQ(form.size(), QSize(696, 449));
    EXPECT_TRUE(form.Records().empty());
    EXPECT_TRUE(form.ArchiveName().isEmpty());

    EXPECT_EQ(form.MainMenu1->objectName(), "MainMenu1");
    // The File menu must be the first entry of the menu bar.
    ASSERT_EQ(form.MainMenu1->actions().value(0), form.File1->menuAction());
    EXPECT_EQ(form.File1->objectName(), "File1");
    EXPECT_EQ(form.File1->title(), "&File");

    struct TItem {
        const char* Name;
        const char* Caption;
        QList<QKeySequence> Shortcuts;
        bool Separator;
    };
    // Separators are listed with an empty caption and no shortcut; Save as responds to both Return
    // and the keypad's Enter.
    const TItem expected[] = {
        {"Open1", "&Open", {QKeySequence(Qt::CTRL | Qt::Key_O)}, false},
        {"N2", "", {}, true},
        {"Saveas1",
         "&Save as...",
         {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)},
         false},
        {"N1", "", {}, true},
        {"Exit1", "E&xit", {QKeySequence(Qt::ALT | Qt::Key_X)}, false},
    };
    const QList<QAction*> items = form.File1->actions();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].Name);
        EXPECT_EQ(items[i]->objectName(), expected[i].Name);
        EXPECT_EQ(items[i]->isSeparator(), expected[i].Separator);
        EXPECT_EQ(items[i]->text(), expected[i].Caption);
        EXPECT_EQ(items[i]->shortcuts(), expected[i].Shortcuts);
    }

    EXPECT_EQ(form.lvItems->objectName(), "lvItems");
    EXPECT_EQ(form.centralWidget(), form.lvItems);
    // Whole rows are selected, one at a time, and cells cannot be edited in place.
    EXPECT_EQ(form.lvItems->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(form.lvItems->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(form.lvItems->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(form.lvItems->verticalHeader()->isVisible());
    EXPECT_EQ(form.lvItems->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    // Header text and starting width in pixels, column by column.
    const std::pair<QString, int> columns[] = {
        {"Name", 200}, {"Account", 100}, {"Data Size", 100}, {"File Name", 150}};
    ASSERT_EQ(form.Model()->columnCount(), 4);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(form.Model()->headerData(c, Qt::Horizontal).toString(), columns[c].first);
        EXPECT_EQ(form.lvItems->horizontalHeader()->sectionSize(c), columns[c].second);
    }

    EXPECT_EQ(form.dOpen->objectName(), "dOpen");
    EXPECT_EQ(form.dOpen->nameFilters(),
              QStringList({"Backup Files (*.qsk *.qs1 *.qs2)", "All files (*)"}));
    EXPECT_EQ(form.dOpen->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(form.dSave->objectName(), "dSave");
    EXPECT_EQ(form.dSave->acceptMode(), QFileDialog::AcceptSave);
}

// Uses the fixture's shown window, scratch directory and scripted prompter.
class OpenCommand : public FormTest {};

// Every row, in the scanner's order, against what the writer put where.
void ExpectRows(OpenCommand& T, const TForm1& Form, const BuiltArchive& Archive) {
    // Stopping at once on a row-count mismatch keeps the loop from indexing past the model's rows.
    // Data size is compared as decimal text, so 1234 must show as "1234".
    ASSERT_EQ(Form.Model()->rowCount(), static_cast<int>(Archive.Entries.size()));
    for (size_t i = 0; i < Archive.Entries.size(); ++i) {
        const ExpectedEntry& e = Archive.Entries[i];
        const int row = static_cast<int>(i);
        SCOPED_TRACE(e.Name);
        EXPECT_EQ(Form.Model()->index(row, 0).data().toString().toStdString(), e.Name);
        EXPECT_EQ(Form.Model()->index(row, 1).data().toString().toStdString(), e.Account);
        EXPECT_EQ(Form.Model()->index(row, 2).data().toString().toStdString(),
                  std::to_string(e.DataSize));
        EXPECT_EQ(Form.Model()->index(row, 3).data().toString().toStdString(), e.FileName);
    }
    (void)T;
}

TEST_F(OpenCommand, ListsEveryEntryInOrderWithCaptionAndCounts) {
    const BuiltArchive archive = BuildArchive(SampleSections());
    const QString path = Write("sample.qsk", archive.Data);
    OpenThroughMenu(path);

    EXPECT_TRUE(Prompter.Errors.empty());
    ExpectRows(*this, *Form, archive);
    // The nesting shows in the names' leading spaces.
    EXPECT_EQ(Cell(0, 0), "Mail");
    EXPECT_EQ(Cell(1, 0), "  Inbox");
    EXPECT_EQ(Cell(2, 0), "  INBOX.QSI"); // an empty name takes the file name
    EXPECT_EQ(Cell(5, 0), "    Receipts");
    EXPECT_EQ(Form->ArchiveName(), path);
    EXPECT_EQ(Form->windowTitle(), "QSK Krevan + " + path);
    // The sample gives 3 sections, 4 items and 2 folder items, nine rows in all, which the later
    // tests rely on.
    EXPECT_EQ(Form->lbCounts->text(), "3 sections, 4 items, 2 folder items");
    // Nothing is selected after Open.
    EXPECT_FALSE(Form->lvItems->selectionModel()->hasSelection());
}

TEST_F(OpenCommand, SecondOpenReplacesRowsCaptionAndCounts) {
    OpenThroughMenu(Write("first.qsk", BuildArchive(SampleSections()).Data));
    const BuiltArchive second =
        BuildArchive({TestSection{"Only",
                                  "bob@example.com",
                                  {{"Note", "NOTE.TXT", "bob", ChunkStream(Text("hi")), {}, {}}},
                                  {}}});
    const QString path = Write("second.qs1", second.Data);
    OpenThroughMenu(path);

    EXPECT_TRUE(Prompter.Errors.empty());
    ExpectRows(*this, *Form, second);
    EXPECT_EQ(Form->windowTitle(), "QSK Krevan + " + path);
    // A count of one takes the singular, while zero still takes the plural, as in "0 folder
    // items".
    EXPECT_EQ(Form->lbCounts->text(), "1 section, 1 item, 0 folder items");
}

TEST_F(OpenCommand, FileWithNothingInItStillShowsItsName) {
    // 5000 bytes of 'x' hold no archive, yet Open raises no message, lists no rows and still puts
    // the path in the caption.
    const QString path = Write("notes.txt", Text(std::string(5000, 'x')));
    OpenThroughMenu(path);
    EXPECT_TRUE(Prompter.Errors.empty());
    EXPECT_EQ(Form->Model()->rowCount(), 0);
    EXPECT_EQ(Form->windowTitle(), "QSK Krevan + " + path);
}

// A cancelled dialog and files that cannot be opened leave the list, its
// entries (the very same objects), the caption and the archive name alone.
TEST_F(OpenCommand, CancelledOrFailedOpenChangesNothing) {
    const QString first = Write("first.qsk", BuildArchive(SampleSections()).Data);
    OpenThroughMenu(first);
    // A row is selected and the entries' addresses are saved first, so the checks below can tell
    // the very same objects from equal copies.
    SelectRow(1);
    std::vector<const TStringContainer*> before;
    for (const auto& e : Form->Records())
        before.push_back(e.get());

    struct TCase {
        const char* What;
        QString Answer;
        QString ExpectedError; // empty: no message
    };
    const QString missing = PathOf("missing.qsk");
    const QString directory = TempDir();
    // An empty answer is how the prompter reports a cancelled dialog. The other two paths cannot
    // be opened as files, so each yields exactly one message that starts with the quoted path.
    const TCase cases[] = {
        {"cancelled dialog", QString(), QString()},
        {"missing file", missing, "Cannot open file \"" + missing + "\". "},
        {"a directory", directory, "Cannot open file \"" + directory + "\". "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Prompter.Errors.clear();
        OpenThroughMenu(c.Answer);
        if (c.ExpectedError.isEmpty()) {
            EXPECT_TRUE(Prompter.Errors.empty());
        } else {
            ASSERT_EQ(Prompter.Errors.size(), 1u);
            EXPECT_TRUE(Prompter.Errors[0].startsWith(c.ExpectedError))
                << Prompter.Errors[0].toStdString();
            // The system's reason follows the path.
            EXPECT_GT(Prompter.Errors[0].size(), c.ExpectedError.size());
        }
        // The same count and the same pointers mean the list was neither reloaded nor rebuilt by
        // the failed attempt.
        ASSERT_EQ(Form->Records().size(), before.size());
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(Form->Records()[i].get(), before[i]);
        EXPECT_EQ(Form->Model()->rowCount(), static_cast<int>(before.size()));
        EXPECT_EQ(Form->ArchiveName(), first);
        EXPECT_EQ(Form->windowTitle(), "QSK Krevan + " + first);
        EXPECT_EQ(Form->lbCounts->text(), "3 sections, 4 items, 2 folder items");
        EXPECT_EQ(Cell(1, 0), "  Inbox");
    }
}

TEST_F(OpenCommand, CtrlOOpensAndAltXExits) {
    const QString path = Write("keys.qs2", BuildArchive(SampleSections()).Data);
    Prompter.OpenAnswers.push_back(path);
    // The fixture gave the list keyboard focus, so the shortcut must reach the File menu from
    // there. One question to the prompter and nine rows show that Open ran exactly once.
    QTest::keyClick(Form->lvItems, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(Prompter.OpenAsked, 1);
    EXPECT_EQ(Form->ArchiveName(), path);
    EXPECT_EQ(Form->Model()->rowCount(), 9);

    ASSERT_TRUE(Form->isVisible());
    // Alt+X hides the window, and OpenAsked staying at 1 shows that it did not also trigger Open.
    QTest::keyClick(Form->lvItems, Qt::Key_X, Qt::AltModifier);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Prompter.OpenAsked, 1);
}

// A long scan shows the progress dialog; its Cancel keeps the previous list.
TEST_F(OpenCommand, CancelledScanKeepsThePreviousList) {
    const QString first = Write("first.qsk", BuildArchive(SampleSections()).Data);
    OpenThroughMenu(first);
    // The first archive's front entry is saved to prove later that the list was not rebuilt.
    const auto* firstEntry = Form->Records().front().get();

    // Junk after the sections is probed byte by byte; plenty of it, so the
    // scan is still running when Cancel is pressed however fast it gets. It
    // notices the cancel at its next progress report.
    BuiltArchive slow = BuildArchive(SampleSections());
    // 32 << 20 adds 33,554,432 zero bytes after the sections.
    slow.Data.resize(slow.Data.size() + (32 << 20), 0);
    const QString path = Write("slow.qsk", slow.Data);

    // The helper sets the progress delay to 0 and clicks Cancel once the dialog is visible; the
    // cancelled scan must report no error.
    EXPECT_TRUE(CancelWhenProgressShows([&] { OpenThroughMenu(path); }));
    EXPECT_TRUE(Prompter.Errors.empty());
    EXPECT_EQ(Form->ArchiveName(), first);
    EXPECT_EQ(Form->windowTitle(), "QSK Krevan + " + first);
    // The nine rows of the first archive stay, down to the same first entry object.
    ASSERT_EQ(Form->Records().size(), 9u);
    EXPECT_EQ(Form->Records().front().get(), firstEntry);
    // No progress dialog is left among the window's children once the scan has ended.
    EXPECT_EQ(Form->findChild<QProgressDialog*>("ProgressDialog"), nullptr);
}

} // namespace
} // namespace krevan::uitest
