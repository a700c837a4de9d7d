#include "Store/PreviewUpgradePhotoSource.h"

#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Sources/PhotosLibraryService.h"

#include <QThreadPool>

#include <coroutine>
#include <functional>
#include <mutex>

namespace pax {

namespace {

class ServiceLibrary final : public PreviewUpgradePhotoSource::Library {
public:
    explicit ServiceLibrary(std::shared_ptr<PhotosLibraryService> service) : service_(std::move(service)) {}

    bool containsAsset(const std::string& localIdentifier) override {
        return service_->containsAsset(localIdentifier);
    }
    std::optional<std::filesystem::path> localVideoFile(const std::string& localIdentifier) override {
        auto asset = service_->rawAVAsset(localIdentifier);
        if (!asset) return std::nullopt;
        return asset->file;
    }
    std::optional<QImage> image(const std::string& localIdentifier, int maxPixel) override {
        return service_->image(localIdentifier, maxPixel, false);
    }

private:
    std::shared_ptr<PhotosLibraryService> service_;
};

// One request: finished exactly once, by the first of the library's answer,
// the time-out and the caller's cancellation; the waiting caller is resumed
// once, with that first value, outside the lock.
template <class T>
class Request : public std::enable_shared_from_this<Request<T>> {
public:
    // False when already finished: the caller goes on at once.
    bool begin(std::coroutine_handle<> continuation) {
        std::lock_guard lock(lock_);
        if (finished_) return false;
        continuation_ = continuation;
        context_ = ExecutionContext::current();
        return true;
    }

    void finish(std::optional<T> value) {
        std::coroutine_handle<> continuation;
        std::optional<ExecutionContext> context;
        std::uint64_t timer = 0;
        {
            std::lock_guard lock(lock_);
            if (finished_) return;
            finished_ = true;
            value_ = std::move(value);
            continuation = std::exchange(continuation_, {});
            context = std::exchange(context_, std::nullopt);
            timer = std::exchange(timer_, 0);
        }
        if (timer) detail::stopTimer(timer);
        if (continuation) context->resume(continuation);
    }

    void setTimer(std::uint64_t timer) {
        bool stopNow = false;
        {
            std::lock_guard lock(lock_);
            if (finished_)
                stopNow = true;
            else
                timer_ = timer;
        }
        if (stopNow) detail::stopTimer(timer);
    }

    std::optional<T> take() {
        std::lock_guard lock(lock_);
        return std::move(value_);
    }

private:
    std::mutex lock_;
    std::coroutine_handle<> continuation_;
    std::optional<ExecutionContext> context_;
    std::uint64_t timer_ = 0;
    bool finished_ = false;
    std::optional<T> value_;
};

template <class T>
class RequestAwaiter {
public:
    RequestAwaiter(std::shared_ptr<Request<T>> request, std::function<std::optional<T>()> read,
                   std::chrono::milliseconds timeout, CancellationToken cancellation)
        : request_(std::move(request)),
          read_(std::move(read)),
          timeout_(timeout),
          cancellation_(std::move(cancellation)) {}

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle) {
        auto request = request_;
        // The cancel handler may finish the request right here; begin then says so.
        *stopping_ = cancellation_.onCancel([request] { request->finish(std::nullopt); });
        if (!request->begin(handle)) return false;
        threadPool(Pool::background).start([request, read = read_] { request->finish(read()); });
        const auto deadline = detail::saturatingAdd<MonotonicClock>(MonotonicClock::now(), timeout_);
        request->setTimer(detail::startTimer(MonotonicClock::clockId, deadline.time_since_epoch().count(),
                                             [request] { request->finish(std::nullopt); }));
        return true;
    }

    std::optional<T> await_resume() {
        stopping_->reset();
        return request_->take();
    }

private:
    std::shared_ptr<Request<T>> request_;
    std::function<std::optional<T>()> read_;
    std::chrono::milliseconds timeout_;
    CancellationToken cancellation_;
    // Shared: the awaiter may be copied on its way into co_await.
    std::shared_ptr<CancellationRegistration> stopping_ = std::make_shared<CancellationRegistration>();
};

template <class T>
QCoro::Task<std::optional<T>> request(std::function<std::optional<T>()> read,
                                      std::chrono::milliseconds timeout, CancellationToken cancellation) {
    if (cancellation.isCancelled()) co_return std::nullopt;
    RequestAwaiter<T> waiting(std::make_shared<Request<T>>(), std::move(read), timeout,
                              std::move(cancellation));
    co_return co_await waiting;
}

}  // namespace

std::shared_ptr<PreviewUpgradePhotoSource::Library> PreviewUpgradePhotoSource::over(
    std::shared_ptr<PhotosLibraryService> service) {
    return std::make_shared<ServiceLibrary>(std::move(service));
}

PreviewUpgradePhotoSource::PreviewUpgradePhotoSource(std::shared_ptr<Library> library,
                                                     std::chrono::milliseconds timeout)
    : library_(std::move(library)), timeout_(timeout) {}

QCoro::Task<std::optional<PreviewUpgradePhotoSource::LocalVideo>> PreviewUpgradePhotoSource::video(
    std::string localIdentifier, CancellationToken cancellation) const {
    // The lookup goes with the read: it blocks as well. An unknown identifier
    // answers at once, without asking for the video.
    std::function<std::optional<LocalVideo>()> read =
        [library = library_, id = std::move(localIdentifier)]() -> std::optional<LocalVideo> {
        if (!library->containsAsset(id)) return std::nullopt;
        auto file = library->localVideoFile(id);
        if (!file) return std::nullopt;
        return LocalVideo{std::move(*file)};
    };
    auto asking = request<LocalVideo>(std::move(read), timeout_, std::move(cancellation));
    co_return co_await asking;
}

QCoro::Task<std::optional<QImage>> PreviewUpgradePhotoSource::image(std::string localIdentifier, int maxPixel,
                                                                    CancellationToken cancellation) const {
    std::function<std::optional<QImage>()> read = [library = library_, id = std::move(localIdentifier),
                                                   maxPixel]() -> std::optional<QImage> {
        if (!library->containsAsset(id)) return std::nullopt;
        auto image = library->image(id, maxPixel);
        if (!image || image->isNull()) return std::nullopt;
        return image;
    };
    auto asking = request<QImage>(std::move(read), timeout_, std::move(cancellation));
    co_return co_await asking;
}

}  // namespace pax
