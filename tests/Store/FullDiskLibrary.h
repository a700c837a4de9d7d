#pragma once

// The library's folder as a small volume of its own (a tmpfs, FullVolume),
// for tests of what a full disk does to the library and what the user is
// told. Made before the store opens there:
//
//     LibraryVolume volume;   // first: the store's databases and settings live there
//     StoreHarness harness;
//     ...
//     volume.fillUnder(*harness.store);
//     EXPECT_EQ(notice, volume.fullDiskText());
//     volume.release();
//     EXPECT_TRUE(volume.databasesWhole());

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Platform/Coroutines.h"
#include "Platform/TestHost.h"
#include "Store/LibraryStore.h"
#include "support/FullVolume.h"
#include "support/TestSupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace pax::testing {

class LibraryVolume : public FullVolume {
public:
    explicit LibraryVolume(const std::string& size = "64m") : FullVolume(testDataDirectory(), size) {}

    // Fills the disk once the store's upkeep after opening has ended, with the
    // library's log folded into its file, so that the next change needs new room.
    void fillUnder(LibraryStore& store) {
        runToEnd(store.idle());
        auto truncateLog = [database = store.db()] {
            database->dbWriter().barrierWriteWithoutTransaction(
                [](Connection& c) { c.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
        };
        runToEnd(runOnPool(Pool::background, truncateLog));
        fill();
    }

    // What a write this disk refused says to the user.
    QString fullDiskText() const {
        return QStringLiteral("The disk mounted at ") + QString::fromStdString(mountPoint().string()) +
               QStringLiteral(" is full. Free up space on it and try again.");
    }

    // Every database of the library (at least the index and the previews),
    // read whole by sqlite3's PRAGMA integrity_check.
    ::testing::AssertionResult databasesWhole() const {
        int checked = 0;
        std::string faults;
        for (const auto& entry : std::filesystem::directory_iterator(mountPoint())) {
            if (entry.path().extension() != ".sqlite") continue;
            ++checked;
            const auto said = integrityOf(entry.path());
            if (said != "ok") faults += entry.path().filename().string() + ": " + said + "\n";
        }
        if (checked < 2) return ::testing::AssertionFailure() << "only " << checked << " databases found";
        if (!faults.empty()) return ::testing::AssertionFailure() << faults;
        return ::testing::AssertionSuccess() << checked << " databases whole";
    }
};

}  // namespace pax::testing
