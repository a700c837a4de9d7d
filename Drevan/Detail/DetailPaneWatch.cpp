/*
 * Relays the pane's signals to one callback and hooks up its search model once that exists.
 */
#include "Detail/DetailPaneWatch.h"

#include "Browse/BrowsePager.h"
#include "Search/SearchViewModel.h"

#include <QPointer>

#include <memory>

namespace pax {

void watchSearching(QObject* receiver, BrowsePager& pane, std::function<void()> notify) {
    auto watched = std::make_shared<QPointer<SearchViewModel>>();
    auto follow = [receiver, &pane, watched, notify] {
        // Comparing with the model last watched keeps repeated pane signals from connecting the
        // same one twice, which would multiply the notifications.
        if (auto* search = pane.search(); search && search != *watched) {
            *watched = search;
            QObject::connect(search, &SearchViewModel::hasActiveSearchChanged, receiver, notify);
        }
        notify();
    };
    QObject::connect(&pane, &BrowsePager::scopeChanged, receiver, follow);
    QObject::connect(&pane, &BrowsePager::browseResultChanged, receiver, follow);
    QObject::connect(&pane, &BrowsePager::searchResultsChanged, receiver, follow);
    follow();
}

}  // namespace pax
