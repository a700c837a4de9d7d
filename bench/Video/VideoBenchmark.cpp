// Frame extraction of a 1080p clip beside the ffmpeg program grabbing the same
// times, and speech recognition of one WAV beside pocketsphinx_continuous,
// with the real-time factor of each. At the end, one line each says the ratio
// to the peer and its aim (at most the peer's time), with the machine's load,
// and a ratio that misses its aim says where the time goes.
//
// Sizes: PAXELLON_BENCH_CLIP_SECONDS (default 60; the aim was measured at 600)
// for the clip, PAXELLON_BENCH_SPEECH_REPEATS (default 2) for the spoken WAV.
// Inputs are made once under the build folder.

#include "Previews/TinyThumbnailEncoder.h"
#include "Video/AudioExtraction.h"
#include "Video/ProfessionalMediaTool.h"
#include "Video/Transcriber.h"
#include "Video/VideoFrames.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

using namespace pax;
namespace fs = std::filesystem;

namespace {

// Seconds per iteration of each benchmark that ran, by name.
std::map<std::string, double> measured;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Unset, zero, negative and non-numeric values all give the fallback, since atoi returns 0 for
// text without a leading number. Trailing text is ignored: "90s" gives 90.
int fromEnvironment(const char* name, int fallback) {
    if (const char* text = std::getenv(name)) {
        int n = std::atoi(text);
        if (n > 0) return n;
    }
    return fallback;
}

fs::path cache() {
    fs::path folder = PAXELLON_BENCH_CACHE;
    fs::create_directories(folder);
    return folder;
}

// Waits without a time limit and returns true only for a program that started, exited normally and
// returned 0. The arguments go as a list without a shell, so paths with spaces need no quoting.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The length is part of the file name, so another setting makes another clip instead of reusing
// the wrong one. With the default of 60 s at 30 frames a second the clip has 1800 frames, and -g
// 60 allows at most 60 frames, or 2 s, from one key frame to the next, which bounds how far a
// key-frame seek lands from the time asked for.
fs::path clip() {
    const int seconds = fromEnvironment("PAXELLON_BENCH_CLIP_SECONDS", 60);
    fs::path file = cache() / ("clip-1080p-" + std::to_string(seconds) + "s.mp4");
    // Only the name is checked, so a change to the arguments below takes effect once the cached
    // clip is deleted.
    if (!fs::exists(file))
        run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                       QString("testsrc2=size=1920x1080:rate=30:duration=%1").arg(seconds), "-c:v", "libx264",
                       "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p",
                       QString::fromStdString(file.string())});
    return file;
}

fs::path speech() {
    const int repeats = fromEnvironment("PAXELLON_BENCH_SPEECH_REPEATS", 2);
    fs::path file = cache() / ("speech-" + std::to_string(repeats) + ".wav");
    if (!fs::exists(file)) {
        std::string text;
        for (int i = 0; i < repeats; ++i)
            text += "I would like to go to the store today. Please call me when you get home. ";
        fs::path raw = cache() / "speech-raw.wav";
        run("espeak-ng", {"-v", "en-us+f2", "-s", "130", "-w", QString::fromStdString(raw.string()),
                          QString::fromStdString(text)});
        run("ffmpeg", {"-v", "error", "-y", "-i", QString::fromStdString(raw.string()), "-ar", "16000", "-ac",
                       "1", QString::fromStdString(file.string())});
    }
    return file;
}

// The csv format with p=0 leaves the bare number, and trimming drops its line end before the
// conversion. Output that is not a number gives 0.
double seconds(const fs::path& file) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                            QString::fromStdString(file.string())});
    probe.waitForFinished(-1);
    return probe.readAllStandardOutput().trimmed().toDouble();
}

// Shared by the benchmarks and the report, so the times the ffmpeg program grabs and the frame
// count printed at the end come from the same settings as the measured extraction.
VideoFrameExtractor extractor() {
    VideoFrameExtractor e;
    e.perClipTimeout = 3600;
    return e;
}

// The whole way in-process: open, key-frame seeks, scale, HEIC encode, score.
void BM_ExtractFrames(benchmark::State& state) {
    const fs::path file = clip();
    const VideoFrameExtractor e = extractor();
    double spent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(e.extractFromURL(file));
        spent += secondsSince(start);
    }
    state.counters["frames"] = static_cast<double>(e.sampleTimes(seconds(file)).size());
    measured["extract"] = spent / static_cast<double>(state.iterations());
}

// The same times, one ffmpeg program run each, as JPEG of the same size.
void BM_FfmpegProgramSameTimes(benchmark::State& state) {
    const fs::path file = clip();
    const VideoFrameExtractor e = extractor();
    // Worked out before the loop, so starting ffprobe is not charged to the grabs.
    const std::vector<double> times = e.sampleTimes(seconds(file));
    const fs::path out = cache() / "grab.jpg";
    double spent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The grabs run one after another, and each pays for a process start and for opening the
        // clip again; the sum over all times is one iteration.
        for (double t : times)
            run("ffmpeg", ProfessionalMediaTool::frameArguments(t, file.string(), 256, out.string()));
        spent += secondsSince(start);
    }
    measured["ffmpeg"] = spent / static_cast<double>(state.iterations());
}

// Where the time goes: the media-tool way (one run per batch of 8).
void BM_ExtractFramesWithMediaTool(benchmark::State& state) {
    const fs::path file = clip();
    const VideoFrameExtractor e = extractor();
    double spent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(e.extractWithMediaTool(file, {}));
        spent += secondsSince(start);
    }
    measured["mediaTool"] = spent / static_cast<double>(state.iterations());
}

// Where the time of one frame goes: its HEIC encode at the preview size.
void BM_EncodeFrameHEIC(benchmark::State& state) {
    PreviewImage image = PreviewImage::allocate(256, 144, PreviewPixelFormat::rgb8);
    // x counts bytes, not pixels: 256 pixels of 3 channels make 768 per row. The remainder keeps
    // values within 0 to 250; at x = 10, y = 2 it is 70 + 26 = 96. The pattern is fixed, so every
    // run encodes the same image.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width * 3; ++x)
            image.mutableRow(y)[x] = static_cast<std::uint8_t>((x * 7 + y * 13) % 251);
    double spent = 0;
    std::int64_t count = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(TinyThumbnailEncoder::encode(image, PreviewFileType::heic, 0.55));
        spent += secondsSince(start);
        ++count;
    }
    // This benchmark has no fixed iteration count, so the library may call the function several
    // times while finding one; each call overwrites the entry, and the report uses the last.
    measured["heic"] = spent / static_cast<double>(count);
}

void BM_Transcribe(benchmark::State& state) {
    const fs::path wav = speech();
    const double audio = seconds(wav);
    PocketsphinxTranscriber transcriber;
    double spent = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(transcriber.recognizeWav(wav, "en-US", {}));
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["realTimeFactor"] = spent / static_cast<double>(state.iterations()) / audio;
    // Unlike the frame entries this is a real-time factor, not seconds: 6 s spent over 2
    // iterations on 12 s of audio gives 6 / 2 / 12 = 0.25. Below 1 is faster than the speech
    // itself.
    measured["transcribe"] = spent / static_cast<double>(state.iterations()) / audio;
}

void BM_PocketsphinxContinuous(benchmark::State& state) {
    const fs::path wav = speech();
    const double audio = seconds(wav);
    double spent = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Each iteration is a new process, so its start and the loading of its model count in the
        // peer's time; its log is thrown away.
        run("pocketsphinx_continuous",
            {"-infile", QString::fromStdString(wav.string()), "-time", "yes", "-logfn", "/dev/null"});
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["realTimeFactor"] = spent / static_cast<double>(state.iterations()) / audio;
    measured["pocketsphinx"] = spent / static_cast<double>(state.iterations()) / audio;
}

void printRatios() {
    double load[3] = {};
    ::getloadavg(load, 3);
    // Tests with count, as operator[] would insert a zero for a missing name. A benchmark filter
    // can leave some entries out, and each report needs both of its sides.
    const auto has = [](const char* name) { return measured.count(name) != 0; };
    if (has("extract") && has("ffmpeg")) {
        const double ratio = measured["extract"] / measured["ffmpeg"];
        const auto frames = extractor().sampleTimes(seconds(clip())).size();
        std::printf(
            "frame extraction: %.0f ms for %zu frames, the ffmpeg program grabbing the same times %.0f ms; "
            "ratio %.2f of its time (aim <= 1); load %.2f %.2f %.2f\n",
            1000 * measured["extract"], frames, 1000 * measured["ffmpeg"], ratio, load[0], load[1], load[2]);
        // The encode share is an estimate: the mean time of the synthetic frame times the number
        // of frames, so 12 ms and 30 frames give 360 ms. The remark on the media-tool way is added
        // only when that benchmark ran too.
        if (ratio > 1 && has("heic"))
            std::printf(
                "  where the time goes: the HEIC encodes %.0f ms of it (%.1f ms a frame), the rest "
                "opening, seeking and decoding%s\n",
                1000 * measured["heic"] * static_cast<double>(frames), 1000 * measured["heic"],
                has("mediaTool")
                    ? (measured["mediaTool"] < measured["extract"] ? "; the media-tool way would be faster"
                                                                   : "; the media-tool way is slower still")
                    : "");
    }
    if (has("transcribe") && has("pocketsphinx")) {
        // Both factors were divided by the same audio length, which cancels out, so this is also
        // the ratio of the times: 0.30 against 0.24 gives 1.25.
        const double ratio = measured["transcribe"] / measured["pocketsphinx"];
        std::printf(
            "transcription: real-time factor %.3f, pocketsphinx_continuous on the same audio %.3f; ratio "
            "%.2f "
            "of its time (aim <= 1); load %.2f %.2f %.2f\n",
            measured["transcribe"], measured["pocketsphinx"], ratio, load[0], load[1], load[2]);
        if (ratio > 1)
            std::printf(
                "  where the time goes: %.3f of the audio's length more than the peer, which runs "
                "the same library and model; so in setting up the recogniser and reading the WAV\n",
                measured["transcribe"] - measured["pocketsphinx"]);
    }
}

}  // namespace

// The fixed count makes the library run the function once with 3 iterations instead of searching
// for a count, which matters as one iteration covers a whole clip.
BENCHMARK(BM_ExtractFrames)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegProgramSameTimes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExtractFramesWithMediaTool)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EncodeFrameHEIC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transcribe)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PocketsphinxContinuous)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printRatios();
    benchmark::Shutdown();
    return 0;
}
