/*
 * Drives the tour with a single page index: the values below the slide count are slides, and the
 * value equal to it is the setup page. Next and back move the index and announce it, and the
 * page's texts are derived from it on each read. The setup switches hold no state here. They read
 * the application settings, whose change signals are merged into one for the view.
 */
#include "Shell/TourModel.h"

#include "Store/AppSettings.h"

#include <utility>

namespace pax {

// The list is built on the first call and lives until the process ends, so references to it stay
// valid. Its length sets the page count and the position of the setup page; a slide can be added
// or removed here with no other change.
const std::vector<TourSlide>& TourModel::slides() {
    static const std::vector<TourSlide> list = {
        {QStringLiteral("text.magnifyingglass"), QStringLiteral("Search with words"),
         QStringLiteral(
             "Describe what you're after, like \u201Cgolden hour on the coast\u201D or \u201Cred sports "
             "car,\u201D and Paxellon finds it. No keywords or folder hunting, and it works on RAW files "
             "most apps can't search.")},
        {QStringLiteral("play.rectangle.on.rectangle.fill"), QStringLiteral("Search inside your video"),
         QStringLiteral(
             "Paxellon indexes the frames inside your clips, so footage is searchable just like your "
             "stills. Turn on transcription and it also listens to the spoken words, so you can find a "
             "moment by what was said.")},
        {QStringLiteral("square.grid.2x2.fill"), QStringLiteral("Collect your selects"),
         QStringLiteral(
             "Gather your picks into collections as you work, then export the originals in one go. Your "
             "shortlist, ready to hand off, without moving a single file out of place.")},
        {QStringLiteral("square.stack.3d.up.fill"), QStringLiteral("Duplicates and bursts, stacked"),
         QStringLiteral(
             "Exact copies and rapid-fire bursts collapse into a single tidy stack, so you see your shots "
             "instead of ten near-identical frames. Open any stack to flip through every frame and pick "
             "the keeper.")},
        {QStringLiteral("camera.aperture"), QStringLiteral("Straight to your editor"),
         QStringLiteral(
             "Found the one? Send the original to Camera Raw, Photoshop, or any editor you choose with "
             "Ctrl+R. Paxellon only ever reads your files, so nothing is moved or modified.")},
        {QStringLiteral("internaldrive"), QStringLiteral("Light and private"),
         QStringLiteral("Everything runs on your computer, no cloud and no account. Paxellon keeps only tiny "
                        "previews and a search index, a few KB per photo, and you can check storage or clear "
                        "previews per folder anytime.")},
    };
    return list;
}

// The settings are borrowed and must outlive the model. The callback may be empty, and the setters
// that use it test for that.
TourModel::TourModel(AppSettings& settings, std::function<void(bool)> setTranscribeVideo, QObject* parent)
    : QObject(parent), settings_(settings), setTranscribeVideo_(std::move(setTranscribeVideo)) {
    const auto notify = [this] { Q_EMIT switchesChanged(); };
    connect(&settings_, &AppSettings::indexVideoChanged, this, notify);
    connect(&settings_, &AppSettings::transcribeVideoChanged, this, notify);
    connect(&settings_, &AppSettings::burstStackingChanged, this, notify);
}

// Six slides and the setup page make 7, with indexes 0 to 6.
int TourModel::pageCount() const {
    return static_cast<int>(slides().size()) + 1;
}

// With six slides this is true at index 6, one past the last slide. The text getters test it
// first, because that index has no entry in the list.
bool TourModel::setupPage() const {
    return page_ == static_cast<int>(slides().size());
}

QString TourModel::icon() const {
    return setupPage() ? QString() : slides()[static_cast<std::size_t>(page_)].icon;
}

QString TourModel::title() const {
    return setupPage() ? QStringLiteral("Recommended setup")
                       : slides()[static_cast<std::size_t>(page_)].title;
}

QString TourModel::body() const {
    return setupPage() ? QStringLiteral(
                             "These are on by default. Turn off anything you don't want \u2014 you can "
                             "change all of it later in Settings.")
                       : slides()[static_cast<std::size_t>(page_)].body;
}

bool TourModel::searchInsideVideo() const {
    return settings_.indexVideo();
}

bool TourModel::transcribeSpokenWords() const {
    return settings_.transcribeVideo();
}

bool TourModel::groupBursts() const {
    return settings_.burstStacking();
}

// Stopping at the setup page keeps the index from running past the last page, on which the
// unchecked list access in the getters relies.
void TourModel::next() {
    if (setupPage()) return;
    ++page_;
    Q_EMIT pageChanged();
}

// The lower bound of the same range: the index is cast to an unsigned type for the list, so it
// must never go below 0.
void TourModel::back() {
    if (page_ == 0) return;
    --page_;
    Q_EMIT pageChanged();
}

void TourModel::skip() {
    Q_EMIT finish();
}

// Does nothing on a slide, so a stray call cannot end the tour early; skip() ends it from any
// page.
void TourModel::getStarted() {
    if (setupPage()) Q_EMIT finish();
}

void TourModel::defaultAction() {
    if (setupPage())
        getStarted();
    else
        next();
}

// Turning video back on leaves transcription as it is; the user has to switch that on again.
void TourModel::setSearchInsideVideo(bool on) {
    settings_.setIndexVideo(on);
    // Calling an empty std::function throws, hence the test.
    if (!on && setTranscribeVideo_) setTranscribeVideo_(false);
}

// Goes through the callback and does not write the settings here. The switch reads its state from
// the settings, so it shows a change only once the callback has led to one there.
void TourModel::setTranscribeSpokenWords(bool on) {
    if (setTranscribeVideo_) setTranscribeVideo_(on);
}

// No signal is emitted here: the view hears of the change through the settings' own signal,
// connected in the constructor.
void TourModel::setGroupBursts(bool on) {
    settings_.setBurstStacking(on);
    settings_.save();
}

}  // namespace pax
