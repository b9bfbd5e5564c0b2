/*
 * Runs two threads that write numbered lines through one stream_line_writer onto a temporary file,
 * then reads the file back and checks that no line is torn, lost or out of its thread's order.
 * text_of gives the same text for a thread and number when writing and when checking, so nothing
 * has to be kept in between. The file is read only after the join, and lines_of rewinds it first.
 */
#include "line_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zt461k {
namespace {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::vector<std::string> lines_of(std::FILE* file)
{
    std::rewind(file);
    std::vector<std::string> lines;
    std::string line;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    EXPECT_TRUE(line.empty()) << "a line without its end: " << line.substr(0, 40);
    return lines;
}

// The length changes with n, so that torn lines show: text_of('a', 100) is "a100" and 100 % 97 = 3
// dots.
std::string text_of(char thread, int n)
{
    std::string text(1, thread);
    text.append(std::to_string(n));
    text.append(static_cast<std::size_t>(n % 97), '.');
    return text;
}

// Lines from two threads reach the stream whole and in each thread's order,
// and what stdio held before the writer came stays ahead of them.
TEST(StreamLineWriter, LinesFromTwoThreadsArriveWholeAndInOrder)
{
    const std::unique_ptr<std::FILE, file_closer> file(std::tmpfile());
    ASSERT_NE(file, nullptr);
    std::fputs("before\n", file.get());
    stream_line_writer out(file.get());
    constexpr int per_thread = 400;
    auto write = [&out](char thread) {
        for (int n = 0; n < per_thread; ++n)
            out.line(text_of(thread, n));
    };
    std::thread a(write, 'a');
    write('b');
    a.join();
    out.line(std::string(100000, 'x'));
    EXPECT_EQ(out.write_error(), "");

    const std::vector<std::string> lines = lines_of(file.get());
    ASSERT_EQ(lines.size(), 2u + 2 * per_thread);
    EXPECT_EQ(lines.front(), "before");
    EXPECT_EQ(lines.back(), std::string(100000, 'x'));
    int next_a = 0;
    int next_b = 0;
    // The loop leaves out the two lines checked above. Each thread has its own counter, so the
    // threads may interleave in any way while a lost, doubled or swapped line fails.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        int& next = lines[i][0] == 'a' ? next_a : next_b;
        EXPECT_EQ(lines[i], text_of(lines[i][0], next)) << "line " << i;
        ++next;
    }
    EXPECT_EQ(next_a, per_thread);
    EXPECT_EQ(next_b, per_thread);
}

} // namespace
} // namespace zt461k
