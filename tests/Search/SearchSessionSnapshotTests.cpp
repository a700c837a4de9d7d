// The keys and equality of saved search sessions.

#include "Search/SearchSessionSnapshot.h"

#include <gtest/gtest.h>

namespace pax::testing {
namespace {

using Snapshot = SearchSessionSnapshot;

// A key joins the transcript switch, the text's length, the text and the subject. In the accent
// case, "cafe" with its accent is 4 characters, the space and the flag make 6, while the QString
// holds 10 code units.
TEST(SearchSessionSnapshot, cacheKeys) {
    struct Case {
        Snapshot snapshot;
        QString key;
    };
    const std::vector<Case> cases{
        {{"red car", "red car", false, std::nullopt}, "false:7:red car:text"},
        {{"", "", false, Snapshot::LibraryPhoto{42, "IMG_0042.JPG"}}, "false:0::photo:42"},
        {{"dog", "dog", true, std::nullopt}, "true:3:dog:text"},
        // A combining accent and a flag of two code points each count as one character.
        {{"", QString::fromUtf8("cafe\u0301 \U0001F1EB\U0001F1F7"), false, std::nullopt},
         QString::fromUtf8("false:6:cafe\u0301 \U0001F1EB\U0001F1F7:text")},
        {{"", "", false, Snapshot::ExternalFile{QUrl::fromLocalFile("/home/a/b c.jpg")}},
         "false:0::file:file:///home/a/b%20c.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.snapshot.cacheKey(), c.key) << c.key.toStdString();
}

// The key names the search, so text still being typed does not change it, but equality compares
// the whole saved state. Likewise a photo's key holds its id and not its name, so renaming photo
// 42 leaves the key as it was.
TEST(SearchSessionSnapshot, theFieldTextIsNotPartOfTheKeyButOfEquality) {
    const Snapshot typed{"red ca", "red car", false, std::nullopt};
    const Snapshot submitted{"red car", "red car", false, std::nullopt};
    EXPECT_EQ(typed.cacheKey(), submitted.cacheKey());
    EXPECT_NE(typed, submitted);
    const Snapshot photo{"", "", false, Snapshot::LibraryPhoto{42, "a.jpg"}};
    const Snapshot renamed{"", "", false, Snapshot::LibraryPhoto{42, "b.jpg"}};
    EXPECT_NE(photo, renamed);
    EXPECT_EQ(photo.cacheKey(), renamed.cacheKey());
}

}  // namespace
}  // namespace pax::testing
