/*
 * Checks how a computer is described and which codecs it is reported to play. The name tests pass
 * plain strings through tables, while the description test writes small system files with Machine
 * and hands their paths over in SystemFacts, so the real hardware has no say there. The probe test
 * does depend on the host: it compares the probe with the decoders that the ffmpeg program lists.
 */
#include "Shell/MacDescription.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;

// Fake system files under a scratch folder. facts() gives out both paths whether or not the files
// exist, so a case that never calls dmi() or cpu() covers absent sources.
struct Machine {
    fs::path root = pax::testing::makeScratchFolder("paxellon-machine-");
    pax::SystemFacts facts() const {
        pax::SystemFacts facts;
        facts.dmiFolder = (root / "dmi").string();
        facts.cpuinfoPath = (root / "cpuinfo").string();
        facts.hostName = "studio-host";
        return facts;
    }
    void dmi(const char* field, const std::string& value) {
        // The stream below creates no folders, so this must come first. It does nothing if the
        // folder exists, which lets dmi() run once per field.
        fs::create_directories(root / "dmi");
        // Linux ends these values with a newline too. The expected descriptions have none, so the
        // reader has to strip it.
        std::ofstream(root / "dmi" / field) << value << "\n";
    }
    void cpu(const std::string& brand) {
        // The second processor carries another name on purpose: no expected description contains
        // it, so the first model name line must win.
        std::ofstream(root / "cpuinfo") << "processor\t: 0\nvendor_id\t: x\nmodel name\t: " << brand
                                        << "\nflags\t\t: fpu\n\nprocessor\t: 1\nmodel name\t: Second\n";
    }
};

}  // namespace

TEST(MacDescriptionTests, ModelFamiliesFollowTheTableOverTheTextBeforeItsFirstDigit) {
    // The key is the text before the first digit, so MacBookPro18,3 is looked up as MacBookPro,
    // and a name without digits is used whole. Mac14,2 leaves Mac, which has no family. Case
    // matters, as the lower-case row shows.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"MacBookPro18,3", "MacBook Pro"},
        {"MacBookAir10,1", "MacBook Air"},
        {"MacBook10,1", "MacBook"},
        {"Macmini9,1", "Mac mini"},
        {"MacStudio1,1", "Mac Studio"},
        {"iMacPro1,1", "iMac Pro"},
        {"iMac21,1", "iMac"},
        {"MacPro7,1", "Mac Pro"},
        {"Mac14,2", std::nullopt},
        {"MacBookPro", "MacBook Pro"},
        {"macbookpro18,3", std::nullopt},
        {"", std::nullopt}};
    for (const auto& [model, family] : cases) EXPECT_EQ(pax::familyForModel(model), family) << model;
}

TEST(MacDescriptionTests, ChipNamesKeepAppleTrimIntelAndNeverCallOthersIntel) {
    // An Intel Core name keeps the part before the hyphen, so i9-9880H becomes i9. Xeon, and a
    // name that ends at Core, shrink to plain Intel. The EPYC row contains the word Core as well
    // but must keep its maker, losing just the (TM) and the doubled space. A blank brand gives no
    // name.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"Apple M1 Pro", "Apple M1 Pro"},
        {"Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz", "Intel Core i9"},
        {"Intel(R) Core(TM) i7-1185G7 @ 3.00GHz", "Intel Core i7"},
        {"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", "Intel"},
        {"Intel(R) Pentium(R) Core", "Intel"},
        {"Intel(R) Core(TM) -", "Intel Core -"},
        {"AMD Ryzen 7 PRO 5850U with Radeon Graphics", "AMD Ryzen 7 PRO 5850U with Radeon Graphics"},
        {"AMD EPYC(TM) 7R13  Core Processor", "AMD EPYC 7R13 Core Processor"},
        {"  ", std::nullopt}};
    for (const auto& [brand, chip] : cases) EXPECT_EQ(pax::chipNameForBrand(brand), chip) << brand;
}

TEST(MacDescriptionTests, TheDescriptionJoinsWhatIsKnownAndFallsBackToTheHostThenLinux) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> dmi;
        // Without a value no cpuinfo file is written at all.
        std::optional<std::string> brand;
        std::string hostName;
        std::string description;
    };
    // The family field wins over the product name, and placeholder texts in either count as
    // absent. An Apple model without a family is dropped, not shown raw. The host name h appears
    // in no expected text, because it may be used just when both the model and the chip are
    // unknown.
    const std::vector<Case> cases{
        {"an Apple laptop",
         {{"product_name", "MacBookPro18,3"}},
         "Apple M1 Pro",
         "h",
         "MacBook Pro \u00B7 Apple M1 Pro"},
        {"an Apple model without family", {{"product_name", "Mac14,2"}}, "Apple M2", "h", "Apple M2"},
        {"a laptop's family",
         {{"product_family", "ThinkPad X1 Carbon Gen 11"}, {"product_name", "21HM004GUS"}},
         "Intel(R) Core(TM) i7-1365U",
         "h",
         "ThinkPad X1 Carbon Gen 11 \u00B7 Intel Core i7"},
        {"placeholders",
         {{"product_family", "To Be Filled By O.E.M."}, {"product_name", "System Product Name"}},
         "AMD Ryzen 9 5950X 16-Core Processor",
         "h",
         "AMD Ryzen 9 5950X 16-Core Processor"},
        {"the product name",
         {{"product_family", "Default string"}, {"product_name", "OptiPlex 7090"}},
         std::nullopt,
         "h",
         "OptiPlex 7090"},
        {"nothing known", {}, std::nullopt, "studio-host", "studio-host"},
        {"no host name either", {}, std::nullopt, "", "Linux"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine machine;
        for (const auto& [field, value] : c.dmi) machine.dmi(field.c_str(), value);
        if (c.brand) machine.cpu(*c.brand);
        auto facts = machine.facts();
        // Replaces the fixed name from facts(), so that the last case can pass an empty one and
        // reach the Linux fallback.
        facts.hostName = c.hostName;
        EXPECT_EQ(pax::macDeviceDescription(facts), c.description);
    }
}

TEST(MacDescriptionTests, FourCharacterCodesAreTheBytesMostSignificantFirst) {
    // The letters are 0x41, 0x56, 0x64 and 0x6E, which read in order give 0x4156646E, or
    // 1096180846. The space in the third code counts as a byte, 0x20.
    EXPECT_EQ(pax::fourCharCode("AVdn"), 1096180846u);
    EXPECT_EQ(pax::fourCharCode("AVdn"), 0x4156646Eu);
    EXPECT_EQ(pax::fourCharCode("aac "), 0x61616320u);
    EXPECT_EQ(pax::fourCharCode(""), 0u);
    // Only the low 32 bits stay.
    EXPECT_EQ(pax::fourCharCode("xAVdn"), 0x4156646Eu);
}

TEST(MacDescriptionTests, TheProbeListsWhatFfmpegDecodesHereAndTheFixedCodecs) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-decoders")});
    // This is also false when ffmpeg cannot be started, so a host without it fails here.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    std::set<std::string> decoders;
    for (const auto& line : QString::fromUtf8(ffmpeg.readAllStandardOutput()).split(u'\n')) {
        const auto fields = line.simplified().split(u' ');
        // A decoder row is six flag characters, then the name; simplified() drops the leading
        // space so the flags become field 0. Legend rows pass as well but add just an equals sign,
        // which matches no name in the tables.
        if (fields.size() >= 2 && fields[0].size() == 6) decoders.insert(fields[1].toStdString());
    }
    // Guards the parsing above: with an empty set, the tables would add nothing to the expected
    // codecs.
    ASSERT_TRUE(decoders.contains("h264"));
    // Each probed name and the decoders of its codec id that ffmpeg may list.
    const std::vector<std::pair<std::string, std::vector<std::string>>> video{
        {"prores", {"prores"}},
        {"prores4444", {"prores"}},
        {"dnxhd", {"dnxhd"}},
        {"mpeg2video", {"mpeg2video"}},
        {"mpeg4", {"mpeg4"}},
        {"mjpeg", {"mjpeg"}},
        {"jpeg2000", {"jpeg2000", "libopenjpeg"}},
        {"h263", {"h263"}},
        {"av1", {"libdav1d", "libaom-av1", "av1"}}};
    const std::vector<std::pair<std::string, std::vector<std::string>>> audio{
        {"aac", {"aac", "aac_fixed"}},
        {"mp3", {"mp3", "mp3float"}},
        {"mp2", {"mp2", "mp2float"}},
        {"mp1", {"mp1", "mp1float"}},
        {"alac", {"alac"}},
        {"ac3", {"ac3", "ac3_fixed"}},
        {"eac3", {"eac3"}},
        {"opus", {"opus", "libopus"}},
        {"flac", {"flac"}},
        {"amr_nb", {"amrnb", "libopencore_amrnb"}},
        {"amr_wb", {"amrwb", "libopencore_amrwb"}},
        {"ima4", {"adpcm_ima_qt"}}};
    // The set comes in by value, holding the names expected whatever ffmpeg lists. A table row
    // adds its name if at least one of its decoders is present: libdav1d alone is enough for av1.
    const auto expected = [&](const auto& table, std::set<std::string> always) {
        for (const auto& [name, names] : table)
            for (const auto& decoder : names)
                if (decoders.contains(decoder)) always.insert(name);
        return always;
    };
    const auto capabilities = pax::probePlaybackCapabilities();
    EXPECT_EQ(capabilities.videoCodecs, expected(video, {"h264", "hevc"}));
    EXPECT_EQ(capabilities.audioCodecs, expected(audio, {"pcm"}));
    EXPECT_EQ(capabilities.containers, (std::set<std::string>{"mov", "mp4", "3gp"}));
    EXPECT_FALSE(capabilities.videoCodecs.contains("prores_raw"));
    // Debian's FFmpeg decodes each of these; the table above is not vacuous.
    for (const char* name : {"prores", "dnxhd", "mpeg4", "av1"})
        EXPECT_TRUE(capabilities.videoCodecs.contains(name));
    for (const char* name : {"aac", "flac", "amr_nb", "ima4"})
        EXPECT_TRUE(capabilities.audioCodecs.contains(name));
    // The same address twice shows that both calls return one lasting object, not a new result.
    EXPECT_EQ(&pax::localPlaybackCapabilities(), &pax::localPlaybackCapabilities());
    EXPECT_EQ(pax::localPlaybackCapabilities(), capabilities);
}
