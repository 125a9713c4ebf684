/*
** The commit journal of a CSV member when others share its folder: a journal that is not
** one of ours (another user's, one naming files outside the member, one naming no live
** or dead writer, a link) is left alone with a warning and renames nothing, and a
** reader never pairs the schema of one commit with the CSV of another.
*/
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "dataset_fixture.h"
#include "zyn/dataset/csv/csv_commit.h"
#include "zyn/dataset/csv/csv_temp.h"

namespace {

namespace fs = std::filesystem;
using dstest::name_of;

class CommitTrustTest : public dstest::DatasetTest {
protected:
    void SetUp() override
    {
        DatasetTest::SetUp();
        zyn::set_log_sink(&log);
    }
    void TearDown() override
    {
        zyn::set_log_sink(nullptr);
        DatasetTest::TearDown();
    }

    /* The folder of a victim: its member recs and other files a planted journal aims at. */
    void victim_files()
    {
        file("recs.csv", "id\nold\n");
        file("recs.schema.json", R"({"fields":[{"name":"id","constraints":{"maxLength":3}}]})");
        file("trans.csv", "cust,item\nc1,a\n");
        file("precious.csv", "precious\n");
        file("assoc.csv", "assoc\n");
    }
    std::map<std::string, std::string> contents()
    {
        std::map<std::string, std::string> m;
        for (auto &e : fs::directory_iterator(dir)) m[e.path().filename().string()] = dstest::slurp(e.path());
        return m;
    }
    static std::string journal_text(const std::string &owner, const std::string &schema_temp,
                                    const std::string &schema, const std::string &csv_temp, const std::string &csv)
    {
        return "zyn commit journal 1\n" + owner + "\n" + schema_temp + "\n" + schema + "\n" + csv_temp + "\n" + csv + "\n";
    }
    /* A dead process of this machine: a child that has been reaped. */
    static pid_t dead_pid()
    {
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    }
    /* The journal's warning, once. */
    void expect_ignored(const std::string &why)
    {
        const std::string line = "WARNING: The commit journal " + (dir / ".recs.csv.commit").string() +
                                 " was ignored: " + why + ".";
        EXPECT_NE(log.str().find(line), std::string::npos) << log.str();
        log.str("");
    }

    std::ostringstream log;
};

/* Journals of the user running zyn that name anything but the member's own files and
   their temporaries of the writer they name: nothing is renamed, the journal stays. */
TEST_F(CommitTrustTest, JournalNamingOtherFilesIsIgnored)
{
    const std::string me = std::to_string(dead_pid()) + "@" + zyn::temp_host_tag();
    const std::string ok_schema = ".recs.schema.json." + me + ".abcdef", ok_csv = ".recs.csv." + me + ".abcdef";
    struct Case {
        std::string journal, why;
    } cases[] = {
        /* what was planted in a shared folder: another member's files renamed over the victim's */
        {journal_text(me, "precious.csv", "trans.csv", "assoc.csv", "recs.csv"),
         "it names files that are not this data set's own"},
        {journal_text(me, ok_schema, "recs.schema.json", "../recs.csv", "recs.csv"),
         "it names files that are not this data set's own"},
        {journal_text(me, ok_schema, "trans.schema.json", ok_csv, "recs.csv"),
         "it names files that are not this data set's own"},
        {journal_text(me, ok_schema, "recs.schema.json", ok_csv, "trans.csv"),
         "it names files that are not this data set's own"},
        {journal_text(me, ".recs.schema.json.1@elsewhere.abcdef", "recs.schema.json", ok_csv, "recs.csv"),
         "it names files that are not this data set's own"},
        {journal_text(me, ok_schema, "recs.schema.json", ".recs.csv." + me + ".abc/ef", "recs.csv"),
         "it names files that are not this data set's own"},
        /* pid 0 and numbers past a pid name process groups or nothing: not waited for, not trusted */
        {journal_text("0@" + zyn::temp_host_tag(), ".recs.schema.json.0@" + zyn::temp_host_tag() + ".abcdef",
                      "recs.schema.json", ".recs.csv.0@" + zyn::temp_host_tag() + ".abcdef", "recs.csv"),
         "it names no writing process"},
        {journal_text("4294967295@x", ".recs.schema.json.4294967295@x.abcdef", "recs.schema.json",
                      ".recs.csv.4294967295@x.abcdef", "recs.csv"),
         "it names no writing process"},
        {"zyn commit journal 1\n" + me + "\n", "it is not whole"},
        {"precious.csv\ntrans.csv\n", "it is not a commit journal"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.journal);
        victim_files();
        file(ok_schema, "{\"fields\":[{\"name\":\"new\"}]}");
        file(ok_csv, "new\nnew\n");
        file(".recs.csv.commit", c.journal);
        auto before = contents();
        host_ds *ds = open("recs");
        ASSERT_NE(ds, nullptr);
        EXPECT_EQ(name_of(info(ds, 1)), "id");
        zyn::end_step_datasets(false);
        EXPECT_EQ(contents(), before);
        expect_ignored(c.why);
        fs::remove(dir / ".recs.csv.commit");
        fs::remove(dir / ok_schema);
        fs::remove(dir / ok_csv);
    }
}

/* A journal whose names are right but that another user made, or whose temporary
   another user made, or that is a link to a right journal: the same. The journal of a
   writer of another machine is completed at once: nothing there can tell whether that
   writer lives, and its temporaries were whole before its journal was. */
TEST_F(CommitTrustTest, JournalOfAnotherUserIsIgnored)
{
    const std::string me = std::to_string(dead_pid()) + "@" + zyn::temp_host_tag();
    const std::string schema_temp = ".recs.schema.json." + me + ".abcdef", csv_temp = ".recs.csv." + me + ".abcdef";
    const std::string good = journal_text(me, schema_temp, "recs.schema.json", csv_temp, "recs.csv");
    const struct passwd *nobody = ::getpwnam("nobody");
    const bool can_chown = ::geteuid() == 0 && nobody != nullptr;
    enum Plant { journal_of_other, temp_of_other, journal_link };
    for (Plant how : {journal_of_other, temp_of_other, journal_link}) {
        SCOPED_TRACE(int(how));
        if (how != journal_link && !can_chown) continue;
        victim_files();
        file(schema_temp, "{\"fields\":[{\"name\":\"new\"}]}");
        file(csv_temp, "new\nnew\n");
        if (how == journal_link) {
            file("elsewhere", good);
            fs::create_symlink(dir / "elsewhere", dir / ".recs.csv.commit");
        } else {
            file(".recs.csv.commit", good);
            const fs::path planted = dir / (how == journal_of_other ? ".recs.csv.commit" : csv_temp);
            ASSERT_EQ(::chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        auto before = contents();
        host_ds *ds = open("recs");
        ASSERT_NE(ds, nullptr);
        EXPECT_EQ(name_of(info(ds, 1)), "id");
        zyn::end_step_datasets(false);
        EXPECT_EQ(contents(), before);
        expect_ignored(how == journal_of_other ? "it belongs to another user"
                       : how == temp_of_other  ? csv_temp + " is not a file of this user"
                                               : "it is a symbolic link");
        for (const char *f : {".recs.csv.commit", "elsewhere"}) fs::remove(dir / f);
        fs::remove(dir / schema_temp);
        fs::remove(dir / csv_temp);
    }
    if (!can_chown) std::cout << "[  NOTE    ] not root: journals of another user were not planted\n";

    /* another machine's writer: completed, without a warning */
    victim_files();
    const std::string other = "12345@elsewhere";
    file(".recs.schema.json." + other + ".abcdef", "{\"fields\":[{\"name\":\"new\"}]}");
    file(".recs.csv." + other + ".abcdef", "new\nnew\n");
    file(".recs.csv.commit", journal_text(other, ".recs.schema.json." + other + ".abcdef", "recs.schema.json",
                                          ".recs.csv." + other + ".abcdef", "recs.csv"));
    host_ds *ds = open("recs");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(name_of(info(ds, 1)), "new");
    zyn::end_step_datasets(false);
    EXPECT_FALSE(fs::exists(dir / ".recs.csv.commit"));
    EXPECT_EQ(log.str(), "");
}

/* A writer commits the member again and again, its layout alternating between two
   and three variables, while this process opens and reads it: every open sees one
   commit whole (the schema and the rows of the same layout, on every read of the
   handle, also one made after the next commit), never one's schema over another's
   rows. Bounded by a number of reads (the writer commits until they are done). */
TEST_F(CommitTrustTest, ReaderSeesOneCommitWhole)
{
    constexpr int READS = 100, ROWS = 1000, MAX_COMMITS = 1000000;
    auto write_layout = [&](int k) {
        const bool three = k % 2 == 1;
        std::vector<dstest::OutVar> vars = {{"id", VAR_CHARACTER, 1}, {"cust", VAR_CHARACTER, 2}};
        if (three) vars.push_back({"t", VAR_NUMERIC, 8});
        if (begin_output({"T", "recs", "", false}, vars) != 0) return false;
        for (int r = 0; r < ROWS; ++r) {
            std::vector<dstest::OutVal> row = {three ? "b" : "a", "c1"};
            if (three) row.emplace_back(7.0);
            if (put_row(row) != 0) return false;
        }
        return zyn::end_step_datasets(true);
    };
    ASSERT_TRUE(write_layout(0));
    const fs::path stop = dir / "stop";
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (int k = 1; k <= MAX_COMMITS && !fs::exists(stop); ++k)
            if (!write_layout(k)) ::_exit(1);
        ::_exit(0);
    }
    int seen[2] = {0, 0};
    std::vector<std::string> faults;
    for (int reads = 0; reads < READS; ++reads) {
        std::string err;
        host_ds *ds = zyn::open_input({"T", "recs", "", false}, {}, &err);
        if (ds == nullptr) {
            faults.push_back(err);
            continue;
        }
        int64_t nvars = 0;
        svc.ds_info(ds, DS_INFO_VAR_COUNT, &nvars);
        std::vector<dstest::Bind> binds;
        for (int32_t v = 1; v <= nvars; ++v) binds.push_back({v, BIND_TEXT, 2});
        if (reads % 2 == 1) {
            /* every other handle is read only once the writer has committed again */
            struct stat st {};
            ::stat((dir / "recs.csv").c_str(), &st);
            const ino_t opened = st.st_ino;
            for (int polls = 0; polls < 20000 && ::stat((dir / "recs.csv").c_str(), &st) == 0 && st.st_ino == opened;
                 ++polls)
                ::usleep(100);
        }
        /* read twice, as a step that counts before it reads does: the same commit */
        for (int pass = 0; pass < 2; ++pass) {
            int32_t st = 0;
            auto rows = read_all(ds, binds, &st);
            if (!host_is_eod(st)) faults.push_back(zyn::status_text(st));
            const std::string first = nvars == 3 ? "b " : "a ";
            if (rows.size() != size_t(ROWS) || (nvars != 2 && nvars != 3))
                faults.push_back(std::to_string(rows.size()) + " rows of " + std::to_string(nvars) + " variables");
            for (const auto &r : rows)
                if (r[0] != first) {
                    faults.push_back("a row of the other layout");
                    break;
                }
        }
        ++seen[nvars == 3];
        zyn::end_step_datasets(false);
    }
    dstest::spit(stop, "");
    int wst = 0;
    ASSERT_EQ(::waitpid(writer, &wst, 0), writer);
    EXPECT_TRUE(WIFEXITED(wst) && WEXITSTATUS(wst) == 0) << wst;
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults in " << READS << " reads, the first: " << faults.front();
    std::cout << "[  NOTE    ] " << READS << " reads: " << seen[0] << " of two variables, " << seen[1]
              << " of three\n";
}

}  // namespace
