/*
 * Digests pictures with MD5 so that tests can compare decoder output by hash. Each row is fed at
 * its visible width while the pointer advances by the pitch, so padding bytes never affect the
 * result.
 */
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

std::string differing(const std::vector<std::string> &got, const std::vector<std::string> &want)
{
    std::string out;
    int shown = 0;
    // The && counts only mismatches, so the limit of 12 applies to printed indices, not to
    // pictures compared.
    for (size_t i = 0; i < got.size() && i < want.size(); i++)
        if (got[i] != want[i] && shown++ < 12) out += " " + std::to_string(i);
    if (got.size() != want.size())
        out += " (" + std::to_string(got.size()) + " pictures, wanted " + std::to_string(want.size()) + ")";
    return out;
}

}  // namespace test_frames
