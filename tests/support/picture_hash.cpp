#include "picture_hash.h"

#include <cstddef>

namespace test_frames {

void hash_picture(const frame *p, MD5_CTX *ctx)
{
    for (int y = 0; y < p->Lheight; y++) MD5Update(ctx, p->L + size_t(y) * p->Lpitch, size_t(p->Lwidth));
    for (int c = 0; c < 2; c++)
        for (int y = 0; y < p->Cheight; y++)
            MD5Update(ctx, p->C[c] + size_t(y) * p->Cpitch, size_t(p->Cwidth));
}

std::string picture_md5(const frame *p)
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    hash_picture(p, &ctx);
    char hex[MD5_DIGEST_STRING_LENGTH];
    MD5End(&ctx, hex);
    return hex;
}

}  // namespace test_frames
