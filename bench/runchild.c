/* Runs a program for bench/whole_runs.py and reports its peak resident memory and write calls.
 * A child inherits the peak of the process that forked it; forked from this small program,
 * the child's peak is its own and not the script's.
 *
 *   runchild RESULTFILE DIRECTORY PROGRAM [ARGUMENT...]
 *
 * runs PROGRAM in DIRECTORY and writes "status maxrss_kib write_calls user_microseconds" to
 * RESULTFILE (write calls -1 when /proc does not tell them); the exit code is 0 unless the
 * program could not be run. On a loaded machine the user time is steadier than the wall time. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static long WriteCalls(pid_t pid) {
  char path[64], line[128];
  long calls = -1;
  snprintf(path, sizeof(path), "/proc/%d/io", (int)pid);
  FILE* io = fopen(path, "r");
  if (io == NULL) return -1;
  while (fgets(line, sizeof(line), io) != NULL)
    if (strncmp(line, "syscw:", 6) == 0) calls = atol(line + 6);
  fclose(io);
  return calls;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: runchild RESULTFILE DIRECTORY PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    if (chdir(argv[2]) != 0) _exit(127);
    execv(argv[3], argv + 3);
    _exit(127);
  }
  /* Waited for without reaping first, so that its I/O counts can still be read. */
  siginfo_t info;
  if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) != 0) return 2;
  long calls = WriteCalls(pid);
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  FILE* result = fopen(argv[1], "w");
  if (result == NULL) return 2;
  fprintf(result, "%d %ld %ld %lld\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128,
          usage.ru_maxrss, calls,
          (long long)usage.ru_utime.tv_sec * 1000000 + usage.ru_utime.tv_usec);
  return fclose(result) == 0 ? 0 : 2;
}
