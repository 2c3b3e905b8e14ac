#pragma once
// The main window: the entry list, and the Open, Save-as and Exit commands.

#include "payload/BckZIP.h"
#include "reading/Archive.h"
#include "ui/EntryCounts.h"
#include "ui/Prompter.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QActionGroup;
class QFileDialog;
class QLabel;
class QMenu;
class QMenuBar;
class QTableView;

namespace krevan {

class TEntryModel;
class TWorkProgress;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    // The window's components, as designed.
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* N2 = nullptr;
    QAction* Saveas1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* View1 = nullptr;
    QMenu* Encoding1 = nullptr;
    QActionGroup* EncodingGroup = nullptr;
    QTableView* lvItems = nullptr;
    QFileDialog* dOpen = nullptr;
    QFileDialog* dSave = nullptr;
    QLabel* lbCounts = nullptr; // sections, items and folder items, in the status bar

    // Reads FileName into the list, replacing it only once the whole file has
    // been read; shows what went wrong otherwise. True when the list changed.
    bool OpenArchive(const QString& FileName);

    // Dialogs and message boxes go through Prompter (not owned); nullptr
    // restores the window's own dialogs.
    void SetPrompter(TFormPrompter* Prompter);
    // How long a command runs before its progress dialog appears.
    void SetProgressDelay(int Milliseconds) { FProgressDelay = Milliseconds; }

    const TEntryList& Records() const { return FRecords; }
    const QString& ArchiveName() const { return FArchiveName; }
    const QString& BaseCaption() const { return FBaseCaption; }
    const TEntryCounts& Counts() const { return FCounts; }
    TEntryModel* Model() const { return FModel; }
    // The code page entry texts are shown in (an iconv name).
    const std::string& Encoding() const;
    void SetEncoding(const std::string& Encoding);

public slots:
    void FormCreate();
    void Open1Click();
    void Saveas1Click();
    void Exit1Click();

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void CreateComponents();
    void ShowCounts();
    // Decodes Entry into a temporary file and commits it to Destination,
    // offering a salvage when the payload is damaged; tells the user about
    // every failure.
    void SaveEntry(const TStringContainer& Entry, const QString& Destination);
    // Decodes Entry into a new temporary file; empty when nothing is to be
    // committed (Report says why).
    std::string ExtractEntry(const TStringContainer& Entry, bool Salvage, TDecodeReport& Report);
    // Commits Temp to Destination and deletes Temp, whatever happens.
    void CommitTemp(const std::string& Temp, const QString& Destination);
    // Runs Work with a progress dialog, one command at a time.
    void RunWork(const QString& Label, TWorkProgress& Progress, const std::function<void()>& Work);

    TEntryList FRecords;
    QString FBaseCaption;
    QString FArchiveName;
    TEntryCounts FCounts;
    TEntryModel* FModel = nullptr;
    std::unique_ptr<TFormPrompter> FDialogPrompter;
    TFormPrompter* FPrompter = nullptr;
    int FProgressDelay = 500;
    // Set while a command's work runs; commands do not nest.
    TWorkProgress* FBusy = nullptr;
    bool FCloseWhenDone = false;
};

} // namespace krevan
