// Writes a synthetic clip for the test decoder plugin (see README.md).
// Usage: paxellon-braw-testclip OUTPUT [name=value ...]

#include "SyntheticClip.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// The values accepted after "fail=". Each name stands for one bit, so a new failure bit can be
// used from the command line only once it has an entry here.
const std::map<std::string, std::uint64_t> failureNames = {
    {"open", pxbtest::failOpen},
    {"width", pxbtest::failWidth},
    {"height", pxbtest::failHeight},
    {"frameRate", pxbtest::failFrameRate},
    {"frameCount", pxbtest::failFrameCount},
    {"cameraType", pxbtest::failCameraType},
    {"setCallback", pxbtest::failSetCallback},
    {"createReadJob", pxbtest::failCreateReadJob},
    {"submitReadJob", pxbtest::failSubmitReadJob},
    {"flush", pxbtest::failFlush},
    {"readResult", pxbtest::failReadResult},
    {"missingFrame", pxbtest::failMissingFrame},
    {"setScale", pxbtest::failSetScale},
    {"setFormat", pxbtest::failSetFormat},
    {"createDecodeJob", pxbtest::failCreateDecodeJob},
    {"submitDecodeJob", pxbtest::failSubmitDecodeJob},
    {"processResult", pxbtest::failProcessResult},
    {"missingImage", pxbtest::failMissingImage},
    {"imageAttribute", pxbtest::failImageAttribute},
    {"shortResource", pxbtest::failShortResource},
    {"queryAudio", pxbtest::failQueryAudio},
    {"audioAttribute", pxbtest::failAudioAttribute},
    {"readSamples", pxbtest::failReadSamples},
    {"readTooManyFrames", pxbtest::failReadTooManyFrames},
    {"readWrongByteCount", pxbtest::failReadWrongByteCount},
    {"readNothing", pxbtest::failReadNothing},
};

// Does not return, which main relies on: after a report it would otherwise go on with a missing
// argument or split one that has no "=".
[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "paxellon-braw-testclip: %s\nUsage: paxellon-braw-testclip OUTPUT [name=value ...]\n", why);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    // std::stof reads the decimal mark of the current C locale. With "C", "rate=23.976" is read
    // whole and does not stop at the point.
    std::setlocale(LC_ALL, "C");
    if (argc < 2) usage("no output file");
    // Settings that are not named on the command line keep the defaults of ClipSpec.
    pxbtest::ClipSpec clip;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        // The first "=" splits the argument, so "camera=A=B" sets the model to "A=B".
        const auto equals = argument.find('=');
        if (equals == std::string::npos) usage(("not name=value: " + argument).c_str());
        const std::string name = argument.substr(0, equals), value = argument.substr(equals + 1);
        // A repeated setting replaces the earlier value, except "fail", which adds its bit:
        // "fail=width fail=flush" switches on both. "audio" is on for any value but "none". An
        // audioFormat that is not four characters long, or a fail name absent from the table,
        // matches no branch and ends as an unknown setting.
        if (name == "width")
            clip.width = static_cast<std::uint32_t>(std::stoul(value));
        else if (name == "height")
            clip.height = static_cast<std::uint32_t>(std::stoul(value));
        else if (name == "rate")
            clip.frameRate = std::stof(value);
        else if (name == "frames")
            clip.frameCount = std::stoull(value);
        else if (name == "camera")
            clip.cameraModel = value;
        else if (name == "audio")
            clip.hasAudio = value != "none";
        else if (name == "audioFormat" && value.size() == 4)
            clip.audioFormat = pxbtest::fourcc(value[0], value[1], value[2], value[3]);
        else if (name == "bits")
            clip.bitDepth = static_cast<std::uint32_t>(std::stoul(value));
        else if (name == "channels")
            clip.channels = static_cast<std::uint32_t>(std::stoul(value));
        else if (name == "sampleRate")
            clip.sampleRate = static_cast<std::uint32_t>(std::stoul(value));
        else if (name == "samples")
            clip.sampleCount = std::stoull(value);
        else if (name == "tone")
            clip.toneHz = std::stof(value);
        else if (name == "failFrom")
            clip.failFromFrame = std::stoull(value);
        else if (name == "slowMs")
            clip.slowFrameMilliseconds = static_cast<std::uint32_t>(std::stoul(value));
        else if (name == "fail" && failureNames.count(value))
            clip.failures |= failureNames.at(value);
        else
            usage(("unknown setting: " + argument).c_str());
    }
    // Reached only when the whole command line was accepted, so an unknown setting leaves an
    // existing output file as it was. A failed write ends with status 2, like a wrong argument.
    if (!pxbtest::writeClip(argv[1], clip)) usage("cannot write the output file");
    return 0;
}
