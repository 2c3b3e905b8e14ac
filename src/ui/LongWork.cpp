/*
 * Runs the work through QtConcurrent while a local event loop on the calling thread keeps the
 * window alive, and quits that loop when the future's watcher reports it finished. Two timers
 * drive the progress dialog: a single-shot one creates it after the delay, then a 100 ms one
 * copies Permille into it. Worker and UI thread share only TWorkProgress's atomics and the
 * captured exception.
 */
#include "ui/LongWork.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>

namespace krevan {

int TWorkProgress::Permille() const {
    const int64_t total = FTotal.load(std::memory_order_relaxed);
    const int64_t done = FDone.load(std::memory_order_relaxed);
    if (total <= 0)
        return 0;
    // Done is capped at total so the bar never passes 1000; for example done 3 of total 8 gives
    // 3000 / 8 = 375.
    return static_cast<int>(std::min<int64_t>(done, total) * 1000 / total);
}

void RunLongWork(QWidget* Parent, const QString& Label, int DelayMs, TWorkProgress& Progress,
                 const std::function<void()>& Work) {
    std::exception_ptr failure;
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);

    std::unique_ptr<QProgressDialog> dialog;
    QTimer show;
    show.setSingleShot(true);
    QTimer tick;
    tick.setInterval(100);
    QObject::connect(&show, &QTimer::timeout, [&] {
        dialog = std::make_unique<QProgressDialog>(Label, QObject::tr("Cancel"), 0, 1000, Parent);
        dialog->setObjectName(QStringLiteral("ProgressDialog"));
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        dialog->setMinimumDuration(0);
        dialog->setValue(Progress.Permille());
        QObject::connect(dialog.get(), &QProgressDialog::canceled, [&] {
            Progress.Cancel();
            dialog->setLabelText(QObject::tr("Cancelling..."));
        });
        dialog->show();
        tick.start();
    });
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Once cancelled the bar stops moving and the dialog keeps showing its cancelling label.
        if (dialog && !Progress.Cancelled())
            dialog->setValue(Progress.Permille());
    });

    watcher.setFuture(QtConcurrent::run([&] {
        try {
            Work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    show.start(DelayMs);
    // The watcher may have finished before the loop starts; its signal is
    // queued, so the loop still sees it.
    if (!watcher.isFinished())
        loop.exec(QEventLoop::AllEvents);
    // Waiting again makes sure the worker has let go of every captured local before they are
    // destroyed on return.
    watcher.waitForFinished();
    show.stop();
    tick.stop();
    // The dialog is destroyed before any rethrow, so it is gone while the caller handles the
    // failure.
    dialog.reset();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace krevan
