#pragma once

// Small pieces the search model's source files share.

#include "RemoteClient/SearchModel.h"

#include "PaxellonKit/RemoteConnection.h"

#include <exception>
#include <string>
#include <string_view>

namespace pax::searchdetail {

// `text` without white space and line breaks at either end.
std::string trimmed(std::string_view text);
bool isCancellation(const std::exception_ptr& error);
// The host no longer holds what was asked for (status 404).
bool isNotFound(const std::exception_ptr& error);
std::string describeFailure(const std::exception_ptr& error);
// The device-side query-image maker: a file URL to JPEG bytes, or a RemoteError
// (unavailable) carrying the sentence to show.
SearchModel::ImageEncoder defaultImageEncoder();
// The scheduling of the four search requests of one model: a newer queued one replaces an older.
RemoteRequestScheduling intentScheduling(const std::string& owner);

}  // namespace pax::searchdetail
