#include "RemoteHost/RemoteSharingStatus.h"

#include "RemoteHost/RemoteHostModel.h"

namespace pax {

RemoteSharingStatus::RemoteSharingStatus(RemoteHostModel& model, QObject* parent)
    : SharingStatus(parent), model_(model) {
    connect(&model_, &RemoteHostModel::statusChanged, this, &SharingStatus::changed);
}

bool RemoteSharingStatus::isServing() const {
    return model_.status().which == RemoteHostStatus::Case::serving;
}

std::optional<QString> RemoteSharingStatus::relayProblem() const {
    const auto problem = model_.relayProblem();
    if (!problem) return std::nullopt;
    return QString::fromStdString(*problem);
}

bool RemoteSharingStatus::relayUp() const {
    return model_.relayUp();
}

}  // namespace pax
