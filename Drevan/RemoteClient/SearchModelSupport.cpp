/*
 * Holds the helpers the search model's sources share: trimming, sorting of errors, the default
 * maker of query JPEGs and request scheduling.
 */
#include "RemoteClient/SearchModelSupport.h"

#include "RemoteClient/HostSessionSupport.h"

#include "Previews/QueryImage.h"

#include "PaxellonKit/Core/RemoteError.h"

namespace pax::searchdetail {

// Text of blanks alone gives an empty string, which runSearch treats as a reset. For "  cat \n",
// first is 2 and last is 4, so three characters are kept.
std::string trimmed(std::string_view text) {
    constexpr std::string_view blank = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blank);
    return std::string(text.substr(first, last - first + 1));
}

bool isCancellation(const std::exception_ptr& error) {
    return sessiondetail::isCancellation(error);
}

bool isNotFound(const std::exception_ptr& error) {
    const auto remote = sessiondetail::remoteErrorOf(error);
    // A denial with another status stays an ordinary failure.
    return remote && remote->which() == RemoteError::Case::denied && remote->status() == 404;
}

std::string describeFailure(const std::exception_ptr& error) {
    return sessiondetail::describeFailure(error);
}

SearchModel::ImageEncoder defaultImageEncoder() {
    return [](QUrl url, CancellationToken token) -> QCoro::Task<Bytes> {
        if (!url.isLocalFile()) throw RemoteError::unavailable("Choose a photo file on this device.");
        const std::filesystem::path file = url.toLocalFile().toStdString();
        try {
            // Awaited inside the try, so that errors thrown during the encoding are caught here;
            // those of other types pass through unchanged.
            co_return co_await encodeQueryImage(file, token);
        } catch (const QueryImageError& error) {
            throw RemoteError::unavailable(error.userMessage());
        }
    };
}

RemoteRequestScheduling intentScheduling(const std::string& owner) {
    return {RemoteRequestScheduling::Priority::normal, "search.intent." + owner};
}

}  // namespace pax::searchdetail
