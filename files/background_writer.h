// Bytes handed over at once and written by a thread of its own, so that
// whoever appends never waits on the file: a slow disk, a full one or a
// stalled network share holds up this thread alone. While the sink keeps up,
// what is appended is written within `within` of its append; while it does
// not, the bytes wait in memory, as many as are appended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zt461k {

// How soon the tool's files (the trace, the logs) have each record on disk:
// a run that is killed leaves them whole up to a moment before.
inline constexpr std::chrono::milliseconds file_write_delay{20};

class background_writer {
public:
    // Writes `bytes` whole, or says why it could not. Called on the writer's
    // thread only; after its first failure nothing more is handed to it.
    using sink = std::function<std::optional<std::string>(std::string_view bytes)>;

    background_writer(sink write, std::chrono::milliseconds within);
    // Writes what is left, then stops.
    ~background_writer();
    background_writer(const background_writer&) = delete;
    background_writer& operator=(const background_writer&) = delete;

    // Safe from any thread; bytes appended one after another are written in
    // that order.
    void append(std::string_view bytes);

    // Waits until every byte appended before the call is written, or failed.
    void flush();

    // Why the sink failed, from its first failure on; empty while it has not.
    std::string error() const;

private:
    void run();

    const sink write_;
    const std::chrono::milliseconds within_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;    // the writer's: bytes, a flush or the end
    std::condition_variable written_; // the flushers'
    // Chunks of a bounded size, so that an append while the sink is stalled
    // never copies what waits already.
    std::vector<std::string> pending_;
    std::uint64_t appended_ = 0; // bytes, since the start
    std::uint64_t done_ = 0;     // of them written or given up
    unsigned flushers_ = 0;
    bool stopping_ = false;
    std::string error_;
    std::thread thread_; // last: it starts once the rest is made
};

} // namespace zt461k
