// Stream file reader: one file at a time, read into a ring of two halves.
#include "in_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

extern "C" {

FILE *input_fd;
int64_t input_size;
uint8_t ring_buf[RING_SIZE];
int ring_pos;
int input_remain;

}

namespace {

static_assert((RING_SIZE & (RING_SIZE - 1)) == 0, "ring indices are masked");
static_assert(RING_HALF * 2 == RING_SIZE, "the ring is refilled by halves");

// fopen succeeds on a directory here, and a pipe cannot be measured; both are
// refused like a file that does not open, with the system's reason.
int64_t measure(FILE *f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    off_t end = ftello(f);
    return end < 0 ? -1 : int64_t(end);
}

// "input_open: <file>: <reason>", the reason strerror's or the reader's own.
void refuse(const char *name, const char *why)
{
    const bool stdin_name = name && !strcmp(name, "-");
    fprintf(stderr, "input_open: %s: %s\n", stdin_name ? "standard input" : name ? name : "(no name)", why);
}

// A pipe has no size: the ring is filled once and nothing is ever sought.
// Standard input that is a file is measured and rewound like any file.
int open_standard_input()
{
    input_fd = stdin;
    off_t here = ftello(stdin);
    int64_t size = here < 0 ? -1 : measure(stdin);
    if (size >= 0) {
        input_size = size - here;
        fseeko(stdin, here, SEEK_SET);
    } else {
        input_size = INT32_MAX;  // unknown: read until it ends
    }
    input_remain = 0;
    input_read(ring_buf, RING_SIZE);
    ring_pos = 0;
    if (input_remain == 0) {
        refuse("-", "empty file");
        input_close();
        return 0;
    }
    return input_size > INT32_MAX ? INT32_MAX : int(input_size);
}

}  // namespace

extern "C" {

int input_open(const char *name)
{
    if (input_fd) {
        fputs("input_open: file already opened\n", stderr);
        return 0;
    }
    // "-" is standard input: a pipe is read forward only, never measured.
    if (name && !strcmp(name, "-")) return open_standard_input();
    FILE *f = name ? fopen(name, "rb") : nullptr;
    if (!f) {
        if (!name) errno = EINVAL;
        refuse(name, strerror(errno));
        return 0;
    }
    int64_t size = measure(f);
    if (size < 0) {
        refuse(name, strerror(errno));
        fclose(f);
        return 0;
    }
    input_fd = f;
    input_size = size;
    input_rewind();
    if (input_size == 0) {
        refuse(name, "empty file");
        input_close();
        return 0;
    }
    return input_size > INT32_MAX ? INT32_MAX : int(input_size);
}

void input_rewind(void)
{
    if (!input_fd) {
        fputs("input_rewind called, but no file opened!\n", stderr);
        return;
    }
    // A pipe cannot go back; what it gave is read again only at its start.
    if (fseeko(input_fd, 0, SEEK_SET) != 0 && input_fd == stdin) return;
    input_remain = 0;
    input_read(ring_buf, RING_SIZE);
    ring_pos = 0;
}

void input_read(void *dest, int count)
{
    if (!input_fd || !dest || count <= 0) return;
    size_t got = fread(dest, 1, size_t(count), input_fd);
    input_remain += int(got);
}

void input_close(void)
{
    if (!input_fd) return;
    if (input_fd != stdin) fclose(input_fd);
    input_fd = nullptr;
    input_size = 0;
}

}
