// Fuzz target: request lines through the service loop. Every request line
// gets exactly one reply line, "ok <key>" or "fail <key> <Kind>: <message>",
// with no control character in it, and the loop goes on.
//
// Jobs write only into the scratch folder: the target points every
// request's "out" there and drops the members that name output paths of
// the host's choosing, so a mutated path cannot overwrite files elsewhere.
#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/JobObject.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using korvane_qelto::DoduQelto;
using korvane_qelto::JobObject;

[[noreturn]] void Fault(const std::string& what, const std::string& request, const std::string& reply)
{
    std::fprintf(stderr, "fault: %s\n  request: %s\n  reply:   %s\n", what.c_str(), request.c_str(), reply.c_str());
    std::abort();
}

// The request as the service will see it, with its outputs kept in the
// scratch folder. Text that is not a JSON object is passed on unchanged:
// the service refuses it before it writes anything.
std::string Confined(const std::string& line)
{
    try
    {
        JobObject::Json request = JobObject::ParseJson(line, "request");
        if (!request.is_object())
        {
            return line;
        }
        request["out"] = "out";
        auto job = request.find("job");
        if (job != request.end() && job->is_object())
        {
            for (const char* member : {"lowered_out", "glsl_out", "compute_out"})
            {
                job->erase(member);
            }
        }
        return request.dump();
    }
    catch (...)
    {
        return line;
    }
}

void CheckReply(const std::string& request, const std::string& reply)
{
    for (char c : reply)
    {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        {
            Fault("a control character in the reply", request, reply);
        }
    }
    if (reply.starts_with("ok "))
    {
        return;
    }
    if (!reply.starts_with("fail ") || reply.find(": ") == std::string::npos)
    {
        Fault("neither \"ok <key>\" nor \"fail <key> <Kind>: <message>\"", request, reply);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A scratch folder of the fuzzer's own, with the test programs at
    // fixed relative paths for the seeds' "code" members.
    static const fs::path scratch =
        fs::temp_directory_path() / ("korvane_request_fuzz-" + std::to_string(::getpid()));
    std::atexit(
        []
        {
            std::error_code error;
            fs::remove_all(scratch, error);
        });
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    for (const char* folder : {"maxwell", "sm86"})
    {
        fs::create_directory_symlink(fs::path(KORVANE_TEST_DATA_DIR) / folder, scratch / folder);
    }
    fs::current_path(scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int runs = 0;
    if (++runs % 256 == 0)
    {
        std::error_code error;
        fs::remove_all("out", error);
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> requests;
    std::string input;
    for (std::size_t start = 0; start <= text.size();)
    {
        std::size_t end = text.find('\n', start);
        std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        start = end == std::string_view::npos ? text.size() + 1 : end + 1;
        // The service takes one carriage return off the end of a line and
        // skips the line if nothing is left; sending the line without any
        // keeps the count of requests the same on both sides.
        while (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        if (line.empty())
        {
            continue;
        }
        line = Confined(line);
        requests.push_back(line);
        input += line + "\n";
    }

    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    DoduQelto program(in, out, err);
    const std::vector<std::string> arguments = {"--serve"};
    if (program.Main(arguments) != 0)
    {
        Fault("the service did not end with exit code 0", input, out.str());
    }
    std::istringstream replies(out.str());
    std::size_t count = 0;
    for (std::string reply; std::getline(replies, reply); count++)
    {
        CheckReply(count < requests.size() ? requests[count] : std::string("(none)"), reply);
    }
    if (count != requests.size())
    {
        Fault(std::to_string(requests.size()) + " requests got " + std::to_string(count) + " replies", input,
              out.str());
    }
    return 0;
}
