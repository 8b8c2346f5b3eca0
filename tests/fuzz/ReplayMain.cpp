// Runs a fuzz target over files without the fuzzing engine: each argument
// is an input file or a folder of them. The test build uses it to run the
// targets over their seeds, so they build and pass with every compiler;
// the fuzzing build links the engine instead (scripts/fuzz).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace
{

int RunFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (!stream.good() && !stream.eof())
    {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Targets may change the working folder when they start.
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; i++)
    {
        paths.push_back(std::filesystem::absolute(argv[i]));
    }
    LLVMFuzzerInitialize(&argc, &argv);
    int inputs = 0;
    for (const std::filesystem::path& path : paths)
    {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(path))
        {
            for (const auto& entry : std::filesystem::directory_iterator(path))
            {
                files.push_back(entry.path());
            }
        }
        else
        {
            files.push_back(path);
        }
        for (const auto& file : files)
        {
            if (RunFile(file) != 0)
            {
                return 1;
            }
            inputs++;
        }
    }
    std::printf("%d inputs ran\n", inputs);
    return inputs > 0 ? 0 : 1;
}
