/*
 * Turns a storage failure into a short text for the clipboard. The exception and those nested in
 * it are unwound into DiagnosticError links, the links are scrubbed into lines, and the lines are
 * joined below a version header. Links still carry full descriptions, which may hold paths or
 * names; scrubbedErrorChain is the point where these are dropped, so whatever it writes out must
 * come from a fixed set or be a plain number.
 */
#include "RemoteHost/RemoteStorageDiagnostics.h"

#include "PaxellonKit/Core/TrustProtector.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "Platform/Error.h"

#include <sys/utsname.h>

#include <algorithm>
#include <regex>
#include <set>
#include <system_error>

#ifndef PAXELLON_VERSION
#define PAXELLON_VERSION ""
#endif
#ifndef PAXELLON_BUILD_NUMBER
#define PAXELLON_BUILD_NUMBER ""
#endif

namespace pax {

namespace {

// The most links written out, which bounds the length of the copied text however deep the nesting
// goes.
constexpr std::size_t chainLimit = 4;

// Rethrows the exception to learn its type. Handlers are tried in order, so a type has to stand
// before its bases: std::system_error is also a std::exception, and caught by that later handler
// it would lose its domain and code.
DiagnosticError describe(const std::exception_ptr& error) {
    DiagnosticError link;
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        // Both categories carry errno values on Linux, so ENOENT from either becomes the POSIX
        // domain with code 2. Another category keeps its own name, such as "std.iostream", which
        // scrubbing later writes as "OtherError".
        const auto& category = failure.code().category();
        link.domain = (category == std::generic_category() || category == std::system_category())
                          ? posixErrorDomain
                          : std::string("std.") + category.name();
        link.code = failure.code().value();
        link.description = failure.what();
    } catch (const FileSystemError& failure) {
        link.domain = posixErrorDomain;
        link.code = failure.errorCode();
        link.description = failure.userMessage();
        link.debugDescription = failure.detail();
    } catch (const KeyringError& failure) {
        link.domain = "Paxellon.TrustVaultError";
        link.code = static_cast<std::int64_t>(failure.code());
        link.description = failure.userMessage();
        link.debugDescription = failure.detail();
        // This text is copied out unchanged by scrubbedErrorChain, unlike the descriptions, so it
        // must stay one of a fixed set and never include text from the keyring service.
        link.keyringState = keyringStateText(failure.state());
    } catch (const TrustVaultError& failure) {
        link.domain = "Paxellon.TrustVaultError";
        link.code = static_cast<std::int64_t>(failure.code());
        link.description = failure.userMessage();
        link.debugDescription = failure.detail();
    } catch (const Error& failure) {
        link.domain = "Paxellon.Error";
        link.code = 0;
        link.description = failure.userMessage();
        link.debugDescription = failure.detail();
    } catch (const std::exception& failure) {
        link.domain = "std.exception";
        link.description = failure.what();
    } catch (...) {
        link.domain = "unknown";
    }
    return link;
}

// An exception thrown with std::throw_with_nested also derives from std::nested_exception, so it
// is caught here whatever its main type. For any other exception the result is null, which ends
// the walk in diagnosticErrorChain.
std::exception_ptr underlying(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::nested_exception& nested) {
        return nested.nested_ptr();
    } catch (...) {
    }
    return nullptr;
}

std::optional<std::string> keyStoreStatus(const std::string& text) {
    // Takes a decimal or hexadecimal number after the word "aks", in either letter case:
    // "aks_return = -5" gives "-5" and "AKS status: 0x1f" gives "0x1f". The word boundaries keep
    // "breaks: 3" from matching and make an overlong number fail as a whole instead of being cut
    // to its first digits.
    static const std::regex pattern(
        R"(\baks(?:_return|\s+error|\s+status)?\s*[:=]\s*(-?[0-9]{1,12}|0x[0-9a-f]{1,8})\b)",
        std::regex::ECMAScript | std::regex::icase);
    std::smatch match;
    if (!std::regex_search(text, match, pattern)) return std::nullopt;
    return match[1].str();
}

}  // namespace

DiagnosticBundle DiagnosticBundle::current() {
    DiagnosticBundle bundle;
    bundle.shortVersion = std::string(PAXELLON_VERSION);
    bundle.buildVersion = std::string(PAXELLON_BUILD_NUMBER);
    utsname name{};
    // If uname fails the release stays empty, and kernelVersionText shows it as 0.0.0.
    if (::uname(&name) == 0) bundle.kernelRelease = name.release;
    return bundle;
}

// A null error gives an empty chain. With seven nested errors the walk stops at five links, of
// which scrubbedErrorChain writes four.
std::vector<DiagnosticError> diagnosticErrorChain(std::exception_ptr error) {
    std::vector<DiagnosticError> chain;
    // A little past the lines written, so that a cut chain is seen to be cut.
    while (error && chain.size() < chainLimit + 1) {
        chain.push_back(describe(error));
        error = underlying(error);
    }
    return chain;
}

std::vector<std::string> scrubbedErrorChain(const std::vector<DiagnosticError>& chain) {
    static const std::set<std::string> knownDomains{"NSOSStatusErrorDomain", "NSCocoaErrorDomain",
                                                    posixErrorDomain,        "NSMachErrorDomain",
                                                    "CryptoTokenKit",        "com.apple.LocalAuthentication"};
    std::vector<std::string> lines;
    for (std::size_t index = 0; index < std::min(chain.size(), chainLimit); ++index) {
        const DiagnosticError& link = chain[index];
        // Only the domain is replaced, the code is kept: a TrustVaultError with code 3 comes out
        // as "Error: OtherError (3)". A domain added to the list is copied out by name.
        const std::string domain = knownDomains.count(link.domain) ? link.domain : "OtherError";
        lines.push_back("Error: " + domain + " (" + std::to_string(link.code) + ")");
        if (link.keyringState) lines.push_back("Keyring: " + *link.keyringState);
        // The description is searched before the debug description and the first hit ends the
        // search, so a link adds at most one AKS line. The matched number is all that leaves
        // either text.
        for (const auto* text : {&link.description, &link.debugDescription}) {
            if (!*text) continue;
            if (const auto status = keyStoreStatus(**text)) {
                lines.push_back("AKS: " + *status);
                break;
            }
        }
    }
    return lines;
}

// The value is taken whole or not at all: "1.4.2" passes, while "1.4-beta" becomes "unknown" and
// is not trimmed to "1.4".
std::string diagnosticVersionText(const std::optional<std::string>& value) {
    if (!value || value->empty() || value->size() > 32) return "unknown";
    const bool plain =
        std::all_of(value->begin(), value->end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    return plain ? *value : "unknown";
}

// Reads up to three dot-separated numbers and stops at the first character that fits neither:
// "6.8.0-45-generic" gives 6.8.0, and "6.10-rc2" gives 6.10.0 because the "-" ends the parse
// before a third part.
std::string kernelVersionText(const std::string& release) {
    long parts[3] = {0, 0, 0};
    std::size_t position = 0;
    for (int part = 0; part < 3; ++part) {
        std::size_t end = position;
        // At most nine digits are taken, so std::stol cannot overflow even where long has 32 bits.
        // A longer run leaves a digit where a dot is expected, which ends the parse.
        while (end < release.size() && release[end] >= '0' && release[end] <= '9' && end - position < 9)
            ++end;
        if (end == position) break;
        parts[part] = std::stol(release.substr(position, end - position));
        if (end >= release.size() || release[end] != '.') break;
        position = end + 1;
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

// A null error leaves just the three header lines. Lines are separated by newlines, with none
// after the last.
std::string remoteStorageDiagnostics(std::exception_ptr error, const DiagnosticBundle& bundle) {
    std::vector<std::string> lines{"Paxellon remote storage",
                                   "Version: " + diagnosticVersionText(bundle.shortVersion) + " (" +
                                       diagnosticVersionText(bundle.buildVersion) + ")",
                                   "Linux: " + kernelVersionText(bundle.kernelRelease)};
    for (auto& line : scrubbedErrorChain(diagnosticErrorChain(std::move(error))))
        lines.push_back(std::move(line));
    std::string text;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index) text += '\n';
        text += lines[index];
    }
    return text;
}

std::string remoteStorageDiagnostics(std::exception_ptr error) {
    return remoteStorageDiagnostics(std::move(error), DiagnosticBundle::current());
}

}  // namespace pax
