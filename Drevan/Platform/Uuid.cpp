/*
 * Formats a random QUuid without braces, then upper-cases its hexadecimal digits.
 */
#include "Platform/Uuid.h"

#include <QUuid>

namespace pax {

std::string makeUuidString() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace pax
