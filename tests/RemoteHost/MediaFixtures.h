#pragma once

// Real media made by the system's tools for the host media tests: clips from
// ffmpeg, still images from cjpeg, avifenc and heif-enc, read back with
// ffprobe and identify.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pax::testing {

// Runs the program with the arguments (no shell) and gives its standard
// output; fails the test (and gives "") when it cannot run or exits non-zero.
std::string runTool(const std::string& program, const std::vector<std::string>& arguments);

// A two-second clip with a test picture (and a tone unless `audioCodec` is
// empty), e.g. makeClip(path, "libx264", "aac").
void makeClip(const std::filesystem::path& file, const std::string& videoCodec, const std::string& audioCodec,
              const std::vector<std::string>& extra = {});

// One ffprobe field of the first stream of a kind ("v:0", "a:0"), e.g. "codec_tag_string".
std::string probeField(const std::filesystem::path& file, const std::string& stream,
                       const std::string& field);

// A width × height colour gradient as a binary PPM.
void writePPM(const std::filesystem::path& file, int width, int height);

std::vector<std::uint8_t> readAll(const std::filesystem::path& file);
void writeAll(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

}  // namespace pax::testing
