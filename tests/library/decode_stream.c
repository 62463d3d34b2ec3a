/* Decodes a stream through the installed library and prints one MD5 per
   picture, of its cropped I420 samples (the bytes ffmpeg's framemd5 hashes),
   in output order.

       decode_stream bytes STREAM   the Annex B stream, one byte a call
       decode_stream avcc4 STREAM   an avcC record made here from the stream's
       decode_stream avcc2 STREAM   parameter sets, then its other NAL units
                                    behind 4- or 2-byte lengths, one unit a call

   Exit 0 when the stream decoded to its end, 1 on any error result. */
#include <corvina/corvina.h>
#include <md5.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct unit {
    const uint8_t *data;
    size_t size;
} unit;

static uint8_t *read_file(const char *path, size_t *size)
{
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    size_t cap = 1 << 16, n = 0;
    uint8_t *buf = malloc(cap);
    size_t got;
    while (buf && (got = fread(buf + n, 1, cap - n, f)) > 0) {
        n += got;
        if (n == cap) buf = realloc(buf, cap *= 2);
    }
    fclose(f);
    *size = n;
    return buf;
}

/* The NAL units of an Annex B stream, without start codes and trailing zero bytes. */
static size_t split_units(const uint8_t *s, size_t size, unit *units)
{
    size_t count = 0, start = 0, i = 0;
    int open = 0;
    for (;;) {
        const int at_end = i + 3 > size;
        if (!at_end && !(s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)) {
            i++;
            continue;
        }
        size_t end = at_end ? size : i;
        while (open && end > start && s[end - 1] == 0) end--;
        if (open && end > start) units[count++] = (unit){s + start, end - start};
        if (at_end) return count;
        open = 1;
        start = i += 3;
    }
}

static void put_be(uint8_t *p, size_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--, value >>= 8) p[i] = (uint8_t)value;
}

/* avcC: version 1, profile, compatibility and level from the first SPS, the
   length size, then every SPS and every PPS behind 16-bit lengths. */
static size_t make_avcc(const unit *units, size_t count, int length_size, uint8_t *out)
{
    size_t n = 6, sps = 0, pps = 0;
    for (int type = 7; type <= 8; type++) {
        size_t count_at = n;
        if (type == 8) n++;
        for (size_t i = 0; i < count; i++) {
            if ((units[i].data[0] & 31) != type) continue;
            if (type == 7 && !sps) memcpy(out + 1, units[i].data + 1, 3);
            put_be(out + n, units[i].size, 2);
            memcpy(out + n + 2, units[i].data, units[i].size);
            n += 2 + units[i].size;
            if (type == 7) sps++; else pps++;
        }
        if (type == 8) out[count_at] = (uint8_t)pps;
    }
    out[0] = 1;
    out[4] = (uint8_t)(0xfc | (length_size - 1));
    out[5] = (uint8_t)(0xe0 | sps);
    return n;
}

/* Hands every picture ready to standard output; the last result, or -1. */
static int take_pictures(corvina_decoder *dec)
{
    corvina_picture pic;
    int result;
    while ((result = corvina_receive_picture(dec, &pic)) == CORVINA_PICTURE) {
        MD5_CTX ctx;
        MD5Init(&ctx);
        for (int c = 0; c < 3; c++) {
            const int w = c ? (pic.width + 1) / 2 : pic.width, h = c ? (pic.height + 1) / 2 : pic.height;
            for (int y = 0; y < h; y++) MD5Update(&ctx, pic.plane[c] + (size_t)y * pic.stride[c], (size_t)w);
        }
        char hex[MD5_DIGEST_STRING_LENGTH];
        puts(MD5End(&ctx, hex));
    }
    return result;
}

static int fail(const char *what, int result)
{
    fprintf(stderr, "decode_stream: %s: %s (%d)\n", what, corvina_result_text(result), result);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: decode_stream bytes|avcc4|avcc2 STREAM\n");
        return 2;
    }
    size_t size = 0;
    uint8_t *stream = read_file(argv[2], &size);
    unit *units = malloc(sizeof(unit) * (size / 3 + 1));
    uint8_t *scratch = malloc(size + 64);
    if (!stream || !units || !scratch) return fail("reading the stream", CORVINA_ERROR_MEMORY);
    corvina_decoder *dec = corvina_open(NULL);
    if (!dec) return fail("corvina_open", CORVINA_ERROR_MEMORY);
    int result;
    if (strcmp(argv[1], "bytes") == 0) {
        for (size_t i = 0; i < size; i++) {
            if ((result = corvina_send_data(dec, stream + i, 1, CORVINA_NO_PTS)) < 0) return fail("send_data", result);
            if ((result = take_pictures(dec)) < 0) return fail("receive", result);
        }
    } else if (strcmp(argv[1], "avcc4") == 0 || strcmp(argv[1], "avcc2") == 0) {
        const int length_size = argv[1][4] - '0';
        const size_t count = split_units(stream, size, units);
        if ((result = corvina_send_avcc(dec, scratch, make_avcc(units, count, length_size, scratch))) < 0)
            return fail("send_avcc", result);
        for (size_t i = 0; i < count; i++) {
            const int type = units[i].data[0] & 31;
            if (type == 7 || type == 8) continue;
            put_be(scratch, units[i].size, length_size);
            memcpy(scratch + length_size, units[i].data, units[i].size);
            if ((result = corvina_send_data(dec, scratch, length_size + units[i].size, CORVINA_NO_PTS)) < 0)
                return fail("send_data", result);
            if ((result = take_pictures(dec)) < 0) return fail("receive", result);
        }
    } else {
        return fail(argv[1], CORVINA_ERROR_ARGUMENT);
    }
    if ((result = corvina_flush(dec)) < 0) return fail("flush", result);
    if ((result = take_pictures(dec)) != CORVINA_END) return fail("receive after flush", result);
    corvina_close(dec);
    free(scratch);
    free(units);
    free(stream);
    return 0;
}
