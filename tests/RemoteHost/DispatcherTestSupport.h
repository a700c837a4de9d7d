#pragma once

// A library store opened on a small catalogue, the host model's services as a
// test stands in for them, and a way to send one request through the
// dispatcher and read its JSON reply.

#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Database/Photo.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "Platform/AsyncLimiter.h"
#include "Platform/TaskScope.h"
#include "RemoteHost/RemoteDispatchContext.h"
#include "RemoteHost/RemoteDispatchHandlers.h"
#include "RemoteHost/RemoteDispatcher.h"
#include "RemoteHost/RemoteHostServices.h"
#include "RemoteHost/RemoteSearchSnapshotStore.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pax::testing {

class TestHostServices final : public RemoteHostServices {
public:
    TaskScope& taskScope() const override { return tasks; }
    std::optional<HiddenIDCache>& hiddenIDCache() override { return cache; }
    std::optional<bool> searchSortOverride() const override { return sortOverride; }
    std::optional<std::string> playbackSourceOverride(const Photo& photo) const override {
        return sourceOverride ? sourceOverride(photo) : std::nullopt;
    }
    AsyncLimiter& renderBudget() override { return budget; }
    RemoteSearchSnapshotStore* searchSnapshots() override { return snapshotsAttached ? &snapshots : nullptr; }
    RemoteMediaServices* media() override { return mediaServices; }
    // Stands in for the wire encoder: AVIF bytes (starting "AVIF") become
    // "JPEG" unless accepted; `failure` is thrown when set.
    QCoro::Task<PreviewTable> compatiblePreviews(PreviewTable previews, bool acceptsAVIF,
                                                 CancellationToken cancellation) override;
    QCoro::Task<std::optional<std::map<std::string, std::int64_t>>> folderCounts(
        std::int64_t archiveID) override {
        folderCountsAsked.push_back(archiveID);
        auto answer = counts;  // a copy: the member stays for the next request
        co_return answer;
    }

    std::optional<HiddenIDCache> cache;
    std::optional<bool> sortOverride;
    // The snapshots' wall clock, moved by hand.
    RemoteSearchSnapshotStore::Clock::time_point clock = RemoteSearchSnapshotStore::Clock::now();
    RemoteSearchSnapshotStore snapshots{[this] { return clock; }};
    bool snapshotsAttached = true;
    RemoteMediaServices* mediaServices = nullptr;
    std::function<std::optional<std::string>(const Photo&)> sourceOverride;
    AsyncLimiter budget{2};
    std::vector<bool> avifAsked;
    std::function<void()> failure;
    std::optional<std::map<std::string, std::int64_t>> counts;
    std::vector<std::int64_t> folderCountsAsked;
    mutable TaskScope tasks;
};

// What a test builds its library from: one row per photo.
struct PhotoRow {
    PhotoRow(std::int64_t archive, std::string path, std::int64_t fileSize = 0, int modified = 0,
             std::optional<int> captured = std::nullopt, std::optional<std::string> camera = std::nullopt,
             bool video = false, ProcessingState state = ProcessingState::complete)
        : archive(archive),
          path(std::move(path)),
          fileSize(fileSize),
          modified(modified),
          captured(captured),
          camera(std::move(camera)),
          video(video),
          state(state) {}
    std::int64_t archive;  // index into the archives made
    std::string path;
    std::int64_t fileSize;
    int modified;  // seconds after a fixed day
    std::optional<int> captured;
    std::optional<std::string> camera;
    bool video;
    ProcessingState state;
};

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest();
    ~DispatcherTest() override;
    void SetUp() override;

    LibraryStore& store() { return *store_; }
    AppDatabase& db() { return *store_->db(); }
    // Adds an archive (a Photos library when `photos`) rooted at `root`; returns its id.
    std::int64_t addArchive(const std::string& name, const std::string& root, bool photos = false);
    // Adds an archive over a real folder, with the bookmark the archive opener
    // resolves; returns its id.
    std::int64_t addFolderArchive(const std::string& name, const std::filesystem::path& root);
    // Adds the rows and returns their ids in order.
    std::vector<std::int64_t> addPhotos(const std::vector<PhotoRow>& rows);
    // Reloads archives and collections into the store and moves the revision on.
    void reload();
    void sql(const std::string& statement);

    RemoteReply send(const std::string& op, const RemoteRequest::Meta& meta = {},
                     const std::string& body = {});
    template <class T>
    RemoteReply sendJSON(const std::string& op, const T& value) {
        const auto bytes = RemoteProtocol::encodeBody(value);
        return send(op, {}, std::string(bytes.begin(), bytes.end()));
    }
    template <class T>
    static T body(const RemoteReply& reply) {
        EXPECT_EQ(reply.status, 200) << reasonOf(reply);
        return RemoteProtocol::decodeBody<T>(reply.body);
    }
    static std::string reasonOf(const RemoteReply& reply);
    RemoteDispatcher dispatcher() { return RemoteDispatcher(*store_, host); }
    // The context a dispatcher's handlers share, for the reads several of them use.
    std::unique_ptr<DispatchContext> dispatchContext() {
        return std::make_unique<DispatchContext>(*store_, host, DispatchContext::CollectionPhotoLookup{});
    }

    AppSettings settings;
    TestHostServices host;
    std::vector<std::int64_t> archives;

private:
    std::unique_ptr<LibraryStore> store_;
};

// A refusal: the status, only "reason" in meta, no body, no stream.
void expectRefusal(const RemoteReply& reply, std::int64_t status, std::string_view reason);

}  // namespace pax::testing
