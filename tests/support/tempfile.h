// Test helper: files in a private temporary folder, removed with the test program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_files {

// Writes bytes to a fresh file and returns its path.
std::string write_temp_file(const std::vector<uint8_t> &bytes, const std::string &suffix = ".264");
std::vector<uint8_t> read_file(const std::string &path);
// The lines of a text file, without their line ends.
std::vector<std::string> read_lines(const std::string &path);
// A name usable as a GoogleTest parameter's name: every character that is not
// a letter or digit becomes '_'.
std::string test_name(std::string name);
// A file under the source tree, e.g. source_path("streams/in.264").
std::string source_path(const std::string &relative);

}  // namespace testing_files
