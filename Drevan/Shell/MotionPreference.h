#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace pax {

// The desktop's wish for less motion: GNOME's "enable-animations" switched
// off. Read once; off when the key cannot be read.
class MotionPreference : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduceMotion READ reduceMotion CONSTANT)

public:
    explicit MotionPreference(QObject* parent = nullptr);
    bool reduceMotion() const { return reduceMotion_; }

    // How the key's printed value reads: "false" asks for less motion.
    static bool reducesMotion(const QByteArray& gsettingsOutput);

private:
    bool reduceMotion_ = false;
};

}  // namespace pax
