// Picture buffers.
#include "common.h"

#include <cstdlib>
#include <cstddef>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Planes as malloc gives them, mid-grey when fill is set.
frame *alloc_planes(int width, int height, bool fill)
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
    if (!fill) return f;
    memset(f->L, 128, luma);
    memset(f->C[0], 128, luma / 4);
    memset(f->C[1], 128, luma / 4);
    return f;
}

}  // namespace

extern "C" {

// Under the decoder's own rules macroblocks a damaged stream never reaches
// would otherwise show whatever the heap held, differently from run to run:
// its frames start from mid-grey.
frame *alloc_frame(int width, int height) { return alloc_planes(width, height, true); }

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

// ---- bordered frames

namespace {

// One plane's strips: top, bottom, left, right. Strip k holds the samples of
// columns x0..x0 + w - 1 and rows y0..y0 + h - 1 of the plane extended by its
// edges, row by row with pitch w.
struct edge_plane {
    uint8_t *mem[4];
    int x0[4], y0[4], w[4], h[4];
    int width, height;  // of the plane
};

enum { kTop, kBottom, kLeft, kRight };

// The bare frame first, so that a frame * of one is a bordered_frame *.
struct bordered_frame {
    frame f;
    edge_plane planes[3];  // luma, Cb, Cr
    void *strips;          // one allocation for all of them
    void *block;           // the three planes, one allocation (plane_block)
};
static_assert(offsetof(bordered_frame, f) == 0, "the frame is the first member");

// The strips of a plane of width x height with a border of b samples and a ring of r.
void lay_out(edge_plane &e, int width, int height, int b, int r)
{
    e.width = width;
    e.height = height;
    const int across = width + 2 * b, down = height + 2 * b;
    const int x0[4] = {-b, -b, -b, width - r}, y0[4] = {-b, height - r, -b, -b};
    const int w[4] = {across, across, b + r, b + r}, h[4] = {b + r, b + r, down, down};
    for (int k = 0; k < 4; ++k) {
        e.x0[k] = x0[k];
        e.y0[k] = y0[k];
        e.w[k] = w[k];
        e.h[k] = h[k];
    }
}

size_t strip_bytes(const edge_plane &e, int k) { return size_t(e.w[k]) * size_t(e.h[k]); }

// Row y of the plane extended by its edges, columns x0..x0 + n - 1, into out.
void extended_row(uint8_t *out, const uint8_t *plane, int pitch, int width, int height, int x0, int y,
                  int n)
{
    const uint8_t *row = plane + ptrdiff_t(y < 0 ? 0 : y >= height ? height - 1 : y) * pitch;
    const int left = x0 < 0 ? (-x0 < n ? -x0 : n) : 0;
    int inside = (x0 + n < width ? x0 + n : width) - (x0 + left);
    if (inside < 0) inside = 0;
    if (left) memset(out, row[0], size_t(left));
    if (inside) memcpy(out + left, row + x0 + left, size_t(inside));
    if (left + inside < n) memset(out + left + inside, row[width - 1], size_t(n - left - inside));
}

// Every strip of a plane from its samples. Rows of a strip outside the
// picture repeat its first or last row inside it.
void fill_plane(edge_plane &e, const uint8_t *plane, int pitch)
{
    for (int k = 0; k < 4; ++k) {
        uint8_t *m = e.mem[k];
        const int w = e.w[k];
        int first = -1, last = -1;  // strip rows holding picture rows 0 and height - 1
        for (int r = 0; r < e.h[k]; ++r) {
            const int y = e.y0[k] + r;
            if (y < 0 || y >= e.height) continue;
            extended_row(m + ptrdiff_t(r) * w, plane, pitch, e.width, e.height, e.x0[k], y, w);
            if (first < 0) first = r;
            last = r;
        }
        for (int r = 0; r < e.h[k]; ++r) {
            const int y = e.y0[k] + r;
            if (y >= 0 && y < e.height) continue;
            const int from = y < 0 ? first : last;
            if (from >= 0) memcpy(m + ptrdiff_t(r) * w, m + ptrdiff_t(from) * w, size_t(w));
        }
    }
}

// fill_plane for a plane at least r samples wide and high, with a border of
// b and a ring of r: each row in a few copies of known size.
template <int b, int r>
void fill_plane_fast(edge_plane &e, const uint8_t *plane, int pitch)
{
    const int W = e.width, H = e.height;
    for (int k = kTop; k <= kBottom; ++k) {
        uint8_t *m = e.mem[k];
        const ptrdiff_t w = e.w[k];
        const int inside0 = k == kTop ? b : 0, y0 = e.y0[k] + inside0;  // first strip row in the picture
        for (int i = 0; i < r; ++i) {
            const uint8_t *row = plane + ptrdiff_t(y0 + i) * pitch;
            uint8_t *out = m + (inside0 + i) * w;
            memset(out, row[0], b);
            memcpy(out + b, row, size_t(W));
            memset(out + b + W, row[W - 1], b);
        }
        const uint8_t *edge = m + (k == kTop ? inside0 : r - 1) * w;
        for (int i = 0; i < b; ++i) memcpy(m + (k == kTop ? i : r + i) * w, edge, size_t(w));
    }
    constexpr int w = b + r;
    uint8_t *left = e.mem[kLeft], *right = e.mem[kRight];
    for (int y = 0; y < H; ++y) {
        const uint8_t *row = plane + ptrdiff_t(y) * pitch;
        uint8_t *l = left + (y + b) * w, *q = right + (y + b) * w;
        memset(l, row[0], b);
        memcpy(l + b, row, r);
        memcpy(q, row + W - r, r);
        memset(q + r, row[W - 1], b);
    }
    for (int i = 0; i < b; ++i) {
        memcpy(left + i * w, left + b * w, w);
        memcpy(right + i * w, right + b * w, w);
        memcpy(left + (H + b + i) * w, left + (H + b - 1) * w, w);
        memcpy(right + (H + b + i) * w, right + (H + b - 1) * w, w);
    }
}

// fill_plane for rows y0..y1 - 1 of the picture only, in every strip that
// holds them; with above (below) also the strip rows above (below) the
// picture, once its first (last) row is in.
void fill_plane_rows(edge_plane &e, const uint8_t *plane, int pitch, int y0, int y1, bool above, bool below)
{
    if (y1 > e.height) y1 = e.height;
    for (int k = 0; k < 4; ++k) {
        uint8_t *m = e.mem[k];
        const int w = e.w[k];
        const int from = y0 > e.y0[k] ? y0 : e.y0[k], to = y1 < e.y0[k] + e.h[k] ? y1 : e.y0[k] + e.h[k];
        for (int y = from; y < to; ++y)
            extended_row(m + ptrdiff_t(y - e.y0[k]) * w, plane, pitch, e.width, e.height, e.x0[k], y, w);
        if (!above && !below) continue;  // most calls: rows inside the picture only
        for (int r = 0; r < e.h[k]; ++r) {
            const int y = e.y0[k] + r;
            if (!((above && y < 0) || (below && y >= e.height))) continue;
            const int edge = (y < 0 ? 0 : e.height - 1) - e.y0[k];
            if (edge >= 0 && edge < e.h[k]) memcpy(m + ptrdiff_t(r) * w, m + ptrdiff_t(edge) * w, size_t(w));
        }
    }
}

template <int b, int r>
void fill_any_plane(edge_plane &e, const uint8_t *plane, int pitch)
{
    if (e.width >= r && e.height >= r)
        fill_plane_fast<b, r>(e, plane, pitch);
    else
        fill_plane(e, plane, pitch);
}

}  // namespace

extern "C" {

}  // extern "C"

namespace {

// The three planes of a picture in one allocation. From 2 MiB on it starts
// on a 2 MiB boundary and asks for huge pages: motion compensation reads
// rows a pitch apart from several pictures at once, and with 4 KiB pages
// every other row of a 1080p picture is another page to translate.
void *plane_block(size_t bytes)
{
    const size_t huge = size_t(2) << 20;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= huge) {
        void *p = nullptr;
        if (posix_memalign(&p, huge, bytes) != 0) return nullptr;
        madvise(p, bytes & ~(huge - 1), MADV_HUGEPAGE);  // a hint: without it, 4 KiB pages
        return p;
    }
#endif
    return malloc(bytes);
}

frame *bordered(int width, int height, bool fill)
{
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return nullptr;
    bordered_frame *b = static_cast<bordered_frame *>(calloc(1, sizeof(bordered_frame)));
    if (!b) return nullptr;
    const size_t luma = size_t(width) * size_t(height), chroma = size_t(width >> 1) * size_t(height >> 1);
    uint8_t *block = static_cast<uint8_t *>(plane_block(luma + 2 * chroma));
    if (!block) {
        free(b);
        return nullptr;
    }
    if (fill) memset(block, 128, luma + 2 * chroma);
    b->block = block;
    b->f.Lwidth = b->f.Lpitch = width;
    b->f.Lheight = height;
    b->f.Cwidth = b->f.Cpitch = width >> 1;
    b->f.Cheight = height >> 1;
    b->f.L = block;
    b->f.C[0] = block + luma;
    b->f.C[1] = block + luma + chroma;
    lay_out(b->planes[0], width, height, FRAME_BORDER, FRAME_RING);
    lay_out(b->planes[1], width >> 1, height >> 1, FRAME_BORDER / 2, FRAME_RING / 2);
    lay_out(b->planes[2], width >> 1, height >> 1, FRAME_BORDER / 2, FRAME_RING / 2);
    size_t total = 0;
    for (const edge_plane &e : b->planes)
        for (int k = 0; k < 4; ++k) total += strip_bytes(e, k);
    b->strips = malloc(total);
    if (!b->strips) {
        free_bordered_frame(&b->f);
        return nullptr;
    }
    // Mid-grey, as the picture starts.
    if (fill) memset(b->strips, 128, total);
    uint8_t *next = static_cast<uint8_t *>(b->strips);
    for (edge_plane &e : b->planes)
        for (int k = 0; k < 4; ++k) {
            e.mem[k] = next;
            next += strip_bytes(e, k);
        }
    return &b->f;
}

size_t plane_border_bytes(int width, int height, int b, int r)
{
    edge_plane e;
    lay_out(e, width, height, b, r);
    size_t total = size_t(width) * size_t(height);
    for (int k = 0; k < 4; ++k) total += strip_bytes(e, k);
    return total;
}

}  // namespace

extern "C" {

frame *alloc_bordered_frame(int width, int height) { return bordered(width, height, true); }

frame *alloc_still_frame(int width, int height, uint8_t v)
{
    frame *f = bordered(width, 2, false);  // planes of a row (chroma: half of two rows)
    if (!f) return nullptr;
    if (height <= 0 || height > 0xFFFF) {
        free_bordered_frame(f);
        return nullptr;
    }
    bordered_frame *b = reinterpret_cast<bordered_frame *>(f);
    lay_out(b->planes[0], width, height, FRAME_BORDER, FRAME_RING);
    lay_out(b->planes[1], width >> 1, height >> 1, FRAME_BORDER / 2, FRAME_RING / 2);
    lay_out(b->planes[2], width >> 1, height >> 1, FRAME_BORDER / 2, FRAME_RING / 2);
    free(b->strips);
    size_t total = 0;
    for (const edge_plane &e : b->planes)
        for (int k = 0; k < 4; ++k) total += strip_bytes(e, k);
    b->strips = malloc(total);
    if (!b->strips) {
        free_bordered_frame(f);
        return nullptr;
    }
    memset(b->strips, v, total);
    uint8_t *next = static_cast<uint8_t *>(b->strips);
    for (edge_plane &e : b->planes)
        for (int k = 0; k < 4; ++k) {
            e.mem[k] = next;
            next += strip_bytes(e, k);
        }
    memset(f->L, v, size_t(width));
    memset(f->C[0], v, size_t(width >> 1));
    memset(f->C[1], v, size_t(width >> 1));
    f->Lheight = height;
    f->Cheight = height >> 1;
    f->Lpitch = f->Cpitch = 0;
    return f;
}

size_t bordered_frame_bytes(int width, int height)
{
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return 0;
    return plane_border_bytes(width, height, FRAME_BORDER, FRAME_RING) +
           2 * plane_border_bytes(width >> 1, height >> 1, FRAME_BORDER / 2, FRAME_RING / 2);
}

void free_bordered_frame(frame *f)
{
    if (!f) return;
    bordered_frame *b = reinterpret_cast<bordered_frame *>(f);
    free(b->block);
    free(b->strips);
    free(b);
}

void fill_frame_edges(frame *f)
{
    if (!f) return;
    bordered_frame *b = reinterpret_cast<bordered_frame *>(f);
    fill_any_plane<FRAME_BORDER, FRAME_RING>(b->planes[0], f->L, f->Lpitch);
    fill_any_plane<FRAME_BORDER / 2, FRAME_RING / 2>(b->planes[1], f->C[0], f->Cpitch);
    fill_any_plane<FRAME_BORDER / 2, FRAME_RING / 2>(b->planes[2], f->C[1], f->Cpitch);
}

void fill_frame_edges_rows(frame *f, int y0, int y1, int above, int below)
{
    if (!f) return;
    bordered_frame *b = reinterpret_cast<bordered_frame *>(f);
    fill_plane_rows(b->planes[0], f->L, f->Lpitch, y0, y1, above, below);
    for (int c = 0; c < 2; ++c) fill_plane_rows(b->planes[1 + c], f->C[c], f->Cpitch, y0 / 2, y1 / 2, above, below);
}

const uint8_t *frame_edge_window(const frame *f, int plane, int64_t x, int64_t y, int n, ptrdiff_t *pitch)
{
    const edge_plane &e = reinterpret_cast<const bordered_frame *>(f)->planes[plane + 1];
    const int b = plane < 0 ? FRAME_BORDER : FRAME_BORDER / 2;
    x = x < -b ? -b : x > int64_t(e.width) + b - n ? int64_t(e.width) + b - n : x;
    y = y < -b ? -b : y > int64_t(e.height) + b - n ? int64_t(e.height) + b - n : y;
    const int k = x < 0 ? kLeft : x + n > e.width ? kRight : y < 0 ? kTop : kBottom;
    *pitch = e.w[k];
    return e.mem[k] + (y - e.y0[k]) * e.w[k] + (x - e.x0[k]);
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

}
