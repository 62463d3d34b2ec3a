// The decoded picture buffer: reference lists (H.264 8.2.4), reference
// marking (8.2.5) and output order by bumping (C.4.4, C.4.5).
#include "dpb.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

namespace {

// Records: the buffer's frames, the current picture, one held by the caller
// after dpb_output, those of pictures that frame threads still decode or
// read; then frameless records for "non-existing" frames, which never take
// more of the buffer than it has frames.
constexpr int kMaxFrameRecords = DPB_MAX_FRAMES + 2 + DPB_MAX_EXTRA_RECORDS;
constexpr int kMaxRecords = kMaxFrameRecords + DPB_MAX_FRAMES;
// Lists of motion not held by a picture: at most two per frame record are
// held at once, and spares come only from those.
constexpr int kMaxSpareLists = 4 * kMaxFrameRecords;
constexpr int kNoLongTermFrameIdx = -1;

struct record {
    picture pic;
    bool in_dpb;   // occupies a frame buffer: a reference or waiting for output
    bool due;      // output, in the queue for dpb_output
    bool held;     // the caller's, from the last dpb_output
    bool current;  // handed out by dpb_new_picture, not stored yet
    int busy;      // dpb_hold calls not yet undone
    uint64_t stored_order;
};

// One list of a motion store: MVx, MVy, RefIdx and RefPic in one mapping.
// written: its pages are in memory (a picture has written it); a list never
// written costs address space only.
struct motion_list {
    int32_t *mem;
    bool written;
};

} // namespace

struct dpb {
    int width, height;
    int size;
    int frame_records;
    int records;
    int extra;                 // frame records beyond size + 2 (dpb_set_extra_records)
    record rec[kMaxRecords];
    picture *due[kMaxRecords]; // ring, in output order
    int due_first, due_count;
    int MaxLongTermFrameIdx;   // kNoLongTermFrameIdx: "no long-term frame indices"
    int32_t next_id;
    uint64_t next_stored_order;
    motion_store motion[kMaxFrameRecords];  // one per frame record
    motion_list lists[kMaxFrameRecords][2]; // the lists motion[i] points at (mem null: none)
    motion_list spare[kMaxSpareLists];      // lists no picture holds
    int spares;
    mode_pred_info *attached;  // whose motion arrays point into the stores
    int32_t *own[8];           // its own MVx, MVy, RefIdx, RefPic of both lists meanwhile
    int64_t bytes, peak_bytes; // of the frames and stores allocated
};

namespace {

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int64_t mod64(int64_t v, int64_t m) { return ((v % m) + m) % m; }

record *record_of(dpb *d, picture *p)
{
    for (int i = 0; i < d->records; ++i)
        if (&d->rec[i].pic == p) return &d->rec[i];
    return nullptr;
}

void update_in_use(record &r) { r.pic.in_use = r.in_dpb || r.due || r.held || r.current || r.busy > 0; }

bool is_short(const record &r) { return r.in_dpb && r.pic.reference == PIC_SHORT_TERM; }
bool is_long(const record &r) { return r.in_dpb && r.pic.reference == PIC_LONG_TERM; }

int fullness(const dpb *d)
{
    int n = 0;
    for (int i = 0; i < d->records; ++i) n += d->rec[i].in_dpb;
    return n;
}

// A frame buffer whose picture is neither a reference nor waiting is emptied.
void empty_unused(dpb *d)
{
    for (int i = 0; i < d->records; ++i) {
        record &r = d->rec[i];
        if (r.in_dpb && r.pic.reference == PIC_UNUSED_FOR_REFERENCE && !r.pic.needed_for_output) {
            r.in_dpb = false;
            update_in_use(r);
        }
    }
}

void insert(dpb *d, record &r)
{
    r.in_dpb = true;
    r.current = false;
    r.stored_order = d->next_stored_order++;
    update_in_use(r);
}

void queue_output(dpb *d, record &r)
{
    r.pic.needed_for_output = 0;
    r.due = true;
    d->due[(d->due_first + d->due_count) % kMaxRecords] = &r.pic;
    d->due_count++;
    update_in_use(r);
}

// The waiting picture first in output order: least PicOrderCnt, then the
// earliest stored.
record *first_for_output(dpb *d)
{
    record *best = nullptr;
    for (int i = 0; i < d->records; ++i) {
        record &r = d->rec[i];
        if (!r.in_dpb || !r.pic.needed_for_output) continue;
        if (!best || r.pic.PicOrderCnt < best->pic.PicOrderCnt ||
            (r.pic.PicOrderCnt == best->pic.PicOrderCnt && r.stored_order < best->stored_order))
            best = &r;
    }
    return best;
}

// C.4.5.3; false when nothing waits for output.
bool bump(dpb *d)
{
    record *r = first_for_output(d);
    if (!r) return false;
    queue_output(d, *r);
    empty_unused(d);
    return true;
}

// A buffer full of reference frames with nothing to output only comes from a
// damaged stream: give up its oldest reference.
void evict_oldest_reference(dpb *d)
{
    record *oldest = nullptr;
    for (int i = 0; i < d->records; ++i) {
        record &r = d->rec[i];
        if (r.in_dpb && r.pic.reference != PIC_UNUSED_FOR_REFERENCE &&
            (!oldest || r.stored_order < oldest->stored_order))
            oldest = &r;
    }
    if (oldest) oldest->pic.reference = PIC_UNUSED_FOR_REFERENCE;
    empty_unused(d);
}

void make_room(dpb *d)
{
    while (fullness(d) >= d->size)
        if (!bump(d)) evict_oldest_reference(d);
}

// 8.2.4.1 for frames: PicNum = FrameNumWrap, relative to the current frame_num.
void set_frame_num_wraps(dpb *d, int64_t frame_num, int64_t MaxFrameNum)
{
    for (int i = 0; i < d->records; ++i) {
        picture &p = d->rec[i].pic;
        if (!is_short(d->rec[i])) continue;
        const int64_t wrap = p.frame_num > frame_num ? int64_t(p.frame_num) - MaxFrameNum : p.frame_num;
        p.FrameNumWrap = int32_t(wrap < INT32_MIN ? INT32_MIN : wrap);
    }
}

record *short_term_with_pic_num(dpb *d, int64_t picNum)
{
    for (int i = 0; i < d->records; ++i)
        if (is_short(d->rec[i]) && d->rec[i].pic.FrameNumWrap == picNum) return &d->rec[i];
    return nullptr;
}

record *long_term_with_idx(dpb *d, int64_t idx, const record *except)
{
    for (int i = 0; i < d->records; ++i)
        if (is_long(d->rec[i]) && &d->rec[i] != except && d->rec[i].pic.LongTermFrameIdx == idx)
            return &d->rec[i];
    return nullptr;
}

void count_references(const dpb *d, int *numShortTerm, int *numLongTerm)
{
    *numShortTerm = *numLongTerm = 0;
    for (int i = 0; i < d->records; ++i) {
        *numShortTerm += is_short(d->rec[i]);
        *numLongTerm += is_long(d->rec[i]);
    }
}

// 8.2.5.3, leaving room for the current picture: while numShortTerm +
// numLongTerm reaches Max(max_num_ref_frames, 1), the short-term frame of
// least FrameNumWrap goes. A loop, so that a buffer holding too many
// references (a damaged stream) comes back within bounds.
void sliding_window(dpb *d, int max_num_ref_frames)
{
    const int limit = max_num_ref_frames > 1 ? max_num_ref_frames : 1;
    for (;;) {
        int numShortTerm, numLongTerm;
        count_references(d, &numShortTerm, &numLongTerm);
        if (numShortTerm == 0 || numShortTerm + numLongTerm < limit) break;
        record *oldest = nullptr;
        for (int i = 0; i < d->records; ++i)
            if (is_short(d->rec[i]) && (!oldest || d->rec[i].pic.FrameNumWrap < oldest->pic.FrameNumWrap))
                oldest = &d->rec[i];
        oldest->pic.reference = PIC_UNUSED_FOR_REFERENCE;
    }
}

void unmark_all(dpb *d)
{
    for (int i = 0; i < d->records; ++i)
        if (d->rec[i].in_dpb) d->rec[i].pic.reference = PIC_UNUSED_FOR_REFERENCE;
}

void mark_long_term(dpb *d, picture *p, int64_t long_term_frame_idx, const record *self)
{
    record *other = long_term_with_idx(d, long_term_frame_idx, self);
    if (other) other->pic.reference = PIC_UNUSED_FOR_REFERENCE;
    p->reference = PIC_LONG_TERM;
    p->LongTermFrameIdx = int32_t(long_term_frame_idx);
}

// One memory_management_control_operation (8.2.5.4.1-6). A frame index past
// the buffer's 16 frames is damage and leaves the command out; within it the
// index is taken even above MaxLongTermFrameIdx, as decoders commonly do.
void apply_mmco(dpb *d, picture *cur, const mmco_command &c)
{
    const int64_t CurrPicNum = cur->frame_num;
    const int64_t picNumX = CurrPicNum - (int64_t(c.difference_of_pic_nums_minus1) + 1);
    const bool idx_ok = c.long_term_frame_idx >= 0 && c.long_term_frame_idx < DPB_MAX_FRAMES;
    switch (c.memory_management_control_operation) {
    case 1:
        if (record *r = short_term_with_pic_num(d, picNumX)) r->pic.reference = PIC_UNUSED_FOR_REFERENCE;
        break;
    case 2:
        if (record *r = long_term_with_idx(d, c.long_term_pic_num, nullptr))
            r->pic.reference = PIC_UNUSED_FOR_REFERENCE;
        break;
    case 3:
        if (record *r = short_term_with_pic_num(d, picNumX); r && idx_ok)
            mark_long_term(d, &r->pic, c.long_term_frame_idx, r);
        break;
    case 4:
        d->MaxLongTermFrameIdx = clampi(c.max_long_term_frame_idx_plus1, 0, DPB_MAX_FRAMES) - 1;
        for (int i = 0; i < d->records; ++i)
            if (is_long(d->rec[i]) && d->rec[i].pic.LongTermFrameIdx > d->MaxLongTermFrameIdx)
                d->rec[i].pic.reference = PIC_UNUSED_FOR_REFERENCE;
        break;
    case 5:
        unmark_all(d);
        d->MaxLongTermFrameIdx = kNoLongTermFrameIdx;
        cur->mmco5 = 1;
        break;
    case 6:
        if (idx_ok) mark_long_term(d, cur, c.long_term_frame_idx, nullptr);
        break;
    default:
        break;
    }
}

// 8.2.5.1 for the current picture; cur is not in the buffer yet.
void mark_current(dpb *d, picture *cur, int idr, int nal_ref_idc, int long_term_reference_flag,
                  const slice_ref_commands *cmds, int max_num_ref_frames)
{
    cur->reference = PIC_UNUSED_FOR_REFERENCE;
    cur->LongTermFrameIdx = 0;
    if (idr) {
        unmark_all(d);
        d->MaxLongTermFrameIdx = long_term_reference_flag ? 0 : kNoLongTermFrameIdx;
        cur->reference = long_term_reference_flag ? PIC_LONG_TERM : PIC_SHORT_TERM;
        return;
    }
    if (nal_ref_idc == 0) return;
    const int count = cmds ? clampi(cmds->mmco_count, 0, MAX_MMCO_COMMANDS) : 0;
    for (int i = 0; i < count; ++i) apply_mmco(d, cur, cmds->mmco[i]);
    if (cur->reference != PIC_LONG_TERM) cur->reference = PIC_SHORT_TERM;
    // Without commands this is the sliding window itself; after them it only
    // acts on a stream that kept more references than it declared.
    sliding_window(d, max_num_ref_frames);
}

// tempPicOrderCnt of 8.2.1: an MMCO 5 picture counts from 0 (and again 0 if repeated).
void make_order_relative(picture *p)
{
    const int64_t temp = p->PicOrderCnt;
    p->TopFieldOrderCnt = int32_t(int64_t(p->TopFieldOrderCnt) - temp);
    p->BottomFieldOrderCnt = int32_t(int64_t(p->BottomFieldOrderCnt) - temp);
    p->PicOrderCnt = p->TopFieldOrderCnt < p->BottomFieldOrderCnt ? p->TopFieldOrderCnt : p->BottomFieldOrderCnt;
}

// C.4.4: what leaves the buffer before the current picture goes in.
void remove_before_storage(dpb *d, int idr, int no_output_of_prior_pics_flag, int mmco5)
{
    if (idr && no_output_of_prior_pics_flag) {
        for (int i = 0; i < d->records; ++i) {
            record &r = d->rec[i];
            if (!r.in_dpb) continue;
            r.in_dpb = false;
            r.pic.needed_for_output = 0;
            update_in_use(r);
        }
        return;
    }
    empty_unused(d);
    if (idr || mmco5)
        while (bump(d)) {}
}

// C.4.5.2: a non-reference picture before everything waiting leaves at once
// when the buffer is full.
void store_non_reference(dpb *d, record &cur)
{
    while (fullness(d) >= d->size) {
        const record *first = first_for_output(d);
        if (!first || cur.pic.PicOrderCnt < first->pic.PicOrderCnt) {
            cur.current = false;
            queue_output(d, cur);
            return;
        }
        bump(d);
    }
    insert(d, cur);
}

// Sorts pointers by a key, stable, for at most 16 pictures.
template <typename Less> void insertion_sort(picture **a, int n, Less less)
{
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && less(a[j], a[j - 1]); --j) {
            picture *t = a[j];
            a[j] = a[j - 1];
            a[j - 1] = t;
        }
}

// 8.2.4.2.1 into list[0..n-1]; what the buffer lacks stays null.
void init_list_p(dpb *d, picture **list, int n)
{
    picture *shorts[kMaxRecords], *longs[kMaxRecords];
    int ns = 0, nl = 0;
    for (int i = 0; i < d->records; ++i) {
        if (is_short(d->rec[i])) shorts[ns++] = &d->rec[i].pic;
        if (is_long(d->rec[i])) longs[nl++] = &d->rec[i].pic;
    }
    insertion_sort(shorts, ns, [](picture *a, picture *b) { return a->FrameNumWrap > b->FrameNumWrap; });
    insertion_sort(longs, nl, [](picture *a, picture *b) { return a->LongTermFrameIdx < b->LongTermFrameIdx; });
    int k = 0;
    for (int i = 0; i < ns && k < n; ++i) list[k++] = shorts[i];
    for (int i = 0; i < nl && k < n; ++i) list[k++] = longs[i];
}

// The insertion of 8.2.4.3.1/2: list has n + 1 entries; target may be null.
// Entries that are the same reference (same PicNum or LongTermPicNum) after
// the new one are dropped; a slot left at the end is cleared.
void insert_modified(picture **list, int n, int *refIdxLX, picture *target, bool long_term, int64_t num)
{
    for (int cIdx = n; cIdx > *refIdxLX; --cIdx) list[cIdx] = list[cIdx - 1];
    list[(*refIdxLX)++] = target;
    int nIdx = *refIdxLX;
    for (int cIdx = *refIdxLX; cIdx <= n; ++cIdx) {
        picture *p = list[cIdx];
        const bool same = p && (long_term ? p->reference == PIC_LONG_TERM && p->LongTermFrameIdx == num
                                          : p->reference == PIC_SHORT_TERM && p->FrameNumWrap == num);
        if (!same) list[nIdx++] = p;
    }
    while (nIdx <= n) list[nIdx++] = nullptr;
}

void modify_list_p(dpb *d, picture **list, int n, int64_t CurrPicNum, int64_t MaxPicNum,
                   const slice_ref_commands *cmds)
{
    const int count = clampi(cmds->list_command_count, 0, MAX_REF_LIST_COMMANDS);
    int64_t picNumLXPred = CurrPicNum;
    int refIdxLX = 0;
    for (int i = 0; i < count && refIdxLX < n; ++i) {
        const ref_list_command &c = cmds->list_commands[i];
        const int idc = c.modification_of_pic_nums_idc;
        if (idc == 0 || idc == 1) {
            const int64_t absDiffPicNum = int64_t(c.abs_diff_pic_num_minus1) + 1;
            const int64_t picNumLXNoWrap =
                mod64(idc == 0 ? picNumLXPred - absDiffPicNum : picNumLXPred + absDiffPicNum, MaxPicNum);
            picNumLXPred = picNumLXNoWrap;
            const int64_t picNumLX = picNumLXNoWrap > CurrPicNum ? picNumLXNoWrap - MaxPicNum : picNumLXNoWrap;
            record *r = short_term_with_pic_num(d, picNumLX);
            insert_modified(list, n, &refIdxLX, r ? &r->pic : nullptr, false, picNumLX);
        } else if (idc == 2) {
            record *r = long_term_with_idx(d, c.long_term_pic_num, nullptr);
            insert_modified(list, n, &refIdxLX, r ? &r->pic : nullptr, true, c.long_term_pic_num);
        } else {
            break;
        }
    }
}

// The current picture's record, whose picture order count B lists are built around.
const picture *current_picture(const dpb *d)
{
    for (int i = 0; i < d->records; ++i)
        if (d->rec[i].current) return &d->rec[i].pic;
    return nullptr;
}

// 8.2.4.2.3 for frames: the short-term frames on one side of poc (before it,
// nearest first, for list 0; after it for list 1), then those on the other
// side, then the long-term ones by LongTermPicNum. Returns the entries made.
int init_list_b(dpb *d, int list, int64_t poc, picture **out)
{
    picture *before[kMaxRecords], *after[kMaxRecords], *longs[kMaxRecords];
    int nb = 0, na = 0, nl = 0;
    for (int i = 0; i < d->records; ++i) {
        picture *p = &d->rec[i].pic;
        if (is_short(d->rec[i])) {
            if (p->PicOrderCnt < poc) before[nb++] = p;
            else if (p->PicOrderCnt > poc) after[na++] = p;
        }
        if (is_long(d->rec[i])) longs[nl++] = p;
    }
    insertion_sort(before, nb, [](picture *a, picture *b) { return a->PicOrderCnt > b->PicOrderCnt; });
    insertion_sort(after, na, [](picture *a, picture *b) { return a->PicOrderCnt < b->PicOrderCnt; });
    insertion_sort(longs, nl, [](picture *a, picture *b) { return a->LongTermFrameIdx < b->LongTermFrameIdx; });
    picture **first = list == 0 ? before : after, **second = list == 0 ? after : before;
    const int nfirst = list == 0 ? nb : na, nsecond = list == 0 ? na : nb;
    int k = 0;
    for (int i = 0; i < nfirst && k < 32; ++i) out[k++] = first[i];
    for (int i = 0; i < nsecond && k < 32; ++i) out[k++] = second[i];
    for (int i = 0; i < nl && k < 32; ++i) out[k++] = longs[i];
    return k;
}

// A B slice's list (0 or 1) into list[0..31]: the initial lists of both, list
// 1's first two entries swapped when it has more than one and equals list 0,
// cut to n entries, then the list's commands.
int ref_list_b(dpb *d, int list, int frame_num, int MaxFrameNum, int num_active, const ref_list_command *cmds,
               int cmd_count, picture *list_out[32])
{
    const int n = clampi(num_active, 1, 32);
    const int64_t MaxPicNum = MaxFrameNum > 0 ? MaxFrameNum : 1;
    set_frame_num_wraps(d, frame_num, MaxPicNum);
    const picture *cur = current_picture(d);
    if (!cur) {  // no picture being decoded: no list
        for (int i = 0; i < 32; ++i) list_out[i] = nullptr;
        return 0;
    }
    const int64_t poc = cur->PicOrderCnt;
    picture *init[2][32] = {};
    const int n0 = init_list_b(d, 0, poc, init[0]);
    const int n1 = init_list_b(d, 1, poc, init[1]);
    if (list == 1 && n1 > 1 && n1 == n0 && memcmp(init[0], init[1], sizeof(picture *) * size_t(n1)) == 0) {
        picture *t = init[1][0];
        init[1][0] = init[1][1];
        init[1][1] = t;
    }
    picture *work[33] = {};
    for (int i = 0; i < n; ++i) work[i] = init[list][i];
    if (cmds) {
        slice_ref_commands one;
        one.list_command_count = clampi(cmd_count, 0, MAX_REF_LIST_COMMANDS);
        memcpy(one.list_commands, cmds, sizeof(ref_list_command) * size_t(one.list_command_count));
        modify_list_p(d, work, n, frame_num, MaxPicNum, &one);
    }
    for (int i = 0; i < 32; ++i) list_out[i] = i < n ? work[i] : nullptr;
    return n;
}

int level_max_dpb_mbs(int level_idc, int constraint_set3_flag)
{
    static const struct { int level_idc, MaxDpbMbs; } table[] = {
        {9, 396},     {10, 396},    {11, 900},    {12, 2376},   {13, 2376},   {20, 2376},
        {21, 4752},   {22, 8100},   {30, 8100},   {31, 18000},  {32, 20480},  {40, 32768},
        {41, 32768},  {42, 34816},  {50, 110400}, {51, 184320}, {52, 184320}, {60, 696320},
        {61, 696320}, {62, 696320},
    };
    if (level_idc == 11 && constraint_set3_flag) return 396; // level 1b
    for (const auto &e : table)
        if (e.level_idc == level_idc) return e.MaxDpbMbs;
    return -1;
}

// ---- motion stores

constexpr int kMotionArrays = 8;  // MVx, MVy, RefIdx, RefPic of two lists

size_t motion_bytes(int width, int height)
{
    const size_t n = size_t(width >> 2) * size_t(height >> 2);
    return (n ? n : 1) * kMotionArrays * sizeof(int32_t);
}

// A list's four arrays, left as they come (the slices of a picture write
// every block they reach and dpb_picture_motion_done the others). Mapped
// afresh, so that a list no picture writes (list 1 of a picture of P
// slices) takes no memory; from the heap under AddressSanitizer, which then
// watches its bounds.
#if defined(__SANITIZE_ADDRESS__)
#define CORVINA_LISTS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVINA_LISTS_FROM_HEAP 1
#endif
#endif
#if !defined(CORVINA_LISTS_FROM_HEAP) && !(defined(__unix__) || defined(__APPLE__))
#define CORVINA_LISTS_FROM_HEAP 1
#endif

size_t list_bytes(const dpb *d) { return motion_bytes(d->width, d->height) / 2; }

int32_t *map_list(size_t bytes)
{
#ifdef CORVINA_LISTS_FROM_HEAP
    return static_cast<int32_t *>(malloc(bytes));
#else
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<int32_t *>(p);
#endif
}

void unmap_list(int32_t *mem, size_t bytes)
{
    if (!mem) return;
#ifdef CORVINA_LISTS_FROM_HEAP
    (void)bytes;
    free(mem);
#else
    munmap(mem, bytes);
#endif
}

void count_bytes(dpb *d, int64_t delta)
{
    d->bytes += delta;
    if (d->bytes > d->peak_bytes) d->peak_bytes = d->bytes;
}

void free_list(dpb *d, motion_list &l)
{
    if (!l.mem) return;
    unmap_list(l.mem, list_bytes(d));
    count_bytes(d, -int64_t(list_bytes(d)));
    l = {nullptr, false};
}

// A list for a picture: a spare one, written (its pages in memory already)
// if `written` asks for one and there is one, else one never written (for a
// list that may stay unused); mapped anew when no spare fits. mem null when
// memory runs out.
motion_list take_list(dpb *d, bool written)
{
    int pick = -1;
    for (int i = d->spares - 1; i >= 0 && pick < 0; --i)
        if (d->spare[i].written == written) pick = i;
    if (pick < 0 && written && d->spares > 0) pick = d->spares - 1;
    if (pick >= 0) {
        const motion_list l = d->spare[pick];
        d->spare[pick] = d->spare[--d->spares];
        return l;
    }
    motion_list l = {map_list(list_bytes(d)), false};
    if (l.mem) count_bytes(d, int64_t(list_bytes(d)));
    return l;
}

void put_list(dpb *d, motion_list &l)
{
    if (!l.mem) return;
    if (d->spares == kMaxSpareLists) {
        free_list(d, l);
        return;
    }
    d->spare[d->spares++] = l;
    l = {nullptr, false};
}

// Store m's arrays of list l in the list's mapping (null: none).
void point_list(const dpb *d, motion_store &m, int l, int32_t *mem)
{
    const size_t n = motion_bytes(d->width, d->height) / (kMotionArrays * sizeof(int32_t));
    m.MVx[l] = mem;
    m.MVy[l] = mem ? mem + n : nullptr;
    m.RefIdx[l] = mem ? mem + 2 * n : nullptr;
    m.RefPic[l] = mem ? mem + 3 * n : nullptr;
}

// Record i's store gives list l back to the spares.
void drop_list(dpb *d, int i, int l)
{
    motion_list &ml = d->lists[i][l];
    if (!ml.mem) return;
    if (l == 1 && d->motion[i].lists >= 2) ml.written = true;
    put_list(d, ml);
    point_list(d, d->motion[i], l, nullptr);
}

// Motion is kept while a picture is decoded or read (the current picture,
// one a frame thread holds) and, for the pictures that come after it, by
// the references alone: only a reference is ever a co-located picture, and
// list 1 only of one with B slices. What no picture needs goes back to the
// spares, so that the lists in memory follow the pictures that need them.
void reclaim_motion(dpb *d)
{
    for (int i = 0; i < d->frame_records; ++i) {
        record &r = d->rec[i];
        if (!d->lists[i][0].mem || r.current || r.busy > 0) continue;
        const bool reference = r.in_dpb && r.pic.reference != PIC_UNUSED_FOR_REFERENCE;
        if (reference && d->motion[i].lists >= 2) continue;
        drop_list(d, i, 1);
        if (reference) continue;
        drop_list(d, i, 0);
        d->motion[i].lists = 0;
        r.pic.motion = nullptr;
    }
}

// Frame record i's motion store, given when a picture first keeps its
// motion: list 0 in memory already where a spare is, list 1 one never
// written (dpb_ref_list_1 trades it for a written one when B slices come).
bool give_motion(dpb *d, int i)
{
    picture &p = d->rec[i].pic;
    if (p.motion) return true;
    reclaim_motion(d);
    motion_store &m = d->motion[i];
    m.TbWidth = m.TbPitch = d->width >> 2;
    m.TbHeight = d->height >> 2;
    m.lists = 0;
    for (int l = 0; l < 2; ++l) {
        motion_list &ml = d->lists[i][l];
        if (!ml.mem) ml = take_list(d, l == 0);
        if (!ml.mem) {
            drop_list(d, i, 0);
            drop_list(d, i, 1);
            return false;
        }
        point_list(d, m, l, ml.mem);
    }
    d->lists[i][0].written = true;  // the picture's slices write list 0
    p.motion = &m;
    return true;
}

// The current picture of record i has B slices: a list 1 never written
// makes way for a spare already in memory (before any slice writes it).
void use_list1(dpb *d, int i)
{
    motion_list &ml = d->lists[i][1];
    if (!ml.mem || ml.written) return;
    reclaim_motion(d);
    int pick = -1;
    for (int k = d->spares - 1; k >= 0 && pick < 0; --k)
        if (d->spare[k].written) pick = k;
    if (pick >= 0) {
        const motion_list fresh = ml;
        ml = d->spare[pick];
        d->spare[pick] = fresh;
        int32_t *old = d->motion[i].MVx[1];
        point_list(d, d->motion[i], 1, ml.mem);
        mode_pred_info *a = d->attached;
        if (a && a->MVxL1 == old) {
            a->MVxL1 = d->motion[i].MVx[1];
            a->MVyL1 = d->motion[i].MVy[1];
            a->RefIdxL1 = d->motion[i].RefIdx[1];
            a->RefPicL1 = d->motion[i].RefPic[1];
        }
    }
    ml.written = true;
}

// A frame record's frame, allocated when the record is first decoded into.
// Mid-grey, as every frame of the buffer started when all were made at once:
// a slice that ends inside a macroblock leaves the rest of it as the frame
// held it, and a fresh frame must hold the same whenever it is made.
bool give_frame(dpb *d, record &r)
{
    if (r.pic.f) return true;
    r.pic.f = alloc_bordered_frame(d->width, d->height);
    if (!r.pic.f) return false;
    count_bytes(d, int64_t(bordered_frame_bytes(d->width, d->height)));
    return true;
}

// Record i's store without its lists (back to the spares, or freed).
void take_motion(dpb *d, int i, bool keep_spares)
{
    for (int l = 0; l < 2; ++l) {
        if (keep_spares) drop_list(d, i, l);
        else free_list(d, d->lists[i][l]);
    }
    memset(&d->motion[i], 0, sizeof d->motion[i]);
    d->rec[i].pic.motion = nullptr;
}

void free_spares(dpb *d)
{
    while (d->spares > 0) free_list(d, d->spare[--d->spares]);
}

// Frame record i without its frame and store.
void take_frame(dpb *d, int i)
{
    picture &p = d->rec[i].pic;
    if (p.f) count_bytes(d, -int64_t(bordered_frame_bytes(d->width, d->height)));
    free_bordered_frame(p.f);
    p.f = nullptr;
    take_motion(d, i, false);
}

constexpr int kMotionFields = 8;

int32_t **motion_fields(mode_pred_info *mpi, int i)
{
    int32_t **f[kMotionFields] = {&mpi->MVx,   &mpi->MVy,   &mpi->RefIdx,   &mpi->RefPic,
                                  &mpi->MVxL1, &mpi->MVyL1, &mpi->RefIdxL1, &mpi->RefPicL1};
    return f[i];
}

// The attached mode_pred_info's own arrays back in place.
void detach_motion(dpb *d)
{
    if (!d->attached) return;
    for (int i = 0; i < kMotionFields; ++i) *motion_fields(d->attached, i) = d->own[i];
    d->attached = nullptr;
}

// Rows r0.. of 4 blocks, 4 per macroblock column, set to one byte.
void fill_blocks(int32_t *a, int pitch, int byte)
{
    for (int r = 0; r < 4; ++r) memset(a + r * pitch, byte, 4 * sizeof(int32_t));
}

} // namespace

extern "C" {

int dpb_size_for(int level_idc, int constraint_set3_flag, int PicWidthInMbs, int FrameHeightInMbs,
                 int max_dec_frame_buffering, int max_num_ref_frames)
{
    int size = DPB_MAX_FRAMES; // an unknown level or size: the most a buffer holds
    const int MaxDpbMbs = level_max_dpb_mbs(level_idc, constraint_set3_flag);
    const int64_t mbs = int64_t(PicWidthInMbs) * FrameHeightInMbs;
    if (MaxDpbMbs > 0 && mbs > 0) size = int(MaxDpbMbs / mbs < DPB_MAX_FRAMES ? MaxDpbMbs / mbs : DPB_MAX_FRAMES);
    if (max_dec_frame_buffering >= 0) size = max_dec_frame_buffering;
    if (size < max_num_ref_frames) size = max_num_ref_frames;
    return clampi(size, 1, DPB_MAX_FRAMES);
}

int64_t dpb_bytes_for(int width, int height, int dpb_size, int keep_motion)
{
    const int64_t frames = clampi(dpb_size, 1, DPB_MAX_FRAMES) + 2;
    const size_t one = bordered_frame_bytes(width, height);
    if (one == 0) return 0;
    return frames * int64_t(one + (keep_motion ? motion_bytes(width, height) : 0));
}

dpb *dpb_create(int width, int height, int dpb_size)
{
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return nullptr;
    dpb *d = static_cast<dpb *>(calloc(1, sizeof(dpb)));
    if (!d) return nullptr;
    d->width = width;
    d->height = height;
    d->size = clampi(dpb_size, 1, DPB_MAX_FRAMES);
    d->frame_records = d->size + 2;
    d->records = d->frame_records + d->size;
    d->MaxLongTermFrameIdx = kNoLongTermFrameIdx;
    return d;
}

int dpb_renew(dpb *d, int width, int height, int dpb_size)
{
    if (!d || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return 0;
    detach_motion(d);
    const bool same = width == d->width && height == d->height;
    const int size = clampi(dpb_size, 1, DPB_MAX_FRAMES);
    for (int i = 0; i < d->frame_records; ++i) {
        if (!same || i >= size + 2 + d->extra) take_frame(d, i);
        else take_motion(d, i, true);
    }
    if (!same) free_spares(d);
    // The state of a buffer just made; its records keep their frames, the
    // spare motion lists stay.
    frame *keep[kMaxFrameRecords];
    for (int i = 0; i < kMaxFrameRecords; ++i) keep[i] = d->rec[i].pic.f;
    motion_list spare[kMaxSpareLists];
    const int spares = d->spares;
    memcpy(spare, d->spare, sizeof spare);
    const int64_t bytes = d->bytes, peak = d->peak_bytes;
    const int extra = d->extra;
    memset(d, 0, sizeof *d);
    d->width = width;
    d->height = height;
    d->size = size;
    d->extra = extra;
    d->frame_records = size + 2 + extra;
    d->records = d->frame_records + size;
    d->MaxLongTermFrameIdx = kNoLongTermFrameIdx;
    for (int i = 0; i < kMaxFrameRecords; ++i) d->rec[i].pic.f = keep[i];
    memcpy(d->spare, spare, sizeof spare);
    d->spares = spares;
    d->bytes = bytes;
    d->peak_bytes = peak;
    return 1;
}

void dpb_free(dpb *d)
{
    if (!d) return;
    detach_motion(d);
    for (int i = 0; i < d->frame_records; ++i) take_frame(d, i);
    free_spares(d);
    free(d);
}

int64_t dpb_allocated_bytes(const dpb *d) { return d ? d->bytes : 0; }

int64_t dpb_peak_bytes(const dpb *d) { return d ? d->peak_bytes : 0; }

int dpb_allocated_frames(const dpb *d)
{
    int n = 0;
    for (int i = 0; d && i < d->frame_records; ++i) n += d->rec[i].pic.f != nullptr;
    return n;
}

static void release_held(dpb *d)
{
    for (int i = 0; i < d->records; ++i) {
        d->rec[i].held = false;
        update_in_use(d->rec[i]);
    }
}

static picture *next_due(dpb *d)
{
    if (d->due_count == 0) return nullptr;
    picture *p = d->due[d->due_first];
    d->due_first = (d->due_first + 1) % kMaxRecords;
    d->due_count--;
    record *r = record_of(d, p);
    r->due = false;
    update_in_use(*r);
    return p;
}

picture *dpb_new_picture(dpb *d)
{
    release_held(d);
    for (int i = 0; i < d->frame_records; ++i) {
        d->rec[i].current = false;
        update_in_use(d->rec[i]);
    }
    reclaim_motion(d);
    for (;;) {
        // The first free record: records are taken in order, so those with a
        // frame come before those never used.
        for (int i = 0; i < d->frame_records; ++i) {
            record &r = d->rec[i];
            if (r.pic.in_use) continue;
            if (!give_frame(d, r)) return nullptr;
            frame *f = r.pic.f;
            motion_store *m = r.pic.motion;
            memset(&r.pic, 0, sizeof r.pic);
            r.pic.f = f;
            r.pic.motion = m;
            if (m) m->lists = 0;
            r.pic.id = d->next_id;
            d->next_id = d->next_id == INT32_MAX ? 0 : d->next_id + 1;
            r.current = true;
            update_in_use(r);
            return &r.pic;
        }
        // Only a caller that left pictures in the output queue gets here: the
        // oldest of them is dropped rather than the buffer overrun.
        if (!next_due(d)) return nullptr;
    }
}

int dpb_ref_list_p(dpb *d, int frame_num, int MaxFrameNum, int num_ref_idx_l0_active,
                   const slice_ref_commands *cmds, picture *list[32])
{
    const int n = clampi(num_ref_idx_l0_active, 1, 32);
    const int64_t MaxPicNum = MaxFrameNum > 0 ? MaxFrameNum : 1;
    set_frame_num_wraps(d, frame_num, MaxPicNum);
    picture *work[33] = {};
    init_list_p(d, work, n);
    if (cmds) modify_list_p(d, work, n, frame_num, MaxPicNum, cmds);
    for (int i = 0; i < 32; ++i) list[i] = i < n ? work[i] : nullptr;
    return n;
}

int dpb_ref_list_b0(dpb *d, int frame_num, int MaxFrameNum, int num_ref_idx_l0_active,
                    const slice_ref_commands *cmds, picture *list[32])
{
    return ref_list_b(d, 0, frame_num, MaxFrameNum, num_ref_idx_l0_active, cmds ? cmds->list_commands : nullptr,
                      cmds ? cmds->list_command_count : 0, list);
}

int dpb_ref_list_1(dpb *d, int frame_num, int MaxFrameNum, int num_ref_idx_l1_active,
                   const slice_ref_commands *cmds, picture *list[32])
{
    for (int i = 0; i < d->frame_records; ++i)
        if (d->rec[i].current && d->rec[i].pic.motion) use_list1(d, i);
    return ref_list_b(d, 1, frame_num, MaxFrameNum, num_ref_idx_l1_active, cmds ? cmds->list1_commands : nullptr,
                      cmds ? cmds->list1_command_count : 0, list);
}

void dpb_attach_motion(dpb *d, picture *cur, mode_pred_info *mpi)
{
    if (!d || !mpi) return;
    if (d->attached != mpi) {
        detach_motion(d);
        for (int i = 0; i < kMotionFields; ++i) d->own[i] = *motion_fields(mpi, i);
        d->attached = mpi;
    }
    record *r = cur ? record_of(d, cur) : nullptr;
    const int i = r ? int(r - d->rec) : -1;
    if (i < 0 || i >= d->frame_records || !cur->f || !give_motion(d, i)) {
        detach_motion(d);
        return;
    }
    motion_store *m = cur->motion;
    if (m->TbPitch != mpi->TbPitch || m->TbHeight != mpi->TbHeight) {
        detach_motion(d);
        return;
    }
    m->lists = 1;
    mpi->MVx = m->MVx[0];
    mpi->MVy = m->MVy[0];
    mpi->RefIdx = m->RefIdx[0];
    mpi->RefPic = m->RefPic[0];
    mpi->MVxL1 = m->MVx[1];
    mpi->MVyL1 = m->MVy[1];
    mpi->RefIdxL1 = m->RefIdx[1];
    mpi->RefPicL1 = m->RefPic[1];
}

void dpb_picture_decoded(picture *cur, const mode_pred_info *mpi)
{
    if (!cur) return;
    if (cur->f) fill_frame_edges(cur->f);
    dpb_picture_motion_done(cur, mpi);
}

void dpb_picture_motion_done(picture *cur, const mode_pred_info *mpi)
{
    if (!cur) return;
    motion_store *m = cur->motion;
    if (!m || !mpi || mpi->MVx != m->MVx[0]) return;
    for (int mby = 0; mby < mpi->MbHeight; ++mby)
        for (int mbx = 0; mbx < mpi->MbWidth; ++mbx) {
            if (mpi->MbSlice[mby * mpi->MbPitch + mbx] != -1) continue;
            const ptrdiff_t b = ptrdiff_t(4 * mby) * m->TbPitch + 4 * mbx;
            fill_blocks(m->MVx[0] + b, m->TbPitch, 0x80);
            fill_blocks(m->MVy[0] + b, m->TbPitch, 0x80);
            fill_blocks(m->RefIdx[0] + b, m->TbPitch, 0xFF);
            fill_blocks(m->RefPic[0] + b, m->TbPitch, 0xFF);
            if (m->lists < 2) continue;
            fill_blocks(m->MVx[1] + b, m->TbPitch, 0x80);
            fill_blocks(m->MVy[1] + b, m->TbPitch, 0x80);
            fill_blocks(m->RefIdx[1] + b, m->TbPitch, 0xFF);
            fill_blocks(m->RefPic[1] + b, m->TbPitch, 0xFF);
        }
}

const motion_store *dpb_picture_motion(const picture *p)
{
    return p ? p->motion : nullptr;
}

void dpb_store_picture(dpb *d, picture *cur, int idr, int nal_ref_idc,
                       int no_output_of_prior_pics_flag, int long_term_reference_flag,
                       const slice_ref_commands *cmds, int max_num_ref_frames, int MaxFrameNum)
{
    record *r = record_of(d, cur);
    if (!r || !r->current) return;
    cur->idr = idr != 0;
    cur->mmco5 = 0;
    set_frame_num_wraps(d, cur->frame_num, MaxFrameNum > 0 ? MaxFrameNum : 1);
    mark_current(d, cur, idr, nal_ref_idc, long_term_reference_flag, cmds, max_num_ref_frames);
    remove_before_storage(d, idr, no_output_of_prior_pics_flag, cur->mmco5);
    if (cur->mmco5) {
        cur->frame_num = 0;
        make_order_relative(cur);
    }
    cur->needed_for_output = 1;
    if (cur->reference == PIC_UNUSED_FOR_REFERENCE) {
        store_non_reference(d, *r);
        return;
    }
    make_room(d);
    insert(d, *r);
}

void dpb_fill_frame_num_gap(dpb *d, int prev_ref_frame_num, int frame_num, int max_num_ref_frames,
                            int MaxFrameNum)
{
    if (MaxFrameNum <= 0) return;
    const int64_t prev = mod64(prev_ref_frame_num, MaxFrameNum);
    const int64_t gap = mod64(int64_t(frame_num) - prev - 1, MaxFrameNum);
    if (mod64(frame_num, MaxFrameNum) == prev) return;
    // After 2 * DPB_MAX_FRAMES + 2 frames every real short-term reference has
    // slid out and the buffer no longer changes but for the non-existing
    // frames' numbers: a long gap skips to its last such frames.
    constexpr int64_t kSettle = 2 * DPB_MAX_FRAMES + 2;
    for (int64_t i = 0; i < gap; ++i) {
        if (i == kSettle && gap > 2 * kSettle) i = gap - kSettle;
        const int64_t UnusedShortTermFrameNum = (prev + 1 + i) % MaxFrameNum;
        set_frame_num_wraps(d, UnusedShortTermFrameNum, MaxFrameNum);
        sliding_window(d, max_num_ref_frames);
        empty_unused(d);
        make_room(d);
        record *slot = nullptr;
        for (int k = d->frame_records; k < d->records && !slot; ++k)
            if (!d->rec[k].in_dpb) slot = &d->rec[k];
        if (!slot) return; // cannot happen: the buffer has room for one more
        memset(&slot->pic, 0, sizeof slot->pic);
        slot->pic.id = d->next_id;
        d->next_id = d->next_id == INT32_MAX ? 0 : d->next_id + 1;
        slot->pic.frame_num = int32_t(UnusedShortTermFrameNum);
        slot->pic.non_existing = 1;
        slot->pic.reference = PIC_SHORT_TERM;
        insert(d, *slot);
    }
}

picture *dpb_output(dpb *d)
{
    release_held(d);
    picture *p = next_due(d);
    if (p) {
        record *r = record_of(d, p);
        r->held = true;
        update_in_use(*r);
    }
    return p;
}

void dpb_flush(dpb *d)
{
    while (bump(d)) {}
}

void dpb_output_beyond(dpb *d, int max_num_reorder_frames)
{
    const int keep = max_num_reorder_frames < 0 ? 0 : max_num_reorder_frames;
    for (;;) {
        int waiting = 0;
        for (int i = 0; i < d->records; ++i) waiting += d->rec[i].in_dpb && d->rec[i].pic.needed_for_output;
        if (waiting <= keep || !bump(d)) return;
    }
}

void dpb_set_extra_records(dpb *d, int n)
{
    if (!d) return;
    n = clampi(n, 0, DPB_MAX_EXTRA_RECORDS);
    for (int i = d->size + 2 + n; i < d->frame_records; ++i) take_frame(d, i);
    // The frameless records move up behind the frame records.
    memset(d->rec + d->size + 2 + n, 0, sizeof(record) * size_t(kMaxRecords - (d->size + 2 + n)));
    d->extra = n;
    d->frame_records = d->size + 2 + n;
    d->records = d->frame_records + d->size;
}

void dpb_hold(dpb *d, picture *p)
{
    record *r = d ? record_of(d, p) : nullptr;
    if (!r) return;
    r->busy++;
    update_in_use(*r);
}

void dpb_release(dpb *d, picture *p)
{
    record *r = d ? record_of(d, p) : nullptr;
    if (!r || r->busy <= 0) return;
    r->busy--;
    update_in_use(*r);
}

int dpb_free_record(const dpb *d)
{
    for (int i = 0; d && i < d->frame_records; ++i) {
        const record &r = d->rec[i];
        // dpb_new_picture takes back the current record and the held one.
        if (!(r.in_dpb || r.due || r.busy > 0)) return 1;
    }
    return 0;
}

picture *dpb_due(const dpb *d, int i)
{
    if (!d || i < 0 || i >= d->due_count) return nullptr;
    return d->due[(d->due_first + i) % kMaxRecords];
}

int dpb_due_count(const dpb *d) { return d ? d->due_count : 0; }

motion_store *dpb_give_motion(dpb *d, picture *cur)
{
    record *r = d && cur ? record_of(d, cur) : nullptr;
    const int i = r ? int(r - d->rec) : -1;
    if (i < 0 || i >= d->frame_records || !cur->f || !give_motion(d, i)) return nullptr;
    cur->motion->lists = 1;
    return cur->motion;
}

int dpb_pictures(const dpb *d, picture *out[DPB_MAX_FRAMES])
{
    int n = 0;
    for (int i = 0; i < d->records; ++i)
        if (d->rec[i].in_dpb && n < DPB_MAX_FRAMES) out[n++] = const_cast<picture *>(&d->rec[i].pic);
    insertion_sort(out, n, [](picture *a, picture *b) {
        return reinterpret_cast<const record *>(a)->stored_order < reinterpret_cast<const record *>(b)->stored_order;
    });
    return n;
}

}
