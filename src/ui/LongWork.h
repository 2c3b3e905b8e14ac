#pragma once
// Running a long command (reading an archive, decoding an entry) off the UI
// thread while the window keeps repainting, with a progress dialog that
// appears only when the work outlasts a short delay.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

class QWidget;

namespace krevan {

// Shared between the worker and the UI thread; the worker reports, the UI
// reads and may ask it to stop.
class TWorkProgress {
public:
    // Records the position reached; false once the user has cancelled.
    bool Report(int64_t Done, int64_t Total) {
        FDone.store(Done, std::memory_order_relaxed);
        FTotal.store(Total, std::memory_order_relaxed);
        return !FCancelled.load(std::memory_order_relaxed);
    }
    void Cancel() { FCancelled.store(true); }
    bool Cancelled() const { return FCancelled.load(); }
    // Permille of the work done, 0 while the total is unknown.
    int Permille() const;

private:
    std::atomic<int64_t> FDone{0};
    std::atomic<int64_t> FTotal{0};
    std::atomic<bool> FCancelled{false};
};

// Runs Work on a worker thread and returns when it has finished, processing
// events meanwhile. After DelayMs a modal progress dialog titled Label with a
// Cancel button appears; Cancel sets Progress's flag, which Work is expected
// to poll through Report. An exception thrown by Work is rethrown here, on
// the calling thread. Work must touch no widget.
void RunLongWork(QWidget* Parent, const QString& Label, int DelayMs, TWorkProgress& Progress,
                 const std::function<void()>& Work);

} // namespace krevan
