/* Preloaded into tavrinholm by bench/shell_bench.py: notes the wall-clock time at which the
 * first page call reaches the bridge (the bridge keeps every call's reply object, so the first
 * reference taken on one marks the first call) and writes it, in nanoseconds since the epoch, to
 * the file named by TAVRINHOLM_FIRST_CALL_FILE. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef void* (*ref_fn)(void*);

void* webkit_script_message_reply_ref(void* reply) {
    static int seen = 0;
    static ref_fn real = NULL;
    if (!seen) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        seen = 1;
        const char* path = getenv("TAVRINHOLM_FIRST_CALL_FILE");
        FILE* f = path ? fopen(path, "w") : NULL;
        if (f) {
            fprintf(f, "%lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
            fclose(f);
        }
    }
    if (!real) real = (ref_fn)dlsym(RTLD_NEXT, "webkit_script_message_reply_ref");
    return real(reply);
}
