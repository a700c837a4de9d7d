// The library grid of the real application over a library of thousands of
// photos, as outside programs meet it: a screen reader reads the tiles' names
// through AT-SPI, xdotool scrolls the grid through the X server, and the
// application's own log lines, stamped with the monotonic clock, tell when the
// grid saw each scroll, when it settled, which pages it holds and when it
// began decoding sharper tiles.

#include "AppLog.h"

#include "support/Eventually.h"
#include "support/LibraryAppRun.h"

#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace pax::testing;

// 22 pages of 250 rows.
constexpr int photoCount = 5500;
constexpr const char* browseLog = "paxellon.browse-performance";

// The number after "name=" in a log line.
long long field(const std::string& text, const std::string& name) {
    const auto at = text.find(" " + name + "=");
    if (at == std::string::npos) return -1;
    return std::stoll(text.substr(at + name.size() + 2));
}

// The showing tiles read aloud, in reading order: each file's name without what
// else is said of the tile (", part of a stack").
std::vector<std::string> tileNames(const AccessibleTree& tree) {
    std::vector<std::string> names = tree.tilesInReadingOrder();
    for (auto& name : names) name = name.substr(0, name.find(','));
    return names;
}

std::string photoName(long long index) {
    return "IMG_" + std::to_string(1001 + index) + ".jpg";
}

LibraryAppRun::Options gridOptions() {
    LibraryAppRun::Options options;
    options.library.archives = {{"Trips", "Photos/Trips", photoCount}};
    // No embedding run after the previews, which would hold the photos back from sharper tiles.
    options.library.withModel = false;
    options.keepPhotosWithoutCamera = true;
    options.environment = stampedLog({browseLog});
    options.moreHome = [](const fs::path& home) {
        QSettings settings(QString::fromStdString((home / ".config/Paxellon/Paxellon.ini").string()),
                           QSettings::IniFormat);
        // Alike as they are, grouped they would make a few stacks instead of 22 pages.
        settings.setValue(QStringLiteral("burstStacking"), false);
        // By name: the order stays when the library reads the files' dates again.
        settings.setValue(QStringLiteral("browseSort"), QStringLiteral("nameAZ"));
        // The smallest tiles: more photos show and pass per notch of the wheel.
        settings.setValue(QStringLiteral("browseTileSize"), 130);
    };
    return options;
}

// The first line of the category after `after` that starts with the prefix,
// waited for.
std::optional<LogLine> waitForLine(LibraryAppRun& run, const std::string& prefix, double after,
                                   std::chrono::milliseconds limit = std::chrono::seconds(60),
                                   const std::string& category = browseLog) {
    std::optional<LogLine> seen;
    eventually(
        [&] {
            const auto found = linesStarting(logLines(run.app().output(), category), prefix, after);
            if (!found.empty()) seen = found.front();
            return seen.has_value();
        },
        limit);
    return seen;
}

}  // namespace

// Scrolled in bursts of scroll bar jumps and wheel notches: each burst settles
// once, sharper tiles are decoded again after each one but never begun within
// 0.45 s of the last scroll the grid saw, and
// the grid holds no more pages than the visible ones and the 17 around the
// last one read; five wheel bursts with pauses between settle five times,
// and a sharper tile opens its original once. Faults caught: names the screen
// reader cannot read or in the wrong order, a report per scroll event instead
// of per burst, a wheel that glides on through its pauses, decodes started
// while scrolling, decodes that stop coming (tiles left placeholders), pages
// never let go, originals opened again and again by one decode.
TEST(AppBrowsePeersTests, TheGridReadsAloudAndScrollsInSettledBurstsWithBoundedPages) {
    LibraryAppRun run(gridOptions());
    const auto display = run.display();

    // The library makes the photos' previews first; only finished photos get
    // sharper tiles, and the grid reloads when the run ends. The archive is
    // opened after that reload: a grid shown during the run keeps its place
    // on the photo it was showing, which the run may have moved anywhere.
    const auto indexed =
        waitForLine(run, "stack grouping elapsed_ms", 0, std::chrono::seconds(240), "paxellon.indexing");
    ASSERT_TRUE(indexed) << run.app().output();
    ASSERT_TRUE(waitForLine(run, "reload request=", indexed->time)) << run.app().output();
    run.selectRow("Trips");

    // By name: the first photo first, and the rows read on in order.
    const auto top = run.waitFor([](const AccessibleTree& tree) {
        const auto names = tileNames(tree);
        return names.size() >= 8 && names.front() == photoName(0);
    });
    const auto names = tileNames(top);
    for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(names[i], photoName(long(i))) << top.describe();
    const auto* bar = top.find("scroll bar", "Media scroll bar");
    ASSERT_NE(bar, nullptr) << top.describe();
    const QRect track = bar->extents;
    ASSERT_GT(track.height(), 300) << top.describe();

    // Still: the first tiles are decoded sharper.
    ASSERT_TRUE(waitForLine(run, "Grid Quality Decode begin", 0)) << run.app().output();

    // A burst is one xdotool run; its start on the test's clock only tells the
    // application's lines of one burst from the next: nothing of a burst can
    // reach the application before it starts, and the next starts only once
    // the application has been still long enough to decode again.
    std::vector<double> burstStarts;
    const auto burst = [&](const QStringList& commands) {
        const double started = monotonicSeconds();
        burstStarts.push_back(started);
        const auto result = runTool(QStringLiteral("xdotool"), commands, display);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        ASSERT_TRUE(waitForLine(run, "viewport settled ", started)) << run.app().output();
        // Still again: sharper tiles come once more, after the last scroll the
        // grid saw and after the tool is done.
        const double ended = monotonicSeconds();
        bool again = false;
        eventually(
            [&] {
                const auto lines = logLines(run.app().output(), browseLog);
                const auto scrolls = linesStarting(lines, "grid scroll ", started);
                const double after = std::max(ended, scrolls.empty() ? 0.0 : scrolls.back().time);
                again = !linesStarting(lines, "Grid Quality Decode begin", after).empty();
                return again;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(again) << run.app().output();
    };

    // Down a page at a time: each burst (one xdotool run) clicks the scroll
    // bar's track near the start of the next page, which jumps the grid there,
    // then turns the wheel over the tiles 40 notches 2 ms apart; until more
    // than 20 pages have passed. Then up once with the wheel alone.
    const auto first = std::find_if(top.nodes.begin(), top.nodes.end(), [](const AccessibleNode& node) {
        return node.showing && node.role == "push button" && node.name.starts_with(photoName(0));
    });
    ASSERT_NE(first, top.nodes.end());
    const QPoint overTiles(first->extents.center().x(), track.center().y());
    const auto wheel = [&](const char* button) {
        return QStringList{QStringLiteral("mousemove"), QString::number(overTiles.x()),
                           QString::number(overTiles.y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                           QStringLiteral("40"), QStringLiteral("--delay"), QStringLiteral("2"),
                           QString::fromLatin1(button)};
    };
    long long reached = 0;
    for (int page = 1; page <= 21; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const double start = (page * 250 + 50) / double(photoCount);
        const QPoint onTrack(track.center().x(), track.top() + int(std::lround(start * track.height())));
        burst(QStringList{QStringLiteral("mousemove"), QString::number(onTrack.x()), QString::number(onTrack.y()),
                          QStringLiteral("click"), QStringLiteral("1")} +
              wheel("5"));
        if (HasFatalFailure()) return;
        const auto settled =
            linesStarting(logLines(run.app().output(), browseLog), "viewport settled ", burstStarts.back());
        ASSERT_FALSE(settled.empty());
        // Jumped, then on with the wheel by less than a page.
        reached = field(settled.back().text, "index");
        ASSERT_GE(reached, page * 250 - 50) << settled.back().text;
        ASSERT_LT(reached, page * 250 + 300) << settled.back().text;
    }
    burst(wheel("4"));
    if (HasFatalFailure()) return;

    // The screen reader reads the tiles at the place the grid settled on.
    const auto lines = logLines(run.app().output(), browseLog);
    const auto last = linesStarting(lines, "viewport settled ", burstStarts.back());
    ASSERT_FALSE(last.empty());
    const auto centre = field(last.back().text, "index");
    ASSERT_GT(centre, 250);
    EXPECT_LT(centre, reached) << "the wheel did not move the grid up";
    const auto inOrder = [](const std::vector<std::string>& shown) {
        for (std::size_t i = 1; i < shown.size(); ++i)
            if (std::stoi(shown[i].substr(4)) != std::stoi(shown[i - 1].substr(4)) + 1) return false;
        return true;
    };
    const auto there = run.waitFor([&](const AccessibleTree& tree) {
        const auto shown = tileNames(tree);
        return std::find(shown.begin(), shown.end(), photoName(centre)) != shown.end() && inOrder(shown);
    });
    EXPECT_GE(tileNames(there).size(), 8u) << there.describe();

    // Read in the log's order, all on the application's clock, stamped to the
    // millisecond: the scrolls the grid saw, its settled reports and the
    // sharper decodes begun, all three written on its main thread.
    constexpr double stamp = 0.002;
    struct Seen {
        std::size_t scrolls = 0;
        std::size_t pauses = 0;       // surely long enough for a report between
        std::size_t maybePauses = 0;  // perhaps long enough
        std::size_t reports = 0;
    };
    std::vector<Seen> seen(burstStarts.size());
    std::optional<double> lastScroll;
    std::size_t decodes = 0;
    for (const auto& line : lines) {
        const auto after = std::upper_bound(burstStarts.begin(), burstStarts.end(), line.time);
        Seen* burstSeen = after == burstStarts.begin() ? nullptr : &seen[after - burstStarts.begin() - 1];
        if (line.text.starts_with("grid scroll ")) {
            // Scrolls before the first burst (the grid placing its top) count for none.
            if (burstSeen && burstSeen->scrolls++ > 0) {
                burstSeen->pauses += line.time - *lastScroll > 0.25;
                burstSeen->maybePauses += line.time - *lastScroll >= 0.09 - stamp;
            }
            lastScroll = line.time;
        } else if (line.text.starts_with("viewport settled ") && burstSeen) {
            ++burstSeen->reports;
            // At most two pages are visible: fewer than 250 cells show.
            EXPECT_LT(field(line.text, "visible_cells"), 250) << line.text;
            // Never while the grid scrolls faster than one event per 90 ms.
            ASSERT_GT(burstSeen->scrolls, 0u) << line.text << " before the burst's first scroll";
            EXPECT_GE(line.time - *lastScroll, 0.09 - stamp)
                << line.text << " at " << line.time << ", last scroll at " << *lastScroll;
        } else if (line.text.starts_with("Grid Quality Decode begin")) {
            ++decodes;
            // Not while the grid scrolls, nor within 0.45 s of the last scroll it saw.
            if (lastScroll) {
                EXPECT_GE(line.time - *lastScroll, 0.45 - stamp)
                    << line.text << " at " << line.time << ", last scroll at " << *lastScroll;
            }
        }
    }
    EXPECT_GT(decodes, burstStarts.size());
    // One settled report per burst, more only where the grid saw the wheel
    // pause for longer than the report's 90 ms.
    for (std::size_t k = 0; k < seen.size(); ++k) {
        EXPECT_GT(seen[k].scrolls, 0u) << "burst " << k << ": the grid saw no scroll";
        EXPECT_GE(seen[k].reports, 1u) << "burst " << k;
        EXPECT_LE(seen[k].reports, 1 + seen[k].maybePauses) << "burst " << k;
    }

    // Pages: many were read on the way down, few were held at once.
    std::set<long long> read;
    long long mostHeld = 0;
    for (const auto& page : linesStarting(lines, "page hydrate page=")) {
        read.insert(field(page.text, "page"));
        mostHeld = std::max(mostHeld, field(page.text, "resident_pages"));
    }
    EXPECT_GT(read.size(), 19u);
    EXPECT_LE(mostHeld, 2 + 17);

    // Five bursts of 30 notches up, each sent once the grid has reported
    // itself still after the last scroll it saw of the one before, and begun
    // with a pause of a second: each burst settles once, in the pause after
    // it. A wheel that glides on as a flick never settles between them.
    const auto scrollsSince = [&](double after) {
        return linesStarting(logLines(run.app().output(), browseLog), "grid scroll ", after);
    };
    constexpr int pause = 1;
    const double fiveStarted = monotonicSeconds();
    std::vector<double> sentAt;
    for (int k = 0; k < 5; ++k) {
        QStringList notches{QStringLiteral("mousemove"), QString::number(overTiles.x()),
                            QString::number(overTiles.y())};
        if (k > 0) notches << QStringLiteral("sleep") << QString::number(pause);
        notches << QStringLiteral("click") << QStringLiteral("--repeat") << QStringLiteral("30")
                << QStringLiteral("--delay") << QStringLiteral("2") << QStringLiteral("4");
        sentAt.push_back(monotonicSeconds());
        const auto sent = runTool(QStringLiteral("xdotool"), notches, display);
        ASSERT_EQ(sent.exitCode, 0) << sent.output;
        const double ended = monotonicSeconds();
        ASSERT_TRUE(eventually(
            [&] {
                const auto lines = logLines(run.app().output(), browseLog);
                const auto scrolls = linesStarting(lines, "grid scroll ", sentAt.back());
                return !scrolls.empty() &&
                       !linesStarting(lines, "viewport settled ", std::max(ended, scrolls.back().time)).empty();
            },
            std::chrono::seconds(60)))
            << "burst " << k << "\n" << run.app().output();
    }
    ASSERT_TRUE(waitForLine(run, "Grid Quality Decode begin", scrollsSince(fiveStarted).back().time))
        << run.app().output();
    {
        const auto after = logLines(run.app().output(), browseLog);
        const auto reports = linesStarting(after, "viewport settled ", fiveStarted);
        const double now = monotonicSeconds();
        // A burst's scrolls came after its run started and before the next
        // run's notches could, which follow that run's pause. Input may reach
        // the grid after xdotool has ended, so a burst's last notches may
        // still come after the next run started.
        const auto firstNotch = [&](std::size_t k) { return k == 0 ? sentAt[0] : sentAt[k] + pause; };
        for (std::size_t k = 0; k < sentAt.size(); ++k) {
            const double next = k + 1 < sentAt.size() ? firstNotch(k + 1) : now;
            std::vector<LogLine> scrolls;
            for (const auto& scroll : linesStarting(after, "grid scroll ", firstNotch(k)))
                if (scroll.time < next) scrolls.push_back(scroll);
            ASSERT_FALSE(scrolls.empty()) << "burst " << k << "\n" << run.app().output();
            // Up to the next burst's first scroll.
            double until = now;
            if (k + 1 < sentAt.size()) {
                const auto later = linesStarting(after, "grid scroll ", next);
                ASSERT_FALSE(later.empty()) << "burst " << k + 1 << "\n" << run.app().output();
                until = later.front().time;
            }
            const auto settledAfter = std::count_if(reports.begin(), reports.end(), [&](const LogLine& line) {
                return line.time > scrolls.back().time && line.time < until;
            });
            EXPECT_EQ(settledAfter, 1) << "burst " << k << " sent at " << sentAt[k] << ", its last scroll at "
                                       << scrolls.back().time << ", the next scroll at " << until << "\n"
                                       << run.app().output();
        }
    }

    // Once every decode begun has ended and none began for two seconds: the
    // decodes begun since `after`, by photo.
    const auto decodesDone = [&](double after, std::map<long long, int>& begunSince) {
        return eventually(
            [&] {
                const auto lines = logLines(run.app().output(), browseLog);
                const auto begun = linesStarting(lines, "Grid Quality Decode begin");
                const auto ended = linesStarting(lines, "Grid Quality Decode end");
                if (begun.size() != ended.size() || (!begun.empty() && monotonicSeconds() - begun.back().time < 2))
                    return false;
                begunSince.clear();
                for (const auto& line : linesStarting(begun, "Grid Quality Decode begin", after))
                    ++begunSince[field(line.text, "photo_id")];
                return true;
            },
            std::chrono::seconds(60));
    };
    std::map<long long, int> before;
    ASSERT_TRUE(decodesDone(0, before)) << run.app().output();
    // One open of its original per sharper tile: strace follows every thread
    // of the application while one more burst settles and its tiles are
    // decoded sharper. The burst jumps by the scroll bar to the place farthest
    // from every place the grid settled on so far, whose tiles were never made
    // sharper. (A wheel burst goes as far as the notches glide, less on a busy
    // machine, and could settle on tiles already sharp, kept in the cache, so
    // that no decode began.)
    std::vector<long long> settledAt{0};
    for (const auto& line : linesStarting(logLines(run.app().output(), browseLog), "viewport settled "))
        settledAt.push_back(field(line.text, "index"));
    long long fresh = 0;
    long long farthest = -1;
    for (long long candidate = 0; candidate < photoCount; candidate += 25) {
        long long nearest = photoCount;
        for (const long long at : settledAt) nearest = std::min(nearest, std::llabs(candidate - at));
        if (nearest > farthest) {
            farthest = nearest;
            fresh = candidate;
        }
    }
    ASSERT_GE(farthest, 100) << "every place of the grid lies near one it settled on";
    const QPoint onFreshPlace(track.center().x(),
                              track.top() + int(std::lround(double(fresh) / photoCount * track.height())));
    const fs::path traced = run.home() / "opens.strace";
    QProcess strace;
    strace.setProcessChannelMode(QProcess::MergedChannels);
    strace.start(QStringLiteral("strace"),
                 {QStringLiteral("-f"), QStringLiteral("-e"), QStringLiteral("trace=open,openat,openat2"),
                  QStringLiteral("-o"), QString::fromStdString(traced.string()), QStringLiteral("-p"),
                  QString::number(run.app().processId())});
    ASSERT_TRUE(strace.waitForStarted()) << strace.errorString().toStdString();
    // strace says on its error output once it holds each thread.
    QByteArray said;
    ASSERT_TRUE(eventually(
        [&] {
            said += strace.readAllStandardOutput();
            return said.contains("attached");
        },
        std::chrono::seconds(20)))
        << said.toStdString();
    const double tracedFrom = monotonicSeconds();
    const auto jump =
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(onFreshPlace.x()),
                 QString::number(onFreshPlace.y()), QStringLiteral("click"), QStringLiteral("1")},
                display);
    ASSERT_EQ(jump.exitCode, 0) << jump.output;
    ASSERT_TRUE(waitForLine(run, "Grid Quality Decode begin", tracedFrom)) << run.app().output();
    std::map<long long, int> decoded;
    ASSERT_TRUE(decodesDone(tracedFrom, decoded)) << run.app().output();
    ASSERT_FALSE(decoded.empty()) << run.app().output();
    strace.terminate();
    ASSERT_TRUE(strace.waitForFinished(20000));
    // Counted again once strace has let go: a decode begun since is logged
    // before its original is opened, so every open traced has its decode here.
    decoded.clear();
    for (const auto& line :
         linesStarting(logLines(run.app().output(), browseLog), "Grid Quality Decode begin", tracedFrom))
        ++decoded[field(line.text, "photo_id")];

    std::map<std::string, int> decodesOfFile;
    for (const auto& row : run.sql("SELECT id || '|' || fileName FROM photo")) {
        const auto bar = row.find('|');
        const auto found = decoded.find(std::stoll(row.substr(0, bar)));
        if (found != decoded.end()) decodesOfFile[row.substr(bar + 1)] = found->second;
    }
    std::map<std::string, int> opensOfFile;
    std::ifstream traceFile(traced);
    const std::regex opened(R"re(open(?:at2?)?\((?:AT_FDCWD, )?"[^"]*/(IMG_\d+\.jpg)", [^)]*\) = \d+)re");
    for (std::string line; std::getline(traceFile, line);) {
        std::smatch match;
        if (std::regex_search(line, match, opened)) ++opensOfFile[match[1]];
    }
    ASSERT_FALSE(opensOfFile.empty()) << "strace saw no original opened for " << decoded.size() << " decodes";
    for (const auto& [file, opens] : opensOfFile)
        EXPECT_LE(opens, decodesOfFile[file]) << file << " opened " << opens << " times";

    EXPECT_EQ(run.stop(), 0) << run.app().output();
}
