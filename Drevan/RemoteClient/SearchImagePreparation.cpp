/*
 * Puts the search model into image mode, either with a chosen file or with a photo the host
 * already has. Both ways go through begin(), which ends older work and returns a generation that
 * later steps compare with the current one. A file is first encoded by a task of its own, and the
 * model's image query and subject are replaced once its bytes have passed the checks. Until then a
 * failure or cancellation has just the name and the preparing flag to put back.
 */
#include "RemoteClient/SearchImagePreparation.h"

#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModelSupport.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "Platform/Completion.h"

#include <QFileInfo>

namespace pax {

using namespace searchdetail;

// An empty encoder is replaced by the default one, so encode_ can be called without a test.
SearchImagePreparation::SearchImagePreparation(SearchModel& model, SearchModel::ImageEncoder encode)
    : model_(model), encode_(encode ? std::move(encode) : defaultImageEncoder()) {}

void SearchImagePreparation::abandon() {
    ++generation_;
    task_.cancel();
    task_ = {};
}

int SearchImagePreparation::begin(std::string name) {
    SearchModel& model = model_;
    // While a preparation runs, the model's name is that of a file not searched yet, so the older
    // name is carried on. If a.jpg is shown and b.jpg and then c.jpg are picked quickly, a failure
    // of c.jpg brings back a.jpg.
    const std::optional<std::string> previous =
        model.isPreparingImage_ ? previousName_ : model.imageSubjectName_;
    task_.cancel();
    task_ = {};
    // Has to come before setQuery(), which would otherwise take this for typing during a
    // preparation and restore the old name.
    model.setIsPreparingImage(false);
    model.setQuery({});
    previousName_ = previous;
    model.setImageSubjectName(std::move(name));
    ++generation_;
    // Reruns already posted and answers still awaited under the old request number are dropped by
    // this.
    ++model.requestGeneration_;
    model.setIsPreparingImage(true);
    model.setIsSearching(false);
    model.setLastError(std::nullopt);
    // storeScope() changes the scope without the rerun and the cancelled hydration that setScope()
    // brings.
    if (!model.preservesImageSearchScope_) model.storeScope(LibraryScope::all());
    model.setSuggestions({});
    return generation_;
}

// Also raises the generation through abandon(), which fail() does not do. For an older generation
// both leave the newer preparation alone.
void SearchImagePreparation::cancel(int generation) {
    if (generation != generation_) return;
    abandon();
    model_.setIsPreparingImage(false);
    model_.setImageSubjectName(previousName_);
}

void SearchImagePreparation::fail(std::exception_ptr error, int generation) {
    if (generation != generation_) return;
    model_.setIsPreparingImage(false);
    model_.setImageSubjectName(previousName_);
    task_ = {};
    // A cancellation restores the name but shows no error.
    if (!isCancellation(error)) model_.setLastError(describeFailure(error));
}

ScopedTask<> SearchImagePreparation::findByImage(QUrl url, CancellationToken token) {
    if (token.isCancelled()) co_return;
    if (!model_.helloLists(RemoteProtocol::featureImageSearch)) {
        model_.setLastError(SearchModel::imageSearchUnsupportedText());
        co_return;
    }
    const std::string name = QFileInfo(url.path()).fileName().toStdString();
    const int g = begin(name);
    // The preparation runs as a task of its own; waiting for it forwards a cancellation.
    auto outcome = Completion<Bytes>::make();
    SearchModel::ImageEncoder encode = encode_;
    // The task captures copies and not the object, and hands bytes or error over through the
    // shared outcome.
    task_ = taskScope().post([encode, url, outcome](CancellationToken cancel) -> ScopedTask<> {
        try {
            outcome->setValue(co_await encode(url, cancel));
        } catch (...) {
            outcome->setError(std::current_exception());
        }
    });
    TaskChild task = task_;
    const auto forward = token.onCancel([task]() mutable { task.cancel(); });
    // A task cancelled before it starts, or while it waits, ends the wait too.
    const auto unblock =
        task.token().onCancel([outcome] { outcome->setError(std::make_exception_ptr(CancelledError())); });
    Bytes bytes;
    try {
        bytes = co_await outcome->take();
    } catch (...) {
        fail(std::current_exception(), g);
        co_return;
    }
    // The bytes may have arrived although the caller cancelled in the meantime; the previous name
    // comes back then too.
    if (token.isCancelled()) {
        fail(std::make_exception_ptr(CancelledError()), g);
        co_return;
    }
    if (g != generation_) co_return;
    task_ = {};
    co_await searchWithPreparedImage(std::move(bytes), name, g, token);
}

ScopedTask<> SearchImagePreparation::searchWithPreparedImage(Bytes bytes, std::string name, int g,
                                                             CancellationToken token) {
    SearchModel& model = model_;
    if (token.isCancelled()) {
        cancel(g);
        co_return;
    }
    if (g != generation_) co_return;
    // Tested again because the host's features may have changed while the file was being encoded.
    if (!model.helloLists(RemoteProtocol::featureImageSearch)) {
        model.setIsPreparingImage(false);
        model.setLastError(SearchModel::imageSearchUnsupportedText());
        co_return;
    }
    ImageSearchRequestDTO request;
    request.jpeg = bytes;
    request.limit = SearchModel::searchLimit;
    if (!request.isValid()) {
        fail(std::make_exception_ptr(RemoteError::unavailable(SearchModel::imagePreparationFailedText())), g);
        co_return;
    }
    model.setImageSubjectName(name);
    model.imageQuery_ = request;
    // The subject is known by the digest of its bytes, so two different pictures with the same
    // file name remain different subjects.
    model.imageSubject_ = SearchResultCache::ImageDigest{SearchModel::imageDigestHex(bytes)};
    model.setSuggestions({});
    model.setIsPreparingImage(false);
    co_await model.runSearch("Photo: " + name);
}

ScopedTask<> SearchImagePreparation::findSimilar(PhotoDTO photo, CancellationToken token) {
    SearchModel& model = model_;
    if (token.isCancelled()) co_return;
    if (!model.helloLists(RemoteProtocol::featureImageSearch)) {
        model.setLastError(SearchModel::imageSearchUnsupportedText());
        co_return;
    }
    // Nothing needs encoding here. begin() is called for ending older work and saving the name,
    // and the preparing flag is cleared again further down without a wait.
    const int g = begin(photo.fileName);
    ImageSearchRequestDTO request;
    request.photoID = photo.id;
    request.limit = SearchModel::searchLimit;
    model.imageQuery_ = request;
    model.imageSubject_ = SearchResultCache::IndexedPhoto{photo.id};
    model.setSuggestions({});
    model.setIsPreparingImage(false);
    // The setters above emit signals, and a slot that changes the query raises the generation, in
    // which case this search is no longer wanted.
    if (g == generation_) co_await model.runSearch("Similar to " + photo.fileName);
}

}  // namespace pax
