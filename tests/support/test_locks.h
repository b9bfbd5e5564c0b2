#pragma once
// Update locks of a test's own: files in a folder that no other test process
// uses, removed with it.
#include "dongle_claim.h"
#include "support/unique_name.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace zt461k::testing {

struct test_locks {
    test_locks()
    {
        std::filesystem::create_directories(dir);
        names.machine = (dir / "machine.lock").string();
        names.at = [folder = dir](std::string_view location) {
            return (folder / ("at-" + lock_name_part(location) + ".lock")).string();
        };
    }
    ~test_locks()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    test_locks(const test_locks&) = delete;
    test_locks& operator=(const test_locks&) = delete;

    std::string machine() const { return *names.machine; }
    std::string at(std::string_view location) const { return names.at(location); }

    std::filesystem::path dir = std::filesystem::temp_directory_path() / unique_name("zt461k-locks");
    lock_names names;
};

} // namespace zt461k::testing
