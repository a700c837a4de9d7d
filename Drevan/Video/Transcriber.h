#pragma once

#include "Platform/Cancellation.h"
#include "Video/Transcript.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pax {

// Turns one library file into its spoken text with word timings. Keeps no
// state between calls; several calls may run at once. Fails with
// TranscriptionError, CancelledError or another error of the recogniser.
class Transcriber {
public:
    virtual ~Transcriber() = default;
    // False when recognition cannot run at all on this computer (no model);
    // then no transcription run is started.
    virtual bool isAvailable() const { return true; }
    virtual QCoro::Task<TranscriptResult> transcribe(std::filesystem::path url,
                                                     CancellationToken cancellation) = 0;
};

// Recognition on this computer with pocketsphinx and its installed models,
// one folder per locale under the model root ("en-us": acoustic model folder
// "en-us", language model "en-us.lm.bin", dictionary "cmudict-en-us.dict").
// The audio is cut into utterances at every change from speech to silence, as
// pocketsphinx's own continuous recogniser does, which keeps word times true
// to the audio. Calls run on the video pool.
class PocketsphinxTranscriber : public Transcriber {
public:
    static std::filesystem::path defaultModelRoot();

    explicit PocketsphinxTranscriber(std::filesystem::path modelRoot = defaultModelRoot());

    // BCP 47 identifiers of the installed models ("en-US").
    std::vector<std::string> supportedLocales() const;
    // The locale equal to the user's, else one of the user's language, else an
    // English one, else the first; none when no model is installed.
    static std::optional<std::string> preferredLocale(const std::vector<std::string>& supported,
                                                      const std::string& current);
    bool isAvailable() const override;
    QCoro::Task<TranscriptResult> transcribe(std::filesystem::path url,
                                             CancellationToken cancellation) override;

    // The blocking body: audio extraction, recognition, the audio deleted on every exit.
    TranscriptResult transcribeBlocking(const std::filesystem::path& url,
                                        const CancellationToken& cancellation) const;
    // Recognises a 16 kHz mono 16-bit WAV file with the model of `locale`.
    TranscriptResult recognizeWav(const std::filesystem::path& wav, const std::string& locale,
                                  const CancellationToken& cancellation) const;

private:
    std::filesystem::path modelRoot_;
};

}  // namespace pax
