/*
** A plain streaming CSV reader for the benchmark's own programs: lines split at commas,
** double-quoted fields unquoted, blocks of 4 MB read with fread. It is what any tool
** would write for itself; the host's data set layer is not used here on purpose.
*/
#ifndef BENCH_RUN_CSV_LINES_H
#define BENCH_RUN_CSV_LINES_H

#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

class CsvLines {
public:
    explicit CsvLines(const std::string &path) : path_(path)
    {
        f_ = std::fopen(path.c_str(), "rb");
        if (!f_) throw std::runtime_error("cannot open " + path);
        buf_.resize(kBlock);
    }
    ~CsvLines() { if (f_) std::fclose(f_); }
    CsvLines(const CsvLines &) = delete;
    CsvLines &operator=(const CsvLines &) = delete;

    /* The next row's fields (valid until the next call); false at the end. */
    bool next(std::vector<std::string_view> &fields)
    {
        fields.clear();
        std::string_view line;
        if (!next_line(line)) return false;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('"') == std::string_view::npos) {
            size_t start = 0;
            for (;;) {
                size_t comma = line.find(',', start);
                if (comma == std::string_view::npos) {
                    fields.push_back(line.substr(start));
                    break;
                }
                fields.push_back(line.substr(start, comma - start));
                start = comma + 1;
            }
            return true;
        }
        /* Quoted fields: unquote into scratch storage. */
        unquoted_.clear();
        unquoted_.reserve(line.size());
        std::vector<std::pair<size_t, size_t>> spans;
        size_t i = 0;
        for (;;) {
            size_t begin = unquoted_.size();
            if (i < line.size() && line[i] == '"') {
                ++i;
                while (i < line.size()) {
                    if (line[i] == '"') {
                        if (i + 1 < line.size() && line[i + 1] == '"') { unquoted_ += '"'; i += 2; continue; }
                        ++i;
                        break;
                    }
                    unquoted_ += line[i++];
                }
            }
            while (i < line.size() && line[i] != ',') unquoted_ += line[i++];
            spans.push_back({begin, unquoted_.size() - begin});
            if (i >= line.size()) break;
            ++i;
        }
        for (auto [b, n] : spans) fields.push_back(std::string_view(unquoted_).substr(b, n));
        return true;
    }

    int64_t bytes_read() const { return bytes_; }

private:
    bool next_line(std::string_view &line)
    {
        for (;;) {
            const char *nl = (const char *)std::memchr(buf_.data() + pos_, '\n', len_ - pos_);
            if (nl) {
                line = std::string_view(buf_.data() + pos_, (size_t)(nl - (buf_.data() + pos_)));
                pos_ = (size_t)(nl - buf_.data()) + 1;
                return true;
            }
            if (eof_) {
                if (pos_ >= len_) return false;
                line = std::string_view(buf_.data() + pos_, len_ - pos_);
                pos_ = len_;
                return true;
            }
            /* Keep the partial line, refill behind it. */
            size_t rest = len_ - pos_;
            if (rest == buf_.size()) buf_.resize(buf_.size() * 2);
            std::memmove(buf_.data(), buf_.data() + pos_, rest);
            size_t got = std::fread(buf_.data() + rest, 1, buf_.size() - rest, f_);
            if (got == 0) {
                if (std::ferror(f_)) throw std::runtime_error("cannot read " + path_);
                eof_ = true;
            }
            bytes_ += (int64_t)got;
            pos_ = 0;
            len_ = rest + got;
        }
    }

    static constexpr size_t kBlock = 4u << 20;
    std::string path_;
    FILE *f_ = nullptr;
    std::vector<char> buf_;
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
    int64_t bytes_ = 0;
    std::string unquoted_;
};

/* Text without trailing blanks. */
inline std::string_view trim_right(std::string_view s)
{
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

/* Column number of a header name (exact, then without regard to case); -1 if absent. */
inline int column_of(const std::vector<std::string> &header, std::string_view name)
{
    for (size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return (int)i;
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i].size() != name.size()) continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k)
            same = std::tolower((unsigned char)header[i][k]) == std::tolower((unsigned char)name[k]);
        if (same) return (int)i;
    }
    return -1;
}

}  // namespace bench

#endif
