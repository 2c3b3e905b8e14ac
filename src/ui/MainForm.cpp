/*
 * Builds the main window and runs its two commands. Opening reads a whole archive on a worker
 * thread into a fresh list, counts it, and only then swaps it into FRecords under a model reset,
 * so the view never sees a half-read list. Saving proposes a name from the entry, asks where to
 * save, decodes into a temporary file and copies that over the destination. A failed decode can be
 * retried in salvage mode after a yes/no prompt. All prompts go through FPrompter, and FBusy turns
 * away a second command while one runs and makes closing wait for it.
 */
#include "ui/MainForm.h"

#include "payload/Extract.h"
#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "records/Keys.h"
#include "records/Numbers.h"
#include "ui/EntryModel.h"
#include "ui/LongWork.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>

namespace krevan {

namespace {

struct TEncodingChoice {
    const char* Caption;
    const char* IconvName;
};

// Each caption becomes an item of the View > Encoding menu. Its iconv name is stored in the
// action's data and passed to SetEncoding when chosen; the item equal to kDefaultEncoding starts
// checked.
constexpr TEncodingChoice kEncodings[] = {
    {"Windows-1250 (Central European)", "WINDOWS-1250"},
    {"Windows-1251 (Cyrillic)", "WINDOWS-1251"},
    {"Windows-1252 (Western)", "WINDOWS-1252"},
    {"Windows-1253 (Greek)", "WINDOWS-1253"},
    {"Windows-1254 (Turkish)", "WINDOWS-1254"},
    {"Windows-1255 (Hebrew)", "WINDOWS-1255"},
    {"Windows-1256 (Arabic)", "WINDOWS-1256"},
    {"Windows-1257 (Baltic)", "WINDOWS-1257"},
    {"Windows-1258 (Vietnamese)", "WINDOWS-1258"},
    {"DOS 437 (United States)", "CP437"},
    {"DOS 866 (Cyrillic)", "CP866"},
};

// FromLocal and ToLocal convert between QString and the local 8-bit form used by file names and
// exception texts; record texts instead go through ToUtf8 with the chosen encoding.
QString FromLocal(const std::string& Text) {
    return QString::fromLocal8Bit(Text.data(), static_cast<qsizetype>(Text.size()));
}
std::string ToLocal(const QString& Text) {
    return QFile::encodeName(Text).toStdString();
}

// The window's own dialogs and message boxes.
class TDialogPrompter : public TFormPrompter {
public:
    explicit TDialogPrompter(TForm1& Form) : FForm(Form) {}

    QString ChooseOpenFile() override {
        // A cancelled dialog yields an empty name, which both callers treat as doing nothing.
        if (FForm.dOpen->exec() != QDialog::Accepted)
            return {};
        const QStringList files = FForm.dOpen->selectedFiles();
        return files.isEmpty() ? QString() : files.first();
    }

    QString ChooseSaveFile(const QString& Name, const QString& DefaultExt) override {
        // The suffix and proposed name are set on the shared dialog before each run, so every save
        // starts from the entry being saved.
        FForm.dSave->setDefaultSuffix(DefaultExt);
        FForm.dSave->selectFile(Name);
        if (FForm.dSave->exec() != QDialog::Accepted)
            return {};
        const QStringList files = FForm.dSave->selectedFiles();
        return files.isEmpty() ? QString() : files.first();
    }

    void ShowError(const QString& Text) override {
        QMessageBox::critical(&FForm, FForm.BaseCaption(), Text);
    }

    bool AskYesNo(const QString& Text) override {
        QMessageBox box(QMessageBox::Warning, FForm.BaseCaption(), Text,
                        QMessageBox::Yes | QMessageBox::No, &FForm);
        // No is the default button, so pressing Enter answers no.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

private:
    TForm1& FForm;
};

} // namespace

TForm1::TForm1(QWidget* Parent) : QMainWindow(Parent) {
    CreateComponents();
    FormCreate();
}

TForm1::~TForm1() {
    // The list view and its model are destroyed after this class's fields, by
    // the base class; leave them no row that refers to an entry.
    FModel->BeginReplace();
    FRecords.clear();
    FModel->EndReplace();
}

void TForm1::CreateComponents() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("QSK Krevan"));
    move(191, 115);
    resize(696, 449);

    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    File1 = MainMenu1->addMenu(tr("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    Open1 = File1->addAction(tr("&Open"));
    Open1->setObjectName(QStringLiteral("Open1"));
    Open1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    Open1->setStatusTip(tr("Open a backup archive and list its entries"));
    N2 = File1->addSeparator();
    N2->setObjectName(QStringLiteral("N2"));
    Saveas1 = File1->addAction(tr("&Save as..."));
    Saveas1->setObjectName(QStringLiteral("Saveas1"));
    // Enter on the main keyboard and on the keypad are different keys here.
    Saveas1->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    Saveas1->setStatusTip(tr("Save the decoded contents of the selected entry"));
    N1 = File1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    Exit1 = File1->addAction(tr("E&xit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));
    Exit1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
    connect(Open1, &QAction::triggered, this, &TForm1::Open1Click);
    connect(Saveas1, &QAction::triggered, this, &TForm1::Saveas1Click);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);

    View1 = MainMenu1->addMenu(tr("&View"));
    View1->setObjectName(QStringLiteral("View1"));
    Encoding1 = View1->addMenu(tr("&Encoding"));
    Encoding1->setObjectName(QStringLiteral("Encoding1"));
    // An exclusive group keeps at most one encoding checked at a time.
    EncodingGroup = new QActionGroup(this);
    EncodingGroup->setObjectName(QStringLiteral("EncodingGroup"));
    EncodingGroup->setExclusive(true);
    for (const auto& choice : kEncodings) {
        QAction* action = Encoding1->addAction(QString::fromLatin1(choice.Caption));
        action->setObjectName(QStringLiteral("Encoding_") + QString::fromLatin1(choice.IconvName));
        action->setCheckable(true);
        action->setData(QString::fromLatin1(choice.IconvName));
        action->setChecked(std::string_view(choice.IconvName) == kDefaultEncoding);
        EncodingGroup->addAction(action);
    }
    connect(EncodingGroup, &QActionGroup::triggered, this,
            [this](QAction* Action) { SetEncoding(Action->data().toString().toStdString()); });

    // A table view: with fixed row heights it lays out and re-draws a
    // million rows without asking each one for its size.
    lvItems = new QTableView(this);
    lvItems->setObjectName(QStringLiteral("lvItems"));
    // The model keeps a reference to FRecords, so the list may only be replaced between
    // BeginReplace and EndReplace.
    FModel = new TEntryModel(FRecords, this);
    lvItems->setModel(FModel);
    lvItems->setItemDelegate(new TEntryDelegate(lvItems));
    lvItems->setShowGrid(false);
    lvItems->setWordWrap(false);
    lvItems->setCornerButtonEnabled(false);
    lvItems->setTabKeyNavigation(false);
    lvItems->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvItems->setSelectionMode(QAbstractItemView::SingleSelection);
    lvItems->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvItems->setTextElideMode(Qt::ElideRight);
    QHeaderView* rows = lvItems->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(lvItems->fontMetrics().height() + 4);
    QHeaderView* columns = lvItems->horizontalHeader();
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setHighlightSections(false);
    columns->setStretchLastSection(false);
    columns->setSectionsMovable(false);
    // Widths come from the model's column table, so a column added there is sized here as well.
    for (int column = 0; column < FModel->columnCount(); ++column)
        columns->resizeSection(column, TEntryModel::ColumnWidth(column));
    // Only a row is double-clicked here; a double-click on empty space
    // emits nothing.
    connect(lvItems, &QAbstractItemView::doubleClicked, this, &TForm1::Saveas1Click);
    setCentralWidget(lvItems);

    dOpen = new QFileDialog(this, tr("Open"));
    dOpen->setObjectName(QStringLiteral("dOpen"));
    dOpen->setAcceptMode(QFileDialog::AcceptOpen);
    dOpen->setFileMode(QFileDialog::ExistingFile);
    // The first filter is selected by default, so only backup files are listed until the user
    // picks All files.
    dOpen->setNameFilters({tr("Backup Files (*.qsk *.qs1 *.qs2)"), tr("All files (*)")});

    dSave = new QFileDialog(this, tr("Save as"));
    dSave->setObjectName(QStringLiteral("dSave"));
    dSave->setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user name a file that does not exist yet.
    dSave->setFileMode(QFileDialog::AnyFile);

    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    // A permanent label: menu status tips would wipe a status message.
    lbCounts = new QLabel(this);
    lbCounts->setObjectName(QStringLiteral("lbCounts"));
    // A stretch factor of 1 gives the label the status bar's spare width.
    statusBar()->addWidget(lbCounts, 1);

    FDialogPrompter = std::make_unique<TDialogPrompter>(*this);
    // FPrompter starts as the dialog prompter; SetPrompter can swap in another, and a null
    // argument restores this one.
    FPrompter = FDialogPrompter.get();
}

void TForm1::FormCreate() {
    FRecords.clear();
    // The caption before any archive is opened; OpenArchive appends " + " and the archive path to
    // it, and message boxes use it as their title.
    FBaseCaption = windowTitle();
}

void TForm1::SetPrompter(TFormPrompter* Prompter) {
    FPrompter = Prompter ? Prompter : FDialogPrompter.get();
}

const std::string& TForm1::Encoding() const {
    return FModel->Encoding();
}

void TForm1::SetEncoding(const std::string& Encoding) {
    FModel->SetEncoding(Encoding);
    // Checking the matching action here keeps the menu in step when the change does not come from
    // the menu itself.
    for (QAction* action : EncodingGroup->actions())
        if (action->data().toString().toStdString() == Encoding)
            action->setChecked(true);
    // Repaints even when the model signalled nothing, which it skips for an unchanged encoding or
    // an empty list.
    lvItems->viewport()->update();
}

void TForm1::RunWork(const QString& Label, TWorkProgress& Progress,
                     const std::function<void()>& Work) {
    // FBusy marks a command as running; Open1Click, OpenArchive, Saveas1Click and closeEvent all
    // check it.
    FBusy = &Progress;
    struct TDone {
        TForm1& Form;
        // The destructor runs on a normal return and on an exception from RunLongWork alike, so
        // FBusy is always cleared. A close deferred by closeEvent is replayed from the event loop,
        // after the caller has unwound and released its streams.
        ~TDone() {
            Form.FBusy = nullptr;
            if (Form.FCloseWhenDone)
                QTimer::singleShot(0, &Form, &QWidget::close);
        }
    } done{*this};
    // FProgressDelay sets how long the work may run before the progress dialog appears.
    RunLongWork(this, Label, FProgressDelay, Progress, Work);
}

void TForm1::Open1Click() {
    // Menu items and shortcuts can still fire from the event loop RunLongWork runs, so a command
    // already running turns them away.
    if (FBusy)
        return;
    const QString name = FPrompter->ChooseOpenFile();
    if (name.isEmpty())
        return;
    OpenArchive(name);
}

bool TForm1::OpenArchive(const QString& FileName) {
    // OpenArchive is also reached without the menu, from main's startup timer, so it checks FBusy
    // itself.
    if (FBusy)
        return false;
    // Read into a list of our own: the shown list, caption and FArchiveName
    // stay as they are until the new file has been read whole.
    TEntryList fresh;
    TEntryCounts counts;
    bool completed = false;
    std::string fullPath;
    try {
        // Opening the file before RunWork lets a missing or unreadable file fail on the UI thread,
        // where the catch below shows its message.
        TFileStream file(ToLocal(FileName), TFileMode::OpenRead);
        fullPath = file.FileName();
        TWorkProgress progress;
        RunWork(tr("Reading %1...").arg(FileName), progress, [&] {
            // The callback hands back Report's result, false once Cancel has been pressed, and
            // completed takes ReadArchive's result; counts are worked out only for a list read to
            // the end.
            completed = ReadArchive(file, fresh, [&](int64_t Position, int64_t Size) {
                return progress.Report(Position, Size);
            });
            if (completed)
                counts = CountEntries(fresh);
        });
    } catch (const std::exception& e) {
        FPrompter->ShowError(FromLocal(e.what()));
        return false;
    }
    // An incomplete read shows no message and leaves the window as it was; fresh and everything
    // read into it are discarded on return.
    if (!completed)
        return false;

    // The previous entries are destroyed with `fresh`, after the reset has
    // left no row referring to them.
    FModel->BeginReplace();
    FRecords.swap(fresh);
    FModel->EndReplace();
    FArchiveName = FromLocal(ExpandFileName(fullPath));
    setWindowTitle(FBaseCaption + QStringLiteral(" + ") + FArchiveName);
    FCounts = counts;
    ShowCounts();
    return true;
}

void TForm1::ShowCounts() {
    auto count = [](int64_t N, const char* One, const char* Many) {
        // For example 1 gives "1 section", while 0 and 2 give "0 sections" and "2 sections".
        return QString::number(N) + QLatin1Char(' ') + QString::fromLatin1(N == 1 ? One : Many);
    };
    lbCounts->setText(count(FCounts.Sections, "section", "sections") + QStringLiteral(", ") +
                      count(FCounts.Items, "item", "items") + QStringLiteral(", ") +
                      count(FCounts.FolderItems, "folder item", "folder items"));
}

void TForm1::Saveas1Click() {
    // A double-click on a row also reaches here, so a running command turns it away too.
    if (FBusy)
        return;
    // Selection is single and by row, so at most one row is selected and only its entry is saved.
    const QModelIndexList rows = lvItems->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // EntryAt gives nullptr for a row beyond the list, which ends the command quietly.
    const TStringContainer* entry = FModel->EntryAt(rows.first().row());
    if (!entry)
        return;
    // The proposed name and extension are 8-bit record text, converted with the current encoding
    // before they reach the dialog.
    const TProposedName proposal = ProposeSaveName(entry->GetValue(fkFileName));
    const QString destination =
        FPrompter->ChooseSaveFile(QString::fromStdString(ToUtf8(proposal.Name, Encoding())),
                                  QString::fromStdString(ToUtf8(proposal.DefaultExt, Encoding())));
    if (destination.isEmpty())
        return;
    SaveEntry(*entry, destination);
}

std::string TForm1::ExtractEntry(const TStringContainer& Entry, bool Salvage,
                                 TDecodeReport& Report) {
    // The archive is reopened by its expanded path for every extraction, so each save reads the
    // file as it is on disk at that moment.
    TFileStream archive(ToLocal(FArchiveName), TFileMode::OpenRead);
    TWorkProgress progress;
    TDecodeOptions options;
    options.Salvage = Salvage;
    options.Progress = [&](int64_t Done, int64_t Total) { return progress.Report(Done, Total); };
    std::string temp;
    const QString name =
        QString::fromStdString(ToUtf8(Entry.GetValue(fkName), Encoding())).trimmed();
    // The label uses the entry's name trimmed of leading and trailing spaces, such as a folder
    // item's indent.
    RunWork(tr("Saving %1...").arg(name), progress,
            [&] { temp = ExtractToTemp(archive, Entry, &Report, options); });
    // A cancelled run hands nothing on, whatever the decoder returned.
    if (progress.Cancelled() && !temp.empty()) {
        DeleteFile(temp);
        temp.clear();
        // The code becomes dcCancelled so that SaveEntry returns without a message.
        Report.Code = dcCancelled;
    }
    return temp;
}

void TForm1::CommitTemp(const std::string& Temp, const QString& Destination) {
    // The temporary file is deleted however CommitTemp ends: after a good copy, after a failed
    // one, or on an exception the catch does not take.
    struct TRemove {
        const std::string& Path;
        ~TRemove() { DeleteFile(Path); }
    } remove{Temp};
    try {
        CommitFileCopy(Temp, ToLocal(Destination));
    } catch (const std::exception& e) {
        FPrompter->ShowError(
            tr("The file \"%1\" could not be written. %2").arg(Destination, FromLocal(e.what())));
    }
}

void TForm1::SaveEntry(const TStringContainer& Entry, const QString& Destination) {
    try {
        TDecodeReport report;
        // The first attempt decodes without salvage; an empty result means nothing was produced.
        std::string temp = ExtractEntry(Entry, false, report);
        if (!temp.empty()) {
            CommitTemp(temp, Destination);
            return;
        }
        // A cancel by the user needs no message.
        if (report.Code == dcCancelled)
            return;

        const QString name =
            QString::fromStdString(ToUtf8(Entry.GetValue(fkName), Encoding())).trimmed();
        // FailedOffset counts from the payload's start, so the archive offset is the payload's
        // offset plus it; for example a payload at 4096 failing 300 bytes in gives 4396. A
        // negative FailedOffset means no offset is known, and only the chunk is named.
        const int64_t payloadOffset = GetKeyNumber(Entry, fkOffset);
        const QString where = report.FailedOffset >= 0
                                  ? tr("chunk %1 (counting from 0) at archive offset %2")
                                        .arg(report.FailedChunk)
                                        .arg(payloadOffset + report.FailedOffset)
                                  : tr("chunk %1 (counting from 0)").arg(report.FailedChunk);
        QString message = tr("\"%1\" could not be decoded: %2 is %3: %4.\n%5 bytes before it "
                             "decoded and checked out. "
                             "\"%6\" was not changed.")
                              .arg(name, where, QString::fromLatin1(DecodeCodeText(report.Code)),
                                   QString::fromStdString(report.Reason))
                              .arg(report.VerifiedBytes)
                              .arg(Destination);
        // A write failure is not damage in the entry, so no salvage is offered for it.
        if (report.Code == dcWriteFailed) {
            FPrompter->ShowError(message);
            return;
        }
        message += tr("\n\nSave the part that decoded before the damage to \"%1\"? It is "
                      "incomplete, and its "
                      "last part is not checked.")
                       .arg(Destination);
        if (!FPrompter->AskYesNo(message))
            return;

        TDecodeReport salvage;
        // The second attempt runs in salvage mode with a report of its own; the first report's
        // text is not reused.
        temp = ExtractEntry(Entry, true, salvage);
        if (!temp.empty()) {
            CommitTemp(temp, Destination);
            return;
        }
        // A cancelled salvage ends silently, like a cancelled first attempt.
        if (salvage.Code != dcCancelled)
            FPrompter->ShowError(
                tr("Nothing of \"%1\" could be saved: %2. \"%3\" was not changed.")
                    .arg(name, QString::fromStdString(salvage.Reason), Destination));
    } catch (const std::exception& e) {
        FPrompter->ShowError(FromLocal(e.what()));
    }
}

void TForm1::Exit1Click() {
    // close() goes through closeEvent, so a running command is cancelled before the window closes.
    close();
}

void TForm1::closeEvent(QCloseEvent* Event) {
    // Closing while a command runs stops it first; the window closes when the
    // worker has let go of the entry and the streams.
    if (FBusy) {
        FBusy->Cancel();
        FCloseWhenDone = true;
        // Ignoring the event keeps the window open; RunWork's guard calls close again once FBusy
        // has been cleared.
        Event->ignore();
        return;
    }
    QMainWindow::closeEvent(Event);
}

} // namespace krevan
