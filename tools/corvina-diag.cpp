// Runs one of the decoder's diagnostic entry points by module name, e.g. "corvina-diag nal".
// The entry points read ../streams/, so run it from the build folder.
#include <cstdio>
#include <cstring>

#include "block.h"
#include "coretrans.h"
#include "main.h"
#include "mbmodes.h"
#include "nal.h"
#include "params.h"
#include "perf.h"
#include "slicehdr.h"

namespace {

struct entry {
    const char *name;
    int (*run)(void);
};

constexpr entry kEntries[] = {
    {"main", _test_main},           {"perf", _test_perf},       {"nal", _test_nal},
    {"params", _test_params},       {"slicehdr", _test_slicehdr}, {"mbmodes", _test_mbmodes},
    {"coretrans", _test_coretrans},
};

int usage(const char *prog)
{
    fprintf(stderr, "Usage: %s <module>\n<module> is one of:", prog);
    for (const entry &e : kEntries) fprintf(stderr, " %s", e.name);
    fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) return usage(argv[0]);
    for (const entry &e : kEntries)
        if (strcmp(argv[1], e.name) == 0) return e.run();
    return usage(argv[0]);
}
