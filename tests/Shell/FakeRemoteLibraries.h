/*
 * Keeps tabs and a selection in memory and emits the base class's signals when they change.
 */
#pragma once

#include "Shell/RemoteLibraries.h"

#include <algorithm>

namespace pax::testing {

// Open tabs the test lists; closing behaves as the client model's does.
class FakeRemoteLibraries final : public RemoteLibraries {
public:
    explicit FakeRemoteLibraries(int tabCount = 0) {
        for (int index = 1; index <= tabCount; ++index)
            tabs_.push_back({QStringLiteral("host-%1").arg(index), QStringLiteral("Studio %1").arg(index)});
    }
    TabSelection selected() const override { return selected_; }
    void setSelected(const TabSelection& selection) override {
        if (selection == selected_) return;
        selected_ = selection;
        Q_EMIT selectedChanged();
    }
    std::vector<Tab> tabs() const override { return tabs_; }
    void closeTab(const QString& id) override {
        const auto found =
            std::find_if(tabs_.begin(), tabs_.end(), [&](const Tab& tab) { return tab.id == id; });
        if (found == tabs_.end()) return;
        tabs_.erase(found);
        ++closed;
        Q_EMIT tabsChanged();
        // Runs after the erase, so back() is the last tab left: with 2 of 3 selected, closing it
        // picks 3. With none left, the default selection returns.
        if (selected_ == id) setSelected(tabs_.empty() ? TabSelection{} : TabSelection{tabs_.back().id});
    }
    void rename(int index, const QString& name) {
        // The index counts from 0 and must exist, while generated ids count from 1: index 1 is
        // host-2.
        tabs_[index].hostName = name;
        Q_EMIT tabsChanged();
    }
    int closed = 0;

private:
    std::vector<Tab> tabs_;
    TabSelection selected_;
};

}  // namespace pax::testing
