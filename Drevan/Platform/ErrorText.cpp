/*
 * Chooses the text by the exception's dynamic type, so callers can pass any std::exception.
 */
#include "Platform/ErrorText.h"

#include "Platform/Error.h"

namespace pax {

QString userText(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error))
        return QString::fromStdString(ours->userMessage());
    return QString::fromUtf8(error.what());
}

}  // namespace pax
