/*
 * Keeps two boolean marks in the user defaults: launch reads and then resets them, transcription
 * switches one of them, and a clean exit clears both.
 */
#include "Store/CrashSentinels.h"

#include "Platform/Logging.h"

namespace pax {

CrashFindings CrashSentinels::detectAtLaunch() {
    CrashFindings findings;
    // Both marks are read before the writes below overwrite them. A missing mark counts as false,
    // so a first launch reports no crash.
    findings.previousRunCrashed = defaults_.boolValue(sessionKey, false);
    findings.wasTranscribing = defaults_.boolValue(transcriptionKey, false);
    defaults_.setBool(sessionKey, true);
    defaults_.setBool(transcriptionKey, false);
    syncQuietly();
    return findings;
}

void CrashSentinels::markCleanExit() {
    defaults_.setBool(sessionKey, false);
    defaults_.setBool(transcriptionKey, false);
    syncQuietly();
}

void CrashSentinels::setTranscriptionActive(bool active) {
    defaults_.setBool(transcriptionKey, active);
    syncQuietly();
}

void CrashSentinels::syncQuietly() {
    try {
        defaults_.sync();
    } catch (const std::exception& error) {
        // A mark that cannot reach the disk only weakens the next launch's guess.
        qCWarning(lcStore) << "the crash marks could not be saved:" << error.what();
    }
}

}  // namespace pax
