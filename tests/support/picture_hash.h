// Test helper: the MD5 of a picture's visible samples, rows of Y, then Cb, then
// Cr (the bytes ffmpeg's framemd5 hashes for I420).
#pragma once

#include <md5.h>

#include <string>
#include <vector>

#include "common.h"

namespace test_frames {

// Adds the picture's rows to ctx, so that a whole stream can be hashed at once.
void hash_picture(const frame *p, MD5_CTX *ctx);
std::string picture_md5(const frame *p);
// The indices of the pictures whose MD5s differ (the first dozen), and the
// counts when they differ, for a failure message.
std::string differing(const std::vector<std::string> &got, const std::vector<std::string> &want);

}  // namespace test_frames
