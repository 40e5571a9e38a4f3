// The program's version history, shown in the event pane by "Bags".
#pragma once

#include <QStringList>

namespace lorvex {

// The lines, oldest first; the last entry is the running version.
QStringList VersionHistory();

}  // namespace lorvex
