// What the code under test did wrong in its dealings with the firmware:
// freeing what it does not own, calling boot services after leaving them,
// waiting for an event that never comes. Tests expect it to stay empty.
#ifndef QUARN_SIM_MISUSE_H
#define QUARN_SIM_MISUSE_H

#include <string>
#include <vector>

namespace sim {

class misuse_log {
 public:
  void add(std::string what) { entries_.push_back(std::move(what)); }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

}  // namespace sim

#endif
