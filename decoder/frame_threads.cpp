// Frame threads: jobs of whole pictures on a pool of workers, the progress
// of each picture, and the queue that gives messages in decoding order.
#include "frame_threads.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "decoder.h"
#include "direct.h"
#include "dpb.h"
#include "scaling.h"
#include "slice_threads.h"
#include "weights.h"

// ---- progress

bool progress_wait_slow(const picture_progress *p, int lines, const std::atomic<bool> *cancelled)
{
    std::unique_lock<std::mutex> g(p->lock);
    bool have = false;
    p->changed.wait(g, [p, lines, cancelled, &have] {
        have = p->lines.load(std::memory_order_acquire) >= lines;
        return have || (cancelled && cancelled->load(std::memory_order_relaxed));
    });
    return have;
}

void progress_wake(const picture_progress *p)
{
    // Under the lock: a waiter between its test and its sleep sees the flag.
    { std::lock_guard<std::mutex> g(p->lock); }
    p->changed.notify_all();
}

void progress_publish(picture_progress *p, int lines)
{
    {
        std::lock_guard<std::mutex> g(p->lock);
        p->lines.store(lines, std::memory_order_release);
    }
    p->changed.notify_all();
}

// ---- the picture's end, shared with the single thread

void picture_forget_slices(mode_pred_info *m)
{
    for (int r = 0; r < m->MbHeight; ++r)
        for (int c = 0; c < m->MbWidth; ++c) m->MbSlice[r * m->MbPitch + c] = -1;
}

namespace {

void copy_block(frame *dst, const frame *src, int plane, int x, int y, int n)
{
    uint8_t *d = plane < 0 ? dst->L : dst->C[plane];
    const uint8_t *s = plane < 0 ? src->L : src->C[plane];
    // Each its own pitch: the grey stand-in's rows are all one row.
    const ptrdiff_t dp = plane < 0 ? dst->Lpitch : dst->Cpitch, sp = plane < 0 ? src->Lpitch : src->Cpitch;
    for (int r = 0; r < n; ++r) memcpy(d + (y + r) * dp + x, s + (y + r) * sp + x, size_t(n));
}

}  // namespace

void picture_conceal(frame *cur, const mode_pred_info *m, const frame *src, const msg_sink *sink)
{
    int missing = 0;
    for (int mby = 0; mby < m->MbHeight; ++mby)
        for (int mbx = 0; mbx < m->MbWidth; ++mbx) {
            if (m->MbSlice[mby * m->MbPitch + mbx] != -1) continue;
            ++missing;
            copy_block(cur, src, -1, 16 * mbx, 16 * mby, 16);
            copy_block(cur, src, 0, 8 * mbx, 8 * mby, 8);
            copy_block(cur, src, 1, 8 * mbx, 8 * mby, 8);
        }
    if (missing)
        msg_printf(sink, MSG_ERROR, "H.264 Warning: %d of %d macroblocks missing in a picture, concealed!\n", missing,
                   m->MbWidth * m->MbHeight);
}

void picture_clear_list1(mode_pred_info *m)
{
    for (int i = 0; i < m->TbHeight; ++i) {
        memset(m->RefIdxL1 + ptrdiff_t(i) * m->TbPitch, 0xFF, size_t(m->TbWidth) * sizeof(int32_t));
        memset(m->RefPicL1 + ptrdiff_t(i) * m->TbPitch, 0xFF, size_t(m->TbWidth) * sizeof(int32_t));
    }
}

// ---- rows deblocked one behind decoding

namespace {

bool row_decoded(const mode_pred_info *m, int mby)
{
    const int32_t *slice = m->MbSlice + ptrdiff_t(mby) * m->MbPitch;
    for (int x = 0; x < m->MbWidth; ++x)
        if (slice[x] == -1) return false;
    return true;
}

// The last luma line and chroma line of row mby, where the row below
// predicts from them, to (or from) one of the two copies in r.bottom.
enum bottom_copy { kFiltered, kDecoded };
void keep_bottom(const row_deblock &r, int mby, bottom_copy c, bool back)
{
    frame *f = r.f;
    const ptrdiff_t w = 16 * ptrdiff_t(r.mpi->MbWidth);
    uint8_t *kept = r.bottom + c * 2 * w;
    uint8_t *lines[3] = {f->L + (16 * ptrdiff_t(mby) + 15) * f->Lpitch, f->C[0] + (8 * ptrdiff_t(mby) + 7) * f->Cpitch,
                         f->C[1] + (8 * ptrdiff_t(mby) + 7) * f->Cpitch};
    const ptrdiff_t at[3] = {0, w, w + w / 2}, n[3] = {w, w / 2, w / 2};
    for (int i = 0; i < 3; ++i)
        if (back) memcpy(lines[i], kept + at[i], size_t(n[i]));
        else memcpy(kept + at[i], lines[i], size_t(n[i]));
}

// After the two copies of a row's last lines.
uint8_t *said_in(uint8_t *bottom, int mb_width) { return bottom + 64 * ptrdiff_t(mb_width); }
uint8_t *said(const row_deblock &r) { return said_in(r.bottom, r.mpi->MbWidth); }

}  // namespace

void row_deblock_to(row_deblock &r, int limit)
{
    const int start = r.filtered;
    while (r.filtered < limit && row_decoded(r.mpi, r.filtered)) ++r.filtered;
    if (r.filtered == start) return;
    const int last = r.filtered - 1;
    if (start > 0) keep_bottom(r, start - 1, kFiltered, true);
    keep_bottom(r, last, kDecoded, false);
    deblock_rows_said(r.f, r.mpi, r.params, r.slice_count, r.filter, start, r.filtered, said(r));
    keep_bottom(r, last, kFiltered, false);
    keep_bottom(r, last, kDecoded, true);
}

void row_deblock_forget_said(uint8_t *bottom, int mb_width)
{
    memset(said_in(bottom, mb_width), 0, size_t(mb_width));
}

deblock_dsp deblock_with_two_lists(const deblock_dsp *dsp)
{
    deblock_dsp two = dsp ? *dsp : deblock_dsp_plain;
    two.inter_strengths = deblock_two_lists_strengths_for(dsp);
    return two;
}

void row_deblock_rest(row_deblock &r)
{
    if (r.filtered > 0) keep_bottom(r, r.filtered - 1, kFiltered, true);
    deblock_rows_said(r.f, r.mpi, r.params, r.slice_count, r.filter, r.filtered, r.mpi->MbHeight, said(r));
    r.filtered = r.mpi->MbHeight;
}

// ---- jobs

namespace {

// Messages of one stretch of decoding order: the caller's, or one slice's
// (or one picture's end) on a worker, complete once done.
struct msg_segment {
    bool caller = false;
    std::atomic<bool> done{false};
    std::vector<std::pair<int, std::string>> lines;
};

void segment_append(void *user, int kind, const char *text)
{
    static_cast<msg_segment *>(user)->lines.emplace_back(kind, text);
}

struct c_free {
    void operator()(int32_t *p) const { free(p); }
};

struct slice_job {
    std::vector<uint8_t> bytes;  // the unit as the caller's reader had it
    int size = 0, pos = 0, bit = 0;
    slice_header sh;
    pic_parameter_set pps;
    pred_weights weights;
    bool weighted = false;
    direct_slice ds;
    bool direct = false;
    std::unique_ptr<scaling::level_scale> scale;
    slice_context ctx;
    slice_progress progress;
    bool clear_list1 = false;  // the picture's first B slice after others: list 1 cleared first
    msg_segment *seg = nullptr;
    mode_pred_info view{};  // slice threads: the picture's record as this slice sees it
    // ...with neighbour rings of its own (null until a view needs them); the
    // record's would be overwritten by slices in other rows.
    std::unique_ptr<int32_t, c_free> rings;
    int rings_pitch = 0;
};

enum class job_state { idle, filling, queued, done };

struct job {
    std::atomic<job_state> state{job_state::idle};  // set done under the pool's lock
    picture *pic = nullptr;
    frame *f = nullptr;
    motion_store *motion = nullptr;
    picture_progress *progress = nullptr;
    mode_pred_info *mpi = nullptr;
    // mpi's own motion arrays, made on the first picture that keeps no
    // motion store (most pictures write theirs into the buffer's store);
    // null until then.
    int32_t *own[8] = {};
    std::vector<deblock_slice_params> params;
    std::vector<std::unique_ptr<slice_job>> slices;
    int slice_count = 0;
    const frame *conceal_from = nullptr;
    const picture_progress *conceal_progress = nullptr;
    bool two_lists = false;
    // The row pass: rows below filtered are deblocked, luma lines below published
    // final; off for a picture whose first B slice follows other slices
    // (it rewrites list 1 of the whole picture).
    bool row_pass = false;
    int filtered = 0, published = 0;
    std::vector<uint8_t> bottom;  // the last row filtered: its last lines filtered and as decoded (keep_bottom)
    deblock_dsp two{};
    const deblock_dsp *filter = nullptr;
    msg_segment *end_seg = nullptr;
    uint64_t first_place = 0;  // the place of its first segment in the queue
    uint64_t end_place = 0;    // the place of end_seg in the queue
    // Set by a reset: the job stops between rows, its picture is dropped.
    std::atomic<bool> cancelled{false};
    std::vector<picture *> held;
    std::vector<int> first_mb;  // slice threads: of each slice
};

int32_t **motion_field(mode_pred_info *m, int i)
{
    int32_t **f[8] = {&m->MVx, &m->MVy, &m->RefIdx, &m->RefPic, &m->MVxL1, &m->MVyL1, &m->RefIdxL1, &m->RefPicL1};
    return f[i];
}

// Whether job j's picture writes into its motion store (point_motion).
bool uses_store(const job &j)
{
    const motion_store *s = j.motion;
    return s && s->TbPitch == j.mpi->TbPitch && s->TbHeight == j.mpi->TbHeight;
}

}  // namespace

struct frame_threads {
    h264_decoder *d = nullptr;
    msg_sink real{};  // where messages go, in order
    const dsp_table *dsp = nullptr;
    const deblock_dsp *deblock = nullptr;
    const frame *grey = nullptr;
    int mb_height = 0;
    std::vector<std::unique_ptr<job>> jobs;
    job *filling = nullptr;
    std::deque<job *> in_flight;  // decoding order

    std::mutex lock;
    std::condition_variable work, finished;
    std::deque<job *> queue;
    bool stop = false;
    std::vector<std::thread> workers;
    // Low delay: one picture at a time, its slices at once on these.
    bool low_delay = false;
    slice_threads *slices = nullptr;

    std::vector<std::pair<const frame *, std::unique_ptr<picture_progress>>> progress;

    // Segments from index first on; those below committed may be given out.
    std::deque<std::unique_ptr<msg_segment>> segments;
    uint64_t first = 0, committed = 0;
    // Each picture due for output: its id, the queue's place when it became
    // due (where one thread would have handed it out), and whether it is
    // shown rather than dropped before the stream's recovery point.
    struct mark {
        int32_t id;
        uint64_t place;
        bool shown;
    };
    std::deque<mark> marks;
};

namespace {

void queue_message(void *user, int kind, const char *text)
{
    frame_threads &t = *static_cast<frame_threads *>(user);
    if (t.segments.empty() || !t.segments.back()->caller || t.segments.back()->done.load(std::memory_order_relaxed)) {
        t.segments.push_back(std::make_unique<msg_segment>());
        t.segments.back()->caller = true;
    }
    t.segments.back()->lines.emplace_back(kind, text);
}

// The caller's segment so far ends here; returns the place after it.
uint64_t close_caller(frame_threads &t)
{
    if (!t.segments.empty() && t.segments.back()->caller) t.segments.back()->done.store(true, std::memory_order_relaxed);
    return t.first + t.segments.size();
}

msg_segment *worker_segment(frame_threads &t)
{
    close_caller(t);
    t.segments.push_back(std::make_unique<msg_segment>());
    return t.segments.back().get();
}

void give_messages(frame_threads &t)
{
    while (!t.segments.empty() && t.first < t.committed) {
        msg_segment &s = *t.segments.front();
        if (!s.caller && !s.done.load(std::memory_order_acquire)) return;
        for (const auto &line : s.lines)
            if (t.real.fn) t.real.fn(t.real.user, line.first, line.second.c_str());
        t.segments.pop_front();
        ++t.first;
    }
}

picture_progress *progress_of(frame_threads &t, const frame *f)
{
    if (!f || f == t.grey) return nullptr;
    for (auto &e : t.progress)
        if (e.first == f) return e.second.get();
    t.progress.emplace_back(f, std::make_unique<picture_progress>());
    return t.progress.back().second.get();
}

// ---- the worker's side

void point_motion(job &j)
{
    mode_pred_info *m = j.mpi;
    motion_store *s = j.motion;
    if (!uses_store(j)) {
        for (int i = 0; i < 8; ++i) *motion_field(m, i) = j.own[i];
        return;
    }
    int32_t *arrays[8] = {s->MVx[0], s->MVy[0], s->RefIdx[0], s->RefPic[0],
                          s->MVx[1], s->MVy[1], s->RefIdx[1], s->RefPic[1]};
    for (int i = 0; i < 8; ++i) *motion_field(m, i) = arrays[i];
}

// Luma lines published..lines - 1 are final (and chroma lines up to half
// as far): their copies in the surroundings, then the count for pictures
// predicting from them.
void publish_lines(job &j, int lines)
{
    const int height = 16 * j.mpi->MbHeight;
    const bool all = lines >= height;
    fill_frame_edges_rows(j.f, j.published, all ? height : lines, j.published == 0, all);
    j.published = all ? height : lines;
    progress_publish(j.progress, all ? kAllRows : lines);
}

row_deblock rows_of(job &j)
{
    return {j.f, j.mpi, j.params.data(), j.slice_count, j.filter, j.bottom.data(), j.filtered};
}

// Filtering the row below changes the last three luma lines (one chroma
// line) of a row, so those are published with it.
void filter_rows(job &j, int limit)
{
    row_deblock r = rows_of(j);
    row_deblock_to(r, limit);
    j.filtered = r.filtered;
    if (16 * j.filtered - 3 > j.published) publish_lines(j, 16 * j.filtered - 3);
}

void row_started(void *user, int mby)
{
    job &j = *static_cast<job *>(user);
    if (j.row_pass) filter_rows(j, mby);
}

// Returns whether the slice ran into another slice's macroblocks. A view
// (slice threads) is the picture's record with the slice's number: the
// slice's messages stay open, they may yet be dropped.
bool run_slice(frame_threads &t, job &j, int number, mode_pred_info *view = nullptr, int mb_limit = INT_MAX)
{
    slice_job &sj = *j.slices[size_t(number)];
    mode_pred_info *m = view ? view : j.mpi;
    if (sj.clear_list1) picture_clear_list1(m);
    slice_context ctx = sj.ctx;
    ctx.sh = &sj.sh;
    ctx.pps = &sj.pps;
    ctx.cur = j.f;
    ctx.mpi = m;
    ctx.dsp = t.dsp;
    ctx.weights = sj.weighted ? &sj.weights : nullptr;
    ctx.direct = sj.direct ? &sj.ds : nullptr;
    ctx.scale = sj.scale.get();
    bitreader r{sj.bytes.data(), sj.size, sj.pos, sj.bit};
    ctx.reader = &r;
    const msg_sink sink{segment_append, sj.seg};
    ctx.sink = &sink;
    sj.progress.row_started = row_started;
    sj.progress.user = &j;
    sj.progress.cancelled = &j.cancelled;
    sj.progress.mb_limit = mb_limit;
    ctx.progress = &sj.progress;
    m->CurrSlice = number;
    const bool overlapped = decode_slice_data_standard(&ctx);
    if (overlapped)
        msg_printf(&sink, MSG_ERROR, "H.264 Warning: Slice overlaps an earlier slice of its picture, skipped!\n");
    if (!view) sj.seg->done.store(true, std::memory_order_release);
    return overlapped;
}

struct at_once {
    frame_threads *t;
    job *j;
};

bool run_view(void *user, int number, int mb_limit)
{
    const at_once &a = *static_cast<const at_once *>(user);
    slice_job &sj = *a.j->slices[size_t(number)];
    sj.view = *a.j->mpi;
    if (!sj.rings || sj.rings_pitch != sj.view.MbPitch) {
        sj.rings.reset(alloc_neighbour_rings(&sj.view));
        sj.rings_pitch = sj.view.MbPitch;
        if (!sj.rings) return true;  // no memory: the slices run one after another
    }
    use_neighbour_rings(&sj.view, sj.rings.get());
    return run_slice(*a.t, *a.j, number, &sj.view, mb_limit);
}

// Low delay: the slices at once (slice_threads.h), the picture then
// filtered whole. False when they are to run one after another, as one
// thread runs them: what a run at once said is dropped and the picture
// starts again.
bool run_slices_at_once(frame_threads &t, job &j)
{
    // A B slice after others rewrites list 1 of the whole picture (no row pass).
    if (!t.slices || j.slice_count < 2 || !j.row_pass) return false;
    j.first_mb.resize(size_t(j.slice_count));
    for (int i = 0; i < j.slice_count; ++i) j.first_mb[size_t(i)] = int(j.slices[size_t(i)]->sh.first_mb_in_slice);
    j.row_pass = false;
    at_once a{&t, &j};
    const bool done = slice_threads_run(t.slices, j.slice_count, j.first_mb.data(), run_view, &a);
    for (int i = 0; i < j.slice_count; ++i) {
        msg_segment &seg = *j.slices[size_t(i)]->seg;
        if (!done) seg.lines.clear();
        else seg.done.store(true, std::memory_order_release);
    }
    if (done) return true;
    picture_forget_slices(j.mpi);
    j.row_pass = true;
    return false;
}

// A cancelled job ends: its picture is complete for whatever waits on it
// (only pictures cancelled too read it), its messages are never given.
void drop_job(job &j)
{
    for (int i = 0; i < 8; ++i) *motion_field(j.mpi, i) = j.own[i];
    for (int i = 0; i < j.slice_count; ++i) j.slices[size_t(i)]->seg->done.store(true, std::memory_order_release);
    progress_publish(j.progress, kAllRows);
    j.end_seg->done.store(true, std::memory_order_release);
}

void run_job(frame_threads &t, job &j)
{
    picture_forget_slices(j.mpi);
    point_motion(j);
    if (j.two_lists) j.two = deblock_with_two_lists(t.deblock);
    j.filter = j.two_lists ? &j.two : t.deblock;
    j.row_pass = true;
    for (int i = 0; i < j.slice_count; ++i) j.row_pass &= !j.slices[size_t(i)]->clear_list1;
    j.filtered = j.published = 0;
    j.bottom.assign(size_t(kRowDeblockBytes * j.mpi->MbWidth), 0);
    if (!run_slices_at_once(t, j))
        for (int i = 0; i < j.slice_count && !j.cancelled.load(std::memory_order_relaxed); ++i) run_slice(t, j, i);
    if (j.cancelled.load(std::memory_order_relaxed)) return drop_job(j);
    // What no slice reached is concealed (never in a row filtered already:
    // those were whole), then the rest is filtered as one pass.
    const msg_sink sink{segment_append, j.end_seg};
    progress_wait(j.conceal_progress, kAllRows);
    picture_conceal(j.f, j.mpi, j.conceal_from ? j.conceal_from : t.grey, &sink);
    row_deblock rows = rows_of(j);
    row_deblock_rest(rows);
    dpb_picture_motion_done(j.pic, j.mpi);
    for (int i = 0; i < 8; ++i) *motion_field(j.mpi, i) = j.own[i];
    publish_lines(j, 16 * j.mpi->MbHeight);
    j.end_seg->done.store(true, std::memory_order_release);
}

void worker_loop(frame_threads *t)
{
    for (;;) {
        job *j = nullptr;
        {
            std::unique_lock<std::mutex> g(t->lock);
            t->work.wait(g, [t] { return t->stop || !t->queue.empty(); });
            if (t->queue.empty()) return;
            j = t->queue.front();
            t->queue.pop_front();
        }
        run_job(*t, *j);
        {
            std::lock_guard<std::mutex> g(t->lock);
            j->state = job_state::done;
        }
        t->finished.notify_all();
    }
}

// ---- the caller's side

// A finished job gives its pictures back.
void reap(frame_threads &t)
{
    std::lock_guard<std::mutex> g(t.lock);
    while (!t.in_flight.empty() && t.in_flight.front()->state == job_state::done) {
        job &j = *t.in_flight.front();
        t.in_flight.pop_front();
        for (picture *p : j.held) dpb_release(t.d->pic.buffer, p);
        j.held.clear();
        j.state = job_state::idle;
    }
}

void wait_for(frame_threads &t, job *j)
{
    {
        std::unique_lock<std::mutex> g(t.lock);
        t.finished.wait(g, [j] { return j->state == job_state::done; });
    }
    reap(t);
}

job *idle_job(frame_threads &t)
{
    for (auto &j : t.jobs)
        if (j->state == job_state::idle && j.get() != t.filling) return j.get();
    return nullptr;
}

job *job_of(frame_threads &t, const picture *p)
{
    for (job *j : t.in_flight)
        if (j->pic == p) return j;
    return nullptr;
}

void free_records(frame_threads &t)
{
    for (auto &j : t.jobs) {
        if (!j->mpi) continue;
        for (int i = 0; i < 8; ++i) *motion_field(j->mpi, i) = j->own[i];
        free_mode_pred_info(j->mpi);
        j->mpi = nullptr;
        for (auto &a : j->own) a = nullptr;
    }
}

// The own arrays, made as alloc_mode_pred_info makes them (list 0's
// vectors left as they come, the rest marked unused).
bool give_own_motion(job &j)
{
    if (j.own[0]) return true;
    const mode_pred_info *m = j.mpi;
    const size_t bytes = size_t(m->TbPitch) * size_t(m->TbHeight) * sizeof(int32_t);
    constexpr int kFill[8] = {-1, -1, 0xFF, 0xFF, 0x80, 0x80, 0xFF, 0xFF};  // -1: left as it comes
    for (int i = 0; i < 8; ++i) {
        j.own[i] = static_cast<int32_t *>(malloc(bytes));
        if (!j.own[i]) {
            for (auto &a : j.own) {
                free(a);
                a = nullptr;
            }
            return false;
        }
        if (kFill[i] >= 0) memset(j.own[i], kFill[i], bytes);
    }
    for (int i = 0; i < 8; ++i) *motion_field(j.mpi, i) = j.own[i];
    return true;
}

}  // namespace

frame_threads *frame_threads_create(h264_decoder &d, int threads)
{
    auto *t = new frame_threads;
    t->d = &d;
    t->real = d.sink;
    t->dsp = d.dsp;
    t->deblock = d.deblock;
    // Low delay: one picture at a time, decoded by the caller and slice
    // threads; otherwise a job per worker, and one more the caller fills
    // meanwhile.
    t->low_delay = d.low_delay;
    if (t->low_delay) t->slices = slice_threads_create(threads - 1);
    const int workers = t->low_delay ? 0 : threads;
    for (int i = 0; i <= workers; ++i) t->jobs.push_back(std::make_unique<job>());
    for (int i = 0; i < workers; ++i) t->workers.emplace_back(worker_loop, t);
    d.sink = msg_sink{queue_message, t};
    d.pic.workers = t;
    return t;
}

void frame_threads_cancel(h264_decoder &d)
{
    frame_threads *t = d.pic.workers;
    if (!t) return;
    // In decoding order: those past the last commit are the pictures one
    // thread had not decoded yet, and read only each other or earlier ones.
    bool any = false;
    for (job *j : t->in_flight)
        if (j->first_place >= t->committed) {
            j->cancelled.store(true, std::memory_order_relaxed);
            any = true;
        }
    if (any)
        for (const auto &e : t->progress) progress_wake(e.second.get());
    if (job *j = t->filling; j && j->first_place >= t->committed) {
        // Begun and never submitted: nothing of it ran.
        for (int i = 0; i < j->slice_count; ++i) j->slices[size_t(i)]->seg->done.store(true, std::memory_order_relaxed);
        for (picture *p : j->held) dpb_release(d.pic.buffer, p);
        j->held.clear();
        j->state = job_state::idle;
        progress_publish(j->progress, kAllRows);
        t->filling = nullptr;
    }
    frame_threads_drain(d);
    for (auto &j : t->jobs) j->cancelled.store(false, std::memory_order_relaxed);
}

void frame_threads_drain(h264_decoder &d)
{
    frame_threads *t = d.pic.workers;
    if (!t) return;
    while (!t->in_flight.empty()) wait_for(*t, t->in_flight.front());
    if (job *j = t->filling) {
        // A picture begun and never finished: its slices are decoded here, as
        // one thread would have decoded them, and it stays unfinished.
        picture_forget_slices(j->mpi);
        point_motion(*j);
        j->row_pass = false;
        for (int i = 0; i < j->slice_count; ++i) run_slice(*t, *j, i);
        for (int i = 0; i < 8; ++i) *motion_field(j->mpi, i) = j->own[i];
        for (picture *p : j->held) dpb_release(d.pic.buffer, p);
        j->held.clear();
        j->state = job_state::idle;
        progress_publish(j->progress, kAllRows);
        t->filling = nullptr;
    }
}

void frame_threads_free(h264_decoder &d)
{
    frame_threads *t = d.pic.workers;
    if (!t) return;
    frame_threads_cancel(d);
    {
        std::lock_guard<std::mutex> g(t->lock);
        t->stop = true;
    }
    t->work.notify_all();
    for (auto &w : t->workers) w.join();
    slice_threads_free(t->slices);
    // What was read past the last picture handed out is dropped, as one
    // thread would never have read it.
    for (auto &s : t->segments) s->done.store(true, std::memory_order_relaxed);
    give_messages(*t);
    free_records(*t);
    d.sink = t->real;
    d.pic.workers = nullptr;
    delete t;
}

bool frame_threads_resize(h264_decoder &d, int width, int height, int mbs)
{
    frame_threads *t = d.pic.workers;
    frame_threads_drain(d);
    free_records(*t);
    t->progress.clear();
    t->grey = d.pic.grey;
    t->mb_height = height / 16;
    for (auto &j : t->jobs) {
        // Without motion arrays of its own: 8 arrays of a 4x4 block each
        // (4 MB at 1080p) that a picture writing into a motion store never
        // touches (give_own_motion makes them for one that does not).
        j->mpi = alloc_mode_pred_info_without_motion(width, height);
        if (!j->mpi) return false;
        for (auto &a : j->own) a = nullptr;
        j->params.assign(size_t(mbs), deblock_slice_params{});
    }
    return true;
}

void frame_threads_make_room(h264_decoder &d)
{
    frame_threads &t = *d.pic.workers;
    reap(t);
    while (!t.in_flight.empty() && (!idle_job(t) || !dpb_free_record(d.pic.buffer))) wait_for(t, t.in_flight.front());
}

bool frame_threads_slot_free(h264_decoder &d)
{
    frame_threads &t = *d.pic.workers;
    reap(t);
    return idle_job(t) && dpb_free_record(d.pic.buffer);
}

bool frame_threads_begin(h264_decoder &d, picture *cur, bool keep_motion)
{
    frame_threads &t = *d.pic.workers;
    job *j = idle_job(t);
    if (!j) {  // cannot happen after frame_threads_make_room
        wait_for(t, t.in_flight.front());
        j = idle_job(t);
    }
    j->state = job_state::filling;
    t.filling = j;
    j->pic = cur;
    j->f = cur->f;
    j->motion = keep_motion ? dpb_give_motion(d.pic.buffer, cur) : nullptr;
    if (!uses_store(*j) && !give_own_motion(*j)) {
        j->state = job_state::idle;
        t.filling = nullptr;
        return false;
    }
    j->progress = progress_of(t, cur->f);
    j->progress->lines.store(0, std::memory_order_relaxed);
    j->slice_count = 0;
    j->first_place = UINT64_MAX;
    j->conceal_from = nullptr;
    j->conceal_progress = nullptr;
    j->two_lists = false;
    // The picture and those its slices read stay until the job is done.
    dpb_hold(d.pic.buffer, cur);
    j->held.push_back(cur);
    return true;
}

namespace {

// The buffer's picture of frame f is held for job j (once).
void hold_frame(h264_decoder &d, job &j, const frame *f)
{
    for (const picture *p : j.held)
        if (p->f == f) return;
    picture *pictures[DPB_MAX_FRAMES];
    const int n = dpb_pictures(d.pic.buffer, pictures);
    for (int i = 0; i < n; ++i)
        if (pictures[i]->f == f) {
            dpb_hold(d.pic.buffer, pictures[i]);
            j.held.push_back(pictures[i]);
            return;
        }
}

}  // namespace

void frame_threads_add_slice(h264_decoder &d, const slice_context &ctx, const deblock_slice_params &p,
                             bool begin_two_lists, const frame *conceal_from)
{
    frame_threads &t = *d.pic.workers;
    job &j = *t.filling;
    const int number = j.slice_count++;
    if (size_t(number) >= j.params.size()) j.params.resize(size_t(number) + 1);
    j.params[size_t(number)] = p;
    if (j.slices.size() <= size_t(number)) j.slices.push_back(std::make_unique<slice_job>());
    slice_job &sj = *j.slices[size_t(number)];
    // The unit and the zeros after it, as far as a reader can get before the
    // slice ends: past the rbsp_stop_one_bit a macroblock reads at most a few
    // kB (each one is checked), so the unit's buffer of 64 kB is not copied
    // whole (the reader's positions stop 8 bytes past the size it is given).
    const bitreader &r = *ctx.reader;
    const int count = d.nalu->count < r.size ? d.nalu->count : r.size;
    constexpr int kTail = 16384;
    const int size = count > 0 && r.size - count > kTail ? count + kTail : r.size;
    sj.bytes.assign(size_t(size), 0);
    if (count > 0) memcpy(sj.bytes.data(), r.data, size_t(count));
    sj.size = size;
    sj.pos = r.pos;
    sj.bit = r.bit;
    sj.sh = *ctx.sh;
    sj.pps = *ctx.pps;
    sj.weighted = ctx.weights != nullptr;
    if (ctx.weights) sj.weights = *ctx.weights;
    sj.direct = ctx.direct != nullptr;
    if (ctx.direct) sj.ds = *ctx.direct;
    if (ctx.scale) {
        if (!sj.scale) sj.scale = std::make_unique<scaling::level_scale>();
        *sj.scale = *ctx.scale;
    } else {
        sj.scale.reset();
    }
    sj.ctx = ctx;
    for (int l = 0; l < 2; ++l)
        for (int i = 0; i < MAX_REF_LIST; ++i) {
            sj.progress.ref[l][i] = progress_of(t, ctx.ref_frames[l][i]);
            if (ctx.ref_frames[l][i] && ctx.ref_frames[l][i] != t.grey) hold_frame(d, j, ctx.ref_frames[l][i]);
        }
    sj.progress.col = sj.direct ? sj.progress.ref[1][0] : nullptr;
    sj.progress.mb_height = t.mb_height;
    sj.clear_list1 = begin_two_lists && number > 0;
    sj.seg = worker_segment(t);
    if (number == 0) j.first_place = t.first + t.segments.size() - 1;
    j.conceal_from = conceal_from;
    j.conceal_progress = progress_of(t, conceal_from);
}

namespace {

// Low delay: no picture is decoded ahead, the caller decodes this one.
void run_here(frame_threads &t, job &j)
{
    run_job(t, j);
    {
        std::lock_guard<std::mutex> g(t.lock);
        j.state = job_state::done;
    }
    reap(t);
}

}  // namespace

void frame_threads_submit(h264_decoder &d, bool two_lists)
{
    frame_threads &t = *d.pic.workers;
    job *j = t.filling;
    if (!j) return;
    t.filling = nullptr;
    j->two_lists = two_lists;
    j->end_place = t.first + t.segments.size();
    j->end_seg = worker_segment(t);
    if (j->slice_count == 0) j->first_place = j->end_place;
    t.in_flight.push_back(j);
    if (t.low_delay) return run_here(t, *j);
    {
        std::lock_guard<std::mutex> g(t.lock);
        j->state = job_state::queued;
        t.queue.push_back(j);
    }
    t.work.notify_one();
}

namespace {

// Every picture decoded before the first due one became due is done: the
// picture itself, and the messages one thread gives before it.
bool first_due_ready(frame_threads &t, const picture *p)
{
    reap(t);
    if (t.marks.empty() || t.marks.front().id != p->id) return !job_of(t, p);
    return t.in_flight.empty() || t.in_flight.front()->end_place >= t.marks.front().place;
}

}  // namespace

bool frame_threads_done(h264_decoder &d, const picture *p)
{
    return first_due_ready(*d.pic.workers, p);
}

void frame_threads_wait_one(h264_decoder &d)
{
    frame_threads &t = *d.pic.workers;
    if (!t.in_flight.empty()) wait_for(t, t.in_flight.front());
}

void frame_threads_note_due(h264_decoder &d)
{
    frame_threads &t = *d.pic.workers;
    const int n = dpb_due_count(d.pic.buffer);
    // Marks of pictures no longer due (the buffer dropped them) go.
    std::deque<frame_threads::mark> kept;
    for (const auto &m : t.marks)
        for (int i = 0; i < n; ++i)
            if (dpb_due(d.pic.buffer, i)->id == m.id) {
                kept.push_back(m);
                break;
            }
    t.marks.swap(kept);
    bool shown = d.pic.recovered;
    for (int i = 0; i < n; ++i) {
        const picture *p = dpb_due(d.pic.buffer, i);
        shown |= p->recovered != 0;
        bool have = false;
        for (const auto &m : t.marks) have |= m.id == p->id;
        if (!have) t.marks.push_back({p->id, close_caller(t), shown});
    }
}

void frame_threads_taken(h264_decoder &d, const picture *p)
{
    frame_threads &t = *d.pic.workers;
    // The first due picture's mark; a picture handed out commits what came
    // before it.
    if (t.marks.empty()) return;
    const auto m = t.marks.front();
    t.marks.pop_front();
    if (p && m.place > t.committed) t.committed = m.place;
    give_messages(t);
}

void frame_threads_returning(h264_decoder &d, bool all)
{
    frame_threads &t = *d.pic.workers;
    // Data ran out (or the stream ended): one thread would have read it all,
    // but for a picture due to be handed out first.
    if (all) {
        uint64_t end = close_caller(t);
        for (const auto &m : t.marks)
            if (m.shown) {
                end = m.place;
                break;
            }
        if (end > t.committed) t.committed = end;
    }
    reap(t);
    give_messages(t);
}
