/*
** Writing data sets through the routine table: the CSV and schema texts, round trips
** of every RFC 4180 form and of numbers, commit and discard, a writer killed in the
** middle of a step, output options and layout mistakes.
*/
#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>

#include "dataset_fixture.h"
#include "zyn/dataset/csv/csv_commit.h"

namespace {

namespace fs = std::filesystem;

using dstest::OutVar;
using Val = dstest::OutVal;

// Stands for a missing numeric value: it is written as an empty field and reads back as NaN.
const double k_nan = std::numeric_limits<double>::quiet_NaN();

// Tests here go through begin for the layout, row for the values and zyn::end_step_datasets to
// commit or discard, then look at the files in the folder. Both helpers return a status, with 0
// for success.
class WriteTest : public dstest::DatasetTest {
protected:
    int32_t begin(const std::string &member, const std::vector<OutVar> &vars, const zyn::DatasetOptions &opt = {})
    {
        return begin_output({"T", member, "", false}, vars, opt);
    }
    int32_t row(const std::vector<Val> &vals) { return put_row(vals); }

    // Directory order is unspecified, hence the sort. Names that begin with a point are listed
    // too, so a leftover temporary file makes an exact comparison fail, and it sorts ahead of the
    // members.
    std::vector<std::string> folder_listing()
    {
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(WriteTest, WritesTheCsvAndItsSchema)
{
    ASSERT_EQ(begin("Out", {{"CUST", VAR_CHARACTER, 12, "Customer", "$12."}, {"N", VAR_NUMERIC, 8, "", ""},
                            {"RULEID", VAR_NUMERIC, 8, "Rule ID", ""}}),
              0);
    // These rows mix fields that need quotes, missing values, negative zero, the smallest
    // denormal, and blanks at both ends of a text.
    EXPECT_EQ(row({"plain", 3.0, 0.1}), 0);
    EXPECT_EQ(row({"a,b", -0.0, 1e21}), 0);
    EXPECT_EQ(row({"say \"hi\"", k_nan, 123456.789}), 0);
    EXPECT_EQ(row({"l1\nl2", 5e-324, k_nan}), 0);
    EXPECT_EQ(row({"  lead  ", 2.5, -7.0}), 0);
    EXPECT_EQ(row({"", 1.0 / 3, 1.0}), 0);
    int64_t n = 0;
    // Counts can be asked for while the data set is still being written, before anything is in
    // place.
    EXPECT_EQ(svc.ds_info(out, DS_INFO_OBS_COUNT, &n), 0);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(svc.ds_info(out, DS_INFO_VAR_COUNT, &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_FALSE(fs::exists(dir / "out.csv"));   /* nothing in place before the step ends */
    ASSERT_TRUE(zyn::end_step_datasets(true));
    // A comma, a quote or a line break puts a field in quotes, with inner quotes doubled. Leading
    // blanks are data and stay, while trailing blanks are cut, since they cannot be told from
    // padding. Missing numbers and blank texts both become empty fields.
    EXPECT_EQ(dstest::slurp(dir / "out.csv"),
              "CUST,N,RULEID\n"
              "plain,3,0.1\n"
              "\"a,b\",-0,1e+21\n"
              "\"say \"\"hi\"\"\",,123456.789\n"
              "\"l1\nl2\",5e-324,\n"
              "  lead,2.5,-7\n"
              ",0.3333333333333333,1\n");
    // Title and format are left out when empty, and the length is recorded for character variables
    // only, as maxLength.
    EXPECT_EQ(dstest::slurp(dir / "out.schema.json"),
              "{\n"
              " \"fields\": [\n"
              "  {\n"
              "   \"name\": \"CUST\",\n"
              "   \"type\": \"string\",\n"
              "   \"title\": \"Customer\",\n"
              "   \"format\": \"$12.\",\n"
              "   \"constraints\": {\n"
              "    \"maxLength\": 12\n"
              "   }\n"
              "  },\n"
              "  {\n"
              "   \"name\": \"N\",\n"
              "   \"type\": \"number\"\n"
              "  },\n"
              "  {\n"
              "   \"name\": \"RULEID\",\n"
              "   \"type\": \"number\",\n"
              "   \"title\": \"Rule ID\"\n"
              "  }\n"
              " ]\n"
              "}\n");
    EXPECT_EQ(folder_listing(), (std::vector<std::string>{"out.csv", "out.schema.json"}));
}

/* A name that is not UTF-8 text is written to the schema with U+FFFD for its odd
   bytes (JSON cannot hold them); the member still reads back under its header's name. */
TEST_F(WriteTest, NameThatIsNotUtf8ReadsBack)
{
    // The escape ends before the x, which is no hexadecimal digit, so the name is two bytes. 0x95
    // is a UTF-8 continuation byte and cannot start a character.
    ASSERT_EQ(begin("u", {{"\x95x", VAR_CHARACTER, 2, "", ""}}), 0);
    ASSERT_EQ(row({"ab"}), 0);
    ASSERT_TRUE(zyn::end_step_datasets(true));
    host_ds *ds = open("u");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(dstest::name_of(info(ds, 1)), "\x95x");
    EXPECT_EQ(read_all(ds, {{1, BIND_TEXT, 2}}), (std::vector<std::vector<std::string>>{{"ab"}}));
}

/* Random character values made of the bytes that need quoting, and random doubles
   including extremes and missing values, read back exactly. */
TEST_F(WriteTest, RoundTripsEveryFormAndEveryNumber)
{
    std::mt19937_64 rng(7);
    // Joined at random, the pieces give quotes next to commas, bare carriage returns and line
    // breaks at either end of a field. These are the places where a CSV reader can lose its state.
    const std::string pieces[] = {",", "\"", "\n", "\r\n", "\r", " ", "x", "\xC3\xA9", "\"\"", ",\""};
    for (int variant = 0; variant < 3; ++variant) {
        /* variant 1: one character variable (empty rows must stay rows); 2: no rows */
        std::vector<OutVar> vars = {{"S", VAR_CHARACTER, 16, "", ""}, {"X", VAR_NUMERIC, 8, "", ""}};
        if (variant == 1) vars.resize(1);
        int rows = variant == 2 ? 0 : 400;
        ASSERT_EQ(begin("rt", vars), 0);
        std::vector<std::vector<std::string>> expect;
        for (int r = 0; r < rows; ++r) {
            std::string s;
            int parts = int(rng() % 6);
            for (int k = 0; k < parts; ++k) s += pieces[rng() % std::size(pieces)];
            // The cut at the variable's 16 bytes can split the two-byte character, so values that
            // are not valid UTF-8 make the round trip as well.
            s = s.substr(0, 16);
            while (!s.empty() && s.back() == ' ') s.pop_back();
            double x;
            switch (rng() % 6) {
            case 0: x = k_nan; break;
            case 1: x = double(int64_t(rng() % 2000000) - 1000000); break;
            case 2:
                // The shift leaves 53 random bits, the full precision of a double, and ldexp
                // spreads them over exponents from -1000 to 999. The largest overflow to infinity,
                // which the writer refuses, so they are replaced.
                x = std::ldexp(double(rng() >> 11), int(rng() % 2000) - 1000);
                if (!std::isfinite(x)) x = -1.5;
                break;
            // A factor of 0 gives negative zero, which %.17g below prints as -0, so a lost sign
            // would be noticed.
            case 3: x = -std::numeric_limits<double>::denorm_min() * double(rng() % 1000); break;
            case 4: x = std::numeric_limits<double>::max(); break;
            default: {
                uint64_t bits = rng();
                std::memcpy(&x, &bits, 8);
                if (!std::isfinite(x)) x = 0.5;
            }
            }
            std::vector<Val> vals = {Val(s), Val(x)};
            // With a single variable this drops the number, just as the expected row and the binds
            // are cut down to the number of variables.
            vals.resize(vars.size(), Val(0.0));
            ASSERT_EQ(row(vals), 0);
            // Character values come back at full width, padded with blanks, so the expected text
            // is padded the same way.
            std::string padded = s + std::string(16 - s.size(), ' ');
            char t[40];
            // Seventeen significant digits tell any two different doubles apart, so equal texts
            // mean that the number came back exactly.
            std::snprintf(t, sizeof t, "%.17g", x);
            std::vector<std::string> e = {padded, std::isnan(x) ? "NaN" : t};
            e.resize(vars.size());
            expect.push_back(e);
        }
        ASSERT_TRUE(zyn::end_step_datasets(true));
        host_ds *ds = open("rt");
        // Type and length have to survive even without rows (variant 2), when there are no values
        // to infer them from.
        EXPECT_EQ(info(ds, 1).type, VAR_CHARACTER);
        EXPECT_EQ(info(ds, 1).length, 16);
        if (vars.size() > 1) {
            EXPECT_EQ(info(ds, 2).type, VAR_NUMERIC);
        }
        std::vector<dstest::Bind> binds = {{1, BIND_INTERNAL, 16}, {2, BIND_INTERNAL, 8}};
        binds.resize(vars.size());
        int64_t n = -1;
        EXPECT_EQ(svc.ds_info(ds, DS_INFO_OBS_COUNT, &n), 0);
        EXPECT_EQ(n, rows);
        EXPECT_EQ(read_all(ds, binds), expect) << "variant " << variant;
        // Ends the step that read the member, before the next variant writes the same name again.
        zyn::end_step_datasets(true);
    }
}

TEST_F(WriteTest, DiscardKeepsTheOldDataSet)
{
    file("keep.csv", "A\nold\n");
    file("keep.schema.json", "{\"fields\":[{\"name\":\"A\"}]}");
    ASSERT_EQ(begin("KEEP", {{"A", VAR_CHARACTER, 3, "", ""}}), 0);
    EXPECT_EQ(row({"new"}), 0);
    // Passing false discards the step's output. The row was accepted, yet both old files must keep
    // their bytes, and the listing shows that no temporary file stays behind.
    zyn::end_step_datasets(false);
    EXPECT_EQ(dstest::slurp(dir / "keep.csv"), "A\nold\n");
    EXPECT_EQ(dstest::slurp(dir / "keep.schema.json"), "{\"fields\":[{\"name\":\"A\"}]}");
    EXPECT_EQ(folder_listing(), (std::vector<std::string>{"keep.csv", "keep.schema.json"}));
}

TEST_F(WriteTest, ReplacesTheMemberUnderItsOwnSpelling)
{
    // Members are found without regard to case, so the output named old replaces Old.CSV and keeps
    // that spelling. There was no schema file to take a spelling from, so the new one uses the
    // lower-case member name.
    file("Old.CSV", "A\nold\n");
    ASSERT_EQ(begin("old", {{"A", VAR_CHARACTER, 3, "", ""}}), 0);
    EXPECT_EQ(row({"new"}), 0);
    ASSERT_TRUE(zyn::end_step_datasets(true));
    EXPECT_EQ(dstest::slurp(dir / "Old.CSV"), "A\nnew\n");
    EXPECT_EQ(folder_listing(), (std::vector<std::string>{"Old.CSV", "old.schema.json"}));
}

TEST_F(WriteTest, StepWithoutLayoutLeavesTheOldDataSet)
{
    file("o.csv", "A\nold\n");
    std::string err;
    // The output is opened but never given variables. Committing such a step succeeds and must not
    // replace the member with an empty one.
    ASSERT_NE(zyn::open_output({"T", "o", "", false}, {}, &err), nullptr) << err;
    EXPECT_TRUE(zyn::end_step_datasets(true));
    EXPECT_EQ(dstest::slurp(dir / "o.csv"), "A\nold\n");
}

/* A writer that dies mid-step, by _exit or by SIGKILL, with rows already flushed to its
   temporary file: the old member stays whole and nothing else takes its name. The
   temporary carries the writer's process, and the next writer of the member removes it
   once that process is gone, but not the temporaries of live processes, of other
   machines or of other members. */
TEST_F(WriteTest, KilledWriterLeavesTheOldDataSetIntact)
{
    const std::string old_csv = "ID,V\nkeep,1\n";
    const std::string old_schema = "{\"fields\":[{\"name\":\"ID\",\"constraints\":{\"maxLength\":4}},{\"name\":\"V\",\"type\":\"number\"}]}";
    // Round 0 lets the child end itself with _exit, and round 1 kills it from outside. The files
    // are written anew for both rounds.
    for (int how = 0; how < 2; ++how) {
        file("big.csv", old_csv);
        file("big.schema.json", old_schema);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves through _exit, which skips destructors and exit handlers. Nothing
            // gets a chance to tidy up the temporary file, and the test framework does not finish
            // twice.
            if (begin("big", {{"ID", VAR_CHARACTER, 4, "", ""}, {"V", VAR_NUMERIC, 8, "", ""}}) != 0) ::_exit(2);
            // The loop has no end of its own: in round 1 the child writes until the signal stops
            // it.
            for (int64_t i = 0;; ++i) {
                if (row({"gone", double(i)}) != 0) ::_exit(3);
                if (how == 0 && i == 300000) ::_exit(0);   /* well past the first flush */
            }
        }
        // Temporary names begin with a point, the file's name and the writer's process id, so this
        // prefix picks out the child's file.
        const std::string mine = ".big.csv." + std::to_string(pid) + "@";
        if (how == 1) {
            /* wait until the child has flushed into its temporary file, then kill it */
            for (int tries = 0; tries < 2000; ++tries) {
                bool flushed = false;
                for (auto &e : fs::directory_iterator(dir))
                    if (e.path().filename().string().rfind(mine, 0) == 0 && fs::file_size(e.path()) > 0)
                        flushed = true;
                if (flushed) break;
                ::usleep(5000);
            }
            ::kill(pid, SIGKILL);
        }
        int wst = 0;
        // Waiting also reaps the child. Until then its process id still exists, and the cleanup
        // tested below depends on that process being gone.
        ASSERT_EQ(::waitpid(pid, &wst, 0), pid);
        if (how == 0) {
            EXPECT_TRUE(WIFEXITED(wst) && WEXITSTATUS(wst) == 0);
        } else {
            EXPECT_TRUE(WIFSIGNALED(wst));
        }
        EXPECT_EQ(dstest::slurp(dir / "big.csv"), old_csv);
        EXPECT_EQ(dstest::slurp(dir / "big.schema.json"), old_schema);
        // The leftover temporary must not disturb a reader: the old rows are still found under the
        // member's name.
        host_ds *ds = open("big");
        EXPECT_EQ(read_all(ds, {{1, BIND_TEXT, 4}, {2, BIND_INTERNAL, 8}}),
                  (std::vector<std::vector<std::string>>{{"keep", "1"}}));
        zyn::end_step_datasets(false);

        /* the child's temporary: `.big.csv.<pid>@<host>.XXXXXX` */
        std::vector<std::string> left = folder_listing();
        // The two old files and one temporary are expected. The point sorts before letters, so the
        // temporary comes first.
        ASSERT_EQ(left.size(), 3u);
        const std::string stale = left[0];
        ASSERT_EQ(stale.rfind(mine, 0), 0u) << stale;
        // The host is what remains between the prefix and the last seven characters, the point and
        // six random ones.
        const std::string host = stale.substr(mine.size(), stale.size() - mine.size() - 7);
        const std::string kept[] = {
            ".big.csv." + std::to_string(::getppid()) + "@" + host + ".aaaaaa",    /* a live process */
            ".BIG.schema.json." + std::to_string(::getpid()) + "@" + host + ".bbbbbb",
            ".big.csv." + std::to_string(pid) + "@elsewhere.cccccc",              /* another machine */
            ".bigger.csv." + std::to_string(pid) + "@" + host + ".dddddd",         /* another member */
        };
        // The spelling differs from the member's and it is the schema's temporary, not that of the
        // rows, but the writer is the dead child. It must go too, so names are matched without
        // regard to case.
        const std::string gone = ".Big.Schema.json." + std::to_string(pid) + "@" + host + ".eeeeee";
        for (const std::string &n : kept) file(n, "x");
        file(gone, "x");
        std::string err;
        // Stale files are removed as soon as the member is opened for output, before any layout is
        // given.
        ASSERT_NE(zyn::open_output({"T", "big", "", false}, {}, &err), nullptr) << err;
        std::vector<std::string> now = folder_listing();
        EXPECT_EQ(std::count(now.begin(), now.end(), stale), 0);
        EXPECT_EQ(std::count(now.begin(), now.end(), gone), 0);
        for (const std::string &n : kept) EXPECT_EQ(std::count(now.begin(), now.end(), n), 1) << n;
        zyn::end_step_datasets(false);
        // Removes the planted files so that the next round again finds exactly three names.
        for (const std::string &n : kept) fs::remove(dir / n);
    }
}

/* A writer killed just before each sync and rename of its commit (COMMITKILL=K): the
   next open finds the member all old or all new, never the new schema over the old
   rows; from the moment the journal is in place it is new. Nothing is left behind once
   the member is opened for output again. */
TEST_F(WriteTest, WriterKilledAtEveryStepOfTheCommit)
{
    // The new row is expected as "new" and a blank because the bound text is four characters wide.
    const std::string old_csv = "ID,V\nkeep,1\n";
    const std::vector<std::vector<std::string>> old_rows = {{"keep", "1"}}, new_rows = {{"new ", "2"}};
    // The first round replaces an existing member, the second creates one where none was. The
    // steps run to one past the last, where no kill happens and the commit completes, as a check
    // on the test itself.
    for (int first = 0; first < 2; ++first)
        for (int k = zyn::STEP_SYNC_CSV; k <= zyn::STEP_REMOVE_JOURNAL + 1; ++k) {
            SCOPED_TRACE((first ? "first commit, step " : "step ") + std::to_string(k));
            fs::remove(dir / "big.csv");
            fs::remove(dir / "big.schema.json");
            if (!first) {
                file("big.csv", old_csv);
                file("big.schema.json", "{\"fields\":[{\"name\":\"ID\"},{\"name\":\"V\",\"type\":\"number\"}]}");
            }
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // Set after the fork, in the child, whose commit is the one to be killed.
                zyn::set_setting("COMMITKILL", std::to_string(k));
                /* another layout: the new schema over the old rows would be refused */
                if (begin("big", {{"ID", VAR_CHARACTER, 4, "", ""}, {"W", VAR_NUMERIC, 8, "", ""}}) != 0) ::_exit(2);
                if (row({"new", 2.0}) != 0) ::_exit(3);
                ::_exit(zyn::end_step_datasets(true) ? 0 : 4);
            }
            int wst = 0;
            ASSERT_EQ(::waitpid(pid, &wst, 0), pid);
            bool killed = k <= zyn::STEP_REMOVE_JOURNAL;
            ASSERT_EQ(WIFSIGNALED(wst), killed) << wst;
            // The kill comes just before step k. At STEP_RENAME_JOURNAL itself the journal is
            // therefore not yet in place and the old state must hold; from the next step on, the
            // new one.
            bool made = k > zyn::STEP_RENAME_JOURNAL;
            if (!made && first) {
                // Without an old member and without a journal there is nothing to recover, so the
                // open must say that the data set does not exist.
                EXPECT_EQ(open_error("big"), "Data set T.BIG does not exist (no big.csv in " + dir.string() + ").");
            } else {
                host_ds *ds = open("big");
                ASSERT_NE(ds, nullptr);
                attr_rec second = info(ds, 2);
                // The name of the second variable tells which layout was opened: V is old and W is
                // new. The name comes with a length, which is used here instead of relying on a
                // terminator.
                EXPECT_EQ(std::string(second.name, size_t(second.name_len)), made ? "W" : "V");
                EXPECT_EQ(read_all(ds, {{1, BIND_TEXT, 4}, {2, BIND_INTERNAL, 8}}), made ? new_rows : old_rows);
            }
            zyn::end_step_datasets(false);
            std::string err;
            // Opening for output clears away what the killed commit left. Ending the step with
            // false, and without a layout, then leaves the member as it was.
            ASSERT_NE(zyn::open_output({"T", "big", "", false}, {}, &err), nullptr) << err;
            zyn::end_step_datasets(false);
            std::vector<std::string> clean = {"big.csv", "big.schema.json"};
            if (!made && first) clean.clear();
            EXPECT_EQ(folder_listing(), clean);
        }
}

/* OUT= that names a folder, a device or a FIFO is refused when it is opened: nothing is
   written or renamed over it, and the schema beside it is untouched. */
TEST_F(WriteTest, OutputThatIsNoFileIsRefused)
{
    fs::create_directory(dir / "d.csv");
    file("d.schema.json", "{}");
    // Opening a FIFO for writing normally waits for a reader. There is none here, so a refusal
    // that came only after such an open would hang the test.
    ASSERT_EQ(::mkfifo((dir / "f.csv").c_str(), 0600), 0);
    // Here the folder stands in the schema's place and there is no s.csv, so the schema's path has
    // to be examined as well.
    fs::create_directory(dir / "s.schema.json");
    struct Case {
        zyn::DatasetName name;
        std::string message;
    } cases[] = {
        {{"T", "d", "", false}, "Data set T.D (d.csv): " + (dir / "d.csv").string() + " is a folder, not a file"},
        {{"T", "f", "", false}, "Data set T.F (f.csv): " + (dir / "f.csv").string() + " is a FIFO, not a file"},
        {{"T", "s", "", false}, "Data set T.S (s.csv): " + (dir / "s.schema.json").string() + " is a folder"},
        {{"", "", "/dev/null", true}, "Data set '/dev/null': /dev/null is a character device, not a file"},
        {{"", "", "/", true}, "Data set '/': / is a folder, not a file"},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(zyn::open_output(c.name, {}, &err), nullptr) << c.message;
        // The expected text is compared as a prefix, which leaves the message free to go on after
        // it.
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    }
    zyn::end_step_datasets(false);
    EXPECT_TRUE(fs::is_directory(dir / "d.csv"));
    EXPECT_EQ(dstest::slurp(dir / "d.schema.json"), "{}");
    EXPECT_TRUE(fs::is_fifo(dir / "f.csv"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // For the path / the schema's name would be /.schema.json, so this looks for one created by
    // mistake.
    EXPECT_FALSE(fs::exists("/.schema.json"));
}

TEST_F(WriteTest, OutputOptions)
{
    std::vector<OutVar> vars = {{"A", VAR_CHARACTER, 1, "", ""}, {"B", VAR_NUMERIC, 8, "", ""}, {"C", VAR_NUMERIC, 8, "", ""}};
    // The last two members of the options are the KEEP= and DROP= lists. Their names match in any
    // case, and KEEP= selects without reordering: c, A still gives the columns A,C. Rows are put
    // with all three values either way.
    ASSERT_EQ(begin("k", vars, {std::nullopt, std::nullopt, {"c", "A"}, {}}), 0);
    EXPECT_EQ(row({"x", 1.0, 2.0}), 0);
    ASSERT_TRUE(zyn::end_step_datasets(true));
    EXPECT_EQ(dstest::slurp(dir / "k.csv"), "A,C\nx,2\n");
    ASSERT_EQ(begin("d", vars, {std::nullopt, std::nullopt, {}, {"b"}}), 0);
    EXPECT_EQ(row({"y", 1.0, 2.0}), 0);
    ASSERT_TRUE(zyn::end_step_datasets(true));
    EXPECT_EQ(dstest::slurp(dir / "d.csv"), "A,C\ny,2\n");
    // An unknown name in DROP= is found once the layout is known, so it comes back as a status
    // from begin. OBS= makes no sense for output whatever the layout, so it is refused already by
    // open_output.
    int32_t st = begin("e", vars, {std::nullopt, std::nullopt, {}, {"Z"}});
    EXPECT_EQ(zyn::status_text(st), "Variable Z named in DROP= is not written to data set T.E.");
    std::string err;
    EXPECT_EQ(zyn::open_output({"T", "o", "", false}, {5, std::nullopt, {}, {}}, &err), nullptr);
    EXPECT_EQ(err, "OBS= and FIRSTOBS= apply only to data sets that are read, not to T.O.");
}

/* rec_put_rows writes the bytes that rec_put and write give row by row, whatever the
   layout around the numeric variable that varies and whatever KEEP= leaves of it. */
TEST_F(WriteTest, RowsAtOnceAreTheRowsOneByOne)
{
    struct Case {
        std::vector<OutVar> vars;
        std::vector<Val> fixed;        /* the value of the varying variable is ignored */
        // An index into vars that counts from 0, as rec_put_rows takes it, unlike the variable
        // numbers used for reading, which start at 1.
        int32_t varying;
        zyn::DatasetOptions opt;
    };
    std::vector<double> numbers = {1, 10, 100, 1e6, -5, 0, -0.0, 0.5, k_nan, 1e21, 123456789012345, 7};
    // Many rows of values that come back, whole and not, negative, 0 among them.
    for (int i = 0; i < 20000; ++i) numbers.push_back(double((i * 7919) % 9000) * (i % 5 == 0 ? -1 : 1) + (i % 3 == 0 ? 0.25 : 0));
    // The varying number stands last, in the middle, first and alone. In the last case KEEP= drops
    // it, and a row must still be written for each number.
    const std::vector<Case> cases = {
        {{{"CUST", VAR_CHARACTER, 8, "", ""}, {"RULEID", VAR_NUMERIC, 8, "", ""}}, {"a,\"b\"", 0.0}, 1, {}},
        {{{"N", VAR_NUMERIC, 8, "", ""}, {"R", VAR_NUMERIC, 8, "", ""}, {"C", VAR_CHARACTER, 3, "", ""}},
         {2.5, 0.0, "x y"}, 1, {}},
        {{{"R", VAR_NUMERIC, 8, "", ""}, {"C", VAR_CHARACTER, 3, "", ""}}, {0.0, "   "}, 0, {}},
        {{{"R", VAR_NUMERIC, 8, "", ""}}, {0.0}, 0, {}},
        {{{"A", VAR_CHARACTER, 2, "", ""}, {"R", VAR_NUMERIC, 8, "", ""}}, {"q", 0.0}, 1,
         {std::nullopt, std::nullopt, {"A"}, {}}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const Case &k = cases[c];
        ASSERT_EQ(begin("one", k.vars, k.opt), 0);
        for (double d : numbers) {
            std::vector<Val> v = k.fixed;
            v[size_t(k.varying)] = Val(d);
            ASSERT_EQ(row(v), 0);
        }
        ASSERT_TRUE(zyn::end_step_datasets(true));
        ASSERT_EQ(begin("many", k.vars, k.opt), 0);
        std::vector<Val> v = k.fixed;
        v[size_t(k.varying)] = Val(-1.0);   /* not read */
        // Fills the bound buffers directly, without a row being put: rec_put_rows takes the values
        // that stay the same from there.
        for (size_t i = 0; i < v.size(); ++i)
            if (k.vars[i].type == VAR_NUMERIC) std::memcpy(bufs[i].data(), &v[i].number, 8);
            else bufs[i].replace(0, v[i].text.size(), v[i].text);
        int32_t written = -1;
        // Splitting the numbers over two calls shows that a later call carries on after the
        // earlier rows, and that the count is for one call, not a running total.
        EXPECT_EQ(svc.rec_put_rows(os, &blk, k.varying, numbers.data(), 5, &written), 0);
        EXPECT_EQ(written, 5);
        EXPECT_EQ(svc.rec_put_rows(os, &blk, k.varying, numbers.data() + 5, int32_t(numbers.size()) - 5, &written), 0);
        EXPECT_EQ(written, int32_t(numbers.size()) - 5);
        // Zero rows with a null pointer is a valid call and must add nothing to the file.
        EXPECT_EQ(svc.rec_put_rows(os, &blk, k.varying, nullptr, 0, &written), 0);
        ASSERT_TRUE(zyn::end_step_datasets(true));
        EXPECT_EQ(dstest::slurp(dir / "many.csv"), dstest::slurp(dir / "one.csv")) << "case " << c;
        EXPECT_EQ(dstest::slurp(dir / "many.schema.json"), dstest::slurp(dir / "one.schema.json")) << "case " << c;
    }
}

TEST_F(WriteTest, RowsAtOnceStopAtTheFirstRefusedRow)
{
    ASSERT_EQ(begin("s", {{"C", VAR_CHARACTER, 1, "", ""}, {"R", VAR_NUMERIC, 8, "", ""}}), 0);
    bufs[0] = "z";
    const double inf = std::numeric_limits<double>::infinity();
    // The infinite value stands third, so two rows go out before it and the 4 behind it is not
    // tried.
    const double numbers[] = {1, 2, inf, 4};
    int32_t written = -1;
    int32_t st = svc.rec_put_rows(os, &blk, 1, numbers, 4, &written);
    EXPECT_EQ(zyn::status_text(st), "Data set T.S (s.csv): numeric variable R has an infinite value, which the "
                                    "data set cannot hold; the row is not written.");
    EXPECT_EQ(written, 2);
    // The data set keeps the status of the refusal as well as returning it.
    EXPECT_EQ(out->status, st);
    // A call refused for its arguments also sets the count, to 0, so the 2 from the call before
    // does not linger.
    EXPECT_TRUE(host_failed(svc.rec_put_rows(os, &blk, 0, numbers, 1, &written)));   /* C is not numeric */
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(host_failed(svc.rec_put_rows(os, &blk, 2, numbers, 1, &written)));   /* no third variable */
    EXPECT_TRUE(host_failed(svc.rec_put_rows(os, &blk, 1, numbers, -1, &written)));
    EXPECT_TRUE(host_failed(svc.rec_put_rows(os, &blk, 1, numbers, 1, nullptr)));
    // An access block that was not set up for this data set is refused.
    ds_access other{};
    EXPECT_TRUE(host_failed(svc.rec_put_rows(os, &other, 1, numbers, 1, &written)));
    // The refusals do not spoil the output: the 4 that was skipped can still be written, and the
    // commit holds exactly the three accepted rows.
    EXPECT_EQ(svc.rec_put_rows(os, &blk, 1, numbers + 3, 1, &written), 0);
    ASSERT_TRUE(zyn::end_step_datasets(true));
    EXPECT_EQ(dstest::slurp(dir / "s.csv"), "C,R\nz,1\nz,2\nz,4\n");
}

TEST_F(WriteTest, LayoutMistakesAreStatuses)
{
    std::string err;
    // Calls the routines one at a time instead of through begin, so that mistakes can be made
    // between the steps: open, create, add variables, finish, put, write.
    out = zyn::open_output({"T", "m", "", false}, {}, &err);
    ASSERT_NE(out, nullptr) << err;
    ds_access b{};
    b.ds = out;
    int32_t first = out->write(&b);
    EXPECT_TRUE(host_failed(first));                          /* no layout yet */
    EXPECT_EQ(out->status, first);
    ASSERT_EQ(svc.out_create(out, 2, 0, &os), 0);
    EXPECT_NE(svc.out_create(out, 2, 0, &os), 0);             /* one layout per data set */
    host_recset *rs;
    EXPECT_NE(svc.rec_create(out, 1, &rs), 0);                /* not for reading */
    EXPECT_TRUE(host_failed(out->read_next(&b)));
    EXPECT_NE(svc.rec_put(os, 0), 0);                         /* not finished */
    // Both variables are bound to this one double, which is why the row at the end reads 1,1.
    double d = 0;
    attr_rec a;
    svc.var_attr_init(&a);
    a.type = VAR_NUMERIC;
    a.name = "X";
    a.name_len = 1;
    EXPECT_EQ(svc.out_add_var(os, &a, 0, &d, 8, 0, 0), 0);
    int32_t num = 0;
    EXPECT_EQ(svc.ds_find_var(out, "x", 1, &num, 0), 0);      /* the layout so far, by name */
    EXPECT_EQ(num, 1);
    EXPECT_NE(svc.ds_find_var(out, "Y", 1, &num, 0), 0);
    // Differs from X only in case and so counts as the same name. The message shows the spelling
    // that was passed.
    a.name = "x";
    int32_t st = svc.out_add_var(os, &a, 0, &d, 8, 0, 0);
    EXPECT_EQ(zyn::status_text(st), "Variable x is already in data set T.M.");
    a.type = 3;
    a.name = "Y";
    EXPECT_NE(svc.out_add_var(os, &a, 0, &d, 8, 0, 0), 0);
    a.type = VAR_NUMERIC;
    a.name_len = 0;
    EXPECT_NE(svc.out_add_var(os, &a, 0, &d, 8, 0, 0), 0);
    a.name_len = 1;
    // The three additions refused before this one must not have used up the second of the two
    // places.
    EXPECT_EQ(svc.out_add_var(os, &a, 0, &d, 8, 0, 0), 0);
    EXPECT_EQ(svc.ds_find_var(out, "y", 1, &num, 0), 0);      /* added after the first lookup */
    EXPECT_EQ(num, 2);
    a.name = "Z";
    EXPECT_NE(svc.out_add_var(os, &a, 0, &d, 8, 0, 0), 0);    /* made for two */
    ASSERT_EQ(svc.out_finish(os), 0);
    d = std::numeric_limits<double>::infinity();
    // rec_put accepts the infinite value, and the refusal comes from write. The later row with 1
    // shows that a refused row leaves nothing behind and that writing can go on.
    EXPECT_EQ(svc.rec_put(os, 0), 0);
    int32_t st_inf = out->write(&b);
    EXPECT_EQ(zyn::status_text(st_inf), "Data set T.M (m.csv): numeric variable X has an infinite value, which the "
                                        "data set cannot hold; the row is not written.");
    d = 1;
    EXPECT_EQ(svc.rec_put(os, 0), 0);
    EXPECT_EQ(out->write(&b), 0);
    ASSERT_TRUE(zyn::end_step_datasets(true));
    EXPECT_EQ(dstest::slurp(dir / "m.csv"), "X,Y\n1,1\n");
}

TEST_F(WriteTest, FolderGoneBeforeTheLayoutIsFinished)
{
    fs::path sub = dir / "sub";
    fs::create_directory(sub);
    zyn::assign_library("SUB", sub.string());
    std::string err;
    out = zyn::open_output({"SUB", "x", "", false}, {}, &err);
    ASSERT_NE(out, nullptr) << err;
    ASSERT_EQ(svc.out_create(out, 1, 0, &os), 0);
    double d = 0;
    attr_rec a;
    svc.var_attr_init(&a);
    a.type = VAR_NUMERIC;
    a.name = "X";
    a.name_len = 1;
    ASSERT_EQ(svc.out_add_var(os, &a, 0, &d, 8, 0, 0), 0);
    // fs::remove deletes a folder only when it is empty and throws otherwise, so this line also
    // shows that nothing has been created in the folder before out_finish.
    fs::remove(sub);
    // The folder was there when the output was opened, so its loss must come back from out_finish
    // as a status that names the folder and the data set.
    int32_t st = svc.out_finish(os);
    EXPECT_TRUE(host_failed(st));
    EXPECT_EQ(zyn::status_text(st), "The folder " + sub.string() + " of data set SUB.X does not exist.");
}

}  // namespace
