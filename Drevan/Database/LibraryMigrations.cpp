#include "Database/AppDatabase.h"
#include "Database/Migrator.h"

namespace pax {

Migrator AppDatabase::migrator() { return Migrator(); }

}  // namespace pax
