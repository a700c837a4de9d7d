#include "Search/SearchService.h"

#include "Database/AppDatabase.h"
#include "Embeddings/PhotoEmbedder.h"
#include "Embeddings/TextVectorCache.h"
#include "Platform/Coroutines.h"
#include "Platform/Hash.h"
#include "Platform/SerialExecutor.h"
#include "Platform/ThreadPools.h"

#include <QThreadPool>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <unordered_map>
#include <utility>

namespace pax {

std::size_t SearchService::ScopeHash::operator()(const Scope& scope) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, scope.archive.has_value());
    if (scope.archive) hashCombine(seed, *scope.archive);
    hashCombine(seed, scope.folder.has_value());
    if (scope.folder) hashCombine(seed, *scope.folder);
    hashCombine(seed, scope.excludePhotos);
    hashCombine(seed, scope.visibleOnly);
    hashCombine(seed, scope.centroid);
    return seed;
}

SearchService::Reads SearchService::databaseReads(std::shared_ptr<AppDatabase> database) {
    Reads reads;
    reads.matrix = [database](const Scope& scope, const CancellationToken& cancellation) {
        return database->searchMatrix(scope.archive, scope.folder, scope.excludePhotos, scope.visibleOnly,
                                      dimension, maximumRows, cancellation);
    };
    reads.centroid = [database](const Scope& scope, const CancellationToken& cancellation) {
        return database->searchCentroid(scope.archive, scope.folder, scope.excludePhotos, dimension,
                                        cancellation);
    };
    reads.projectionRevision = [database] { return database->searchProjectionRevision(); };
    reads.indexRevision = [database] { return database->searchIndexRevision(); };
    return reads;
}

namespace {

// One waiting caller of a load: resumed exactly once, on the service.
struct Subscriber {
    std::optional<SearchService::Loaded> value;
    bool delivered = false;
    std::coroutine_handle<> handle;
};
using SubscriberPointer = std::shared_ptr<Subscriber>;

struct Job {
    QUuid id;
    std::int64_t generation = 0;
    std::shared_ptr<CancellationSource> cancellation;
    std::vector<std::pair<QUuid, SubscriberPointer>> subscribers;
};

}  // namespace

struct SearchService::Engine : std::enable_shared_from_this<Engine> {
    Engine(Reads reads, std::shared_ptr<PhotoEmbedder> embedder, std::shared_ptr<TextVectorCache> textVectors,
           std::int64_t blockRows)
        : reads(std::move(reads)),
          embedder(std::move(embedder)),
          textVectors(std::move(textVectors)),
          blockRows(blockRows) {}

    const Reads reads;
    const std::shared_ptr<PhotoEmbedder> embedder;
    const std::shared_ptr<TextVectorCache> textVectors;
    const std::int64_t blockRows;
    SerialExecutor executor{&threadPool(Pool::engines)};

    // Touched only by steps on the executor.
    std::int64_t generation = 0;
    bool observedDurableRevision = false;
    std::optional<DurableRevision> durableRevision;
    bool revisionRetryNeeded = false;
    std::optional<std::pair<Scope, std::shared_ptr<const SearchMatrixSnapshot>>> cachedMatrix;
    std::unordered_map<Scope, std::vector<float>, ScopeHash> centroidCache;
    std::deque<Scope> centroidOrder;
    std::unordered_map<Scope, Job, ScopeHash> jobs;
    std::deque<Scope> queue;
    std::map<QUuid, std::int64_t> deliveryPending;
    std::optional<QUuid> active;

    // ---- delivery ----

    void deliver(const SubscriberPointer& subscriber, std::optional<Loaded> value) {
        if (subscriber->delivered) return;
        subscriber->delivered = true;
        subscriber->value = std::move(value);
        if (subscriber->handle) executor.context().resume(std::exchange(subscriber->handle, {}));
    }

    struct Wait {
        SubscriberPointer subscriber;
        bool await_ready() const noexcept { return subscriber->delivered; }
        void await_suspend(std::coroutine_handle<> handle) const noexcept { subscriber->handle = handle; }
        std::optional<Loaded> await_resume() const { return std::move(subscriber->value); }
    };

    // Returns a matrix delivery's token on every way out of its holder,
    // cancellation and exceptions included: a token never returned would keep
    // every later load from starting.
    class DeliveryGuard {
    public:
        DeliveryGuard(std::shared_ptr<Engine> engine, const std::optional<Loaded>& loaded)
            : engine_(std::move(engine)) {
            if (loaded)
                if (const auto* matrix = std::get_if<MatrixDelivery>(&*loaded)) token_ = matrix->token;
        }
        DeliveryGuard(const DeliveryGuard&) = delete;
        DeliveryGuard& operator=(const DeliveryGuard&) = delete;
        ~DeliveryGuard() { release(); }
        void release() {
            if (!token_) return;
            const QUuid token = *std::exchange(token_, std::nullopt);
            if (engine_->executor.isCurrent()) {
                engine_->releaseDelivery(token);
            } else {
                auto release = [engine = engine_, token] { engine->releaseDelivery(token); };
                engine_->executor.submit(release);
            }
        }

    private:
        std::shared_ptr<Engine> engine_;
        std::optional<QUuid> token_;
    };

    // ---- jobs ----

    void startNextJob() {
        if (active || !deliveryPending.empty()) return;
        while (!queue.empty()) {
            const Scope scope = queue.front();
            queue.pop_front();
            const auto found = jobs.find(scope);
            if (found == jobs.end()) continue;
            active = found->second.id;
            launch(scope, found->second.id, found->second.cancellation, found->second.generation);
            return;
        }
    }

    void launch(const Scope& scope, QUuid id, std::shared_ptr<CancellationSource> cancellation,
                std::int64_t jobGeneration) {
        auto body = [self = shared_from_this(), scope, id, cancellation, jobGeneration] {
            std::optional<Loaded> result;
            try {
                if (scope.centroid) {
                    if (auto centroid = self->reads.centroid(scope, cancellation->token()))
                        result = std::move(*centroid);
                } else {
                    auto snapshot = std::make_shared<const SearchMatrixSnapshot>(
                        self->reads.matrix(scope, cancellation->token()));
                    result = MatrixDelivery{std::move(snapshot), id};
                }
            } catch (...) {
                // Over capacity, cancelled or a database error: the subscribers get nothing.
                result.reset();
            }
            auto complete = [self, scope, id, jobGeneration, result = std::move(result)]() mutable {
                self->completeJob(scope, id, jobGeneration, std::move(result));
            };
            self->executor.submit(std::move(complete));
        };
        threadPool(Pool::blocking).start(std::move(body));
    }

    void completeJob(const Scope& scope, QUuid id, std::int64_t jobGeneration, std::optional<Loaded> result) {
        if (!active || *active != id) return;
        const auto found = jobs.find(scope);
        if (found != jobs.end() && found->second.id == id) {
            Job job = std::move(found->second);
            jobs.erase(found);
            std::optional<Loaded> delivery;
            if (generation == jobGeneration && !job.cancellation->isCancelled()) delivery = std::move(result);
            if (delivery) {
                if (auto* centroid = std::get_if<std::vector<float>>(&*delivery)) {
                    centroidCache[scope] = *centroid;
                    std::erase(centroidOrder, scope);
                    centroidOrder.push_back(scope);
                    while (centroidOrder.size() > maximumCentroids) {
                        centroidCache.erase(centroidOrder.front());
                        centroidOrder.pop_front();
                    }
                } else {
                    const auto& matrix = std::get<MatrixDelivery>(*delivery);
                    if (!matrix.snapshot->ids.empty()) cachedMatrix.emplace(scope, matrix.snapshot);
                    deliveryPending[id] = static_cast<std::int64_t>(job.subscribers.size());
                }
            }
            for (auto& [subscriberID, subscriber] : job.subscribers) deliver(subscriber, delivery);
        }
        if (deliveryPending.contains(id)) return;
        active.reset();
        startNextJob();
    }

    void releaseDelivery(QUuid token) {
        const auto found = deliveryPending.find(token);
        if (found == deliveryPending.end()) return;
        if (found->second > 1) {
            --found->second;
            return;
        }
        deliveryPending.erase(found);
        if (active == token) active.reset();
        if (!active && deliveryPending.empty()) startNextJob();
    }

    void cancelSubscriber(QUuid subscriberID, const Scope& scope) {
        const auto found = jobs.find(scope);
        if (found == jobs.end()) return;
        auto& subscribers = found->second.subscribers;
        const auto entry = std::find_if(subscribers.begin(), subscribers.end(),
                                        [&](const auto& pair) { return pair.first == subscriberID; });
        if (entry == subscribers.end()) return;
        const SubscriberPointer subscriber = entry->second;
        subscribers.erase(entry);
        deliver(subscriber, std::nullopt);
        if (!subscribers.empty()) return;
        found->second.cancellation->cancel();
        jobs.erase(found);
        std::erase(queue, scope);
    }

    void invalidateCaches() {
        ++generation;
        cachedMatrix.reset();
        centroidCache.clear();
        centroidOrder.clear();
        // Take the jobs first: resuming a subscriber only schedules it.
        auto abandoned = std::exchange(jobs, {});
        queue.clear();
        for (auto& [scope, job] : abandoned) {
            job.cancellation->cancel();
            for (auto& [subscriberID, subscriber] : job.subscribers) deliver(subscriber, std::nullopt);
        }
    }

    // Registers a subscriber for the scope's load; it may be answered at once.
    void subscribe(const Scope& scope, QUuid subscriberID, const SubscriberPointer& subscriber,
                   const CancellationToken& cancellation) {
        if (cancellation.isCancelled()) {
            deliver(subscriber, std::nullopt);
            return;
        }
        const auto found = jobs.find(scope);
        if (found != jobs.end()) {
            if (found->second.subscribers.size() >= maximumSubscribers) {
                deliver(subscriber, std::nullopt);
                return;
            }
            found->second.subscribers.emplace_back(subscriberID, subscriber);
            startNextJob();
            return;
        }
        if (jobs.size() >= maximumJobs) {
            deliver(subscriber, std::nullopt);
            return;
        }
        Job job{QUuid::createUuid(), generation, std::make_shared<CancellationSource>(), {}};
        job.subscribers.emplace_back(subscriberID, subscriber);
        jobs.emplace(scope, std::move(job));
        queue.push_back(scope);
        startNextJob();
    }

    // Runs on the executor.
    QCoro::Task<std::optional<Loaded>> loaded(Scope scope, CancellationToken cancellation) {
        if (cancellation.isCancelled()) co_return std::nullopt;
        if (scope.centroid) {
            const auto cached = centroidCache.find(scope);
            if (cached != centroidCache.end()) co_return Loaded{cached->second};
        } else if (cachedMatrix && cachedMatrix->first == scope) {
            const QUuid token = QUuid::createUuid();
            deliveryPending[token] = 1;
            co_return Loaded{MatrixDelivery{cachedMatrix->second, token}};
        }
        const std::int64_t startGeneration = generation;
        const QUuid subscriberID = QUuid::createUuid();
        auto subscriber = std::make_shared<Subscriber>();
        std::weak_ptr<Engine> weak = weak_from_this();
        CancellationRegistration registration = cancellation.onCancel([weak, subscriberID, scope] {
            if (auto engine = weak.lock()) {
                auto cancel = [engine, subscriberID, scope] {
                    engine->cancelSubscriber(subscriberID, scope);
                };
                engine->executor.submit(std::move(cancel));
            }
        });
        subscribe(scope, subscriberID, subscriber, cancellation);
        Wait wait{subscriber};
        std::optional<Loaded> delivery = co_await wait;
        registration.reset();
        if (generation != startGeneration || cancellation.isCancelled()) {
            DeliveryGuard returned(shared_from_this(), delivery);
            co_return std::nullopt;
        }
        co_return delivery;
    }

    QCoro::Task<std::optional<DurableRevision>> readRevision() {
        auto read = [reads = reads]() -> std::optional<DurableRevision> {
            std::optional<SearchProjectionRevision> projection;
            try {
                projection = reads.projectionRevision();
            } catch (...) {
                return std::nullopt;
            }
            try {
                return DurableRevision{projection, reads.indexRevision()};
            } catch (...) {
                // A library without a projection has nothing to search yet.
                if (projection) return std::nullopt;
                return DurableRevision{};
            }
        };
        co_return co_await runOnPool(Pool::blocking, read);
    }

    // Loads the scope and applies `work` to the delivery, retrying while the
    // revision moves under it.
    template <class T>
    QCoro::Task<std::optional<T>> guardedRun(
        Scope scope, std::function<std::optional<T>(const std::optional<Loaded>&)> work,
        CancellationToken cancellation) {
        int attempt = 0;
        while (true) {
            if (cancellation.isCancelled()) co_return std::nullopt;
            DurableRevision revision;
            if (observedDurableRevision && jobs.contains(scope)) {
                revision = durableRevision.value_or(DurableRevision{});
                if (cancellation.isCancelled()) co_return std::nullopt;
            } else {
                auto read = co_await readRevision();
                if (!read) co_return std::nullopt;
                if (cancellation.isCancelled()) co_return std::nullopt;
                revision = std::move(*read);
            }
            if (!observedDurableRevision || durableRevision != revision) {
                invalidateCaches();
                durableRevision = revision;
                observedDurableRevision = true;
            }
            const std::int64_t startGeneration = generation;
            auto loading = loaded(scope, cancellation);
            std::optional<Loaded> delivery = co_await loading;
            DeliveryGuard guard(shared_from_this(), delivery);
            if (cancellation.isCancelled()) co_return std::nullopt;
            std::optional<T> outcome;
            if (generation != startGeneration) {
                if (durableRevision == revision) co_return std::nullopt;
            } else {
                outcome = work(delivery);
            }
            auto after = co_await readRevision();
            if (!after) co_return std::nullopt;
            guard.release();
            if (cancellation.isCancelled()) co_return std::nullopt;
            if (*after == revision) {
                if (generation == startGeneration) co_return outcome;
                co_return std::nullopt;
            }
            if (++attempt >= maximumAttempts) {
                revisionRetryNeeded = true;
                co_return std::nullopt;
            }
        }
    }

    static const MatrixDelivery* matrixOf(const std::optional<Loaded>& delivery) {
        return delivery ? std::get_if<MatrixDelivery>(&*delivery) : nullptr;
    }

    QCoro::Task<std::optional<std::vector<ScoredID>>> searchText(std::string text, Scope scope,
                                                                 CancellationToken cancellation) {
        std::function<std::optional<std::vector<ScoredID>>(const std::optional<Loaded>&)> work =
            [this, &text,
             &cancellation](const std::optional<Loaded>& delivery) -> std::optional<std::vector<ScoredID>> {
            const auto* matrix = matrixOf(delivery);
            if (!matrix || cancellation.isCancelled()) return std::nullopt;
            std::optional<std::vector<float>> query = textVectors ? textVectors->lookup(text) : std::nullopt;
            if (!query) {
                try {
                    query = embedder->embedText(text);
                } catch (...) {
                    return std::nullopt;
                }
                if (textVectors) textVectors->insert(*query, text);
            }
            return score(*matrix->snapshot, *query, std::nullopt, cancellation, blockRows);
        };
        auto run = guardedRun(std::move(scope), std::move(work), cancellation);
        co_return co_await run;
    }

    QCoro::Task<std::optional<std::vector<ScoredID>>> searchVector(std::vector<float> vector, Scope scope,
                                                                   std::optional<std::int64_t> excluded,
                                                                   CancellationToken cancellation) {
        std::function<std::optional<std::vector<ScoredID>>(const std::optional<Loaded>&)> work =
            [this, &vector, excluded,
             &cancellation](const std::optional<Loaded>& delivery) -> std::optional<std::vector<ScoredID>> {
            const auto* matrix = matrixOf(delivery);
            if (!matrix || cancellation.isCancelled()) return std::nullopt;
            return score(*matrix->snapshot, vector, excluded, cancellation, blockRows);
        };
        auto run = guardedRun(std::move(scope), std::move(work), cancellation);
        co_return co_await run;
    }

    QCoro::Task<std::optional<std::vector<float>>> scopeCentroid(Scope scope,
                                                                 CancellationToken cancellation) {
        std::function<std::optional<std::vector<float>>(const std::optional<Loaded>&)> work =
            [](const std::optional<Loaded>& delivery) -> std::optional<std::vector<float>> {
            if (!delivery) return std::nullopt;
            if (const auto* centroid = std::get_if<std::vector<float>>(&*delivery)) return *centroid;
            return std::nullopt;
        };
        auto run = guardedRun(std::move(scope), std::move(work), cancellation);
        co_return co_await run;
    }
};

SearchService::SearchService(std::shared_ptr<AppDatabase> database, std::shared_ptr<PhotoEmbedder> embedder,
                             std::shared_ptr<TextVectorCache> textVectors)
    : SearchService(databaseReads(std::move(database)), std::move(embedder), std::move(textVectors)) {}

SearchService::SearchService(Reads reads, std::shared_ptr<PhotoEmbedder> embedder,
                             std::shared_ptr<TextVectorCache> textVectors, std::int64_t blockRows)
    : engine_(std::make_shared<Engine>(std::move(reads), std::move(embedder), std::move(textVectors),
                                       blockRows)) {}

SearchService::~SearchService() = default;

QCoro::Task<std::optional<std::vector<ScoredID>>> SearchService::searchText(std::string text, Scope scope,
                                                                            CancellationToken cancellation) {
    auto work = [engine = engine_, text = std::move(text), scope = std::move(scope), cancellation] {
        return engine->searchText(text, scope, cancellation);
    };
    co_return co_await engine_->executor.run(work);
}

QCoro::Task<std::optional<std::vector<ScoredID>>> SearchService::searchVector(
    std::vector<float> vector, Scope scope, std::optional<std::int64_t> excluded,
    CancellationToken cancellation) {
    auto work = [engine = engine_, vector = std::move(vector), scope = std::move(scope), excluded,
                 cancellation] { return engine->searchVector(vector, scope, excluded, cancellation); };
    co_return co_await engine_->executor.run(work);
}

QCoro::Task<std::optional<std::vector<float>>> SearchService::scopeCentroid(
    std::optional<std::int64_t> archive, std::optional<std::string> folder, std::optional<bool> excludePhotos,
    CancellationToken cancellation) {
    Scope scope;
    scope.archive = archive;
    if (folder && !folder->empty()) scope.folder = std::move(folder);
    scope.excludePhotos = excludePhotos.value_or(false) && !archive;
    scope.visibleOnly = true;
    scope.centroid = true;
    auto work = [engine = engine_, scope = std::move(scope), cancellation] {
        return engine->scopeCentroid(scope, cancellation);
    };
    co_return co_await engine_->executor.run(work);
}

QCoro::Task<bool> SearchService::takeRevisionRetryNeeded() {
    auto work = [engine = engine_] { return std::exchange(engine->revisionRetryNeeded, false); };
    co_return co_await engine_->executor.run(work);
}

QCoro::Task<> SearchService::invalidateCaches() {
    auto work = [engine = engine_] { engine->invalidateCaches(); };
    co_await engine_->executor.run(work);
}

QCoro::Task<std::optional<SearchService::Loaded>> SearchService::loaded(Scope scope,
                                                                        CancellationToken cancellation) {
    auto work = [engine = engine_, scope = std::move(scope), cancellation] {
        return engine->loaded(scope, cancellation);
    };
    co_return co_await engine_->executor.run(work);
}

QCoro::Task<> SearchService::releaseDelivery(QUuid token) {
    auto work = [engine = engine_, token] { engine->releaseDelivery(token); };
    co_await engine_->executor.run(work);
}

QCoro::Task<SearchService::Inspection> SearchService::inspect() {
    auto work = [engine = engine_] {
        Inspection inspection;
        inspection.generation = engine->generation;
        inspection.deliveryPending = engine->deliveryPending;
        inspection.jobs = engine->jobs.size();
        inspection.queued = engine->queue.size();
        inspection.active = engine->active;
        if (engine->cachedMatrix) inspection.cachedMatrixScope = engine->cachedMatrix->first;
        inspection.centroidOrder.assign(engine->centroidOrder.begin(), engine->centroidOrder.end());
        return inspection;
    };
    co_return co_await engine_->executor.run(work);
}

}  // namespace pax
