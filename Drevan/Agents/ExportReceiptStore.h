#pragma once

// The durable record of agent export jobs and their items, kept in
// AgentExportReceipts.sqlite (WAL, synchronous=FULL): every step of a job is
// committed before the next, and whatever a stopped application left half-done
// is marked interrupted at the next open, never resumed.
//
// Synchronous and not thread-safe: its owner (AgentExportJobs) runs every call
// on one serial executor.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

class Connection;

// One published file.
struct AgentExportResult {
    std::string path;
    std::int64_t bytes = 0;
};

struct ExportReceipt {
    std::int64_t sequence = 0;
    std::string id;
    std::string format;
    std::string state;
    std::optional<std::int64_t> collectionID;
    std::optional<std::int64_t> photoID;
    std::int64_t total = 0;
    std::int64_t completed = 0;
    std::int64_t failed = 0;
    std::int64_t cancelled = 0;
    std::int64_t interrupted = 0;
    std::optional<std::string> path;
    std::optional<std::int64_t> bytes;
    std::optional<std::string> manifestPath;
    std::optional<std::int64_t> manifestBytes;
    std::optional<std::string> manifestError;
    std::optional<std::string> error;
    double created = 0;

    nlohmann::json jobObject() const;
};

struct ExportItemReceipt {
    std::int64_t index = 0;
    std::int64_t photoID = 0;
    std::string state;
    std::optional<std::string> path;
    std::optional<std::int64_t> bytes;
    std::optional<std::string> error;

    nlohmann::json itemObject() const;
};

template <class Row>
struct ReceiptPage {
    std::vector<Row> rows;
    std::optional<std::int64_t> next;
};

// SHA-256 of the compact JSON array of the ids ("[12,7,3]"), as lower-case hex.
std::string exportSignature(const std::vector<std::int64_t>& photoIDs);

// The first `limit` user-perceived characters of UTF-8 text.
std::string firstCharacters(std::string_view text, std::size_t limit = 2000);

class ExportReceiptStore {
public:
    // The schema every open runs, exactly.
    static const std::string& schemaScript();
    static constexpr std::size_t manifestCap = 16777214;

    // Creates the folder (0700) and the file (0600), runs the pragmas, the
    // schema and the recovery. Throws the failing step's error.
    explicit ExportReceiptStore(const std::filesystem::path& file);
    ~ExportReceiptStore();

    // The stored receipt of a repeated request, none for a new one; AgentError
    // when the id was used for another export.
    std::optional<ExportReceipt> lookup(const std::string& requestID, const std::string& format,
                                        std::optional<std::int64_t> collectionID,
                                        const std::optional<std::vector<std::int64_t>>& photoIDs);
    void create(const std::string& requestID, const std::string& format,
                std::optional<std::int64_t> collectionID, const std::vector<std::int64_t>& photoIDs,
                const std::string& signature);
    // Committed without a flush of its own: the next flushed commit carries
    // it, and a mark lost to a power cut changes nothing, since recovery
    // treats a pending item of an unfinished job as it treats a running one.
    void markRunning(const std::string& jobID, std::int64_t index);
    void finishItem(const std::string& jobID, std::int64_t index, const std::string& state,
                    const std::optional<AgentExportResult>& result, const std::optional<std::string>& error);
    struct ItemOutcome {
        std::int64_t index = 0;
        std::string state;
        std::optional<AgentExportResult> result;
        std::optional<std::string> error;
    };
    // finishItem for several items, in one write.
    void finishItems(const std::string& jobID, const std::vector<ItemOutcome>& outcomes);
    void finishRemaining(const std::string& jobID, const std::string& state,
                         const std::optional<std::string>& error);
    void recordManifest(const std::string& jobID, const std::optional<AgentExportResult>& result,
                        const std::optional<std::string>& error);
    void finishJob(const std::string& jobID);
    ExportReceipt receipt(const std::string& jobID);
    ReceiptPage<ExportReceipt> history(std::int64_t limit, std::optional<std::int64_t> before);
    ReceiptPage<ExportItemReceipt> items(const std::string& jobID, std::int64_t limit, std::int64_t offset);
    // The manifest text of a batch job; writes nothing.
    std::string manifest(const std::string& jobID);

    // Tests reach the database directly (to break it, or read it back).
    Connection& connectionForTesting() { return *db_; }

private:
    ExportReceipt readReceipt(const std::string& jobID);
    std::unique_ptr<Connection> db_;
};

}  // namespace pax
