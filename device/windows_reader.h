// The delivery thread of the Windows HID backend: overlapped reads of one
// report at a time from an open handle, each passed on as soon as it is in.
#pragma once

#include "windows_handle.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>

namespace zt461k {

class overlapped_reader {
public:
    using sink = std::function<void(std::span<const std::uint8_t> report)>;

    // Starts reading `handle`, which must have been opened with
    // FILE_FLAG_OVERLAPPED and stays open for the reader's lifetime. Each
    // completed read of up to `report_size` bytes goes to `deliver`, in order,
    // on the reader's thread.
    overlapped_reader(HANDLE handle, std::size_t report_size, sink deliver);
    ~overlapped_reader();

    overlapped_reader(const overlapped_reader&) = delete;
    overlapped_reader& operator=(const overlapped_reader&) = delete;

    // Cancels the pending read and waits for the thread; no delivery runs
    // once this returns. Safe to call more than once.
    void stop();

    // True once a read has failed: the device (or the peer) went away and no
    // more reports will come. error() is the failure's Win32 code.
    bool failed() const { return failed_.load(); }
    unsigned long error() const { return error_.load(); }

private:
    void run();
    void fail(unsigned long code);

    HANDLE handle_;
    std::size_t report_size_;
    sink deliver_;
    unique_handle stop_event_;
    unique_handle read_event_;
    std::atomic<bool> failed_{false};
    std::atomic<unsigned long> error_{0};
    std::thread thread_;
};

} // namespace zt461k
