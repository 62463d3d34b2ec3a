// libFuzzer target for container files: every input is a file handed to the
// programs' container reader (tools/container_feed: libavformat opens and
// demuxes, the library decodes the first H.264 track), as corvina-decode
// and the viewer open it. The input lives in a memory file named by its
// /proc/self/fd path, so nothing touches the disk. A file that opens is
// decoded for a few pictures, sought (a second in, before its start, after
// its end) and decoded on after each seek, then rewound and decoded again: the viewer's keys, without a
// window. Refusals print their one line, as they do in the programs.
//
// Cost per input is bounded as in fuzz_decoder: pictures larger than
// CORVINA_FUZZ_MAX_MBS macroblocks (default 396, CIF) are not decoded, and
// each input gets a budget of macroblocks. Built with fuzz/run-containers,
// and replayed over its seeds and the damaged container files by the
// fuzz_container_replay test.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "container_feed.h"
#include "corvina/corvina.h"

namespace {

constexpr long kDefaultMaxMbs = 396;
constexpr long kMacroblockBudget = 8 * 99;

long max_picture_mbs()
{
    static const long cap = [] {
        const char *v = getenv("CORVINA_FUZZ_MAX_MBS");
        const long n = v ? strtol(v, nullptr, 10) : 0;
        return n > 0 ? n : kDefaultMaxMbs;
    }();
    return cap;
}

// A contract of the reader broken: libFuzzer keeps the input.
void require(bool ok)
{
    if (!ok) __builtin_trap();
}

// Pictures until the end, an error, or the budget; each picture's fields
// as the header promises them.
void pull(container_feed *box, corvina_decoder *dec, long *budget)
{
    while (*budget > 0) {
        corvina_picture p;
        const int r = container_feed_picture(box, dec, &p);
        if (r != CORVINA_PICTURE) {
            require(r == CORVINA_END || r < 0);
            return;
        }
        require(p.width > 0 && p.height > 0 && p.plane[0] && p.plane[1] && p.plane[2]);
        require(p.stride[0] >= p.width && p.stride[1] >= (p.width + 1) / 2);
        // The last row of each plane is there to read.
        volatile uint8_t sink = p.plane[0][size_t(p.height - 1) * size_t(p.stride[0]) + size_t(p.width - 1)];
        sink = p.plane[2][size_t((p.height + 1) / 2 - 1) * size_t(p.stride[2]) + size_t((p.width + 1) / 2 - 1)];
        (void)sink;
        *budget -= long((p.width + 15) / 16) * long((p.height + 15) / 16);
    }
}

void decode(container_feed *box)
{
    corvina_settings settings;
    corvina_default_settings(&settings);
    settings.max_memory = int64_t(64) << 20;
    corvina_decoder *dec = corvina_open(&settings);
    require(dec != nullptr);
    corvina_stream_info info;
    if (container_feed_info(box, dec, &info) == CORVINA_OK &&
        long((info.width + 15) / 16) * long((info.height + 15) / 16) <= max_picture_mbs()) {
        long budget = kMacroblockBudget;
        pull(box, dec, &budget);
        // A second into the track's time (Right from the start), then long
        // before its start and long after its end.
        const container_rates r = container_feed_rates(box);
        const int64_t second = r.tb_num > 0 && r.tb_den > r.tb_num ? r.tb_den / r.tb_num : 1;
        for (const int64_t ts : {second, INT64_MIN, INT64_MAX}) {
            int64_t landed = 0;
            container_feed_seek(box, dec, ts, &landed);
            budget += 99;
            pull(box, dec, &budget);
        }
        if (container_feed_rewind(box, dec)) {
            budget += 99;
            pull(box, dec, &budget);
        }
    }
    corvina_close(dec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("corvina-fuzz", 0);
    require(fd >= 0);
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        require(n > 0);
        done += size_t(n);
    }
    char name[64];
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    container_feed *box = nullptr;
    if (container_feed_open(&box, name) == CONTAINER_OPEN) decode(box);
    container_feed_close(box);
    close(fd);
    return 0;
}
