// Browse pages, counts and positions over every sort order and scope, deep
// pages through the seek cache, and the records still being processed.

#include "CatalogReadTestSupport.h"

#include "Database/BrowseQuery.h"
#include "Database/BrowseSeekCache.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace pax::testing {
namespace {

// What the test itself knows about each row it made.
struct Row {
    Photo photo;
    // Kept beside the photo because buildLibrary sets this column with SQL after the insert.
    bool folderRepresentative = true;
    std::set<std::string> tags;
    bool inCollection = false;
};

// A comparator that says whether a comes before b in the sort order, written
// from the order's definition: NULL is the smallest value.
bool before(const Photo& a, const Photo& b, PhotoSort sort) {
    // Three-way comparison. Two missing dates count as equal, which leaves the decision to the id.
    const auto cmpDates = [](const std::optional<Date>& x, const std::optional<Date>& y) {
        if (!x && !y) return 0;
        if (!x) return -1;
        if (!y) return 1;
        return *x < *y ? -1 : (*x > *y ? 1 : 0);
    };
    const auto ida = *a.id, idb = *b.id;
    int c = 0;
    bool descending = false;
    // The id direction is separate from the main direction because the size orders mix them. With
    // equal sizes and ids 4 and 9, largest lists 4 first and smallest lists 9 first.
    bool idDescending = false;
    switch (sort) {
        // Relevance has no order of its own here and must match newest capture exactly.
        case PhotoSort::relevance:
        case PhotoSort::captureNewest:
            c = cmpDates(a.capturedAt, b.capturedAt), descending = idDescending = true;
            break;
        case PhotoSort::captureOldest:
            c = cmpDates(a.capturedAt, b.capturedAt);
            break;
        // The date-added orders go by the file's modification date.
        case PhotoSort::dateAddedNewest:
            c = cmpDates(a.fileModifiedAt, b.fileModifiedAt), descending = idDescending = true;
            break;
        case PhotoSort::dateAddedOldest:
            c = cmpDates(a.fileModifiedAt, b.fileModifiedAt);
            break;
        case PhotoSort::nameAZ:
            c = a.fileName.compare(b.fileName);
            break;
        case PhotoSort::nameZA:
            c = a.fileName.compare(b.fileName), descending = idDescending = true;
            break;
        case PhotoSort::largest:
            c = a.fileSize < b.fileSize ? -1 : (a.fileSize > b.fileSize ? 1 : 0), descending = true;
            break;
        case PhotoSort::smallest:
            c = a.fileSize < b.fileSize ? -1 : (a.fileSize > b.fileSize ? 1 : 0), idDescending = true;
            break;
    }
    // A missing date gives -1 against a present one, so undated rows come last in the newest
    // orders and first in the oldest.
    if (c != 0) return descending ? c > 0 : c < 0;
    // Ids are unique, so no two rows tie. Pages could otherwise repeat or skip rows, and the
    // expected list would not be fixed.
    return idDescending ? ida > idb : ida < idb;
}

// One scope stated twice: configure sets it on a query, and member decides it for a row in memory.
// The two must be changed together, since the tests compare their results.
struct Scope {
    std::string name;
    std::function<void(BrowseQuery&)> configure;
    std::function<bool(const Row&)> member;
};

// Keeps a copy in memory of each library row beside the database, so expected answers are computed
// without asking the code under test. buildLibrary has to run before scopes and expected, which
// read the ids and rows it fills in.
class BrowseTest : public CatalogReadTest {
protected:
    // Two archives of varied rows: equal and missing dates, equal names and
    // sizes, hidden stack members, videos, frames, unfinished rows.
    void buildLibrary(int perArchive) {
        archiveA = addArchive("A");
        archiveB = addArchive("B");
        std::vector<Photo> photos;
        // The properties repeat with different periods, so they meet in many combinations. Photo
        // 35, for example, lacks both dates because 35 is divisible by 7 and by 5.
        for (int i = 0; i < 2 * perArchive; ++i) {
            const auto archive = i < perArchive ? archiveA : archiveB;
            const bool video = i % 10 == 4;
            const std::string name = "IMG_" + std::to_string(i % 9) + (video ? ".mov" : ".jpg");
            // The x part keeps paths unique while names repeat: photo 14 becomes
            // f2/s0/x14/IMG_5.mov.
            auto p = makePhoto(archive, "f" + std::to_string(i % 3) + "/s" + std::to_string(i % 2) + "/x" +
                                            std::to_string(i) + "/" + name);
            p.fileModifiedAt = i % 7 == 0 ? std::nullopt : std::optional<Date>(at(i % 13));
            p.capturedAt = i % 5 == 0 ? std::nullopt : std::optional<Date>(at(i % 11));
            p.fileSize = 100 * (i % 6);
            // Every fourth photo is hidden by stacking: 3, 7, 11 and so on. The frame rule below
            // hides some more.
            p.isRepresentative = i % 4 != 3;
            p.cameraModel = i % 3 == 0 ? std::optional<std::string>("X100") : std::nullopt;
            // Zero is still a present value. The videos scope asks whether a time is set, so a
            // test for non-zero would lose these rows.
            if (video) p.videoTimeSeconds = 0.0;
            if (i % 17 == 0) {
                // A frame taken from a video: a hidden member of the video's stack.
                p.sourceRelativePath = "f0/clip.mov";
                // Must follow the general assignment above, which would otherwise make frame 0
                // visible. When duplicates are included this flag no longer hides a frame, and its
                // source path has to.
                p.isRepresentative = false;
            }
            // Unfinished rows belong to none of the browse scopes; the window test counts them
            // separately.
            if (i % 13 == 12) p.processingState = ProcessingState::pending;
            photos.push_back(p);
        }
        const auto newIDs = addAll(photos);
        collection = db->createCollection("Trip");
        std::vector<std::int64_t> members;
        // Pairs photos with ids by index, so addAll must return the ids in the order of its input.
        for (std::size_t i = 0; i < photos.size(); ++i) {
            Row row;
            row.photo = photos[i];
            row.photo.id = newIDs[i];
            // False only when i % 8 is 3, so that the two flags disagree. Photo 15 is hidden in
            // the library but shown in its folder, while photo 27 is hidden in both; a folder
            // query using the library's flag would lose photo 15.
            row.folderRepresentative = i % 4 != 3 || i % 8 == 7;
            if (!row.folderRepresentative)
                sql("UPDATE photo SET folderRepresentative = 0 WHERE id = ?", newIDs[i]);
            if (i % 6 == 1) {
                // Each property is recorded in the row and in the database in the same step;
                // changing only one makes the expected lists wrong.
                row.tags.insert("sky");
                sql("INSERT INTO phototag (photoId, archiveId, tag, score) VALUES (?, ?, 'sky', 0.5)",
                    newIDs[i], row.photo.archiveId);
            }
            // Photo 7 is a member although stacking hides it, so the collection scope shows that
            // membership alone decides, without asking for duplicates.
            row.inCollection = i % 5 == 2;
            if (row.inCollection) members.push_back(newIDs[i]);
            rows.push_back(row);
        }
        db->addPhotosToCollection(members, collection);
    }

    std::vector<Scope> scopes() {
        // The condition common to all scopes: processing is complete and the row is not a frame
        // taken from a video.
        const auto listed = [](const Row& r) {
            return r.photo.processingState == ProcessingState::complete && !r.photo.sourceRelativePath;
        };
        // Local copies let the lambdas hold plain values instead of the fixture pointer. Taken
        // before buildLibrary, they would all be 0.
        const auto a = archiveA, b = archiveB;
        const auto c = collection;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The slash keeps a folder such as f01 from counting as f0.
        const auto underF0 = [](const Row& r) { return r.photo.relativePath.rfind("f0/", 0) == 0; };
        return {
            {"library", [](BrowseQuery&) {},
             [=](const Row& r) { return listed(r) && r.photo.isRepresentative; }},
            {"library with duplicates", [](BrowseQuery& q) { q.includeDuplicates = true; },
             [=](const Row& r) { return listed(r); }},
            {"archive", [=](BrowseQuery& q) { q.archiveId = a; },
             [=](const Row& r) { return listed(r) && r.photo.isRepresentative && r.photo.archiveId == a; }},
            {"restriction",
             [=](BrowseQuery& q) {
                 // A list of allowed archives, as opposed to the single archiveId above.
                 q.archiveRestriction = std::vector<std::int64_t>{b};
                 q.includeDuplicates = true;
             },
             [=](const Row& r) { return listed(r) && r.photo.archiveId == b; }},
            {"folder",
             [=](BrowseQuery& q) {
                 q.archiveId = a;
                 q.folderPath = "f0";
             },
             [=](const Row& r) {
                 // Inside a folder, folderRepresentative takes the place of isRepresentative.
                 return listed(r) && r.folderRepresentative && r.photo.archiveId == a && underF0(r);
             }},
            {"folder with duplicates",
             [=](BrowseQuery& q) {
                 q.archiveId = b;
                 q.folderPath = "f0";
                 q.includeDuplicates = true;
             },
             [=](const Row& r) { return listed(r) && r.photo.archiveId == b && underF0(r); }},
            {"collection", [=](BrowseQuery& q) { q.collectionId = c; },
             [=](const Row& r) { return listed(r) && r.inCollection; }},
            {"format", [](BrowseQuery& q) { q.extensions = std::set<std::string>{"jpg"}; },
             [=](const Row& r) {
                 return listed(r) && r.photo.isRepresentative && r.photo.fileExtension == "jpg";
             }},
            {"videos", [](BrowseQuery& q) { q.media = MediaFilter::videos; },
             [=](const Row& r) { return listed(r) && r.photo.isRepresentative && r.photo.videoTimeSeconds; }},
            {"photos", [](BrowseQuery& q) { q.media = MediaFilter::photos; },
             [=](const Row& r) {
                 return listed(r) && r.photo.isRepresentative && !r.photo.videoTimeSeconds;
             }},
            {"dates",
             [](BrowseQuery& q) {
                 q.dateFrom = at(3);
                 q.dateTo = at(7);
             },
             [=](const Row& r) {
                 // Both ends are inclusive, and a row without a capture date is outside any range.
                 return listed(r) && r.photo.isRepresentative && r.photo.capturedAt &&
                        *r.photo.capturedAt >= at(3) && *r.photo.capturedAt <= at(7);
             }},
            {"tags", [](BrowseQuery& q) { q.tags = std::set<std::string>{"sky"}; },
             [=](const Row& r) { return listed(r) && r.photo.isRepresentative && r.tags.contains("sky"); }},
            {"camera",
             [](BrowseQuery& q) {
                 q.cameras = std::set<std::string>{"X100"};
                 q.includeDuplicates = true;
             },
             [=](const Row& r) {
                 return listed(r) && r.photo.cameraModel == std::optional<std::string>("X100");
             }},
        };
    }

    std::vector<std::int64_t> expected(const Scope& scope, PhotoSort sort) {
        std::vector<const Photo*> chosen;
        for (const auto& row : rows)
            if (scope.member(row)) chosen.push_back(&row.photo);
        // std::sort is not stable, which does no harm because before leaves no ties.
        std::sort(chosen.begin(), chosen.end(),
                  [&](const Photo* x, const Photo* y) { return before(*x, *y, sort); });
        std::vector<std::int64_t> result;
        for (const auto* p : chosen) result.push_back(*p->id);
        return result;
    }

    // Reads the list from the start in pages and joins the ids. The query is taken by value, so
    // the caller's limit and offset stay as they were.
    std::vector<std::int64_t> allPages(BrowseQuery query, std::int64_t pageSize) {
        std::vector<std::int64_t> result;
        query.limit = pageSize;
        for (query.offset = 0;; query.offset += pageSize) {
            const auto page = db->browsePage(query);
            EXPECT_LE(static_cast<std::int64_t>(page.size()), pageSize);
            // Only an empty page ends the loop, not a short one. With 20 rows and pages of 7 it
            // reads 7, 7 and 6, then checks that nothing follows at offset 21.
            if (page.empty()) break;
            for (const auto& p : page) result.push_back(*p.id);
        }
        return result;
    }

    std::int64_t archiveA = 0, archiveB = 0, collection = 0;
    std::vector<Row> rows;
};

TEST_F(BrowseTest, everySortInEveryScopeIsOneTotalOrderAcrossPagesCountsAndPositions) {
    buildLibrary(60);
    for (const auto& scope : scopes()) {
        for (const auto sort : allPhotoSorts()) {
            SCOPED_TRACE(scope.name + " / " + std::string(rawValue(sort)));
            BrowseQuery query;
            scope.configure(query);
            query.sort = sort;
            const auto want = expected(scope, sort);
            // Without this, a scope that matched nothing would pass by comparing empty lists.
            ASSERT_FALSE(want.empty());

            // Pages of 7 here and of 5 below put the page boundaries at different rows, so an
            // error at one kind of seam is not hidden by the other.
            EXPECT_EQ(allPages(query, 7), want);
            EXPECT_EQ(db->browseCount(query), static_cast<std::int64_t>(want.size()));
            // With the total known, the second half is read backwards from the end.
            EXPECT_EQ(allPages(query, 5), want);

            // Positions count from zero, so each row's position is its index in the expected list.
            for (std::size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(db->browsePosition(query, photo(want[i])), std::optional<std::int64_t>(i))
                    << want[i];
            for (const auto& row : rows) {
                if (!scope.member(row)) {
                    EXPECT_EQ(db->browsePosition(query, row.photo), std::nullopt) << *row.photo.id;
                    // One row from outside the scope is enough for each combination.
                    break;
                }
            }
        }
    }
}

TEST_F(BrowseTest, deepPagesThroughSeekAnchorsEqualPlainOffsetReads) {
    // More than two anchor blocks of 4096 rows, a third without capture date.
    const auto archive = addArchive("Deep");
    std::vector<Photo> photos;
    for (int i = 0; i < 9000; ++i) {
        auto p = makePhoto(archive, "d/" + std::to_string(i) + ".jpg");
        // Set after makePhoto so that paths stay unique while names repeat. Fifty names over 9000
        // rows make runs of 180, longer than a page of 100, so a seek within a run depends on the
        // id.
        p.fileName = "n" + std::to_string(i % 50) + ".jpg";
        p.capturedAt = i % 3 == 0 ? std::nullopt : std::optional<Date>(at(i % 700));
        p.fileModifiedAt = i % 4 == 0 ? std::nullopt : std::optional<Date>(at(i % 900));
        p.fileSize = i % 97;
        photos.push_back(p);
    }
    addAll(photos);

    // These offsets sit around the anchor blocks and the missing dates. 4095 to 4097 straddle the
    // first block, and 8190 lies just before the second ends at 8192. In newest capture order 6000
    // dated rows come first, so 5999 starts with the last of them; in oldest order 2900 reads the
    // last 100 undated rows. 8950 leaves half a page, 8999 one row, 9000 none.
    const std::vector<std::int64_t> offsets{0,    100,  4095, 4096, 4097, 5000, 6000,
                                            2900, 5999, 8190, 8950, 8999, 9000};
    // Every row is in each of these scopes: the whole library (stacked index),
    // the archive with duplicates ("_literal" index), and the folder in capture
    // order (the folder-capture index).
    struct Variant {
        std::string name;
        std::function<void(BrowseQuery&)> configure;
        // Set where only the two capture orders are to be tried.
        bool captureOnly;
    };
    const std::vector<Variant> variants{
        {"library", [](BrowseQuery&) {}, false},
        {"archive with duplicates",
         [&](BrowseQuery& q) {
             q.archiveId = archive;
             q.includeDuplicates = true;
         },
         false},
        {"folder",
         [&](BrowseQuery& q) {
             q.archiveId = archive;
             q.folderPath = "d";
         },
         true},
    };
    for (const auto& variant : variants) {
        for (const auto sort : allPhotoSorts()) {
            if (variant.captureOnly && sort != PhotoSort::captureNewest && sort != PhotoSort::captureOldest)
                continue;
            SCOPED_TRACE(variant.name + " / " + std::string(rawValue(sort)));
            // Takes the order text from the sort plan itself, so this test compares seeking with
            // plain offsets and not the order as such, which the test before it checks against
            // before().
            const auto order = AppDatabase::browseSortPlan(sort, true, false).order;
            const auto plain = [&](std::int64_t limit, std::int64_t offset) {
                // No WHERE clause is needed because each variant covers the whole table.
                return ids("SELECT id FROM photo ORDER BY " + order + " LIMIT ? OFFSET ?", limit, offset);
            };
            BrowseQuery query;
            variant.configure(query);
            query.sort = sort;
            query.limit = 100;
            for (int pass = 0; pass < 2; ++pass) {
                // Second pass: with the total cached, deep pages run in reverse.
                if (pass == 1) {
                    // Counting stores the total that reverse reading needs: offset 8950 lies 8950
                    // rows from the start but only 50 from the end.
                    ASSERT_EQ(db->browseCount(query), 9000);
                }
                for (const auto offset : offsets) {
                    query.offset = offset;
                    EXPECT_EQ(idsOf(db->browsePage(query)), plain(100, offset))
                        << "offset " << offset << " pass " << pass;
                }
            }
            // Sequential pages use the exact anchor of the page before.
            for (std::int64_t offset = 4000; offset < 4600; offset += 100) {
                query.offset = offset;
                EXPECT_EQ(idsOf(db->browsePage(query)), plain(100, offset)) << "sequential offset " << offset;
            }
        }
    }
}

TEST_F(BrowseTest, aWriteThatChangesBrowsingDropsAnchorsAndTotals) {
    const auto archive = addArchive("A");
    std::vector<Photo> photos;
    for (int i = 0; i < 5000; ++i) {
        auto p = makePhoto(archive, std::to_string(i) + ".jpg");
        // Distinct dates rising with the id, so each position belongs to one known photo.
        p.fileModifiedAt = at(i);
        photos.push_back(p);
    }
    const auto newIDs = addAll(photos);
    BrowseQuery query;
    query.limit = 10;
    query.offset = 4100;
    EXPECT_EQ(db->browseCount(query), 5000);
    const auto first = idsOf(db->browsePage(query));
    // A page this deep has to leave an anchor, otherwise the checks after the write would prove
    // nothing.
    EXPECT_GT(db->browseSeekCache().anchorCount(), 0u);
    // The count and the page read leave two totals between them, and the write has to invalidate
    // both.
    EXPECT_EQ(db->browseSeekCache().totalCount(), 2u);

    // A newer photo shifts every position by one; stale anchors or totals
    // would return the old page.
    auto newest = makePhoto(archive, "new.jpg");
    // Later than any date above, so the new photo goes to the very front.
    newest.fileModifiedAt = at(99999);
    add(newest);
    auto shifted = idsOf(db->browsePage(query));
    // Newest first, offset 4100 used to hold photo 899 (4999 - 4100). With one row more in front
    // it holds photo 900, whose id is one higher.
    EXPECT_EQ(shifted.front(), first.front() + 1);
    // Reading a page does not count again, so zero shows that the old totals are gone.
    EXPECT_EQ(db->browseSeekCache().totalCount(), 0u);

    // Collection membership is a change to browsing as well, even though no photo row is touched.
    db->addPhotosToCollection({newIDs[0]}, db->createCollection("c"));
    query.offset = 0;
    // A page is read before anchors are counted again, since a lookup under a new revision is what
    // empties the cache, as the cache's own test shows.
    db->browsePage(query);
    EXPECT_EQ(db->browseSeekCache().anchorCount(), 1u);  // only the anchor of the page just read
}

TEST_F(BrowseTest, indexedFiltersSortPlansAndPathsAreAsSpecified) {
    // Varies only stacking and the archive list; the remaining conditions stay unset.
    const auto filter = [](bool stacking, std::optional<std::vector<std::int64_t>> ids) {
        return AppDatabase::browseIndexedFilter(stacking, ids, std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                MediaFilter::all);
    };
    // The text is compared word for word, so even an equivalent rewording fails here.
    EXPECT_EQ(filter(true, std::nullopt)->text, "processingState = 4 AND isRepresentative = 1");
    // The id appears as a placeholder and not in the text, so queries for different archives share
    // one statement.
    EXPECT_EQ(filter(true, std::vector<std::int64_t>{3})->text,
              "processingState = 4 AND isRepresentative = 1 AND archiveId IN (?)");
    EXPECT_EQ(filter(false, std::nullopt)->text, "processingState = 4 AND sourceRelativePath IS NULL");
    // An empty list allows no archive and yields no filter at all, unlike an absent list, which
    // sets no limit.
    EXPECT_FALSE(filter(true, std::vector<std::int64_t>{}).has_value());
    EXPECT_FALSE(AppDatabase::browseIndexedFilter(true, std::nullopt, std::nullopt, std::set<std::string>{},
                                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt, MediaFilter::all));

    EXPECT_EQ(AppDatabase::browseSortPlan(PhotoSort::relevance, true, false).index,
              "idx_photo_browse_capture");
    EXPECT_EQ(AppDatabase::browseSortPlan(PhotoSort::captureNewest, true, true).index,
              "idx_photo_browse_capture_scope");
    // With the second argument false the name ends in _literal, although the third argument is
    // true as in the _scope case above.
    EXPECT_EQ(AppDatabase::browseSortPlan(PhotoSort::largest, false, true).index,
              "idx_photo_browse_size_literal");
    // The exact reverse of the largest order, id included, so one index read in either direction
    // can serve both.
    EXPECT_EQ(AppDatabase::browseSortPlan(PhotoSort::smallest, true, false).order, "fileSize ASC, id DESC");

    // Archive 5 is not among the allowed ones, which gives an empty list, meaning nothing can
    // match, and not an absent one.
    EXPECT_EQ(AppDatabase::browseArchiveIDs(5, std::vector<std::int64_t>{1, 2}), std::vector<std::int64_t>{});
    EXPECT_EQ(AppDatabase::browseArchiveIDs(std::nullopt, std::vector<std::int64_t>{4, 1}),
              (std::vector<std::int64_t>{1, 4}));
    // The same date bound needs the composed query when sorting by name but not when sorting by
    // capture date, the column the bound itself is on.
    EXPECT_TRUE(AppDatabase::datesNeedComposedQuery(PhotoSort::nameAZ, at(1), std::nullopt));
    EXPECT_FALSE(AppDatabase::datesNeedComposedQuery(PhotoSort::captureOldest, at(1), std::nullopt));

    // Equal queries give byte-identical id statements whatever the set order.
    BrowseQuery q1, q2;
    // This is a vector and keeps the order given, so the code has to sort it; the sets below are
    // ordered by their type.
    q1.archiveRestriction = std::vector<std::int64_t>{9, 2};
    q2.archiveRestriction = std::vector<std::int64_t>{2, 9};
    q1.extensions = std::set<std::string>{"b", "a"};
    q2.extensions = std::set<std::string>{"a", "b"};
    db->browseReader().read([&](Connection& c) {
        const auto s1 = AppDatabase::browseIDStatement(AppDatabase::browseRequest(q1), c);
        const auto s2 = AppDatabase::browseIDStatement(AppDatabase::browseRequest(q2), c);
        EXPECT_EQ(s1.text, s2.text);
        // The archive ids are bound values, so a differing order would show here and not in the
        // text.
        EXPECT_EQ(argumentsKeyText(s1.arguments), argumentsKeyText(s2.arguments));
    });
}

TEST_F(BrowseTest, archiveOutsideRestrictionAndEmptyFormatsGiveEmptyPagesAndZeroCounts) {
    const auto a = addArchive("A");
    add(makePhoto(a, "x.jpg"));
    BrowseQuery query;
    query.limit = 10;
    query.archiveId = a;
    // Any id other than the archive's own will do; no such archive needs to exist.
    query.archiveRestriction = std::vector<std::int64_t>{a + 1};
    EXPECT_TRUE(db->browsePage(query).empty());
    EXPECT_EQ(db->browseCount(query), 0);
    // Lifted so that the empty format set alone accounts for the next empty page.
    query.archiveRestriction.reset();
    // An empty format set admits no format, in contrast to the empty tag set further down.
    query.extensions = std::set<std::string>{};
    EXPECT_TRUE(db->browsePage(query).empty());
    EXPECT_EQ(db->browseCount(query), 0);
    query.extensions.reset();
    query.tags = std::set<std::string>{};  // an empty tag set is no condition
    EXPECT_EQ(db->browsePage(query).size(), 1u);
}

// A record read before the row changed (a file still being processed, whose
// capture date, name or size is not yet known) is placed where the row stands
// now. Fault caught: counting by the stale record's values, which put an
// undated record after every dated row, at the end of the grid.
TEST_F(BrowseTest, positionPlacesTheAnchorRowAsStoredNotAsTheRecordWasRead) {
    buildLibrary(30);
    for (const auto& scope : scopes()) {
        for (const auto sort : allPhotoSorts()) {
            SCOPED_TRACE(scope.name + " / " + std::string(rawValue(sort)));
            BrowseQuery query;
            scope.configure(query);
            query.sort = sort;
            const auto want = expected(scope, sort);
            ASSERT_FALSE(want.empty());
            // First, middle and last. The assertion above keeps size() - 1 from wrapping round on
            // an empty list.
            for (const auto i : {std::size_t{0}, want.size() / 2, want.size() - 1}) {
                // Only this copy in memory is falsified. The stored row and the id stay as they
                // are, so the right position is still i.
                auto stale = photo(want[i]);
                const bool dated = stale.capturedAt.has_value();
                // Swaps present for missing and back, the change that would move a row furthest in
                // a date order.
                stale.capturedAt = dated ? std::nullopt : std::optional<Date>(at(20));
                stale.fileModifiedAt = stale.fileModifiedAt ? std::nullopt : std::optional<Date>(at(20));
                // Lower-case letters compare after capitals, so zzz.jpg stands behind every IMG_
                // name of the library.
                stale.fileName = stale.fileName == "zzz.jpg" ? "aaa.jpg" : "zzz.jpg";
                // Far above the library's largest size, 500.
                stale.fileSize = stale.fileSize + 12345;
                EXPECT_EQ(db->browsePosition(query, stale), std::optional<std::int64_t>(i)) << want[i];
            }
        }
    }
}

TEST_F(BrowseTest, positionOfAnchorWithoutIdOrExcludedByStackingIsAbsent) {
    const auto a = addArchive("A");
    auto hidden = makePhoto(a, "h.jpg");
    hidden.isRepresentative = false;
    const auto hiddenID = add(hidden);
    BrowseQuery query;
    EXPECT_EQ(db->browsePosition(query, photo(hiddenID)), std::nullopt);
    // This photo was never added and so has no id to look up.
    EXPECT_EQ(db->browsePosition(query, makePhoto(a, "none.jpg")), std::nullopt);
    query.includeDuplicates = true;
    // Once duplicates are included it is the only row, hence position 0.
    EXPECT_EQ(db->browsePosition(query, photo(hiddenID)), 0);
}

// ---- records still being processed --------------------------------------------------

TEST_F(BrowseTest, pendingRecordsSplitIntoPhotosAndVideosWhateverTheExtensionCase) {
    const auto a = addArchive("A");
    std::vector<std::int64_t> made;
    // Nothing here sets a video time, so the extension has to tell videos from photos. Entries 0,
    // 2 and 4 are the videos, in three spellings of case.
    for (const auto* path : {"IMG_0001.MOV", "b.jpg", "c.mp4", "d.HEIC", "e.Mov"}) {
        auto p = makePhoto(a, path);
        p.processingState = ProcessingState::pending;
        made.push_back(add(p));
    }
    auto done = makePhoto(a, "done.mov");
    add(done);
    auto frame = makePhoto(a, "frame.jpg");
    // Unfinished like the rows above, but its source path marks it as a frame, so it must stay out
    // of the photo list.
    frame.processingState = ProcessingState::hashed;
    frame.sourceRelativePath = "c.mp4";
    add(frame);

    PendingScope scope;
    scope.archiveId = a;
    scope.media = MediaFilter::videos;
    EXPECT_EQ(idsOf(db->pendingPage(scope, 10, 0)), (std::vector<std::int64_t>{made[0], made[2], made[4]}));
    EXPECT_EQ(db->pendingCount(scope), 3);
    // Counts within the filtered list: the fifth row made is the third video, at position 2.
    EXPECT_EQ(db->pendingPosition(scope, photo(made[4])), 2);
    EXPECT_EQ(db->pendingPosition(scope, photo(made[1])), std::nullopt);
    scope.media = MediaFilter::photos;
    EXPECT_EQ(idsOf(db->pendingPage(scope, 10, 0)), (std::vector<std::int64_t>{made[1], made[3]}));
    EXPECT_EQ(db->pendingPosition(scope, photo(made[1])), 0);
    scope.media = MediaFilter::all;
    // Limit 2 after skipping one row: photos and videos come mixed, in the order they were added.
    EXPECT_EQ(idsOf(db->pendingPage(scope, 2, 1)), (std::vector<std::int64_t>{made[1], made[2]}));
    // As in browsing, an empty format set matches nothing.
    scope.extensions = std::set<std::string>{};
    EXPECT_EQ(db->pendingCount(scope), 0);
    EXPECT_TRUE(db->pendingPage(scope, 10, 0).empty());
}

// ---- the cache itself -----------------------------------------------------------------

// The page holding an index read with the list's length, as a reload reads
// the place it opens at: on a library that holds still, in every scope, it is
// the page and the length the separate reads give, the rows still being
// processed included, and an index past the end reads the last page.
TEST_F(BrowseTest, aWindowIsThePageHoldingTheIndexWithTheListsLength) {
    buildLibrary(60);
    for (const auto& scope : scopes()) {
        BrowseQuery query;
        scope.configure(query);
        query.sort = PhotoSort::captureNewest;
        BrowseQuery counted = query;
        // A collection's length is taken without archive or folder, and the sum below adds no
        // unfinished rows to it.
        if (counted.collectionId) {
            counted.archiveId.reset();
            counted.folderPath.reset();
        }
        const auto total = db->browseCount(counted) +
                           (query.collectionId ? 0 : db->pendingCount(AppDatabase::pendingScopeOf(query)));
        // Makes index 9 a real row and guarantees a second page of 8.
        ASSERT_GT(total, 9) << scope.name;
        for (const std::int64_t index : {std::int64_t{0}, std::int64_t{9}, total - 1, total + 40}) {
            SCOPED_TRACE(scope.name + " at " + std::to_string(index));
            const auto window = db->browseWindow(query, index, 8);
            EXPECT_EQ(window.total, total);
            // Integer division rounds down to the start of a page. With 20 rows, index 9 gives
            // offset 8, and index 60 is first cut to 19 and gives 16, where 4 rows remain.
            const auto offset = std::min(index, total - 1) / 8 * 8;
            EXPECT_EQ(window.offset, offset);
            BrowseQuery page = query;
            page.offset = offset;
            page.limit = std::min<std::int64_t>(8, total - offset);
            EXPECT_EQ(idsOf(window.rows), db->browseRangeIDs(page, CancellationToken()));
        }
    }
    BrowseQuery nowhere;
    // No archive has this id. An empty list needs its own check because its last index would be
    // -1.
    nowhere.archiveId = -1;
    const auto empty = db->browseWindow(nowhere, 5, 8);
    EXPECT_EQ(empty.total, 0);
    EXPECT_TRUE(empty.rows.empty());
}

TEST(BrowseSeekCacheTest, argumentTextsTellDifferentArgumentListsApart) {
    // If two different lists shared one text, results stored under it could be returned for the
    // wrong query. The pairs differ in how values are split, in type, or in text that itself looks
    // like a boundary between arguments.
    const std::vector<std::pair<Arguments, Arguments>> pairs{
        {{std::string("a,b")}, {std::string("a"), std::string("b")}},
        {{std::string("1")}, {std::int64_t{1}}},
        {{std::int64_t{1}}, {1.0}},
        {{std::string("")}, {DatabaseValue{}}},
        {{std::string("x;t1:y")}, {std::string("x"), std::string("y")}},
        {{Blob{0x61}}, {std::string("a")}},
        {{std::int64_t{12}}, {std::int64_t{1}, std::int64_t{2}}},
    };
    for (const auto& [a, b] : pairs) EXPECT_NE(argumentsKeyText(a), argumentsKeyText(b));
    // The reverse requirement: equal lists give equal text, even for 0.1, which has no exact
    // binary form.
    EXPECT_EQ(argumentsKeyText({std::string("a"), 0.1}), argumentsKeyText({std::string("a"), 0.1}));
}

TEST(BrowseSeekCacheTest, boundsEvictionAndRevisionChanges) {
    BrowseSeekCache cache;
    // One more than the limit of 512, so storing k512 pushes out the oldest key, k0.
    for (int i = 0; i < 513; ++i) cache.storeAnchor({i, std::int64_t{i}}, "k" + std::to_string(i), "r1");
    EXPECT_EQ(cache.anchorCount(), 512u);
    EXPECT_FALSE(cache.anchor("k0", "r1"));
    EXPECT_EQ(cache.anchor("k512", "r1")->id, 512);
    // Replacing an existing key keeps its place in the eviction order.
    cache.storeAnchor({7, DatabaseValue{}}, "k1", "r1");
    // k1 is still the oldest despite its new value, so it goes next. Had the replacement renewed
    // it, k2 would have gone instead.
    cache.storeAnchor({1, std::int64_t{1}}, "new", "r1");
    EXPECT_FALSE(cache.anchor("k1", "r1"));

    for (int i = 0; i < 128; ++i) cache.storeCount(i, "c" + std::to_string(i), "r1");
    EXPECT_EQ(cache.totalCount(), 128u);
    // The key exists already, so a full cache takes the new value without dropping anything.
    cache.storeCount(5, "c5", "r1");
    EXPECT_EQ(cache.totalCount(), 128u);
    // A 129th key empties the totals before it is stored. Anchors differ: they lose one entry at a
    // time.
    cache.storeCount(1, "c128", "r1");
    EXPECT_EQ(cache.totalCount(), 1u);

    EXPECT_EQ(cache.count("c128", "r2"), std::nullopt);  // a lookup under another revision keeps the cache
    EXPECT_EQ(cache.count("c128", "r1"), 1);
    EXPECT_FALSE(cache.anchor("k512", "r2"));  // an anchor lookup adopts the new revision
    // Even the old revision finds nothing now, because the anchor lookup above cleared the totals
    // together with the anchors.
    EXPECT_EQ(cache.count("c128", "r1"), std::nullopt);
    EXPECT_EQ(cache.anchorCount(), 0u);
}

TEST(BrowseSeekCacheTest, pagePlanning) {
    // Rows 0 to 249 lie on pages 0 to 2. The middle page comes first, and of two equally near
    // pages the lower one leads.
    EXPECT_EQ(BrowseSeekCache::pagesNearestFirst(0, 250, 100), (std::vector<std::int64_t>{1, 0, 2}));
    // The end is exclusive, so row 400 adds no page 4. With four pages the middle rounds down to
    // page 1.
    EXPECT_EQ(BrowseSeekCache::pagesNearestFirst(0, 400, 100), (std::vector<std::int64_t>{1, 0, 2, 3}));
    // A page size of zero gives no pages instead of a division by zero, and the negative start and
    // the empty range below give none either.
    EXPECT_TRUE(BrowseSeekCache::pagesNearestFirst(0, 250, 0).empty());
    EXPECT_TRUE(BrowseSeekCache::pagesNearestFirst(-1, 250, 100).empty());
    EXPECT_TRUE(BrowseSeekCache::pagesNearestFirst(5, 5, 100).empty());
    // Page 0 is exactly 2 away from page 2 and stays, while page 5 is 3 away and is returned. Page
    // 9 is further still but is spared by the second set.
    EXPECT_EQ(BrowseSeekCache::pagesBeyondRadius({0, 1, 2, 5, 9}, {9}, 2, 2), (std::set<std::int64_t>{5}));
}

TEST(BrowseSeekCacheTest, reversedOrderTerms) {
    // The leading space is what remains of a second term when an order such as "fileSize ASC, id
    // DESC" is split at its comma; it must not reach the result.
    EXPECT_EQ(AppDatabase::reversedOrderTerm(" capturedAt DESC"), "capturedAt ASC");
    EXPECT_EQ(AppDatabase::reversedOrderTerm("id ASC"), "id DESC");
    // Only an exact "DESC" counts as descending.
    EXPECT_EQ(AppDatabase::reversedOrderTerm("fileSize  desc"), "fileSize DESC");
}

}  // namespace
}  // namespace pax::testing
