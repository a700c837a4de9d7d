/*
 * Checks that revealing files asks the desktop's file manager over a private session bus, and
 * falls back to opening the containing folder when none answers. Replies arrive through the event
 * loop, so both tests have to wait before they check.
 */
#include "Store/FileManagerReveal.h"
#include "support/FakeFileManager.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using pax::FileManagerReveal;
using pax::testing::PrivateSessionBus;

TEST(FileManagerRevealTests, AsksTheFileManagerToShowTheItems) {
    PrivateSessionBus bus;
    FileManagerReveal reveal(bus.client());
    std::vector<QString> opened;
    reveal.openFolder = [&](const QString& folder) { opened.push_back(folder); };
    QSignalSpy called(&bus.fileManager(), &pax::testing::FakeFileManagerObject::showItemsCalled);
    // Both paths must arrive in a single call, as file URIs with their spaces written as %20.
    reveal.reveal({"/tmp/some folder/IMG 1.JPG", "/tmp/b.jpg"});
    ASSERT_TRUE(called.wait(10000));
    ASSERT_EQ(bus.fileManager().calls.size(), 1u);
    EXPECT_EQ(bus.fileManager().calls[0].uris,
              (QStringList{QStringLiteral("file:///tmp/some%20folder/IMG%201.JPG"),
                           QStringLiteral("file:///tmp/b.jpg")}));
    QSignalSpy nothing(&bus.fileManager(), &pax::testing::FakeFileManagerObject::showItemsCalled);
    // Keeps the event loop running for 200 ms, so a late fallback would still be recorded before
    // opened is checked.
    nothing.wait(200);
    EXPECT_TRUE(opened.empty());
}

TEST(FileManagerRevealTests, OpensTheFolderWhenNoFileManagerAnswers) {
    PrivateSessionBus bus(/*withFileManager=*/false);
    const auto folder = pax::testing::makeScratchFolder("paxellon-reveal-");
    FileManagerReveal reveal(bus.client());
    std::vector<QString> opened;
    bool done = false;
    reveal.openFolder = [&](const QString& path) {
        opened.push_back(path);
        // Ends the wait below as soon as the fallback runs; otherwise it gives up after 10
        // seconds.
        done = true;
    };
    // x.jpg is never created: the fallback needs only its parent folder, which must be opened
    // exactly once.
    reveal.reveal({(folder / "x.jpg").string()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(opened, std::vector<QString>{QString::fromStdString(folder.string())});
    std::filesystem::remove_all(folder);
}
