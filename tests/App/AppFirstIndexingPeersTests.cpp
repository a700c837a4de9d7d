// The grid as a new user meets it after indexing a first folder of camera
// photos and a clip: the tour skipped, the folder added from the welcome, the
// files catalogued and shown while they are processed, then the grid read
// again once the run ends. The application's browse log tells whether the
// grid kept its place by a photo and where it settled; the library's index
// tells what it lists; a screenshot shows where the grid stands.

#include "support/Eventually.h"
#include "support/LibraryAppRun.h"
#include "support/TestSupport.h"

#include <QColor>
#include <QDate>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace pax::testing;

constexpr const char* browseLog = "paxellon.browse-performance: ";

// Photos unlike each other (no two stacked as duplicates): blocks of grey
// placed by a generator seeded with the index.
void writeDistinctPhoto(const fs::path& file, int index) {
    QImage image(320, 240, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(index) * 7919u + 17u);
    image.fill(QColor::fromHsv((index * 47) % 360, 120, 160));
    QPainter painter(&image);
    for (int block = 0; block < 14; ++block) {
        const int shade = random.bounded(256);
        painter.fillRect(random.bounded(300), random.bounded(220), 20 + random.bounded(140),
                         20 + random.bounded(100), QColor(shade, shade, shade));
    }
    painter.end();
    if (!image.save(QString::fromStdString(file.string()), "JPEG", 90))
        throw std::runtime_error("could not write " + file.string());
}

// A folder like the reporter's: real camera samples (a few with broken EXIF),
// photos with a camera and a capture date and a copy of each, photos without
// camera data (set aside by default), and a short H.264/AAC clip.
void writeCameraFolder(const fs::path& folder) {
    fs::create_directories(folder);
    for (const char* sub : {"Indexing/camera", "Indexing/invalid"})
        for (const auto& entry : fs::directory_iterator(fixturePath(sub)))
            fs::copy_file(entry.path(), folder / entry.path().filename());
    const auto arguments = folder.parent_path() / "exiftool-arguments.txt";
    {
        std::ofstream out(arguments);
        for (int i = 0; i < 37; ++i) {
            const auto file = folder / ("P" + std::to_string(1000 + i) + ".jpg");
            writeDistinctPhoto(file, i);
            // A date every 150 days from 1996 to 2010, out of step with the
            // file names: most older than the camera samples, some newer.
            const auto date = QDate(1996, 1, 1).addDays((i * 11) % 37 * 150);
            out << "-overwrite_original\n-Make=Testa\n-Model=Testa " << (i % 3 + 1) << "\n"
                << "-DateTimeOriginal=" << date.toString(QStringLiteral("yyyy:MM:dd")).toStdString()
                << " 10:00:00\n"
                << file.string() << "\n-execute\n";
        }
    }
    const std::string tag = "exiftool -q -q -@ '" + arguments.string() + "' > /dev/null";
    if (std::system(tag.c_str()) != 0) throw std::runtime_error("exiftool could not tag the photos");
    fs::remove(arguments);
    // A copy of each dated photo beside it, as a camera's card copied twice
    // leaves: the copies are listed while the files are processed, then
    // stacked with their originals, so the grid read after the run lists
    // about half as many items as the one before.
    for (int i = 0; i < 37; ++i)
        fs::copy_file(folder / ("P" + std::to_string(1000 + i) + ".jpg"),
                      folder / ("P" + std::to_string(1000 + i) + " copy.jpg"));
    for (int i = 0; i < 6; ++i) writeDistinctPhoto(folder / ("scan_" + std::to_string(i) + ".jpg"), 100 + i);
    const std::string clip =
        "ffmpeg -y -loglevel error -f lavfi -i testsrc=s=320x240:r=25:d=3 -f lavfi -i "
        "sine=frequency=440:duration=3 "
        "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" +
        (folder / "clip.mp4").string() + "'";
    if (std::system(clip.c_str()) != 0) throw std::runtime_error("ffmpeg could not write the clip");
}

std::vector<std::string> linesOf(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The index of the first line at or after `from` that starts with the browse
// log's `prefix`; lines.size() when none does.
std::size_t findLine(const std::vector<std::string>& lines, const std::string& prefix, std::size_t from = 0) {
    for (auto i = from; i < lines.size(); ++i)
        if (lines[i].starts_with(browseLog + prefix)) return i;
    return lines.size();
}

long long field(const std::string& line, const std::string& name) {
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(" " + name + "=(-?\\d+)"))) return -2;
    return std::stoll(match[1]);
}

// Where the scroll bar's handle lies along its track, as fractions of the
// track: the longest run of pixels down the track's middle brighter than the
// track itself.
std::pair<double, double> handleSpan(const QImage& shot, const QRect& track) {
    const int x = track.center().x();
    std::vector<int> light;
    for (int y = track.top(); y <= track.bottom(); ++y) light.push_back(qGray(shot.pixel(x, y)));
    const int trackLight = *std::min_element(light.begin(), light.end());
    int bestStart = 0, bestLength = 0;
    for (int i = 0; i < static_cast<int>(light.size());) {
        if (light[i] <= trackLight + 16) {
            ++i;
            continue;
        }
        int j = i;
        while (j < static_cast<int>(light.size()) && light[j] > trackLight + 16) ++j;
        if (j - i > bestLength) bestStart = i, bestLength = j - i;
        i = j;
    }
    const double height = track.height();
    return {bestStart / height, (bestStart + bestLength) / height};
}

void clickButton(const LibraryAppRun& run, const std::string& name) {
    const auto tree = run.waitFor([&](const AccessibleTree& now) {
        const auto* button = now.find("push button", name);
        return button && button->enabled && !button->extents.isEmpty();
    });
    clickAt(run.display(), tree.find("push button", name)->extents.center());
}

// The application as a new user starts it, with the browse log on, a window
// manager and a folder like the reporter's in the home; more to set in the
// settings file before it starts.
LibraryAppRun::Options newUserOptions(const std::vector<std::pair<QString, QString>>& settings = {}) {
    LibraryAppRun::Options options;
    options.newUser = true;
    options.windowManager = true;
    options.environment = {
        {QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("paxellon.browse-performance.debug=true")}};
    options.moreHome = [settings](const fs::path& home) {
        writeCameraFolder(home / "Pictures/Camera Samples");
        QSettings file(QString::fromStdString((home / ".config/Paxellon/Paxellon.ini").string()),
                       QSettings::IniFormat);
        for (const auto& [name, value] : settings) file.setValue(name, value);
    };
    return options;
}

// The tour skipped, the folder added from the welcome and indexed.
void indexTheFolderFromTheWelcome(const LibraryAppRun& run) {
    clickButton(run, "Skip");
    clickButton(run, "Add Your First Drive or Folder");
    run.chooseFolder(run.home() / "Pictures/Camera Samples", "Add");
    clickButton(run, "Add & Index");
}

// Where the browse log tells the first indexing went: the first committed
// read of the grid (the catalogued files, while they are processed), the
// read once the run ends with its position read (lines.size() when that read
// had no photo to keep its place by), and where the grid settled after it.
struct IndexingLines {
    std::vector<std::string> lines;
    std::size_t firstReload = 0, position = 0, runEnd = 0, settled = 0;
};

// The last line at or after `from` that starts with the browse log's `prefix`;
// lines.size() when none does.
std::size_t findLastLine(const std::vector<std::string>& lines, const std::string& prefix, std::size_t from) {
    auto last = lines.size();
    for (auto i = findLine(lines, prefix, from); i < lines.size(); i = findLine(lines, prefix, i + 1))
        last = i;
    return last;
}

// Whether the grid has settled for good after line `from`: a report came and
// no other for two seconds (the report right after a read may be followed
// by the scroll to its target and the report that scroll causes).
class SettledFor {
public:
    bool operator()(const std::vector<std::string>& lines, std::size_t from, std::size_t& settled) {
        settled = findLastLine(lines, "viewport settled index=", from);
        if (settled == lines.size()) return false;
        if (settled != last_) {
            last_ = settled;
            since_ = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since_ > std::chrono::seconds(2);
    }

private:
    std::size_t last_ = 0;
    std::chrono::steady_clock::time_point since_;
};

IndexingLines waitForTheGridAfterTheRun(LibraryAppRun& run) {
    IndexingLines found;
    SettledFor settledFor;
    const bool seen = eventually(
        [&] {
            auto& [lines, firstReload, position, runEnd, settled] = found;
            lines = linesOf(run.app().output());
            firstReload = findLine(lines, "reload request=");
            while (firstReload < lines.size() &&
                   lines[firstReload].find("outcome=committed") == std::string::npos)
                firstReload = findLine(lines, "reload request=", firstReload + 1);
            if (firstReload == lines.size()) return false;
            position = findLine(lines, "position query index=", firstReload);
            if (position < lines.size()) {
                runEnd = findLine(lines, "reload request=", position);
                return runEnd < lines.size() && settledFor(lines, runEnd, settled);
            }
            // A read after the run that kept no place reads no position: it is
            // the last read, committed, with none begun after it, once every
            // file is processed.
            runEnd = findLastLine(lines, "reload request=", firstReload + 1);
            return runEnd < lines.size() && lines[runEnd].find("outcome=committed") != std::string::npos &&
                   findLine(lines, "Browse Reload begin", runEnd) == lines.size() &&
                   settledFor(lines, runEnd, settled) &&
                   run.sql("SELECT count(*) FROM photo WHERE processingState < 4") ==
                       std::vector<std::string>{"0"};
        },
        std::chrono::seconds(180));
    if (!seen) throw std::runtime_error("the grid never settled after the run:\n" + run.app().output());
    return found;
}

// The grid's last layout for `items` photos before line `before`, as the log
// gave it: columns and the height of the whole grid; zeros when there is none.
std::pair<long long, long long> layoutFor(const std::vector<std::string>& lines, const std::string& items,
                                          std::size_t before) {
    std::pair<long long, long long> found{0, 0};
    for (auto i = findLine(lines, "layout prepared items=" + items + " "); i < before;
         i = findLine(lines, "layout prepared items=" + items + " ", i + 1))
        found = {field(lines[i], "columns"), field(lines[i], "content_height")};
    return found;
}

}  // namespace

// After the first indexing a grid the user left at its top opens at its top:
// the photo that sat at its centre while the files were processed (listed in
// the order they were catalogued) is no place of the user's. Fault caught: the
// read after the run kept that photo in view, and with the files in their new
// order the grid opened near its end.
TEST(AppFirstIndexingPeersTests, AfterTheFirstIndexingAGridLeftAtItsTopOpensAtItsTop) {
    LibraryAppRun run(newUserOptions());
    indexTheFolderFromTheWelcome(run);

    // The grid first shows the catalogued files while they are processed, then
    // is read again once the run ends, and settles.
    const auto [lines, firstReload, position, runEnd, settled] = waitForTheGridAfterTheRun(run);

    // Every file was catalogued and none finished when the grid was first
    // read: it listed them in the order they were catalogued.
    const auto files = run.sql("SELECT id FROM photo WHERE sourceRelativePath IS NULL ORDER BY id");
    ASSERT_EQ(field(lines[firstReload], "total"), static_cast<long long>(files.size())) << lines[firstReload];
    // The read after the run kept no photo in view: it read no position.
    EXPECT_EQ(position, lines.size()) << lines[position] << "\n" << run.app().output();
    const auto total =
        run.sql("SELECT count(*) FROM photo WHERE processingState = 4 AND isRepresentative = 1");
    ASSERT_EQ(total.size(), 1u);
    EXPECT_EQ(field(lines[runEnd], "total"), std::stoll(total.front())) << lines[runEnd];
    // The copies were stacked with their originals: the read after the run
    // lists fewer items than the one before it.
    EXPECT_LT(field(lines[runEnd], "total"), field(lines[firstReload], "total")) << lines[runEnd];

    // On screen: the scroll bar's handle stands at the top of its track.
    const auto tree =
        run.waitFor([](const AccessibleTree& now) { return now.find("scroll bar", "Media scroll bar"); });
    const auto window = run.geometry();
    const QRect track = tree.find("scroll bar", "Media scroll bar")->extents.translated(-window.topLeft());
    const auto shot = run.shot("after-first-indexing");
    ASSERT_TRUE(shot.rect().contains(track)) << tree.describe();
    const auto [top, bottom] = handleSpan(shot, track);
    ASSERT_GT(bottom - top, 0.05) << "no handle on the scroll bar";
    // The handle sits a pixel or two inside its track.
    EXPECT_LE(top * track.height(), 3.0)
        << "the grid does not stand at its top: its handle spans " << top << " … " << bottom << "\n"
        << lines[settled];
    EXPECT_EQ(run.stop(), 0) << run.app().output();
}

// At the window sizes users have, newest and oldest capture first, the grid
// the user left at its top opens after the first indexing at its top, its
// first row whole under the header, and the application started again on
// that library opens the grid at its top. Fault caught: the read after the
// run kept the photo that sat at the grid's centre while the files were
// processed in view, and the grid opened near its end with its first rows
// scrolled away.
TEST(AppFirstIndexingPeersTests, TheGridOpensOnWholeRowsAfterTheFirstIndexingAndOnTheNextStart) {
    struct Case {
        QSize screen;
        const char* sort;
    };
    for (const auto& [screen, sort] : {Case{{1280, 800}, "relevance"}, Case{{1920, 1080}, "captureOldest"}}) {
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + " " + sort);
        const auto home = makeScratchFolder("paxellon-opening-");
        const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removeHome(
            &home, [](const fs::path* folder) {
                std::error_code ignored;
                fs::remove_all(*folder, ignored);
            });
        auto options = newUserOptions({{QStringLiteral("browseSort"), QString::fromLatin1(sort)}});
        options.screen = screen;
        options.home = home;

        // Where the top of the part shown stands in the grid (0: the first
        // row whole below the inset), from a settled report (its centre) and
        // the view's height (its scroll bar's); and where the grid was laid
        // out for the photos listed.
        struct Shown {
            double top = 0, height = 0;
            long long items = 0, columns = 0, contentHeight = 0;
        };
        const auto shown = [](LibraryAppRun& run, const std::vector<std::string>& lines,
                              std::size_t settled) {
            const auto tree = run.waitFor(
                [](const AccessibleTree& now) { return now.find("scroll bar", "Media scroll bar"); });
            Shown now;
            now.height = tree.find("scroll bar", "Media scroll bar")->extents.height();
            now.top = static_cast<double>(field(lines[settled], "viewport_y")) - now.height / 2;
            std::size_t reload = settled;
            while (reload > 0 && (!lines[reload].starts_with(std::string(browseLog) + "reload request=") ||
                                  lines[reload].find("outcome=committed") == std::string::npos))
                --reload;
            now.items = field(lines[reload], "total");
            std::tie(now.columns, now.contentHeight) = layoutFor(lines, std::to_string(now.items), settled);
            return now;
        };

        {
            LibraryAppRun run(options);
            indexTheFolderFromTheWelcome(run);
            const auto [lines, firstReload, position, runEnd, settled] = waitForTheGridAfterTheRun(run);
            // The read after the run kept no photo in view: it read no position.
            EXPECT_EQ(position, lines.size()) << lines[position] << "\n" << run.app().output();
            const auto now = shown(run, lines, settled);
            ASSERT_GT(now.columns, 0) << "the grid was never laid out for " << now.items << " photos";
            // More rows than the view holds, so that the grid can stand anywhere.
            ASSERT_GT(static_cast<double>(now.contentHeight), now.height + 100);
            EXPECT_NEAR(now.top, 0, 1) << "the grid does not stand at its top\n" << lines[settled];
            EXPECT_EQ(run.stop(), 0) << run.app().output();
        }

        // Started again: the library as it was left, the grid at its top.
        options.moreHome = nullptr;
        LibraryAppRun again(options);
        std::vector<std::string> lines;
        std::size_t settled = 0;
        SettledFor settledFor;
        ASSERT_TRUE(eventually(
            [&] {
                lines = linesOf(again.app().output());
                auto reload = findLine(lines, "reload request=");
                while (reload < lines.size() && lines[reload].find("outcome=committed") == std::string::npos)
                    reload = findLine(lines, "reload request=", reload + 1);
                return reload < lines.size() && settledFor(lines, reload, settled);
            },
            std::chrono::seconds(120)))
            << again.app().output();
        const auto now = shown(again, lines, settled);
        ASSERT_GT(now.columns, 0) << "the grid was never laid out for " << now.items << " photos";
        ASSERT_GT(static_cast<double>(now.contentHeight), now.height + 100);
        EXPECT_NEAR(now.top, 0, 1) << "the grid does not open at its top\n" << lines[settled];
        EXPECT_EQ(again.stop(), 0) << again.app().output();
    }
}
