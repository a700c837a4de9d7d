#pragma once

// What the tray reads of the host model: whether it serves, how its relay
// fares and the lines of its menu, told on every change of any of them.

#include "Platform/TaskScope.h"
#include "Shell/SharingMenuBarItem.h"

#include <functional>

namespace pax {

class RemoteHostModel;

class RemoteSharingStatus final : public SharingStatus {
    Q_OBJECT

public:
    explicit RemoteSharingStatus(RemoteHostModel& model, QObject* parent = nullptr);
    TaskScope& taskScope() const { return tasks_; }
    bool isServing() const override;
    std::optional<QString> relayProblem() const override;
    bool relayUp() const override;
    QList<SharingMenuLine> menuLines() const override;
    void pauseSharing() override;

    // What the first line names this computer by when no name is stored; by
    // default the model description, read on each use.
    void setComputerDescription(std::function<QString()> description) {
        description_ = std::move(description);
    }

private:
    RemoteHostModel& model_;
    std::function<QString()> description_;
    mutable TaskScope tasks_;
};

}  // namespace pax
