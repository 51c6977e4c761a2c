// The PC's own time zone.
#pragma once

namespace kelvra {

// Seconds east of UTC that the PC's local time differs by at this moment, daylight saving time
// included. Should the system not tell, the PC is taken to run on UTC.
[[nodiscard]] int localUtcOffsetSeconds();

}  // namespace kelvra
