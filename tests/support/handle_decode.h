// Test helper: a whole stream decoded through one handle of H.264's rules,
// every picture hashed, and the messages it gave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_handle {

struct decoded_stream {
    std::string md5;      // of every picture's I420 bytes, in output order
    int pictures = 0;
    std::string notices;  // MSG_NOTICE lines (refusals)
    std::string messages; // every line, notices and warnings, in order
};

// b_slices false refuses B slices, high_tools false the High profiles' tools,
// as the handle did before it decoded them.
decoded_stream decode_standard(const std::vector<uint8_t> &bytes, bool b_slices = true, bool high_tools = true);
decoded_stream decode_standard_file(const std::string &path, bool b_slices = true, bool high_tools = true);

}  // namespace test_handle
