#include "Shell/RootModel.h"

#include "Platform/Logging.h"
#include "Store/CrashSentinels.h"
#include "Store/LibraryStore.h"

#include <QPointer>

namespace pax {

RootModel::RootModel(LibraryStore& store, CrashSentinels* sentinels, QObject* parent)
    : QObject(parent), store_(store), sentinels_(sentinels) {
    connect(&store_, &LibraryStore::phaseChanged, this, [this] {
        const auto& phase = store_.phase();
        if (phase.kind == LibraryPhase::Kind::failed)
            qCWarning(lcShell).noquote() << "library phase: failed:" << phase.message;
        else
            qCInfo(lcShell) << "library phase:" << int(phase.kind);
        Q_EMIT phaseChanged();
    });
}

RootModel::~RootModel() = default;

RootModel::Phase RootModel::phase() const {
    switch (store_.phase().kind) {
        case LibraryPhase::Kind::failed:
            return Phase::Failed;
        case LibraryPhase::Kind::launching:
            return Phase::Opening;
        case LibraryPhase::Kind::empty:
            return Phase::Empty;
        case LibraryPhase::Kind::library:
            return Phase::Library;
    }
    return Phase::Opening;
}

QString RootModel::failureMessage() const {
    return store_.phase().message;
}

void RootModel::start() {
    if (started_) return;
    started_ = true;
    if (sentinels_) {
        const auto findings = sentinels_->detectAtLaunch();
        if (findings.transcriptionCrashed()) store_.setTranscriptionSuspendedThisSession(true);
    }
    [](QPointer<RootModel> self, QPointer<LibraryStore> store) -> QCoro::Task<> {
        co_await store->open();
        if (!store || !self) co_return;
        if (auto* agents = store->agentAccess()) agents->attach(*store);
        Q_EMIT self->started();
    }(this, &store_);
}

}  // namespace pax
