// The search-index files and their certificate against a real library database.

#include "Database/CatalogReadTestSupport.h"
#include "Database/DataFolder.h"
#include "Database/SearchIndexRevision.h"
#include "Embeddings/EmbeddingIndex.h"
#include "Platform/HalfFloat.h"
#include "Search/SearchIndexPersistence.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>

namespace pax::testing {
namespace {

// Checks when the search-index files on disk are reused, appended to or rebuilt, judged by a
// certificate that records each file's size and modification time along with the database's
// revision. The fixture stores photos with embeddings in a real database and points the
// persistence object at a scratch folder; tests then alter the files, the certificate or the
// database and open the index again. Inode numbers tell the outcomes apart: a rebuild puts a new
// base file in place, while reuse and appending keep the old one. This helper makes unit vectors,
// a different one for each index below 512.
std::vector<float> axis(std::size_t index) {
    std::vector<float> vector(512, 0.0f);
    vector[index % 512] = 1.0f;
    return vector;
}

class SearchIndexPersistenceTest : public CatalogReadTest {
public:
    void SetUp() override {
        CatalogReadTest::SetUp();
        archive = addArchive("A");
        folder = makeScratchFolder("paxellon-index-");
        // Three photos exist before the first index is built, which is where the counts of 3 and
        // later 4 come from.
        for (int i = 0; i < 3; ++i) evidence();
        persistence = std::make_unique<SearchIndexPersistence>(db, folder, 512);
    }
    void TearDown() override {
        // The hook is static and so shared by the whole process. Clearing it here keeps a test
        // that stops early from leaving its injected failure to the next one.
        EmbeddingIndex::setStepHook({});
        std::filesystem::remove_all(folder);
    }

    // Each call uses the counter for both path and axis, so photos differ in name and in vector.
    // Adding one also moves the database on, which makes an existing certificate out of date.
    std::int64_t evidence() {
        auto p = makePhoto(archive, "x/" + std::to_string(next) + ".jpg");
        p.embedding = storedHalfs(axis(static_cast<std::size_t>(next)));
        ++next;
        return add(p);
    }

    // Compare two readings to learn whether a file was replaced. Writing to a file in place or
    // changing its times leaves the number as it was.
    ino_t inode(const std::string& name) const {
        struct stat attributes {};
        EXPECT_EQ(::stat((folder / name).c_str(), &attributes), 0) << name;
        return attributes.st_ino;
    }
    std::string certificateText() const {
        std::ifstream file(folder / SearchIndexPersistence::certificateName);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    void writeCertificateText(const std::string& text) const {
        std::ofstream(folder / SearchIndexPersistence::certificateName, std::ios::trunc) << text;
    }
    bool certificateExists() const {
        return std::filesystem::exists(folder / SearchIndexPersistence::certificateName);
    }

    std::int64_t archive = 0;
    int next = 0;
    std::filesystem::path folder;
    std::unique_ptr<SearchIndexPersistence> persistence;
};

TEST_F(SearchIndexPersistenceTest, theCertificateDescribesTheFilesAndTheDatabaseRevision) {
    const auto index = runToEnd(persistence->openPublishedIndex());
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->count(), 3);
    const std::string text = certificateText();
    // The certificate is written without spaces. The edits in the next test rely on that, as they
    // search for exact text such as a key, a colon and its value.
    EXPECT_EQ(text.find(' '), std::string::npos) << text;  // compact

    const auto script = folder / "check.py";
    // A separate program checks the certificate against the files and the database, so a mistake
    // shared by the encoder and the decoder cannot hide. It rebuilds each modification time from
    // whole nanoseconds, as seconds less 978307200 plus the fraction, and demands exact equality.
    // It also requires that the certificate list just those index files that exist.
    std::ofstream(script) << R"(import json, os, sqlite3, sys
folder, database = sys.argv[1], sys.argv[2]
names = ["search-evidence-v2.vec", "search-evidence-v2.ivf", "search-evidence-v2.delta",
         "vectors.vec", "vectors.ivf", "vectors.delta"]
with open(os.path.join(folder, "search-index-revision.json"), encoding="utf-8") as f:
    certificate = json.load(f)
problems = []
if certificate["layoutVersion"] != 1 or certificate["dimension"] != 512:
    problems.append("header")
existing = [n for n in names if os.path.exists(os.path.join(folder, n))]
if sorted(existing) != sorted(certificate["files"].keys()):
    problems.append("names %s vs %s" % (existing, list(certificate["files"].keys())))
for name in existing:
    st = os.stat(os.path.join(folder, name))
    stamp = certificate["files"].get(name, {})
    modified = float(st.st_mtime_ns // 10**9 - 978307200) + (st.st_mtime_ns % 10**9) / 1e9
    if stamp.get("size") != st.st_size or stamp.get("modified") != modified:
        problems.append("%s: %r vs size %d modified %r" % (name, stamp, st.st_size, modified))
row = sqlite3.connect(database).execute(
    "SELECT identity, revision, destructiveRevision FROM search_index_revision").fetchone()
revision = certificate["revision"]
if (revision["identity"], revision["revision"], revision["destructiveRevision"]) != tuple(row):
    problems.append("revision %r vs %r" % (revision, row))
print("\n".join(problems))
sys.exit(1 if problems else 0)
)";
    const std::string command = std::string("/usr/bin/python3 ") + script.string() + " " + folder.string() +
                                " " + (applicationDataDirectory() / "index.sqlite").string();
    // The script exits with 1 if it found a problem, and a status other than 0 fails the test.
    EXPECT_EQ(std::system(command.c_str()), 0) << text;
}

TEST_F(SearchIndexPersistenceTest, openingRebuildsExactlyWhenTheCertificateDoesNotProveTheFiles) {
    struct Case {
        const char* name;
        std::function<void(SearchIndexPersistenceTest&)> change;
        bool rebuilds;
    };
    const auto replaceMember = [](SearchIndexPersistenceTest& test, const std::string& from,
                                  const std::string& to) {
        auto text = test.certificateText();
        const auto at = text.find(from);
        // Guards against a case that changes nothing because its text was not found. The assertion
        // leaves only this lambda, not the test that called it.
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, from.size(), to);
        test.writeCertificateText(text);
    };
    const std::vector<Case> cases{
        {"nothing changed", [](SearchIndexPersistenceTest&) {}, false},
        {"layout version 2",
         [&](SearchIndexPersistenceTest& test) {
             replaceMember(test, "\"layoutVersion\":1", "\"layoutVersion\":2");
         },
         true},
        {"dimension 768",
         [&](SearchIndexPersistenceTest& test) {
             replaceMember(test, "\"dimension\":512", "\"dimension\":768");
         },
         true},
        {"an index file touched",
         [](SearchIndexPersistenceTest& test) {
             // Leaves the access time alone and sets only the modification time. Size and content
             // stay the same, so the time stamp by itself must be enough to reject the file.
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123}};
             ASSERT_EQ(::utimensat(AT_FDCWD, (test.folder / "search-evidence-v2.vec").c_str(), times, 0), 0);
         },
         true},
        {"not JSON",
         [](SearchIndexPersistenceTest& test) { test.writeCertificateText("{\"layoutVersion\":"); }, true},
        {"a member missing",
         [&](SearchIndexPersistenceTest& test) {
             // Renames one key and leaves the text valid JSON, so this case tests the check for
             // required members and not the parser.
             replaceMember(test, "\"destructiveRevision\"", "\"other\"");
         },
         true},
        {"no certificate",
         [](SearchIndexPersistenceTest& test) {
             std::filesystem::remove(test.folder / SearchIndexPersistence::certificateName);
         },
         true},
        {"the database moved on", [](SearchIndexPersistenceTest& test) { test.evidence(); }, true},
    };
    for (const auto& c : cases) {
        // Every case starts from freshly built files, so what an earlier one damaged does not
        // carry over.
        ASSERT_NE(runToEnd(persistence->rebuildIndexFiles()), nullptr) << c.name;
        // Read after the rebuild and before the change. None of the changes replaces the base
        // file, so a different number afterwards can come only from opening the index.
        const auto base = inode("search-evidence-v2.vec");
        const auto certificate = inode(SearchIndexPersistence::certificateName);
        c.change(*this);
        const auto index = runToEnd(persistence->openPublishedIndex());
        ASSERT_NE(index, nullptr) << c.name;
        EXPECT_EQ(inode("search-evidence-v2.vec") != base, c.rebuilds) << c.name;
        if (!c.rebuilds) {
            // When the files are accepted, opening must not write the certificate again either.
            EXPECT_EQ(inode(SearchIndexPersistence::certificateName), certificate) << c.name;
        }
        // Whatever happened, the published state is proven again.
        EXPECT_NE(SearchIndexPersistence::decodeCertificate(certificateText()), std::nullopt) << c.name;
    }
}

TEST_F(SearchIndexPersistenceTest, additionsAreAppendedAndOtherChangesRebuild) {
    ASSERT_NE(runToEnd(persistence->openPublishedIndex()), nullptr);
    const auto base = inode("search-evidence-v2.vec");
    const std::vector<std::int64_t> added{evidence(), evidence()};
    const auto appended = runToEnd(persistence->loadPublishedIndex(added, false));
    ASSERT_NE(appended, nullptr);
    // The two new vectors sit in the delta in the order they were offered, and the base file keeps
    // its inode: an append, not a rebuild.
    EXPECT_EQ(appended->deltaIDs(), added);
    EXPECT_EQ(inode("search-evidence-v2.vec"), base);
    // Published again: the next open takes the files as they are.
    const auto certificate = inode(SearchIndexPersistence::certificateName);
    ASSERT_NE(runToEnd(persistence->openPublishedIndex()), nullptr);
    EXPECT_EQ(inode("search-evidence-v2.vec"), base);
    EXPECT_EQ(inode(SearchIndexPersistence::certificateName), certificate);

    // Nothing new: the index comes back and the certificate is not rewritten.
    ASSERT_NE(runToEnd(persistence->loadPublishedIndex({}, false)), nullptr);
    EXPECT_EQ(inode(SearchIndexPersistence::certificateName), certificate);

    // The revision moved by one more than the vectors offered: rebuild.
    const auto third = evidence();
    // Two photos are added but only the first is offered. Appending it would leave an index that
    // lacks the other yet claims the current revision, so the mismatch has to force a rebuild.
    evidence();
    ASSERT_NE(runToEnd(persistence->loadPublishedIndex({third}, false)), nullptr);
    EXPECT_NE(inode("search-evidence-v2.vec"), base);

    const auto rebuilt = inode("search-evidence-v2.vec");
    // The same empty list as above, but with the flag set: now the files are rebuilt although
    // nothing was added.
    ASSERT_NE(runToEnd(persistence->loadPublishedIndex({}, true)), nullptr);
    EXPECT_NE(inode("search-evidence-v2.vec"), rebuilt);

    const auto beforeMany = inode("search-evidence-v2.vec");
    // Offers 100,001 ids to a database that holds seven photos and has not changed since the last
    // build. The call must rebuild and still return an index, not append or fail.
    std::vector<std::int64_t> many(100001);
    std::iota(many.begin(), many.end(), 1);
    ASSERT_NE(runToEnd(persistence->loadPublishedIndex(many, false)), nullptr);
    EXPECT_NE(inode("search-evidence-v2.vec"), beforeMany);
}

TEST_F(SearchIndexPersistenceTest, aFailedAppendLeavesNoCertificateSoTheNextOpenRebuilds) {
    ASSERT_NE(runToEnd(persistence->openPublishedIndex()), nullptr);
    const auto base = inode("search-evidence-v2.vec");
    const auto added = evidence();
    // Makes the append fail as it comes to open the delta file. Other steps pass through the hook
    // untouched.
    EmbeddingIndex::setStepHook([](std::string_view step) {
        if (step == "delta.open")
            throw FileSystemError("The search index could not be written.", "delta", 28, "full");
    });
    EXPECT_THROW(runToEnd(persistence->loadPublishedIndex({added}, false)), FileSystemError);
    // Removed before the index is opened again, so that the rebuild cannot run into the injected
    // failure.
    EmbeddingIndex::setStepHook({});
    // With no certificate left, files that may be half written cannot be taken for good ones by
    // the next open.
    EXPECT_FALSE(certificateExists());

    // A second object over the same folder knows only what is on disk, as after a restart. The
    // rebuild takes in the photo whose append failed: 3 + 1 = 4.
    SearchIndexPersistence reopened(db, folder, 512);
    const auto index = runToEnd(reopened.openPublishedIndex());
    ASSERT_NE(index, nullptr);
    EXPECT_NE(inode("search-evidence-v2.vec"), base);
    EXPECT_EQ(index->count(), 4);
    EXPECT_TRUE(certificateExists());
}

TEST(SearchIndexCertificate, datesRoundTripExactly) {
    SearchIndexPersistence::Certificate certificate;
    certificate.dimension = 512;
    certificate.revision = {"0F9C2D36-0000-4000-8000-00000000002A", 17, 3};
    certificate.files["vectors.vec"] = {1040, 787'000'000.123456789};
    // The sum 0.1 + 0.2 is not the double nearest to 0.3 and needs 17 significant digits to be
    // told from it. Written shorter it would read back as another number, and a file nobody had
    // touched would fail the comparison of its time.
    certificate.files["search-evidence-v2.vec"] = {16, 0.1 + 0.2};
    const auto text = SearchIndexPersistence::encodeCertificate(certificate);
    EXPECT_NE(text.find("\"modified\":0.30000000000000004"), std::string::npos) << text;
    EXPECT_EQ(SearchIndexPersistence::decodeCertificate(text), certificate);
    // Valid JSON with the right layout version is not enough: if the other members are missing,
    // the result is no certificate, not one filled with defaults.
    EXPECT_EQ(SearchIndexPersistence::decodeCertificate("{\"layoutVersion\":1}"), std::nullopt);
}

}  // namespace
}  // namespace pax::testing
