/*
 * Appending threads queue bytes in pending_ under the mutex, and run() swaps the queue out and
 * calls the sink with the mutex released. appended_ and done_ count the same bytes going in and
 * coming out, so a flush waits for done_ to reach a target. The destructor sets stopping_, and the
 * thread ends only once the queue is empty.
 */
#include "background_writer.h"

namespace zt461k {

namespace {

constexpr std::size_t chunk_bytes = 64 * 1024;

} // namespace

background_writer::background_writer(sink write, std::chrono::milliseconds within)
    : write_(std::move(write)), within_(within), thread_([this] { run(); })
{
}

background_writer::~background_writer()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void background_writer::append(std::string_view bytes)
{
    if (bytes.empty())
        return;
    bool first;
    {
        const std::lock_guard lock(mutex_);
        first = pending_.empty();
        // Bytes of one append are never split: 70000 bytes become one chunk larger than
        // chunk_bytes.
        if (first || pending_.back().size() + bytes.size() > chunk_bytes)
            pending_.emplace_back();
        pending_.back().append(bytes);
        appended_ += bytes.size();
    }
    if (first)
        wake_.notify_one();
}

void background_writer::flush()
{
    std::unique_lock lock(mutex_);
    const std::uint64_t target = appended_;
    // A nonzero count cuts short the writer's delay, so a flush need not sit out within_.
    ++flushers_;
    wake_.notify_one();
    written_.wait(lock, [&] { return done_ >= target; });
    --flushers_;
}

std::string background_writer::error() const
{
    const std::lock_guard lock(mutex_);
    return error_;
}

void background_writer::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return !pending_.empty() || stopping_; });
        if (pending_.empty())
            return;
        // What comes in the meantime goes out in the same write.
        wake_.wait_for(lock, within_, [&] { return stopping_ || flushers_ > 0; });
        std::vector<std::string> batch;
        batch.swap(pending_);
        bool failed = !error_.empty();
        lock.unlock();
        std::optional<std::string> why;
        std::uint64_t size = 0;
        for (const std::string& chunk : batch) {
            if (!failed && (why = write_(chunk)))
                failed = true;
            size += chunk.size();
        }
        lock.lock();
        if (why && error_.empty())
            error_ = std::move(*why);
        // Bytes dropped after a failure count too; otherwise flush() would wait forever.
        done_ += size;
        written_.notify_all();
    }
}

} // namespace zt461k
