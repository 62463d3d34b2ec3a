// Placeholder until the module lands.
#include "corvina.h"
#include "../decoder/main.h"
#include <cstdio>
extern "C" {
void showframe(SDL_Surface *, frame *, int) {}
int corvina_main(int argc, char **argv)
{
    if (argc < 2) { fprintf(stderr, "%s: no filename specified\n", argv[0]); return 1; }
    int size = h264_open(argv[1]);
    if (!size) return 1;
    h264_close();
    return 0;
}
}
#ifndef CORVINA_NO_MAIN
int main(int argc, char **argv) { return corvina_main(argc, argv); }
#endif
