// Runs the file-service command bodies from the command line for the benchmark scripts:
//   files_bench decode <file> <output>   read_text_file; writes the decoded text to output
//   files_bench search <dir> <keyword>   search_directory (case-insensitive literal) on the
//                                        blocking pool; prints "file:line:text" per match and
//                                        "truncated" when the reply was cut at 500
#include <cstdio>
#include <cstring>
#include <string>

#include "files/file_commands.hpp"
#include "files/folder_search.hpp"
#include "framework/runtime.hpp"

using namespace norva;

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "decode") == 0) {
        auto decoded = files::read_text_file(argv[2]);
        if (!decoded) {
            std::fprintf(stderr, "%s\n", decoded.error().c_str());
            return 1;
        }
        FILE* out = std::fopen(argv[3], "wb");
        if (!out || std::fwrite(decoded->text.data(), 1, decoded->text.size(), out) != decoded->text.size())
            return 1;
        std::fclose(out);
        std::fprintf(stderr, "%s\n", decoded->encoding.c_str());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "search") == 0) {
        auto results = files::search_directory({argv[2], argv[3], false, false});
        if (!results) {
            std::fprintf(stderr, "%s\n", results.error().c_str());
            return 1;
        }
        // The reply as the page would receive it, then the lines for comparison.
        const std::string reply = files::to_json(*results).dump();
        std::string lines;
        for (const auto& m : results->matches)
            lines += m.file + ":" + std::to_string(m.line) + ":" + m.text + "\n";
        if (results->truncated)
            lines += "truncated\n";
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        std::fprintf(stderr, "reply %zu bytes\n", reply.size());
        std::fflush(stdout);
        std::_Exit(0);  // the runtime's idle threads need no orderly stop
    }
    std::fprintf(stderr, "usage: files_bench decode <file> <output> | search <dir> <keyword>\n");
    return 2;
}
