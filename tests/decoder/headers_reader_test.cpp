// The header readers' engine forms (a bitreader of their own, messages through
// a sink): on the units of every fixture stream they give the records, the
// reader positions and the message texts the global forms give; two readers
// interleaved keep apart; a slice that needs a prediction weight table is a
// failure code, not an exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bitwriter.h"
#include "in_file.h"
#include "input.h"
#include "input_inline.h"
#include "messages.h"
#include "nal.h"
#include "params.h"
#include "paramsets.h"
#include "rules.h"
#include "slicehdr.h"
#include "stream_builder.h"
#include "tempfile.h"

namespace {

using testing_bits::BitWriter;

// ---- messages: a sink that keeps them, and the console's two streams ----

struct Collected {
    // Pairs of message kind and text, in the order the sink received them. The kind stays with the
    // text so a test can check errors and notices apart and can also count separate messages.
    std::vector<std::pair<int, std::string>> messages;
    // The sink holds this object's own address as its user pointer, and a copied Collected would
    // copy that pointer too, so its sink would still append to the first object. Use the object
    // where it was declared. The lambda captures nothing, which lets it convert to a plain
    // function pointer.
    msg_sink sink{[](void *user, int kind, const char *text) {
                      static_cast<Collected *>(user)->messages.emplace_back(kind, text);
                  },
                  this};
    // Everything of one kind, in order.
    std::string text(int kind) const
    {
        std::string s;
        for (const auto &m : messages)
            if (m.first == kind) s += m.second;
        return s;
    }
};

// What the console sink printed meanwhile: notices (to h264_messages()) and errors (stderr).
class Console {
public:
    // From here until finish() both console streams are diverted. GoogleTest allows one stderr
    // capture at a time, so one Console must be finished before the next is constructed, even if
    // both objects stay alive until the end of the scope.
    Console()
    {
        h264_set_messages(notices_);
        testing::internal::CaptureStderr();
    }
    ~Console()
    {
        // A scope left before finish() still has to end the stderr capture, or the next
        // CaptureStderr would abort the run. The message stream is then reset before the file it
        // points to is closed.
        if (!done_) finish();
        h264_set_messages(nullptr);
        if (notices_) fclose(notices_);
    }
    // Ends the capture and fills both strings, which are empty before this call. It is to be
    // called once, since the stderr capture is gone afterwards; done_ keeps the destructor from
    // calling it again.
    void finish()
    {
        done_ = true;
        errors = testing::internal::GetCapturedStderr();
        // The stream was last written to, and C requires a flush or a reposition before reading
        // from it. The rewind also brings back the text from its first byte.
        fflush(notices_);
        rewind(notices_);
        // The character is kept as an int so that a 0xFF byte is not taken for EOF.
        for (int c; (c = fgetc(notices_)) != EOF;) notices += char(c);
    }
    std::string notices, errors;

private:
    // Opened by its member initializer, so it exists by the time the constructor body hands it to
    // h264_set_messages().
    FILE *notices_ = tmpfile();
    bool done_ = false;
};

// ---- the global reader's position, and readers over copies ----

struct Position {
    // Byte index into the unit and bit index within that byte.
    int pos, bit;
};
Position global_position() { return {nal_pos, nal_bit}; }
void set_global_position(Position p)
{
    nal_pos = p.pos;
    nal_bit = p.bit;
}
// The position as one bit count, comparable with bits::position(): byte 7, bit 3 gives 8 * 7 + 3 =
// 59.
long long global_bits() { return 8LL * nal_pos + nal_bit; }

// A reader over bytes, at a position.
bitreader reader_over(const std::vector<uint8_t> &bytes, Position at)
{
    // The reader points into the vector and does not own it, so the vector must outlive the reader
    // and must not be resized meanwhile.
    return bitreader{bytes.data(), int(bytes.size()), at.pos, at.bit};
}

// Compares raw memory, so padding and fields that a given stream does not use count as well. Two
// records match only if both forms left the same value in each byte, which is stricter than
// comparing the decoded fields.
template <class T>
bool same_bytes(const T &a, const T &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// ---- every unit of every fixture stream, both forms ----

std::vector<std::string> fixture_streams()
{
    // Paths are kept relative to the source tree with their directory in front, so files of the
    // same name in two directories remain separate test parameters.
    std::vector<std::string> out;
    for (const char *dir : {"streams", "tests/streams", "tests/data/paramsets", "tests/data/traces"}) {
        const std::filesystem::path base = testing_files::source_path(dir);
        for (const auto &f : std::filesystem::directory_iterator(base))
            if (f.path().extension() == ".264")
                out.push_back(std::string(dir) + "/" + f.path().filename().string());
    }
    // Directory iteration has no specified order; sorting gives the tests the same order on each
    // machine.
    std::sort(out.begin(), out.end());
    return out;
}

// How many units were really compared, so that a stream whose units were all skipped cannot pass.
// The weighted count is for slices the own rules' engine form refused.
struct Counts {
    int sps = 0, pps = 0, slices = 0, weighted = 0;
};

// One test per fixture stream. run() reads the stream through the global NAL reader, and each
// compare function decodes the current unit with a global form, then with its engine form over a
// copy, rewinding the global reader between pairs. The two stores fill up in parallel as parameter
// sets arrive, and later units depend on those sets.
class BothForms : public ::testing::TestWithParam<std::string> {
protected:
    // Runs after a failed assertion too, so a test that stopped halfway leaves no open input,
    // stored sets or standard-rules setting to the next one.
    void TearDown() override
    {
        input_close();
        paramsets_clear(&global_store);
        paramsets_clear(&engine_store);
        h264_set_standard(0);
    }

    // The unit just read, copied to a buffer of its own size.
    void take_unit()
    {
        // The engine readers work on this copy, so they share no buffer with the global reader.
        // The saved start lets each later decode begin at the same bit.
        unit_bytes.assign(nal_data, nal_data + unit.count);
        start = global_position();
    }

    // Where the engine reader stands against where the global one does. Past
    // the unit's end (a set misread, e.g. with emulation prevention bytes
    // kept) both read zero bits, but each stops where its own buffer ends.
    void expect_same_end(const bitreader &r, long long global_end, const std::string &where)
    {
        // With a unit of 10 bytes the end is bit 80. If the global reader stopped at 57 the engine
        // reader must stop at 57 too; if it ran on to 95, the engine reader only has to be at 80
        // or beyond.
        const long long unit_end = 8LL * unit.count;
        if (global_end <= unit_end)
            EXPECT_EQ(bits::position(r), global_end) << where;
        else
            EXPECT_GE(bits::position(r), unit_end) << where;
    }

    // Compares three pairs in turn: the base decode, the full decode with the extension fields,
    // and the read into a store. The last one also leaves the SPS in both stores, where the PPS
    // and slice comparisons look for it.
    void compare_sps(const std::string &where)
    {
        seq_parameter_set g, e;
        decode_seq_parameter_set(&g);
        const long long g_end = global_bits();
        bitreader r = reader_over(unit_bytes, start);
        decode_seq_parameter_set_r(r, &e);
        EXPECT_TRUE(same_bytes(g, e)) << where;
        expect_same_end(r, g_end, where);

        // The decode above moved the global reader; without this rewind the next form would start
        // reading behind the SPS.
        set_global_position(start);
        sps_entry gf, ef;
        decode_seq_parameter_set_full(&gf.sps, &gf.ext);
        const long long gf_end = global_bits();
        r = reader_over(unit_bytes, start);
        decode_seq_parameter_set_full_r(r, &ef.sps, &ef.ext);
        EXPECT_TRUE(same_bytes(gf, ef)) << where;
        expect_same_end(r, gf_end, where);

        set_global_position(start);
        const int g_id = paramsets_read_sps(&global_store);
        const long long gs_end = global_bits();
        r = reader_over(unit_bytes, start);
        const int e_id = paramsets_read_sps_r(r, &engine_store);
        EXPECT_EQ(e_id, g_id) << where;
        expect_same_end(r, gs_end, where);
        // EXPECT_EQ does not stop the function, so the ids are tested again before they index the
        // stores: a negative id would read outside the array, and differing ids would compare
        // unrelated entries.
        if (g_id >= 0 && e_id == g_id) {
            EXPECT_TRUE(same_bytes(*global_store.sps[g_id], *engine_store.sps[e_id])) << where;
        }
        ++counts.sps;
    }

    // The same three pairs as for an SPS. Here the full form also needs the SPS that the PPS
    // refers to, so the base decode comes first to supply its id.
    void compare_pps(const std::string &where)
    {
        // Static to keep these large records off the stack. Their contents survive from one unit
        // to the next.
        static pic_parameter_set g, e;  // 32 KB each
        decode_pic_parameter_set(&g);
        const long long g_end = global_bits();
        bitreader r = reader_over(unit_bytes, start);
        decode_pic_parameter_set_r(r, &e);
        EXPECT_TRUE(same_bytes(g, e)) << where;
        expect_same_end(r, g_end, where);

        // The whole set, its tail read as the stored SPS it names says.
        const sps_entry *sps =
            g.seq_parameter_set_id >= 0 && g.seq_parameter_set_id < MAX_SPS_COUNT
                ? global_store.sps[g.seq_parameter_set_id]
                : nullptr;
        static pps_entry gf, ef;
        set_global_position(start);
        decode_pic_parameter_set_full(&gf.pps, &gf.ext, sps);
        const long long gf_end = global_bits();
        r = reader_over(unit_bytes, start);
        decode_pic_parameter_set_full_r(r, &ef.pps, &ef.ext, sps);
        EXPECT_TRUE(same_bytes(gf, ef)) << where;
        expect_same_end(r, gf_end, where);

        set_global_position(start);
        const int g_id = paramsets_read_pps(&global_store);
        const long long gs_end = global_bits();
        r = reader_over(unit_bytes, start);
        const int e_id = paramsets_read_pps_r(r, &engine_store);
        EXPECT_EQ(e_id, g_id) << where;
        expect_same_end(r, gs_end, where);
        if (g_id >= 0 && e_id == g_id) {
            EXPECT_TRUE(same_bytes(*global_store.pps[g_id], *engine_store.pps[e_id])) << where;
        }
        ++counts.pps;
    }

    // Compares the standard rules' form first, then the own rules' form, whichever rules the run
    // has set. A slice whose PPS or SPS is not in the store is skipped and not counted.
    void compare_slice(const std::string &where)
    {
        // The sets the slice names, from the store.
        bitreader peek = reader_over(unit_bytes, start);
        // A slice header opens with first_mb_in_slice and slice_type, which are dropped here, and
        // the PPS id follows. The separate reader leaves the global one at the unit's start, where
        // the first decode below needs it.
        bits::ue(peek);
        bits::ue(peek);
        const int pps_id = bits::ue(peek);
        const pps_entry *pps = pps_id >= 0 && pps_id < MAX_PPS_COUNT ? global_store.pps[pps_id] : nullptr;
        if (!pps) return;
        const int sps_id = pps->pps.seq_parameter_set_id;
        const sps_entry *sps = sps_id >= 0 && sps_id < MAX_SPS_COUNT ? global_store.sps[sps_id] : nullptr;
        if (!sps) return;

        // The standard rules' form.
        slice_header gh, eh;
        // The reference commands are compared as well as the header, because the standard form
        // hands them back in a record of their own.
        static slice_ref_commands gc, ec;
        int g_ok;
        Console console;
        g_ok = decode_slice_header_standard(&gh, &gc, &sps->sps, &pps->pps, &unit);
        // The captured text becomes available here, and the stderr capture has to end before
        // own_console starts another one further down.
        console.finish();
        const long long g_end = global_bits();
        Collected got;
        bitreader r = reader_over(unit_bytes, start);
        const int e_ok = decode_slice_header_standard_r(r, &eh, &ec, &sps->sps, &pps->pps, &unit, &got.sink);
        EXPECT_EQ(e_ok, g_ok) << where;
        EXPECT_TRUE(same_bytes(gh, eh)) << where;
        EXPECT_TRUE(same_bytes(gc, ec)) << where;
        expect_same_end(r, g_end, where);
        EXPECT_EQ(got.text(MSG_ERROR), console.errors) << where;
        EXPECT_EQ(got.text(MSG_NOTICE), console.notices) << where;

        // The decoder's own rules' form; its global form ends the process on
        // a weighted slice, so that one is left to the engine form alone.
        seq_parameter_set s = sps->sps;
        // A working copy, like s above, so the decoders get records that are not the stored sets.
        // Static because of its size.
        static pic_parameter_set p;
        p = pps->pps;
        Collected own;
        r = reader_over(unit_bytes, start);
        const int own_ok = decode_slice_header_r(r, &eh, &s, &p, &unit, &own.sink);
        // The engine form goes first because its result decides whether the global form may be
        // called at all.
        if (!own_ok) {
            const std::string sorry = "sorry, I _really_ do not support weighted prediction!\n";
            const std::string text = own.text(MSG_ERROR);
            // Only the end of the text is checked, since warnings about skipped reference commands
            // may come before the refusal. The size test comes first because the subtraction is
            // unsigned and would wrap on a shorter text.
            EXPECT_TRUE(text.size() >= sorry.size() &&
                        text.compare(text.size() - sorry.size(), sorry.size(), sorry) == 0)
                << where << ": " << text;
            ++counts.weighted;
            return;
        }
        set_global_position(start);
        Console own_console;
        decode_slice_header(&gh, &s, &p, &unit);
        own_console.finish();
        EXPECT_TRUE(same_bytes(gh, eh)) << where;
        expect_same_end(r, global_bits(), where);
        EXPECT_EQ(own.text(MSG_ERROR), own_console.errors) << where;
        EXPECT_EQ(own.text(MSG_NOTICE), own_console.notices) << where;
        ++counts.slices;
    }

    // One pass over the stream under one set of rules. A failed open returns from this function
    // only, not from the test that called it.
    void run(int standard)
    {
        h264_set_standard(standard);
        const std::string path = testing_files::source_path(GetParam());
        ASSERT_GT(input_open(path.c_str()), 0) << path;
        for (int index = 1; get_next_nal_unit(&unit); ++index) {
            const std::string where = GetParam() + " unit " + std::to_string(index) +
                                      (standard ? " (standard rules)" : " (own rules)");
            take_unit();
            // Types 7 and 8 are SPS and PPS, 1 and 5 are non-IDR and IDR slices. Other units are
            // read past, but they still advance the index used in failure messages.
            switch (unit.nal_unit_type) {
            case 7: compare_sps(where); break;
            case 8: compare_pps(where); break;
            case 1:
            case 5: compare_slice(where); break;
            default: break;
            }
            if (HasFatalFailure()) return;
        }
        input_close();
    }

    // State of the current unit, refreshed for each one, followed by the stores and counts. The
    // stores last for one pass; the counts add up over both passes.
    nal_unit unit{};
    std::vector<uint8_t> unit_bytes;
    Position start{};
    paramset_store global_store{}, engine_store{};
    Counts counts;
};

TEST_P(BothForms, GiveTheSameRecordsPositionsAndMessages)
{
    for (int standard : {0, 1}) {
        run(standard);
        // Sets stored in the first pass must not serve the second, which has to find its own in
        // the stream.
        paramsets_clear(&global_store);
        paramsets_clear(&engine_store);
    }
    // The counts cover both passes, so a stream with one SPS, one PPS and one usable slice reaches
    // exactly 2 of each.
    EXPECT_GE(counts.sps, 2);
    EXPECT_GE(counts.pps, 2);
    EXPECT_GE(counts.slices + counts.weighted, 2);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BothForms, ::testing::ValuesIn(fixture_streams()),
                         [](const ::testing::TestParamInfo<std::string> &i) {
                             // Parameter values are paths with slashes and dots, which GoogleTest
                             // does not accept in test names.
                             return testing_files::test_name(i.param);
                         });

// ---- hand-built units ----

// A unit's bytes after its start code: the reader starts past the NAL header.
std::vector<uint8_t> payload_of(const std::vector<uint8_t> &nal) { return {nal.begin() + 4, nal.end()}; }
// The NAL header is one byte, so the payload begins at byte 1, bit 0.
constexpr Position kAfterHeader{1, 0};

seq_parameter_set sps_of(const std::vector<uint8_t> &unit)
{
    bitreader r = reader_over(unit, kAfterHeader);
    seq_parameter_set s;
    decode_seq_parameter_set_r(r, &s);
    return s;
}

// Two SPS and two slice headers read in turns, field group by field group,
// come out as each read alone; the global reader is neither read nor moved.
TEST(EngineReaders, InterleavedReadersKeepApart)
{
    // The two sets differ in field widths as well as values: frame_num takes 5 bits in one and 16
    // in the other. A header read with the wrong SPS would therefore go out of step at once.
    stream_builder::sps_info a_info, b_info;
    a_info.width_mbs = 11;
    a_info.height_mbs = 9;
    a_info.log2_max_frame_num = 5;
    a_info.seq_parameter_set_id = 3;
    b_info.width_mbs = 40;
    b_info.height_mbs = 30;
    b_info.log2_max_frame_num = 16;
    b_info.log2_max_pic_order_cnt_lsb = 9;
    b_info.num_ref_frames = 4;
    const std::vector<uint8_t> a = payload_of(stream_builder::sps_nal(a_info));
    const std::vector<uint8_t> b = payload_of(stream_builder::sps_nal(b_info));
    const seq_parameter_set a_alone = sps_of(a), b_alone = sps_of(b);
    ASSERT_FALSE(same_bytes(a_alone, b_alone));

    // The global reader holds a third unit, which nothing may read.
    stream_builder::load_nal_payload(std::vector<uint8_t>(64, 0xA5));
    // A position in mid-byte that no decode here would end on by design; the checks at the end of
    // the test expect to find it unchanged.
    set_global_position({7, 3});

    bitreader ra = reader_over(a, kAfterHeader), rb = reader_over(b, kAfterHeader);
    seq_parameter_set sa, sb;
    // Both heads are read before either body, so anything the head step kept outside its reader
    // and record would be overwritten by the second stream before the first body used it.
    decode_seq_parameter_set_head_r(ra, &sa);
    decode_seq_parameter_set_head_r(rb, &sb);
    decode_seq_parameter_set_body_r(ra, &sa);
    decode_seq_parameter_set_body_r(rb, &sb);
    EXPECT_TRUE(same_bytes(sa, a_alone));
    EXPECT_TRUE(same_bytes(sb, b_alone));

    // Slice headers of each, in turns.
    stream_builder::pps_info pps_info;
    static pic_parameter_set pps;
    {
        const std::vector<uint8_t> pu = payload_of(stream_builder::pps_nal(pps_info));
        bitreader r = reader_over(pu, kAfterHeader);
        decode_pic_parameter_set_r(r, &pps);
    }
    stream_builder::slice_info ha, hb;
    ha.first_mb_in_slice = 5;
    ha.slice_type = 0;
    ha.idr = false;
    ha.frame_num = 17;
    ha.pic_order_cnt_lsb = 9;
    // Large values that need the wider fields of the second SPS: 40000 fits in 16 bits, and 300
    // fits in 9 bits, which hold up to 511.
    hb.frame_num = 40000;
    hb.idr_pic_id = 77;
    hb.pic_order_cnt_lsb = 300;
    hb.slice_qp_delta = -7;
    BitWriter wa, wb;
    stream_builder::put_slice_header(wa, a_info, pps_info, ha);
    stream_builder::put_slice_header(wb, b_info, pps_info, hb);
    const std::vector<uint8_t> sa_unit = payload_of(stream_builder::slice_nal(wa, ha));
    const std::vector<uint8_t> sb_unit = payload_of(stream_builder::slice_nal(wb, hb));
    // The unit types have to agree with the headers written above: 1 for the non-IDR slice, 5 for
    // the IDR one, because idr_pic_id is present only in IDR slices.
    const nal_unit ua{0, 0, ha.nal_ref_idc, 1, nullptr}, ub{0, 0, hb.nal_ref_idc, 5, nullptr};
    Collected quiet;
    slice_header h[2][2];
    // The second round repeats both reads after the other slice has been decoded, and its records
    // must equal those of the first, so a decode that depended on earlier ones would show.
    for (int round = 0; round < 2; ++round) {
        bitreader r1 = reader_over(sa_unit, kAfterHeader), r2 = reader_over(sb_unit, kAfterHeader);
        ASSERT_EQ(decode_slice_header_r(r1, &h[round][0], &sa, &pps, &ua, &quiet.sink), 1);
        ASSERT_EQ(decode_slice_header_r(r2, &h[round][1], &sb, &pps, &ub, &quiet.sink), 1);
        // The writer holds just the slice header, so the reader must stop 8 bits of NAL header
        // plus that length in, before the trailing bits.
        EXPECT_EQ(bits::position(r1), 8 + (long long)wa.size_bits());
        EXPECT_EQ(bits::position(r2), 8 + (long long)wb.size_bits());
    }
    EXPECT_TRUE(same_bytes(h[0][0], h[1][0]));
    EXPECT_TRUE(same_bytes(h[0][1], h[1][1]));
    EXPECT_EQ(h[0][0].first_mb_in_slice, 5);
    EXPECT_EQ(h[0][0].frame_num, 17);
    EXPECT_EQ(h[0][0].pic_order_cnt_lsb, 9);
    EXPECT_EQ(h[0][1].frame_num, 40000);
    EXPECT_EQ(h[0][1].idr_pic_id, 77);
    EXPECT_EQ(h[0][1].pic_order_cnt_lsb, 300);
    EXPECT_EQ(h[0][1].slice_qp_delta, -7);
    EXPECT_TRUE(quiet.messages.empty());

    EXPECT_EQ(nal_pos, 7);
    EXPECT_EQ(nal_bit, 3);
    EXPECT_EQ(nal_data, nal_buf);
}

// The slice header of a P slice under the default base PPS: frame_num 5 bits,
// pic_order_cnt_lsb 4, then the override and list 0 flags.
struct SliceUnit {
    // The unit from its NAL header on, without a start code, so reading begins at kAfterHeader.
    std::vector<uint8_t> bytes;
    long long before_table;  // the reader's bit position where the weight table would start
};

SliceUnit weighted_slice(int slice_type)
{
    BitWriter w;
    w.put(0x41, 8);  // NAL header: nal_ref_idc 2, type 1
    // first_mb_in_slice 0, the slice type and PPS id 0, then frame_num 3 and pic_order_cnt_lsb 5
    // in four bits each. These widths must match the SPS used to read the unit.
    w.ue(0).ue(uint32_t(slice_type)).ue(0).put(3, 4).put(5, 4);
    if (slice_type == 1) w.put(1, 1);  // direct_spatial_mv_pred_flag
    w.put(0, 1).put(0, 1);             // no override, no list 0 commands
    if (slice_type == 1) w.put(0, 1);  // no list 1 commands
    // For a P slice this is bit 21: 8 for the NAL header, 3 for the three one-bit codes, 8 for the
    // two numbers and 2 flags. For a B slice it is 25, as its type takes 3 bits and it has two
    // more flags.
    const long long before = (long long)w.size_bits();
    w.se(0).se(0).put(0, 1).ue(0).trailing();  // what a table would look like, then more
    return {w.bytes(), before};
}

TEST(EngineReaders, WeightedSliceIsAFailureNotAnExit)
{
    stream_builder::sps_info info;
    const seq_parameter_set s = sps_of(payload_of(stream_builder::sps_nal(info)));
    struct Case {
        const char *what;
        int slice_type, weighted_pred_flag, weighted_bipred_idc;
    };
    // P and SP slices are weighted by weighted_pred_flag, B slices by weighted_bipred_idc 1. Each
    // case sets the one field that matters to its slice type.
    const Case cases[] = {
        {"P, weighted_pred_flag", 0, 1, 0},
        {"SP, weighted_pred_flag", 3, 1, 0},
        {"B, explicit bipred weights", 1, 0, 1},
    };
    for (const Case &c : cases) {
        static pic_parameter_set p;
        // The static record keeps the previous case's flags, so it is cleared each time. The
        // counts set next must be at least 1 and cannot stay zero.
        memset(&p, 0, sizeof p);
        p.num_slice_groups = 1;
        p.num_ref_idx_l0_active = 1;
        p.num_ref_idx_l1_active = 1;
        p.weighted_pred_flag = c.weighted_pred_flag;
        p.weighted_bipred_idc = c.weighted_bipred_idc;
        const SliceUnit u = weighted_slice(c.slice_type);
        // Reference idc 2 and type 1 repeat what the 0x41 header byte says.
        const nal_unit nalu{int(u.bytes.size()), 0, 2, 1, nullptr};

        Collected own;
        slice_header h;
        // Shows that the engine form writes nothing to stderr itself when it has a sink.
        testing::internal::CaptureStderr();
        bitreader r = reader_over(u.bytes, kAfterHeader);
        EXPECT_EQ(decode_slice_header_r(r, &h, &s, &p, &nalu, &own.sink), 0) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
        ASSERT_EQ(own.messages.size(), 1u) << c.what;
        EXPECT_EQ(own.messages[0].first, MSG_ERROR) << c.what;
        EXPECT_EQ(own.messages[0].second, "sorry, I _really_ do not support weighted prediction!\n") << c.what;
        // The reader stops in front of the table without consuming any of it, and the fields read
        // before that point, such as slice_type, are already in the record.
        EXPECT_EQ(bits::position(r), u.before_table) << c.what;
        EXPECT_EQ(h.slice_type, c.slice_type) << c.what;

        // The standard form fails alike, without a word; a null sink is quiet too.
        Collected standard;
        static slice_ref_commands cmds;
        r = reader_over(u.bytes, kAfterHeader);
        EXPECT_EQ(decode_slice_header_standard_r(r, &h, &cmds, &s, &p, &nalu, &standard.sink), 0) << c.what;
        EXPECT_TRUE(standard.messages.empty()) << c.what;
        EXPECT_EQ(bits::position(r), u.before_table) << c.what;
        r = reader_over(u.bytes, kAfterHeader);
        EXPECT_EQ(decode_slice_header_r(r, &h, &s, &p, &nalu, nullptr), 0) << c.what;
    }
}

// The console forms' lines and the engine forms' sink messages: same text,
// same order, notices as MSG_NOTICE.
TEST(EngineReaders, FeatureLinesReachTheSinkAsTheConsolePrintsThem)
{
    struct Case {
        const char *what;
        // Changes a plain pair of sets into the case's pair. The lambdas capture nothing, so a
        // function pointer is enough.
        void (*set)(sps_entry &, pps_entry &);
    };
    const Case cases[] = {
        {"nothing to say", [](sps_entry &, pps_entry &) {}},
        {"cropping only", [](sps_entry &s, pps_entry &) { s.sps.frame_cropping_flag = 1; }},
        {"everything",
         [](sps_entry &s, pps_entry &p) {
             s.sps.pic_order_cnt_type = 1;
             s.sps.frame_mbs_only_flag = 0;
             s.sps.frame_cropping_flag = 1;
             p.pps.num_ref_idx_l0_active = 3;
             p.pps.entropy_coding_mode_flag = 1;
             p.pps.pic_order_present_flag = 1;
             p.pps.num_slice_groups = 4;
             p.pps.weighted_bipred_idc = 2;
             p.ext.transform_8x8_mode_flag = 1;
             p.ext.pic_scaling_matrix_present_flag = 1;
             s.ext.chroma_format_idc = 3;
             s.ext.bit_depth_luma = 10;
             s.ext.qpprime_y_zero_transform_bypass_flag = 1;
             s.ext.separate_colour_plane_flag = 1;
         }},
        {"4:2:2 and weighted P", [](sps_entry &s, pps_entry &p) {
             s.ext.chroma_format_idc = 2;
             p.pps.weighted_pred_flag = 1;
         }},
    };
    for (const Case &c : cases) {
        auto s = std::make_unique<sps_entry>();
        auto p = std::make_unique<pps_entry>();
        // make_unique value-initializes the entries; the fields set here are those whose plain
        // value is not zero: frame-only coding, 4:2:0 at 8 bits, one slice group and one
        // reference.
        s->sps.frame_mbs_only_flag = 1;
        s->ext.chroma_format_idc = 1;
        s->ext.bit_depth_luma = s->ext.bit_depth_chroma = 8;
        p->pps.num_slice_groups = 1;
        p->pps.num_ref_idx_l0_active = 1;
        c.set(*s, *p);

        Console console;
        // The own rules' check runs before the standard one here and again below. Both write into
        // one text, so the engine calls must keep this order for the comparison to hold.
        const int g_own = check_unsupported_features(&s->sps, &p->pps);
        const int g_std = check_standard_features(s.get(), p.get());
        console.finish();
        Collected got;
        const int e_own = check_unsupported_features_r(&s->sps, &p->pps, &got.sink);
        const int e_std = check_standard_features_r(s.get(), p.get(), &got.sink);
        EXPECT_EQ(e_own, g_own) << c.what;
        EXPECT_EQ(e_std, g_std) << c.what;
        EXPECT_EQ(got.text(MSG_NOTICE), console.notices) << c.what;
        EXPECT_EQ(console.errors, "") << c.what;
        EXPECT_EQ(got.text(MSG_ERROR), "") << c.what;
        // One message per line.
        size_t lines = size_t(std::count(console.notices.begin(), console.notices.end(), '\n'));
        // Comparing the joined text would not notice two lines sent as one message or one line
        // sent in pieces; the message count does.
        EXPECT_EQ(got.messages.size(), lines) << c.what;
        EXPECT_EQ(check_unsupported_features_r(&s->sps, &p->pps, nullptr), g_own) << c.what;
    }
}

// The own rules' warnings for the reference commands they pass over, and the
// standard form's for a B slice's list 1: MSG_ERROR, as the console prints them.
TEST(EngineReaders, SliceWarningsReachTheSinkAsTheConsolePrintsThem)
{
    stream_builder::sps_info info;
    const seq_parameter_set s_const = sps_of(payload_of(stream_builder::sps_nal(info)));
    static pic_parameter_set p;
    memset(&p, 0, sizeof p);
    p.num_slice_groups = 1;
    p.num_ref_idx_l0_active = 1;
    p.num_ref_idx_l1_active = 1;
    struct Case {
        const char *what;
        int slice_type;
        // Which optional command lists the slice header carries. Each one sets both the flag bit
        // and the commands written after it.
        bool list0, list1, marking;
    };
    const Case cases[] = {
        {"P, list 0 commands", 0, true, false, false},
        {"P, marking commands", 0, false, false, true},
        {"P, both", 0, true, false, true},
        {"B, both lists and marking", 1, true, true, true},
    };
    for (const Case &c : cases) {
        BitWriter w;
        w.put(0x41, 8).ue(0).ue(uint32_t(c.slice_type)).ue(0).put(3, 4).put(5, 4);
        if (c.slice_type == 1) w.put(1, 1);
        w.put(0, 1);  // no override
        w.put(c.list0, 1);
        // Pairs of operation and value: subtract with 2, add with 0, then 3 ends the list. List 1
        // has one long-term entry before its end code.
        if (c.list0) w.ue(0).ue(2).ue(1).ue(0).ue(3);
        if (c.slice_type == 1) {
            w.put(c.list1, 1);
            if (c.list1) w.ue(2).ue(1).ue(3);
        }
        w.put(c.marking, 1);
        // Operation 1 with value 4, operation 6 with value 2, then 0 as the end. The marking flag
        // before them is present because the unit's nal_ref_idc is not zero.
        if (c.marking) w.ue(1).ue(4).ue(6).ue(2).ue(0);
        // slice_qp_delta comes right after the commands, so reading back -4 shows that they were
        // passed over by exactly their own length.
        w.se(-4).trailing();
        const std::vector<uint8_t> bytes = w.bytes();
        nal_unit nalu{int(bytes.size()), 0, 2, 1, nullptr};
        seq_parameter_set s = s_const;

        // The console forms, on the global reader.
        stream_builder::load_nal_payload(bytes);
        set_global_position(kAfterHeader);
        slice_header gh, eh;
        static slice_ref_commands gc, ec;
        Console own_console;
        decode_slice_header(&gh, &s, &p, &nalu);
        own_console.finish();
        const long long own_end = global_bits();
        // The standard form reads the same loaded unit, so the global reader goes back to the
        // start once own_end has been saved.
        set_global_position(kAfterHeader);
        Console std_console;
        ASSERT_EQ(decode_slice_header_standard(&gh, &gc, &s, &p, &nalu), 1) << c.what;
        std_console.finish();

        Collected own, standard;
        bitreader r = reader_over(bytes, kAfterHeader);
        ASSERT_EQ(decode_slice_header_r(r, &eh, &s, &p, &nalu, &own.sink), 1) << c.what;
        EXPECT_EQ(bits::position(r), own_end) << c.what;
        EXPECT_EQ(eh.slice_qp_delta, -4) << c.what;
        r = reader_over(bytes, kAfterHeader);
        ASSERT_EQ(decode_slice_header_standard_r(r, &eh, &ec, &s, &p, &nalu, &standard.sink), 1) << c.what;
        EXPECT_TRUE(same_bytes(ec, gc)) << c.what;

        EXPECT_NE(own_console.errors, "") << c.what;
        EXPECT_EQ(own.text(MSG_ERROR), own_console.errors) << c.what;
        EXPECT_EQ(standard.text(MSG_ERROR), std_console.errors) << c.what;
        // The standard form applies list 0 and marking commands without comment, so its console
        // text is non-empty in just the cases with list 1 commands.
        EXPECT_EQ(std_console.errors != "", c.list1) << c.what;
        EXPECT_EQ(own.text(MSG_NOTICE) + standard.text(MSG_NOTICE), "") << c.what;
        EXPECT_EQ(own_console.notices + std_console.notices, "") << c.what;
        // The bools add up as integers: one warning per kind of command present, so 3 for the B
        // slice and 1 for a P slice with list 0 commands alone.
        EXPECT_EQ(own.messages.size(), size_t(c.list0 + c.list1 + c.marking)) << c.what;
    }
}

// The stop bit found in a reader's own bytes is the NAL module's for the same unit.
TEST(EngineReaders, StopBitOfTheReaderAsTheNalModuleFindsIt)
{
    // Covers an empty unit, units of zeros with no stop bit, a stop bit at either end of a byte,
    // and zero bytes after the stop bit. In 0x12 0x34 0x00 the last one bit is bit 13, counted
    // from 0. The final unit contains the bytes 0 0 3, the emulation prevention pattern.
    const std::vector<std::vector<uint8_t>> units = {
        {}, {0}, {0, 0, 0}, {0x80}, {0x01}, {0x12, 0x34, 0x00}, {0xFF, 0x10, 0, 0, 0}, {0, 0, 0x03, 0x40},
    };
    for (const std::vector<uint8_t> &u : units) {
        stream_builder::load_nal_payload(u);
        const bitreader r = reader_over(u, {0, 0});
        EXPECT_EQ(bits::rbsp_stop_bit_position_of(r), rbsp_stop_bit_position()) << u.size();
    }
}

}  // namespace
