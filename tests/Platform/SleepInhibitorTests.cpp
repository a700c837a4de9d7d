// The idle-sleep inhibitor is asked of logind and let go with its descriptor.
// A logind double (python-dbusmock's template) on a private bus stands in for
// the machine's: each test points this process's system bus at it before the
// first use, so the machine's logind is never touched.

#include "Platform/SleepInhibitor.h"

#include "support/Eventually.h"
#include "support/FakeFileManager.h"
#include "support/LogindDouble.h"

#include <gtest/gtest.h>

namespace {

using pax::testing::eventually;
using pax::testing::LogindDouble;

TEST(SleepInhibitorTests, ItIsHeldWhileItsDescriptorIsOpenAndEndsWhenReleased) {
    pax::testing::PrivateSessionBus systemBus(false);
    LogindDouble logind(systemBus.address());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().toUtf8());

    const auto descriptor = pax::SleepInhibitor::take("Sharing this library with paired devices");
    ASSERT_TRUE(descriptor.has_value());
    const auto held = logind.inhibitors();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].what, QStringLiteral("sleep:idle"));
    EXPECT_EQ(held[0].who, QStringLiteral("Paxellon"));
    EXPECT_EQ(held[0].why, QStringLiteral("Sharing this library with paired devices"));
    EXPECT_EQ(held[0].mode, QStringLiteral("block"));

    // Only this process holds the inhibitor's pipe: closing it ends the inhibitor.
    pax::SleepInhibitor::release(*descriptor);
    EXPECT_TRUE(eventually([&] { return logind.inhibitors().empty(); }))
        << "logind still lists the inhibitor after its release";
}

TEST(SleepInhibitorTests, NothingIsHeldWhereNoLogindAnswers) {
    // A system bus without logind on it, then none at all.
    pax::testing::PrivateSessionBus systemBus(false);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().toUtf8());
    EXPECT_FALSE(pax::SleepInhibitor::take("Indexing").has_value());
}

TEST(SleepInhibitorTests, NothingIsHeldWithoutASystemBus) {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/paxellon-no-bus");
    EXPECT_FALSE(pax::SleepInhibitor::take("Indexing").has_value());
}

}  // namespace
