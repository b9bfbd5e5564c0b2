/*
 * Takes the machine's lock first and the location's second, and holds both as members between
 * calls of take(). A lock that was not obtained goes to refuse(), which words the refusal and sets
 * a flag that nothing here clears.
 */
#include "dongle_claim.h"

#include "escape_controls.h"

namespace zt461k {

// Keeps a reference to names, which must outlive the claim; program is copied.
dongle_claim::dongle_claim(const lock_names& names, std::string_view program) : names_(names), program_(program) {}

std::optional<std::string> dongle_claim::take(const std::string& location)
{
    if (!names_.machine)
        return std::nullopt;
    if (!machine_) {
        machine_.emplace(*names_.machine, location.empty() ? update_lock::mode::exclusive : update_lock::mode::shared);
        if (machine_->result() != update_lock::state::held) {
            // Held exclusive by a run that cannot know its dongle: it may be
            // any dongle of the machine.
            auto line = refuse(*machine_, {});
            machine_.reset();
            return line;
        }
    }
    if (location.empty() || location == located_)
        return std::nullopt;
    location_.reset(); // a run follows one dongle: a new location replaces the old
    location_.emplace(names_.at(location), update_lock::mode::exclusive);
    if (location_->result() != update_lock::state::held) {
        // refuse() reads the lock's state and error, so it must run before the reset.
        auto line = refuse(*location_, location);
        location_.reset();
        // Forget the old location too: its lock is gone, and a later take() of it must lock again,
        // not return early above.
        located_.clear();
        return line;
    }
    located_ = location;
    return std::nullopt;
}

std::optional<std::string> dongle_claim::refuse(const update_lock& lock, const std::string& location)
{
    refused_ = true;
    if (lock.result() == update_lock::state::failed)
        return "Cannot take the update lock " + lock.error();
    if (location.empty())
        return "Another " + program_ + " is updating a dongle on this machine; run again when it has ended";
    return busy_line(program_, location);
}

std::string busy_line(std::string_view program, const std::string& location)
{
    return "Another " + std::string(program) + " is updating the dongle at " + escape_controls(location) +
           "; run again when it has ended";
}

} // namespace zt461k
