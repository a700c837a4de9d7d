#pragma once

class QObject;

namespace pax {

// Makes every item tree that goes by deferred deletion (a Loader's item, a
// view's delegate, a QML destroy()) go without its items turning visible on
// the way out. Call once, after the application object exists.
void installQuietTeardown();

// What the hook does to one object about to be deleted: every item in its
// tree (visual children, and owned objects such as popups and their items)
// that nothing shows is made explicitly invisible.
void hideBeforeTeardown(QObject* object);

}  // namespace pax
