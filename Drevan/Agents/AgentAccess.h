#pragma once

// AgentAccess: the application's side of agent access. While it is on, it
// listens on 127.0.0.1 for paxellon-mcp, publishes the port and a fresh token
// in the connection file, reads one request line per connection, answers it
// with one tool result and closes. It keeps the agent permissions and the
// export folder in the settings and owns the export job runner.
//
// Main thread only: the listener, the connections and every decision live
// there; requests of different connections interleave at their waits.

#include "Database/Blob.h"
#include "Platform/Cancellation.h"
#include "Platform/Error.h"
#include "Store/StoreServices.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace pax {

class AgentExportJobs;
class AgentLibrary;
class LibraryStore;
class UserDefaults;
struct Photo;

// Where an agent host finds paxellon-mcp and the connection file.
struct AgentClientSetup {
    std::string executable;
    std::string connectionPath;
};

class AgentAccess final : public QObject, public store::AgentService {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(
        bool allowCollections READ allowCollections WRITE setAllowCollections NOTIFY allowCollectionsChanged)
    Q_PROPERTY(bool allowExports READ allowExports WRITE setAllowExports NOTIFY allowExportsChanged)
    Q_PROPERTY(QString exportFolderName READ exportFolderName NOTIFY exportFolderNameChanged)
    Q_PROPERTY(QString exportFolderError READ exportFolderErrorText NOTIFY exportFolderErrorChanged)
    Q_PROPERTY(QString exportHistoryError READ exportHistoryErrorText NOTIFY exportHistoryErrorChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString lastActivity READ lastActivity NOTIFY lastActivityChanged)

public:
    static constexpr std::size_t readChunk = 8192;
    static constexpr std::size_t maximumHeld = 65536;
    static constexpr std::size_t maximumReply = 4194304;
    static constexpr std::size_t maximumConnections = 4;
    static constexpr std::chrono::seconds connectionLifetime{60};
    // A connection that has not sent a whole line by then goes, so that silent
    // ones cannot hold the few slots for the whole lifetime.
    static constexpr std::chrono::seconds firstLineDeadline{5};
    static constexpr const char* groupIdentifier = "QZ7TRM2KPD.com.orvick.drevan.agents";
    static constexpr const char* defaultBundleIdentifier = "com.orvick.drevan";

    // Waits `span`; throws CancelledError when the token is cancelled first.
    using Sleep = std::function<QCoro::Task<>(std::chrono::nanoseconds span, CancellationToken token)>;

    struct Options {
        // The application keeps a test host from listening and attaching; tests
        // of the service turn this off and give private folders instead.
        bool honourTestHost = true;
        // Holds the "Agents" folder; empty: the application group's container
        // (~/.local/share/Paxellon-group/<group id>), or the test data folder under
        // a test host.
        std::filesystem::path baseFolder;
        // The settings suite; empty: the standard one.
        std::string defaultsSuite;
        std::string bundleIdentifier = defaultBundleIdentifier;
        // The export receipts; empty: AgentExportReceipts.sqlite in the data folder.
        std::filesystem::path receiptsFile;
        // paxellon-mcp; empty: beside this executable.
        std::filesystem::path executable;
        // The connection lifetime's sleep; empty: the monotonic clock.
        Sleep sleep;
        // The library reads of the tools; empty: through the store.
        std::function<std::unique_ptr<AgentLibrary>(LibraryStore&)> makeLibrary;
    };

    explicit AgentAccess(QObject* parent = nullptr);
    explicit AgentAccess(Options options, QObject* parent = nullptr);
    ~AgentAccess() override;

    // ---- lifecycle ----
    void attach(LibraryStore& library) override;
    void start(bool enabled, LibraryStore* library);
    void stop();

    // ---- observed state ----
    bool enabled() const { return enabled_; }
    bool allowCollections() const { return allowCollections_; }
    void setAllowCollections(bool value);
    bool allowExports() const { return allowExports_; }
    void setAllowExports(bool value);
    QString exportFolderName() const { return exportFolderName_; }
    const std::optional<QString>& exportFolderError() const { return exportFolderError_; }
    QString exportFolderErrorText() const { return exportFolderError_.value_or(QString()); }
    const std::optional<QString>& exportHistoryError() const { return exportHistoryError_; }
    QString exportHistoryErrorText() const { return exportHistoryError_.value_or(QString()); }
    void setExportHistoryError(const std::optional<QString>& value);
    QString status() const { return status_; }
    QString lastActivity() const { return lastActivity_; }
    const std::optional<Blob>& exportBookmark() const { return exportBookmark_; }
    AgentExportJobs* exportJobs() const { return exportJobs_.get(); }
    bool exportDestinationConfigured() const { return exportBookmark_.has_value(); }
    std::optional<QString> exportStatusMessage() const;

    // Takes the folder the user chose (the dialog belongs to the settings view)
    // and keeps saved access to it.
    void chooseExportFolder(const std::string& path);

    // The connection file's location; none when its folder cannot be made 0700.
    std::optional<std::filesystem::path> connectionFileURL() const;
    std::optional<AgentClientSetup> clientSetup() const;

    // ---- what the dispatcher and the tools share (internal, public for tests) ----
    const QUuid& generation() const { return generation_; }
    bool busy() const { return busy_; }
    std::uint16_t port() const;
    std::size_t connectionCount() const { return connections_.size(); }
    LibraryStore* library() const { return libraryObject_ ? library_ : nullptr; }

    // The reply object of one request line (without its newline).
    QCoro::Task<nlohmann::json> handleRequest(std::string line, QUuid generation,
                                              CancellationToken cancellation = {});
    // Throws AgentError when the request may not go on.
    void requireAccess(const QUuid& generation, const CancellationToken& cancellation,
                       bool collections) const;
    // The member as a 64-bit integer when it is a JSON number (3.0 included).
    static std::optional<std::int64_t> int64Argument(const std::string& name,
                                                     const nlohmann::json& arguments);

    // The export folder's saved access, or AgentError.
    Blob requireExportDestination(const QUuid& generation, const CancellationToken& cancellation) const;

    // Shapes (read the library's archives and their connection state).
    nlohmann::json sourceObjects(LibraryStore& library) const;
    nlohmann::json photoObject(LibraryStore& library, const Photo& photo) const;

    void forgetConnection(const QUuid& id);

private:
    void setLibrary(LibraryStore* library);

public:
Q_SIGNALS:
    void enabledChanged();
    void allowCollectionsChanged();
    void allowExportsChanged();
    void exportFolderNameChanged();
    void exportFolderErrorChanged();
    void exportHistoryErrorChanged();
    void statusChanged();
    void lastActivityChanged();

private:
    struct Connection;
    struct RequestContext;

    UserDefaults& defaults() const;
    bool testHostRules() const;
    void setEnabled(bool value);
    void setStatus(const QString& value);
    void setLastActivity(const QString& value);
    void setExportFolderName(const QString& value);
    void setExportFolderError(const std::optional<QString>& value);
    void listenerReady();
    void accept();
    void receive(const QUuid& id);
    QCoro::Task<> respond(QUuid id, std::string line, QUuid generation, CancellationToken cancellation);
    QCoro::Task<> expire(QUuid id, CancellationToken cancellation);
    QCoro::Task<> expireSilent(QUuid id, CancellationToken cancellation);
    // Answers a token challenge (a line of its own before the request).
    bool answerChallenge(Connection& connection, const std::string& line);
    void openReceipts();

    QCoro::Task<nlohmann::json> route(const std::string& name, const nlohmann::json& arguments, int limit,
                                      LibraryStore& library, const RequestContext& context);
    QCoro::Task<nlohmann::json> listSources(LibraryStore& library);
    QCoro::Task<nlohmann::json> search(const nlohmann::json& arguments, int limit, LibraryStore& library,
                                       const RequestContext& context);
    QCoro::Task<nlohmann::json> getPhoto(const nlohmann::json& arguments, LibraryStore& library,
                                         bool preview);
    QCoro::Task<nlohmann::json> listCollections(LibraryStore& library);
    QCoro::Task<nlohmann::json> getCollection(const nlohmann::json& arguments, int limit,
                                              LibraryStore& library);
    QCoro::Task<nlohmann::json> createCollection(const nlohmann::json& arguments, LibraryStore& library,
                                                 const RequestContext& context);
    QCoro::Task<nlohmann::json> addToCollection(const nlohmann::json& arguments, LibraryStore& library,
                                                const RequestContext& context);
    QCoro::Task<nlohmann::json> getStatus(LibraryStore& library);
    QCoro::Task<nlohmann::json> startExport(const std::string& name, const nlohmann::json& arguments,
                                            LibraryStore& library, const RequestContext& context);
    QCoro::Task<nlohmann::json> followExport(const std::string& name, const nlohmann::json& arguments,
                                             int limit);
    AgentLibrary& libraryReads(LibraryStore& library);

    Options options_;
    std::unique_ptr<UserDefaults> defaults_;

    bool enabled_ = false;
    bool allowCollections_ = false;
    bool allowExports_ = false;
    QString exportFolderName_;
    std::optional<QString> exportFolderError_;
    std::optional<Blob> exportBookmark_;
    std::unique_ptr<AgentExportJobs> exportJobs_;
    std::optional<QString> exportHistoryError_;
    QString status_;
    QString lastActivity_;
    QTcpServer* listener_ = nullptr;
    std::map<QUuid, std::unique_ptr<Connection>> connections_;
    std::string token_;
    LibraryStore* library_ = nullptr;
    QPointer<QObject> libraryObject_;  // tells whether library_ still exists
    std::unique_ptr<AgentLibrary> libraryReads_;
    LibraryStore* libraryReadsOwner_ = nullptr;
    QUuid generation_;
    bool busy_ = false;
};

}  // namespace pax
