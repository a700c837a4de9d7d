#pragma once

// One running application per data folder. The first start listens on a local
// socket named after the folder (in $XDG_RUNTIME_DIR, else in the folder
// itself); a later start for the same folder connects, asks the running one to
// show its window and then ends. The check and the start of listening happen
// under a file lock, so two starts at once never both become the running one.
// The lock and the hand-over are bounded: a start that finds them held by a
// process that does not go on says so instead of waiting for ever.

#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <memory>

class QLocalServer;

namespace pax {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(const std::filesystem::path& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Outcome {
        // This process is the running one now.
        listening,
        // Another process for this folder was asked to show its window.
        handedOver,
        // Neither: the socket could not be made; this process runs alone unguarded.
        unguarded,
        // Another start held the lock longer than the limit: this one must not run.
        lockBusy,
    };
    // `limit` bounds the wait for the lock, and separately the hand-over.
    Outcome claim(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Where the socket lives for this folder.
    const QString& socketPath() const { return socketPath_; }

Q_SIGNALS:
    // A later start asked this process to show its window.
    void activationRequested();

private:
    bool handOver(std::chrono::milliseconds limit);
    void answer();

    QString socketPath_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace pax
