// Picture buffers.
#include "common.h"

#include <cstdlib>
#include <cstddef>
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

// ---- padded frames

namespace {

constexpr int kChromaBorder = FRAME_BORDER / 2;
constexpr size_t kRowAlign = 64;
// Room after the last row for kernels that load a whole vector where they
// need a few samples of it.
constexpr size_t kTail = 64;

// The frame first, so that a frame * of one is a padded_frame *.
struct padded_frame {
    frame f;
    void *base;
};
static_assert(offsetof(padded_frame, f) == 0, "the frame is the first member");

size_t round_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

// The border of one plane: left and right of each picture row, then the rows
// above and below copied whole from the first and last row.
void pad_plane(uint8_t *plane, int width, int height, ptrdiff_t pitch, int border)
{
    for (int r = 0; r < height; ++r) {
        uint8_t *row = plane + r * pitch;
        memset(row - border, row[0], size_t(border));
        memset(row + width, row[width - 1], size_t(border));
    }
    const size_t span = size_t(width) + 2 * size_t(border);
    const uint8_t *first = plane - border, *last = plane + (height - 1) * pitch - border;
    for (int r = 1; r <= border; ++r) {
        memcpy(plane - r * pitch - border, first, span);
        memcpy(plane + (height - 1 + r) * pitch - border, last, span);
    }
}

}  // namespace

extern "C" {

frame *alloc_padded_frame(int width, int height)
{
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return nullptr;
    padded_frame *p = static_cast<padded_frame *>(calloc(1, sizeof(padded_frame)));
    if (!p) return nullptr;
    frame *f = &p->f;
    f->Lwidth = width;
    f->Lheight = height;
    f->Cwidth = width >> 1;
    f->Cheight = height >> 1;
    const size_t lpitch = round_up(size_t(width) + 2 * FRAME_BORDER, kRowAlign);
    const size_t cpitch = round_up(size_t(f->Cwidth) + 2 * kChromaBorder, kRowAlign);
    const size_t lrows = size_t(height) + 2 * FRAME_BORDER, crows = size_t(f->Cheight) + 2 * kChromaBorder;
    const size_t luma = lpitch * lrows, chroma = cpitch * crows;
    const size_t total = kRowAlign + luma + 2 * chroma + kTail;
    p->base = malloc(total);
    if (!p->base) {
        free(p);
        return nullptr;
    }
    memset(p->base, 128, total);
    uint8_t *start = static_cast<uint8_t *>(p->base);
    start += (kRowAlign - uintptr_t(start) % kRowAlign) % kRowAlign;
    f->Lpitch = int(lpitch);
    f->Cpitch = int(cpitch);
    f->L = start + FRAME_BORDER * lpitch + FRAME_BORDER;
    f->C[0] = start + luma + kChromaBorder * cpitch + kChromaBorder;
    f->C[1] = start + luma + chroma + kChromaBorder * cpitch + kChromaBorder;
    return f;
}

void free_padded_frame(frame *f)
{
    if (!f) return;
    padded_frame *p = reinterpret_cast<padded_frame *>(f);
    free(p->base);
    free(p);
}

void copy_frame_samples(frame *dst, const frame *src)
{
    auto plane = [](uint8_t *d, int dpitch, const uint8_t *s, int spitch, int w, int h) {
        for (int r = 0; r < h; ++r) memcpy(d + ptrdiff_t(r) * dpitch, s + ptrdiff_t(r) * spitch, size_t(w));
    };
    if (!dst || !src) return;
    const int lw = dst->Lwidth < src->Lwidth ? dst->Lwidth : src->Lwidth;
    const int lh = dst->Lheight < src->Lheight ? dst->Lheight : src->Lheight;
    const int cw = dst->Cwidth < src->Cwidth ? dst->Cwidth : src->Cwidth;
    const int ch = dst->Cheight < src->Cheight ? dst->Cheight : src->Cheight;
    plane(dst->L, dst->Lpitch, src->L, src->Lpitch, lw, lh);
    for (int c = 0; c < 2; ++c) plane(dst->C[c], dst->Cpitch, src->C[c], src->Cpitch, cw, ch);
}

void pad_frame_edges(frame *f)
{
    if (!f || f->Lwidth <= 0 || f->Lheight <= 0) return;
    pad_plane(f->L, f->Lwidth, f->Lheight, f->Lpitch, FRAME_BORDER);
    if (f->Cwidth <= 0 || f->Cheight <= 0) return;
    pad_plane(f->C[0], f->Cwidth, f->Cheight, f->Cpitch, kChromaBorder);
    pad_plane(f->C[1], f->Cwidth, f->Cheight, f->Cpitch, kChromaBorder);
}

}
