/*
 * Keeps the naming sheet's fields and holds access to the folder between shown() and hidden(). The
 * setters signal only real changes, so two-way bindings settle.
 */
#include "Shell/NameArchiveModel.h"

#include "Sources/ScopedAccess.h"

namespace pax {

NameArchiveModel::NameArchiveModel(QObject* parent) : QObject(parent) {}

// Access still held stops with it.
NameArchiveModel::~NameArchiveModel() = default;

void NameArchiveModel::setPath(const QString& path) {
    if (path_ == path) return;
    path_ = path;
    Q_EMIT pathChanged();
}

void NameArchiveModel::setDefaultName(const QString& name) {
    if (defaultName_ == name) return;
    defaultName_ = name;
    Q_EMIT defaultNameChanged();
}

void NameArchiveModel::setName(const QString& name) {
    if (name_ == name) return;
    name_ = name;
    Q_EMIT nameChanged();
}

void NameArchiveModel::setExcluded(const QStringList& excluded) {
    if (excluded_ == excluded) return;
    excluded_ = excluded;
    Q_EMIT excludedChanged();
}

void NameArchiveModel::setShowExclusions(bool value) {
    if (showExclusions_ == value) return;
    showExclusions_ = value;
    Q_EMIT showExclusionsChanged();
}

QString NameArchiveModel::badgeText() const {
    return excluded_.isEmpty() ? QString() : QString::number(excluded_.size());
}

bool NameArchiveModel::hasScopedAccess() const {
    // An access object can exist without having started access, so both are checked.
    return access_ && access_->didStartAccess();
}

void NameArchiveModel::shown() {
    // A name left from an earlier showing is kept.
    if (name_.isEmpty()) setName(defaultName_);
    if (access_) return;
    // Access is bound to the path of this moment; a later setPath() does not move it, so the path
    // must be set first.
    access_ = std::make_unique<ScopedAccess>(path_.toStdString());
    Q_EMIT scopedAccessChanged();
}

void NameArchiveModel::hidden() {
    if (!access_) return;
    // Stops only what this sheet started, once.
    access_->stop();
    // Makes a second hidden() do nothing and lets the next shown() take access anew.
    access_.reset();
    Q_EMIT scopedAccessChanged();
}

QString NameArchiveModel::finalName() const {
    const auto trimmed = name_.trimmed();
    // "  Photos " gives "Photos"; a field of blanks gives the proposed name, untrimmed.
    return trimmed.isEmpty() ? defaultName_ : trimmed;
}

}  // namespace pax
