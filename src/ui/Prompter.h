#pragma once
// Everything the window asks of the user goes through this seam, so tests can
// choose files and read messages without a dialog on screen.

#include <QString>

namespace krevan {

class TFormPrompter {
public:
    virtual ~TFormPrompter() = default;
    // The archive to open; empty when the user cancelled.
    virtual QString ChooseOpenFile() = 0;
    // The destination for a save, proposing Name with DefaultExt (no dot,
    // possibly empty); empty when the user cancelled. Overwriting an existing
    // file has been confirmed when a name comes back.
    virtual QString ChooseSaveFile(const QString& Name, const QString& DefaultExt) = 0;
    virtual void ShowError(const QString& Text) = 0;
    // A yes/no question whose default answer is No.
    virtual bool AskYesNo(const QString& Text) = 0;
};

} // namespace krevan
