#pragma once

// Writing files into a folder someone else chose. Every name becomes one path
// component, and every file goes through Platform's FilePublisher: it is
// filled under a hidden partial name, flushed and only then given its name,
// taking the next free "-N" name when one exists, so no link is followed, no
// file is replaced and no half-written file ever stands under an original's
// name. Originals are opened beneath their archive's folder (openBeneath).
// Blocking; call it off the main thread.

#include "Platform/FilePublisher.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pax::exportfiles {

// "/" becomes "-", NUL is dropped, and "", "." and ".." get a leading "_".
std::string safeComponent(std::string_view name);

// The first name in `folder` at which nothing exists (not even a dangling
// link): the name itself, then "<base>-2.<ext>", "<base>-3.<ext>", ….
std::string uniqueDestination(std::string_view name, const std::string& folder);

// The folder `name` (made one component) inside `parent`, created when
// missing. Nothing when it cannot be made or is not a real folder (a link).
std::optional<std::string> makeChildFolder(const std::string& parent, std::string_view name);

// Each answers the path written, or nothing when anything failed (then no
// file is left behind); a failure is logged.

// The original `relativePath` beneath the archive folder `root`.
std::optional<std::string> copyOriginal(FilePublisher& into, const std::string& root,
                                        const std::string& relativePath, std::string_view name,
                                        const CancellationToken* cancellation = nullptr);
// The same original copied under a hidden partial and flushed, left for the
// caller to publish (see OrderedCopies); nothing when it could not be had.
std::optional<FilePublisher::Partial> prepareOriginal(FilePublisher& into, const std::string& root,
                                                      const std::string& relativePath, std::string_view name);
// A file of the application's own (a temporary copy), never through a link.
std::optional<std::string> copyFile(FilePublisher& into, const std::string& source, std::string_view name,
                                    const CancellationToken* cancellation = nullptr);
std::optional<std::string> writeBytes(FilePublisher& into, std::span<const std::uint8_t> bytes,
                                      std::string_view name);

// Tests only: called on the copying thread with the bytes copied so far,
// after each piece of an original (empty: nothing is called).
void setCopyProgressForTesting(std::function<void(std::int64_t copied)> observer);

// The same for one file, with a publisher of its own.
std::optional<std::string> copyInto(const std::string& source, std::string_view name,
                                    const std::string& folder);
std::optional<std::string> writeInto(std::span<const std::uint8_t> bytes, std::string_view name,
                                     const std::string& folder);

}  // namespace pax::exportfiles
