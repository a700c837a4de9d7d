#pragma once

namespace pax {

// Starts libvips once for the whole process, for every area that decodes
// images: loaders libvips marks untrusted blocked, its operation cache off, and
// its run-time compiled vector code (liborc) off. Returns whether libvips is
// usable. Safe from any thread.
bool initialiseImageLibraries();

}  // namespace pax
