// The small standalone parts: perceptual hash, progress values and failure
// reasons, throughput meter, worker tuner, power manager and idle governor.

#include "Indexing/AdaptiveWorkerTuner.h"
#include "Indexing/IdleGovernor.h"
#include "Indexing/IndexProgress.h"
#include "Indexing/PerceptualHasher.h"
#include "Indexing/WorkPowerManager.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <fstream>

using namespace pax;

namespace {

// Rows are identical, one byte per pixel. At width 90, column 1 gets 1 * 255 / 89 = 2 and column
// 89 gets 255, so neighbouring columns differ by at least 2. The max keeps a width of 1 from
// dividing by zero.
std::vector<std::uint8_t> gradient(int width, int height, bool rising) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>((rising ? x : width - 1 - x) * 255 / std::max(1, width - 1));
    return pixels;
}

}  // namespace

TEST(PerceptualHasher, GradientsAndFlatImages) {
    PerceptualHasher hasher;
    std::vector<std::uint8_t> flat(300 * 200 * 3, 128);
    // Equal neighbours must give a clear bit. Together with the rising case this fixes the
    // comparison as strict: a bit is set where brightness grows to the right.
    EXPECT_EQ(hasher.differenceHash(flat, 300, 200, 3), 0u);
    auto rising = gradient(90, 40, true);
    EXPECT_EQ(hasher.differenceHash(rising, 90, 40, 1), ~std::uint64_t{0});
    // All 64 bits set reads as -1 once the hash is cast to a signed integer.
    EXPECT_EQ(static_cast<std::int64_t>(*hasher.differenceHash(rising, 90, 40, 1)), -1);
    auto falling = gradient(90, 40, false);
    EXPECT_EQ(hasher.differenceHash(falling, 90, 40, 1), 0u);
    // Ten columns are hardly more than the hash compares, and the height is extreme. The test asks
    // just for a value here, not for a particular one.
    auto tall = gradient(10, 1000, true);
    EXPECT_TRUE(hasher.differenceHash(tall, 10, 1000, 1).has_value());
    std::vector<std::uint8_t> one = {7};
    EXPECT_EQ(hasher.differenceHash(one, 1, 1, 1), 0u);
    // A 2 x 2 picture with one channel needs 4 bytes and the buffer holds 1, so the hasher must
    // answer with no value instead of reading past the end.
    EXPECT_FALSE(hasher.differenceHash(one, 2, 2, 1));  // buffer too small
}

TEST(IndexProgress, ClassifiesFailureTexts) {
    struct Case {
        const char* text;
        IndexFailureReason reason;
    } cases[] = {
        {"Reading the video timed out.", IndexFailureReason::timedOut},
        {"The video could not be read.", IndexFailureReason::unreadableVideo},
        {"The video did not contain any readable frames.", IndexFailureReason::unreadableVideo},
        {"Blackmagic RAW requires a compatible BRAW decoder or MediaExtension.",
         IndexFailureReason::decoderUnavailable},
        {"decoder timed out", IndexFailureReason::timedOut},
        {"CANNOTCREATETHUMBNAIL", IndexFailureReason::preview},
        {"the decoder", IndexFailureReason::other},
        {"moov atom not found", IndexFailureReason::missingVideoMetadata},
        {"no essence here", IndexFailureReason::unreadableVideo},
        {"cannotOpen", IndexFailureReason::other},
    };
    // Matching ignores case, and the order of the checks matters: "decoder timed out" names both a
    // decoder and a timeout, and the timeout wins. The word "decoder" alone is not enough for
    // decoderUnavailable.
    for (const auto& c : cases) EXPECT_EQ(IndexFailureReasons::classify(c.text), c.reason) << c.text;
    EXPECT_EQ(IndexFailureReasons::fromRawValue("timedOut"), IndexFailureReason::timedOut);
    // Raw values must match in case, unlike the free texts that classify takes.
    EXPECT_FALSE(IndexFailureReasons::fromRawValue("TimedOut"));
}

TEST(IndexProgress, CountTextsAndSummary) {
    EXPECT_EQ(IndexFailureReasons::countText(IndexFailureReason::preview, 1),
              "1 preview couldn't be created");
    // Zero takes the plural form, so the singular is for exactly 1.
    EXPECT_EQ(IndexFailureReasons::countText(IndexFailureReason::preview, 0),
              "0 previews couldn't be created");
    // Number changes the verb as well as the noun: "are missing" here, "is unavailable" for the
    // single decoder below.
    EXPECT_EQ(IndexFailureReasons::countText(IndexFailureReason::missingVideoMetadata, 2),
              "2 videos are missing metadata");
    EXPECT_EQ(IndexFailureReasons::countText(IndexFailureReason::decoderUnavailable, 1),
              "1 video decoder is unavailable");

    IndexProgress progress;
    // With neither counts nor a message there is no summary at all, not an empty text.
    EXPECT_FALSE(progress.failureSummary());
    progress.lastFailureMessage = "boom";
    EXPECT_EQ(progress.failureSummary(), "boom");

    // Counts take over from the "boom" message, which is still set. They are listed from the
    // largest down. The two reasons tied at 2 come out with preview first, although timedOut is
    // entered first here.
    progress.failureReasonCounts = {
        {IndexFailureReason::timedOut, 2}, {IndexFailureReason::preview, 2}, {IndexFailureReason::other, 5}};
    EXPECT_EQ(
        progress.failureSummary(),
        "5 files couldn't be decoded \u00B7 2 previews couldn't be created \u00B7 2 video reads timed out");
    // The summary spells out three reasons and folds the rest into a closing total. This fourth
    // reason has the lowest count, so it becomes "1 other failure". IndexFailureReason::other is a
    // reason with its own wording and is not that total.
    progress.failureReasonCounts[IndexFailureReason::unreadableVideo] = 1;
    EXPECT_EQ(
        progress.failureSummary(),
        "5 files couldn't be decoded \u00B7 2 previews couldn't be created \u00B7 2 video reads timed out "
        "\u00B7 1 other failure");
    // The folded total adds up counts: 1 unreadable video and 1 missing decoder give "2 other
    // failures".
    progress.failureReasonCounts[IndexFailureReason::decoderUnavailable] = 1;
    EXPECT_NE(progress.failureSummary()->find("2 other failures"), std::string::npos);

    IndexProgress a, b;
    // Equality has to look inside the phase: both are failed, and just the message tells them
    // apart.
    a.phase = IndexPhase::failed("one");
    b.phase = IndexPhase::failed("two");
    EXPECT_NE(a, b);
    b.phase = IndexPhase::failed("one");
    EXPECT_EQ(a, b);
}

TEST(ThroughputMeter, SmoothsAndIgnoresShortIntervals) {
    ThroughputMeter meter;
    meter.sample(0, 0, 0.0);
    meter.sample(5, 500, 0.05);  // too soon: nothing changes, not even the baseline
    EXPECT_EQ(meter.lastTime, 0.0);
    EXPECT_EQ(meter.filesPerSecond, 0);
    // Samples are running totals. As the baseline is still at time 0, this gives 10 files / 1.0 s
    // = 10. Had the early sample moved it, the result would be 5 / 0.95, about 5.3.
    meter.sample(10, 1000, 1.0);  // first rate is taken raw
    EXPECT_DOUBLE_EQ(meter.filesPerSecond, 10);
    EXPECT_DOUBLE_EQ(meter.bytesPerSecond, 1000);
    // The new rate is (30 - 10) / 1.0 = 20, so the smoothed one is 7 + 6.5 = 13.5 files/s. The
    // byte total stands still, a rate of 0, and the smoothed value sinks to 650 without dropping
    // to zero at once.
    meter.sample(30, 1000, 2.0);  // 20 files/s smoothed with weight 0.35
    EXPECT_DOUBLE_EQ(meter.filesPerSecond, 20 * 0.35 + 10 * 0.65);
    EXPECT_DOUBLE_EQ(meter.bytesPerSecond, 0 * 0.35 + 1000 * 0.65);
}

TEST(AdaptiveWorkerTuner, ClimbsStepsBackAndProbes) {
    auto tuner = AdaptiveWorkerTuner::make(2, 8);
    // The first usable rate has nothing to be compared with and raises the count by one step, 2 to
    // 4.
    tuner.observe(10);
    EXPECT_EQ(tuner.current, 4);
    tuner.observe(10.5);
    EXPECT_EQ(tuner.current, 6);
    // 92 % of 10.5 is 9.66. As 9.0 lies below that, the last raise is taken back.
    tuner.observe(9.0);  // below 92 % right after a raise
    EXPECT_EQ(tuner.current, 4);

    // Larger counts move in larger steps: 3 between 9 and 12, against 2 in the small tuner above.
    // The rate of 80 is below 92 % of 100, so the tuner steps down first.
    AdaptiveWorkerTuner big{12, 2, 24, 100, true, 0};
    big.observe(80);
    EXPECT_EQ(big.current, 9);
    big.observe(100);
    EXPECT_EQ(big.current, 12);

    auto plateau = AdaptiveWorkerTuner::make(2, 4);
    plateau.observe(10);  // 2 -> 4 = maximum
    // Equal rates count as stalls. Twelve of them pass the tenth, where a probe would go upwards,
    // yet the count stays at the maximum of 4.
    for (int i = 0; i < 12; ++i) plateau.observe(10);
    EXPECT_EQ(plateau.current, 4);
    EXPECT_EQ(plateau.stallCount, 12);

    auto probe = AdaptiveWorkerTuner::make(2, 20);
    probe.observe(10);  // -> 4
    // Nine stalls leave the count alone, so the next call is exactly the one that probes.
    for (int i = 0; i < 9; ++i) probe.observe(10);
    EXPECT_EQ(probe.current, 4);
    probe.observe(10);  // tenth stall probes upwards
    EXPECT_EQ(probe.current, 6);

    // With equal limits there is no room to move, whatever the rate.
    auto fixed = AdaptiveWorkerTuner::make(3, 3);
    fixed.observe(100);
    EXPECT_EQ(fixed.current, 3);
    auto ignored = AdaptiveWorkerTuner::make(2, 8);
    // Zero, negative, infinite and NaN rates must leave no trace. A NaN kept as baseline would
    // make later comparisons false.
    for (double x : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) ignored.observe(x);
    EXPECT_EQ(ignored.current, 2);
    EXPECT_EQ(ignored.baseline, 0);
}

namespace {

// Writes calls into a log that belongs to the test, because the manager takes ownership of the
// backend itself. The log must outlive the manager. Tokens count up from 1, so "end 1" names the
// first activity begun.
class RecordingBackend : public ActivityBackend {
public:
    std::vector<std::string>* log;
    explicit RecordingBackend(std::vector<std::string>* l) : log(l) {}
    std::uint64_t beginActivity(std::uint64_t options, const std::string& reason) override {
        log->push_back("begin " + std::to_string(options) + " " + reason);
        return ++next;
    }
    void endActivity(std::uint64_t token) override { log->push_back("end " + std::to_string(token)); }
    std::uint64_t next = 0;
};

// Lays out one supply as Linux does under its power_supply class: a folder per supply and a small
// text file per attribute, ending in a newline that the reader has to cope with.
void writeSupply(const std::filesystem::path& root, const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& values) {
    std::filesystem::create_directories(root / name);
    // The temporary stream closes at the end of the statement, so the value is on disk before the
    // next step reads it.
    for (const auto& [file, value] : values) std::ofstream(root / name / file) << value << "\n";
}

}  // namespace

TEST(WorkPowerManager, ReadsPowerSupplies) {
    auto root = pax::testing::makeScratchFolder("paxellon-power-");
    EXPECT_FALSE(providingPowerSourceType(root / "absent"));
    // An online mains supply decides the answer even with a battery present.
    writeSupply(root / "laptop", "AC", {{"type", "Mains"}, {"online", "1"}});
    writeSupply(root / "laptop", "BAT0", {{"type", "Battery"}, {"status", "Charging"}});
    EXPECT_EQ(providingPowerSourceType(root / "laptop"), "AC Power");
    writeSupply(root / "unplugged", "AC", {{"type", "Mains"}, {"online", "0"}});
    writeSupply(root / "unplugged", "BAT0", {{"type", "Battery"}, {"status", "Discharging"}});
    // A battery with scope Device belongs to a peripheral. Its "Full" status must not hide that
    // the machine itself is running on its discharging battery.
    writeSupply(root / "unplugged", "hid-mouse",
                {{"type", "Battery"}, {"scope", "Device"}, {"status", "Full"}});
    EXPECT_EQ(providingPowerSourceType(root / "unplugged"), "Battery Power");
    std::filesystem::remove_all(root);
}

TEST(WorkPowerManager, HoldsTheRightActivityForThePowerSource) {
    std::vector<std::string> log;
    std::optional<std::string> source = "AC Power";
    // The lambda captures source by reference, so assigning to it below changes what the manager
    // reads next. The log is declared first and therefore destroyed after the manager.
    WorkPowerManager manager(std::make_unique<RecordingBackend>(&log), [&] { return source; });
    manager.setWorking(true);
    EXPECT_EQ(log, (std::vector<std::string>{"begin 1048576 Indexing your library"}));
    EXPECT_TRUE(manager.timerActive());
    // A repeated call must not begin a second activity, which would need an end of its own.
    manager.setWorking(true);
    EXPECT_EQ(log.size(), 1u);

    source = "Battery Power";
    manager.reevaluate();  // what the 60-second tick does
    // The old activity ends before the new one begins, so the two are not held together.
    EXPECT_EQ(log, (std::vector<std::string>{"begin 1048576 Indexing your library", "end 1",
                                             "begin 255 Indexing your library"}));
    source.reset();  // unreadable counts as mains
    manager.reevaluate();
    EXPECT_EQ(manager.heldOptions(), WorkPowerManager::sleepBlockingOptions);

    manager.setWorking(false);
    EXPECT_FALSE(manager.holdsActivity());
    EXPECT_FALSE(manager.timerActive());
    // The two changes of source used up tokens 1 and 2, which leaves the third activity to be
    // ended here.
    EXPECT_EQ(log.back(), "end 3");
}

TEST(IdleGovernor, ThresholdsInputAndOverrides) {
    auto clock = std::chrono::steady_clock::now();
    bool active = true, lowPower = false;
    auto thermal = IdleGovernor::ThermalState::nominal;
    // Clock and states are read through references, so the test moves time by hand and needs no
    // waiting.
    IdleGovernor governor(
        {[&] { return clock; }, [&] { return active; }, [&] { return lowPower; }, [&] { return thermal; }});
    EXPECT_FALSE(governor.isIdle());
    // While the application is active, idleness starts at 180 seconds: 179 are too few, and one
    // more is enough.
    clock += std::chrono::seconds(179);
    EXPECT_FALSE(governor.isIdle());
    clock += std::chrono::seconds(1);
    EXPECT_TRUE(governor.isIdle());

    // Mouse movement does not count; a key press does.
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &move);
    EXPECT_TRUE(governor.isIdle());
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    // sendEvent delivers before it returns, so the next check already sees the input time set to
    // the current clock.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &key);
    EXPECT_FALSE(governor.isIdle());

    active = false;
    // An inactive application needs 60 seconds since the last input instead of 180.
    clock += std::chrono::seconds(59);
    EXPECT_FALSE(governor.isIdle());
    clock += std::chrono::seconds(1);
    EXPECT_TRUE(governor.isIdle());

    thermal = IdleGovernor::ThermalState::fair;
    EXPECT_TRUE(governor.isIdle());
    thermal = IdleGovernor::ThermalState::serious;
    EXPECT_FALSE(governor.isIdle());
    // Heat goes back to nominal first, so the last refusal can come from low power alone.
    thermal = IdleGovernor::ThermalState::nominal;
    lowPower = true;
    EXPECT_FALSE(governor.isIdle());
}
