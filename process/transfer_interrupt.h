// A person may stop the tool at any moment (Ctrl-C, SIGTERM, a closed
// terminal). Before the transfer that ends it at once. During the transfer a
// block cut short would leave the bootloader waiting for the rest of it, so
// the stop is held and taken between two blocks.
#pragma once

#include <cstdint>

namespace zt461k {

class transfer_interrupt {
public:
    virtual ~transfer_interrupt() = default;
    // The transfer begins: from now on a stop is held until it is asked for.
    virtual void hold() = 0;
    virtual bool requested() const = 0;
    // How many stops were asked for since hold(), for a caller that takes the
    // first one gently and the second as requested().
    virtual unsigned requests() const { return requested() ? 1 : 0; }
    // hold(), and one more stop is held before the one that ends the process.
    virtual void hold_second() { hold(); }
};

// Holds SIGINT, SIGTERM and SIGHUP (Ctrl-C and Ctrl-Break on Windows) once
// hold() was called, and ignores SIGPIPE from then on, so that a reader of
// the output going away cannot cut a block short either. A second signal
// ends the process at once; after hold_second(), a third does. Signals within
// half a second of the last one counted are one stop: coreutils' timeout, a
// service manager or a terminal may signal the process and then its whole
// group. A signal that is ignored when hold() is called stays ignored. The
// previous handling comes back when it is destroyed. One at a time per
// process: signals are process-wide.
class signal_interrupt final : public transfer_interrupt {
public:
    // Milliseconds of a clock that never goes back, read in the signal
    // handler; none: the system's monotonic clock.
    using millisecond_clock = std::int64_t (*)();
    static constexpr std::int64_t moment_ms = 500;

    explicit signal_interrupt(millisecond_clock now = nullptr);
    ~signal_interrupt() override;
    signal_interrupt(const signal_interrupt&) = delete;
    signal_interrupt& operator=(const signal_interrupt&) = delete;

    void hold() override;
    bool requested() const override;
    unsigned requests() const override;
    void hold_second() override;

private:
    bool holding_ = false;
};

} // namespace zt461k
