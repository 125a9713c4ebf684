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
#include "zyn/dataset/csv_commit.h"
#include "zyn/dataset/csv_temp.h"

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

}  // namespace
