/*
** The CSV tokenizer and the fast row counter: every RFC 4180 form, read through
** buffers of every small size so that rows and fields cut by a refill are covered,
** tokenizer errors with their lines, and the counter agreeing with the tokenizer on
** generated files.
*/
#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "dataset_fixture.h"
#include "zyn/dataset/csv/csv_scan.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

struct ScanCase {
    const char *what;
    std::string text;
    Rows rows;
};

const std::vector<ScanCase> &scan_cases()
{
    static const std::vector<ScanCase> cases = {
        {"LF", "a,b\n1,2\n3,4\n", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
        {"CRLF", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"no final line end, CR", "a,b\n1,2\r", {{"a", "b"}, {"1", "2"}}},
        {"empty fields", "a,b,c\n,,\n1,,\n", {{"a", "b", "c"}, {"", "", ""}, {"1", "", ""}}},
        {"trailing empty field at end", "a,b\nx,", {{"a", "b"}, {"x", ""}}},
        {"quoted comma", "a,b\n\"x,y\",2\n", {{"a", "b"}, {"x,y", "2"}}},
        {"doubled quotes", "a\n\"say \"\"hi\"\"\"\n", {{"a"}, {"say \"hi\""}}},
        {"only a quote", "a\n\"\"\"\"\n", {{"a"}, {"\""}}},
        {"embedded LF", "a,b\n\"l1\nl2\",2\n", {{"a", "b"}, {"l1\nl2", "2"}}},
        {"embedded CRLF", "a,b\r\n\"l1\r\nl2\",2\r\n", {{"a", "b"}, {"l1\r\nl2", "2"}}},
        {"quoted at end of file", "a\n\"x\"", {{"a"}, {"x"}}},
        {"quoted then CRLF", "a,b\r\n\"x\",\"y\"\r\n", {{"a", "b"}, {"x", "y"}}},
        {"empty quoted row", "a\n\"\"\n", {{"a"}, {""}}},
        {"blank lines are not rows", "\n\na,b\n\n1,2\r\n\r\n\n3,4\n\n", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
        {"byte order mark", "\xEF\xBB\xBF" "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"byte order mark, blank line", "\xEF\xBB\xBF\na\n1\n", {{"a"}, {"1"}}},
        {"CR inside unquoted value", "a\nx\ry\n", {{"a"}, {"x\ry"}}},
        {"UTF-8 values", "n\n\xC3\xA9t\xC3\xA9\n", {{"n"}, {"\xC3\xA9t\xC3\xA9"}}},
        {"spaces kept", "a,b\n  x , y \n", {{"a", "b"}, {"  x ", " y "}}},
        {"header only", "a,b\n", {{"a", "b"}}},
        {"nothing", "", {}},
    };
    return cases;
}

Rows scan_file(const std::string &path, size_t buffer, zyn::CsvScanner **keep = nullptr)
{
    zyn::CsvScanner sc(buffer);
    std::string err;
    EXPECT_TRUE(sc.open(path, &err)) << err;
    Rows rows;
    while (sc.next()) {
        std::vector<std::string> r;
        for (uint32_t i = 0; i < sc.field_count(); ++i) r.emplace_back(sc.fields()[i].p, sc.fields()[i].len);
        rows.push_back(r);
    }
    EXPECT_EQ(sc.error(), zyn::CsvError::none);
    (void)keep;
    return rows;
}

class CsvScanTest : public dstest::DatasetTest {};

TEST_F(CsvScanTest, EveryFormThroughEveryBufferSize)
{
    for (const ScanCase &c : scan_cases()) {
        file("x.csv", c.text);
        std::string path = (dir / "x.csv").string();
        for (size_t buffer : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(8), size_t(64), size_t(1) << 20}) {
            EXPECT_EQ(scan_file(path, buffer), c.rows) << c.what << ", buffer " << buffer;
        }
        std::string err;
        int64_t expect = c.rows.empty() ? 0 : int64_t(c.rows.size()) - 1;
        EXPECT_EQ(zyn::count_csv_rows(path, &err), expect) << c.what;
    }
}

TEST_F(CsvScanTest, ErrorsNameTheLineAndField)
{
    struct ErrCase {
        std::string text;
        zyn::CsvError error;
        int64_t line;
        uint32_t field;
        size_t good_rows;
    } cases[] = {
        {"a,b\n1,2\n3,\"open\n\nstill\n", zyn::CsvError::unterminated_quote, 3, 1, 2},
        {"a,b\n\"x\"y,2\n", zyn::CsvError::after_quote, 2, 0, 1},
        {"a,b\n1,2\n\"m\nn\"z,2\n", zyn::CsvError::after_quote, 4, 0, 2},
        {"a,b\n1,x\"y\n", zyn::CsvError::quote_in_field, 2, 1, 1},
    };
    for (const ErrCase &c : cases) {
        file("e.csv", c.text);
        for (size_t buffer : {size_t(2), size_t(1) << 16}) {
            zyn::CsvScanner sc(buffer);
            std::string err;
            ASSERT_TRUE(sc.open((dir / "e.csv").string(), &err));
            size_t rows = 0;
            while (sc.next()) ++rows;
            EXPECT_EQ(rows, c.good_rows) << c.text;
            EXPECT_EQ(sc.error(), c.error) << c.text;
            EXPECT_EQ(sc.error_line(), c.line) << c.text;
            EXPECT_EQ(sc.error_field(), c.field) << c.text;
            EXPECT_FALSE(sc.next());   /* stays failed */
        }
    }
}

TEST_F(CsvScanTest, FieldLineCountsLineEndsInsideEarlierFields)
{
    file("m.csv", "a,b,c\n\"1\n2\n3\",x,\"y\nz\"\n");
    zyn::CsvScanner sc;
    std::string err;
    ASSERT_TRUE(sc.open((dir / "m.csv").string(), &err));
    ASSERT_TRUE(sc.next());
    ASSERT_TRUE(sc.next());
    EXPECT_EQ(sc.row_line(), 2);
    EXPECT_EQ(sc.field_line(0), 2);
    EXPECT_EQ(sc.field_line(1), 4);
    EXPECT_EQ(sc.field_line(2), 4);
    EXPECT_FALSE(sc.next());
    EXPECT_EQ(sc.error(), zyn::CsvError::none);
}

/* Random well-formed files: quoted values with line ends, CRLF and LF, blank lines,
   lengths that put every kind of byte at every block boundary of the counter. */
TEST_F(CsvScanTest, CounterAgreesWithTokenizerOnGeneratedFiles)
{
    std::mt19937 rng(12345);
    const char alphabet[] = "ab,\"\n\r x";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        if (rng() % 5 == 0) text += "\xEF\xBB\xBF";
        int columns = 1 + int(rng() % 3);
        int rows = int(rng() % 40);
        for (int r = 0; r <= rows; ++r) {
            while (rng() % 6 == 0) text += rng() % 2 ? "\n" : "\r\n";
            for (int c = 0; c < columns; ++c) {
                if (c) text += ',';
                int len = int(rng() % 9);
                std::string v;
                for (int i = 0; i < len; ++i) v += alphabet[rng() % (sizeof alphabet - 1)];
                bool plain = v.find_first_of(",\"\n\r") == std::string::npos;
                if (plain && !(columns == 1 && v.empty()) && rng() % 3) {
                    text += v;
                } else {
                    text += '"';
                    for (char ch : v) {
                        if (ch == '"') text += '"';
                        text += ch;
                    }
                    text += '"';
                }
            }
            if (r < rows || rng() % 2) text += rng() % 2 ? "\n" : "\r\n";
        }
        file("g.csv", text);
        std::string path = (dir / "g.csv").string();
        Rows got = scan_file(path, 1 + rng() % 70);
        ASSERT_EQ(got.size(), size_t(rows + 1)) << "round " << round;
        std::string err;
        ASSERT_EQ(zyn::count_csv_rows(path, &err), rows) << "round " << round;
    }
}

/* The places to cut at, on generated files with quoted line breaks, CRLF or CR alone,
   empty lines and byte order marks: from every byte, the place found is a line start outside quotes
   from which a reader of the range reads exactly the rows the whole read has from there
   on, with the same physical lines, and the rows before it are counted right; the first
   and last rows asked for are where the whole read has them. */
TEST_F(CsvScanTest, CuttingPlacesAgreeWithTheTokenizer)
{
    std::mt19937 rng(777);
    const char alphabet[] = "ab,\"\n\r x";
    struct Row {
        int64_t offset, line;
        std::vector<std::string> fields;
    };
    auto read_rows = [](zyn::CsvScanner &sc) {
        std::vector<Row> rows;
        while (sc.next()) {
            Row r{sc.row_offset(), sc.row_line(), {}};
            for (uint32_t i = 0; i < sc.field_count(); ++i) r.fields.emplace_back(sc.fields()[i].p, sc.fields()[i].len);
            rows.push_back(r);
        }
        return rows;
    };
    for (int round = 0; round < 120; ++round) {
        std::string text;
        if (rng() % 5 == 0) text += "\xEF\xBB\xBF";
        int columns = 1 + int(rng() % 3), rows = int(rng() % 30);
        for (int r = 0; r <= rows; ++r) {
            while (rng() % 6 == 0) text += rng() % 2 ? "\n" : "\r\n";
            for (int c = 0; c < columns; ++c) {
                if (c) text += ',';
                std::string v;
                for (int i = 0, len = int(rng() % 9); i < len; ++i) v += alphabet[rng() % (sizeof alphabet - 1)];
                text += '"';
                for (char ch : v) text += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                text += '"';
            }
            if (r < rows || rng() % 2) text += rng() % 2 ? "\n" : "\r\n";
        }
        if (round % 4 == 3) {   /* lines ended by CR alone */
            std::string cr;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
                cr += text[i] == '\n' ? '\r' : text[i];
            }
            text = cr;
        }
        SCOPED_TRACE("round " + std::to_string(round));
        file("p.csv", text);
        std::string path = (dir / "p.csv").string(), err;
        zyn::CsvScanner whole;
        ASSERT_TRUE(whole.open(path, &err));
        std::vector<Row> all = read_rows(whole);   /* header first */
        ASSERT_EQ(all.size(), size_t(rows + 1));
        /* Cuts are made after the header: every byte from the end of the header on. */
        zyn::CsvPlaces header;
        ASSERT_TRUE(zyn::csv_places(path, 1, -1, {}, &header, &err)) << err;
        std::vector<int64_t> targets;
        for (int64_t t = header.first.offset; t <= int64_t(text.size()); ++t) targets.push_back(t);
        int64_t first_row = 1 + int64_t(rng() % 3), last_row = int64_t(rng() % 40) - 5;
        zyn::CsvPlaces places;
        ASSERT_TRUE(zyn::csv_places(path, first_row, last_row, targets, &places, &err)) << err;
        auto rows_from = [&](const zyn::CsvPlace &p) {
            size_t k = 1;
            while (k < all.size() && all[k].offset < p.offset) ++k;
            return k;
        };
        for (size_t i = 0; i < targets.size(); ++i) {
            const zyn::CsvPlace &p = places.at[i];
            ASSERT_GE(p.offset, targets[i]);
            size_t k = rows_from(p);
            EXPECT_EQ(p.rows, std::max<int64_t>(0, int64_t(k) - 1)) << "target " << targets[i];
            zyn::CsvScanner part(1 + rng() % 40);
            ASSERT_TRUE(part.open_range(path, p.offset, -1, p.line, &err));
            std::vector<Row> got = read_rows(part);
            EXPECT_EQ(part.error(), zyn::CsvError::none) << "target " << targets[i];
            ASSERT_EQ(got.size(), all.size() - std::max<size_t>(k, 1)) << "target " << targets[i];
            for (size_t j = 0; j < got.size(); ++j) {
                EXPECT_EQ(got[j].offset, all[k + j].offset);
                EXPECT_EQ(got[j].line, all[k + j].line);
                EXPECT_EQ(got[j].fields, all[k + j].fields);
            }
        }
        /* FIRSTOBS= and OBS= as places: data row first_row starts at or after `first`
           and before nothing earlier; `end` comes after data row last_row. */
        size_t f = rows_from(places.first);
        EXPECT_EQ(int64_t(f), std::min<int64_t>(first_row, rows + 1));
        size_t e = rows_from(places.end);
        EXPECT_EQ(int64_t(e), last_row < 0 ? rows + 1 : std::min<int64_t>(last_row + 1, rows + 1));
    }
}

/* Random rows of up to 45 values of up to 40 bytes, mostly plain, some quoted: every
   value comes back, whether a row takes the inline path (blocks of 16 bytes, many
   fields in one block, fields across blocks) or the general one. */
/* The cutting places found by threads over ranges of the file are those of one pass,
   wherever the ranges begin: inside quoted fields (with line breaks and doubled
   quotes), between the CR and LF of a line end, among empty lines, after a byte order
   mark, with and without a last line end. */
TEST_F(CsvScanTest, CuttingPlacesInRangesAreThoseOfOnePass)
{
    std::mt19937_64 rng(23);
    const char pieces[][12] = {"a", "bc,", "\"x\ny\"", "\"\"\"\"", "\r\n", "\n", "\n\n", ",\"q,\"\"\r\n\"", "12345678", "\r"};
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string text = round % 5 == 1 ? "\xEF\xBB\xBFh1,h2\n" : "h1,h2\r\n";
        size_t want = 2000 + size_t(rng() % 6000);
        while (text.size() < want) {
            /* now and then a quoted field longer than a block */
            if (rng() % 40 == 0) text += "\"" + std::string(70 + rng() % 100, rng() % 2 ? 'z' : '\n') + "\"";
            text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        }
        if (round % 3 == 0) text += "\n";
        file("r.csv", text);
        int fd = ::open((dir / "r.csv").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<int64_t> targets;
        for (int64_t t = 0; t <= int64_t(text.size()) + 2; t += 1 + int64_t(rng() % 23)) targets.push_back(t);
        std::string err;
        zyn::CsvPlaces one;
        ASSERT_TRUE(zyn::csv_places(fd, 1, -1, targets, &one, &err, 1)) << err;
        for (int32_t ranges : {2, 3, 7, 16}) {
            SCOPED_TRACE("ranges " + std::to_string(ranges));
            zyn::CsvPlaces many;
            ASSERT_TRUE(zyn::csv_places(fd, 1, -1, targets, &many, &err, ranges)) << err;
            auto same = [](const zyn::CsvPlace &a, const zyn::CsvPlace &b) {
                return a.offset == b.offset && a.line == b.line && a.rows == b.rows;
            };
            EXPECT_TRUE(same(many.first, one.first));
            EXPECT_TRUE(same(many.end, one.end)) << many.end.offset << " " << many.end.line << " " << many.end.rows
                                                 << " / " << one.end.offset << " " << one.end.line << " " << one.end.rows;
            ASSERT_EQ(many.at.size(), one.at.size());
            for (size_t i = 0; i < targets.size(); ++i)
                EXPECT_TRUE(same(many.at[i], one.at[i])) << "target " << targets[i] << ": " << many.at[i].offset << " "
                                                         << many.at[i].line << " " << many.at[i].rows << " / "
                                                         << one.at[i].offset << " " << one.at[i].line << " "
                                                         << one.at[i].rows;
        }
        ::close(fd);
    }
}

TEST_F(CsvScanTest, FieldsOfGeneratedWideRows)
{
    std::mt19937 rng(777);
    const char alphabet[] = "abcdefgh 12\r,\"\n";
    for (int round = 0; round < 60; ++round) {
        int columns = 1 + int(rng() % 45);
        Rows expect;
        std::string text;
        for (int r = 0; r < 30; ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < columns; ++c) {
                if (c) text += ',';
                int len = rng() % 4 == 0 ? int(rng() % 41) : int(rng() % 4);
                bool quoted = rng() % 10 == 0;
                size_t letters = quoted ? sizeof alphabet - 1 : sizeof alphabet - 5;   /* plain: no CR , " LF */
                std::string v;
                for (int i = 0; i < len; ++i) v += alphabet[rng() % letters];
                if (columns == 1 && v.empty()) quoted = true;   /* an empty line is no row */
                if (quoted) {
                    text += '"';
                    for (char ch : v) {
                        if (ch == '"') text += '"';
                        text += ch;
                    }
                    text += '"';
                } else {
                    text += v;
                }
                row.push_back(v);
            }
            text += rng() % 2 ? "\n" : "\r\n";
            expect.push_back(row);
        }
        file("w.csv", text);
        std::string path = (dir / "w.csv").string();
        for (size_t buffer : {size_t(1 + rng() % 100), zyn::CsvScanner::DEFAULT_BUFFER})
            ASSERT_EQ(scan_file(path, buffer), expect) << "round " << round << ", buffer " << buffer;
    }
}

}  // namespace
