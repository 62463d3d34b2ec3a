/*
 * Decodes a complete stream held in memory: all bytes are fed and the end marked before the
 * decoder opens, then pictures are pulled one by one into a single running MD5. Messages arrive
 * through collect() during the calls.
 */
#include "handle_decode.h"

#include <md5.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "decoder.h"
#include "picture_hash.h"

namespace test_handle {
namespace {

void collect(void *user, int kind, const char *text)
{
    auto *out = static_cast<decoded_stream *>(user);
    // A notice goes into both strings, so messages keeps the full order.
    if (kind == MSG_NOTICE) out->notices += text;
    out->messages += text;
}

}  // namespace

decoded_stream decode_standard(const std::vector<uint8_t> &bytes, bool b_slices, bool high_tools)
{
    decoded_stream out;
    auto d = std::make_unique<h264_decoder>();
    decoder_init(*d, decoder_rules{1, 1, 1, 1, 1, 1}, msg_sink{collect, &out});
    d->b_slices = b_slices;
    d->high_tools = high_tools;
    decoder_begin(*d);
    if (!feed_append(d->in, bytes.data(), bytes.size(), 0)) out.messages += "(the feed refused the data)\n";
    d->in.eof = true;
    MD5_CTX ctx;
    MD5Init(&ctx);
    if (decoder_open_step(*d) == step_result::done) {
        frame *f = nullptr;
        // Stops at a failed step or at one that yields no picture; f is reset so a stale pointer
        // cannot count twice.
        while (decoder_picture(*d, 0, &f) == step_result::done && f) {
            test_frames::hash_picture(f, &ctx);
            ++out.pictures;
            f = nullptr;
        }
    }
    decoder_end(*d);
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    char hex[33];
    // Each call's terminating zero is overwritten by the next pair; the last lands in hex[32].
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    out.md5 = hex;
    return out;
}

decoded_stream decode_standard_file(const std::string &path, bool b_slices, bool high_tools)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decode_standard(bytes, b_slices, high_tools);
}

}  // namespace test_handle
