#pragma once

// Small pieces the dispatcher's handler files share.

#include "Database/MediaFilter.h"
#include "Database/PhotoSort.h"
#include "PaxellonKit/Core/PhotoSort.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "Platform/Date.h"
#include "RemoteHost/RemoteDispatcher.h"

#include <chrono>
#include <exception>
#include <optional>

namespace pax {

// The request's JSON body as T; anything that does not decode is 400.
template <class T>
T decodedBody(const RemoteRequest& request) {
    try {
        return RemoteProtocol::decodeBody<T>(request.body);
    } catch (const std::exception&) {
        throw RemoteDispatcher::DispatchError(400, RemoteReason::malformed);
    }
}

// The stored dates have millisecond steps: a lower bound rounds up and an
// upper bound down, so neither admits a record outside the device's bounds.
inline std::optional<Date> lowerDateBound(const std::optional<RemoteDate>& date) {
    if (!date) return std::nullopt;
    return Date(std::chrono::ceil<std::chrono::milliseconds>(date->time_since_epoch()));
}

inline std::optional<Date> upperDateBound(const std::optional<RemoteDate>& date) {
    if (!date) return std::nullopt;
    return Date(std::chrono::floor<std::chrono::milliseconds>(date->time_since_epoch()));
}

// The two pairs of enumerations share their raw values.
inline MediaFilter mediaFilterOf(MediaFilterDTO media) {
    return mediaFilterFromRawValue(caseName(media)).value_or(MediaFilter::all);
}

inline PhotoSort photoSortOf(PhotoSortDTO sort) {
    return photoSortFromRawValue(caseName(sort)).value_or(PhotoSort::dateAddedNewest);
}

}  // namespace pax
