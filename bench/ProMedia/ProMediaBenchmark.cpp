// Playback copies: makePlaybackProxy of a 1080p clip beside the ffmpeg program
// with the same arguments (aim: ours at least 0.97 of its speed), and the RAW
// transcode of a 1080p test clip beside ffmpeg encoding the same BGRA frames
// and WAV with the same settings (aim: 0.9), with where the time goes.
//
// At the end, one line for each says the speed ratio to the peer and its aim,
// with the machine's load, and one that misses its aim says where the time goes.
//
// Sizes: PAXELLON_BENCH_CLIP_SECONDS (default 4; the aims were set at 60).
// Inputs are made once under the build folder.

#include "ProMedia/BRAWPlaybackTranscoder.h"
#include "ProMedia/ProMediaTool.h"

#include "QXBRAWBridge.h"
#include "SyntheticClip.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

using namespace pax;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per iteration of each benchmark that ran, and of their parts, by name.
std::map<std::string, double> measured;

// Takes its start from steady_clock, so a change of the system's wall clock during a run can't
// bend the figure.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// atoi gives 0 for text that isn't a number, so unset, "abc", "0" and "-5" all end at the default
// of 4, while "60" gives 60.
int clipSeconds() {
    if (const char* text = std::getenv("PAXELLON_BENCH_CLIP_SECONDS"))
        if (int n = std::atoi(text); n > 0) return n;
    return 4;
}

// Callers can build a path on the result at once: create_directories makes missing parents, leaves
// an existing folder as it is and throws when it can't make one.
fs::path cache() {
    fs::path folder = PAXELLON_BENCH_CACHE;
    fs::create_directories(folder);
    return folder;
}

// Blocks until the program ends; -1 turns off QProcess's usual 30-second limit, which a long
// encode could pass. A program that can't be started gives false too. The exit status is checked
// before the code because the code means nothing after a crash.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// A 1080p H.264 clip with sound, made once by ffmpeg.
fs::path sourceClip() {
    // The length is part of the name, so a run with another PAXELLON_BENCH_CLIP_SECONDS gets a
    // clip of its own: source-4.mp4 and source-60.mp4 lie side by side.
    const fs::path clip = cache() / ("source-" + std::to_string(clipSeconds()) + ".mp4");
    if (!fs::exists(clip))
        run(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
             QStringLiteral("-i"),
             QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=%1").arg(clipSeconds()),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("sine=frequency=440:duration=%1").arg(clipSeconds()), QStringLiteral("-c:v"),
             QStringLiteral("libx264"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-y"),
             q(clip)});
    return clip;
}

// Keeps two sums by hand, the whole copy and a lone probe of the same source, because the
// library's own timer can't split them. printRatios later subtracts one from the other.
void BM_MakePlaybackProxy(benchmark::State& state) {
    const fs::path clip = sourceClip(), output = cache() / "proxy.mp4";
    double spent = 0, probing = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        ProfessionalMediaTool::makePlaybackProxy(clip, output, 3600);
        spent += secondsSince(start);
        // Where the time goes: the probe of the source, alone.
        state.PauseTiming();
        // The clock is started afresh, so this extra probe goes into probing and not into spent;
        // the pause keeps it out of the library's figure as well.
        start = Clock::now();
        benchmark::DoNotOptimize(
            ProfessionalMediaTool::probe(clip, 30, ProfessionalMediaTool::Priority::interactive));
        probing += secondsSince(start);
        state.ResumeTiming();
    }
    // The means are taken after the loop, when the iteration count is complete. A repeated run of
    // the benchmark overwrites the entry, so the last one is what printRatios sees.
    measured["proxy"] = spent / static_cast<double>(state.iterations());
    measured["proxyProbe"] = probing / static_cast<double>(state.iterations());
}

void BM_FfmpegProgramSameArguments(benchmark::State& state) {
    const fs::path clip = sourceClip(), output = cache() / "proxy-ffmpeg.mp4";
    // The arguments come from the tool itself, so the peer follows a change to them without an
    // edit here. They are built before the loop and cost the peer no measured time.
    const QStringList arguments =
        ProfessionalMediaTool::playbackProxyArguments(clip.string(), output.string(), 30, true);
    double spent = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        run(QStringLiteral("ffmpeg"), arguments);
        spent += secondsSince(start);
    }
    measured["proxyPeer"] = spent / static_cast<double>(state.iterations());
}

// The test decoder, installed for this process, and a 1080p clip of it.
fs::path rawClip() {
    // The static initialiser runs once per process, whichever RAW benchmark calls first; later
    // calls just return the path. It also registers the plugin folder, so call this before using
    // the qxbraw reader or bridge, even where the path alone seems to be needed.
    static const fs::path clip = [] {
        const fs::path plugins = cache() / "plugins";
        fs::create_directories(plugins);
        ::chmod(plugins.c_str(), 0755);
        const fs::path plugin = plugins / qxbraw::QXBRAWPlugin::fileName;
        // Overwriting replaces a plugin left by an earlier run, so a rebuilt test decoder is the
        // one that gets loaded.
        fs::copy_file(PAXELLON_TEST_BRAW_PLUGIN, plugin, fs::copy_options::overwrite_existing);
        ::chmod(plugin.c_str(), 0755);
        qxbraw::QXBRAWPlugin::setSearchFolders({plugins});
        pxbtest::ClipSpec spec;
        spec.width = 1920;
        spec.height = 1080;
        spec.frameRate = 24;
        // Frames and samples both scale with clipSeconds(), which keeps picture and sound the same
        // length: at 4 seconds, 96 frames and 192,000 samples.
        spec.frameCount = 24 * static_cast<std::uint64_t>(clipSeconds());
        spec.sampleRate = 48000;
        spec.sampleCount = 48000 * static_cast<std::uint64_t>(clipSeconds());
        const fs::path file = cache() / "clip.braw";
        pxbtest::writeClip(file, spec);
        return file;
    }();
    return clip;
}

// Times the parts of a transcode from outside by wrapping the two callables of the decoding,
// openFrames and extractAudio, before the transcoder is built from it. The sums are locals
// declared ahead of the transcoder, so they outlive it and the references the wrappers hold stay
// valid.
void BM_TranscodeRawClip(benchmark::State& state) {
    const fs::path clip = rawClip(), output = cache() / "raw-copy.mp4";
    // Where the time goes: the decoder's rendering and sound beside the whole.
    double renderSeconds = 0, audioSeconds = 0;
    BRAWPlaybackDecoding timed = BRAWPlaybackTranscoder::bridgeDecoding();
    // Passes every call on to the real source and adds up the time spent in renderFrame alone. A
    // new virtual method on the base needs a forward here as well, or the transcoder would not
    // reach the real source's version.
    struct TimedSource : BRAWPlaybackFrameSource {
        std::unique_ptr<BRAWPlaybackFrameSource> inner;
        // Points at the benchmark's sum and doesn't own it; several sources opened over the
        // iterations add to the same number.
        double* seconds;
        double frameRate() const override { return inner->frameRate(); }
        std::int64_t frameCount() const override { return inner->frameCount(); }
        std::int64_t outputWidth() const override { return inner->outputWidth(); }
        std::int64_t outputHeight() const override { return inner->outputHeight(); }
        void renderFrame(std::int64_t frame, qxbraw::QXPixelBuffer& buffer) override {
            const auto start = Clock::now();
            inner->renderFrame(frame, buffer);
            *seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
    };
    // The original callable is copied out first and captured by value. Calling timed.openFrames
    // from inside its replacement would call the wrapper again without end.
    auto open = timed.openFrames;
    timed.openFrames = [open, &renderSeconds](const fs::path& source, std::int64_t bound) {
        auto source_ = std::make_unique<TimedSource>();
        // Opening the real source is not timed on its own, so its cost ends up in encode_s.
        source_->inner = open(source, bound);
        source_->seconds = &renderSeconds;
        return std::unique_ptr<BRAWPlaybackFrameSource>(std::move(source_));
    };
    auto audio = timed.extractAudio;
    timed.extractAudio = [audio, &audioSeconds](const fs::path& source, const fs::path& wav) {
        const auto start = Clock::now();
        // The result is handed back unchanged, so the transcoder acts on it as it would without
        // the timer.
        const bool written = audio(source, wav);
        audioSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        return written;
    };
    BRAWPlaybackTranscoder transcoder(timed);
    double totalSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        transcoder.transcode(clip, output, {}, {});
        totalSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["render_s"] = renderSeconds / static_cast<double>(state.iterations());
    state.counters["audio_s"] = audioSeconds / static_cast<double>(state.iterations());
    // This is a remainder, not a measurement: it holds whatever transcode did besides rendering
    // and sound. With 3.0 s in all, 1.2 s of rendering and 0.3 s of sound it shows 1.5 s. The sum
    // holds as long as those parts run one after another; overlapping work would make it too
    // small.
    state.counters["encode_s"] =
        (totalSeconds - renderSeconds - audioSeconds) / static_cast<double>(state.iterations());
    measured["raw"] = totalSeconds / static_cast<double>(state.iterations());
    measured["rawRender"] = renderSeconds / static_cast<double>(state.iterations());
    measured["rawAudio"] = audioSeconds / static_cast<double>(state.iterations());
}

// The same frames and sound, already decoded, through the ffmpeg program with the same settings.
void BM_FfmpegProgramSameFrames(benchmark::State& state) {
    const fs::path clip = rawClip();
    const fs::path frames = cache() / "frames.bgra", wav = cache() / "audio.wav",
                   output = cache() / "raw-ffmpeg.mp4";
    const auto spec = *pxbtest::readClip(clip);
    if (!fs::exists(frames)) {
        qxbraw::QXBRAWFrameReader reader(clip, 1920);
        std::vector<std::uint8_t> pixels(1920 * 1080 * 4);
        // The buffer borrows the vector's memory, with rows of 7,680 bytes and no padding, as the
        // rawvideo input expects. A frame is 8,294,400 bytes, so 96 frames take about 796 MB on
        // disk.
        qxbraw::QXPixelBuffer buffer{qxbraw::QXPixelBuffer::formatBGRA, 1920, 1080, 1920 * 4, pixels.data()};
        std::ofstream out(frames, std::ios::binary);
        for (std::int64_t i = 0; i < reader.frameCount(); ++i) {
            // Each frame is rendered over the one before, so it has to be written out before the
            // next turn of the loop.
            reader.renderFrame(i, &buffer);
            out.write(reinterpret_cast<const char*>(pixels.data()),
                      static_cast<std::streamsize>(pixels.size()));
        }
        qxbraw::QXBRAWSDKBridge::extractAudio(clip, wav);
    }
    // Bit rate and key frame interval are asked of the transcoder and follow it. The preset,
    // profile, colour tags and audio rate below are written out by hand and need a matching edit
    // when the transcoder's change.
    const auto settings = BRAWPlaybackTranscoder::videoSettings(1920, 1080, spec.frameRate);
    // The order matters to ffmpeg: options before an input describe that input. Raw frames carry
    // no header, so format, size and rate must stand before the first -i, while the second
    // -pix_fmt, after both inputs, sets the output's.
    const QStringList arguments = {QStringLiteral("-v"),
                                   QStringLiteral("error"),
                                   QStringLiteral("-y"),
                                   QStringLiteral("-f"),
                                   QStringLiteral("rawvideo"),
                                   QStringLiteral("-pix_fmt"),
                                   QStringLiteral("bgra"),
                                   QStringLiteral("-s"),
                                   QStringLiteral("1920x1080"),
                                   QStringLiteral("-r"),
                                   QString::number(spec.frameRate),
                                   QStringLiteral("-i"),
                                   q(frames),
                                   QStringLiteral("-i"),
                                   q(wav),
                                   QStringLiteral("-c:v"),
                                   QStringLiteral("libx264"),
                                   QStringLiteral("-preset"),
                                   QStringLiteral("veryfast"),
                                   QStringLiteral("-profile:v"),
                                   QStringLiteral("high"),
                                   QStringLiteral("-b:v"),
                                   QString::number(settings.averageBitRate),
                                   QStringLiteral("-g"),
                                   QString::number(settings.maxKeyFrameInterval),
                                   QStringLiteral("-pix_fmt"),
                                   QStringLiteral("yuv420p"),
                                   QStringLiteral("-colorspace"),
                                   QStringLiteral("bt709"),
                                   QStringLiteral("-color_primaries"),
                                   QStringLiteral("bt709"),
                                   QStringLiteral("-color_trc"),
                                   QStringLiteral("bt709"),
                                   QStringLiteral("-c:a"),
                                   QStringLiteral("aac"),
                                   QStringLiteral("-b:a"),
                                   QStringLiteral("192000"),
                                   QStringLiteral("-shortest"),
                                   QStringLiteral("-movflags"),
                                   QStringLiteral("+faststart"),
                                   q(output)};
    double spent = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        run(QStringLiteral("ffmpeg"), arguments);
        spent += secondsSince(start);
    }
    measured["rawPeer"] = spent / static_cast<double>(state.iterations());
}

void printRatios() {
    // Starts at zero so that the lines below print 0.00 if the system gives no load figures.
    double load[3] = {};
    ::getloadavg(load, 3);
    // Looks with count because operator[] would add a missing name with the value 0. A
    // --benchmark_filter can leave out one of a pair, and then no ratio is printed for it.
    const auto has = [](const char* name) { return measured.count(name) != 0; };
    if (has("proxy") && has("proxyPeer")) {
        // Peer time over ours, so above 1 means ours is faster: 2.0 s against our 2.5 s gives
        // 0.80, which misses the aim.
        const double ratio = measured["proxyPeer"] / measured["proxy"];
        std::printf(
            "playback copy of a %d s 1080p clip: %.0f ms, the ffmpeg program with the same arguments "
            "%.0f ms; %.2f of its speed (aim >= 0.97); load %.2f %.2f %.2f\n",
            clipSeconds(), 1000 * measured["proxy"], 1000 * measured["proxyPeer"], ratio, load[0], load[1],
            load[2]);
        // The split is an estimate, since the probe was timed in a separate call: a copy of 2,500
        // ms with a probe of 100 ms leaves 2,400 ms for the rest.
        if (ratio < 0.97)
            std::printf(
                "  where the time goes: the source's probe (an ffprobe run the copy needs for its "
                "frame rate and sound) %.0f ms, the ffmpeg run and the check of its output %.0f ms\n",
                1000 * measured["proxyProbe"], 1000 * (measured["proxy"] - measured["proxyProbe"]));
    }
    if (has("raw") && has("rawPeer")) {
        const double ratio = measured["rawPeer"] / measured["raw"];
        std::printf(
            "RAW clip transcode: %.0f ms, the ffmpeg program encoding the same frames and sound %.0f "
            "ms; %.2f of its speed (aim >= 0.9); load %.2f %.2f %.2f\n",
            1000 * measured["raw"], 1000 * measured["rawPeer"], ratio, load[0], load[1], load[2]);
        // The ratio charges ours for decoding that the peer never does, so slow rendering can miss
        // the aim even when the encoding keeps pace.
        if (ratio < 0.9)
            std::printf(
                "  where the time goes: the decoder's rendering %.0f ms and sound %.0f ms, which the "
                "peer is handed ready, and encoding %.0f ms\n",
                1000 * measured["rawRender"], 1000 * measured["rawAudio"],
                1000 * (measured["raw"] - measured["rawRender"] - measured["rawAudio"]));
    }
}

}  // namespace

// The fixed count keeps the library from repeating these slow runs until its minimum time is
// reached; the means in measured are over two passes.
BENCHMARK(BM_MakePlaybackProxy)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FfmpegProgramSameArguments)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TranscodeRawClip)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FfmpegProgramSameFrames)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Runs after QCoreApplication has taken its own options out of argc and argv, and removes the
    // benchmark flags in turn.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Has to follow the run, which fills measured; before it there would be nothing to print.
    printRatios();
    benchmark::Shutdown();
    return 0;
}
