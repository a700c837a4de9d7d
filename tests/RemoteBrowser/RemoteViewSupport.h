#pragma once

// What the remote browser's view tests set up alike: the tab source the views
// read, installed for one test, and the library view of one connected tab.

#include "FakeTabSource.h"

#include "RemoteBrowser/RemoteBrowserContext.h"
#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "support/ViewHarness.h"

#include <memory>
#include <optional>

namespace pax::testing {

// `source` is what the views read until this goes.
class InstalledTabSource {
public:
    explicit InstalledTabSource(RemoteTabSource& source) {
        RemoteBrowserContext::instance().install(&source);
    }
    ~InstalledTabSource() { RemoteBrowserContext::instance().install(nullptr); }
    InstalledTabSource(const InstalledTabSource&) = delete;
    InstalledTabSource& operator=(const InstalledTabSource&) = delete;
};

// The library view of the one tab, "host-1", selected and over `session`, in a
// `width` × `height` window.
struct LibraryTabView {
    LibraryTabView(std::shared_ptr<HostSession> session, int width, int height) {
        source.sessions[QStringLiteral("host-1")] = std::move(session);
        source.fake().setSelected(QStringLiteral("host-1"));
        installed.emplace(source);
        view.load(QStringLiteral("import Paxellon.RemoteBrowser\nRemoteLibraryView { tabId: \"host-1\" }"),
                  width, height);
    }
    // The view's own model; null when the view made none.
    RemoteLibraryViewModel* model() const {
        return qobject_cast<RemoteLibraryViewModel*>(view.root()->property("model").value<QObject*>());
    }

    FakeTabSource source{1};
    std::optional<InstalledTabSource> installed;
    ViewHarness view;
};

}  // namespace pax::testing
