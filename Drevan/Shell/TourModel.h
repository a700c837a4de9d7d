#pragma once

// The first-run tour: six slides, each showing one thing Paxellon does, then a
// "Recommended setup" page whose three switches change the indexing settings
// at once. The tour never decides whether it was seen: Skip and Get Started
// report `finish`, and the presenter closes it.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace pax {

class AppSettings;

struct TourSlide {
    QString icon;  // the name of the icon
    QString title;
    QString body;
};

class TourModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root view makes the tour.")
    Q_PROPERTY(int page READ page NOTIFY pageChanged)
    Q_PROPERTY(int pageCount READ pageCount CONSTANT)
    Q_PROPERTY(bool setupPage READ setupPage NOTIFY pageChanged)
    Q_PROPERTY(QString icon READ icon NOTIFY pageChanged)
    Q_PROPERTY(QString title READ title NOTIFY pageChanged)
    Q_PROPERTY(QString body READ body NOTIFY pageChanged)
    Q_PROPERTY(bool backShown READ backShown NOTIFY pageChanged)
    Q_PROPERTY(bool nextShown READ nextShown NOTIFY pageChanged)
    Q_PROPERTY(bool getStartedShown READ getStartedShown NOTIFY pageChanged)
    Q_PROPERTY(bool searchInsideVideo READ searchInsideVideo NOTIFY switchesChanged)
    Q_PROPERTY(bool transcribeSpokenWords READ transcribeSpokenWords NOTIFY switchesChanged)
    Q_PROPERTY(bool groupBursts READ groupBursts NOTIFY switchesChanged)

public:
    // `setTranscribeVideo` is the library's own switch for transcription.
    TourModel(AppSettings& settings, std::function<void(bool)> setTranscribeVideo, QObject* parent = nullptr);

    static const std::vector<TourSlide>& slides();

    int page() const { return page_; }
    int pageCount() const;
    bool setupPage() const;
    QString icon() const;
    QString title() const;
    QString body() const;
    bool backShown() const { return page_ >= 1; }
    bool nextShown() const { return !setupPage(); }
    bool getStartedShown() const { return setupPage(); }

    bool searchInsideVideo() const;
    bool transcribeSpokenWords() const;
    bool groupBursts() const;

    Q_INVOKABLE void next();
    Q_INVOKABLE void back();
    Q_INVOKABLE void skip();
    Q_INVOKABLE void getStarted();
    // Return: Next on a slide, Get Started on the setup page.
    Q_INVOKABLE void defaultAction();

    // Turning video off also turns transcription off.
    Q_INVOKABLE void setSearchInsideVideo(bool on);
    Q_INVOKABLE void setTranscribeSpokenWords(bool on);
    Q_INVOKABLE void setGroupBursts(bool on);

Q_SIGNALS:
    void pageChanged();
    void switchesChanged();
    void finish();

private:
    AppSettings& settings_;
    std::function<void(bool)> setTranscribeVideo_;
    int page_ = 0;
};

}  // namespace pax
