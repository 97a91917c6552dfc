/* LD_PRELOAD heap-allocation counter for the benchmark.
 * Counts every malloc, calloc, realloc, memalign-family call (operator new
 * ends in malloc), per thread, and every ALLOC_COUNT_INTERVAL_MS (default 100)
 * appends one line to the file named by ALLOC_COUNT_LOG:
 *     <monotonic usec> <total> <tid>:<count>:<comm> ...
 * The sampler itself never allocates: fixed tables, stack buffers, write(2). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

/* A slot is never given back when its thread ends, so 256 bounds the threads named over the whole
   life of the process, not those alive at once. */
enum { Slots = 256 };
static _Atomic int slot_tid[Slots];
static _Atomic unsigned long slot_count[Slots];
static _Atomic unsigned long total;
/* -1 until the thread's first allocation, then its index 0 to 255, or 256 once the table was found
   full, which stops further searches. */
static __thread int my_slot = -1;

static void Count(void) {
    atomic_fetch_add_explicit(&total, 1, memory_order_relaxed);
    if (my_slot < 0) {
        int tid = (int)syscall(SYS_gettid);
        for (int i = 0; i < Slots; ++i) {
            int expected = 0;
            /* The exchange succeeds only on a slot still 0, so two new threads cannot claim the
               same one. Slots fill from index 0 without gaps, which Sample relies on. */
            if (atomic_compare_exchange_strong(&slot_tid[i], &expected, tid)) { my_slot = i; break; }
        }
        if (my_slot < 0) my_slot = Slots;  /* table full: total only */
    }
    if (my_slot < Slots) atomic_fetch_add_explicit(&slot_count[my_slot], 1, memory_order_relaxed);
}

/* The wrappers forward to the __libc_ names; calling malloc here would recurse into this function. */
void* malloc(size_t n) { Count(); return __libc_malloc(n); }
void* calloc(size_t a, size_t b) { Count(); return __libc_calloc(a, b); }
void* realloc(void* p, size_t n) { Count(); return __libc_realloc(p, n); }
void* memalign(size_t a, size_t n) { Count(); return __libc_memalign(a, n); }
void* aligned_alloc(size_t a, size_t n) { Count(); return __libc_memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
    Count();
    void* p = __libc_memalign(a, n);
    /* On failure the caller's pointer is left untouched and the error is the return value. */
    if (!p) return 12; /* ENOMEM */
    *out = p;
    return 0;
}

static int log_fd = -1;
static long interval_ms = 100;
static char slot_comm[Slots][20];
static unsigned long slot_seen[Slots];  /* count when the name was last read */

/* Reads a thread's name once, and again whenever it has allocated since. */
static const char* ThreadName(int i, int tid, unsigned long count) {
    /* An unchanged count means the cached name is used without touching /proc. A thread that
       renames itself shows the new name only after it allocates again. */
    if (slot_comm[i][0] && slot_seen[i] == count) return slot_comm[i];
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
    int fd = open(path, O_RDONLY);
    if (fd < 0) return slot_comm[i][0] ? slot_comm[i] : "-";  /* ended: keep the last name */
    ssize_t r = read(fd, slot_comm[i], sizeof slot_comm[i] - 1);
    close(fd);
    if (r <= 0) r = 0;
    slot_comm[i][r] = 0;
    for (char* c = slot_comm[i]; *c; ++c) {
        if (*c == '\n') { *c = 0; break; }
        /* Space and colon separate the fields of a log line, so a name may not contain them. */
        if (*c == ' ' || *c == ':') *c = '_';
    }
    slot_seen[i] = count;
    return slot_comm[i];
}

static void Sample(void) {
    char line[16384];
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int n = snprintf(line, sizeof line, "%lld %lu", (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000,
                     atomic_load(&total));
    /* One entry takes at most 52 characters (space, 10-digit tid, colon, 20-digit count, colon,
       19-character name), so stopping 64 short of the end leaves room for the last entry and the
       line end. */
    for (int i = 0; i < Slots && n < (int)sizeof line - 64; ++i) {
        int tid = atomic_load(&slot_tid[i]);
        if (tid == 0) break;
        unsigned long count = atomic_load(&slot_count[i]);
        n += snprintf(line + n, sizeof line - n, " %d:%lu:%s", tid, count, ThreadName(i, tid, count));
    }
    line[n++] = '\n';
    ssize_t w = write(log_fd, line, n);
    (void)w;
}

static void* Sampler(void* arg) {
    (void)arg;
    prctl(PR_SET_NAME, "alloc_sampler");
    /* Split because nanosleep rejects a tv_nsec of a full second or more: 1500 ms becomes 1 s and
       500000000 ns. */
    struct timespec step = {interval_ms / 1000, (interval_ms % 1000) * 1000000L};
    for (;;) {
        Sample();
        nanosleep(&step, NULL);
    }
    return NULL;
}

__attribute__((constructor)) static void Start(void) {
    const char* path = getenv("ALLOC_COUNT_LOG");
    if (!path) return;
    const char* iv = getenv("ALLOC_COUNT_INTERVAL_MS");
    /* Unset keeps 100; a value that atol reads as zero or less, such as plain text, gives 50. */
    if (iv) interval_ms = atol(iv) > 0 ? atol(iv) : 50;
    log_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) return;
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_create(&t, &attr, Sampler, NULL);
    pthread_attr_destroy(&attr);
}

/* Writes a last line at normal exit, so allocations since the latest sample still reach the log. */
__attribute__((destructor)) static void Stop(void) {
    if (log_fd >= 0) Sample();
}
