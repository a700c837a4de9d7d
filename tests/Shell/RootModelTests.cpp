#include "Database/DataFolder.h"
#include "Shell/RootModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>

using pax::RootModel;

namespace {

RootModel::Phase startAndWait(RootModel& model) {
    QSignalSpy spy(&model, &RootModel::phaseChanged);
    model.start();
    EXPECT_TRUE(spy.wait(20000));
    return model.phase();
}

}  // namespace

TEST(RootModelTests, OpensTheLibraryAndBecomesReady) {
    RootModel model;
    EXPECT_EQ(model.phase(), RootModel::Phase::Opening);
    EXPECT_EQ(startAndWait(model), RootModel::Phase::Ready);
    EXPECT_NE(model.database(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(pax::applicationDataDirectory() / "index.sqlite"));
}

TEST(RootModelTests, ShowsTheFailureSentenceWhenTheIndexIsNotADatabase) {
    const auto file = pax::applicationDataDirectory() / "index.sqlite";
    std::ofstream(file) << std::string(8192, 'x');
    RootModel model;
    EXPECT_EQ(startAndWait(model), RootModel::Phase::Failed);
    EXPECT_EQ(model.failureMessage(), QStringLiteral("Couldn't open the local index."));
    EXPECT_EQ(model.database(), nullptr);
}
