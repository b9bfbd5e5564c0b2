// The one lock protocol of every run: before its first write to a dongle, a
// run locks that dongle. A run that knows where its dongle is plugged in holds
// the machine's lock shared and the location's exclusive, so that runs on
// other ports go on beside it; a run that cannot know the location holds the
// machine's lock exclusive, so that it meets no other run at all. Locks are
// taken without waiting: the run that loses is refused.
#pragma once

#include "update_lock.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zt461k {

// Where the locks are; no machine lock name: none are taken (the sim, and
// tests that run side by side).
struct lock_names {
    std::optional<std::string> machine;
    std::function<std::string(std::string_view)> at = [](std::string_view location) {
        return location_lock_name(location);
    };
};

class dongle_claim {
public:
    dongle_claim(const lock_names& names, std::string_view program);

    // Claims the dongle at `location` (empty: where, cannot be known). What is
    // held stays held: a run that holds the machine exclusively and then
    // learns its dongle's location takes that location's lock as well. None
    // when the dongle is this run's; otherwise the line that refuses the run.
    std::optional<std::string> take(const std::string& location);

    // A take() was refused: another run has the dongle, or the lock could not
    // be taken.
    bool refused() const { return refused_; }

private:
    std::optional<std::string> refuse(const update_lock& lock, const std::string& location);

    const lock_names& names_;
    std::string program_;
    std::optional<update_lock> machine_;
    std::optional<update_lock> location_;
    std::string located_;
    bool refused_ = false;
};

// "Another zt461k-ota is updating the dongle at L; run again when it has ended"
std::string busy_line(std::string_view program, const std::string& location);

} // namespace zt461k
