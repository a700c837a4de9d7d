// A small window of another application that, when pressed, drags a list of
// URLs (text/uri-list) over the X server's drag-and-drop protocol, as a file
// manager does.
//
//     paxellon-drag-source <x> <y> <url>...
//
// Prints "ready <centre x> <centre y>" once shown, "pressed" when the drag
// starts and "drag ended: copied|moved|linked|ignored" with the target's answer.

#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QUrl>

#include <cstdio>

namespace {

void say(const QByteArray& line) {
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class SourceWindow : public QRasterWindow {
public:
    explicit SourceWindow(QList<QUrl> urls) : urls_(std::move(urls)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(40, 120, 200));
    }
    void exposeEvent(QExposeEvent* event) override {
        QRasterWindow::exposeEvent(event);
        if (isExposed() && !announced_) {
            announced_ = true;
            const QPoint centre = mapToGlobal(QPoint(width() / 2, height() / 2));
            say("ready " + QByteArray::number(centre.x()) + " " + QByteArray::number(centre.y()));
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        auto* data = new QMimeData;
        data->setUrls(urls_);
        // On the heap: the target asks for the data after exec() returns, and
        // the platform deletes the drag once the drop is finished.
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        say("pressed");
        const Qt::DropAction action =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        switch (action) {
            case Qt::CopyAction:
                say("drag ended: copied");
                break;
            case Qt::MoveAction:
                say("drag ended: moved");
                break;
            case Qt::LinkAction:
                say("drag ended: linked");
                break;
            default:
                say("drag ended: ignored");
                break;
        }
    }

private:
    QList<QUrl> urls_;
    bool announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const auto arguments = QCoreApplication::arguments();
    if (arguments.size() < 4) {
        std::fputs("usage: paxellon-drag-source <x> <y> <url>...\n", stderr);
        return 2;
    }
    QList<QUrl> urls;
    for (qsizetype i = 3; i < arguments.size(); ++i) urls << QUrl(arguments[i], QUrl::StrictMode);
    SourceWindow window(urls);
    window.setTitle(QStringLiteral("Drag source"));
    window.setGeometry(arguments[1].toInt(), arguments[2].toInt(), 80, 80);
    window.show();
    return application.exec();
}
