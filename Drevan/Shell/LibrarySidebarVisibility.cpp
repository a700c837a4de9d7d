/*
 * Keeps a process-wide list of live publishers and finds the one for a given window. Objects join
 * it on construction and leave on destruction, and the registry's signal tells listeners to look
 * again. The list has no lock, so it must stay on one thread.
 */
#include "Shell/LibrarySidebarVisibility.h"

#include <algorithm>
#include <vector>

namespace pax {

namespace {

std::vector<LibrarySidebarVisibility*>& published() {
    static std::vector<LibrarySidebarVisibility*> list;
    return list;
}

LibrarySidebarRegistry& theRegistry() {
    return LibrarySidebarRegistry::instance();
}

}  // namespace

LibrarySidebarVisibility::LibrarySidebarVisibility(QObject* parent) : QObject(parent) {
    published().push_back(this);
}

LibrarySidebarVisibility::~LibrarySidebarVisibility() {
    auto& list = published();
    // Leaves the list before signalling, so a listener that calls forWindow() can't get an object
    // under destruction.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (window_) Q_EMIT theRegistry().changed();
}

void LibrarySidebarVisibility::setWindow(QWindow* window) {
    if (window_ == window) return;
    window_ = window;
    Q_EMIT windowChanged();
    Q_EMIT theRegistry().changed();
}

void LibrarySidebarVisibility::setDetailOnly(bool value) {
    if (detailOnly_ == value) return;
    detailOnly_ = value;
    Q_EMIT detailOnlyChanged();
    Q_EMIT theRegistry().changed();
}

LibrarySidebarVisibility* LibrarySidebarVisibility::forWindow(const QWindow* window) {
    // Publishers not yet given a window hold null, so a null query would otherwise match one of
    // them.
    if (!window) return nullptr;
    for (auto* entry : published())
        if (entry->window_ == window) return entry;
    return nullptr;
}

LibrarySidebarRegistry& LibrarySidebarRegistry::instance() {
    static LibrarySidebarRegistry registry;
    return registry;
}

}  // namespace pax
