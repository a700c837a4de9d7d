/*
 * Picks the owner-readable message for a preview failure once, at construction; kind_ keeps the
 * cause for callers.
 */
#include "RemoteHost/RemoteHostServices.h"

namespace pax {

PreviewDeliveryError::PreviewDeliveryError(Kind kind)
    : Error(kind == Kind::tooLarge ? "The previews are too large to send."
                                   : "A stored preview could not be prepared for the device."),
      kind_(kind) {}

}  // namespace pax
