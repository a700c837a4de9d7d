// The session's preview loader against a host core on 127.0.0.1: previews
// arrive over the media connection, hostile ones are refused, and the disk
// cache serves the same tiles after a restart without asking the host.

#include "RemoteClient/PreviewLoader.h"

#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SearchMessages.h"

#include "PreviewFixtures.h"
#include "SessionRig.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using namespace pax::testing;

// One rig runs two sessions in turn over the same disk cache. The first fills the cache from the
// host; the second asks for the same ids and must get them without raising the host's count of
// handled preview batches.
TEST(SessionPreviewTests, PreviewsArriveFromTheHostAndComeFromDiskAfterARestart) {
    const auto folder = makeScratchFolder("paxellon-session-previews-");
    PreviewCacheLocation location{folder};
    location.prepareDirectory();
    auto disk = std::make_shared<PreviewDiskCache>(location, 100'000'000);

    std::map<std::int64_t, Bytes> library;
    // Widths run from 201 to 220, one per id, so a tile filed under the wrong id shows by its
    // size: id 1 is 201 by 150.
    for (std::int64_t id = 1; id <= 20; ++id) library[id] = previewJPEG(200 + static_cast<int>(id), 150);
    // Ids 21 and 22 are sent but must not become images: a GIF built with 30'000 for each of its
    // sizes, and an entry with no bytes. Id 23 is requested below but stands in no library.
    library[21] = bombGIF(30'000, 30'000, 30'000, 30'000);
    library[22] = {};
    const Bytes unasked = previewJPEG(64, 64);

    SessionRig rig;
    rig.host.delegate->with([&](kittest::TestHostDelegate::State& state) {
        state.answers[std::string(RemoteOp::mediaPreviewBatch)] = [library,
                                                                   unasked](const RemoteRequest& request) {
            const auto list = RemoteProtocol::decodeBody<IDListDTO>(request.body);
            Bytes body;
            for (const std::int64_t id : list.ids) {
                const auto found = library.find(id);
                // An id without a preview is left out of the reply, which still carries status
                // 200; the loader has to conclude from the gap that 23 is missing.
                if (found == library.end()) continue;
                const Bytes entry = PreviewBatchCodec::appendEntry(id, found->second);
                body.insert(body.end(), entry.begin(), entry.end());
            }
            // Each reply also carries a decodable tile under id 500, which no one requested, to
            // show that the loader keeps just what it asked for.
            const Bytes extra = PreviewBatchCodec::appendEntry(500, unasked);
            body.insert(body.end(), extra.begin(), extra.end());
            return RemoteReply(200, std::nullopt, body);
        };
    });
    {
        HostSession::Setup setup = rig.setup();
        setup.libraryDisk = disk;
        HostSession& session = rig.make(std::move(setup));
        session.connect();
        ASSERT_TRUE(eventually([&] { return session.mediaConnection() != nullptr; }));
        PreviewLoader& loader = session.previews();
        for (std::int64_t id = 1; id <= 23; ++id) loader.request(id);
        // Every requested id settles either as an image or as missing, so 20 + 3 = 23 means none
        // is still under way.
        ASSERT_TRUE(
            eventually([&] { return loader.images().size() + qsizetype(loader.missing().size()) == 23; }));
        EXPECT_EQ(loader.images().size(), 20);
        EXPECT_EQ(loader.missing(), (std::set<std::int64_t>{21, 22, 23}));
        EXPECT_EQ(loader.image(1).size(), QSize(201, 150));
        EXPECT_FALSE(loader.images().contains(500));
        // Tiles are shown before they are all on disk, so the disk is read once the writing has
        // ended.
        ASSERT_TRUE(eventually([&] { return !loader.isWriting(); }));
        // The disk holds exactly the host's bytes of what decoded.
        std::vector<std::int64_t> asked = {21, 22, 23, 500};
        for (std::int64_t id = 1; id <= 20; ++id) asked.push_back(id);
        // The refused ids and 500 are asked for as well: had one of them been stored, the count
        // would exceed 20.
        const auto cached = disk->cachedPreviews(session.host().id, asked);
        EXPECT_EQ(cached.size(), 20u);
        for (const auto& [id, bytes] : cached) EXPECT_EQ(bytes, library.at(id)) << id;
        session.close();
    }
    // How the loader groups ids into batches is left open, so the first session's count is just
    // the baseline for the second.
    const int askedBefore = rig.handledCount(std::string(RemoteOp::mediaPreviewBatch));
    EXPECT_GE(askedBefore, 1);
    {
        HostSession::Setup setup = rig.setup();
        setup.libraryDisk = disk;
        HostSession& session = rig.make(std::move(setup));
        session.connect();
        ASSERT_TRUE(eventually([&] { return session.mediaConnection() != nullptr; }));
        PreviewLoader& loader = session.previews();
        // Ids 21 to 23 are left out, because they are not on disk and could send the loader back
        // to the host.
        for (std::int64_t id = 1; id <= 20; ++id) loader.request(id);
        ASSERT_TRUE(eventually([&] { return loader.images().size() == 20; }));
        // Gives a request sent despite the cached tiles a chance to reach the host before the
        // counts are compared.
        SessionRig::settle();
        EXPECT_EQ(rig.handledCount(std::string(RemoteOp::mediaPreviewBatch)), askedBefore);
        session.close();
    }
    // The cache's background pass writes into the folder: it ends first.
    disk->waitForMaintenance();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pax
