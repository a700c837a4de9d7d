// Loading and saving the application settings beside plain QSettings reading
// and writing thirty values of the same kinds in one INI file.

#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each round of either benchmark builds its settings object anew, reads from it, changes values
// and syncs them, so loading is timed as well as saving. The application's settings go through
// UserDefaults, the plain peer through an INI file in a new temporary folder; the process aborts
// if that folder cannot be made.
fs::path scratchFolder() {
    std::string pattern = (fs::path(QDir::tempPath().toStdString()) / "paxellon-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

void appSettingsLoadAndSave(benchmark::State& state) {
    pax::UserDefaults defaults("org.example.bench-settings");
    // Saved once before the timing, so that the first timed load already has stored settings to
    // read.
    pax::AppSettings(defaults).save();
    for (auto _ : state) {
        pax::AppSettings settings(defaults);
        // Toggling gives every save a changed value to write.
        settings.setShowDuplicates(!settings.showDuplicates());
        settings.save();
        defaults.sync();
        benchmark::DoNotOptimize(settings.indexedExtensions().size());
    }
}
BENCHMARK(appSettingsLoadAndSave);

void qsettingsThirtyValues(benchmark::State& state) {
    const auto file = QString::fromStdString((scratchFolder() / "plain.conf").string());
    QStringList extensions;
    for (int i = 0; i < 46; ++i) extensions << QStringLiteral("ext%1").arg(i);
    bool flip = false;
    for (auto _ : state) {
        QSettings settings(file, QSettings::IniFormat);
        double sum = 0;
        sum += settings.value(QStringLiteral("indexedExtensions")).toStringList().size();
        // With the list above, 22 flags, 4 numbers and 3 texts make 30 values. In the first round
        // the file is still missing, so the fallbacks are read.
        for (int i = 0; i < 22; ++i) sum += settings.value(QStringLiteral("flag%1").arg(i), true).toBool();
        for (int i = 0; i < 4; ++i) sum += settings.value(QStringLiteral("number%1").arg(i), 1.0).toDouble();
        for (int i = 0; i < 3; ++i) sum += settings.value(QStringLiteral("text%1").arg(i)).toString().size();
        benchmark::DoNotOptimize(sum);
        // The first round writes true, the second false, so the flags differ from those of the
        // round before.
        flip = !flip;
        settings.setValue(QStringLiteral("indexedExtensions"), extensions);
        for (int i = 0; i < 22; ++i) settings.setValue(QStringLiteral("flag%1").arg(i), flip);
        for (int i = 0; i < 4; ++i) settings.setValue(QStringLiteral("number%1").arg(i), 0.5 * i);
        for (int i = 0; i < 3; ++i)
            settings.setValue(QStringLiteral("text%1").arg(i), QStringLiteral("value"));
        // Brings the file write into the timed round.
        settings.sync();
    }
}
BENCHMARK(qsettingsThirtyValues);

}  // namespace

int main(int argc, char** argv) {
    setenv("PAXELLON_TEST_HOST", "1", 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
