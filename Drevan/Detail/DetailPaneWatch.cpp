#include "Detail/DetailPaneWatch.h"

#include "Browse/LibraryDetailModel.h"
#include "Search/SearchViewModel.h"

#include <QPointer>

#include <memory>

namespace pax {

void watchSearching(QObject* receiver, LibraryDetailModel& pane, std::function<void()> notify) {
    auto watched = std::make_shared<QPointer<SearchViewModel>>();
    auto follow = [receiver, &pane, watched, notify] {
        if (auto* search = pane.search(); search && search != *watched) {
            *watched = search;
            QObject::connect(search, &SearchViewModel::hasActiveSearchChanged, receiver, notify);
        }
        notify();
    };
    QObject::connect(&pane, &LibraryDetailModel::scopeChanged, receiver, follow);
    QObject::connect(&pane, &LibraryDetailModel::browseResultChanged, receiver, follow);
    QObject::connect(&pane, &LibraryDetailModel::searchResultsChanged, receiver, follow);
    follow();
}

}  // namespace pax
