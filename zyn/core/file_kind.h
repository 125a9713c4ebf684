/*
** The kind of a file that is not a regular one, as messages name it ("a folder", "a
** FIFO", ...), for the places that refuse to read or replace such a file.
*/
#ifndef ZYN_CORE_FILE_KIND_H
#define ZYN_CORE_FILE_KIND_H

#include <sys/stat.h>

namespace zyn {

inline const char *file_kind_noun(mode_t mode)
{
    return S_ISDIR(mode)    ? "a folder"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
                            : "not a regular file";
}

}  // namespace zyn

#endif
