// The built zt461k-ota.exe as a Windows process: started with a wide command
// line, its output read from pipes, as a script or a console would see it.
#include "line_writer.h"
#include "ota_image.h"
#include "windows_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using zt461k::utf8_from_wide;
using zt461k::wide_from_utf8;

// If the program cannot be started, exit_code keeps its 0 and both texts stay empty; the test has
// then already been marked as failed by run().
struct process_result {
    DWORD exit_code = 0;
    std::string out;
    std::string err;
};

// The build names the program by its path on the build machine; under Wine a
// Unix path is reached through drive Z:.
std::wstring built_program(std::string_view path)
{
    std::wstring wide = wide_from_utf8(path);
    // A rooted Unix path such as /build/tool.exe becomes Z:\build\tool.exe; a path that begins
    // with a drive letter only has its slashes turned.
    if (!wide.empty() && wide.front() == L'/')
        wide.insert(0, L"Z:");
    for (auto& c : wide) {
        if (c == L'/')
            c = L'\\';
    }
    return wide;
}

// Reads until ReadFile fails, which happens once the pipe is empty and the last write handle to it
// is closed. The caller must therefore close its own write end first, or this waits forever.
std::string read_all(HANDLE pipe)
{
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) != 0 && got > 0)
        text.append(buffer, got);
    return text;
}

// Runs `program` with `args`, each quoted; none of the tests' arguments holds
// a quote or ends in a backslash.
process_result run(const std::wstring& program, const std::vector<std::wstring>& args)
{
    // TRUE makes the handles created with it inheritable. That covers both ends of a pipe, so the
    // read ends, which the child has no use for, are taken out again below.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    EXPECT_NE(CreatePipe(&out_read, &out_write, &inherit, 0), 0);
    EXPECT_NE(CreatePipe(&err_read, &err_write, &inherit, 0), 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    // Standard input that is at its end from the start: a read by the tool returns at once instead
    // of waiting for someone to type.
    HANDLE nothing =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

    std::wstring command = L"\"" + program + L"\"";
    for (const auto& arg : args)
        command += L" \"" + arg + L"\"";

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the modifiable buffer from data().
    // Handle inheritance has to be on for the child to receive the three standard handles.
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process);
    // Taken before the CloseHandle calls, which could replace the error code.
    const DWORD start_error = GetLastError();
    // The child has its own copies by now. While these stayed open the pipes would never report
    // their end, and read_all would not return.
    CloseHandle(out_write);
    CloseHandle(err_write);
    CloseHandle(nothing);

    process_result result;
    if (started == 0) {
        ADD_FAILURE() << "cannot start " << utf8_from_wide(program) << ": error " << start_error;
    } else {
        // Both pipes are drained at the same time. Read one after the other, a child that filled
        // the error pipe would block on it while this side still waited for the end of its output.
        // The join comes before result is returned, since the thread writes into it.
        std::thread err_reader([&] { result.err = read_all(err_read); });
        result.out = read_all(out_read);
        err_reader.join();
        // The pipes can close shortly before the process has ended, and until then
        // GetExitCodeProcess gives STILL_ACTIVE rather than the real code.
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.exit_code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out_read);
    CloseHandle(err_read);
    return result;
}

// A final line end adds no empty line: "a\nb\n" and "a\nb" both give a and b, while "a\n\nb" keeps
// the empty line in the middle.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // Without a further line end, end is npos; the length is then still huge and substr stops
        // at the end of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

const std::wstring tool = built_program(ZT_TOOL_EXE);

TEST(tool_process, help_reaches_a_pipe_as_utf8_with_bare_line_ends)
{
    const auto r = run(tool, {L"--help"});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_NE(r.out.find("ZT461kUsbOTATool"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OTA文件路径,非必须"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("USB PID,非必须"), std::string::npos) << r.out;
    // A standard output left in text mode would turn "\n" into "\r\n" on Windows.
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << "a line ends in CR LF";
}

TEST(tool_process, an_unknown_option_prints_nothing_on_stdout)
{
    const auto r = run(tool, {L"--bogus"});
    // A wrong command line ends with 2, unlike the 1 expected below for a missing image or a bad
    // -p value.
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
}

// A folder and a file named in Chinese (and with a space), as in a user's
// profile folder, for an image the tool must open through its wide path.
class non_ascii_folder : public testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH + 1] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        // GetTempPathW ends its answer in a backslash, so the name follows directly. The process
        // ID keeps test programs running side by side out of each other's folder.
        folder_ = std::wstring(temp) + L"zt461k 固件 " + std::to_wstring(GetCurrentProcessId());
        ASSERT_NE(CreateDirectoryW(folder_.c_str(), nullptr), 0) << GetLastError();
    }
    void TearDown() override
    {
        // RemoveDirectoryW removes only an empty folder, so the files go first. The next test in
        // this process uses the same folder name and needs it gone.
        for (const auto& file : files_)
            DeleteFileW(file.c_str());
        RemoveDirectoryW(folder_.c_str());
    }

    std::wstring write_file(const std::wstring& name, const std::vector<std::uint8_t>& bytes)
    {
        const std::wstring path = folder_ + L"\\" + name;
        // Opened without sharing, so it has to be closed before the tool is started on the same
        // path.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
        files_.push_back(path);
        return path;
    }

    std::wstring folder_;
    std::vector<std::wstring> files_;
};

std::vector<std::uint8_t> image_bytes()
{
    // The numbers are stored low byte first: F3 02 is PID 0x02F3, 5F 14 is VID 0x145F, and 2C 01
    // is 0x012C, the 300 bytes allocated here. Change the length and the size field has to follow.
    std::vector<std::uint8_t> bytes(300, 0);
    bytes[zt461k::OTA_FILE_PID_OFFSET] = 0xF3;
    bytes[zt461k::OTA_FILE_PID_OFFSET + 1] = 0x02;
    bytes[zt461k::OTA_FILE_VID_OFFSET] = 0x5F;
    bytes[zt461k::OTA_FILE_VID_OFFSET + 1] = 0x14;
    const std::string version = "V010f";
    std::copy(version.begin(), version.end(), bytes.begin() + zt461k::OTA_FILE_VERSION_OFFSET);
    bytes[zt461k::OTA_FILE_SIZE_OFFSET] = 0x2C;
    bytes[zt461k::OTA_FILE_SIZE_OFFSET + 1] = 0x01;
    return bytes;
}

// "-p zz" stops the tool right after the image lines, before any device is
// looked for.
TEST_F(non_ascii_folder, an_image_there_opens)
{
    const auto bytes = image_bytes();
    const std::wstring path = write_file(L"更新.bin", bytes);
    zt461k::ota_image expected;
    zt461k::transcript_writer ignored;
    // The same bytes are parsed in this process to get the expected summary line; what the parser
    // writes on the way is not compared.
    zt461k::parse_ota_image(expected, bytes, ignored);

    const auto r = run(tool, {L"-f", path, L"-p", L"zz"});
    EXPECT_EQ(r.exit_code, 1u);
    const auto lines = lines_of(r.out);
    // Stops the test here when output is short, since the lines are indexed below.
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "Search OTA device");
    EXPECT_EQ(lines[1], "Open ota file success");
    EXPECT_EQ(lines[2], zt461k::summary_line(expected));
}

TEST_F(non_ascii_folder, a_missing_image_there_is_named_intact)
{
    // The folder exists but this file is never written, so the open fails on the last part of the
    // path.
    const std::wstring path = folder_ + L"\\不存在.bin";
    const auto r = run(tool, {L"-f", path, L"-p", L"zz"});
    EXPECT_EQ(r.exit_code, 1u);
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_NE(lines[1].find("Open ota file fail"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(utf8_from_wide(path)), std::string::npos) << lines[1];
}

} // namespace
