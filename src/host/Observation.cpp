#include "host/Observation.h"

namespace fw::host {

// Observation arrives with the host model; until then the panel's show and
// hide hooks have nothing to start or stop.
void startTimeline(Native&) {}
void stopTimeline(Native&) {}

}  // namespace fw::host
