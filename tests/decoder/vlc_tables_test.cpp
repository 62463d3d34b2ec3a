// The decoder's CAVLC code lists against the tables of tests/data/vlc-tables.md, the
// lookup records built over them, and code lookup at the edges of the lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "bitwriter.h"
#include "cavlc.h"
#include "cavlc_writer.h"
#include "residual.h"

using testing_bits::BitWriter;
using namespace testing_cavlc;

namespace {

// Pairs one of the decoder's code arrays with the fixture section it must match. The pointers
// borrow from the decoder's static arrays and from the fixture, so the fixture passed to all_lists
// must outlive the result.
struct list_ref {
    const char *name;
    const code_item *items;
    // Length of the whole array, with sentinel, terminator and zero padding counted, not the
    // number of codes.
    size_t slots;
    const vlc_section *table;
    bool coeff_token;
};

// The order is a contract: four coeff_token lists, chroma DC, fifteen and then three total_zeros
// lists, six run_before lists. Tests below build a vector of records in the same order and pair
// the two by index alone, so a list added or moved here must be added or moved there too.
std::vector<list_ref> all_lists(const vlc_fixture &f)
{
    std::vector<list_ref> v;
    for (int k = 0; k < 4; ++k) v.push_back({"CoeffTokenCodes", CoeffTokenCodes[k], 64, f.coeff_token[k], true});
    v.push_back({"CoeffTokenCodes_ChromaDC", CoeffTokenCodes_ChromaDC, 15, f.coeff_token_chroma_dc, true});
    for (int k = 0; k < 15; ++k)
        v.push_back({"TotalZerosCodes_4x4", TotalZerosCodes_4x4[k], 18, f.total_zeros_4x4[k], false});
    for (int k = 0; k < 3; ++k)
        v.push_back({"TotalZerosCodes_ChromaDC", TotalZerosCodes_ChromaDC[k], 5, f.total_zeros_chroma_dc[k], false});
    for (int k = 0; k < 6; ++k) v.push_back({"RunBeforeCodes", RunBeforeCodes[k], 17, f.run_before[k], false});
    return v;
}

// A coeff_token value packs two numbers, the second in the low two bits: a = 13, b = 1 gives 4 *
// 13 + 1 = 53. The other tables have a single number and leave b unused.
int value_of(const vlc_row &r, bool coeff_token)
{
    return coeff_token ? 4 * r.a + r.b : r.a;
}

// What a list must hold: a sentinel when no code is all zeros, the table's rows in
// the fixture's order, the terminator, then zero slots.
std::vector<code_item> expected_list(const list_ref &l)
{
    std::vector<code_item> v;
    // Looking at the first row is enough because rows ascend, which FixtureIsComplete checks: an
    // all-zero code could only come first.
    if (l.table->rows[0].bits.find('1') != std::string::npos) v.push_back({0, 0, 0});
    for (const vlc_row &r : l.table->rows)
        v.push_back({left_aligned(r.bits), int32_t(r.bits.size()), value_of(r, l.coeff_token)});
    // Padding only ever lengthens the list. A table with too many rows for its array comes out
    // longer than slots, which the size assertion in ListsEqualTheFixtureSlotForSlot reports.
    v.push_back({CODE_TERMINATOR, 0, 0});
    while (v.size() < l.slots) v.push_back({0, 0, 0});
    return v;
}

class VlcTables : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(init_code_tables(), 1); }
    // The assertion runs before each test body, so the tests can dereference fixture() without
    // checking it.
    void SetUp() override { ASSERT_NE(fixture(), nullptr) << "tests/data/vlc-tables.md unreadable"; }
};

TEST_F(VlcTables, FixtureIsComplete)
{
    const vlc_fixture &f = *fixture();
    EXPECT_EQ(f.sections.size(), 30u);
    for (const vlc_section &s : f.sections) {
        EXPECT_EQ(int(s.rows.size()), s.declared_codes) << s.heading;
        // Strictly ascending left-aligned codes rule out duplicates, and also a code that equals
        // another with zeros appended: 1 and 10 align to the same word.
        for (size_t i = 1; i < s.rows.size(); ++i)
            EXPECT_LT(left_aligned(s.rows[i - 1].bits), left_aligned(s.rows[i].bits)) << s.heading;
    }
}

TEST_F(VlcTables, ListsEqualTheFixtureSlotForSlot)
{
    int sentinels = 0;
    for (const list_ref &l : all_lists(*fixture())) {
        std::vector<code_item> want = expected_list(l);
        // Must stop the test on a mismatch, since the loop below indexes want up to l.slots.
        ASSERT_EQ(want.size(), l.slots) << l.table->heading;
        // Length 0 identifies a sentinel, as a real code has at least one bit.
        sentinels += want[0].length == 0;
        for (size_t i = 0; i < l.slots; ++i) {
            SCOPED_TRACE(std::string(l.name) + ", " + l.table->heading + ", slot " + std::to_string(i));
            EXPECT_EQ(l.items[i].code, want[i].code);
            EXPECT_EQ(l.items[i].length, want[i].length);
            EXPECT_EQ(l.items[i].value, want[i].value);
        }
    }
    // CoeffTokenCodes lists 0 to 2 and TotalZerosCodes_4x4 list 0.
    EXPECT_EQ(sentinels, 4);
    EXPECT_EQ(CoeffTokenCodes[0][0].length, 0);
    EXPECT_EQ(CoeffTokenCodes[2][0].length, 0);
    // List 3 starts with the real code 000000, so it needs no sentinel.
    EXPECT_NE(CoeffTokenCodes[3][0].length, 0);
    EXPECT_EQ(TotalZerosCodes_4x4[0][0].length, 0);
}

TEST_F(VlcTables, UnusedPatternsOfTheLargeNcListHaveNoEntry)
{
    for (const char *bits : {"000010", "000111"})
        for (int i = 0; i < 64; ++i)
            EXPECT_FALSE(CoeffTokenCodes[3][i].length == 6 && CoeffTokenCodes[3][i].code == left_aligned(bits))
                << bits;
}

// Identity is checked through pointers: a record keeps the address of its list rather than a copy.
TEST_F(VlcTables, RecordsReferToTheListsInOrderAndAreBuiltOnce)
{
    code_table *const *records[] = {
        &CoeffTokenCodeTable[0], &CoeffTokenCodeTable[1], &CoeffTokenCodeTable[2], &CoeffTokenCodeTable[3],
        &CoeffTokenCodeTable_ChromaDC};
    std::vector<const code_table *> built;
    for (auto r : records) built.push_back(*r);
    for (code_table *t : TotalZerosCodeTable_4x4) built.push_back(t);
    for (code_table *t : TotalZerosCodeTable_ChromaDC) built.push_back(t);
    for (code_table *t : RunBeforeCodeTable) built.push_back(t);
    std::vector<list_ref> lists = all_lists(*fixture());
    ASSERT_EQ(built.size(), 29u);
    for (size_t k = 0; k < 29; ++k) {
        SCOPED_TRACE(lists[k].table->heading);
        ASSERT_NE(built[k], nullptr);
        EXPECT_EQ(built[k]->items, lists[k].items);
        std::vector<code_item> want = expected_list(lists[k]);
        // The terminator's index is the expected count, so a sentinel is counted and the
        // terminator and padding are not. A sentinel followed by 16 codes gives 17.
        size_t terminator = 0;
        while (want[terminator].code != CODE_TERMINATOR) ++terminator;
        EXPECT_EQ(size_t(built[k]->count), terminator);
    }
    // A repeated call must succeed and leave the pointers as they were; the first and the last
    // record stand for the rest.
    EXPECT_EQ(init_code_tables(), 1);
    EXPECT_EQ(CoeffTokenCodeTable[0], built[0]);
    EXPECT_EQ(RunBeforeCodeTable[5], built[28]);
}

// Every code of every table, followed by other bits, decodes to its value and
// consumes exactly its length.
TEST_F(VlcTables, EveryCodeDecodes)
{
    const vlc_fixture &f = *fixture();
    const code_table *records[] = {
        CoeffTokenCodeTable[0], CoeffTokenCodeTable[1], CoeffTokenCodeTable[2], CoeffTokenCodeTable[3],
        CoeffTokenCodeTable_ChromaDC};
    std::vector<const code_table *> recs(std::begin(records), std::end(records));
    for (code_table *t : TotalZerosCodeTable_4x4) recs.push_back(t);
    for (code_table *t : TotalZerosCodeTable_ChromaDC) recs.push_back(t);
    for (code_table *t : RunBeforeCodeTable) recs.push_back(t);
    std::vector<list_ref> lists = all_lists(f);
    std::mt19937 rng(7);
    for (size_t k = 0; k < lists.size(); ++k)
        for (const vlc_row &r : lists[k].table->rows)
            for (int tail = 0; tail < 3; ++tail) {
                BitWriter w;
                // The tails probe both ends of the range a code covers: zeros leave the bare
                // left-aligned code, ones give nearly the highest pattern with that prefix, just
                // below the next entry. Random bits fall between.
                w.bits(r.bits).put(tail == 0 ? 0 : tail == 1 ? 0xFFFFFF : rng() & 0xFFFFFF, 24);
                load_bits(w);
                EXPECT_EQ(get_code(recs[k]), value_of(r, lists[k].coeff_token))
                    << lists[k].table->heading << " code " << r.bits;
                EXPECT_EQ(consumed_bits(), long(r.bits.size())) << lists[k].table->heading << " code " << r.bits;
            }
}

struct get_code_case {
    const char *what;
    // Address of the global record pointer, dereferenced only when the case runs.
    const code_table *const *record;
    const char *bits;
    int value;
    int consumed;
};

// A pattern that is no code resolves to the nearest entry below it. For nC 8, 000010 lands on
// 000001 and returns 5 with 6 bits consumed. Where that entry is the sentinel, the result is value
// 0 with 0 bits consumed, and only the bit count tells it from a real code of value 0 such as 1.
TEST_F(VlcTables, GetCodeEdges)
{
    const get_code_case cases[] = {
        {"nC 0: 1", &CoeffTokenCodeTable[0], "1", 0, 1},
        {"nC 0: 01", &CoeffTokenCodeTable[0], "01", 5, 2},
        {"nC 0: 15-bit code", &CoeffTokenCodeTable[0], "000000000000001", 53, 15},
        {"nC 0: fifteen zeros hit the sentinel", &CoeffTokenCodeTable[0], "0000000000000000", 0, 0},
        {"nC 8: 000011", &CoeffTokenCodeTable[3], "000011", 0, 6},
        {"nC 8: 000000", &CoeffTokenCodeTable[3], "000000", 4, 6},
        {"nC 8: 000010 is no code", &CoeffTokenCodeTable[3], "000010", 5, 6},
        {"chroma DC: 01", &CoeffTokenCodeTable_ChromaDC, "01", 0, 2},
        {"chroma DC: 1", &CoeffTokenCodeTable_ChromaDC, "1", 5, 1},
        {"chroma DC: 0000000", &CoeffTokenCodeTable_ChromaDC, "0000000", 19, 7},
        {"total_zeros 1: 1", &TotalZerosCodeTable_4x4[0], "1", 0, 1},
        {"total_zeros 1: 000000001", &TotalZerosCodeTable_4x4[0], "000000001", 15, 9},
        {"total_zeros 1: nine zeros", &TotalZerosCodeTable_4x4[0], "000000000", 0, 0},
        {"run_before 1: 1", &RunBeforeCodeTable[0], "1", 0, 1},
        {"run_before 1: 0", &RunBeforeCodeTable[0], "0", 1, 1},
    };
    for (const get_code_case &c : cases) {
        BitWriter w;
        w.bits(c.bits);
        load_bits(w);
        EXPECT_EQ(get_code(*c.record), c.value) << c.what;
        EXPECT_EQ(consumed_bits(), c.consumed) << c.what;
    }
}

TEST_F(VlcTables, SingleEntryAndEmptyRecords)
{
    static const code_item one[] = {{0xA0000000u, 3, 42}, {CODE_TERMINATOR, 0, 0}};
    code_table *t = init_code_table(one);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->count, 1);
    // With one entry and no sentinel there is nothing else to land on, so patterns below (000) and
    // above (111) the code 101 also return 42 and consume 3 bits.
    for (const char *bits : {"101", "000", "111"}) {
        BitWriter w;
        w.bits(bits);
        load_bits(w);
        EXPECT_EQ(get_code(t), 42) << bits;
        EXPECT_EQ(consumed_bits(), 3);
    }
    // Records from init_code_table belong to the caller and are released with free; the static
    // list they refer to is not.
    free(t);
    // A null list still yields an allocated record, with count 0, which has to be freed like any
    // other.
    code_table *none = init_code_table(nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count, 0);
    free(none);
}

}  // namespace
