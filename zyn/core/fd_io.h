/*
** Whole writes to a file descriptor. write(2) may take fewer bytes than asked or be
** interrupted by a signal; every writer of spools, temporaries and pipes needs the
** same loop around it.
*/
#ifndef ZYN_CORE_FD_IO_H
#define ZYN_CORE_FD_IO_H

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace zyn {

/* Writes all n bytes at p; false with errno set when a write fails. */
inline bool write_fully(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace zyn

#endif
