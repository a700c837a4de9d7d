/*
 * Checks the extraction of audio from videos and the recognition of speech in it, using real
 * tools: espeak-ng speaks known sentences, ffmpeg builds the clip and ffprobe measures the
 * results. The fixture points TMPDIR to a folder of its own, so that counting the
 * paxellon-transcribe- files before and after a call shows whether it left one behind.
 * spokenClip() also fills `spans`, so it has to run before a test compares word times with them.
 */
#include "Video/AudioExtraction.h"
#include "Video/ProfessionalMediaTool.h"
#include "Video/RawBridge.h"
#include "Video/Transcriber.h"

#include "support/Fifo.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>

using namespace pax;
using namespace pax::testing;

namespace {

const std::vector<std::string> sentences = {"I would like to go to the store today",
                                            "please call me when you get home"};

// Lower case, to match the words the recogniser returns.
std::vector<std::string> wordsOf(const std::string& sentence) {
    std::vector<std::string> words;
    for (const QString& w : QString::fromStdString(sentence).toLower().split(' '))
        words.push_back(w.toStdString());
    return words;
}

// ffprobe prints the bare number of seconds. Output that is not a number gives 0 instead of an
// error.
double durationOf(const std::filesystem::path& file) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                            QString::fromStdString(file.string())});
    probe.waitForFinished(-1);
    return probe.readAllStandardOutput().trimmed().toDouble();
}

std::vector<std::filesystem::path> transcribeFiles() {
    std::vector<std::filesystem::path> files;
    // QDir::tempPath() follows TMPDIR, so this looks into the folder that SetUp() chose.
    for (const auto& entry : std::filesystem::directory_iterator(QDir::tempPath().toStdString())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("paxellon-transcribe-", 0) == 0) files.push_back(entry.path());
    }
    return files;
}

// Two spoken sentences, each after two seconds of silence and followed by two
// more, muxed with a picture into an MP4. Keeps each sentence's time span.
class Speech : public ::testing::Test {
protected:
    std::filesystem::path folder = makeScratchFolder("paxellon-speech-");
    // Start and end of each sentence in seconds from the start of the clip, in the order spoken.
    // Each spokenClip() call appends its own.
    std::vector<std::pair<double, double>> spans;
    // An unset and an empty variable look the same here; TearDown() unsets it in both cases.
    std::string oldTemp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    // A temporary folder of this test's own, so that files of tests running
    // beside it are not counted as left behind.
    void SetUp() override {
        std::filesystem::create_directories(folder / "tmp");
        setenv("TMPDIR", (folder / "tmp").c_str(), 1);
    }
    void TearDown() override {
        if (oldTemp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTemp.c_str(), 1);
        std::filesystem::remove_all(folder);
    }

    // Lays silence and sentences end to end, with `at` as the running time. If the first sentence
    // lasts 2.5 s, its span is 2 to 4.5, and the second starts at 6.5 after the next silence.
    std::filesystem::path spokenClip() {
        QStringList inputs;
        QString graph;
        double at = 0;
        int index = 0;
        auto silence = [&] {
            inputs << "-f"
                   << "lavfi"
                   << "-t"
                   << "2"
                   << "-i"
                   << "anullsrc=r=22050:cl=mono";
            // The label must name the input just added, so `index` goes up by one with every "-i".
            graph += QString("[%1:a]").arg(index++);
            at += 2;
        };
        for (std::size_t i = 0; i < sentences.size(); ++i) {
            silence();
            auto wav = folder / ("s" + std::to_string(i) + ".wav");
            // EXPECT and not ASSERT, as a fatal check cannot be used in a function that returns a
            // value.
            EXPECT_EQ(QProcess::execute("espeak-ng", {"-v", "en-us+f2", "-s", "130", "-w",
                                                      QString::fromStdString(wav.string()),
                                                      QString::fromStdString(sentences[i])}),
                      0);
            // Measured from the finished file, as the length of synthetic speech is not known
            // beforehand.
            const double length = durationOf(wav);
            spans.emplace_back(at, at + length);
            inputs << "-i" << QString::fromStdString(wav.string());
            graph += QString("[%1:a]").arg(index++);
            at += length;
        }
        silence();
        auto clip = folder / "spoken.mp4";
        QStringList arguments = {"-v", "error", "-y"};
        // The picture comes after the sound inputs, so its number equals `index`: two sentences
        // and three silences are inputs 0 to 4, and the picture is 5. The colour source has no end
        // of its own, so "-t" cuts it to the length of the sound.
        arguments << inputs << "-f"
                  << "lavfi"
                  << "-t" << QString::number(at) << "-i"
                  << "color=c=blue:s=64x48:r=5"
                  << "-filter_complex" << graph + QString("concat=n=%1:v=0:a=1[a]").arg(index) << "-map"
                  << "[a]"
                  << "-map" << QString("%1:v").arg(index) << "-c:a"
                  << "aac"
                  << "-c:v"
                  << "libx264"
                  << "-pix_fmt"
                  << "yuv420p" << QString::fromStdString(clip.string());
        EXPECT_EQ(QProcess::execute("ffmpeg", arguments), 0);
        return clip;
    }
};

// Longest common subsequence of two word lists.
std::size_t inOrder(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // t[i][j] is the result for the first i words of a and the first j of b; row and column 0 stay
    // 0 for an empty list. "a b c" against "b x c" gives 2.
    std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
            t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    return t[a.size()][b.size()];
}

}  // namespace

TEST_F(Speech, AudioBecomesA16kMonoWavOwnedByTheCaller) {
    auto clip = spokenClip();
    auto wav = extractAudio(clip);
    EXPECT_EQ(wav.filename().string().rfind("paxellon-transcribe-", 0), 0u);
    EXPECT_EQ(wav.extension(), ".wav");
    struct stat info {};
    ASSERT_EQ(::stat(wav.c_str(), &info), 0);
    // The temporary folder may be shared, so the sound must be readable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of",
                            "csv=p=0", QString::fromStdString(wav.string())});
    probe.waitForFinished(-1);
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), "pcm_s16le,16000,1");
    // AAC stores whole frames, so the two lengths need not agree exactly.
    EXPECT_NEAR(durationOf(wav), durationOf(clip), 0.1);
    auto second = extractAudio(clip);
    EXPECT_NE(second, wav);  // a new name per call
    // The extraction leaves its files to the caller, so the test has to remove them.
    std::filesystem::remove(wav);
    std::filesystem::remove(second);
}

TEST_F(Speech, FilesWithoutSoundOrUnreadableFailWithTheirSentence) {
    auto silent = folder / "silent.mp4";
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=1:s=32x32",
                                           "-pix_fmt", "yuv420p", QString::fromStdString(silent.string())}),
              0);
    // No media container at all, unlike the silent clip, which is a valid video that merely lacks
    // a sound track. The two must give different codes.
    std::ofstream(folder / "noise.mov") << std::string(3000, 'z');
    const auto before = transcribeFiles().size();
    struct Case {
        std::filesystem::path file;
        TranscriptionError::Code code;
    };
    for (const Case& c : {Case{silent, TranscriptionError::Code::noAudioTrack},
                          Case{folder / "noise.mov", TranscriptionError::Code::exportFailed}}) {
        try {
            extractAudio(c.file);
            ADD_FAILURE() << c.file;
        } catch (const TranscriptionError& error) {
            EXPECT_EQ(error.code(), c.code) << c.file;
        }
    }
    // With no media tool at all, an unreadable file still fails cleanly.
    class Missing : public ProfessionalMediaTool::LocalMediaTool {
        // Fails as if ffmpeg were not installed, whatever the file.
        void extractAudio(const std::filesystem::path&, const std::filesystem::path&, double,
                          const CancellationToken&) const override {
            throw ProfessionalMediaTool::ToolError(ProfessionalMediaTool::ToolError::Code::helperMissing,
                                                   "ffmpeg");
        }
    };
    ProfessionalMediaTool::install(std::make_shared<Missing>());
    EXPECT_THROW(extractAudio(folder / "noise.mov"), TranscriptionError);
    // The installed tool would outlast this test. EXPECT_THROW lets the test go on after a
    // mismatch, so this line is reached either way.
    ProfessionalMediaTool::install(nullptr);
    // RAW clips take the bridge only: none installed gives exportFailed.
    std::ofstream(folder / "CLIP.BRAW") << "raw";
    try {
        extractAudio(folder / "CLIP.BRAW");
        ADD_FAILURE();
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.code(), TranscriptionError::Code::exportFailed);
    }
    // Covers all the failures above: none of them may leave a half-written file.
    EXPECT_EQ(transcribeFiles().size(), before);
}

TEST_F(Speech, AFifoUnderAVideosNameFailsAtOnce) {
    // A plain open of a FIFO for reading waits until a writer comes, and none does here, so
    // extraction has to give up without one.
    Fifo fifo(folder / "clip.mov");
    EXPECT_TRUE(fifo.returnsAlone([&] {
        try {
            extractAudio(fifo.path());
            ADD_FAILURE();
        } catch (const TranscriptionError& error) {
            EXPECT_EQ(error.code(), TranscriptionError::Code::exportFailed);
        }
    }));
}

TEST_F(Speech, CancellationStopsExtractionWithoutAFile) {
    auto clip = spokenClip();
    CancellationSource source;
    // Cancelled before the call, so the clip is sound and the token is the sole reason to stop.
    // CancelledError keeps this apart from a TranscriptionError.
    source.cancel();
    const auto before = transcribeFiles().size();
    EXPECT_THROW(extractAudio(clip, source.token()), CancelledError);
    EXPECT_EQ(transcribeFiles().size(), before);
}

TEST_F(Speech, SpokenSentencesComeBackWithTrueTimes) {
    auto clip = spokenClip();
    PocketsphinxTranscriber transcriber;
    ASSERT_TRUE(transcriber.isAvailable());
    const auto before = transcribeFiles().size();
    TranscriptResult result = runToEnd(transcriber.transcribe(clip, {}));
    // Unlike extractAudio(), transcribe() hands out no file, so it has to remove its temporary one
    // itself.
    EXPECT_EQ(transcribeFiles().size(), before);
    EXPECT_EQ(result.language, "en-US");

    std::vector<std::string> spoken, heard;
    for (const auto& s : sentences)
        for (auto& w : wordsOf(s)) spoken.push_back(w);
    // Below zero, so that a first word at 0 s would pass.
    double previous = -1;
    for (const TranscriptWord& word : result.words) {
        heard.push_back(word.text);
        EXPECT_GE(word.start, previous) << word.text;
        previous = word.start;
        // A span of 2 to 4.5 s accepts words from 1.7 to 4.8 s. The silences last 2 s, so the
        // widened spans do not meet, and times counted from the first sound instead of the start
        // of the clip would fall outside.
        bool inside = std::any_of(spans.begin(), spans.end(), [&](auto span) {
            return word.start >= span.first - 0.3 && word.end <= span.second + 0.3;
        });
        EXPECT_TRUE(inside) << word.text << " at " << word.start;
    }
    // A quarter of the words in the right order is enough: 4 of the 16 spoken. Synthetic speech is
    // not recognised word for word, so a stricter limit would test the model and not this code.
    EXPECT_GE(inOrder(spoken, heard) * 4, spoken.size()) << result.text;
    EXPECT_FALSE(result.text.empty());
}

TEST_F(Speech, WordsAndTimesAgreeWithPocketsphinxsOwnRecogniser) {
    auto clip = spokenClip();
    auto wav = extractAudio(clip);
    PocketsphinxTranscriber transcriber;
    // Both recognisers read the same WAV, so a difference cannot come from the extraction.
    TranscriptResult ours = transcriber.recognizeWav(wav, "en-US", {});
    QProcess reference;
    reference.start("pocketsphinx_continuous",
                    {"-infile", QString::fromStdString(wav.string()), "-time", "yes"});
    reference.waitForFinished(-1);
    std::vector<TranscriptWord> theirs;
    for (const QByteArray& line : reference.readAllStandardOutput().split('\n')) {
        QList<QByteArray> parts = line.trimmed().split(' ');
        // A word line holds the word, its start, its end and a score; lines with another number of
        // fields are passed over.
        if (parts.size() != 4) continue;
        std::string word = parts[0].toStdString();
        // Leaves out markers such as <s> and <sil>, and noises in square brackets, which are not
        // spoken words.
        if (word.empty() || word[0] == '<' || word[0] == '[') continue;
        // A second pronunciation is printed as "the(2)" and becomes "the". A bracket in first
        // place is kept, as cutting there would leave nothing.
        if (auto open = word.rfind('('); open != std::string::npos && open > 0) word.erase(open);
        theirs.push_back({word, parts[1].toDouble(), parts[2].toDouble()});
    }
    std::filesystem::remove(wav);
    ASSERT_FALSE(theirs.empty());
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(ours.words.size(), theirs.size());
    // Its times are printed to 10 ms.
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        EXPECT_EQ(ours.words[i].text, theirs[i].text);
        // One printed step of 10 ms, and a little more for rounding.
        EXPECT_NEAR(ours.words[i].start, theirs[i].start, 0.011) << theirs[i].text;
    }
}

TEST(SpeechLocale, PreferredLocaleOverInstalledModels) {
    const std::vector<std::string> three = {"en-US", "de-DE", "fr-FR"};
    // No model matches de-CH exactly, so one with the same language is taken.
    EXPECT_EQ(PocketsphinxTranscriber::preferredLocale(three, "de-CH"), "de-DE");
    EXPECT_EQ(PocketsphinxTranscriber::preferredLocale(three, "fr-FR"), "fr-FR");
    // With no model for the language, en-US is preferred where it is installed; otherwise, as in
    // the next case, the first of the list is taken.
    EXPECT_EQ(PocketsphinxTranscriber::preferredLocale(three, "ja-JP"), "en-US");
    EXPECT_EQ(PocketsphinxTranscriber::preferredLocale({"fr-FR", "it-IT"}, "ja-JP"), "fr-FR");
    // Without models there is no fallback, and the result is empty.
    EXPECT_FALSE(PocketsphinxTranscriber::preferredLocale({}, "en-US"));
    auto empty = makeScratchFolder("paxellon-models-");
    EXPECT_FALSE(PocketsphinxTranscriber(empty).isAvailable());
    EXPECT_EQ(PocketsphinxTranscriber().supportedLocales(), std::vector<std::string>{"en-US"});
    std::filesystem::remove_all(empty);
}
