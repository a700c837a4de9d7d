#include "Shell/RemoteLibraries.h"

namespace pax {

std::optional<RemoteLibraries::Tab> RemoteLibraries::tabForHost(const QString& id) const {
    for (auto& tab : tabs())
        if (tab.id == id) return tab;
    return std::nullopt;
}

TabSelectionOrder RemoteLibraries::tabSelectionOrder() const {
    TabSelectionOrder order{std::nullopt};
    for (const auto& tab : tabs()) order.emplace_back(tab.id);
    return order;
}

}  // namespace pax
