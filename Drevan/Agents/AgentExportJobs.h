#pragma once

// AgentExportJobs: runs agents' export jobs one at a time, item by item, with
// every step committed to the receipts before the next; answers the polling
// tools from the receipts; remembers in memory a receipt write that failed, so
// no further export starts until the application is opened again.
//
// Main thread; the receipt store runs on its own serial executor on the agent
// export pool.

#include "Agents/ExportReceiptStore.h"
#include "Platform/Cancellation.h"
#include "Platform/SerialExecutor.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class AgentExportJobs final : public QObject {
    Q_OBJECT

public:
    using Export = std::function<QCoro::Task<AgentExportResult>(std::int64_t photoID, CancellationToken)>;
    using PublishManifest =
        std::function<QCoro::Task<AgentExportResult>(std::string manifest, CancellationToken)>;

    // Opens the receipts; throws their open error.
    explicit AgentExportJobs(const std::filesystem::path& receiptsFile, QObject* parent = nullptr);
    ~AgentExportJobs() override;

    QCoro::Task<nlohmann::json> start(std::string requestID, std::vector<std::int64_t> photoIDs,
                                      std::string format, std::optional<std::int64_t> collectionID,
                                      Export exportItem, PublishManifest publishManifest,
                                      CancellationToken request);
    QCoro::Task<nlohmann::json> status(std::string jobID);
    QCoro::Task<nlohmann::json> cancel(std::string jobID);
    QCoro::Task<nlohmann::json> history(std::int64_t limit, std::optional<std::int64_t> before);
    QCoro::Task<nlohmann::json> items(std::string jobID, std::int64_t limit, std::int64_t offset);
    // The stored job object of a repeated request (with the overlay), none for a new one.
    QCoro::Task<std::optional<nlohmann::json>> lookup(std::string requestID, std::string format,
                                                      std::optional<std::int64_t> collectionID,
                                                      std::optional<std::vector<std::int64_t>> photoIDs);
    nlohmann::json overlayRuntimeState(nlohmann::json object, const std::string& jobID) const;
    void revokePermission();

    const std::optional<QString>& message() const { return message_; }
    const std::optional<QString>& storageError() const { return storageError_; }
    const std::optional<std::string>& activeID() const { return activeID_; }

    // Runs one call on the receipt store's executor.
    template <class F>
    auto onStore(F& call) {
        return executor_.run(call);
    }

Q_SIGNALS:
    void messageChanged();
    void storageErrorChanged();

private:
    QCoro::Task<> runJob(std::string jobID, std::vector<std::int64_t> photoIDs, std::string format,
                         std::optional<std::int64_t> collectionID, Export exportItem,
                         PublishManifest publishManifest, CancellationToken token);
    void setMessage(const std::optional<QString>& value);
    void recordStorageFailure(const std::string& jobID, const std::string& format, std::int64_t total,
                              std::optional<std::int64_t> collectionID, std::optional<std::int64_t> photoID,
                              const std::string& description);

    SerialExecutor executor_;
    std::shared_ptr<ExportReceiptStore> store_;
    std::optional<QString> message_;
    std::optional<QString> storageError_;
    std::optional<std::string> activeID_;
    std::unique_ptr<CancellationSource> active_;
    bool cancellationRequested_ = false;
    bool permissionRevoked_ = false;
    std::int64_t revocationEpoch_ = 0;
    std::optional<std::string> failedJobID_;
    std::optional<nlohmann::json> failedJobSummary_;
};

}  // namespace pax
