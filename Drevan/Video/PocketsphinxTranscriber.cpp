/*
 * Turns the sound of a media file into time-stamped words with the PocketSphinx decoder.
 * transcribe sends the blocking work to the video pool; there the sound is extracted into a
 * temporary WAV, a locale is chosen among the models found on disk, and the samples are fed to a
 * decoder in small chunks. Words are gathered whenever a stretch of speech ends, and the text is
 * joined from them at the end. Each recognition builds and frees its own decoder, so runs have
 * little more in common than the model root.
 */
#include "Video/Transcriber.h"

#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Video/AudioExtraction.h"

#include <QLocale>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>

namespace pax {

namespace {

struct ModelFiles {
    std::filesystem::path acoustic, language, dictionary;
};

// The locale is lower-cased first, so "en-US" as supportedLocales spells it leads back to the
// folder "en-us", which must hold "en-us/", "en-us.lm.bin" and "cmudict-en-us.dict". A model
// counts only when all three are there.
std::optional<ModelFiles> modelFor(const std::filesystem::path& root, const std::string& locale) {
    std::string folder = locale;
    std::transform(folder.begin(), folder.end(), folder.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::filesystem::path base = root / folder;
    ModelFiles files{base / folder, base / (folder + ".lm.bin"), base / ("cmudict-" + folder + ".dict")};
    // With an error code, a path that can't be examined counts as missing instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_directory(files.acoustic, error) ||
        !std::filesystem::is_regular_file(files.language, error) ||
        !std::filesystem::is_regular_file(files.dictionary, error))
        return std::nullopt;
    return files;
}

// "en-US" and "en_GB" both give "en"; without a separator the whole text is kept.
std::string languageOf(const std::string& locale) {
    return locale.substr(0, locale.find_first_of("-_"));
}

// The PCM samples of a WAV file's "data" chunk (16-bit mono expected).
std::vector<std::int16_t> readWav(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char riff[12];
    if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        throw TranscriptionError(TranscriptionError::Code::exportFailed, "not a WAV file");
    // Walks the chunks until "data" is met; running out of headers first ends the loop with an
    // error. The format chunk is skipped like the others, so rate and channels rest on what
    // extractAudio wrote.
    while (true) {
        char header[8];
        if (!in.read(header, 8))
            throw TranscriptionError(TranscriptionError::Code::exportFailed, "no audio data");
        std::uint32_t size = 0;
        // Sizes are little-endian: bytes 00 7D 00 00 give 32000, that is 16000 samples or one
        // second. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended.
        for (int i = 0; i < 4; ++i)
            size |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[4 + i])) << (8 * i);
        if (std::memcmp(header, "data", 4) == 0) {
            std::vector<std::int16_t> samples(size / 2);
            in.read(reinterpret_cast<char*>(samples.data()),
                    static_cast<std::streamsize>(samples.size() * 2));
            // A file that ends early yields the samples really read; an odd last byte is dropped.
            samples.resize(static_cast<std::size_t>(in.gcount()) / 2);
            return samples;
        }
        // RIFF pads chunks to an even length, so a chunk of 5 bytes is passed by skipping 6.
        in.seekg(size + (size & 1), std::ios::cur);
    }
}

bool isFiller(const char* word) {
    return !word || word[0] == '<' || word[0] == '[' || std::strcmp(word, "(NULL)") == 0;
}

// The parenthesis must not come first: "(2)" stays whole, so a word never becomes empty here.
std::string withoutAlternateMark(std::string word) {
    // "read(2)" names the second pronunciation of "read".
    if (auto open = word.rfind('('); open != std::string::npos && open > 0 && word.back() == ')')
        word.erase(open);
    return word;
}

}  // namespace

std::filesystem::path PocketsphinxTranscriber::defaultModelRoot() {
    return "/usr/share/pocketsphinx/model";
}

PocketsphinxTranscriber::PocketsphinxTranscriber(std::filesystem::path modelRoot)
    : modelRoot_(std::move(modelRoot)) {}

std::vector<std::string> PocketsphinxTranscriber::supportedLocales() const {
    std::vector<std::string> locales;
    std::error_code error;
    // A root that is missing or can't be opened gives an empty list, which isAvailable reports as
    // false.
    for (const auto& entry : std::filesystem::directory_iterator(modelRoot_, error)) {
        std::string name = entry.path().filename().string();
        if (!modelFor(modelRoot_, name)) continue;
        // "en-us" → "en-US"
        auto dash = name.find('-');
        if (dash != std::string::npos)
            std::transform(name.begin() + static_cast<std::ptrdiff_t>(dash), name.end(),
                           name.begin() + static_cast<std::ptrdiff_t>(dash),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        locales.push_back(name);
    }
    // Directory order is unspecified; sorting keeps the choice made by preferredLocale stable.
    std::sort(locales.begin(), locales.end());
    return locales;
}

// Tries an exact match, the same language, any English, then the first entry. With "en-GB" and
// "fr-FR" supported, "fr-CA" gives "fr-FR" and "it" gives "en-GB".
std::optional<std::string> PocketsphinxTranscriber::preferredLocale(const std::vector<std::string>& supported,
                                                                    const std::string& current) {
    if (supported.empty()) return std::nullopt;
    for (const auto& locale : supported)
        if (locale == current) return locale;
    for (const auto& locale : supported)
        if (languageOf(locale) == languageOf(current)) return locale;
    for (const auto& locale : supported)
        if (locale.rfind("en", 0) == 0) return locale;
    return supported.front();
}

bool PocketsphinxTranscriber::isAvailable() const {
    return !supportedLocales().empty();
}

TranscriptResult PocketsphinxTranscriber::recognizeWav(const std::filesystem::path& wav,
                                                       const std::string& locale,
                                                       const CancellationToken& cancellation) const {
    auto files = modelFor(modelRoot_, locale);
    // A model missing in the middle of a run is a passing fault, never "no speech".
    if (!files) throw Error("The speech recognition model isn't installed.", locale);
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    // Read before the decoder exists, so a bad WAV throws with nothing to free.
    const std::vector<std::int16_t> samples = readWav(wav);

    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files->acoustic.c_str(), "-lm",
                                   files->language.c_str(), "-dict", files->dictionary.c_str(), nullptr);
    if (!config) throw Error("The speech recogniser couldn't start.", "cmd_ln_init failed");
    ps_decoder_t* decoder = ps_init(config);
    if (!decoder) {
        // The guard below isn't built yet, so this path frees the config by hand.
        cmd_ln_free_r(config);
        throw Error("The speech recogniser couldn't start.", "ps_init failed");
    }
    // From here on every way out, a cancellation included, frees both.
    struct Release {
        ps_decoder_t* decoder;
        cmd_ln_t* config;
        ~Release() {
            ps_free(decoder);
            cmd_ln_free_r(config);
        }
    } release{decoder, config};
    // Held as a double so that dividing frames keeps fractions: frame 150 at 100 frames a second
    // is 1.5 s.
    const double frameRate = cmd_ln_int32_r(config, "-frate");

    TranscriptResult result;
    result.language = locale;
    // Call only after ps_end_utt, when the segmentation is final. ps_seg_next frees the iterator
    // at the end, so leaving the loop early would need ps_seg_free.
    auto collect = [&] {
        for (ps_seg_t* seg = ps_seg_iter(decoder); seg; seg = ps_seg_next(seg)) {
            const char* word = ps_seg_word(seg);
            if (isFiller(word)) continue;
            int startFrame = 0, endFrame = 0;
            ps_seg_frames(seg, &startFrame, &endFrame);
            result.words.push_back({withoutAlternateMark(word), startFrame / frameRate,
                                    std::max(startFrame, endFrame) / frameRate});
        }
    };
    // 2048 samples are 0.128 s at 16 kHz, which is also how often cancellation is checked.
    constexpr std::size_t chunk = 2048;
    ps_start_utt(decoder);
    bool inUtterance = false;
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
        cancellation.throwIfCancelled();
        const std::size_t n = std::min(chunk, samples.size() - at);
        ps_process_raw(decoder, samples.data() + at, n, FALSE, FALSE);
        const bool inSpeech = ps_get_in_speech(decoder) != 0;
        if (inSpeech && !inUtterance) inUtterance = true;
        // Speech has just turned to silence: close the utterance, take its words and open the
        // next, since ps_process_raw needs an open one.
        if (!inSpeech && inUtterance) {
            ps_end_utt(decoder);
            collect();
            ps_start_utt(decoder);
            inUtterance = false;
        }
    }
    // An utterance is always open here, but its words count only if speech was still running. A
    // silent file thus gives an empty result, not an error.
    ps_end_utt(decoder);
    if (inUtterance) collect();
    std::string text;
    for (const TranscriptWord& word : result.words) {
        if (!text.empty()) text += ' ';
        text += word.text;
    }
    result.text = text;
    return result;
}

TranscriptResult PocketsphinxTranscriber::transcribeBlocking(const std::filesystem::path& url,
                                                             const CancellationToken& cancellation) const {
    const std::filesystem::path audio = extractAudio(url, cancellation);
    // Built right after extraction, so the temporary file also goes when no model is found or
    // recognition throws. The destructor must not throw, hence the ignored error.
    struct Remove {
        std::filesystem::path file;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    } remove{audio};
    auto locale = preferredLocale(supportedLocales(), QLocale().bcp47Name().toStdString());
    // Without a model no run is started; meeting it inside one is a passing fault.
    if (!locale) throw Error("The speech recognition model isn't installed.");
    return recognizeWav(audio, *locale, cancellation);
}

QCoro::Task<TranscriptResult> PocketsphinxTranscriber::transcribe(std::filesystem::path url,
                                                                  CancellationToken cancellation) {
    // The references stay valid because url and cancellation are by-value parameters kept in the
    // coroutine frame while it waits. The transcriber itself must outlive the task.
    auto work = [this, &url, &cancellation] { return transcribeBlocking(url, cancellation); };
    const ExecutionContext pool = ExecutionContext::threadPool(&threadPool(Pool::video));
    co_return co_await runIn(pool, work);
}

}  // namespace pax
