/*
** The log file of `--log FILE` (see log_file.h).
*/
#include "log_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fd_io.h"

namespace zyn {

std::unique_ptr<LogFile> LogFile::open(const std::string &path, std::string *error)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Saved first, because building the message may itself change errno.
        int e = errno;
        *error = e == ELOOP ? "the log file '" + path + "' is a symbolic link, which is not followed; name the file itself"
                            : "cannot write the log file '" + path + "': " + std::strerror(e);
        return nullptr;
    }
    return std::unique_ptr<LogFile>(new LogFile(fd));
}

LogFile::~LogFile()
{
    // The flush must come before close(), which sets the descriptor to -1: drain() then writes
    // nothing and the buffered bytes would be lost.
    out_.flush();
    buf_.close();
}

LogFile::Buffer::Buffer(int fd) : fd_(fd) { setp(bytes_, bytes_ + sizeof bytes_); }

bool LogFile::Buffer::drain()
{
    size_t n = size_t(pptr() - pbase());
    bool ok = fd_ >= 0 && write_fully(fd_, pbase(), n);
    // Emptied even after a failed write: those bytes are dropped, not retried.
    setp(bytes_, bytes_ + sizeof bytes_);
    return ok;
}

// With 4096 bytes held, the next one lands here: the buffer is drained and c becomes its first
// byte. An eof argument only drains.
LogFile::Buffer::int_type LogFile::Buffer::overflow(int_type c)
{
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

// The -1 makes the stream's flush set badbit, so good() turns false.
int LogFile::Buffer::sync() { return drain() ? 0 : -1; }

int LogFile::Buffer::close()
{
    int rc = 0;
    if (fd_ >= 0) {
        rc = ::close(fd_);
        fd_ = -1;
    }
    return rc;
}

}  // namespace zyn
