// The wizard names each entry on its status line (SendProgress) and keeps no
// record of the run, so the structured report of an entry needs nothing.
#include "base/ui.h"

void ReportEntryStarted(const char*) {}
