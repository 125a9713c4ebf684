/*
** The file that `--log FILE` writes: opened without following a symbolic link (a link
** planted where the log goes would otherwise make the log overwrite whatever it points
** to) and written through a stream of its own.
*/
#ifndef ZYN_CORE_LOG_FILE_H
#define ZYN_CORE_LOG_FILE_H

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace zyn {

/* An output stream over a file descriptor it owns; good() turns false when a write
   fails, and flush() then fails too. */
class LogFile {
public:
    /* Creates or truncates `path`; null with *error when it is a symbolic link or cannot
       be opened for writing. */
    static std::unique_ptr<LogFile> open(const std::string &path, std::string *error);
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    std::ostream &stream() { return out_; }

private:
    class Buffer final : public std::streambuf {
    public:
        explicit Buffer(int fd);
        int close();

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        bool drain();
        int fd_;
        char bytes_[4096];
    };
    explicit LogFile(int fd) : buf_(fd), out_(&buf_) {}
    Buffer buf_;
    std::ostream out_;
};

}  // namespace zyn

#endif
