// The resource report's text, byte for byte, and its string escapes.
#include "korvane_qelto/DoduQeltoAccessor.h"
#include "korvane_qelto/ReportTextWriter.h"
#include "korvane_qelto/ResourceReport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace
{

using namespace Quelmar::Graphics::Shader;
using korvane_qelto::DoduQelto;
using korvane_qelto::JobObject;
using korvane_qelto::ReportTextWriter;
using korvane_qelto::ResourceReport;
using Json = JobObject::Json;

// The fixed arguments show up in the expected reports: the single true as "uses_frag_coord" and
// 0xF as "frag_out_map" 15. A test passes only the descriptor lists it needs.
ShaderProgramInfo Info(std::vector<BufferDescriptor> cbufs = {}, std::vector<BufferDescriptor> sbufs = {},
                       std::vector<TextureDescriptor> textures = {}, std::vector<TextureDescriptor> images = {})
{
    return ShaderProgramInfo(std::move(cbufs), std::move(sbufs), std::move(textures), std::move(images),
                             ShaderStage::Fragment, 0, 0, 0, true, false, false, false, 0, 0xF);
}

// AppendQuoted adds to the end of its string, so starting from an empty one leaves just the quoted
// literal.
std::string Quoted(std::string_view text)
{
    std::string out;
    ReportTextWriter::AppendQuoted(out, text);
    return out;
}

TEST(ReportTextWriterTest, StringsArePureAscii)
{
    struct Case
    {
        // A string_view because a case can hold zero bytes, which would end a plain C string
        // early.
        std::string_view Text;
        const char* Expected;
    };
    // The control-character case gives its length of 4 because its first byte is zero. U+1F600
    // lies above the 16-bit range: 0xF600 remains after taking off 0x10000, and its two 10-bit
    // halves 0x3D and 0x200 give D83D and DE00. The literal "a\xFF" "b" is split because b would
    // otherwise be read as another hex digit. E0 80 80 is an overlong form and ED A0 80 a lone
    // surrogate, so each yields three replacements.
    const Case cases[] = {
        {"plain /text", R"("plain /text")"},
        {"\b\t\n\f\r\\", R"("\b\t\n\f\r\\")"},
        {"\"&'+<>`", R"("\u0022\u0026\u0027\u002B\u003C\u003E\u0060")"},
        {std::string_view("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001F\u007F")"},
        {"\xC3\xA9", R"("\u00E9")"},
        {"贴图", R"("\u8D34\u56FE")"},
        {"（", R"("\uFF08")"},
        {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
        // Bytes that are not UTF-8 become U+FFFD, one per bad byte.
        {"a\xFF" "b", R"("a\uFFFDb")"},
        {"\xC3", R"("\uFFFD")"},
        {"\xE0\x80\x80", R"("\uFFFD\uFFFD\uFFFD")"},
        {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")"},
        // Plain runs between escapes, at either end and back to back.
        {"", R"("")"},
        {"a<b>c", R"("a\u003Cb\u003Ec")"},
        {"<ab", R"("\u003Cab")"},
        {"ab\\", R"("ab\\")"},
        {"tex \xC3\xA9t\xC3\xA9 ~!", R"("tex \u00E9t\u00E9 ~!")"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Quoted(c.Text), c.Expected);
    }
}

// Covers where the writer puts commas, line ends and indentation: two spaces for each level, CRLF
// between lines, and nothing after the last brace.
TEST(ReportTextWriterTest, LayoutOfNestedContainers)
{
    ReportTextWriter w;
    w.BeginObject();
    w.Member("a", std::int64_t{1});
    // Name writes only the member's name; the next call supplies its value, here an array. Member
    // and MemberBoolean do both in one call.
    w.Name("empty");
    w.BeginArray();
    w.EndArray();
    w.Name("list");
    w.BeginArray();
    w.Integer(-2);
    // An object inside an array takes no name. Left empty, it must stay on one line as {}, like
    // the empty array above.
    w.BeginObject();
    w.EndObject();
    w.BeginObject();
    w.MemberBoolean("b", false);
    w.Name("n");
    w.Null();
    w.EndObject();
    w.EndArray();
    w.EndObject();
    EXPECT_EQ(w.Text(), "{\r\n"
                        "  \"a\": 1,\r\n"
                        "  \"empty\": [],\r\n"
                        "  \"list\": [\r\n"
                        "    -2,\r\n"
                        "    {},\r\n"
                        "    {\r\n"
                        "      \"b\": false,\r\n"
                        "      \"n\": null\r\n"
                        "    }\r\n"
                        "  ]\r\n"
                        "}");
}

// A missing "key" or "stage" is written as null, and empty lists stay in the report as []. With a
// null mesh pointer and no "mvprev" in the job, those sections are left out altogether.
TEST(ResourceReportTest, JobWithoutKeyOrResources)
{
    JobObject job(Json::parse(R"({})"));
    DoduQelto::Accessor accessor({}, job);
    EXPECT_EQ(ResourceReport::Text(job, Info(), accessor, nullptr), "{\r\n"
                                                                     "  \"key\": null,\r\n"
                                                                     "  \"stage\": null,\r\n"
                                                                     "  \"notes\": [],\r\n"
                                                                     "  \"cbufs\": [],\r\n"
                                                                     "  \"sbufs\": [],\r\n"
                                                                     "  \"textures\": [],\r\n"
                                                                     "  \"images\": [],\r\n"
                                                                     "  \"uses_frag_coord\": true,\r\n"
                                                                     "  \"frag_out_map\": 15,\r\n"
                                                                     "  \"tex_queried\": [],\r\n"
                                                                     "  \"img_queried\": []\r\n"
                                                                     "}");
}

TEST(ResourceReportTest, EveryMember)
{
    // The "mvprev" flag brings in the two motion members, and the angle brackets in the key show
    // that job strings are escaped too.
    JobObject job(Json::parse(R"({"key": "fs<1>", "stage": "fs", "mvprev": true})"));
    DoduQelto::Accessor accessor({}, job);
    // Handle 5C is asked for before 5A, although it has slot 1 and 5A slot 0. The notes must
    // therefore keep the order of the calls, while "tex_queried" lists the slots as 0, 1.
    accessor.QuerySamplerType(0x5C, 2);
    accessor.QuerySamplerType(0x5A, 2);
    accessor.QueryTextureFormat(0x48, 2);
    // Comes last among the calls that leave notes, so it must be the fourth and final one.
    accessor.Log("note \"x\"");
    accessor.SetMotionPreviousBanks(6);

    BufferDescriptor cbuf{0, 1, 3, 0, 0, 0};
    // The plain case: slot and offset are reported as given, with no "ptr" or "table" member, and
    // the written flag appears as 1.
    BufferDescriptor direct{0, 2, 0, 1, 4, BufferDescriptor::WrittenFlag};
    // The bit 0x20 in 0x23 marks an entry that also has a "ptr": the slot is reported as 3, and
    // 0x1410 is split into "cb_offset" 16 and "ptr" 40.
    BufferDescriptor marked{0, 3, 1, 0x23, 0x1410, 0};
    // Unlike the 0x20 mark above, 0x40 stays in the reported slot as 64 and adds "table": true.
    BufferDescriptor table{0, 4, 2, 0x40, 0, 0};
    // The type is the 2D value 3 plus the array bit 0x100, reported as 259. The length 0x1000
    // gives pool 2, and the handle 0x5A is 90 here but is written in hex in the notes.
    TextureDescriptor pool{0, 5, SamplerType::Texture2D | SamplerType::Array, TextureFormat::Unknown, 2, 0x5A,
                           0x1000, true, TextureUsageFlags::ResScaleUnsupported};
    // An ordinary array length of 8 gives pool 0. The format is reported by name and the store
    // flag as 4.
    TextureDescriptor image{0, 6, SamplerType::Texture2D, TextureFormat::R32Float, 2, 0x48, 8, false,
                            TextureUsageFlags::ImageStore};
    // Passing this section is what adds the "mesh" member, which closes the report.
    ResourceReport::MeshSection mesh{5, 128, {0, 2}};

    std::string text = ResourceReport::Text(job, Info({cbuf}, {direct, marked, table}, {pool}, {image}), accessor,
                                            &mesh);
    // Compares the whole text, so a change in member order, spacing or line ends fails as much as
    // a wrong value does.
    EXPECT_EQ(text, "{\r\n"
                    "  \"key\": \"fs\\u003C1\\u003E\",\r\n"
                    "  \"stage\": \"fs\",\r\n"
                    "  \"notes\": [\r\n"
                    "    \"\\u8D34\\u56FE\\u53E5\\u67C4 5C\\uFF08\\u5E38\\u91CF\\u6BB5 2\\uFF0C\\u69FD 1\\uFF09"
                    "\\u65E0 PC \\u7C7B\\u578B\\uFF0C\\u6309 2D\",\r\n"
                    "    \"\\u8D34\\u56FE\\u53E5\\u67C4 5A\\uFF08\\u5E38\\u91CF\\u6BB5 2\\uFF0C\\u69FD 0\\uFF09"
                    "\\u65E0 PC \\u7C7B\\u578B\\uFF0C\\u6309 2D\",\r\n"
                    "    \"\\u56FE\\u50CF\\u53E5\\u67C4 48 \\u69FD 0 \\u65E0 PC \\u683C\\u5F0F\\uFF0C\\u6309 "
                    "R8G8B8A8Unorm\",\r\n"
                    "    \"note \\u0022x\\u0022\"\r\n"
                    "  ],\r\n"
                    "  \"cbufs\": [\r\n"
                    "    {\r\n"
                    "      \"binding\": 1,\r\n"
                    "      \"slot\": 3\r\n"
                    "    }\r\n"
                    "  ],\r\n"
                    "  \"sbufs\": [\r\n"
                    "    {\r\n"
                    "      \"binding\": 2,\r\n"
                    "      \"slot\": 0,\r\n"
                    "      \"cb_slot\": 1,\r\n"
                    "      \"cb_offset\": 4,\r\n"
                    "      \"flags\": 1\r\n"
                    "    },\r\n"
                    "    {\r\n"
                    "      \"binding\": 3,\r\n"
                    "      \"slot\": 1,\r\n"
                    "      \"cb_slot\": 3,\r\n"
                    "      \"cb_offset\": 16,\r\n"
                    "      \"flags\": 0,\r\n"
                    "      \"ptr\": 40\r\n"
                    "    },\r\n"
                    "    {\r\n"
                    "      \"binding\": 4,\r\n"
                    "      \"slot\": 2,\r\n"
                    "      \"cb_slot\": 64,\r\n"
                    "      \"cb_offset\": 0,\r\n"
                    "      \"flags\": 0,\r\n"
                    "      \"table\": true\r\n"
                    "    }\r\n"
                    "  ],\r\n"
                    "  \"textures\": [\r\n"
                    "    {\r\n"
                    "      \"binding\": 5,\r\n"
                    "      \"type\": 259,\r\n"
                    "      \"format\": \"Unknown\",\r\n"
                    "      \"cbuf_slot\": 2,\r\n"
                    "      \"handle\": 90,\r\n"
                    "      \"array\": 4096,\r\n"
                    "      \"separate\": true,\r\n"
                    "      \"flags\": 1,\r\n"
                    "      \"pool\": 2\r\n"
                    "    }\r\n"
                    "  ],\r\n"
                    "  \"images\": [\r\n"
                    "    {\r\n"
                    "      \"binding\": 6,\r\n"
                    "      \"type\": 3,\r\n"
                    "      \"format\": \"R32Float\",\r\n"
                    "      \"cbuf_slot\": 2,\r\n"
                    "      \"handle\": 72,\r\n"
                    "      \"array\": 8,\r\n"
                    "      \"separate\": false,\r\n"
                    "      \"flags\": 4,\r\n"
                    "      \"pool\": 0\r\n"
                    "    }\r\n"
                    "  ],\r\n"
                    "  \"uses_frag_coord\": true,\r\n"
                    "  \"frag_out_map\": 15,\r\n"
                    "  \"tex_queried\": [\r\n"
                    "    0,\r\n"
                    "    1\r\n"
                    "  ],\r\n"
                    "  \"img_queried\": [\r\n"
                    "    0\r\n"
                    "  ],\r\n"
                    "  \"mvprev\": -1,\r\n"
                    "  \"mvprev_banks\": 6,\r\n"
                    "  \"mesh\": {\r\n"
                    "    \"lines\": 5,\r\n"
                    "    \"shared\": 128,\r\n"
                    "    \"outputs\": [\r\n"
                    "      0,\r\n"
                    "      2\r\n"
                    "    ]\r\n"
                    "  }\r\n"
                    "}");
    // Any JSON reader gets the original texts back.
    nlohmann::json parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed["key"], "fs<1>");
    EXPECT_EQ(parsed["notes"][0], "贴图句柄 5C（常量段 2，槽 1）无 PC 类型，按 2D");
}

// Only a JSON true turns the motion members on; false, the number 1 and a missing member all leave
// them out. Searching for "mvprev" also catches "mvprev_banks", which starts with the same
// letters.
TEST(ResourceReportTest, PreviousPositionOnlyWhenAsked)
{
    for (const char* text : {R"({"mvprev": false})", R"({"mvprev": 1})", R"({})"})
    {
        JobObject job(Json::parse(text));
        DoduQelto::Accessor accessor({}, job);
        EXPECT_EQ(ResourceReport::Text(job, Info(), accessor, nullptr).find("mvprev"), std::string::npos) << text;
    }
}

// The pool number does not follow the size: 0x8000 gives 1 and the smaller 0x1000 gives 2. Lengths
// 1 and 8 give 0, which stands for no pool.
TEST(ResourceReportTest, Pools)
{
    EXPECT_EQ(ResourceReport::PoolOf(0x8000), 1);
    EXPECT_EQ(ResourceReport::PoolOf(0x1000), 2);
    EXPECT_EQ(ResourceReport::PoolOf(8), 0);
    EXPECT_EQ(ResourceReport::PoolOf(1), 0);
}

} // namespace
