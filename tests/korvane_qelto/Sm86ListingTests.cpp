// The --lower mode end to end: a listing file in, the lowered words, the
// uniform-register base and the local memory size out, through the
// program's entry routine.
#include "TestModules.h"
#include "korvane_qelto/DoduQelto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using korvane_qelto::DoduQelto;
namespace fs = std::filesystem;

struct ListingRun
{
    // Starts at 0, which is also the success code, so the tests compare it only after LowerFile
    // has overwritten it with the result of Main.
    int Code = 0;
    std::string Out;
    std::string Err;
};

// Runs Main in this process on string streams, with an empty input stream, so a test can compare
// the exit code and both outputs as plain text.
ListingRun LowerFile(const std::string& path)
{
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    DoduQelto program(in, out, err);
    ListingRun run;
    run.Code = program.Main(std::vector<std::string>{"--lower", path});
    run.Out = out.str();
    run.Err = err.str();
    return run;
}

// Each test gets its own folder, but the cases inside one test share it and overwrite the same
// listing.txt.
class Sm86ListingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Root = KorvaneTest::FreshTestFolder();
    }

    ListingRun LowerText(const std::string& text)
    {
        const std::string path = (Root / "listing.txt").string();
        // Binary mode keeps the CR LF pairs and the stray 0xff byte of the cases exactly as
        // written. The temporary stream is destroyed at the end of this statement, so the file is
        // flushed and closed before LowerFile opens it.
        std::ofstream(path, std::ios::binary) << text;
        return LowerFile(path);
    }

    fs::path Root;
};

// MOV32I R238 := 0 (the uniform predicates), then the listing's words, then
// the final EXIT.
const std::string Start = "010000000007f0ee\n";
const std::string FinalExit = "e30000000007000f\n";
// The same word as FinalExit, named apart so that an expected output shows which EXIT belongs to
// the listing and which one closes the program.
const std::string LoweredExit = "e30000000007000f\n";
// The nibble above opcode 94d is the guard: 7 runs the EXIT unconditionally, while the guarded
// case puts 0 there and gets e30000000000000f, with 0 instead of 7 in bits 16-19.
const std::string SmExit = "0x0000794d 0x00000000 0x03800000 0x000fea00";

struct ListingCase
{
    const char* Name;
    std::string Text;
    int Code;
    std::string Out;
    std::string Err;
};

TEST_F(Sm86ListingTest, ListingsPrintTheirWordsOrOneFailureLine)
{
    // Expected words can be checked by hand. 010abcdef017f001 holds R1 in bits 0-7, 7 in the
    // predicate bits 16-19 and abcdef01 in bits 20-51. In the R240 case, four loads fill R188-R191
    // from local addresses 0x10d0-0x10dc, the move writes 5 to R188 (bc), and four stores put the
    // registers back at the same addresses; 0x10d0 is 4096 + (240 - 188) * 4.
    const std::vector<ListingCase> cases = {
        {"empty listing: the appended EXIT only", "", 0, Start + LoweredExit + FinalExit + "urbase 0\n", ""},
        {"comments and blank lines only", "# header\n\n   \t# note\r\n", 0,
         Start + LoweredExit + FinalExit + "urbase 0\n", ""},
        {"listing ending in EXIT gets no second one", SmExit + "  # 0 op 94d\n", 0,
         Start + LoweredExit + FinalExit + "urbase 0\n", ""},
        {"guarded EXIT last: an unconditional one is appended",
         "0x0000094d 0x00000000 0x03800000 0x000fea00\n", 0,
         Start + "e30000000000000f\n" + LoweredExit + FinalExit + "urbase 0\n", ""},
        {"EXIT with a second predicate last: an unconditional one is appended",
         "0x0000794d 0x00000000 0x00000000 0x000fea00\n", 0,
         Start + "e30000000000000f\n" + LoweredExit + FinalExit + "urbase 0\n", ""},
        {"MOV32I R1, upper case without prefix", "00017802 ABCDEF01 00000F00 00000000\n", 0,
         Start + "010abcdef017f001\n" + LoweredExit + FinalExit + "urbase 2\n", ""},
        {"the same with 0X and lower case, tabs and CR LF", "\t0X00017802\t0Xabcdef01 0X00000f00 0X0\r\n", 0,
         Start + "010abcdef017f001\n" + LoweredExit + FinalExit + "urbase 2\n", ""},
        {"no-break, ideographic and typographic spaces separate and surround words",
         "\xc2\xa0""00017802\xc2\xa0""ABCDEF01\xe3\x80\x80""00000F00\xe2\x80\x83""0\xe2\x80\xa8\n", 0,
         Start + "010abcdef017f001\n" + LoweredExit + FinalExit + "urbase 2\n", ""},
        {"a no-break space is trimmed from the failure line", "0x1\xc2\xa0""0x2 0x3\xc2\xa0# three\n", 1, "",
         "FormatException: expected four hex words: \"0x1\xc2\xa0""0x2 0x3\"\n"},
        {"R240 spills to local memory", "0x00f07802 0x00000005 0x00000f00 0x00000000\n", 0,
         Start +
             "ef4400010d07ffbc\nef4400010d47ffbd\nef4400010d87ffbe\nef4400010dc7ffbf\n"
             "010000000057f0bc\n"
             "ef5400010d07ffbc\nef5400010d47ffbd\nef5400010d87ffbe\nef5400010dc7ffbf\n" +
             LoweredExit + FinalExit + "urbase 188\nlocal 4368\n",
         ""},
        {"three words, comment removed", "  0x1 0x2   0x3  # three\n", 1, "",
         "FormatException: expected four hex words: \"0x1 0x2   0x3\"\n"},
        {"five words", "1 2 3 4 5\n", 1, "", "FormatException: expected four hex words: \"1 2 3 4 5\"\n"},
        {"bad line after a good one", SmExit + "\n0x1 0x2\n", 1, "",
         "FormatException: expected four hex words: \"0x1 0x2\"\n"},
        {"not hexadecimal", "0x1 0x2 0x3 0xg\n", 1, "", "FormatException: not a hex word: \"0xg\"\n"},
        {"prefix without digits", "0x1 0x2 0x3 0x\n", 1, "", "FormatException: not a hex word: \"0x\"\n"},
        {"more than 32 bits", "0x1 0x2 0x3 0x100000000\n", 1, "",
         "OverflowException: hex word does not fit 32 bits: \"0x100000000\"\n"},
        {"not UTF-8", "# \xff\n", 1, "", "IOException: The listing is not valid UTF-8.\n"},
        {"opcode outside the table", "0x00007fff 0 0 0\n", 1, "",
         "LoweringException: sm86 instruction 0 (0x0) op fff [00007fff 00000000 00000000 00000000]: "
         "opcode not lowered yet\n"},
    };
    for (const ListingCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const ListingRun run = LowerText(c.Text);
        EXPECT_EQ(run.Code, c.Code);
        // Failing cases expect an empty output, so a good line ahead of a bad one must not have
        // its words printed.
        EXPECT_EQ(run.Out, c.Out);
        EXPECT_EQ(run.Err, c.Err);
    }
}

TEST_F(Sm86ListingTest, MissingFileFailsWithItsKindAndMessage)
{
    // SetUp has just made the folder and nothing here writes to it, so the name cannot exist.
    const std::string path = (Root / "absent.txt").string();
    const ListingRun run = LowerFile(path);
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "FileNotFoundException: Could not find file '" + path + "'.\n");

    // A path that exists but is a folder must be reported as a different kind of failure from a
    // missing one.
    const ListingRun folder = LowerFile(Root.string());
    EXPECT_EQ(folder.Code, 1);
    EXPECT_EQ(folder.Err, "IOException: The path '" + Root.string() + "' is a folder, not a file.\n");
}

// The listings of the corpus lower or fail exactly as their programs do.
TEST_F(Sm86ListingTest, CorpusListingLowersLikeItsProgram)
{
    const std::string dir = std::string(KORVANE_TEST_DATA_DIR) + "/sm86/";
    const ListingRun vecAdd = LowerFile(dir + "vec_add.lst");
    EXPECT_EQ(vecAdd.Code, 0);
    EXPECT_EQ(vecAdd.Err, "");
    EXPECT_TRUE(vecAdd.Out.starts_with(Start));
    // Only the two ends are compared: the fixed first word, then the closing EXIT followed
    // directly by the base, which also shows that no local line is printed.
    EXPECT_TRUE(vecAdd.Out.ends_with(FinalExit + "urbase 114\n")) << vecAdd.Out;

    const ListingRun switchJt = LowerFile(dir + "switch_jt.lst");
    EXPECT_EQ(switchJt.Code, 1);
    EXPECT_EQ(switchJt.Out, "");
    // Instructions take 16 bytes, so number 26 sits at 26 * 16 = 416 = 0x1a0. The match stops at
    // the bracket, leaving the instruction's words and the reason unchecked.
    EXPECT_TRUE(switchJt.Err.starts_with("LoweringException: sm86 instruction 26 (0x1a0) op 949 ["))
        << switchJt.Err;
}

} // namespace
