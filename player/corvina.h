/* The viewer: command line, playback loop and conversion of pictures into the window. */
#ifndef CORVINA_PLAYER_H
#define CORVINA_PLAYER_H
#include <SDL/SDL.h>
#include "../decoder/common.h"
#ifdef __cplusplus
extern "C" {
#endif

/* Converts f to RGB565 into surface, enlarged zoom times, and updates the window. */
void showframe(SDL_Surface *surface, frame *f, int zoom);
/* The same with the row conversion of *kernels; showframe takes the global
   table's, the playback loop the table it chose when it started. */
struct dsp_table;
void showframe_table(SDL_Surface *surface, frame *f, int zoom, const struct dsp_table *kernels);
/* The same at half the size: each window pixel takes the mean luma of the
   2x2 pixels it covers of the picture enlarged zoom times. */
void showframe_halved(SDL_Surface *surface, frame *f, int zoom);
/* The program's entry point. */
int corvina_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif
#endif
