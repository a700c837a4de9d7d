/*
 * Stands in for the archive store with preset answers and call logs, so a test fills the public
 * fields, runs the flow and then reads the vectors; adding or reindexing a location changes none
 * of the answers.
 */
#pragma once

#include "Shell/ArchiveLocations.h"

#include <deque>

namespace pax::testing {

// Answers the flow's questions from what the test sets and records what the
// flow asked the store to do.
class FakeArchiveLocations final : public ArchiveLocations {
public:
    bool isMutatingArchives() const override { return mutating; }
    void setMutating(bool value) {
        // The flag is stored before the signal, so a slot that reads it sees the new value. The
        // signal goes out even if the value did not change.
        mutating = value;
        Q_EMIT isMutatingArchivesChanged();
    }
    QCoro::Task<std::optional<std::string>> chooseLocation() override {
        ++panelsShown;
        // A copy: GCC 12 moves from a member named in co_return.
        auto answer = chosen;
        co_return answer;
    }
    std::optional<QString> refuseTooBroadLocation(const std::string& path) override {
        asked.push_back(path);
        return refusal;
    }
    ArchiveOverlap archiveOverlap(const std::string&) override { return overlap; }
    QCoro::Task<> addLocation(std::string path, QString name, std::vector<std::string> excluded) override {
        added.push_back({std::move(path), std::move(name), std::move(excluded)});
        co_return;
    }
    QCoro::Task<> reindexUnder(std::string path, QString name) override {
        reindexed.push_back({std::move(path), std::move(name), {}});
        co_return;
    }
    void scanForNewFiles(const Archive& archive, bool flag) override {
        scanned.push_back(archive.name);
        scanFlags.push_back(flag);
    }

    struct Call {
        std::string path;
        QString name;
        std::vector<std::string> excluded;
    };
    bool mutating = false;
    std::optional<std::string> chosen;
    std::optional<QString> refusal;
    ArchiveOverlap overlap;
    int panelsShown = 0;
    std::vector<std::string> asked;
    std::vector<Call> added;
    std::vector<Call> reindexed;
    std::vector<std::string> scanned;
    // Runs parallel to scanned: entry i of both comes from the same scanForNewFiles() call.
    std::vector<bool> scanFlags;
};

}  // namespace pax::testing
