#include "app/station.h"

#include <set>

namespace kelvra {

RosterChange StationRoster::update(const std::vector<device>& found,
                                   const std::function<bool(const std::string&)>& running) {
  RosterChange change;
  std::set<std::string> seen;
  for (const device& d : found) {
    std::string id = deviceIdentity(d);
    seen.insert(id);
    if (present_.try_emplace(id, d).second) change.arrived.push_back(d);
  }
  for (auto it = present_.begin(); it != present_.end();) {
    if (seen.contains(it->first) || running(it->first)) {
      ++it;
      continue;
    }
    change.left.push_back(it->second);
    it = present_.erase(it);
  }
  return change;
}

std::string stationTotals(std::size_t updated, std::size_t unchanged, std::size_t failed) {
  return "обновлено " + std::to_string(updated) + ", без изменений " + std::to_string(unchanged) +
         ", ошибок " + std::to_string(failed);
}

}  // namespace kelvra
