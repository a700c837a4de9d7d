/*
 * Runs QXBRAWSDKBridge::extractAudio on synthetic clips and checks the returned status, the bytes
 * of the WAV file and what is left in the folder. A ClipSpec describes the clip, and samples()
 * derives the expected sound from the same spec, so nothing is compared with stored files.
 * Failures are injected either through the spec or through an environment variable that holds for
 * the whole process. The read counter is shared too, so it is compared before and after a run.
 */
#include "BridgeTestSupport.h"

#include <QCryptographicHash>
#include <QProcess>

#include <cstring>
#include <fstream>
#include <iterator>

using namespace pxbtest;
using namespace qxbraw;
using Status = QXBRAWAudioExtractionStatus;

namespace {

// A file that cannot be opened reads as an empty string, so a missing output shows up as a size or
// content mismatch.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each byte passes through uint8_t first because char may be signed: 0x80 would otherwise widen to
// 0xFFFFFF80 and spoil the higher bytes. The bytes 44 AC 00 00 give 68 + 172 × 256 = 44100. The
// caller must make sure that four bytes follow the offset.
std::uint32_t le32(const std::string& bytes, size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
}
// Widened to 32 bits so that the result compares directly with the unsigned fields of a case.
std::uint32_t le16(const std::string& bytes, size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8;
}

// QProcess buffers both output streams, so they can be read after the process has ended. Trimming
// removes the final newline, which would break the exact comparisons. A failed run is recorded,
// but its output is still returned.
std::string run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().trimmed().toStdString();
}

TEST_F(BridgeTest, wavFilesCarryTheDecodersExactSamples) {
    // The rows cover the three sample widths and different chunk endings: 40000 frames are two
    // chunks of 16384 and a rest of 7232, and 50001 are three and a rest of 849.
    struct Case {
        std::uint32_t bits, channels, rate;
        std::uint64_t samples;
        const char* codec;
    } cases[] = {
        {16, 1, 16000, 40000, "pcm_s16le"},
        {24, 2, 48000, 16384, "pcm_s24le"},  // exactly one chunk
        {32, 6, 44100, 50001, "pcm_s32le"},
    };
    for (const auto& c : cases) {
        ClipSpec spec;
        spec.bitDepth = c.bits;
        spec.channels = c.channels;
        spec.sampleRate = c.rate;
        spec.sampleCount = c.samples;
        const auto wav = folder_ / "sound.wav";
        ASSERT_EQ(QXBRAWSDKBridge::extractAudio(clip(spec), wav), Status::success);
        const std::string bytes = slurp(wav);
        // Bytes in one frame across all channels: 2 × 24 / 8 = 6 in the second row.
        const std::uint32_t block = c.channels * c.bits / 8;
        // Fatal, because the checks below read at fixed offsets. The second row gives 44 + 6 ×
        // 16384 = 98348 bytes.
        ASSERT_EQ(bytes.size(), 44 + block * c.samples);
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        // The RIFF size leaves out its own first eight bytes, so 36 of the 44 header bytes count.
        EXPECT_EQ(le32(bytes, 4), block * c.samples + 36);
        EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le32(bytes, 16), 16u);
        EXPECT_EQ(le16(bytes, 20), 1u);  // PCM, also for 24 and 32 bits
        EXPECT_EQ(le16(bytes, 22), c.channels);
        EXPECT_EQ(le32(bytes, 24), c.rate);
        EXPECT_EQ(le32(bytes, 28), c.rate * block);
        EXPECT_EQ(le16(bytes, 32), block);
        EXPECT_EQ(le16(bytes, 34), c.bits);
        EXPECT_EQ(bytes.substr(36, 4), "data");
        EXPECT_EQ(le32(bytes, 40), block * c.samples);
        const auto expected = samples(spec, 0, c.samples);
        EXPECT_EQ(std::memcmp(expected.data(), bytes.data() + 44, expected.size()), 0) << c.bits << " bits";

        // Two independent readers agree.
        const std::string python =
            run(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import wave,sys,hashlib\n"
                                "w=wave.open(sys.argv[1])\n"
                                "print(w.getnchannels(),w.getsampwidth()*8,w.getframerate(),w.getnframes(),"
                                "hashlib.sha256(w.readframes(w.getnframes())).hexdigest())"),
                 QString::fromStdString(wav.string())});
        // Python prints a hash of the frames it read, so sound of any length can be compared as
        // one line of text.
        QCryptographicHash sha(QCryptographicHash::Sha256);
        sha.addData(
            QByteArrayView(reinterpret_cast<const char*>(expected.data()), qsizetype(expected.size())));
        EXPECT_EQ(python, std::to_string(c.channels) + " " + std::to_string(c.bits) + " " +
                              std::to_string(c.rate) + " " + std::to_string(c.samples) + " " +
                              sha.result().toHex().toStdString());
        const std::string probe =
            run(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=codec_name,channels,sample_rate,duration_ts"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), QString::fromStdString(wav.string())});
        // ffprobe prints the fields in its own order, with the sample rate before the channels,
        // whatever order was requested. The duration counts in units of one sample, so it equals
        // the number of frames.
        EXPECT_EQ(probe, std::string(c.codec) + "," + std::to_string(c.rate) + "," +
                             std::to_string(c.channels) + "," + std::to_string(c.samples));
        expectNothingHeld();
    }
}

// Statuses 1 to 4 leave the output alone; 5 and 6 leave no file.
TEST_F(BridgeTest, audioStatusesAndWhatTheyLeave) {
    // A null environment means that the failure, if there is one, comes from the spec alone.
    struct Case {
        const char* name;
        ClipSpec spec;
        const char* environment = nullptr;
        Status status;
    };
    // The change is applied last so that a row can override the sample count, as "no samples"
    // does. The three reads take 16384, 16384 and 7232 frames.
    auto with = [](auto change) {
        ClipSpec spec;
        spec.sampleCount = 40000;  // three reads: read failures strike on the second
        change(spec);
        return spec;
    };
    // Several rows sit just past a WAV field's limit. 16384 channels of 4 bytes make a block of
    // 65536, one more than 16 bits hold. The data may have 2^32 - 1 - 36 = 4294967259 bytes; at
    // four bytes a frame, the row asks for 4294967260. With the absurd count, (2^64 - 1) × 4 + 36
    // wraps to 32 in 64 bits and would seem to fit. The byte rate row has only two samples, so the
    // data size cannot be what refuses it.
    const Case cases[] = {
        {"no audio interface", with([](ClipSpec& s) { s.hasAudio = false; }), nullptr, Status::noAudio},
        {"audio refused", with([](ClipSpec& s) { s.failures = failQueryAudio; }), nullptr, Status::noAudio},
        {"no samples", with([](ClipSpec& s) { s.sampleCount = 0; }), nullptr, Status::noAudio},
        {"no channels", with([](ClipSpec& s) { s.channels = 0; }), nullptr, Status::noAudio},
        {"no factory", with([](ClipSpec&) {}), "factory", Status::decoderUnavailable},
        {"no codec", with([](ClipSpec&) {}), "codec", Status::decoderUnavailable},
        {"cannot open", with([](ClipSpec& s) { s.failures = failOpen; }), nullptr, Status::cannotOpen},
        {"big-endian", with([](ClipSpec& s) { s.audioFormat = fourcc('p', 'c', 'm', 'b'); }), nullptr,
         Status::unsupportedFormat},
        {"8-bit", with([](ClipSpec& s) { s.bitDepth = 8; }), nullptr, Status::unsupportedFormat},
        {"20-bit", with([](ClipSpec& s) { s.bitDepth = 20; }), nullptr, Status::unsupportedFormat},
        {"no sample rate", with([](ClipSpec& s) { s.sampleRate = 0; }), nullptr, Status::unsupportedFormat},
        {"65536 channels", with([](ClipSpec& s) { s.channels = 65536; }), nullptr, Status::unsupportedFormat},
        {"block of 65536 bytes", with([](ClipSpec& s) { s.channels = 16384, s.bitDepth = 32; }), nullptr,
         Status::unsupportedFormat},
        {"data past 4 GiB", with([](ClipSpec& s) { s.sampleCount = 4294967259ull / 4 + 1; }), nullptr,
         Status::unsupportedFormat},
        {"absurd sample count", with([](ClipSpec& s) { s.sampleCount = ~0ull; }), nullptr,
         Status::unsupportedFormat},
        {"byte rate past 32 bits", with([](ClipSpec& s) { s.sampleRate = 0xFFFFFFFFu, s.sampleCount = 2; }),
         nullptr, Status::unsupportedFormat},
        {"attribute fails", with([](ClipSpec& s) { s.failures = failAudioAttribute; }), nullptr,
         Status::readFailed},
        {"read fails", with([](ClipSpec& s) { s.failures = failReadSamples; }), nullptr, Status::readFailed},
        {"more frames than asked", with([](ClipSpec& s) { s.failures = failReadTooManyFrames; }), nullptr,
         Status::readFailed},
        {"bytes not frames × block", with([](ClipSpec& s) { s.failures = failReadWrongByteCount; }), nullptr,
         Status::readFailed},
        {"nothing read", with([](ClipSpec& s) { s.failures = failReadNothing; }), nullptr,
         Status::readFailed},
    };
    const std::string previous = "an earlier file that must survive";
    for (const auto& c : cases) {
        const auto wav = folder_ / "sound.wav";
        // Written anew for each row, since a row that fails while reading removes it.
        std::ofstream(wav, std::ios::binary) << previous;
        const auto file = clip(c.spec);
        // Set after the clip is made and cleared straight after the extraction; otherwise the next
        // rows would inherit the failure.
        if (c.environment) ::setenv(failEnvironment, c.environment, 1);
        EXPECT_EQ(QXBRAWSDKBridge::extractAudio(file, wav), c.status) << c.name;
        ::unsetenv(failEnvironment);
        // No row of the table yields writeFailed; that status is tested after the loop.
        if (c.status == Status::readFailed || c.status == Status::writeFailed)
            EXPECT_FALSE(std::filesystem::exists(wav)) << c.name;
        else
            EXPECT_EQ(slurp(wav), previous) << c.name;
        expectNothingHeld();
    }
    // The output cannot be created.
    EXPECT_EQ(QXBRAWSDKBridge::extractAudio(clip(ClipSpec{}), folder_ / "missing" / "sound.wav"),
              Status::writeFailed);
    // Extraction must not create missing parent folders.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
    expectNothingHeld();
}

TEST_F(BridgeTest, audioMovesInChunksOfAtMost16384Frames) {
    ClipSpec spec;
    // Three full chunks and a single frame, 49153 in all, so the last read must be a short one.
    spec.sampleCount = 16384 * 3 + 1;
    const auto before = plugin_.counters->sampleReads.load();
    ASSERT_EQ(QXBRAWSDKBridge::extractAudio(clip(spec), folder_ / "sound.wav"), Status::success);
    // Exactly four: an extra read to detect the end would make it five.
    EXPECT_EQ(plugin_.counters->sampleReads.load() - before, 4);
}

}  // namespace
