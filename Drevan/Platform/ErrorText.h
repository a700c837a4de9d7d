#pragma once

#include <QString>

#include <exception>

namespace pax {

// What a failure says to the user: an Error's user message, else what() as it stands.
QString userText(const std::exception& error);

}  // namespace pax
