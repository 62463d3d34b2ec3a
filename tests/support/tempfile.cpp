/*
 * Gives tests scratch files, file reading and name helpers. The first write creates one private
 * folder, which later writes share and which is deleted with its contents when the program ends
 * normally. Numbered names keep files apart within it.
 */
#include "tempfile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cctype>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace testing_files {

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        // mkdtemp overwrites the X characters in place, so this must be a writable array.
        char tmpl[] = "/tmp/corvina-test-XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~TempDir()
    {
        // Passing an error code keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

TempDir &dir()
{
    static TempDir d;
    return d;
}

}  // namespace

std::string write_temp_file(const std::vector<uint8_t> &bytes, const std::string &suffix)
{
    static int serial = 0;
    std::filesystem::path p = dir().path / ("f" + std::to_string(++serial) + suffix);
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
}

// A file that cannot be opened reads as an empty vector.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string test_name(std::string name)
{
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

std::string source_path(const std::string &relative)
{
    return std::string(CORVINA_SOURCE_DIR) + "/" + relative;
}

}  // namespace testing_files
