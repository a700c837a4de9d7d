/*
 * Holds the one process-wide object through which QML reaches the remote tab source, and rebuilds
 * the tab model when a different source is installed.
 */
#include "RemoteBrowser/RemoteBrowserContext.h"

#include "Platform/MainThread.h"

#include "RemoteBrowser/RemotePairingModel.h"
#include "RemoteBrowser/RemoteTabSource.h"
#include "RemoteBrowser/RemoteTabsModel.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace pax {

RemoteBrowserContext& RemoteBrowserContext::instance() {
    // Allocated once and never deleted, so it outlives static destruction at exit.
    static auto* context = new RemoteBrowserContext;
    return *context;
}

RemoteBrowserContext* RemoteBrowserContext::create(QQmlEngine*, QJSEngine*) {
    auto* context = &instance();
    // Every engine shares the one instance; none of them owns it.
    QJSEngine::setObjectOwnership(context, QJSEngine::CppOwnership);
    return context;
}

RemoteBrowserContext::~RemoteBrowserContext() = default;

void RemoteBrowserContext::install(RemoteTabSource* source) {
    if (source == source_) return;
    // The model was built over the old source, so it goes before the pointer moves on; the signal
    // follows once both agree.
    tabs_.reset();
    source_ = source;
    if (source_) tabs_ = std::make_unique<RemoteTabsModel>(*source_);
    Q_EMIT sourceChanged();
}

RemotePairingModel* RemoteBrowserContext::makePairing(QObject* owner) {
    assertMainThread("RemoteBrowserContext");
    if (!source_) return nullptr;
    return new RemotePairingModel(*source_, {}, owner);
}

}  // namespace pax
