#pragma once

// What the tray reads of the host model: whether it serves and how its relay
// fares, told on every change of either.

#include "Shell/SharingMenuBarItem.h"

namespace pax {

class RemoteHostModel;

class RemoteSharingStatus final : public SharingStatus {
    Q_OBJECT

public:
    explicit RemoteSharingStatus(RemoteHostModel& model, QObject* parent = nullptr);
    bool isServing() const override;
    std::optional<QString> relayProblem() const override;
    bool relayUp() const override;

private:
    RemoteHostModel& model_;
};

}  // namespace pax
