// File > Save as: how it is started, what it proposes, what it writes, and
// that a failure is told and destroys nothing.

#include "FormFixture.h"

#include <QCryptographicHash>

namespace krevan::uitest {
namespace {

using namespace krevan::testing;

// Concatenates Times copies of Piece and converts the result with Text; a Times of zero or less
// gives empty Bytes.
Bytes Repeat(const std::string& Piece, int Times) {
    std::string out;
    for (int i = 0; i < Times; ++i)
        out += Piece;
    return Text(out);
}

// Fixture for Save as: OpenSample lists the sample archive through the menu and keeps both the
// built archive and its path, so that a test can delete the file after it is listed.
class SaveCommand : public FormTest {
protected:
    void OpenSample() {
        Archive = BuildArchive(SampleSections());
        ArchivePath = Write("sample.qsk", Archive.Data);
        OpenThroughMenu(ArchivePath);
        // Asserts the full listing first, so the RowNamed lookups and row numbers used by the
        // tests refer to real rows.
        ASSERT_EQ(Form->Model()->rowCount(), 9);
    }

    // Compares column 0 exactly, so callers must pass the leading spaces the model shows, as in "
    // Inbox". If no row matches, it records a failure and returns -1, and the test goes on.
    int RowNamed(const QString& Name) const {
        for (int row = 0; row < Form->Model()->rowCount(); ++row)
            if (Cell(row, 0) == Name)
                return row;
        ADD_FAILURE() << "no row " << Name.toStdString();
        return -1;
    }

    // Uses viewport coordinates because the mouse events below are sent to the list's viewport,
    // not to the list itself.
    QPoint RowCentre(int Row) const {
        return Form->lvItems->visualRect(Form->Model()->index(Row, 0)).center();
    }

    BuiltArchive Archive;
    QString ArchivePath;
};

// Forty copies of one CRLF message. The saves of both Inbox and Receipts are expected to produce
// exactly these bytes.
const Bytes kMail = Repeat("From: ann@example.com\r\nSubject: Hello\r\n\r\nSee you soon.\r\n", 40);

TEST_F(SaveCommand, EnterSavesTheSelectedEntry) {
    OpenSample();
    const QString dest = PathOf("inbox.out");
    SelectRow(RowNamed("  Inbox"));
    Prompter.SaveAnswers.push_back(dest);
    // Return on the list saves the selected row. The scripted answer supplies dest as the chosen
    // file.
    QTest::keyClick(Form->lvItems, Qt::Key_Return);

    ASSERT_EQ(Prompter.SaveAsked.size(), 1u);
    EXPECT_TRUE(Prompter.Errors.empty());
    EXPECT_EQ(ReadAll(dest), Q(kMail));
    // A successful save must not leave a temporary file behind in the scratch folder.
    EXPECT_TRUE(TempLeftovers().isEmpty()) << TempLeftovers().join(' ').toStdString();

    // The keypad's Enter does the same.
    QTest::keyClick(Form->lvItems, Qt::Key_Enter, Qt::KeypadModifier);
    // No answer is queued for this second prompt, so the test only checks that the dialog was
    // asked.
    EXPECT_EQ(Prompter.SaveAsked.size(), 2u);
}

TEST_F(SaveCommand, NothingSelectedNothingAsked) {
    OpenSample();
    // With nothing selected, neither Return nor the menu action may open the save dialog.
    QTest::keyClick(Form->lvItems, Qt::Key_Return);
    Form->Saveas1->trigger();
    EXPECT_TRUE(Prompter.SaveAsked.empty());
}

TEST_F(SaveCommand, DoubleClickOnARowSavesItAndOnEmptySpaceDoesNothing) {
    OpenSample();
    const int row = RowNamed("    Receipts");
    const QString dest = PathOf("receipts.out");
    Prompter.SaveAnswers.push_back(dest);
    // Checks that the computed point really hits the row; otherwise the clicks below would test
    // nothing.
    ASSERT_EQ(Form->lvItems->indexAt(RowCentre(row)).row(), row);
    // A real double-click: the first click, then the second that Qt reports
    // as a double-click.
    QTest::mouseClick(Form->lvItems->viewport(), Qt::LeftButton, {}, RowCentre(row));
    // A single click only selects the row and must not start a save.
    EXPECT_TRUE(Prompter.SaveAsked.empty());
    QTest::mouseDClick(Form->lvItems->viewport(), Qt::LeftButton, {}, RowCentre(row));
    ASSERT_EQ(Prompter.SaveAsked.size(), 1u);
    // Follows the .qsb naming rule checked in ProposesNamesAndDefaultExtension.
    EXPECT_EQ(Prompter.SaveAsked[0].Name, "MESSAGES.QSB");
    EXPECT_EQ(ReadAll(dest), Q(kMail));

    // Below the last row, with a row still selected.
    const QPoint below(RowCentre(0).x(), Form->lvItems->viewport()->height() - 3);
    // The point must fall below the last row. This only holds while the viewport is taller than
    // the nine listed rows.
    ASSERT_FALSE(Form->lvItems->indexAt(below).isValid());
    QTest::mouseClick(Form->lvItems->viewport(), Qt::LeftButton, {}, below);
    QTest::mouseDClick(Form->lvItems->viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(Prompter.SaveAsked.size(), 1u);
    // Clicking empty space drops the selection, though the current row stays:
    // saving must follow the selection, not the current row.
    EXPECT_FALSE(Form->lvItems->selectionModel()->hasSelection());
    // With no selection the menu action asks nothing, so the count stays at 1.
    Form->Saveas1->trigger();
    EXPECT_EQ(Prompter.SaveAsked.size(), 1u);
}

// The proposed name and default extension for each kind of file name; the
// name is shown in the chosen code page.
TEST_F(SaveCommand, ProposesNamesAndDefaultExtension) {
    // One case: the stored file name, the code page that is active when the prompt is shown, and
    // the name and default extension the prompt must propose.
    struct TCase {
        std::string FileName; // as stored in the archive
        const char* Encoding;
        QString Name;
        QString DefaultExt;
    };
    // Any extension spelling of .qsb or .qsi, such as "Inbox.QsB", is replaced by MESSAGES with
    // the upper-case extension. Other names are kept as stored, while the default extension is
    // upper-cased. "dir.v2\\file" gets no extension because its only dot comes before the
    // backslash. The last two cases store the same bytes but expect different names, because the
    // name is decoded with the active code page.
    const TCase cases[] = {
        {"messages.qsb", "WINDOWS-1252", "MESSAGES.QSB", "QSB"},
        {"Inbox.QsB", "WINDOWS-1252", "MESSAGES.QSB", "QSB"},
        {"sent.qsi", "WINDOWS-1252", "MESSAGES.QSI", "QSI"},
        {"notes.txt", "WINDOWS-1252", "notes.txt", "TXT"},
        {"README", "WINDOWS-1252", "README", ""},
        {"dir.v2\\file", "WINDOWS-1252", "dir.v2\\file", ""},
        {"\xC0\xE9.txt", "WINDOWS-1251", QString::fromUtf8("\xD0\x90\xD0\xB9.txt"), "TXT"},
        {"\xC0\xE9.txt", "WINDOWS-1252", QString::fromUtf8("\xC3\x80\xC3\xA9.txt"), "TXT"},
    };
    // All cases sit in one section, so row 0 is the section, item i is row i+1, and the nameless
    // item is the last row. That gives the case count plus 2 rows.
    TestSection section{"Mail", "", {}, {}};
    for (size_t i = 0; i < std::size(cases); ++i)
        section.Items.push_back(
            {"item" + std::to_string(i), cases[i].FileName, "", ChunkStream(Text("x")), {}, {}});
    // A name the scanner fills in from an empty file name stays empty here.
    section.Items.push_back({"nameless", "", "", ChunkStream(Text("x")), {}, {}});
    OpenThroughMenu(Write("names.qsk", BuildArchive({section}).Data));
    ASSERT_EQ(Form->Model()->rowCount(), static_cast<int>(std::size(cases)) + 2);

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].FileName + " in " + cases[i].Encoding);
        // The encoding is set before each prompt, which shows that the name is decoded when Save
        // as runs, not when the archive was listed.
        Form->SetEncoding(cases[i].Encoding);
        SelectRow(static_cast<int>(i) + 1);
        Form->Saveas1Click(); // the scripted dialog cancels
        // Each cancelled prompt must add exactly one entry; a second prompt for the same click
        // would break the index used below.
        ASSERT_EQ(Prompter.SaveAsked.size(), i + 1);
        EXPECT_EQ(Prompter.SaveAsked.back().Name, cases[i].Name);
        EXPECT_EQ(Prompter.SaveAsked.back().DefaultExt, cases[i].DefaultExt);
    }
    SelectRow(static_cast<int>(std::size(cases)) + 1);
    Form->Saveas1Click();
    EXPECT_EQ(Prompter.SaveAsked.back().Name, "");
    EXPECT_EQ(Prompter.SaveAsked.back().DefaultExt, "");
    EXPECT_TRUE(Prompter.Errors.empty());
    EXPECT_TRUE(TempLeftovers().isEmpty());
}

TEST_F(SaveCommand, EncodingMenuSwitchesTheCodePage) {
    OpenSample();
    auto* cyrillic = Form->findChild<QAction*>("Encoding_WINDOWS-1251");
    auto* western = Form->findChild<QAction*>("Encoding_WINDOWS-1252");
    ASSERT_TRUE(cyrillic && western);
    EXPECT_TRUE(western->isChecked());
    // The encoding group holds eleven actions, and only one of them is checked at a time.
    EXPECT_EQ(Form->EncodingGroup->actions().size(), 11);
    cyrillic->trigger();
    EXPECT_EQ(Form->Encoding(), "WINDOWS-1251");
    EXPECT_TRUE(cyrillic->isChecked());
    EXPECT_FALSE(western->isChecked());
    EXPECT_EQ(Form->Model()->Encoding(), "WINDOWS-1251");
}

// A section row has no data of its own, so saving it truncates an existing destination to zero
// bytes instead of failing.
TEST_F(SaveCommand, SectionRowReplacesTheFileWithAnEmptyOne) {
    OpenSample();
    const QString dest = PathOf("section.out");
    testing::WriteFile(QFile::encodeName(dest).toStdString(), Text("older contents"));
    SelectRow(RowNamed("Mail"));
    Prompter.SaveAnswers.push_back(dest);
    Form->Saveas1Click();
    EXPECT_TRUE(Prompter.Errors.empty());
    ASSERT_TRUE(QFileInfo::exists(dest));
    EXPECT_EQ(ReadAll(dest), QByteArray());
    EXPECT_TRUE(TempLeftovers().isEmpty());
}

// An item whose second chunk is damaged. No answer keeps the destination;
// Yes saves the verified first chunk. The archive never changes.
TEST_F(SaveCommand, DamagedEntryIsReportedAndOffersTheIntactPart) {
    const Bytes first = Repeat("first chunk ", 100);
    const Bytes firstChunk = StoredChunk(first);
    const Bytes damaged = Concat({
        ChunkHeader(1000, 16, 0x12345678), // claims 16 packed bytes of 1000
        Bytes(16, 0xFF),                   // no zlib stream: 0xFF is no valid header
    });
    // The stored first chunk can be verified, the damaged chunk stops decoding, and the third
    // chunk is never reached.
    const Bytes payload = Concat({firstChunk, damaged, StoredChunk(Text("third")), EndMarker()});
    const BuiltArchive archive = BuildArchive(
        {TestSection{"Mail", "", {{"Broken", "BROKEN.QSB", "", payload, {}, {}}}, {}}});
    const QString path = Write("broken.qsk", archive.Data);
    const QByteArray archiveHash =
        QCryptographicHash::hash(Q(archive.Data), QCryptographicHash::Sha256);
    OpenThroughMenu(path);
    ASSERT_EQ(Form->Model()->rowCount(), 2);
    // Entries[1] is the Broken item. Its offset plus the size of the first stored chunk is where
    // the damaged chunk starts, and the question must quote that archive offset.
    const int64_t chunkOffset = archive.Entries[1].Offset + static_cast<int64_t>(firstChunk.size());

    const QString dest = PathOf("MESSAGES.QSB");
    testing::WriteFile(QFile::encodeName(dest).toStdString(), Text("precious"));
    SelectRow(1);

    // No (also the default answer).
    Prompter.SaveAnswers.push_back(dest);
    // Answering No must leave the existing "precious" destination byte for byte.
    Prompter.YesNoAnswers.push_back(false);
    Form->Saveas1Click();
    ASSERT_EQ(Prompter.Questions.size(), 1u);
    const QString question = Prompter.Questions[0];
    EXPECT_TRUE(question.contains("\"Broken\"")) << question.toStdString();
    // The trailing space keeps this from matching longer numbers such as chunk 10.
    EXPECT_TRUE(question.contains("chunk 1 ")) << question.toStdString();
    EXPECT_TRUE(question.contains("archive offset " + QString::number(chunkOffset)))
        << question.toStdString();
    EXPECT_TRUE(question.contains("corrupt")) << question.toStdString();
    EXPECT_TRUE(question.contains("was not changed")) << question.toStdString();
    EXPECT_TRUE(Prompter.Errors.empty());
    EXPECT_EQ(ReadAll(dest), "precious");
    EXPECT_TRUE(TempLeftovers().isEmpty()) << TempLeftovers().join(' ').toStdString();

    // Yes.
    Prompter.SaveAnswers.push_back(dest);
    Prompter.YesNoAnswers.push_back(true);
    Form->Saveas1Click();
    EXPECT_EQ(Prompter.Questions.size(), 2u);
    EXPECT_TRUE(Prompter.Errors.empty());
    // Yes writes only the verified first chunk; nothing from the third chunk follows it.
    EXPECT_EQ(ReadAll(dest), Q(first));
    EXPECT_TRUE(TempLeftovers().isEmpty()) << TempLeftovers().join(' ').toStdString();

    // Neither save may modify the archive: its hash and its listing are the same as before.
    EXPECT_EQ(QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha256), archiveHash);
    EXPECT_EQ(Form->Model()->rowCount(), 2);
}

TEST_F(SaveCommand, FailuresToWriteOrReadAreTold) {
    OpenSample();
    SelectRow(RowNamed("  Inbox"));

    // A destination in a directory that does not exist.
    const QString nowhere = PathOf("no/such/dir/out.qsb");
    // The parent folder does not exist, so the write fails and the error begins with the quoted
    // destination.
    Prompter.SaveAnswers.push_back(nowhere);
    Form->Saveas1Click();
    ASSERT_EQ(Prompter.Errors.size(), 1u);
    EXPECT_TRUE(
        Prompter.Errors[0].startsWith("The file \"" + nowhere + "\" could not be written. "))
        << Prompter.Errors[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(nowhere));
    EXPECT_TRUE(TempLeftovers().isEmpty());

    // The archive went away after it was listed.
    ASSERT_TRUE(QFile::remove(ArchivePath));
    const QString dest = PathOf("out.qsb");
    Prompter.SaveAnswers.push_back(dest);
    Form->Saveas1Click();
    ASSERT_EQ(Prompter.Errors.size(), 2u);
    EXPECT_TRUE(Prompter.Errors[1].startsWith("Cannot open file \"" + ArchivePath + "\". "))
        << Prompter.Errors[1].toStdString();
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_TRUE(TempLeftovers().isEmpty());
}

TEST_F(SaveCommand, CancelledSaveWritesNothing) {
    // Many large chunks, so decoding outlasts the progress dialog's cancel.
    std::vector<Bytes> parts;
    // Sixteen chunks of 8 MiB each, every chunk filled with its own byte value, which keeps
    // decoding busy long enough for the cancel to arrive first.
    for (int i = 0; i < 16; ++i)
        parts.push_back(CompressedChunk(Bytes(8 << 20, static_cast<uint8_t>(i)), 1));
    Bytes payload;
    for (const Bytes& p : parts)
        Append(payload, p);
    Append(payload, EndMarker());
    OpenThroughMenu(
        Write("big.qsk",
              BuildArchive({TestSection{"Mail", "", {{"Big", "BIG.QSB", "", payload, {}, {}}}, {}}})
                  .Data));
    ASSERT_EQ(Form->Model()->rowCount(), 2);
    SelectRow(1);

    const QString dest = PathOf("big.out");
    Prompter.SaveAnswers.push_back(dest);
    // The cancel must end the save silently: no error, no question, no destination file and no
    // temporary file.
    EXPECT_TRUE(CancelWhenProgressShows([&] { Form->Saveas1Click(); }));
    EXPECT_TRUE(Prompter.Errors.empty());
    EXPECT_TRUE(Prompter.Questions.empty());
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_TRUE(TempLeftovers().isEmpty()) << TempLeftovers().join(' ').toStdString();
}

} // namespace
} // namespace krevan::uitest
