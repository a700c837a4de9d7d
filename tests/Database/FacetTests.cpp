// Filter choices of a scope, the most frequent tags, folder counts and the
// stored embedding of a photo.

#include "CatalogReadTestSupport.h"

#include "Database/BrowseQuery.h"

namespace pax::testing {
namespace {

class FacetTest : public CatalogReadTest {
protected:
    // Adds a photo that counts as complete unless the case says otherwise. A missing camera or
    // lens is stored as null, which differs from an empty text; the cases use both.
    std::int64_t photoWith(std::int64_t archive, const std::string& path, std::optional<std::string> camera,
                           std::optional<std::string> lens,
                           ProcessingState state = ProcessingState::complete) {
        auto p = makePhoto(archive, path);
        p.cameraModel = std::move(camera);
        p.lensModel = std::move(lens);
        p.processingState = state;
        return add(p);
    }
    // Gives every tag the same score, so a difference in tag order comes from how many photos
    // carry the tag, or from its text.
    void tag(std::int64_t photo, std::int64_t archive, const std::string& name) {
        sql("INSERT INTO phototag (photoId, archiveId, tag, score) VALUES (?, ?, ?, 0.5)", photo, archive,
            name);
    }
};

TEST_F(FacetTest, filterOptionsOfAScope) {
    const auto a = addArchive("A");
    const auto b = addArchive("B");
    const auto p1 = photoWith(a, "x/1.jpg", "X100", "35mm");
    const auto p2 = photoWith(a, "x/2.heic", "", std::nullopt);
    const auto p3 = photoWith(a, "y/3.raw", "Z9", "50mm");
    // Not complete, so neither "png" nor "Pending" may turn up among the choices below.
    photoWith(a, "x/4.png", "Pending", "Pending", ProcessingState::pending);
    const auto p5 = photoWith(b, "x/5.tif", "B-cam", "B-lens");
    tag(p1, a, "sky");
    tag(p2, a, "sky");
    tag(p3, a, "tree");
    tag(p5, b, "sea");

    FacetScope scope;
    // archiveIds is the set of visible archives; archiveId, set later, narrows the scope within
    // it.
    scope.archiveIds = {a, b};
    auto options = db->filterOptions(scope);
    EXPECT_EQ(options.extensions, (std::vector<std::string>{"heic", "jpg", "raw", "tif"}));
    EXPECT_EQ(options.cameras,
              (std::vector<std::string>{"B-cam", "X100", "Z9"}));  // empty text never offered
    EXPECT_EQ(options.lenses, (std::vector<std::string>{"35mm", "50mm", "B-lens"}));
    EXPECT_EQ(options.tags, (std::vector<std::string>{"sky", "sea", "tree"}));  // most frequent, then by text

    // Folder "x" exists in both archives. With archive a chosen, p1 and p2 remain; p5 is left out
    // although its path starts with "x/" as well.
    scope.archiveId = a;
    scope.folderPath = "x";
    options = db->filterOptions(scope);
    EXPECT_EQ(options.extensions, (std::vector<std::string>{"heic", "jpg"}));
    EXPECT_EQ(options.tags, (std::vector<std::string>{"sky"}));

    // A collection ignores archive and folder, but not the visible archives.
    const auto collection = db->createCollection("c");
    // p3 lies in folder "y" and p5 in archive b, so both are outside the archive and folder still
    // set in the scope. Getting both extensions shows that those two are ignored.
    db->addPhotosToCollection({p3, p5}, collection);
    scope.collectionId = collection;
    EXPECT_EQ(db->filterOptions(scope).extensions, (std::vector<std::string>{"raw", "tif"}));
    // With just b visible, p3 drops out of the collection's choices and "raw" goes with it.
    scope.archiveIds = {b};
    EXPECT_EQ(db->filterOptions(scope).extensions, (std::vector<std::string>{"tif"}));

    // A scope with no visible archives offers nothing; it does not mean "no restriction".
    EXPECT_EQ(db->filterOptions(FacetScope{}), FilterOptions{});
}

TEST_F(FacetTest, tagListStopsAtForty) {
    const auto a = addArchive("A");
    const auto p = photoWith(a, "1.jpg", std::nullopt, std::nullopt);
    const auto q = photoWith(a, "2.jpg", std::nullopt, std::nullopt);
    // Makes 41 tags, t100 to t140. The second photo lifts t140 to a count of 2, so it comes first
    // and the other 39 places go to t100 to t138. t139 is the one cut off.
    for (int i = 0; i < 41; ++i) tag(p, a, "t" + std::to_string(100 + i));
    tag(q, a, "t140");
    FacetScope scope;
    scope.archiveIds = {a};
    const auto tags = db->filterOptions(scope).tags;
    ASSERT_EQ(tags.size(), 40u);
    EXPECT_EQ(tags.front(), "t140");
    EXPECT_EQ(tags[1], "t100");
    EXPECT_EQ(tags.back(), "t138");
}

TEST_F(FacetTest, distinctExtensionsAndScopeValues) {
    const auto a = addArchive("A");
    const auto b = addArchive("B");
    photoWith(a, "trip/1.jpg", "X100", "35mm");
    // "trip2" begins with "trip" but is another folder, so its "raw" must not show up when "trip"
    // is asked for.
    photoWith(a, "trip2/2.raw", "Z9", std::nullopt);
    photoWith(b, "trip/3.png", "Q", "");
    EXPECT_EQ(db->distinctExtensions(a, "trip"), std::vector<std::string>{"jpg"});
    EXPECT_EQ(db->distinctExtensions(std::nullopt, std::nullopt),
              (std::vector<std::string>{"jpg", "png", "raw"}));
    EXPECT_EQ(db->distinctScopeValues("cameraModel", a, std::nullopt),
              (std::vector<std::string>{"X100", "Z9"}));
    // The other two photos have a null and an empty lens; neither is listed as a value.
    EXPECT_EQ(db->distinctScopeValues("lensModel", std::nullopt, std::nullopt),
              std::vector<std::string>{"35mm"});
    // Column names become SQL text: anything but a facet column is refused.
    EXPECT_THROW(db->distinctScopeValues("cameraModel FROM photo; --", a, std::nullopt), DatabaseError);
}

TEST_F(FacetTest, folderCountsRollUpIntoEveryAncestor) {
    const auto a = addArchive("A");
    photoWith(a, "x/y/z/1.jpg", std::nullopt, std::nullopt);
    photoWith(a, "x/2.jpg", std::nullopt, std::nullopt);
    photoWith(a, "root.jpg", std::nullopt, std::nullopt);
    photoWith(a, "x/y/pending.jpg", std::nullopt, std::nullopt, ProcessingState::failed);
    auto frame = makePhoto(a, "x/y/frame.jpg");
    frame.sourceRelativePath = "x/clip.mov";
    add(frame);
    auto hidden = makePhoto(a, "x/y/dup.jpg");
    hidden.isRepresentative = false;
    add(hidden);
    // "1.jpg" counts once at each of its three levels. Of the three rows directly in "x/y" just
    // one counts, which gives 1 + 1 = 2 there, and "2.jpg" makes it 3 for "x". "root.jpg" has no
    // folder and creates no entry.
    EXPECT_EQ(db->folderCounts(a), (std::map<std::string, std::int64_t>{{"x", 3}, {"x/y", 2}, {"x/y/z", 1}}));
    EXPECT_TRUE(db->folderCounts(a + 1).empty());
}

TEST_F(FacetTest, embeddingOfAPhoto) {
    const auto a = addArchive("A");
    auto p = makePhoto(a, "1.jpg");
    p.embedding = std::vector<std::uint8_t>{1, 2, 3, 4};
    const auto with = add(p);
    const auto without = add(makePhoto(a, "2.jpg"));
    EXPECT_EQ(db->embedding(with), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(db->embedding(without), std::nullopt);
    // An unknown photo gives the same empty result as a photo without an embedding, so a caller
    // cannot tell the two apart.
    EXPECT_EQ(db->embedding(999), std::nullopt);
}

}  // namespace
}  // namespace pax::testing
