#include "ProMedia/BRAWPlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

namespace pax {

namespace {

// The extracted sound is always a RIFF/WAVE file of ours; anything else is
// refused at once, before the platform player looks at it.
bool looksLikeWAV(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<char, 12> header{};
    if (!in.read(header.data(), header.size())) return false;
    return std::memcmp(header.data(), "RIFF", 4) == 0 && std::memcmp(header.data() + 8, "WAVE", 4) == 0;
}

// QMediaPlayer over the WAV file. The backend loads the file asynchronously
// and drops a position set before it has, so the wanted position is kept and
// applied once the file is loaded.
class MediaPlayerAudio final : public BRAWPlayerAudio {
public:
    explicit MediaPlayerAudio(const std::filesystem::path& file) {
        player_.setAudioOutput(&output_);
        QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &player_,
                         [this](QMediaPlayer::MediaStatus status) {
                             if (status != QMediaPlayer::LoadedMedia || !wanted_) return;
                             player_.setPosition(*wanted_);
                         });
        player_.setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    }
    ~MediaPlayerAudio() override {
        QObject::disconnect(&player_, nullptr, nullptr, nullptr);
        player_.stop();
    }

    void setPosition(double seconds) override {
        wanted_ = static_cast<qint64>(std::llround(std::max(seconds, 0.0) * 1000));
        if (player_.mediaStatus() != QMediaPlayer::LoadingMedia &&
            player_.mediaStatus() != QMediaPlayer::NoMedia)
            player_.setPosition(*wanted_);
    }
    void play() override { player_.play(); }
    void pause() override { player_.pause(); }
    void stop() override { player_.stop(); }
    bool isPlaying() const override {
        return player_.playbackState() == QMediaPlayer::PlayingState &&
               player_.error() == QMediaPlayer::NoError;
    }
    double position() const override { return player_.position() / 1000.0; }

private:
    QMediaPlayer player_;
    QAudioOutput output_;
    std::optional<qint64> wanted_;
};

}  // namespace

std::unique_ptr<BRAWPlayerAudio> makeMediaPlayerAudio(const std::filesystem::path& file) {
    if (!looksLikeWAV(file)) return nullptr;
    // Qt 6.4's FFmpeg backend crashes playing sound with no output device;
    // without one the clip plays silently.
    if (QMediaDevices::audioOutputs().isEmpty()) return nullptr;
    return std::make_unique<MediaPlayerAudio>(file);
}

}  // namespace pax
