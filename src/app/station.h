// The station's view of what is plugged in: which devices arrived since the last scan and
// which left. A device is one connection from its arrival to its leaving, and is handled once
// per connection: one whose run is under way never leaves (a flash makes it vanish and return
// by itself), and one whose run has ended stays known, with whatever version it now has, until
// a scan no longer finds it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "device/discovery.h"

namespace kelvra {

struct RosterChange {
  std::vector<device> arrived;
  std::vector<device> left;  // as they were when they arrived
};

class StationRoster {
 public:
  // `running` tells, by deviceIdentity, whether a known device's run is still under way.
  [[nodiscard]] RosterChange update(const std::vector<device>& found,
                                    const std::function<bool(const std::string&)>& running);

 private:
  std::map<std::string, device> present_;  // by deviceIdentity
};

// "обновлено 12, без изменений 3, ошибок 1"
[[nodiscard]] std::string stationTotals(std::size_t updated, std::size_t unchanged,
                                        std::size_t failed);

}  // namespace kelvra
