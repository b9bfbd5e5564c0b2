/*
 * Runs one thread that keeps a single overlapped read pending and hands each completed report to
 * the sink. The thread waits on two events, one for stopping and one for the read. It ends when
 * stop() signals the first or when a read fails, which it records in atomics that other threads
 * can poll.
 */
#include "windows_reader.h"

#include "hid_port.h"
#include "windows_text.h"

#include <vector>

namespace zt461k {

unique_handle make_event()
{
    unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        throw hid_error("cannot create an event: " + windows_error_text(GetLastError()));
    return event;
}

// thread_ is declared last, so the events and flags that run() uses exist before the thread
// starts.
overlapped_reader::overlapped_reader(HANDLE handle, std::size_t report_size, sink deliver)
    : handle_(handle), report_size_(report_size), deliver_(std::move(deliver)), stop_event_(make_event()),
      read_event_(make_event()), thread_([this] { run(); })
{
}

overlapped_reader::~overlapped_reader()
{
    stop();
}

// Must not be called from the sink: the reader's thread cannot join itself.
void overlapped_reader::stop()
{
    if (!thread_.joinable())
        return;
    SetEvent(stop_event_.get());
    thread_.join();
}

void overlapped_reader::fail(unsigned long code)
{
    // The code is stored before the flag, so whoever sees failed() return true also reads its code
    // from error().
    error_.store(code);
    failed_.store(true);
}

void overlapped_reader::run()
{
    std::vector<std::uint8_t> buffer(report_size_);
    const HANDLE waits[2] = {stop_event_.get(), read_event_.get()};
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = read_event_.get();
        ResetEvent(read_event_.get());
        if (ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped) == 0) {
            const DWORD started = GetLastError();
            if (started != ERROR_IO_PENDING) {
                fail(started);
                return;
            }
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                // Stopping, or the wait itself broke: the read must not
                // outlive the buffer, so cancel it and wait until it is over.
                CancelIoEx(handle_, &overlapped);
                DWORD ignored = 0;
                GetOverlappedResult(handle_, &overlapped, &ignored, TRUE);
                return;
            }
        }
        DWORD got = 0;
        if (GetOverlappedResult(handle_, &overlapped, &got, FALSE) == 0) {
            fail(GetLastError());
            return;
        }
        if (got > 0)
            deliver_(std::span<const std::uint8_t>(buffer.data(), got));
        // A read that completes at once skips the wait above, so without this check a steady
        // stream of reports could keep stop() waiting.
        if (WaitForSingleObject(stop_event_.get(), 0) == WAIT_OBJECT_0)
            return;
    }
}

} // namespace zt461k
