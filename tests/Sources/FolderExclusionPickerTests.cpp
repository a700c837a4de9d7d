// The folder exclusion picker's model on real folders.

#include "SourcesTestSupport.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include "Sources/FolderExclusionPickerModel.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace pax;
using Model = FolderExclusionPickerModel;

namespace {

// Reads one role from the first row to the last, so comparing the result checks the order and the
// number of visible rows as well as their text.
std::vector<std::string> column(const Model& model, int role) {
    std::vector<std::string> values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.push_back(model.data(model.index(row), role).toString().toStdString());
    return values;
}

// Row numbers shift when a folder opens or closes, so the tests look a row up by its path just
// before they use it. The result is -1 when no visible row has that path, and some tests use that
// to show that a folder is not on display.
int rowNamed(const Model& model, const std::string& relativePath) {
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.data(model.index(row), Model::RelativePathRole).toString().toStdString() == relativePath)
            return row;
    return -1;
}

// The folder must be on a visible row. Otherwise the lookup gives row -1 and the answer says
// nothing about the folder.
bool flag(const Model& model, const std::string& relativePath, int role) {
    return model.data(model.index(rowNamed(model, relativePath)), role).toBool();
}

// Setting the root already puts the model in its loading state, before loadTopLevel asks for the
// listing. The rows arrive later, so nothing may be read from the model until loadingTop turns
// false. A failed ASSERT here leaves this helper but not the test that called it.
void loadTop(Model& model, const fs::path& root) {
    model.setRootPath(QString::fromStdString(root.string()));
    EXPECT_TRUE(model.loadingTop());
    model.loadTopLevel();
    ASSERT_TRUE(pax::testing::eventually([&] { return !model.loadingTop(); }));
}

void expand(Model& model, const std::string& relativePath) {
    const int row = rowNamed(model, relativePath);
    ASSERT_GE(row, 0) << relativePath;
    // This is a toggle, so the folder has to be closed beforehand. An open one would close, and
    // the wait below would run out.
    model.toggleExpansion(row);
    ASSERT_TRUE(pax::testing::eventually([&] {
        // The row is looked up again on each poll, so the check follows the folder and not a row
        // number taken before the children arrived.
        return model.data(model.index(rowNamed(model, relativePath)), Model::IsExpandedRole).toBool();
    }));
}

}  // namespace

TEST(FolderExclusionPicker, ListsSubfoldersSortedWithoutHiddenOnesOrFiles) {
    const fs::path root = pax::testing::makeScratchFolder("paxellon-picker-");
    for (const char* folder : {"Folder 9", "Folder 10", "gamma", "Beta", "alpha", ".git", "Raw/2019"})
        fs::create_directories(root / folder);
    pax::testing::writeFile(root / "file.jpg");
    // The link leads to a real folder with a subfolder in it, so following links would add a
    // sixth-letter-sorted "link" row between "gamma" and "Raw".
    fs::create_directory_symlink(root / "Raw", root / "link");

    Model model;
    loadTop(model, root);
    EXPECT_FALSE(model.isEmpty());
    EXPECT_FALSE(model.hasLoadError());
    // Case plays no part in the order, which puts "Beta" between "alpha" and "gamma". Digits
    // compare one character at a time and not as numbers: '1' comes before '9', so "Folder 10"
    // precedes "Folder 9".
    EXPECT_EQ(column(model, Model::NameRole),
              (std::vector<std::string>{"alpha", "Beta", "Folder 10", "Folder 9", "gamma", "Raw"}));
    expand(model, "Raw");
    EXPECT_GE(rowNamed(model, "Raw/2019"), 0);
    EXPECT_EQ(model.data(model.index(rowNamed(model, "Raw/2019")), Model::DepthRole).toInt(), 1);
}

// Another drive's root shows that drive's folders, never the first one's,
// also when the first listing arrives after the change.
TEST(FolderExclusionPicker, AnotherRootReplacesTheFoldersOfTheFirst) {
    const fs::path first = pax::testing::makeScratchFolder("paxellon-picker-");
    const fs::path second = pax::testing::makeScratchFolder("paxellon-picker-");
    fs::create_directories(first / "old-a" / "deep");
    fs::create_directories(first / "old-b");
    fs::create_directories(second / "new");
    Model model;
    loadTop(model, first);
    // Opening a folder gives the first root rows on two levels, and both levels have to go when
    // the root changes.
    expand(model, "old-a");
    ASSERT_EQ(column(model, Model::RelativePathRole),
              (std::vector<std::string>{"old-a", "old-a/deep", "old-b"}));

    model.setRootPath(QString::fromStdString(second.string()));
    model.loadTopLevel();
    ASSERT_TRUE(pax::testing::eventually([&] { return !model.loadingTop(); }));
    EXPECT_EQ(column(model, Model::RelativePathRole), std::vector<std::string>{"new"});

    // A change while the first root is still being listed.
    Model racing;
    racing.setRootPath(QString::fromStdString(first.string()));
    racing.loadTopLevel();
    // The first listing may still be running here, or its result may be waiting for the event
    // loop. Either way it belongs to a root that is no longer set and must not add rows.
    racing.setRootPath(QString::fromStdString(second.string()));
    racing.loadTopLevel();
    ASSERT_TRUE(pax::testing::eventually([&] { return !racing.loadingTop(); }));
    // Loading can end with the second listing while a result of the first is still queued.
    // Handling the queued events now lets such a late result do its worst before the rows are
    // compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(column(racing, Model::RelativePathRole), std::vector<std::string>{"new"});
}

TEST(FolderExclusionPicker, EmptyAndUnreadableRoots) {
    const fs::path root = pax::testing::makeScratchFolder("paxellon-picker-");
    // A hidden folder and a plain file give no rows, so this root is readable and still empty.
    // That must show as isEmpty without a load error.
    fs::create_directory(root / ".hidden");
    pax::testing::writeFile(root / "only-a-file.jpg");
    Model empty;
    loadTop(empty, root);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.hasLoadError());

    Model gone;
    // A root that can't be read also has no rows, but it is told apart from an empty one by its
    // load error.
    loadTop(gone, root / "not-there");
    EXPECT_TRUE(gone.hasLoadError());
    EXPECT_EQ(gone.loadError(), "Couldn't read this drive's folders. It may be disconnected.");
    EXPECT_EQ(gone.rowCount(), 0);
}

TEST(FolderExclusionPicker, ExcludingEditsOnlyThatPathAndMarksDescendantsSkipped) {
    const fs::path root = pax::testing::makeScratchFolder("paxellon-picker-");
    fs::create_directories(root / "Raw/2019/January");
    fs::create_directories(root / "Other");
    Model model;
    // This exclusion has no folder on disk and so no row. The toggles below must leave it in the
    // list all the same.
    model.setExcludedPaths({"Gone/Folder"});
    int changes = 0;
    // Connected after the initial exclusions are set, so the counter sees just the toggles that
    // follow.
    QObject::connect(&model, &Model::excludedPathsChanged, [&] { ++changes; });
    loadTop(model, root);
    expand(model, "Raw");
    expand(model, "Raw/2019");

    model.toggleExclusion(rowNamed(model, "Raw/2019"));
    EXPECT_EQ(model.excludedPaths(), (QStringList{"Gone/Folder", "Raw/2019"}));
    model.toggleExclusion(rowNamed(model, "Raw"));
    // Excluding the parent appends its own path and keeps the child's entry, instead of folding
    // the two into one.
    EXPECT_EQ(model.excludedPaths(), (QStringList{"Gone/Folder", "Raw/2019", "Raw"}));
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(flag(model, "Raw/2019", Model::AncestorExcludedRole));
    // January has no entry of its own. It counts as excluded because folders above it are.
    EXPECT_TRUE(flag(model, "Raw/2019/January", Model::IsExcludedRole));
    EXPECT_FALSE(flag(model, "Raw", Model::AncestorExcludedRole));
    EXPECT_FALSE(flag(model, "Other", Model::IsExcludedRole));

    // Taking the parent's entry out uncovers the child's own: Raw/2019 stays excluded by itself,
    // and January is now covered by Raw/2019 instead of Raw as well.
    model.toggleExclusion(rowNamed(model, "Raw"));
    EXPECT_FALSE(flag(model, "Raw/2019", Model::AncestorExcludedRole));
    EXPECT_TRUE(flag(model, "Raw/2019", Model::IsExcludedRole));
    EXPECT_TRUE(flag(model, "Raw/2019/January", Model::AncestorExcludedRole));
    EXPECT_TRUE(model.excludedPaths().contains("Gone/Folder"));
}

TEST(FolderExclusionPicker, FoldersAreListedOnceAndUnreadableOnesOpenToNothing) {
    const fs::path root = pax::testing::makeScratchFolder("paxellon-picker-");
    fs::create_directories(root / "A/inner");
    fs::create_directories(root / "Leaf");
    fs::create_directories(root / "Vanishing");
    Model model;
    loadTop(model, root);

    // The folder is offered as expandable until its listing shows that it has no subfolders. Only
    // then does MayHaveChildrenRole turn false.
    expand(model, "Leaf");
    EXPECT_FALSE(flag(model, "Leaf", Model::MayHaveChildrenRole));

    expand(model, "A");
    // Made after A was listed, so its absence when A is opened again shows that the first listing
    // was kept.
    fs::create_directories(root / "A/added later");
    model.toggleExpansion(rowNamed(model, "A"));  // close
    EXPECT_LT(rowNamed(model, "A/inner"), 0);
    expand(model, "A");  // reopen: the same children, no new listing
    EXPECT_GE(rowNamed(model, "A/inner"), 0);
    EXPECT_LT(rowNamed(model, "A/added later"), 0);

    // The row was loaded earlier and stays although the folder is gone from disk. Opening it is
    // then the first attempt to read it, and the failure ends as an open folder without children.
    fs::remove(root / "Vanishing");
    EXPECT_TRUE(flag(model, "Vanishing", Model::MayHaveChildrenRole));
    expand(model, "Vanishing");
    EXPECT_FALSE(flag(model, "Vanishing", Model::MayHaveChildrenRole));
    EXPECT_EQ(model.rowCount(), 4);  // A, A/inner, Leaf, Vanishing, and nothing below Vanishing
}

TEST(FolderExclusionPicker, ListingKeepsRelativePathsFromTheRoot) {
    const fs::path root = pax::testing::makeScratchFolder("paxellon-picker-");
    fs::create_directories(root / "Raw/2019");
    // An empty relative path stands for the root, and its children get "Raw" and not "/Raw".
    const auto top = FolderNode::listSubfolders(root.string(), "");
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].relativePath, "Raw");
    // The two arguments travel together: the first is the place on disk to read, the second the
    // prefix for the children's relative paths. Each node carries both, so it can be listed
    // without knowing the root.
    const auto below = FolderNode::listSubfolders(top[0].url, top[0].relativePath);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].relativePath, "Raw/2019");
    EXPECT_EQ(below[0].url, (root / "Raw/2019").string());
    // The listing itself throws for a folder that isn't there, whereas the model shows a load
    // error or a folder without children.
    EXPECT_THROW(FolderNode::listSubfolders((root / "nope").string(), "nope"), FileSystemError);
}
