/*
 * Makes and inspects media by running command-line tools through runTool, and reads and writes raw
 * files directly. A tool that fails marks the test as failed but does not stop it, so callers
 * carry on with an empty string.
 */
#include "MediaFixtures.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace pax::testing {

std::string runTool(const std::string& program, const std::vector<std::string>& arguments) {
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    QProcess process;
    process.start(QString::fromStdString(program), list);
    // Allows ten seconds to start and two minutes to finish.
    if (!process.waitForStarted(10'000) || !process.waitForFinished(120'000)) {
        ADD_FAILURE() << program << " did not run";
        return {};
    }
    // The exit code means something only after a normal exit, so a crash is checked first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput().toStdString();
}

void makeClip(const std::filesystem::path& file, const std::string& videoCodec, const std::string& audioCodec,
              const std::vector<std::string>& extra) {
    // ffmpeg applies options to the next file named, so both inputs come first and the codec
    // options follow, just ahead of the output path. "-y" overwrites an existing file instead of
    // asking.
    std::vector<std::string> arguments{
        "-hide_banner", "-loglevel", "error", "-y",
        "-f",           "lavfi",     "-i",    "testsrc=size=320x240:rate=25:duration=2"};
    if (!audioCodec.empty()) {
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"});
        arguments.insert(arguments.end(), {"-c:a", audioCodec});
    }
    // The pixel format is forced because the test picture is RGB, and an encoder could otherwise
    // choose a format without 4:2:0 subsampling.
    arguments.insert(arguments.end(), {"-c:v", videoCodec, "-pix_fmt", "yuv420p"});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(file.string());
    runTool("ffmpeg", arguments);
}

std::string probeField(const std::filesystem::path& file, const std::string& stream,
                       const std::string& field) {
    auto text =
        runTool("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "stream=" + field,
                            "-of", "default=noprint_wrappers=1:nokey=1", file.string()});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

void writePPM(const std::filesystem::path& file, int width, int height) {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Red grows with x and green with y; at width 320 the last column gives 319 * 255 /
            // 320 = 254. Blue wraps, so x + y = 300 gives 44.
            const char pixel[3] = {static_cast<char>(x * 255 / width), static_cast<char>(y * 255 / height),
                                   static_cast<char>((x + y) % 256)};
            out.write(pixel, 3);
        }
}

std::vector<std::uint8_t> readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The braces pick the iterator-range constructor, as stream iterators cannot convert to bytes.
    // A file that cannot be opened reads as empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace pax::testing
