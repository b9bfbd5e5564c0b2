// Runs a fuzz target over the files named on the command line (or over a few
// built-in inputs), so that the targets build and run with any compiler.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    const std::vector<std::vector<std::uint8_t>> builtin = {
        {},
        {0x24},
        {0x24, 0, 1, 0x81, 0},
        {0x24, 0, 1, 0x80, 8, 0xf3, 2, 0x5f, 0x14, 0xE3},
        {0x24, 0, 1, 0x02, 0xFF, 1, 2, 3},
        {0x85, 0x4F, 0x91, 0x02, 0x95, 0x3F, 0xFE, 0x05, 0x00},
        {0xA4, 0x85, 0x01, 0xB4, 0x91, 0x02, 0xB4, 0xB4, 0x26},
    };
    for (const auto& input : builtin)
        LLVMFuzzerTestOneInput(input.data(), input.size());
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    return 0;
}
