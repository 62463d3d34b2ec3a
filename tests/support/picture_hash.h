// Test helper: the MD5 of a picture's visible samples, rows of Y, then Cb, then
// Cr (the bytes ffmpeg's framemd5 hashes for I420).
#pragma once

#include <md5.h>

#include <string>

#include "common.h"

namespace test_frames {

// Adds the picture's rows to ctx, so that a whole stream can be hashed at once.
void hash_picture(const frame *p, MD5_CTX *ctx);
std::string picture_md5(const frame *p);

}  // namespace test_frames
