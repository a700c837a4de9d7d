// Find by Photo and Find Similar: image mode, with the preparation of a
// chosen file's query JPEG as a cancellable task guarded by the preparation
// generation, so that typing, a newer preparation or a reset make an older
// preparation's result harmless.

#include "RemoteClient/SearchModel.h"

#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModelSupport.h"

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/OnceContinuation.h"

#include <QFileInfo>
#include <QPointer>

namespace pax {

using namespace searchdetail;

// Turns a photo into a search: a chosen file is encoded to JPEG in a task of its own and then sent
// as an image query, while an indexed photo is sent by its id with no encoding. Both ways start in
// beginImagePreparation, which returns a generation number, and end in runSearch. Later steps hand
// that number back, and one that is no longer current changes nothing. imageQuery_ and
// imageSubject_ have to be set before runSearch, because the request and the cache key are built
// from them.
const std::string& SearchModel::imagePreparationFailedText() {
    static const std::string text = "This photo couldn't be prepared for Find by Photo. Try another image.";
    return text;
}

// Writes two digits per byte, high half first, so 0x3f becomes "3f" and a SHA-256 digest gives 64
// characters. Files with equal bytes get equal digests, whatever their names.
std::string SearchModel::imageDigestHex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    const Bytes digest = crypto::sha256(bytes);
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    return hex;
}

int SearchModel::beginImagePreparation(std::string name) {
    // While a preparation is running, the name on show belongs to no search yet, so the name from
    // before it is carried on. With "a.jpg" searched, "b.jpg" in preparation and "c.jpg" now
    // begun, a failure of "c.jpg" goes back to "a.jpg". This has to be read before the flag is
    // cleared below.
    const std::optional<std::string> previous =
        isPreparingImage_ ? preparationPreviousName_ : imageSubjectName_;
    if (preparationTask_) preparationTask_->source.cancel();
    preparationTask_.reset();
    setIsPreparingImage(false);
    setQuery({});
    preparationPreviousName_ = previous;
    setImageSubjectName(std::move(name));
    ++preparationGeneration_;
    // The first counter outdates an older preparation, this one a search still in flight. That
    // search will then return without touching the model, so its searching flag is cleared here.
    ++requestGeneration_;
    setIsPreparingImage(true);
    setIsSearching(false);
    setLastError(std::nullopt);
    if (!preservesImageSearchScope_) storeScope(LibraryScope::all());
    setSuggestions({});
    return preparationGeneration_;
}

void SearchModel::cancelImagePreparation(int generation) {
    if (generation != preparationGeneration_) return;
    // Raised before the task is cancelled, so that the failure the cancellation causes is already
    // stale when it reaches failImagePreparation.
    ++preparationGeneration_;
    if (preparationTask_) preparationTask_->source.cancel();
    preparationTask_.reset();
    setIsPreparingImage(false);
    setImageSubjectName(preparationPreviousName_);
}

void SearchModel::failImagePreparation(std::exception_ptr error, int generation) {
    if (generation != preparationGeneration_) return;
    setIsPreparingImage(false);
    setImageSubjectName(preparationPreviousName_);
    preparationTask_.reset();
    if (!isCancellation(error)) setLastError(describeFailure(error));
}

QCoro::Task<> SearchModel::findByImage(QUrl url, CancellationToken token) {
    if (token.isCancelled()) co_return;
    if (!helloLists(RemoteProtocol::featureImageSearch)) {
        setLastError(imageSearchUnsupportedText());
        co_return;
    }
    QPointer<SearchModel> self(this);
    const std::string name = QFileInfo(url.path()).fileName().toStdString();
    const int g = beginImagePreparation(name);
    // The preparation runs as a task of its own; waiting for it forwards a cancellation.
    auto outcome = std::make_shared<OnceContinuation<Bytes>>();
    ImageEncoder encode = encodeImageQuery_;
    preparationTask_ = startTask([encode, url, outcome](CancellationToken cancel) -> QCoro::Task<> {
        try {
            outcome->resume(co_await encode(url, cancel));
        } catch (...) {
            outcome->fail(std::current_exception());
        }
    });
    // A handle of its own, because a newer preparation may replace or drop preparationTask_ while
    // this one still waits.
    std::shared_ptr<TaskHandle> task = preparationTask_;
    const auto forward = token.onCancel([task] { task->source.cancel(); });
    // A task cancelled before it starts never runs: end the wait then too.
    const auto unblock = task->source.token().onCancel(
        [outcome] { outcome->fail(std::make_exception_ptr(CancelledError())); });
    Bytes bytes;
    try {
        bytes = co_await outcome->value();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // The model may be gone after the wait, hence the test of self; a failure of a replaced
        // preparation is stopped by its old g.
        if (self) self->failImagePreparation(error, g);
        co_return;
    }
    if (!self) co_return;
    // The encoder can finish just before the cancellation arrives. The bytes are then dropped and
    // the earlier name comes back, with no error shown.
    if (token.isCancelled()) {
        failImagePreparation(std::make_exception_ptr(CancelledError()), g);
        co_return;
    }
    if (g != preparationGeneration_) co_return;
    preparationTask_.reset();
    co_await searchWithPreparedImage(std::move(bytes), name, g, token);
}

QCoro::Task<> SearchModel::searchWithPreparedImage(Bytes bytes, std::string name, int g,
                                                   CancellationToken token) {
    if (token.isCancelled()) {
        cancelImagePreparation(g);
        co_return;
    }
    if (g != preparationGeneration_) co_return;
    if (!helloLists(RemoteProtocol::featureImageSearch)) {
        setIsPreparingImage(false);
        setLastError(imageSearchUnsupportedText());
        co_return;
    }
    ImageSearchRequestDTO request;
    request.jpeg = bytes;
    request.limit = searchLimit;
    if (!request.isValid()) {
        failImagePreparation(std::make_exception_ptr(RemoteError::unavailable(imagePreparationFailedText())),
                             g);
        co_return;
    }
    setImageSubjectName(name);
    imageQuery_ = request;
    imageSubject_ = SearchResultCache::ImageDigest{imageDigestHex(bytes)};
    setSuggestions({});
    setIsPreparingImage(false);
    // The text is only a label here: makeCacheKey leaves it out for an image subject, so two files
    // with the same bytes and different names share one cache entry.
    co_await runSearch("Photo: " + name);
}

QCoro::Task<> SearchModel::findSimilar(PhotoDTO photo, CancellationToken token) {
    if (token.isCancelled()) co_return;
    if (!helloLists(RemoteProtocol::featureImageSearch)) {
        setLastError(imageSearchUnsupportedText());
        co_return;
    }
    const int g = beginImagePreparation(photo.fileName);
    ImageSearchRequestDTO request;
    request.photoID = photo.id;
    request.limit = searchLimit;
    imageQuery_ = request;
    imageSubject_ = SearchResultCache::IndexedPhoto{photo.id};
    setSuggestions({});
    setIsPreparingImage(false);
    // There is no wait since g was taken, so it can be outdated only if one of the calls in
    // between led to a newer preparation.
    if (g == preparationGeneration_) co_await runSearch("Similar to " + photo.fileName);
}

}  // namespace pax
