// Output order with the VUI's max_num_reorder_frames: a picture leaves as
// soon as more pictures wait than the stream says may be reordered, in
// picture order count order. The buffer's rule on pictures stored in B-like
// orders (worked by hand below), and through the library two x264 streams of
// P pictures, whose pictures must come out as soon as their successors'
// data arrives (after 0 and 1 later pictures), equal to ffmpeg's.
#include <gtest/gtest.h>

#include <md5.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corvina/corvina.h"
#include "dpb.h"
#include "tempfile.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Stored {
    int poc, nal_ref_idc;
};

struct ReorderCase {
    const char *what;
    int max_num_reorder_frames;
    std::vector<Stored> pictures;           // in decoding order, after an IDR of POC 0
    std::vector<std::vector<int>> outputs;  // the POCs due after each store (the IDR's first)
};

// Each case's working: after a store, while more than max_num_reorder_frames
// pictures wait, the least POC among them leaves.
const ReorderCase kCases[] = {
    // 0: every picture leaves as it is stored.
    {"P only, none reordered", 0, {{2, 1}, {4, 1}, {6, 1}}, {{0}, {2}, {4}, {6}}},
    // 1: I0 P4 B2 P8 B6. {0} | {0,4}: 0 | {4,2}: 2 | {4,8}: 4 | {8,6}: 6 | 8 left.
    {"one B between P pictures", 1, {{4, 1}, {2, 0}, {8, 1}, {6, 0}}, {{}, {0}, {2}, {4}, {6}}},
    // 2: I0 P8 B4 b2 b6 P16 B12 b10 b14. {0} | {0,8} | {0,8,4}: 0 | {8,4,2}: 2 |
    // {8,4,6}: 4 | {8,6,16}: 6 | {8,16,12}: 8 | {16,12,10}: 10 | {16,12,14}: 12.
    {"a pyramid of B pictures", 2,
     {{8, 1}, {4, 1}, {2, 0}, {6, 0}, {16, 1}, {12, 1}, {10, 0}, {14, 0}},
     {{}, {}, {0}, {2}, {4}, {6}, {8}, {10}, {12}}},
    // 1 with P pictures only: each leaves one picture late.
    {"P only, one allowed", 1, {{2, 1}, {4, 1}, {6, 1}}, {{}, {0}, {2}, {4}}},
};

std::vector<int> drain(dpb *d)
{
    std::vector<int> out;
    while (picture *p = dpb_output(d)) out.push_back(p->PicOrderCnt);
    return out;
}

TEST(OutputOrder, PicturesLeaveOnceMoreWaitThanMayBeReordered)
{
    for (const ReorderCase &c : kCases) {
        // A buffer large enough that its fullness never bumps a picture.
        dpb *d = dpb_create(32, 16, 16);
        ASSERT_NE(d, nullptr);
        std::vector<std::vector<int>> got;
        std::vector<Stored> all = {{0, 1}};
        all.insert(all.end(), c.pictures.begin(), c.pictures.end());
        int frame_num = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            picture *p = dpb_new_picture(d);
            ASSERT_NE(p, nullptr) << c.what;
            p->frame_num = frame_num;
            p->TopFieldOrderCnt = p->BottomFieldOrderCnt = p->PicOrderCnt = all[i].poc;
            dpb_store_picture(d, p, i == 0, all[i].nal_ref_idc, 0, 0, nullptr, 16, 256);
            if (all[i].nal_ref_idc) ++frame_num;
            dpb_output_beyond(d, c.max_num_reorder_frames);
            got.push_back(drain(d));
        }
        EXPECT_EQ(got, c.outputs) << c.what;
        // The rest at the end, still in POC order.
        dpb_flush(d);
        std::vector<int> order;
        for (const std::vector<int> &v : got) order.insert(order.end(), v.begin(), v.end());
        for (int poc : drain(d)) order.push_back(poc);
        EXPECT_EQ(order.size(), all.size()) << c.what;
        for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]) << c.what;
        dpb_free(d);
    }
}

// ---- through the library

std::string md5_of(const corvina_picture &p)
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    for (int c = 0; c < 3; c++) {
        const int w = c ? (p.width + 1) / 2 : p.width, h = c ? (p.height + 1) / 2 : p.height;
        for (int y = 0; y < h; y++) MD5Update(&ctx, p.plane[c] + size_t(y) * p.stride[c], size_t(w));
    }
    char hex[MD5_DIGEST_STRING_LENGTH];
    return MD5End(&ctx, hex);
}

std::vector<std::string> lines_of(const Bytes &b)
{
    std::vector<std::string> out(1);
    for (uint8_t c : b) {
        if (c == '\n') out.emplace_back();
        else out.back() += char(c);
    }
    if (out.back().empty()) out.pop_back();
    return out;
}

// The NAL units of an Annex B stream, without their start codes.
std::vector<Bytes> units_of(const Bytes &s)
{
    std::vector<Bytes> units;
    size_t i = 0;
    auto start_at = [&](size_t k) { return k + 3 <= s.size() && s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1; };
    while (i < s.size() && !start_at(i)) ++i;
    while (i < s.size()) {
        const size_t begin = i + 3;
        size_t end = begin;
        while (end < s.size() && !start_at(end)) ++end;
        size_t last = end;
        while (last > begin && s[last - 1] == 0) --last;  // the next start code's leading zero
        units.emplace_back(s.begin() + long(begin), s.begin() + long(last));
        i = end;
    }
    return units;
}

struct LowDelayCase {
    const char *stream;  // under tests/data, with its .md5 of ffmpeg's pictures
    int pictures;
    int lag;  // max_num_reorder_frames of its VUI
};

// x264 --profile main --bframes 0 --weightp 2 --no-cabac --ref 3: picture
// order count type 2 and max_num_reorder_frames 0. x264 --bframes 1 --b-bias
// -100 --ref 4 --weightp 0 --keyint infinite: P pictures only, picture order
// count type 0, max_num_reorder_frames 1 and max_dec_frame_buffering 4 (the
// buffer alone would hold four).
const LowDelayCase kLowDelay[] = {
    {"weights/x264-weightp2-fade-qcif", 24, 0},
    {"output-order/x264-p-only-reorder1-qcif", 8, 1},
};

TEST(OutputOrder, LowDelayStreamsGivePicturesAsTheirSuccessorsArrive)
{
    for (const LowDelayCase &c : kLowDelay) {
        const std::string base = testing_files::source_path(std::string("tests/data/") + c.stream);
        const std::vector<Bytes> units = units_of(testing_files::read_file(base + ".264"));
        const std::vector<std::string> want = lines_of(testing_files::read_file(base + ".md5"));
        ASSERT_EQ(int(want.size()), c.pictures) << c.stream;
        std::unique_ptr<corvina_decoder, decltype(&corvina_close)> dec(corvina_open(nullptr), corvina_close);
        ASSERT_NE(dec, nullptr);
        std::vector<std::string> got;
        int slices = 0;
        auto receive = [&] {
            corvina_picture p;
            int r;
            while ((r = corvina_receive_picture(dec.get(), &p)) == CORVINA_PICTURE) got.push_back(md5_of(p));
            return r;
        };
        for (const Bytes &u : units) {
            ASSERT_EQ(corvina_send_nal(dec.get(), u.data(), u.size(), CORVINA_NO_PTS), CORVINA_OK) << c.stream;
            const int type = u[0] & 31;
            const bool slice = type == 1 || type == 5;
            slices += slice;
            EXPECT_EQ(receive(), CORVINA_NEED_DATA) << c.stream;
            // One slice a picture: the slice of picture n ends picture n - 1,
            // which leaves with all before it but the last `lag`.
            if (slice) {
                const int due = slices - 1 - c.lag;
                EXPECT_EQ(int(got.size()), due < 0 ? 0 : due) << c.stream << " after slice " << slices;
            }
        }
        ASSERT_EQ(corvina_flush(dec.get()), CORVINA_OK);
        EXPECT_EQ(receive(), CORVINA_END) << c.stream;
        EXPECT_EQ(got, want) << c.stream;
    }
}

}  // namespace
