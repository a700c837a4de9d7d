#pragma once

// The text the owner may copy when the remote-access trust storage cannot be
// opened or saved: the application and system versions and, for each error of
// the failure's chain, its domain (from a fixed list, else "OtherError"), its
// code, any key-store status number found in its descriptions and, for a
// failure of the Secret Service keyring, the keyring's state in words. It
// never carries the descriptions themselves, paths or names.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace pax {

// One error of a failure's chain, as the diagnostics read it.
struct DiagnosticError {
    std::string domain;
    std::int64_t code = 0;
    std::optional<std::string> description;
    std::optional<std::string> debugDescription;
    // Of a keyring failure: its state, one of a fixed set of texts.
    std::optional<std::string> keyringState;
};

// What the diagnostics name of the running build and system.
struct DiagnosticBundle {
    std::optional<std::string> shortVersion;
    std::optional<std::string> buildVersion;
    std::string kernelRelease;  // as uname(2) gives it
    // This build and the running kernel.
    static DiagnosticBundle current();
};

inline constexpr const char* posixErrorDomain = "NSPOSIXErrorDomain";

// The failure and the errors nested in it (std::nested_exception), outermost
// first: errno failures (std::system_error of the generic or system category,
// FileSystemError) in the POSIX domain with their errno, everything else in a
// domain of its own with a code of its own.
std::vector<DiagnosticError> diagnosticErrorChain(std::exception_ptr error);
std::vector<std::string> scrubbedErrorChain(const std::vector<DiagnosticError>& chain);
// The value when it is 1 to 32 digits and dots, else "unknown".
std::string diagnosticVersionText(const std::optional<std::string>& value);
// "major.minor.patch" of a kernel release text, missing parts 0.
std::string kernelVersionText(const std::string& release);
std::string remoteStorageDiagnostics(std::exception_ptr error, const DiagnosticBundle& bundle);
std::string remoteStorageDiagnostics(std::exception_ptr error);

}  // namespace pax
