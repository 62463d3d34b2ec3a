// Picture buffers.
#include "common.h"

#include <cstdlib>
#include <cstring>

extern "C" {

frame *alloc_frame(int width, int height)
{
    if (width <= 0 || height <= 0) return nullptr;
    frame *f = static_cast<frame *>(calloc(1, sizeof(frame)));
    if (!f) return nullptr;
    f->Lwidth = f->Lpitch = width;
    f->Lheight = height;
    f->Cwidth = f->Cpitch = width >> 1;
    f->Cheight = height >> 1;
    size_t luma = size_t(width) * size_t(height);
    f->L = static_cast<uint8_t *>(malloc(luma));
    f->C[0] = static_cast<uint8_t *>(malloc(luma / 4));
    f->C[1] = static_cast<uint8_t *>(malloc(luma / 4));
    if (!f->L || !f->C[0] || !f->C[1]) {
        free_frame(f);
        return nullptr;
    }
    // Macroblocks a damaged stream never reaches would otherwise show whatever
    // the heap held, differently from run to run: start from mid-grey.
    memset(f->L, 128, luma);
    memset(f->C[0], 128, luma / 4);
    memset(f->C[1], 128, luma / 4);
    return f;
}

int picture_size_supported(int width, int height)
{
    const long long kMaxPictureMbs = 139264;
    long long mbs = (long long)(width / 16) * (height / 16);
    return width >= 16 && height >= 16 && width <= 0xFFFF && height <= 0x7FFF && mbs <= kMaxPictureMbs;
}

void free_frame(frame *f)
{
    if (!f) return;
    free(f->L);
    free(f->C[0]);
    free(f->C[1]);
    free(f);
}

}
