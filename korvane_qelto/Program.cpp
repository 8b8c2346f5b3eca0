#include "Quelmar.Common/Exception.h"
#include "korvane_qelto/DoduQelto.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The service reads its requests through the stream's own buffer, not
    // a character at a time from the C library.
    std::ios::sync_with_stdio(false);
    korvane_qelto::DoduQelto::ConfigureProcessMemory();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    korvane_qelto::DoduQelto program(std::cin, std::cout, std::cerr);
    try
    {
        return program.Main(arguments);
    }
    catch (...)
    {
        // Only failures of the console itself get here (a line that cannot
        // be read, a reply that cannot be written).
        auto [kind, message] = korvane_qelto::DoduQelto::Describe(std::current_exception());
        std::cerr << kind << ": " << message << std::endl;
        return 1;
    }
}
