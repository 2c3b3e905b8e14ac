#pragma once
// What the window tests share: one QApplication, a prompter that answers
// from a script and records what it was asked, and a shown window with its
// own scratch directory (also used as TMPDIR, so leftover temporary files show).

#include "ArchiveWriter.h"
#include "records/Keys.h"
#include "ui/EntryModel.h"
#include "ui/MainForm.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

// Readable failure messages for QString comparisons.
inline void PrintTo(const QString& Text, std::ostream* Out) {
    *Out << '"' << Text.toStdString() << '"';
}

namespace krevan::uitest {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "krevan-ui-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: widgets of failed tests may outlive any scope.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

class TScriptedPrompter : public TFormPrompter {
public:
    struct TSaveQuestion {
        QString Name;
        QString DefaultExt;
    };

    std::deque<QString> OpenAnswers; // empty text = cancel
    std::deque<QString> SaveAnswers;
    std::deque<bool> YesNoAnswers;

    int OpenAsked = 0;
    std::vector<TSaveQuestion> SaveAsked;
    std::vector<QString> Errors;
    std::vector<QString> Questions;

    QString ChooseOpenFile() override {
        ++OpenAsked;
        return Next(OpenAnswers, QString());
    }
    QString ChooseSaveFile(const QString& Name, const QString& DefaultExt) override {
        SaveAsked.push_back({Name, DefaultExt});
        return Next(SaveAnswers, QString());
    }
    void ShowError(const QString& Text) override { Errors.push_back(Text); }
    bool AskYesNo(const QString& Text) override {
        Questions.push_back(Text);
        return Next(YesNoAnswers, false);
    }

private:
    template <class T> static T Next(std::deque<T>& Answers, T Default) {
        if (Answers.empty())
            return Default;
        T answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
};

class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("tmp")));
        qputenv("TMPDIR", QFile::encodeName(TempDir()));
        Form = std::make_unique<TForm1>();
        Form->SetPrompter(&Prompter);
        Form->show();
        QApplication::setActiveWindow(Form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        Form->lvItems->setFocus();
    }

    QString TempDir() const { return Dir.filePath(QStringLiteral("tmp")); }
    QString PathOf(const QString& Name) const { return Dir.filePath(Name); }

    // Writes Archive under Name in the scratch directory and returns its path.
    QString Write(const QString& Name, const testing::Bytes& Data) const {
        const QString path = PathOf(Name);
        testing::WriteFile(QFile::encodeName(path).toStdString(), Data);
        return path;
    }

    // Opens Path through the File > Open command.
    void OpenThroughMenu(const QString& Path) {
        Prompter.OpenAnswers.push_back(Path);
        Form->Open1Click();
    }

    QString Cell(int Row, int Column) const {
        return Form->Model()->index(Row, Column).data().toString();
    }

    void SelectRow(int Row) { Form->lvItems->setCurrentIndex(Form->Model()->index(Row, 0)); }

    // Files left in the temporary directory.
    QStringList TempLeftovers() const {
        return QDir(TempDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Runs Command with the progress dialog shown at once, and presses its
    // Cancel button as soon as it is on screen. True when it was pressed.
    template <class F> bool CancelWhenProgressShows(F Command) {
        Form->SetProgressDelay(0);
        bool pressed = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = Form->findChild<QProgressDialog*>(QStringLiteral("ProgressDialog"));
            auto* cancel = dialog ? dialog->findChild<QPushButton*>() : nullptr;
            if (cancel && dialog->isVisible()) {
                cancel->click();
                pressed = true;
                poll.stop();
            }
        });
        poll.start(5);
        Command();
        poll.stop();
        return pressed;
    }

    static QByteArray ReadAll(const QString& Path) {
        QFile f(Path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    static QByteArray Q(const testing::Bytes& Data) {
        return QByteArray(reinterpret_cast<const char*>(Data.data()),
                          static_cast<qsizetype>(Data.size()));
    }

    QTemporaryDir Dir;
    TScriptedPrompter Prompter;
    std::unique_ptr<TForm1> Form;
};

} // namespace krevan::uitest
