// Features are checked when a slice first names a parameter set, not only at
// the open: a refused picture parameter set arriving later has its slices
// passed over, with its feature's line, under H.264's rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "corvina/corvina.h"

namespace {

struct run_result {
    int pictures = 0;
    std::string messages;
};

void collect(void *user, int, const char *text) { static_cast<run_result *>(user)->messages += text; }

run_result decode_file(const std::string &name)
{
    run_result out;
    std::vector<uint8_t> bytes;
    if (FILE *f = fopen(name.c_str(), "rb")) {
        int c;
        while ((c = fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
        fclose(f);
    }
    corvina_settings s;
    corvina_default_settings(&s);
    s.message = collect;
    s.message_user = &out;
    corvina_decoder *dec = corvina_open(&s);
    corvina_send_data(dec, bytes.data(), bytes.size(), CORVINA_NO_PTS);
    corvina_flush(dec);
    corvina_picture p;
    while (corvina_receive_picture(dec, &p) == CORVINA_PICTURE) ++out.pictures;
    corvina_close(dec);
    return out;
}

size_t count(const std::string &text, const std::string &line)
{
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

TEST(Activation, LaterRefusedParameterSetHasItsSlicesPassedOver)
{
    const run_result r = decode_file(CORVINA_SOURCE_DIR "/tests/data/hostile/midstream-fmo-pps.264");
    EXPECT_EQ(r.pictures, 10);  // as many as ffmpeg gives
    // Once for each time the set is sent (twice), never for the slices that use it.
    EXPECT_EQ(count(r.messages, "UNSUPPORTED FEATURE: Extended profile: slice groups\n"), 2u) << r.messages;
    EXPECT_EQ(count(r.messages, "H.264 Warning: Slices of picture parameter set 1 use unsupported features, skipped!\n"),
              2u)
        << r.messages;
}

// A stream whose every parameter set is accepted draws no such line.
TEST(Activation, AcceptedSetsDrawNoLine)
{
    const run_result r = decode_file(CORVINA_SOURCE_DIR "/tests/streams/standard/x264-ref3-qcif.264");
    EXPECT_GT(r.pictures, 0);
    EXPECT_EQ(r.messages, "");
}

}  // namespace
