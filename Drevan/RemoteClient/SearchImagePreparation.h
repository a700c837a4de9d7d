#pragma once

// Find by Photo and Find Similar: image mode, with the preparation of a chosen
// file's query JPEG as a cancellable task guarded by the preparation
// generation, so that typing, a newer preparation or a reset make an older
// preparation's result harmless. A part of its SearchModel, whose image state
// it sets; its tasks run in the model's task scope. Main thread only.

#include "RemoteClient/SearchModel.h"

#include <exception>
#include <optional>
#include <string>

namespace pax {

class SearchImagePreparation {
public:
    SearchImagePreparation(SearchModel& model, SearchModel::ImageEncoder encode);
    SearchImagePreparation(const SearchImagePreparation&) = delete;
    SearchImagePreparation& operator=(const SearchImagePreparation&) = delete;

    TaskScope& taskScope() const { return model_.taskScope(); }

    int generation() const { return generation_; }
    // The subject's name before the preparation under way began.
    const std::optional<std::string>& previousName() const { return previousName_; }
    // Ends the preparation under way: whatever it still gives changes nothing.
    void abandon();

    ScopedTask<> findByImage(QUrl url, CancellationToken token);
    ScopedTask<> findSimilar(PhotoDTO photo, CancellationToken token);

private:
    int begin(std::string name);
    void cancel(int generation);
    void fail(std::exception_ptr error, int generation);
    ScopedTask<> searchWithPreparedImage(Bytes bytes, std::string name, int generation,
                                         CancellationToken token);

    SearchModel& model_;
    SearchModel::ImageEncoder encode_;
    int generation_ = 0;
    std::optional<std::string> previousName_;
    TaskChild task_;
};

}  // namespace pax
