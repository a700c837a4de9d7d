#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace pax {

// Turns SIGTERM, SIGINT and SIGHUP into `received` on the thread that made this
// object, so a request to stop ends the event loop and every destructor runs.
// The handlers only write the signal number into a pipe; everything else
// happens in the event loop. A second signal of the same kind, arriving while
// the first is still being handled, ends the process at once: a quit that hangs
// can still be interrupted.
//
// One instance at a time per process; its destructor restores the handlers that
// were there before. Throws Error when the pipe or a handler can't be set up.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void drain();

    struct Installed;
    std::unique_ptr<Installed> installed_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace pax
