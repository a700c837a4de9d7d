/*
 * Drives the adding of a location as a state machine, from choosing a path through refusal,
 * overlap question or naming to a store operation. run picks the branch after the path is chosen,
 * and the other slots act only in the state that belongs to them, so a late or repeated call does
 * nothing. The QML properties for messages and names share the stateChanged signal, so the fields
 * behind them must be set before setState is called. Store operations run in detached coroutines
 * after the flow is back to Idle, and operationFinished reports their end.
 */
#include "Shell/AddArchiveFlow.h"

#include "Platform/Logging.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include <filesystem>

namespace pax {

namespace {

QString lastComponent(const std::string& path) {
    // A path ending in a slash has an empty filename, so "/Volumes/Card/" is cut to
    // "/Volumes/Card" to give "Card". The size test keeps "/" itself from becoming an empty path.
    auto trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return QString::fromStdString(std::filesystem::path(trimmed).filename().string());
}

QString quoted(const QString& text) {
    return QStringLiteral("“") + text + QStringLiteral("”");
}

}  // namespace

AddArchiveFlow::AddArchiveFlow(QObject* parent) : QObject(parent) {}

AddArchiveFlow::~AddArchiveFlow() = default;

void AddArchiveFlow::setLocations(ArchiveLocations* locations) {
    if (locations_ == locations) return;
    // Without this, the previous object would go on triggering enabledChanged here.
    if (locations_) disconnect(locations_, nullptr, this, nullptr);
    locations_ = locations;
    if (locations_)
        connect(locations_, &ArchiveLocations::isMutatingArchivesChanged, this,
                &AddArchiveFlow::enabledChanged);
    Q_EMIT locationsChanged();
    Q_EMIT enabledChanged();
}

bool AddArchiveFlow::enabled() const {
    return locations_ && !locations_->isMutatingArchives();
}

void AddArchiveFlow::setState(State state) {
    // The signal goes out without comparing the states, as it also announces the message, title
    // and path properties.
    state_ = state;
    Q_EMIT stateChanged();
}

QString AddArchiveFlow::defaultName(const std::string& path) {
    const auto identity = SecurityScopedBookmarkStore::volumeIdentity(path);
    // An empty volume name counts as unreadable and falls back to the folder's name.
    if (identity.name && !identity.name->empty()) return QString::fromStdString(*identity.name);
    return lastComponent(path);
}

QString AddArchiveFlow::pendingPath() const {
    return pending_ ? QString::fromStdString(*pending_) : QString();
}

void AddArchiveFlow::start() {
    // run sets Choosing before its first suspension, and QCoro tasks start at once, so a second
    // click already finds the state changed and opens no second panel.
    if (!enabled() || state_ != State::Idle) return;
    run();
}

QCoro::Task<> AddArchiveFlow::run() {
    // The flow or the locations object may be destroyed while the panel is open; guarded pointers
    // make that visible after the wait.
    QPointer<AddArchiveFlow> self(this);
    QPointer<ArchiveLocations> locations(locations_);
    setState(State::Choosing);
    const auto path = co_await locations->chooseLocation();
    // This test must come first, because setState below uses the members of this object.
    if (!self) co_return;
    if (!path || !locations) {
        setState(State::Idle);
        co_return;
    }
    // Breadth is checked before overlap, so a refused location never reaches the overlap question
    // or the naming sheet.
    if (auto reason = locations->refuseTooBroadLocation(*path)) {
        blockedReason_ = std::move(reason);
        setState(State::Refused);
        co_return;
    }
    auto overlap = locations->archiveOverlap(*path);
    if (overlap.kind == ArchiveOverlap::Kind::none) {
        openNaming(*path);
        co_return;
    }
    // Both fields are in place before the state changes, since handlers of stateChanged read the
    // message and the button titles built from them.
    overlap_ = std::move(overlap);
    overlapPath_ = *path;
    setState(State::Overlapping);
}

void AddArchiveFlow::openNaming(const std::string& path) {
    pending_ = path;
    pendingDefaultName_ = defaultName(path);
    setState(State::Naming);
}

void AddArchiveFlow::dismissRefusal() {
    if (state_ != State::Refused) return;
    blockedReason_.reset();
    setState(State::Idle);
}

QString AddArchiveFlow::overlapMessage() const {
    if (state_ != State::Overlapping) return {};
    const auto name = QString::fromStdString(overlap_.archive.name);
    switch (overlap_.kind) {
        case ArchiveOverlap::Kind::same:
            return quoted(name) +
                   QStringLiteral(
                       " already indexes this exact folder. Reindex it instead of adding a duplicate.");
        case ArchiveOverlap::Kind::containsExisting:
            return QStringLiteral("This folder contains your indexed archive ") + quoted(name) +
                   QStringLiteral(
                       ". Reindex under this folder to make it the one connected archive and fold ") +
                   quoted(name) +
                   QStringLiteral(
                       " in — your indexed photos and search stay, nothing is re-indexed or deleted. Or "
                       "keep ") +
                   quoted(name) + QStringLiteral(" as it is.");
        case ArchiveOverlap::Kind::insideExisting:
            return QStringLiteral("This folder is already inside the indexed archive ") + quoted(name) +
                   QStringLiteral(". Adding it will duplicate those photos.");
        case ArchiveOverlap::Kind::none:
            break;
    }
    return {};
}

QString AddArchiveFlow::overlapActionTitle() const {
    if (state_ != State::Overlapping) return {};
    switch (overlap_.kind) {
        case ArchiveOverlap::Kind::same:
            return QStringLiteral("Reindex ") + QString::fromStdString(overlap_.archive.name);
        case ArchiveOverlap::Kind::containsExisting:
            return QStringLiteral("Reindex under ") +
                   quoted(lastComponent(overlapPath_.value_or(std::string())));
        case ArchiveOverlap::Kind::insideExisting:
            return QStringLiteral("Add Anyway");
        case ArchiveOverlap::Kind::none:
            break;
    }
    return {};
}

QString AddArchiveFlow::overlapCancelTitle() const {
    if (state_ != State::Overlapping) return {};
    if (overlap_.kind == ArchiveOverlap::Kind::containsExisting)
        return QStringLiteral("Keep ") + quoted(QString::fromStdString(overlap_.archive.name));
    return QStringLiteral("Cancel");
}

void AddArchiveFlow::acceptOverlap() {
    if (state_ != State::Overlapping || !locations_) return;
    // The question's data is moved into locals first: setState(Idle) then announces a flow that
    // holds no overlap, while the branches below still have the archive and path to work with.
    const auto overlap = std::exchange(overlap_, {});
    const auto path = std::exchange(overlapPath_, std::nullopt).value_or(std::string());
    switch (overlap.kind) {
        case ArchiveOverlap::Kind::same:
            locations_->scanForNewFiles(overlap.archive, false);
            setState(State::Idle);
            Q_EMIT operationFinished();
            return;
        case ArchiveOverlap::Kind::containsExisting: {
            // Idle is set before the operation ends. From here, enabled() follows
            // isMutatingArchives and is what holds back a new pass.
            setState(State::Idle);
            [](QPointer<AddArchiveFlow> self, QPointer<ArchiveLocations> locations,
               std::string path) -> QCoro::Task<> {
                // defaultName is static, so it needs no live flow. If the flow is destroyed during
                // the wait, the operation still goes on and only the signal is dropped.
                co_await locations->reindexUnder(path, defaultName(path));
                if (self) Q_EMIT self->operationFinished();
            }(this, locations_, path);
            return;
        }
        case ArchiveOverlap::Kind::insideExisting:
            // Chosen knowingly: no second check.
            openNaming(path);
            return;
        case ArchiveOverlap::Kind::none:
            break;
    }
    // Reached only for an overlap of kind none, where there is nothing to do but close the
    // question.
    setState(State::Idle);
}

void AddArchiveFlow::cancelOverlap() {
    if (state_ != State::Overlapping) return;
    overlap_ = {};
    overlapPath_.reset();
    setState(State::Idle);
}

void AddArchiveFlow::cancelNaming() {
    if (state_ != State::Naming) return;
    // pendingDefaultName_ may keep its old value, because openNaming overwrites it before the
    // naming sheet is shown again.
    pending_.reset();
    setState(State::Idle);
}

void AddArchiveFlow::add(const QString& name, const QStringList& excluded) {
    if (state_ != State::Naming || !locations_) return;
    // Taking the path out before the state change means pendingPath is already empty when
    // stateChanged is handled.
    const auto path = std::exchange(pending_, std::nullopt).value_or(std::string());
    setState(State::Idle);
    std::vector<std::string> paths;
    for (const auto& entry : excluded) paths.push_back(entry.toStdString());
    [](QPointer<AddArchiveFlow> self, QPointer<ArchiveLocations> locations, std::string path, QString name,
       std::vector<std::string> paths) -> QCoro::Task<> {
        // The body runs at once up to its first suspension, so the check of locations_ at the top
        // still holds for this call. Everything it needs is copied into the parameters, as the
        // caller's strings may be gone before the operation ends.
        co_await locations->addLocation(std::move(path), std::move(name), std::move(paths));
        if (self) Q_EMIT self->operationFinished();
    }(this, locations_, path, name, std::move(paths));
}

}  // namespace pax
