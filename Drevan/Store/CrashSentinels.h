#pragma once

// Two marks in the user defaults that tell, at the next launch, whether this
// run ended without a clean exit and whether it was transcribing then. Each
// change is synced to disk at once, so a crash right after still finds it.

#include "Platform/UserDefaults.h"

namespace pax {

struct CrashFindings {
    bool previousRunCrashed = false;
    bool wasTranscribing = false;
    bool transcriptionCrashed() const { return previousRunCrashed && wasTranscribing; }
};

class CrashSentinels {
public:
    static constexpr const char* sessionKey = "crashSentinelSessionActive";
    static constexpr const char* transcriptionKey = "crashSentinelTranscriptionActive";

    explicit CrashSentinels(UserDefaults defaults = UserDefaults::standard())
        : defaults_(std::move(defaults)) {}

    // Reads what the previous run left, then marks this run as active and not
    // transcribing.
    CrashFindings detectAtLaunch();
    // The run ends cleanly.
    void markCleanExit();
    // True exactly while a transcription job runs.
    void setTranscriptionActive(bool active);

private:
    void syncQuietly();
    UserDefaults defaults_;
};

}  // namespace pax
