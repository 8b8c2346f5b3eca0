// The translator's file access: every output appears whole or not at all,
// never through a link, and only inside the folder it belongs to.
#include "TestModules.h"

#include "korvane_qelto/OutputFolder.h"
#include "korvane_qelto/ProgramFiles.h"
#include "korvane_qelto/StagedFile.h"

#include "Quelmar.Common/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using korvane_qelto::OutputFolder;
using korvane_qelto::ProgramFiles;
namespace fs = std::filesystem;

class ProgramFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Root = KorvaneTest::FreshTestFolder();
        fs::create_directories(Root / "out");
        Out = (Root / "out").string();
    }

    static std::string Text(const fs::path& path)
    {
        std::ifstream stream(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    }

    static void Write(const fs::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    // The names in a folder, temporary files included.
    static std::vector<std::string> Names(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    void WriteKey(const std::string& key, const std::string& module, const std::string& report)
    {
        const ProgramFiles::KeyFile files[] = {{".spv", ProgramFiles::AsBytes(module)},
                                               {".res.json", ProgramFiles::AsBytes(report)}};
        ProgramFiles::WriteKeyFiles(Out, key, files);
    }

    fs::path Root;
    std::string Out;
};

TEST_F(ProgramFilesTest, KeysStayInsideTheOutputFolder)
{
    struct Case
    {
        std::string Key;
        bool Inside;
    };
    const std::vector<Case> cases = {
        {"", true},         {"k", true},        {"sub/k", true},   {"a/b/c", true},  {"..k", true},
        {"k..", true},      {".hidden", true},  {"a\\..\\b", true}, {"..", false},    {".", false},
        {"../k", false},    {"../../x", false}, {"a/../../x", false}, {"a/..", false}, {"/", false},
        {"/etc/x", false},  {"a//b", false},    {"a/", false},     {"./a", false},
    };
    for (const Case& c : cases)
    {
        if (c.Inside)
        {
            EXPECT_NO_THROW(ProgramFiles::CheckKey(c.Key)) << c.Key;
        }
        else
        {
            EXPECT_THROW(ProgramFiles::CheckKey(c.Key), Quelmar::Common::ArgumentException) << c.Key;
            EXPECT_THROW(WriteKey(c.Key, "m", "r"), Quelmar::Common::ArgumentException) << c.Key;
        }
    }
    WriteKey("sub/deeper/k", "module", "report");
    EXPECT_EQ(Text(Root / "out/sub/deeper/k.spv"), "module");
    EXPECT_EQ(Text(Root / "out/sub/deeper/k.res.json"), "report");
    // The key "/" once wrote "/.spv" at the root of the file system.
    EXPECT_EQ(Names(Root), (std::vector<std::string>{"out"}));
}

TEST_F(ProgramFilesTest, LinksAreReplacedNeverFollowed)
{
    Write(Root / "precious", "precious");
    fs::create_symlink(Root / "precious", Root / "out/k.spv");
    fs::create_symlink(Root / "created-outside", Root / "out/d.spv");
    fs::create_directory(Root / "elsewhere");
    fs::create_directory_symlink(Root / "elsewhere", Root / "out/sub");

    WriteKey("k", "module k", "report k");
    WriteKey("d", "module d", "report d");
    EXPECT_EQ(Text(Root / "precious"), "precious");
    EXPECT_FALSE(fs::exists(Root / "created-outside"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Root / "out/k.spv")));
    EXPECT_EQ(Text(Root / "out/k.spv"), "module k");
    EXPECT_EQ(Text(Root / "out/d.spv"), "module d");

    // A subfolder of the key is never entered through a link.
    EXPECT_THROW(WriteKey("sub/x", "m", "r"), Quelmar::Common::IOException);
    EXPECT_TRUE(fs::is_empty(Root / "elsewhere"));

    // The same for a path the job names.
    fs::create_symlink(Root / "precious", Root / "link.glsl");
    ProgramFiles::WriteAllText((Root / "link.glsl").string(), "text");
    EXPECT_EQ(Text(Root / "precious"), "precious");
    EXPECT_EQ(Text(Root / "link.glsl"), "text");
}

// A replaced file is a new file: another name of the old one keeps the old
// contents, and nothing but the outputs is left beside them.
TEST_F(ProgramFilesTest, ReplacingAFileNeverWritesIntoTheOldOne)
{
    WriteKey("k", "module 1", "report 1");
    fs::create_hard_link(Root / "out/k.spv", Root / "out/kept");
    for (const std::string round : {"2", "3"})
    {
        WriteKey("k", "module " + round, "report " + round);
        EXPECT_EQ(Text(Root / "out/k.spv"), "module " + round);
        EXPECT_EQ(Text(Root / "out/k.res.json"), "report " + round);
    }
    EXPECT_EQ(Text(Root / "out/kept"), "module 1");
    EXPECT_EQ(fs::hard_link_count(Root / "out/kept"), 1u);
    EXPECT_EQ(Names(Root / "out"), (std::vector<std::string>{"k.res.json", "k.spv", "kept"}));
}

TEST_F(ProgramFilesTest, OutputFoldersAreMadeOrFoundButNeverTakenForAFile)
{
    Write(Root / "file", "x");
    fs::create_directory_symlink(Root / "out", Root / "to_out");
    fs::create_symlink(Root / "file", Root / "to_file");
    const struct
    {
        const char* Path;
        bool Folder;
    } cases[] = {{"out", true}, {"a/b/c", true}, {"to_out", true}, {"file", false}, {"to_file", false},
                 {"file/below", false}};
    for (const auto& c : cases)
    {
        const std::string path = (Root / c.Path).string();
        if (c.Folder)
        {
            EXPECT_NO_THROW(ProgramFiles::CreateDirectory(path)) << c.Path;
            EXPECT_TRUE(fs::is_directory(path)) << c.Path;
            const OutputFolder folder = OutputFolder::Create(path);
            EXPECT_EQ(folder.Path(), path);
            EXPECT_GE(folder.Descriptor(), 0) << c.Path;
        }
        else
        {
            EXPECT_THROW(ProgramFiles::CreateDirectory(path), Quelmar::Common::IOException) << c.Path;
            EXPECT_THROW(OutputFolder::Create(path), Quelmar::Common::IOException) << c.Path;
        }
    }
    // Made when missing, parents included, by the one call.
    EXPECT_GE(OutputFolder::Create((Root / "d/e/f").string()).Descriptor(), 0);
    EXPECT_TRUE(fs::is_directory(Root / "d/e/f"));
    EXPECT_EQ(Text(Root / "file"), "x");
    EXPECT_THROW(OutputFolder::Create(""), Quelmar::Common::ArgumentException);
    EXPECT_THROW(OutputFolder::Open((Root / "missing").string(), "shown"),
                 Quelmar::Common::DirectoryNotFoundException);
}

// A folder held open keeps the outputs written through it, whatever its
// path names by the time they are written.
TEST_F(ProgramFilesTest, AHeldFolderTakesTheOutputsWrittenThroughIt)
{
    const OutputFolder folder = OutputFolder::Create(Out);
    fs::rename(Root / "out", Root / "moved");
    fs::create_directory(Root / "out");
    const ProgramFiles::KeyFile files[] = {{".spv", ProgramFiles::AsBytes("m")},
                                           {".res.json", ProgramFiles::AsBytes("r")}};
    ProgramFiles::WriteKeyFiles(folder, "vs/k", files);
    EXPECT_EQ(Text(Root / "moved/vs/k.spv"), "m");
    EXPECT_EQ(Text(Root / "moved/vs/k.res.json"), "r");
    EXPECT_TRUE(Names(Root / "out").empty());
    // Messages name the files by the path the folder was opened by.
    fs::create_directory(Root / "moved/vs/d.spv");
    try
    {
        ProgramFiles::WriteKeyFiles(folder, "vs/d", files);
        ADD_FAILURE();
    }
    catch (const Quelmar::Common::IOException& e)
    {
        EXPECT_EQ(e.Message(), "The path '" + Out + "/vs/d.spv' is not a regular file.");
    }
}

// What stands at the name can change between staging and commit.
TEST_F(ProgramFilesTest, TheNameIsTakenWholeWhateverAppearedThereMeanwhile)
{
    const int folder = ::open(Out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    {
        korvane_qelto::StagedFile file(folder, "appeared", Out + "/appeared");
        file.Write(ProgramFiles::AsBytes("new"));
        Write(Root / "out/appeared", "old");
        file.Commit();
    }
    EXPECT_EQ(Text(Root / "out/appeared"), "new");
    {
        Write(Root / "out/gone", "old");
        korvane_qelto::StagedFile file(folder, "gone", Out + "/gone");
        file.Write(ProgramFiles::AsBytes("new"));
        fs::remove(Root / "out/gone");
        file.Commit();
    }
    EXPECT_EQ(Text(Root / "out/gone"), "new");
    {
        korvane_qelto::StagedFile file(folder, "dir", Out + "/dir");
        file.Write(ProgramFiles::AsBytes("new"));
        fs::create_directory(Root / "out/dir");
        EXPECT_THROW(file.Commit(), Quelmar::Common::IOException);
    }
    EXPECT_TRUE(fs::is_directory(Root / "out/dir"));
    ::close(folder);
    EXPECT_EQ(Names(Root / "out"), (std::vector<std::string>{"appeared", "dir", "gone"}));
}

// Temporary names are used again once free; one that someone else has
// taken meanwhile is left to them and another is used.
TEST_F(ProgramFilesTest, TemporaryNamesTakenBySomeoneElseAreLeftAlone)
{
    const int folder = ::open(Out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string temporary;
    {
        korvane_qelto::StagedFile file(folder, "a", Out + "/a");
        temporary = Names(Root / "out").at(0);
        file.Write(ProgramFiles::AsBytes("1"));
        file.Commit();
    }
    {
        korvane_qelto::StagedFile file(folder, "a", Out + "/a");
        EXPECT_EQ(Names(Root / "out"), (std::vector<std::string>{temporary, "a"})) << "the free name is used again";
        file.Write(ProgramFiles::AsBytes("2"));
        file.Commit();
    }
    Write(Root / "out" / temporary, "theirs");
    for (const char* text : {"3", "4"})
    {
        korvane_qelto::StagedFile file(folder, "a", Out + "/a");
        file.Write(ProgramFiles::AsBytes(text));
        file.Commit();
        EXPECT_EQ(Text(Root / "out/a"), text);
    }
    // A staged file that is dropped frees its name too.
    {
        korvane_qelto::StagedFile dropped(folder, "b", Out + "/b");
    }
    WriteKey("a", "m", "r");
    ::close(folder);
    EXPECT_EQ(Text(Root / "out" / temporary), "theirs");
    EXPECT_EQ(Names(Root / "out"), (std::vector<std::string>{temporary, "a", "a.res.json", "a.spv"}));
}

TEST_F(ProgramFilesTest, OnlyFilesAreReplaced)
{
    fs::create_directory(Root / "out/dir.spv");
    ASSERT_EQ(mkfifo((Root / "out/pipe.spv").c_str(), 0600), 0);
    for (const char* key : {"dir", "pipe"})
    {
        try
        {
            WriteKey(key, "m", "r");
            ADD_FAILURE() << key;
        }
        catch (const Quelmar::Common::IOException& e)
        {
            EXPECT_EQ(e.Message(), "The path '" + Out + "/" + key + ".spv' is not a regular file.");
        }
    }
    EXPECT_TRUE(fs::is_fifo(Root / "out/pipe.spv"));
    EXPECT_THROW(ProgramFiles::WriteAllText("/dev/null", "x"), Quelmar::Common::IOException);
    EXPECT_THROW(ProgramFiles::WriteAllText((Root / "missing/x").string(), "x"),
                 Quelmar::Common::DirectoryNotFoundException);
    EXPECT_THROW(ProgramFiles::WriteAllText(Out + "/", "x"), Quelmar::Common::IOException);
    // Nothing is left behind by the refusals.
    EXPECT_EQ(Names(Root / "out"), (std::vector<std::string>{"dir.spv", "pipe.spv"}));
}

// A file system that runs full is simulated with the file size limit: a
// write past it fails as a write to a full disk does.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(ProgramFilesTest, AFailedWriteKeepsTheOldFiles)
{
    WriteKey("k", "old module", "old report");
    ProgramFiles::WriteAllText((Root / "k.glsl").string(), "old text");
    const std::string large(4096, 'x');
    {
        FileSizeLimit limit(1024);
        // The module is too large to write: neither file changes.
        EXPECT_THROW(WriteKey("k", large, "new report"), Quelmar::Common::IOException);
        // The module fits, the report does not: still neither changes.
        EXPECT_THROW(WriteKey("k", "new module", large), Quelmar::Common::IOException);
        EXPECT_THROW(ProgramFiles::WriteAllText((Root / "k.glsl").string(), large), Quelmar::Common::IOException);
    }
    EXPECT_EQ(Text(Root / "out/k.spv"), "old module");
    EXPECT_EQ(Text(Root / "out/k.res.json"), "old report");
    EXPECT_EQ(Text(Root / "k.glsl"), "old text");
    EXPECT_EQ(Names(Root / "out"), (std::vector<std::string>{"k.res.json", "k.spv"}));
    EXPECT_EQ(Names(Root), (std::vector<std::string>{"k.glsl", "out"}));
}

// A key whose module name just fits the folder and whose report name does
// not: the job fails, and once left the module without its report.
TEST_F(ProgramFilesTest, ANameTheFolderCannotHoldWritesNoneOfTheFiles)
{
    const long longest = ::pathconf(Out.c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 10);
    const std::string key(static_cast<std::size_t>(longest) - 4, 'k');
    EXPECT_THROW(WriteKey(key, "module", "report"), Quelmar::Common::IOException);
    EXPECT_EQ(Names(Root / "out"), std::vector<std::string>{});
    // Written through a held folder, and with the long name second.
    const ProgramFiles::KeyFile files[] = {{".res.json", ProgramFiles::AsBytes("report")},
                                           {".spv", ProgramFiles::AsBytes("module")},
                                           {".res.json.bak", ProgramFiles::AsBytes("report")}};
    const std::string fits(static_cast<std::size_t>(longest) - 9, 'f');
    EXPECT_THROW(ProgramFiles::WriteKeyFiles(OutputFolder::Open(Out, Out), fits, files),
                 Quelmar::Common::IOException);
    EXPECT_EQ(Names(Root / "out"), std::vector<std::string>{});
}

TEST_F(ProgramFilesTest, ConcurrentWritersNeverTearAFile)
{
    // Two writers of one name, as two translator processes given the same
    // key: every reader sees one writer's whole file.
    const std::string a(200000, 'a');
    const std::string b(300000, 'b');
    const fs::path path = Root / "out/k.spv";
    WriteKey("k", a, "r");
    std::atomic<bool> done{false};
    auto writer = [&](const std::string& module)
    {
        for (int i = 0; i < 100; i++)
        {
            WriteKey("k", module, "r");
        }
    };
    std::thread first(writer, a);
    std::thread second(writer, b);
    int torn = 0;
    int reads = 0;
    std::thread reader(
        [&]
        {
            while (!done)
            {
                const std::string seen = Text(path);
                torn += (seen != a && seen != b) ? 1 : 0;
                reads++;
            }
        });
    first.join();
    second.join();
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(Names(Root / "out"), (std::vector<std::string>{"k.res.json", "k.spv"}));
}

TEST_F(ProgramFilesTest, OnlyRegularFilesAreRead)
{
    const std::string fifo = (Root / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string("/dev/zero"), fifo})
    {
        EXPECT_THROW(ProgramFiles::ReadAllBytes(path), Quelmar::Common::IOException) << path;
        EXPECT_THROW(ProgramFiles::ReadAllText(path), Quelmar::Common::IOException) << path;
    }
    EXPECT_THROW(ProgramFiles::ReadAllBytes((Root / "missing").string()), Quelmar::Common::FileNotFoundException);
    Write(Root / "text", "\xEF\xBB\xBF[]");
    EXPECT_EQ(ProgramFiles::ReadAllText((Root / "text").string()), "[]");
}

// A job naming a file of many gigabytes had it read whole, taking as much
// memory and minutes, before the program was refused as too large.
TEST_F(ProgramFilesTest, FilesTooLongToTranslateAreRefusedUnread)
{
    // Sparse: the file takes no room on the disk.
    const std::string path = (Root / "long.bin").string();
    Write(path, "");
    if (::truncate(path.c_str(), ProgramFiles::MaxReadBytes + 1) != 0)
    {
        GTEST_SKIP() << "this file system holds no such file";
    }
    const std::string message =
        "The file '" + path + "' is longer than " + std::to_string(ProgramFiles::MaxReadBytes) + " bytes.";
    try
    {
        ProgramFiles::ReadAllBytes(path);
        ADD_FAILURE() << "the file was read";
    }
    catch (const Quelmar::Common::IOException& e)
    {
        EXPECT_EQ(e.Message(), message);
    }
    EXPECT_THROW(ProgramFiles::ReadAllText(path), Quelmar::Common::IOException);
}

} // namespace

// Output names in messages are the folder and the name joined as the path
// library joins them, whatever the folder's form.
TEST(ProgramFilesCombine, JoinsAsThePathLibraryDoes)
{
    const std::vector<std::string> folders = {"",   "out", "out/", "out//", "/",   "//",
                                              ".",  "..",  "a/.",  "/tmp/x", "a b", "a/b/"};
    const std::vector<std::string> names = {"", "k.spv", "vs/main.spv", "./k", "/abs/k.spv", "a//b", "..", "x/"};
    for (const std::string& folder : folders)
    {
        for (const std::string& name : names)
        {
            EXPECT_EQ(ProgramFiles::Combine(folder, name), (fs::path(folder) / fs::path(name)).string())
                << "'" << folder << "' + '" << name << "'";
        }
    }
}
