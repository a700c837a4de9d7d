#pragma once

// Writing files into a folder someone else chose. Every name becomes one path
// component; every target is created exclusively (O_CREAT|O_EXCL|O_NOFOLLOW),
// taking the next free "-N" name when one exists, so no link is followed and
// no file replaced, even in a race; a file counts as written only when every
// write and the close succeeded, and a half-written one is removed.
// Blocking; safe from any thread.

#include <cstdint>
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

// Copies `source` into `folder` under `name` (made unique). The new file's
// path, or nothing when anything failed (then no file is left behind).
std::optional<std::string> copyInto(const std::string& source, std::string_view name,
                                    const std::string& folder);
// The same for bytes.
std::optional<std::string> writeInto(std::span<const std::uint8_t> bytes, std::string_view name,
                                     const std::string& folder);

}  // namespace pax::exportfiles
