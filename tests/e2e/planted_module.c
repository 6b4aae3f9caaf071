/* Stands in for a module someone planted where the build once put the program's HTTP module:
   the installed program and a copy of it must never load it. Loading it leaves a mark. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void leave_mark(void) {
  const char* path = getenv("VARN_PLANTED_MARK");
  if (path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
}
