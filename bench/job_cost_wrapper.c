/* One program of a job under bench/job-cost: runs the real executable of the same name
 * from JOB_COST_REAL_BIN with the same arguments and appends to the file JOB_COST_LOG
 * "NAME PROGRAM_CPU_S WRAPPER_CPU_S": the processor time (user + system) of the
 * program from wait4 and the wrapper's own, which the benchmark takes off the job's
 * total. The exit status is the program's (128 + the signal when it was killed). */
#include <errno.h>
#include <libgen.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

static double seconds(const struct rusage* r) {
    return (double)r->ru_utime.tv_sec + r->ru_utime.tv_usec / 1e6 + (double)r->ru_stime.tv_sec +
           r->ru_stime.tv_usec / 1e6;
}

int main(int argc, char** argv) {
    (void)argc;
    const char* real = getenv("JOB_COST_REAL_BIN");
    const char* log = getenv("JOB_COST_LOG");
    if (!real || !log) {
        fprintf(stderr, "job-cost wrapper: JOB_COST_REAL_BIN and JOB_COST_LOG must be set\n");
        return 127;
    }
    char name_buf[PATH_MAX];
    snprintf(name_buf, sizeof name_buf, "%s", argv[0]);
    const char* name = basename(name_buf);
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", real, name);
    pid_t pid = fork();
    if (pid < 0) {
        perror("job-cost wrapper: fork");
        return 127;
    }
    if (pid == 0) {
        execv(path, argv);
        fprintf(stderr, "job-cost wrapper: cannot run %s: %s\n", path, strerror(errno));
        _exit(127);
    }
    int status = 0;
    struct rusage child;
    while (wait4(pid, &status, 0, &child) < 0) {
        if (errno != EINTR) {
            perror("job-cost wrapper: wait4");
            return 127;
        }
    }
    struct rusage self;
    getrusage(RUSAGE_SELF, &self);
    FILE* out = fopen(log, "a");
    if (out) {
        fprintf(out, "%s %.6f %.6f\n", name, seconds(&child), seconds(&self));
        fclose(out);
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
