#pragma once

// Creating and resolving saved access to locations (see Bookmark.h). No state,
// no cache; every operation is synchronous and may run on any thread.

#include "Database/Blob.h"
#include "Platform/Error.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pax {

class SecurityScopedBookmarkStore final {
public:
    // A failure, carrying the underlying error; the user message is the fixed
    // prefix followed by the underlying error's own sentence.
    class BookmarkError : public Error {
    public:
        enum class Case { createFailed, resolveFailed };
        BookmarkError(Case which, const Error& underlying);
        Case which() const noexcept { return which_; }
        const Error& underlying() const noexcept { return *underlying_; }
        // ENOENT, ENODEV (drive not connected), EINVAL (damaged data), …
        int underlyingCode() const noexcept { return underlyingCode_; }

    private:
        Case which_;
        std::shared_ptr<Error> underlying_;
        int underlyingCode_ = 0;
    };

    struct Resolution {
        std::string url;
        std::optional<Blob> refreshedBookmark;
    };

    struct VolumeIdentity {
        std::optional<std::string> uuid;
        std::optional<std::string> name;
    };

    SecurityScopedBookmarkStore() = delete;

    // Throws BookmarkError(createFailed).
    static Blob makeBookmark(const std::string& url);
    // Throws BookmarkError(resolveFailed) carrying the first resolution error.
    static Resolution resolve(const Blob& bookmark, bool allowUnscopedFallback);
    static VolumeIdentity volumeIdentity(const std::string& url) noexcept;

    // Tests only: data saved without a security scope.
    static Blob makeUnscopedBookmarkForTesting(const std::string& url);
};

}  // namespace pax
