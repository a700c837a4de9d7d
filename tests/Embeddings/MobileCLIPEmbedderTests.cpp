/*
 * Checks the image–text embedder from tokenised text or prepared pixels to unit vectors, along
 * with its batching, text cache, retained tagger and shut-down. Tests that only ask for vectors
 * share one loaded model; those that shut it down or have it retain taggers load their own,
 * because that state stays with the embedder. Reference vectors come from a Python process that
 * exchanges raw binary files with the test. A model that fails to load is also tried in a child
 * process, so that its log output can be read by itself.
 */
#include "Embeddings/MobileCLIPEmbedder.h"

#include "Embeddings/CLIPTokenizer.h"
#include "Embeddings/ImagePreparation.h"
#include "Embeddings/ImageTagger.h"
#include "Previews/PreviewImage.h"
#include "StoreTestSupport.h"
#include "support/Subprocess.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>
#include <lcms2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <thread>

namespace pax {
namespace {

std::filesystem::path models(const char* variant) {
    return std::filesystem::path(PAXELLON_TEST_MODELS) / variant;
}

// The static is initialised once, on first use, and shared for the rest of the process. No test
// may shut this instance down, since every later user would then be refused.
std::shared_ptr<MobileCLIPEmbedder> good() {
    static const auto embedder = MobileCLIPEmbedder::create(models("good"));
    return embedder;
}

// A smooth picture whose content depends on `seed`, with an odd aspect ratio.
PreviewImage picture(int seed, int width = 90, int height = 70) {
    auto image = PreviewImage::allocate(width, height, PreviewPixelFormat::rgb8);
    // The buffer is exposed as const; writing is possible here because the image was just
    // allocated and nobody else has seen it.
    auto* pixels = const_cast<std::uint8_t*>(image.pixels.get());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows are stepped by stride, which need not equal three bytes times the width.
            std::uint8_t* p = pixels + y * image.stride + x * 3;
            // With seed 1, the pixel at x 10 and y 5 becomes 45, 30 and 90. The same seed and size
            // always give the same bytes, which the tests for repeated vectors depend on.
            p[0] = static_cast<std::uint8_t>((x * (seed + 3) + y) % 256);
            p[1] = static_cast<std::uint8_t>((y * (seed + 5)) % 256);
            p[2] = static_cast<std::uint8_t>((x * y + seed * 40) % 256);
        }
    return image;
}

// Sums in double so that rounding over 512 floats stays well below the 1e-5 tolerance of the
// callers.
double norm(const std::vector<float>& v) {
    double sum = 0;
    for (const float x : v) sum += static_cast<double>(x) * x;
    return std::sqrt(sum);
}

// Runs over the length of the first vector, so the second must be at least as long. A vector of
// zeros would give NaN.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
    double dot = 0;
    for (std::size_t i = 0; i < a.size(); ++i) dot += static_cast<double>(a[i]) * b[i];
    return dot / norm(a) / norm(b);
}

// Stops at the first element out of tolerance and prints its index. The assertions leave this
// helper only, not the test that called it.
void expectClose(const std::vector<float>& a, const std::vector<float>& b, float tolerance) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], tolerance) << i;
}

TEST(MobileCLIPEmbedder, GivesUnitVectorsThatRepeat) {
    const auto embedder = good();
    ASSERT_TRUE(embedder);
    EXPECT_EQ(embedder->imageWidth(), 64);
    const auto text = embedder->embedText("a photo of a cat");
    ASSERT_EQ(text.size(), 512u);
    EXPECT_NEAR(norm(text), 1.0, 1e-5);
    // Exact equality, not closeness: the same text must give the same bits again.
    EXPECT_EQ(embedder->embedText("a photo of a cat"), text);
    // Guards against a model that ignores its input, which would pass the checks on length and
    // repetition.
    EXPECT_LT(cosine(embedder->embedText("a red car at night"), text), 0.999);
    const auto image = embedder->embedImage(picture(1));
    ASSERT_EQ(image.size(), 512u);
    EXPECT_NEAR(norm(image), 1.0, 1e-5);
    EXPECT_EQ(embedder->embedImage(picture(1)), image);
    EXPECT_LT(cosine(embedder->embedImage(picture(2)), image), 0.999);
}

TEST(MobileCLIPEmbedder, BatchesEqualOneByOne) {
    const auto embedder = good();
    ASSERT_TRUE(embedder);
    // The sizes step across eight, and every image has its own dimensions, for example 74 by 56 at
    // index 2, so each must be prepared separately before it can join a batch.
    for (const int size : {7, 8, 9}) {
        std::vector<PreviewImage> images;
        for (int i = 0; i < size; ++i) images.push_back(picture(i, 60 + i * 7, 50 + i * 3));
        const auto batch = embedder->embedImages(images);
        ASSERT_EQ(batch.size(), static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i) expectClose(batch[i], embedder->embedImage(images[i]), 1e-5f);
    }
    EXPECT_TRUE(embedder->embedImages({}).empty());

    // One image that cannot be made into input fails the whole batch, in either mode.
    for (const int size : {5, 9}) {
        std::vector<PreviewImage> images;
        for (int i = 0; i < size; ++i) images.push_back(picture(i));
        // The empty image sits at index 3 of 5 or 7 of 9, with valid images before and after it.
        images[size - 2] = PreviewImage{};
        EXPECT_THROW(embedder->embedImages(images), Error) << size;
    }
}

TEST(MobileCLIPEmbedder, HalfPrecisionOutputGivesTheSameVectors) {
    const auto half = MobileCLIPEmbedder::create(models("half"));
    ASSERT_TRUE(half);
    // The tolerance is wider than the one for batches because a half float keeps 11 significant
    // bits, a relative rounding error of up to about 0.0005.
    expectClose(half->embedText("mountains at dusk"), good()->embedText("mountains at dusk"), 2e-3f);
    expectClose(half->embedImage(picture(4)), good()->embedImage(picture(4)), 2e-3f);
    // Values a float16 output can hold exactly normalise to the same vector as float32.
    std::vector<float> exact{0.5f, -0.25f, 2.0f, 0.0f};
    std::vector<float> widened;
    for (const float v : exact) widened.push_back(halfToFloat(floatToHalf(v)));
    EXPECT_EQ(MobileCLIPEmbedder::normalised(widened), MobileCLIPEmbedder::normalised(exact));
    // All zeros stay zeros, never NaN.
    EXPECT_EQ(MobileCLIPEmbedder::normalised(std::vector<float>(4, 0.0f)), std::vector<float>(4, 0.0f));
}

TEST(MobileCLIPEmbedder, BrokenModelsGiveNoEmbedderOrMissingOutput) {
    for (const char* variant : {"noimage", "nosize", "garbage", "absent"})
        EXPECT_FALSE(MobileCLIPEmbedder::create(models(variant))) << variant;
    // This variant loads, unlike the four above; its fault only shows when a vector is asked for.
    const auto noOutput = MobileCLIPEmbedder::create(models("nooutput"));
    ASSERT_TRUE(noOutput);
    // Puts the text, single-image and batch entry points through the same check. A call that
    // returns normally reaches ADD_FAILURE, and an exception of another type leaves the test and
    // fails it.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { noOutput->embedText("a dog"); }, [&] { noOutput->embedImage(picture(1)); },
             [&] {
                 noOutput->embedImages({picture(1), picture(2)});
             }}) {
        try {
            call();
            ADD_FAILURE();
        } catch (const EmbedderError& error) {
            EXPECT_EQ(error.kind(), EmbedderError::Kind::missingOutput);
        }
    }
    // A failed call must leave nothing behind in the text cache, or a later lookup would take it
    // for a result.
    EXPECT_FALSE(noOutput->cachedTextEmbedding("a dog"));
    EXPECT_EQ(noOutput->textVectors().count(), 0);
}

// Runs in the child process started by the next test. It exits with 0 when create() refuses the
// model and with 3 when it unexpectedly accepts it.
const testing::SubprocessEntry loadGarbage("LoadAGarbageModel", [] {
    return MobileCLIPEmbedder::create(models("garbage")) ? 3 : 0;
});

// The log gets one line with libtorch's cause, not its backtrace.
TEST(MobileCLIPEmbedder, AModelThatFailsToLoadLogsOneLine) {
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    // The value has to match the name the entry above was registered under.
    environment.insert(QString::fromLatin1(testing::subprocessVariable), QStringLiteral("LoadAGarbageModel"));
    child.setProcessEnvironment(environment);
    // The child is this same test executable, started without arguments; the environment variable
    // alone selects what it does.
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForFinished(60'000));
    EXPECT_EQ(child.exitCode(), 0);
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    const QStringList lines = errors.split('\n', Qt::SkipEmptyParts);
    // Fatal, because the first line is read by index afterwards.
    ASSERT_EQ(lines.size(), 1) << errors.toStdString();
    EXPECT_TRUE(lines[0].contains("no image–text embedder: the models could not be loaded: "))
        << errors.toStdString();
    // The cause itself follows.
    EXPECT_GT(lines[0].size() - lines[0].indexOf("loaded: ") - 8, 10) << errors.toStdString();
}

// The end of the process: a shut-down model finishes the calls inside it and
// refuses every later one at once; the quit loop of the embedding run checks
// that the process then ends cleanly.
TEST(MobileCLIPEmbedder, AShutDownModelRefusesEveryLaterCall) {
    // Loads its own copy, since a shut-down cannot be undone and would break the tests that share
    // good().
    const auto embedder = MobileCLIPEmbedder::create(models("good"));
    ASSERT_TRUE(embedder);
    std::atomic<int> answered{0}, refused{0};
    std::thread caller([&] {
        const std::vector<PreviewImage> batch(16, picture(5));
        // Rotates through text, single image and batch until the first refusal, so the loop ends
        // only through the shut-down or another embedder error.
        for (int i = 0; refused == 0; ++i) {
            try {
                if (i % 3 == 0)
                    embedder->embedText("a dog on a beach");
                else if (i % 3 == 1)
                    embedder->embedImage(picture(i));
                else
                    embedder->embedImages(batch);
                ++answered;
            } catch (const EmbedderError& error) {
                EXPECT_EQ(error.kind(), EmbedderError::Kind::stopped);
                ++refused;
            }
        }
    });
    while (answered < 3) std::this_thread::yield();
    // By now at least three calls have been answered, one of each kind, and the caller is still
    // looping, so the shut-down meets a model in use.
    embedder->shutDown();
    caller.join();
    // Exactly one, because the caller stops at its first refusal.
    EXPECT_EQ(refused, 1);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { embedder->embedText("a cat"); }, [&] { embedder->embedImage(picture(1)); },
             [&] {
                 embedder->embedImages({picture(1), picture(2)});
             }}) {
        try {
            call();
            ADD_FAILURE();
        } catch (const EmbedderError& error) {
            EXPECT_EQ(error.kind(), EmbedderError::Kind::stopped);
        }
    }
    EXPECT_FALSE(embedder->cachedTextEmbedding("a cat"));
}

// Tagging scores against the embedder's vectors through the matrix library,
// which tears itself down as the process ends: the shut-down waits for such a
// call in progress and refuses the next one.
TEST(MobileCLIPEmbedder, AShutDownWaitsForScoringInProgressAndRefusesTheNext) {
    const auto embedder = MobileCLIPEmbedder::create(models("good"));
    ASSERT_TRUE(embedder);
    // The first promise tells the test that the scorer is inside its call; the second keeps it
    // there until the test lets go.
    std::promise<void> entered, release;
    std::thread scorer([&] {
        embedder->runAsCall([&] {
            entered.set_value();
            release.get_future().wait();
        });
    });
    // Without this wait the shut-down could come first. The scorer's call would then throw in a
    // thread that catches nothing, and the process would end.
    entered.get_future().wait();
    std::atomic<bool> shutDownReturned{false};
    std::thread stopper([&] {
        embedder->shutDown();
        shutDownReturned = true;
    });
    // The shut-down must still be waiting while the scoring runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The pause gives a shut-down that does not wait the time to return and be noticed. One that
    // does wait passes however slow the machine is.
    EXPECT_FALSE(shutDownReturned);
    // Has to come before the joins: the stopper waits for the scorer, and the scorer waits for
    // this.
    release.set_value();
    stopper.join();
    scorer.join();
    EXPECT_TRUE(shutDownReturned);
    bool ran = false;
    try {
        embedder->runAsCall([&] { ran = true; });
        ADD_FAILURE() << "a call after the shut-down was admitted";
    } catch (const EmbedderError& error) {
        EXPECT_EQ(error.kind(), EmbedderError::Kind::stopped);
    }
    // A refused call must not run its function at all, not merely report an error afterwards.
    EXPECT_FALSE(ran);
}

TEST(MobileCLIPEmbedder, SameVectorsAsTheModulesRunFromPython) {
    const auto embedder = good();
    ASSERT_TRUE(embedder);
    const auto folder = testing::makeScratchFolder("paxellon-reference-");
    // Feeds the same input bytes to the Python script and compares its vector with ours. Both
    // calls reuse the same two file names, so each comparison must finish before the next begins.
    const auto compare = [&](const char* model, const std::vector<std::uint8_t>& input, const char* kind,
                             const std::vector<float>& ours) {
        testing::writeFile(folder / "input.bin", input);
        const auto [code, output] = testing::runPython(
            "run_reference.py", {QString::fromStdString((models("good") / model).string()),
                                 QString::fromStdString((folder / "input.bin").string()),
                                 QString::fromStdString((folder / "output.bin").string()), kind});
        ASSERT_EQ(code, 0) << output;
        const auto bytes = testing::readFile(folder / "output.bin");
        std::vector<float> theirs(bytes.size() / 4);
        std::memcpy(theirs.data(), bytes.data(), bytes.size());
        ASSERT_EQ(theirs.size(), 512u);
        // Compares direction rather than single elements, so small numeric differences between the
        // two runs are accepted.
        EXPECT_GE(cosine(ours, theirs), 0.9999);
    };
    // The token ids are handed over as raw bytes, four to an id, so the script does no tokenising
    // of its own and only the model is compared.
    const auto ids = embedder->tokenizer().tokenize("a photo of a lighthouse", 77);
    std::vector<std::uint8_t> idBytes(ids.size() * 4);
    std::memcpy(idBytes.data(), ids.data(), idBytes.size());
    compare("mobileclip_s2_text.pt", idBytes, "text", embedder->embedText("a photo of a lighthouse"));

    // Already the size the model takes, so preparation neither scales nor crops and the first
    // value can be checked directly against the first pixel.
    const auto image = picture(6, 64, 64);
    const auto input = prepareModelInput(image, 64, 64);
    EXPECT_FLOAT_EQ(input[0], image.row(0)[0] / 255.0f);  // already at size: pixels as they are
    std::vector<std::uint8_t> imageBytes(input.size() * 4);
    std::memcpy(imageBytes.data(), input.data(), imageBytes.size());
    compare("mobileclip_s2_image.pt", imageBytes, "image", embedder->embedImage(image));
}

TEST(MobileCLIPEmbedder, InputCoversTheSizeAndCropsTheCentre) {
    // Left half black, right half white, 40 × 10: scaled to cover 8 × 8 and cropped,
    // the centre columns straddle the edge.
    auto image = PreviewImage::allocate(40, 10, PreviewPixelFormat::gray8);
    auto* pixels = const_cast<std::uint8_t*>(image.pixels.get());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x) pixels[y * image.stride + x] = x < 20 ? 0 : 255;
    // Covering 8 × 8 takes a scale of 0.8, which gives 32 × 8 with the edge at column 16. The crop
    // keeps columns 12 to 19, so output columns 0 to 3 are black and 4 to 7 white.
    const auto input = prepareModelInput(image, 8, 8);
    // Grey input is still spread over three planes of 64 values, one after another. Index 64 + 3
    // is therefore column 3 in the first row of the second plane.
    ASSERT_EQ(input.size(), 3u * 64);
    EXPECT_FLOAT_EQ(input[0], 0.0f);
    EXPECT_FLOAT_EQ(input[7], 1.0f);
    EXPECT_FLOAT_EQ(input[64 + 3], 0.0f);
    EXPECT_FLOAT_EQ(input[2 * 64 + 4], 1.0f);
}

// Takes over the profile and closes it, so the caller must not use the handle again. The first
// save has no buffer and only reports the size; the second fills the bytes.
std::vector<std::uint8_t> profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

TEST(MobileCLIPEmbedder, InputIsConvertedToSRGBFromAnAttachedProfile) {
    auto image = PreviewImage::allocate(2, 2, PreviewPixelFormat::rgb8);
    auto* pixels = const_cast<std::uint8_t*>(image.pixels.get());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            std::uint8_t* p = pixels + y * image.stride + x * 3;
            // All four pixels are alike, so resampling cannot change the values and any difference
            // comes from the colour conversion.
            p[0] = 40, p[1] = 160, p[2] = 90;
        }
    const auto plain = prepareModelInput(image, 2, 2);
    EXPECT_FLOAT_EQ(plain[0], 40 / 255.0f);

    auto tagged = image;
    tagged.iccProfile = profileBytes(cmsCreate_sRGBProfile());
    const auto srgb = prepareModelInput(tagged, 2, 2);
    // Allows one and a half 8-bit steps, as the trip through a profile may round even when the
    // colours stay the same.
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_NEAR(srgb[i], plain[i], 1.5f / 255) << i;

    // A wide-gamut (BT.2020-like) profile: the same numbers are a more saturated green.
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    tagged.iccProfile = profileBytes(cmsCreateRGBProfile(&white, &primaries, curves));
    // One curve served all three channels, so it is freed once, after the profile has been saved
    // and closed.
    cmsFreeToneCurve(gamma);
    const auto wide = prepareModelInput(tagged, 2, 2);
    EXPECT_LT(wide[0], plain[0] - 10 / 255.0f);  // less red
    // Each 2 × 2 plane holds four values, so index 4 is the first green value, just as index 0 is
    // the first red one.
    EXPECT_GT(wide[4], plain[4] + 5 / 255.0f);   // more green
}

TEST(TextVectorCache, Limits) {
    TextVectorCache cache;
    const std::vector<float> vector(512, 0.1f);
    // A vector costs 2048 bytes, so 64 entries with their texts come to about 131,500 bytes, half
    // the byte limit. It is the limit on entries that acts here.
    for (int i = 0; i < 64; ++i) cache.insert(vector, "text " + std::to_string(i));
    EXPECT_EQ(cache.count(), 64);
    EXPECT_TRUE(cache.lookup("text 0"));  // now the most recently used
    cache.insert(vector, "text 64");      // evicts "text 1", the least recently used
    EXPECT_EQ(cache.count(), 64);
    EXPECT_TRUE(cache.lookup("text 0"));
    EXPECT_FALSE(cache.lookup("text 1"));

    // Replacing an entry replaces its cost.
    TextVectorCache small;
    small.insert(std::vector<float>(10, 1.0f), "k");
    // The cost is the text's bytes plus four for each float: 1 for the key and 40 for ten values.
    EXPECT_EQ(small.bytes(), 1 + 40);
    small.insert(std::vector<float>(3, 2.0f), "k");
    EXPECT_EQ(small.bytes(), 1 + 12);
    EXPECT_EQ(small.lookup("k"), std::vector<float>(3, 2.0f));

    struct Case {
        std::size_t textBytes;
        float value;
        bool stored;
    };
    // The 512 floats take 2048 bytes, and 260096 + 2048 is exactly 262144, the limit that the
    // bounded cache below is held to.
    const Case cases[] = {
        {260096, 0.5f, true},                                 // exactly at the byte limit
        {260097, 0.5f, false},                                // one byte over
        {4, std::numeric_limits<float>::quiet_NaN(), false},  // not finite
        {4, std::numeric_limits<float>::infinity(), false},
    };
    for (const auto& c : cases) {
        TextVectorCache fresh;
        const std::string text(c.textBytes, 'x');
        std::vector<float> values(512, 0.0f);
        // One value that is not finite among 512 is enough to have the whole vector turned away.
        values[3] = c.value;
        fresh.insert(values, text);
        EXPECT_EQ(fresh.lookup(text).has_value(), c.stored) << c.textBytes;
    }
    // Bytes bound the cache too: big entries push out old ones.
    TextVectorCache bounded;
    // Each entry costs 62048 bytes. Four make 248192 and still fit; the fifth would make 310240,
    // so the oldest has to go.
    for (int i = 0; i < 5; ++i) bounded.insert(std::vector<float>(512, 0.1f), std::string(60000, 'a' + i));
    EXPECT_LE(bounded.bytes(), 262144);
    EXPECT_FALSE(bounded.lookup(std::string(60000, 'a')));
    EXPECT_TRUE(bounded.lookup(std::string(60000, 'e')));
}

TEST(MobileCLIPEmbedder, RetainedTaggerLimits) {
    const auto embedder = MobileCLIPEmbedder::create(models("good"));
    ASSERT_TRUE(embedder);
    const std::vector<std::string> labels{"sunset", "dog", "beach"};
    const auto first = embedder->retainedTagger(labels);
    ASSERT_TRUE(first);
    // Compares pointers: the same labels must give back the same object, not an equal one built
    // anew.
    EXPECT_EQ(embedder->retainedTagger(labels), first);
    const std::vector<std::string> reordered{"dog", "sunset", "beach"};
    const auto other = embedder->retainedTagger(reordered);
    // The order of the labels counts, so the same three in another order need a tagger of their
    // own. The first is still held here, so its address cannot be reused and hide a mistake.
    EXPECT_NE(other, first);
    EXPECT_EQ(embedder->retainedTagger(reordered), other);

    std::vector<std::string> many;
    for (int i = 0; i < 1025; ++i) many.push_back("label " + std::to_string(i));
    const auto big = embedder->retainedTagger(many);
    ASSERT_TRUE(big);
    EXPECT_NE(embedder->retainedTagger(many), big);         // never retained: built again
    EXPECT_EQ(embedder->retainedTagger(reordered), other);  // the earlier one stays retained

    // Built directly over the whole vocabulary, without going through the retained tagger.
    const auto full = ImageTagger::init(*embedder, tagVocabulary());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->labels().size(), 557u);
    const auto tags = full->tags(embedder->embedImage(picture(3)));
    EXPECT_GE(tags.size(), 1u);
    EXPECT_LE(tags.size(), 8u);
}

}  // namespace
}  // namespace pax
