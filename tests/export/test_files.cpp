// statscreen-export's files: each output replaced whole where it stands, the board's own files never
// written, and the follower that keeps the outputs written as the board changes, as a service too.
#include <gtest/gtest.h>

#include "tests/export/export_support.h"

namespace {

// A text as a regular expression that matches it alone.
std::string escaped_re(std::string_view text) {
    std::string re;
    for (char c : text) {
        if (std::strchr(".^$|()[]{}*+?\\", c)) re += '\\';
        re += c;
    }
    return re;
}

class ExportFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy(sample, dir.path() / "board", fs::copy_options::recursive);
        fs::create_directories(dir.path() / "www");
    }
    fs::path board() const { return dir.path() / "board"; }
    std::vector<std::string> names_in(const fs::path& d) const {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(d)) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }
    scratch_dir dir;
};

TEST_F(ExportFiles, AFailureLeavesTheOldOutputInPlace) {
    fs::remove(board() / "rg/data/HISTORY.DAT");
    const fs::path out = dir.path() / "www/stats.html";
    std::ofstream(out) << "yesterday's page";
    const auto before = fs::last_write_time(out);
    const command_result r = export_run({"-C", board().string(), "html", out.string()}, "/");
    EXPECT_EQ(exit_code(r.status), 1);
    EXPECT_EQ(r.err, cat("statscreen-export: could not open HISTORY.DAT: no file RG/DATA/HISTORY.DAT under ",
                         board(), " or its parents, nor DATA/HISTORY.DAT in ", board(),
                         " (the data path C:\\RG\\DATA\\)\n"));
    EXPECT_EQ(read_file(out), "yesterday's page");
    EXPECT_EQ(fs::last_write_time(out), before);
    EXPECT_EQ(names_in(dir.path() / "www"), std::vector<std::string>{"stats.html"});
}

TEST_F(ExportFiles, TheOutputIsReplacedWholeAndKeepsItsPermissions) {
    const std::string expected = export_run({"ans"}, board()).out;
    ASSERT_FALSE(expected.empty());
    struct row {
        std::string name;
        int existing_mode;  // -1: no file yet
        mode_t umask_value;
        int mode_after;
    };
    // The longest names a directory takes: the temporary name beside them is a short one.
    const std::string long_name = std::string(NAME_MAX - 4, 'x') + ".ans";
    const row cases[] = {{"kept.ans", 0600, 022, 0600},    {"shared.ans", 0664, 077, 0664},
                         {"new.ans", -1, 022, 0644},       {"private.ans", -1, 027, 0640},
                         {long_name, 0640, 022, 0640},     {long_name.substr(1), -1, 022, 0644},
                         {long_name.substr(10), -1, 022, 0644}};
    std::vector<std::string> names;
    for (const row& c : cases) {
        const fs::path out = dir.path() / "www" / c.name;
        names.push_back(c.name);
        if (c.existing_mode >= 0) {
            std::ofstream(out) << "old bulletin";
            chmod(out.c_str(), mode_t(c.existing_mode));
        }
        const mode_t old_umask = umask(c.umask_value);
        const command_result r = export_run({"ans", out.string()}, board());
        umask(old_umask);
        EXPECT_EQ(exit_code(r.status), 0) << c.name.size() << " bytes: " << r.err;
        EXPECT_EQ(r.out, "");
        // The same bulletin as on standard output but for its SAUCE date, which is today's.
        EXPECT_EQ(read_file(out), expected) << c.name;
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(int(st.st_mode & 07777), c.mode_after) << c.name;
    }
    // Nothing but the outputs: no temporary file left behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(dir.path() / "www"), names);
}

TEST_F(ExportFiles, ARelativeOutputIsTakenFromWhereTheCommandStarts) {
    const command_result r = export_run({"-C", board().string(), "utf8", "banner.txt"},
                                        dir.path() / "www");
    EXPECT_EQ(exit_code(r.status), 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.path() / "www/banner.txt"));
    EXPECT_FALSE(fs::exists(board() / "banner.txt"));
}

TEST_F(ExportFiles, TheBoardsOwnFilesAreNeverWritten) {
    fs::create_symlink(board() / "rg/data/LASTON.DAT", dir.path() / "www/link.ans");
    fs::create_hard_link(board() / "rg/data/HISTORY.DAT", dir.path() / "www/hard.ans");
    struct row {
        std::string output;
        const char* own;
    };
    const row cases[] = {
        {"RENEGADE.DAT", "RENEGADE.DAT"},
        {"rg/data/HISTORY.DAT", "rg/data/HISTORY.DAT"},
        {(board() / "rg/data/LASTON.DAT").string(), "rg/data/LASTON.DAT"},
        {(dir.path() / "www/link.ans").string(), "rg/data/LASTON.DAT"},
        {(dir.path() / "www/hard.ans").string(), "rg/data/HISTORY.DAT"},
    };
    const std::string config = read_file(board() / "RENEGADE.DAT");
    const std::string history = read_file(board() / "rg/data/HISTORY.DAT");
    const std::string callers = read_file(board() / "rg/data/LASTON.DAT");
    for (const row& c : cases) {
        const command_result r = export_run({"ans", c.output}, board());
        EXPECT_EQ(exit_code(r.status), 2) << c.output;
        EXPECT_EQ(r.err, "statscreen-export: " + c.output + " is the board's own " + c.own +
                             ": the board is never written\n");
    }
    EXPECT_EQ(read_file(board() / "RENEGADE.DAT"), config);
    EXPECT_EQ(read_file(board() / "rg/data/HISTORY.DAT"), history);
    EXPECT_EQ(read_file(board() / "rg/data/LASTON.DAT"), callers);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "www/link.ans"));
}

// An OUTPUT inside the board's folder whose folders don't exist as written is looked for among
// their case variants, as the board's own names are (the shipped units write %f/text/stats.ans,
// and a board's folder may be TEXT/); outside the board, a path is taken as written.
TEST_F(ExportFiles, AnOutputInsideTheBoardFindsItsFoldersInAnyCase) {
    struct row {
        std::vector<const char*> dirs;  // made first, from the scratch directory
        std::string output;             // @ for the board's folder, ^ for the scratch directory
        const char* from;               // where the command runs: "board" or "."
        const char* written;            // where the bulletin lands, from the scratch directory,
                                        // or nullptr: "No such file or directory"
    };
    const row cases[] = {
        {{"board/TEXT"}, "@/text/stats.ans", ".", "board/TEXT/stats.ans"},
        {{"board/TEXT"}, "text/stats.ans", "board", "board/TEXT/stats.ans"},
        {{"board/Rg/Text"}, "@/rg/text/stats.ans", ".", "board/Rg/Text/stats.ans"},
        {{"board/rg/Text"}, "@/rg/TEXT/stats.ans", ".", "board/rg/Text/stats.ans"},
        {{"board/text", "board/TEXT"}, "@/text/stats.ans", ".", "board/text/stats.ans"},  // as written first
        {{"board/TEXT"}, "board/./TEXT/../text/stats.ans", ".", "board/TEXT/stats.ans"},
        {{"board/TEXT"}, "@/nowhere/stats.ans", ".", nullptr},
        {{"WEB"}, "^/web/stats.ans", ".", nullptr},   // outside the board: as written
        {{"WEB"}, "@/../web/stats.ans", ".", nullptr},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.output);
        for (const char* d : {"board/TEXT", "board/text", "board/Rg", "board/rg/Text", "WEB"}) fs::remove_all(dir.path() / d);
        for (const char* d : c.dirs) fs::create_directories(dir.path() / d);
        std::string output = c.output;
        if (output[0] == '@') output.replace(0, 1, board().string());
        if (output[0] == '^') output.replace(0, 1, dir.path().string());
        const fs::path from = std::strcmp(c.from, "board") == 0 ? board() : dir.path();
        const command_result r = export_run({"-C", board().string(), "ans", output}, from);
        if (c.written == nullptr) {
            EXPECT_EQ(exit_code(r.status), 1);
            EXPECT_EQ(r.err, cat("statscreen-export: cannot write ", output, ": No such file or directory\n"));
            continue;
        }
        EXPECT_EQ(exit_code(r.status), 0) << r.err;
        ASSERT_TRUE(fs::exists(dir.path() / c.written));
        EXPECT_GT(fs::file_size(dir.path() / c.written), 2000u);  // a whole bulletin
    }
    // The board's own file, reached so, is refused as under its own name.
    const command_result own = export_run({"-C", board().string(), "ans", (board() / "RG/Data/HISTORY.DAT").string()}, "/");
    EXPECT_EQ(exit_code(own.status), 2);
    EXPECT_EQ(own.err, cat("statscreen-export: ", board(), "/RG/Data/HISTORY.DAT is the board's own rg/data/HISTORY.DAT: "
                           "the board is never written\n"));
}

TEST_F(ExportFiles, AnOutputThatCantBeWrittenIsSaidSo) {
    fs::create_directories(dir.path() / "www/folder");
    std::ofstream(dir.path() / "www/kept.ans") << "old bulletin";
    struct row {
        std::string output;
        const char* error;
    };
    const std::string www = (dir.path() / "www").string();
    const row cases[] = {
        {"/nonexistent-dir/out.ans", "No such file or directory"},
        {www + "/" + std::string(NAME_MAX + 1, 'x'), "File name too long"},
        // Far over either limit: refused before anything is copied to where a name is kept.
        {www + "/" + std::string(1000, 'x'), "File name too long"},
        {www + "/" + std::string(PATH_MAX, 'd') + "/out.ans", "File name too long"},
        {www + "/folder", "Is a directory"},
        {www + "/folder/", "Is a directory"},
        {www + "/kept.ans/", "Is a directory"},
        {www + "/kept.ans/new.ans", "Not a directory"},
        {"", "No such file or directory"},
    };
    for (const row& c : cases) {
        const command_result r = export_run({"ans", c.output}, board());
        EXPECT_EQ(exit_code(r.status), 1) << c.output;
        EXPECT_EQ(r.err, "statscreen-export: cannot write " + c.output + ": " + c.error + "\n");
    }
    EXPECT_EQ(read_file(dir.path() / "www/kept.ans"), "old bulletin");
    EXPECT_EQ(names_in(dir.path() / "www"), (std::vector<std::string>{"folder", "kept.ans"}));
    EXPECT_TRUE(fs::is_empty(dir.path() / "www/folder"));
}

TEST_F(ExportFiles, ALinkedOutputKeepsItsLinkAndItsTargetIsReplaced) {
    const std::string expected = export_run({"utf8"}, board()).out;
    const fs::path d = dir.path();
    fs::create_directories(d / "tree");
    fs::create_directories(d / "releases/2");
    struct link {
        const char* at;  // under the scratch directory
        std::string text;
    };
    const link links[] = {
        {"www/abs.html", (d / "tree/abs.html").string()},
        {"www/rel.html", "../tree/rel.html"},  // from the link's directory, not the command's
        {"www/chain.html", "hop"},
        {"www/hop", "../tree/hop"},
        {"tree/hop", (d / "tree/end.html").string()},
        {"www/new.html", "../tree/new.html"},  // dangling
        {"www/current", "../releases/2"},      // a directory, and a link in it
        {"releases/2/page.html", "../shared.html"},
        {"www/loop1", "loop2"},
        {"www/loop2", "loop1"},
        {"www/dir.html", "../tree"},
    };
    for (const link& l : links) fs::create_symlink(l.text, d / l.at);
    struct row {
        const char* output;  // from the scratch directory, where the command runs
        const char* target;  // the file written, or nullptr
        int old_mode;        // of the file there before, or -1 for none
        int mode_after;
        const char* error;   // or nullptr
    };
    const row cases[] = {
        {"www/abs.html", "tree/abs.html", 0640, 0640, nullptr},
        {"www/rel.html", "tree/rel.html", 0600, 0600, nullptr},
        {"www/chain.html", "tree/end.html", 0664, 0664, nullptr},
        {"www/new.html", "tree/new.html", -1, 0644, nullptr},
        {"www/current/page.html", "releases/shared.html", 0644, 0644, nullptr},
        {"www/loop1", nullptr, -1, 0, "Too many levels of symbolic links"},
        {"www/dir.html", nullptr, -1, 0, "Is a directory"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.output);
        if (c.old_mode >= 0) {
            std::ofstream(d / c.target) << "old page";
            chmod((d / c.target).c_str(), mode_t(c.old_mode));
        }
        const mode_t old_umask = umask(022);
        const command_result r = export_run({"-C", board().string(), "utf8", c.output}, d);
        umask(old_umask);
        EXPECT_EQ(exit_code(r.status), c.error ? 1 : 0);
        EXPECT_EQ(r.err, c.error ? cat("statscreen-export: cannot write ", c.output, ": ", c.error, "\n")
                                 : "");
        if (!c.target) continue;
        EXPECT_EQ(read_file(d / c.target), expected);
        struct stat st;
        ASSERT_EQ(lstat((d / c.target).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(int(st.st_mode & 07777), c.mode_after);
    }
    for (const link& l : links) {
        EXPECT_TRUE(fs::is_symlink(d / l.at)) << l.at;
        EXPECT_EQ(fs::read_symlink(d / l.at).string(), l.text) << l.at;
    }
    // No temporary file left anywhere, and nothing made where a link only passes.
    EXPECT_EQ(names_in(d / "www"),
              (std::vector<std::string>{"abs.html", "chain.html", "current", "dir.html", "hop",
                                        "loop1", "loop2", "new.html", "rel.html"}));
    EXPECT_EQ(names_in(d / "tree"),
              (std::vector<std::string>{"abs.html", "end.html", "hop", "new.html", "rel.html"}));
    EXPECT_EQ(names_in(d / "releases"), (std::vector<std::string>{"2", "shared.html"}));
}

// A link planted in a shared sticky directory such as /tmp by another user can't aim a careless
// root at a file elsewhere: refused as a wrong command line; the user's own links there are
// followed.
TEST_F(ExportFiles, ALinkAnotherUserPlantedInASharedDirectoryIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant a link as another user";
    const fs::path d = dir.path();
    fs::create_directories(d / "shared");
    ASSERT_EQ(chmod((d / "shared").c_str(), 01777), 0);
    std::ofstream(d / "victim") << "not ours";
    fs::create_symlink(d / "victim", d / "shared/planted.html");
    ASSERT_EQ(lchown((d / "shared/planted.html").c_str(), 4242, 4242), 0);
    fs::create_symlink(d / "mine.html", d / "shared/mine.html");
    const command_result planted = export_run({"utf8", (d / "shared/planted.html").string()}, board());
    EXPECT_EQ(exit_code(planted.status), 2);
    EXPECT_EQ(planted.err, cat("statscreen-export: ", d / "shared/planted.html", " leads through the link ",
                               d / "shared/planted.html", ", which an account other than root owns or could "
                               "have put there: root follows no such link\n"));
    EXPECT_EQ(read_file(d / "victim"), "not ours");
    EXPECT_TRUE(fs::is_symlink(d / "shared/planted.html"));
    const command_result mine = export_run({"utf8", (d / "shared/mine.html").string()}, board());
    EXPECT_EQ(exit_code(mine.status), 0) << mine.err;
    EXPECT_EQ(lines(read_file(d / "mine.html")), 25u);
    EXPECT_EQ(names_in(d / "shared"), (std::vector<std::string>{"mine.html", "planted.html"}));
}

// Runs the export as another user: uid, whose group is gid, and also in the groups listed
// ("" for none), by setpriv.
command_result export_as(uid_t uid, gid_t gid, const std::string& groups,
                         const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(gid),
                                     groups.empty() ? "--clear-groups" : "--groups=" + groups, "--",
                                     exporter.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, dir);
}

// Any user, in a shared sticky directory, follows only their own links and the directory
// owner's: one a third account planted there is refused.
TEST_F(ExportFiles, AUserFollowsOnlyTheirOwnLinksInASharedDirectory) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv, to plant links as other users";
    constexpr uid_t user = 4242, other = 4343;
    const fs::path d = dir.path();
    ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    fs::create_directories(d / "shared");
    ASSERT_EQ(chmod((d / "shared").c_str(), 01777), 0);
    fs::create_directories(d / "targets");
    ASSERT_EQ(chown((d / "targets").c_str(), user, user), 0);
    struct row {
        const char* link;
        uid_t owner;
        bool followed;
    };
    const row cases[] = {{"planted.html", other, false}, {"own.html", user, true}, {"owners.html", 0, true}};
    for (const row& c : cases) {
        SCOPED_TRACE(c.link);
        const fs::path link = d / "shared" / c.link, target = d / "targets" / c.link;
        std::ofstream(target) << "not yet";
        ASSERT_EQ(chown(target.c_str(), user, user), 0);
        fs::create_symlink(target, link);
        ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
        const command_result r = export_as(user, user, "", {"-C", board().string(), "utf8", link.string()}, "/");
        EXPECT_EQ(exit_code(r.status), c.followed ? 0 : 1) << r.err;
        EXPECT_EQ(r.err, c.followed ? "" : cat("statscreen-export: cannot write ", link, ": Permission denied\n"));
        EXPECT_EQ(read_file(target) == "not yet", !c.followed);
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

TEST_F(ExportFiles, AReplacedFileKeepsItsOwnerAndGroupWhereAllowed) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv, to run the export as other users";
    const fs::path www = dir.path() / "www";
    // The other users reach the board and may make files in www, as in a web root they share.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(www.c_str(), 0777), 0);
    constexpr uid_t root = 0, user = 4242;
    constexpr gid_t www_data = 4343, users = 4242, other = 4444;
    struct row {
        const char* name;
        uid_t runner;
        const char* groups;  // the runner's other groups
        uid_t old_uid;
        gid_t old_gid;
        uid_t uid_after;
        gid_t gid_after;
    };
    // (Groups without names here: the message names them by their numbers.)
    const row cases[] = {
        {"root.html", root, "", user, www_data, user, www_data},             // root keeps both
        {"page.html", user, "4343", root, www_data, user, www_data},         // the group kept
        {"own.html", user, "4343", user, www_data, user, www_data},
        {"foreign.html", user, "", root, www_data, user, users},             // not theirs to give
        {"other-group.html", user, "4343", root, other, user, users},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = www / c.name;
        std::ofstream(out) << "old page";
        ASSERT_EQ(chown(out.c_str(), c.old_uid, c.old_gid), 0);
        ASSERT_EQ(chmod(out.c_str(), 0640), 0);
        const command_result r =
            export_as(c.runner, c.runner == root ? root : users, c.groups,
                      {"-C", board().string(), "utf8", out.string()}, "/");
        EXPECT_EQ(exit_code(r.status), 0) << r.err;
        EXPECT_EQ(lines(read_file(out)), 25u);
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uid_after);
        EXPECT_EQ(st.st_gid, c.gid_after);
        EXPECT_EQ(int(st.st_mode & 07777), 0640);
        // A group lost is said, with the ways out; one kept says nothing.
        const std::string was = std::to_string(c.old_gid);
        EXPECT_EQ(r.err, c.gid_after == c.old_gid ? std::string()
                                                  : cat("statscreen-export: ", out, " is in the group 4242 now, not ",
                                                        was, ": to keep ", was, ", run this as an account in that group, "
                                                        "or give the directory of ", out,
                                                        " that group and the set-group-ID bit (chmod g+s)\n"));
    }
    // In a set-group-ID directory of that group, the group is the directory's: kept.
    fs::create_directories(dir.path() / "setgid");
    ASSERT_EQ(chown((dir.path() / "setgid").c_str(), root, www_data), 0);
    ASSERT_EQ(chmod((dir.path() / "setgid").c_str(), 02777), 0);
    std::ofstream(dir.path() / "setgid/page.html") << "old page";
    ASSERT_EQ(chown((dir.path() / "setgid/page.html").c_str(), root, www_data), 0);
    const command_result kept = export_as(user, users, "",
                                          {"-C", board().string(), "utf8", (dir.path() / "setgid/page.html").string()}, "/");
    EXPECT_EQ(exit_code(kept.status), 0) << kept.err;
    EXPECT_EQ(kept.err, "");
    struct stat st;
    ASSERT_EQ(stat((dir.path() / "setgid/page.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, www_data);
    // A user who may not make files beside the target keeps it as it was, link and all.
    fs::create_directories(dir.path() / "locked");
    std::ofstream(dir.path() / "locked/page.html") << "old page";
    fs::create_symlink("../locked/page.html", www / "locked.html");
    const command_result r = export_as(user, users, "",
                                       {"-C", board().string(), "utf8", (www / "locked.html").string()}, "/");
    EXPECT_EQ(exit_code(r.status), 1);
    EXPECT_EQ(r.err,
              cat("statscreen-export: cannot write ", www / "locked.html", ": Permission denied\n"));
    EXPECT_EQ(read_file(dir.path() / "locked/page.html"), "old page");
    EXPECT_EQ(names_in(dir.path() / "locked"), std::vector<std::string>{"page.html"});
}

// A group lost is said by its name where the system's group file gives one: here a file of the
// test's own, bound over /etc/group in a private mount namespace, with lines of other shapes
// around the groups named.
TEST_F(ExportFiles, ALostGroupIsSaidByItsName) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "needs root, setpriv and unshare, for a group file of its own";
    const fs::path www = dir.path() / "www", groups = dir.path() / "group";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(www.c_str(), 0777), 0);
    std::ofstream(groups) << "root:x:0:\n"
                             "no fields here\n"
                             "nogid:x::\n"
                             "users:x:4242:\n"
                             "www-data:*:4343:sysop,web\n";
    const fs::path out = www / "page.html";
    std::ofstream(out) << "old page";
    ASSERT_EQ(chown(out.c_str(), 0, 4343), 0);
    const command_result r = run_command(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount --bind \"$0\" /etc/group && exec \"$@\"",
         groups.string(), "/usr/bin/setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "--",
         exporter.string(), "-C", board().string(), "utf8", out.string()},
        "/");
    EXPECT_EQ(exit_code(r.status), 0) << r.err;
    EXPECT_EQ(r.err, cat("statscreen-export: ", out, " is in the group users now, not www-data: to keep "
                         "www-data, run this as an account in that group, or give the directory of ",
                         out, " that group and the set-group-ID bit (chmod g+s)\n"));
}

// What stands at an OUTPUT, by its type and (for a device) its number.
struct file_kind {
    mode_t type;
    dev_t rdev;
    bool operator==(const file_kind&) const = default;
};

file_kind kind_of(const fs::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return {0, 0};
    return {st.st_mode & S_IFMT, S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? st.st_rdev : 0};
}

// A socket of the given type bound at path, listening when it is a stream.
int bound_socket(const fs::path& path, int type) {
    const int s = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (s < 0 || bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        (type == SOCK_STREAM && listen(s, 1) != 0))
        return -1;
    return s;
}

// All that a descriptor has ready (a FIFO or socket the export wrote to and left), without waiting.
std::string drain(int fd) {
    std::string got;
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            got.append(buf, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == ENOTSOCK) {
            const ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) {
                got.append(buf, std::size_t(r));
                continue;
            }
        }
        return got;
    }
}

TEST_F(ExportFiles, WhatIsNoRegularFileIsWrittenWhereItStands) {
    const std::string expected = export_run({"utf8"}, board()).out;
    ASSERT_EQ(lines(expected), 25u);
    const fs::path at = dir.path() / "www";
    // Device nodes of the test's own, in its scratch directory; without them, the rest.
    const bool devices = mknod((at / "probe").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const std::string no_devices = devices ? "" : std::strerror(errno);
    fs::remove(at / "probe");
    // The bytes a reader gets: the FIFO is opened for reading and the sockets are bound before
    // the export runs, and each holds the whole export until it is read.
    enum class reader { none, fifo, stream, datagram, standard_output, refusing, shut };
    struct row {
        const char* output;  // under www/
        std::function<void(const fs::path&)> make;
        bool device;
        reader gets;
        int status;
        const char* error_before;  // the message is these two around the output's name
        const char* error_after;   // (nullptr: no message)
    };
    const auto device = [](mode_t type, int major, int minor) {
        return [=](const fs::path& p) {
            ASSERT_EQ(mknod(p.c_str(), type | 0666, makedev(major, minor)), 0);
        };
    };
    const auto link_to = [](const char* target) {
        return [=](const fs::path& p) { fs::create_symlink(target, p); };
    };
    const row cases[] = {
        {"null", device(S_IFCHR, 1, 3), true, reader::none, 0, nullptr, nullptr},
        {"full", device(S_IFCHR, 1, 7), true, reader::none, 1, "cannot write ",
         ": No space left on device"},
        // A number no driver has: were it ever written, nothing would happen to a disk.
        {"disk", device(S_IFBLK, 240, 0), true, reader::none, 2, "",
         " is a block device: a disk is never written"},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, false,
         reader::fifo, 0, nullptr, nullptr},
        {"stream.sock", nullptr, false, reader::stream, 0, nullptr, nullptr},
        {"datagram.sock", nullptr, false, reader::datagram, 0, nullptr, nullptr},
        {"refusing.sock", nullptr, false, reader::refusing, 1, "cannot write ",
         ": Connection refused"},
        {"shut.sock", nullptr, false, reader::shut, 1, "cannot write ", ": Broken pipe"},
        {"stdout", link_to("/proc/self/fd/1"), false, reader::standard_output, 0, nullptr, nullptr},
        // "fd" is the link
        {"fd/1", link_to("/proc/self/fd"), false, reader::standard_output, 0, nullptr, nullptr},
        {"stdout-link", link_to("stdout"), false, reader::standard_output, 0, nullptr, nullptr},
    };
    std::vector<std::string> names;
    for (const row& c : cases) {
        SCOPED_TRACE(c.output);
        if (c.device && !devices) continue;
        const fs::path out = at / c.output;
        const fs::path made = at / fs::path(c.output).begin()->string();
        names.push_back(made.filename().string());
        int reading = -1;
        if (c.make) c.make(made);
        if (c.gets == reader::fifo) reading = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (c.gets == reader::stream) reading = bound_socket(out, SOCK_STREAM);
        if (c.gets == reader::datagram || c.gets == reader::shut)
            reading = bound_socket(out, SOCK_DGRAM);
        if (c.gets == reader::refusing) reading = bound_socket(out, SOCK_SEQPACKET);  // never listens
        if (c.gets == reader::shut) shutdown(reading, SHUT_RD);  // nothing more may arrive
        ASSERT_TRUE(c.gets == reader::none || c.gets == reader::standard_output || reading >= 0);
        const file_kind before = kind_of(made);

        const command_result r = export_run({"-C", board().string(), "utf8", out.string()}, "/");
        EXPECT_EQ(exit_code(r.status), c.status);
        EXPECT_EQ(r.err, c.error_after
                             ? cat("statscreen-export: ", c.error_before, out, c.error_after, "\n")
                             : "");
        EXPECT_EQ(r.out, c.gets == reader::standard_output ? expected : "");
        if (c.gets == reader::stream) {
            // The export has ended: its connection waits, or there is none.
            const int conn = accept4(reading, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            ASSERT_GE(conn, 0) << "no connection";
            EXPECT_EQ(drain(conn), expected);
            close(conn);
        } else if (reading >= 0) {
            EXPECT_EQ(drain(reading), c.status == 0 ? expected : "");
        }
        if (reading >= 0) close(reading);
        EXPECT_TRUE(kind_of(made) == before) << "what stood there was replaced";
    }
    // Nothing made beside them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(at), names);
    if (!devices) GTEST_SKIP() << "devices untested: mknod is not permitted here: " << no_devices;
}

// A FIFO's reader that goes away while the export waits to write is reported, not died of.
TEST_F(ExportFiles, AReaderThatGoesAwayIsSaidSo) {
    const fs::path fifo = dir.path() / "www/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // A reader, so that the export's open doesn't wait, and a full FIFO, so that its write does.
    const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    char block[4096] = {};
    while (write(held, block, sizeof block) > 0) {
    }
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const std::string board_dir = board().string(), target = fifo.string();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        execl(exporter.c_str(), exporter.c_str(), "-C", board_dir.c_str(), "ans", target.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    // Until the export waits in write(2) (system call 1), or has ended.
    const std::string syscall_file = "/proc/" + std::to_string(pid) + "/syscall";
    for (;;) {
        const std::string now = read_file(syscall_file);
        if (now.rfind("1 ", 0) == 0 || now.empty()) break;
        usleep(1000);
    }
    close(held);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string message;
    char buf[512];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) message.append(buf, std::size_t(n));
    close(err[0]);
    EXPECT_EQ(exit_code(status), 1) << "wait status " << status;
    EXPECT_EQ(message, "statscreen-export: cannot write " + target + ": Broken pipe\n");
    EXPECT_EQ(kind_of(fifo).type, mode_t(S_IFIFO));
}

// The program's own descriptors (standard output by "-" or by /dev/stdout) take the export as
// they are: a file it was started with is added to, never replaced; a board file is refused.
TEST_F(ExportFiles, TheProgramsOwnDescriptorsAreWrittenAsTheyAre) {
    const std::string expected = export_run({"utf8"}, board()).out;
    fs::create_symlink("/proc/self/fd/1", dir.path() / "www/stdout");
    const std::string config = read_file(board() / "RENEGADE.DAT");
    struct row {
        std::string output;
        fs::path redirect;  // standard output, opened to add to
        int status;
        std::string err;
    };
    const fs::path log = dir.path() / "www/log";
    const std::string link = (dir.path() / "www/stdout").string();
    const row cases[] = {
        {"-", log, 0, ""},
        {link, log, 0, ""},
        {"-", board() / "RENEGADE.DAT", 2,
         "statscreen-export: standard output is the board's own RENEGADE.DAT: the board is never "
         "written\n"},
        {link, board() / "rg/data/LASTON.DAT", 2,
         "statscreen-export: " + link +
             " is the board's own rg/data/LASTON.DAT: the board is never written\n"},
    };
    std::string log_content = "earlier lines\n";
    std::ofstream(log) << log_content;
    for (const row& c : cases) {
        const std::string before = read_file(c.redirect);
        const command_result r = run_command(
            {"/bin/sh", "-c", "exec \"$0\" -C \"$1\" utf8 \"$2\" >>\"$3\"", exporter.string(),
             board().string(), c.output, c.redirect.string()},
            "/");
        EXPECT_EQ(exit_code(r.status), c.status) << c.output;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(c.redirect), c.status == 0 ? before + expected : before) << c.output;
    }
    EXPECT_EQ(read_file(board() / "RENEGADE.DAT"), config);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "www/stdout"));
}

// A disk that fills up while the new output is written (a small file system of the test's own,
// mounted in a private namespace): the old output stays, the temporary file goes, and the
// export says why.
TEST_F(ExportFiles, AFullDiskLeavesTheOldOutputAndNoTemporaryFile) {
    if (std::system("command -v unshare >/dev/null 2>&1") != 0) GTEST_SKIP() << "unshare is missing";
    const fs::path small = dir.path() / "small";
    fs::create_directories(small);
    const std::string out = (small / "stats.html").string();
    const command_result r = run_command(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
         "mount -t tmpfs -o size=8k none \"$1\" || exit 99; echo yesterday >\"$2\"; "
         "\"$3\" -C \"$4\" html \"$2\"; echo \"[status $?]\"; ls -A \"$1\"; cat \"$2\"",
         "sh", small.string(), out, exporter.string(), board().string()},
        "/");
    if (exit_code(r.status) == 99) GTEST_SKIP() << "no mount in a private namespace here: " << r.err;
    EXPECT_EQ(r.out, "[status 1]\nstats.html\nyesterday\n");
    EXPECT_EQ(r.err, "statscreen-export: cannot write " + out + ": No space left on device\n");
}

// A standard output that takes nothing (a full disk; here the device that is always full, made in
// the test's own directory): the export says so and ends with status 1, in every format, by "-"
// as by a link to its descriptor.
TEST_F(ExportFiles, AStandardOutputThatTakesNothingIsSaidSo) {
    const fs::path full = dir.path() / "full";
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
    fs::create_symlink("/proc/self/fd/1", dir.path() / "www/stdout");
    const std::string link = (dir.path() / "www/stdout").string();
    struct row {
        const char* format;
        std::string output;  // empty: none given
        std::string named;   // as the message names it
    };
    const row cases[] = {{"ans", "", "to standard output"}, {"html", "-", "to standard output"},
                         {"utf8", "", "to standard output"}, {"json", link, link}};
    for (const row& c : cases) {
        const command_result r = run_command(
            {"/bin/sh", "-c", "exec \"$0\" -C \"$1\" \"$2\" $3 >\"$4\"", exporter.string(),
             board().string(), c.format, c.output, full.string()},
            "/");
        EXPECT_EQ(exit_code(r.status), 1) << c.format;
        EXPECT_EQ(r.err, "statscreen-export: cannot write " + c.named + ": No space left on device\n")
            << c.format;
    }
}

// Whether what is asked comes true within timeout_ms.
bool eventually(const std::function<bool()>& what, int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (what()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        usleep(10000);
    }
}

std::vector<std::string> follow_args(const fs::path& board, std::vector<std::string> rest) {
    std::vector<std::string> argv = {exporter.string(), "-C", board.string(), "-f"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

TEST_F(ExportFiles, FollowingRewritesTheOutputsWhenTheBoardChanges) {
    const fs::path ans = dir.path() / "www/stats.ans", page = dir.path() / "www/stats.html";
    background bulletin(follow_args(board(), {"--hide-sysop", "--title-board", "ans", ans.string()}), "/",
                        dir.path() / "bulletin.err");
    background web(follow_args(board(), {"html", page.string()}), "/", dir.path() / "web.err");
    // What a single export writes for the board as it is now (the page followed reloads itself
    // every 10 seconds).
    auto now_ans = [&] { return export_run({"-C", board().string(), "--hide-sysop", "--title-board", "ans"}, "/").out; };
    auto now_html = [&] { return export_run({"-C", board().string(), "--refresh", "10", "html"}, "/").out; };
    EXPECT_TRUE(eventually([&] { return read_file(ans) == now_ans() && read_file(page) == now_html(); }));
    // Nothing changing, nothing is written: each waits with no timeout, and the output stays the
    // file it wrote.
    EXPECT_TRUE(eventually([&] { return waits_without_timeout(bulletin.pid()) && waits_without_timeout(web.pid()); }));
    const auto inode = [](const fs::path& p) {
        struct stat st {};
        stat(p.c_str(), &st);
        return st.st_ino;
    };
    const ino_t written = inode(ans);
    usleep(1000000);  // time for writes, were any due
    EXPECT_EQ(inode(ans), written) << "written again while nothing changed";
    EXPECT_TRUE(eventually([&] { return waits_without_timeout(bulletin.pid()); })) << "busy while nothing changed";

    const fs::path history = board() / "rg/data/HISTORY.DAT";
    std::ofstream(history, std::ios::binary | std::ios::app) << std::string(
        reinterpret_cast<const char*>(history_bytes({{"12/22/26", 77, 7}}).data()), 45);
    EXPECT_TRUE(eventually([&] { return read_file(ans) == now_ans() && read_file(page) == now_html(); }))
        << "a day appended";
    // Written, each goes back to waiting with no timeout: the change is drawn once.
    EXPECT_TRUE(eventually([&] { return waits_without_timeout(bulletin.pid()) && waits_without_timeout(web.pid()); }))
        << "busy after the change was written";
    const std::string last_good = read_file(ans);

    // A drawing that fails keeps the last good output, and is said once; another failure is
    // said once too; the board whole again is written again, and said in one line.
    fs::rename(history, board() / "HISTORY.OLD");
    const std::string gone = cat("statscreen-export: could not open HISTORY.DAT: no file RG/DATA/HISTORY.DAT under ",
                                 board(), " or its parents, nor DATA/HISTORY.DAT in ", board(),
                                 " (the data path C:\\RG\\DATA\\); ", ans,
                                 " keeps the last screen written\n");
    EXPECT_TRUE(eventually([&] { return bulletin.err() == gone; })) << bulletin.err();
    fs::remove(board() / "rg/data/LASTON.DAT");
    EXPECT_TRUE(eventually([&] { return count_of(bulletin.err(), "could not open LASTON") == 0 &&
                                        count_of(web.err(), "keeps the last screen") == 1; }));
    write_file(board() / "rg/data/LASTON.DAT", laston_bytes({{9, "Still Failing", "Here", "300"}}));
    usleep(600000);  // time for a drawing of this change, failing as the one before
    EXPECT_EQ(read_file(ans), last_good);
    fs::rename(board() / "HISTORY.OLD", history);
    EXPECT_TRUE(eventually([&] { return read_file(ans) == now_ans() && read_file(page) == now_html(); }))
        << "the board whole again";
    const std::string whole = cat("statscreen-export: the board is whole again: ", ans, " written\n");
    EXPECT_TRUE(eventually([&] { return bulletin.err() == gone + whole; })) << bulletin.err();
    EXPECT_TRUE(eventually([&] { return count_of(web.err(), "whole again") == 1; })) << web.err();
    EXPECT_EQ(count_of(web.err(), "\n"), 2u) << web.err();
    EXPECT_EQ(count_of(web.err(), "whole again"), 1u) << web.err();

    // An output that can't be written (its directory gone) is said once too, and written again
    // once it can be.
    fs::rename(dir.path() / "www", dir.path() / "www-away");
    std::ofstream(history, std::ios::binary | std::ios::app) << std::string(
        reinterpret_cast<const char*>(history_bytes({{"12/23/26", 5, 1}}).data()), 45);
    const std::string cant = cat("statscreen-export: cannot write ", ans, ": No such file or directory\n");
    EXPECT_TRUE(eventually([&] { return bulletin.err() == gone + whole + cant; })) << bulletin.err();
    fs::rename(dir.path() / "www-away", dir.path() / "www");
    std::ofstream(history, std::ios::binary | std::ios::app) << std::string(
        reinterpret_cast<const char*>(history_bytes({{"12/24/26", 6, 1}}).data()), 45);
    EXPECT_TRUE(eventually([&] { return read_file(ans) == now_ans(); })) << "the output's directory back";
    const std::string again = cat("statscreen-export: ", ans, " written again\n");
    EXPECT_TRUE(eventually([&] { return bulletin.err() == gone + whole + cant + again; })) << bulletin.err();

    bulletin.signal(SIGTERM);
    web.signal(SIGINT);
    EXPECT_EQ(exit_code(bulletin.wait_exit()), 0);
    EXPECT_EQ(exit_code(web.wait_exit()), 0);
    EXPECT_EQ(names_in(dir.path() / "www"), (std::vector<std::string>{"stats.ans", "stats.html"}));
}

// An OUTPUT relative to where the follower started is the same file after it entered the board:
// a failing drawing says that file keeps the last screen, as for an absolute one.
TEST_F(ExportFiles, AFollowersRelativeOutputKeepsTheLastScreen) {
    fs::create_directories(dir.path() / "www");
    background follower(follow_args(board(), {"ans", "www/stats.ans"}), dir.path(), dir.path() / "err");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "www/stats.ans"); }));
    const std::string written = read_file(dir.path() / "www/stats.ans");
    fs::rename(board() / "rg/data/HISTORY.DAT", board() / "HISTORY.OLD");
    EXPECT_TRUE(eventually([&] { return follower.err().find('\n') != std::string::npos; }));
    EXPECT_EQ(follower.err(), cat("statscreen-export: could not open HISTORY.DAT: no file RG/DATA/HISTORY.DAT under ",
                                  board(), " or its parents, nor DATA/HISTORY.DAT in ", board(),
                                  " (the data path C:\\RG\\DATA\\); www/stats.ans keeps the last screen written\n"));
    EXPECT_EQ(read_file(dir.path() / "www/stats.ans"), written);
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
}

// The signals that end it end it with status 0, the output whole, even while it writes.
TEST_F(ExportFiles, FollowingEndsBySignalsWithStatusZero) {
    const fs::path history = board() / "rg/data/HISTORY.DAT";
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const fs::path ans = dir.path() / "www/stats.ans";
        fs::remove(ans);
        background follower(follow_args(board(), {"ans", ans.string()}), "/", dir.path() / "err");
        ASSERT_TRUE(eventually([&] { return fs::exists(ans); })) << strsignal(sig);
        // A board that keeps changing: it is drawn at least every 2 seconds, so it writes.
        const auto before = fs::last_write_time(ans);
        for (int i = 0; i < 400 && fs::last_write_time(ans) == before; ++i) {
            std::ofstream(history, std::ios::binary | std::ios::app)
                << std::string(reinterpret_cast<const char*>(history_bytes({{"12/23/26", uint16_t(i)}}).data()), 45);
            usleep(20000);
        }
        EXPECT_NE(fs::last_write_time(ans), before) << strsignal(sig) << ": never written while changes kept coming";
        follower.signal(sig);
        EXPECT_EQ(exit_code(follower.wait_exit()), 0) << strsignal(sig);
        EXPECT_EQ(read_file(ans).substr(read_file(ans).size() - sauce_size, 7), "SAUCE00") << strsignal(sig);
        EXPECT_EQ(names_in(dir.path() / "www"), std::vector<std::string>{"stats.ans"}) << strsignal(sig);
        EXPECT_EQ(follower.err(), "") << strsignal(sig);
    }
    // A signal ignored at the start (nohup's SIGHUP) stays ignored: the export goes on following.
    const fs::path ans = dir.path() / "www/stats.ans";
    fs::remove(ans);
    background follower(follow_args(board(), {"ans", ans.string()}), "/", dir.path() / "err", {SIGHUP});
    ASSERT_TRUE(eventually([&] { return fs::exists(ans); }));
    follower.signal(SIGHUP);
    EXPECT_EQ(follower.wait_exit(500), -1) << "ended by an ignored SIGHUP";
    const std::string before = read_file(ans);
    std::ofstream(history, std::ios::binary | std::ios::app)
        << std::string(reinterpret_cast<const char*>(history_bytes({{"12/24/26", 7}}).data()), 45);
    EXPECT_TRUE(eventually([&] { return read_file(ans) != before; })) << "no longer following";
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
}

// A day appended to the board's history: a change of the board.
void new_day(const fs::path& board, uint16_t calls) {
    std::ofstream(board / "rg/data/HISTORY.DAT", std::ios::binary | std::ios::app)
        << std::string(reinterpret_cast<const char*>(history_bytes({{"12/24/26", calls, 1}}).data()), 45);
}

// Whatever the follower is doing (waiting for a change, holding a FIFO without a reader, writing
// to a reader that stopped reading, drawing a board that keeps changing), each ending signal ends
// it within a second, with status 0, and leaves no temporary file.
TEST_F(ExportFiles, EveryEndingEndsTheFollowerWithinASecondInEveryState) {
    struct state {
        const char* what;
        bool fifo;
        bool stalled_reader;  // a reader that opened the FIFO and reads nothing
        bool busy_board;      // the board changing every 20 ms meanwhile
    };
    const state states[] = {
        {"waiting for a change", false, false, false},
        {"a FIFO without a reader", true, false, false},
        {"a FIFO whose reader stopped reading", true, true, false},
        {"a board that never stops changing", false, false, true},
    };
    for (const state& st : states) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            const std::string what = std::string(st.what) + ", " + strsignal(sig);
            const fs::path out = dir.path() / "www/stats.ans";
            fs::remove(out);
            if (st.fifo) {
                ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
            }
            int reader = -1;
            if (st.stalled_reader) {
                // A reader that has read nothing of what fills the FIFO: the first write waits.
                reader = open(out.c_str(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
                const int filler = open(out.c_str(), O_WRONLY | O_NONBLOCK);
                ASSERT_GE(filler, 0);
                const std::string block(4096, 'x');
                while (write(filler, block.data(), block.size()) > 0) {
                }
                close(filler);
            }
            // Standard error of its own: the test reads it to know the state reached.
            const fs::path err = dir.path() / ("err-" + std::to_string(sig) + "-" + std::to_string(&st - states));
            background follower(follow_args(board(), {"ans", out.string()}), "/", err);
            std::atomic<bool> stop{false};
            std::thread writer([&] {
                for (uint16_t i = 0; st.busy_board && !stop; ++i) {
                    new_day(board(), i);
                    usleep(20000);
                }
            });
            // (A follower whose first write can't go on waits without a timeout, as an idle one.)
            const bool reached = eventually([&] {
                if (st.stalled_reader) return waits_without_timeout(follower.pid());
                if (st.fifo) return follower.err().find("has no reader") != std::string::npos;
                if (st.busy_board) return fs::exists(out) && fs::file_size(out) > 0;
                return fs::exists(out) && waits_without_timeout(follower.pid());
            });
            EXPECT_TRUE(reached) << what << ": " << follower.err();
            if (st.busy_board) usleep(300000);  // amid changes, drawings and writes
            const auto sent = std::chrono::steady_clock::now();
            follower.signal(sig);
            const int status = follower.wait_exit(5000);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - sent).count();
            stop = true;
            writer.join();
            EXPECT_EQ(exit_code(status), 0) << what;
            EXPECT_LT(took, 1000) << what << ": ended " << took << " ms after the signal";
            EXPECT_EQ(names_in(dir.path() / "www"), std::vector<std::string>{"stats.ans"}) << what;
            EXPECT_EQ(follower.err().find("statscreen-export: cannot"), std::string::npos) << what << ": " << follower.err();
            if (reader >= 0) close(reader);
        }
    }
}

// A FIFO without a reader is not waited on: said once, tried again at the next change, written
// once a reader has come.
TEST_F(ExportFiles, AFifoWithoutAReaderIsSaidOnceAndWrittenOnceItHasOne) {
    const fs::path out = dir.path() / "www/stats.ans";
    ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
    background follower(follow_args(board(), {"ans", out.string()}), "/", dir.path() / "err");
    const std::string none = cat("statscreen-export: ", out, " has no reader: written at a change once it has one\n");
    EXPECT_TRUE(eventually([&] { return follower.err() == none; })) << follower.err();
    new_day(board(), 3);
    usleep(500000);
    EXPECT_EQ(follower.err(), none) << "said again";
    const int reader = open(out.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    new_day(board(), 4);
    std::string got;
    const std::string want = export_run({"-C", board().string(), "ans"}, "/").out;
    EXPECT_TRUE(eventually([&] {
        char buf[4096];
        for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
        return got.size() >= want.size();
    })) << got.size();
    EXPECT_EQ(got, want);
    // Said once the screen is written: it may follow the screen's last byte by a moment.
    const std::string again = none + cat("statscreen-export: ", out, " written again\n");
    EXPECT_TRUE(eventually([&] { return follower.err() == again; })) << follower.err();
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
    close(reader);
}

// At its start, a follower whose OUTPUT can't be written ends with status 1, as a single export
// does, also where the board can't be drawn yet; a board that can't be drawn yet with an OUTPUT
// that can be written is followed, and says that nothing was written while nothing was.
TEST_F(ExportFiles, AFollowerThatCantWriteAtItsStartEndsWithStatus1) {
    const fs::path away = dir.path() / "nowhere/stats.ans", out = dir.path() / "www/stats.ans";
    const fs::path history = board() / "rg/data/HISTORY.DAT", kept = board() / "HISTORY.OLD";
    const std::string cant = cat("statscreen-export: cannot write ", away, ": No such file or directory\n");
    const std::string failing = cat("statscreen-export: could not open HISTORY.DAT: no file RG/DATA/HISTORY.DAT under ",
                                    board(), " or its parents, nor DATA/HISTORY.DAT in ", board(),
                                    " (the data path C:\\RG\\DATA\\)");
    struct row {
        const char* what;
        bool board_whole;
        std::string err;
    };
    const row cases[] = {
        {"the board whole", true, cant},
        {"the board not whole yet", false, failing + "; nothing written to " + away.string() + " yet\n" + cant},
    };
    for (const row& c : cases) {
        if (!c.board_whole) fs::rename(history, kept);
        background follower(follow_args(board(), {"ans", away.string()}), "/", dir.path() / "err");
        EXPECT_EQ(exit_code(follower.wait_exit()), 1) << c.what;
        EXPECT_EQ(follower.err(), c.err) << c.what;
        if (!c.board_whole) fs::rename(kept, history);
    }
    // An OUTPUT that can be written, of a board not whole yet: followed until it is.
    fs::rename(history, kept);
    background follower(follow_args(board(), {"ans", out.string()}), "/", dir.path() / "err");
    const std::string first = failing + "; nothing written to " + out.string() + " yet\n";
    EXPECT_TRUE(eventually([&] { return follower.err() == first; })) << follower.err();
    EXPECT_EQ(follower.wait_exit(300), -1) << "ended though it could write";
    fs::rename(kept, history);
    EXPECT_TRUE(eventually([&] { return read_file(out) == export_run({"-C", board().string(), "ans"}, "/").out; }));
    const std::string whole = first + cat("statscreen-export: the board is whole again: ", out, " written\n");
    EXPECT_TRUE(eventually([&] { return follower.err() == whole; })) << follower.err();
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
}

// A board whose directory was renamed away is said to be missing where it was looked for, not
// where the follower happened to stand.
TEST_F(ExportFiles, AMovedBoardIsSaidMissingWhereItWasLookedFor) {
    const fs::path out = dir.path() / "www/stats.ans";
    background follower(follow_args(board(), {"ans", out.string()}), "/", dir.path() / "err");
    ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
    fs::rename(board(), dir.path() / "moved");
    const std::string gone = cat("statscreen-export: could not open RENEGADE.DAT: no directory ", board(), "; ",
                                 out, " keeps the last screen written\n");
    EXPECT_TRUE(eventually([&] { return follower.err() == gone; })) << follower.err();
    fs::rename(dir.path() / "moved", board());
    EXPECT_TRUE(eventually([&] { return count_of(follower.err(), "whole again") == 1; })) << follower.err();
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
}

// As a service: the service manager is told READY=1 after the first write and each state after
// it on $NOTIFY_SOCKET (a path, or an abstract name after '@'), and where standard error is the
// journal ($JOURNAL_STREAM names it) each line carries its priority: 3 a failure, 5 the board
// whole again, 6 the output written again.
TEST_F(ExportFiles, TheServiceManagerAndTheJournalAreToldEachState) {
    for (const bool abstract : {false, true}) {
        SCOPED_TRACE(abstract ? "an abstract socket" : "a socket's path");
        const fs::path out = dir.path() / "www/stats.ans", err = dir.path() / "journal";
        const std::string name = abstract ? "@statscreen-test-" + std::to_string(getpid()) : (dir.path() / "notify").string();
        const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, name.data(), name.size());
        if (abstract) addr.sun_path[0] = '\0';
        ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), socklen_t(offsetof(sockaddr_un, sun_path) + name.size())), 0);
        const timeval wait{5, 0};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        auto next_state = [&] {
            char buf[4096];
            const ssize_t n = recv(sock, buf, sizeof buf, 0);
            return n > 0 ? std::string(buf, std::size_t(n)) : std::string("(nothing)");
        };
        std::ofstream(err).close();
        struct stat st {};
        ASSERT_EQ(stat(err.c_str(), &st), 0);
        std::vector<std::string> argv = {"/usr/bin/env", "NOTIFY_SOCKET=" + name,
                                         "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)};
        for (const std::string& a : follow_args(board(), {"ans", out.string()})) argv.push_back(a);
        background follower(argv, "/", err);
        const std::string written_re = escaped_re(out.string()) + " written at [0-2][0-9]:[0-5][0-9]:[0-6][0-9]";
        EXPECT_TRUE(std::regex_match(next_state(), std::regex("READY=1\nSTATUS=" + written_re)));
        fs::rename(board() / "rg/data/HISTORY.DAT", board() / "HISTORY.OLD");
        const std::string failure = cat("could not open HISTORY.DAT: no file RG/DATA/HISTORY.DAT under ", board(),
                                        " or its parents, nor DATA/HISTORY.DAT in ", board(),
                                        " (the data path C:\\RG\\DATA\\)");
        EXPECT_EQ(next_state(), "STATUS=" + failure);
        fs::rename(board() / "HISTORY.OLD", board() / "rg/data/HISTORY.DAT");
        EXPECT_TRUE(std::regex_match(next_state(), std::regex("STATUS=" + written_re)));
        fs::rename(dir.path() / "www", dir.path() / "www-away");
        new_day(board(), 5);
        const std::string cant = cat("cannot write ", out, ": No such file or directory");
        EXPECT_EQ(next_state(), "STATUS=" + cant);
        fs::rename(dir.path() / "www-away", dir.path() / "www");
        new_day(board(), 6);
        EXPECT_TRUE(std::regex_match(next_state(), std::regex("STATUS=" + written_re)));
        EXPECT_EQ(follower.err(), cat("<3>statscreen-export: ", failure, "; ", out, " keeps the last screen written\n",
                                      "<5>statscreen-export: the board is whole again: ", out, " written\n",
                                      "<3>statscreen-export: ", cant, "\n",
                                      "<6>statscreen-export: ", out, " written again\n"));
        follower.signal(SIGTERM);
        EXPECT_EQ(exit_code(follower.wait_exit()), 0);
        close(sock);
        fs::remove(dir.path() / "notify");
    }
    // Where standard error is not the journal's stream, the lines carry no priority.
    const fs::path out = dir.path() / "www/stats.ans";
    background follower({"/usr/bin/env", "JOURNAL_STREAM=1:1", exporter.string(), "-C", board().string(), "-f", "ans",
                         out.string()}, "/", dir.path() / "err");
    ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
    fs::rename(board() / "rg/data/HISTORY.DAT", board() / "HISTORY.OLD");
    EXPECT_TRUE(eventually([&] { return follower.err().rfind("statscreen-export: could not open", 0) == 0; }))
        << follower.err();
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
    // A single export's failure, said into the journal, carries no priority of its own: the
    // stream's default, never 0 (an emergency, which the journal shows on every terminal).
    fs::rename(board() / "HISTORY.OLD", board() / "rg/data/HISTORY.DAT");
    const fs::path journal = dir.path() / "journal";
    std::ofstream(journal).close();
    struct stat st {};
    ASSERT_EQ(stat(journal.c_str(), &st), 0);
    const std::string missing = (dir.path() / "nowhere/stats.ans").string();
    background once({"/usr/bin/env", "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino),
                     exporter.string(), "-C", board().string(), "ans", missing}, "/", journal);
    EXPECT_EQ(exit_code(once.wait_exit()), 1);
    EXPECT_EQ(once.err(), cat("statscreen-export: cannot write ", missing, ": No such file or directory\n"));
    const fs::path no_board = dir.path() / "no-board";
    background wrong({"/usr/bin/env", "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino),
                      exporter.string(), "-C", no_board.string(), "ans"}, "/", journal);
    EXPECT_EQ(exit_code(wrong.wait_exit()), 1);
    EXPECT_EQ(wrong.err(), cat("statscreen-export: cannot use the board in ", no_board, ": No such file or directory\n"));
}

// A single export ended by a signal while it writes (cron's timeout, a BBS event killed,
// Ctrl+C) removes its temporary file, leaves the old output as it was, and ends by that signal.
TEST_F(ExportFiles, AKilledExportRemovesItsTemporaryAndEndsByTheSignal) {
    const fs::path out = dir.path() / "www/stats.ans";
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        std::ofstream(out) << "yesterday's bulletin";
        background exporting({"/usr/bin/env", cat("LD_PRELOAD=", SLOW_FSYNC_SHIM), "ASAN_OPTIONS=verify_asan_link_order=0",
                              exporter.string(), "-C", board().string(), "ans", out.string()},
                             "/", dir.path() / "err");
        EXPECT_TRUE(eventually([&] { return names_in(dir.path() / "www").size() == 2; })) << strsignal(sig);
        exporting.signal(sig);
        const int status = exporting.wait_exit();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig) << ": " << status;
        EXPECT_EQ(names_in(dir.path() / "www"), std::vector<std::string>{"stats.ans"}) << strsignal(sig);
        EXPECT_EQ(read_file(out), "yesterday's bulletin") << strsignal(sig);
    }
}

// Running as the board's own account, a board file (or the data directory) unreadable for a
// moment, as a restore or an emulator writing with a narrow mode leaves it: the failure is said,
// and once it can be read again the change is written, whether or not anything else changed.
TEST_F(ExportFiles, AMomentUnreadableNeverLeavesTheFollowerStale) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv, to run the follower as the board's account";
    constexpr uid_t bbs = 4242;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) ASSERT_EQ(lchown(e.path().c_str(), bbs, bbs), 0);
    struct row {
        const char* what;
        fs::path path;
        mode_t mode;
        bool changed_after;  // the board changed once it could be read again
    };
    const row cases[] = {
        {"HISTORY.DAT", board() / "rg/data/HISTORY.DAT", 0644, true},
        {"HISTORY.DAT, nothing else changed", board() / "rg/data/HISTORY.DAT", 0644, false},
        {"RENEGADE.DAT", board() / "RENEGADE.DAT", 0644, true},
        {"the data directory", board() / "rg/data", 0755, true},
    };
    const fs::path out = dir.path() / "www/stats.ans";
    background follower({"/usr/bin/setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "--",
                         exporter.string(), "-C", board().string(), "-f", "ans", out.string()},
                        "/", dir.path() / "err");
    auto now_ans = [&] { return export_run({"-C", board().string(), "ans"}, "/").out; };
    ASSERT_TRUE(eventually([&] { return read_file(out) == now_ans(); })) << follower.err();
    uint16_t calls = 10;
    for (const row& c : cases) {
        const std::size_t said = follower.err().size();
        ASSERT_EQ(chmod(c.path.c_str(), 0), 0);
        EXPECT_TRUE(eventually([&] { return follower.err().find("could not open", said) != std::string::npos; }))
            << c.what << ": " << follower.err();
        ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
        if (c.changed_after) new_day(board(), ++calls);
        EXPECT_TRUE(eventually([&] { return read_file(out) == now_ans(); })) << c.what << ": stale";
        EXPECT_TRUE(eventually([&] { return follower.err().find("whole again", said) != std::string::npos; }))
            << c.what << ": " << follower.err();
    }
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
}

// A change in a board that sits in a quiet folder (nothing else there to wake the follower) is
// written within the quiet time and a little more, never left waiting for another wake-up; and
// while nothing changes, nothing wakes the follower, whatever other programs do in /tmp.
TEST_F(ExportFiles, AChangeIsWrittenWithinTheQuietTimeAndNothingElseWakesTheFollower) {
    const fs::path out = dir.path() / "www/stats.ans";
    background follower(follow_args(board(), {"ans", out.string()}), "/", dir.path() / "err");
    auto now_ans = [&] { return export_run({"-C", board().string(), "ans"}, "/").out; };
    ASSERT_TRUE(eventually([&] { return read_file(out) == now_ans(); }));
    ASSERT_TRUE(eventually([&] { return waits_without_timeout(follower.pid()); }));
    const long long woken = wake_ups(follower.pid());
    for (int i = 0; i < 200; ++i) {
        for (const fs::path& d : {fs::path(dir.path()), fs::temp_directory_path()}) {
            const fs::path f = d / ("unrelated-" + std::to_string(getpid()) + "-" + std::to_string(i));
            std::ofstream(f) << "x";
            fs::remove(f);
        }
    }
    usleep(300000);
    EXPECT_EQ(wake_ups(follower.pid()), woken) << "woken by other files";
    new_day(board(), 42);
    EXPECT_TRUE(eventually([&] { return read_file(out) == now_ans(); }, 2000)) << "the change never written";
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
}

// Each write lets go of what it opened: a follower that runs for months holds as many
// descriptors after a hundred writes as after its first.
TEST_F(ExportFiles, AFollowerHoldsNoDescriptorOfWhatItWrote) {
    // Outside the board, and in its folder by another case from a directory inside it (found as
    // the board's own files are).
    fs::create_directories(board() / "rg/TEXT");
    struct row {
        fs::path from, given, written;
    };
    for (const row& c : {row{"/", dir.path() / "www/stats.ans", dir.path() / "www/stats.ans"},
                         row{board() / "rg", "Text/stats.ans", board() / "rg/TEXT/stats.ans"}}) {
        SCOPED_TRACE(c.given);
        const fs::path& out = c.written;
        background follower(follow_args(board(), {"ans", c.given.string()}), c.from, dir.path() / "err");
        auto now_ans = [&] { return export_run({"-C", board().string(), "ans"}, "/").out; };
        const auto descriptors = [&] {
            std::size_t n = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(follower.pid()) + "/fd")) ++n;
            return n;
        };
        ASSERT_TRUE(eventually([&] { return read_file(out) == now_ans(); }));
        ASSERT_TRUE(eventually([&] { return waits_without_timeout(follower.pid()); }));
        const std::size_t held = descriptors();
        for (uint16_t calls = 1; calls <= 3; ++calls) {
            new_day(board(), calls);
            ASSERT_TRUE(eventually([&] { return read_file(out) == now_ans(); })) << calls;
            ASSERT_TRUE(eventually([&] { return waits_without_timeout(follower.pid()); })) << calls;
        }
        EXPECT_EQ(descriptors(), held);
        follower.signal(SIGTERM);
        EXPECT_EQ(exit_code(follower.wait_exit()), 0);
    }
}

// A record written in pieces, each less than the quiet time after the one before, for a second:
// nothing is written until the pieces have been quiet, so no half record is ever published.
// Where the writer itself was held up for 150 ms (a machine too busy), a write may have been
// due: that attempt judges nothing and is made again.
TEST_F(ExportFiles, ARecordWrittenInPiecesIsWrittenOnlyOnceItIsWhole) {
    const fs::path out = dir.path() / "www/stats.ans";
    background follower(follow_args(board(), {"ans", out.string()}), "/", dir.path() / "err");
    ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const auto inode = [&] {
        struct stat st {};
        stat(out.c_str(), &st);
        return st.st_ino;
    };
    bool judged = false;
    for (int attempt = 0; attempt < 3 && !judged; ++attempt) {
        ASSERT_TRUE(eventually([&] { return waits_without_timeout(follower.pid()); }));
        const ino_t before = inode();
        const std::vector<uint8_t> day = history_bytes({{"01/0" + std::to_string(attempt + 1) + "/27", 60}});
        const int fd = open((board() / "rg/data/HISTORY.DAT").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        long long longest_gap = 0, last = now();
        bool early = false;
        for (std::size_t at = 0; at < day.size() && now() - last < 150; ++at) {
            ASSERT_EQ(write(fd, day.data() + at, 1), 1);
            longest_gap = std::max(longest_gap, now() - last);
            last = now();
            early |= inode() != before;
            usleep(20000);
        }
        close(fd);
        if (longest_gap >= 150) continue;
        judged = true;
        EXPECT_FALSE(early) << "written while the pieces came";
        EXPECT_TRUE(eventually([&] { return read_file(out) == export_run({"-C", board().string(), "ans"}, "/").out; }))
            << "once the pieces were quiet";
    }
    EXPECT_TRUE(judged) << "the writer was held up in every attempt";
    follower.signal(SIGTERM);
    EXPECT_EQ(exit_code(follower.wait_exit()), 0);
}

// A page refreshes itself where it is kept written: while followed, every 10 seconds, or as often
// as --refresh says; otherwise never.
TEST_F(ExportFiles, ThePageRefreshesItselfWhereItIsKeptWritten) {
    const fs::path page = dir.path() / "www/stats.html";
    auto refresh_of = [](const std::string& html) -> std::string {
        const std::size_t head_end = html.find("</head>");
        const std::regex meta("<meta http-equiv=\"refresh\" content=\"([0-9]+)\">\n");
        std::smatch m;
        const std::string head = html.substr(0, head_end);
        if (!std::regex_search(head, m, meta)) return html.find("refresh") == std::string::npos ? "none" : "elsewhere";
        return m[1];
    };
    struct row {
        std::vector<std::string> args;
        bool follow;
        const char* refresh;
    };
    const row cases[] = {
        {{}, false, "none"},
        {{"--refresh", "600"}, false, "600"},
        {{}, true, "10"},
        {{"--refresh=60"}, true, "60"},
    };
    for (const row& c : cases) {
        fs::remove(page);
        std::vector<std::string> args = {"-C", board().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"html", page.string()});
        if (!c.follow) {
            ASSERT_EQ(exit_code(export_run(args, "/").status), 0);
        } else {
            args.insert(args.begin(), {exporter.string(), "-f"});
            background follower(args, "/", dir.path() / "err");
            ASSERT_TRUE(eventually([&] { return fs::exists(page); }));
            follower.signal(SIGTERM);
            EXPECT_EQ(exit_code(follower.wait_exit()), 0);
        }
        EXPECT_EQ(refresh_of(read_file(page)), c.refresh) << (c.follow ? "-f " : "") << (c.args.empty() ? "" : c.args[0]);
    }
}

// Followed, the history's table (written in pieces), its chart and the metrics are written again
// when a day is added, each whole, as a single export of the board as it is then.
TEST_F(ExportFiles, FollowingKeepsTheHistoryAndTheMetricsCurrent) {
    const fs::path history = board() / "rg/data/HISTORY.DAT";
    std::vector<day> days;
    for (int i = 0; i < 3000; ++i) days.push_back({"01/01/20", uint16_t(i % 70)});
    write_file(history, history_bytes(days));
    std::vector<std::unique_ptr<background>> followers;
    const char* formats[] = {"csv", "svg", "prom"};
    for (const char* f : formats)
        followers.push_back(std::make_unique<background>(
            follow_args(board(), {f, (dir.path() / "www" / cat("out.", f)).string()}), "/", dir.path() / cat(f, ".err")));
    auto current = [&] {
        for (const char* f : formats)
            if (read_file(dir.path() / "www" / cat("out.", f)) != export_run({"-C", board().string(), f}, "/").out)
                return false;
        return true;
    };
    EXPECT_TRUE(eventually(current));
    append_day(board(), make_hist({"12/22/26", 99, 9}));
    EXPECT_TRUE(eventually(current)) << "a day appended";
    EXPECT_NE(read_file(dir.path() / "www/out.csv").find("\r\n2026-12-22,12/22/26,99,9,"), std::string::npos);
    for (auto& f : followers) {
        f->signal(SIGTERM);
        EXPECT_EQ(exit_code(f->wait_exit()), 0);
        EXPECT_EQ(f->err(), "");
    }
    EXPECT_EQ(names_in(dir.path() / "www"), (std::vector<std::string>{"out.csv", "out.prom", "out.svg"}));
}

const fs::path examples = fs::path(SOURCE_DIR) / "debian/examples";

// A unit's setting: the text after "Key=" on its line.
std::string unit_setting(const std::string& unit, const std::string& key) {
    std::istringstream in(unit);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

// A command line as systemd reads ExecStart=, with the instance's directory for %f and the
// variables given: $NAME split at blanks, ${NAME} one word.
std::vector<std::string> exec_start(const std::string& line, const fs::path& board,
                                    const std::map<std::string, std::string>& env) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        for (std::size_t at; (at = w.find("%f")) != std::string::npos;) w.replace(at, 2, board.string());
        if (w.rfind("${", 0) == 0) {
            words.push_back(env.at(w.substr(2, w.size() - 3)));
        } else if (w[0] == '$') {
            std::istringstream split(env.at(w.substr(1)));
            for (std::string part; split >> part;) words.push_back(part);
        } else {
            words.push_back(w);
        }
    }
    return words;
}

// The variables of an Environment= line: NAME=value words, a quoted one whole.
std::map<std::string, std::string> environment(std::string line, const fs::path& board) {
    for (std::size_t at; (at = line.find("%f")) != std::string::npos;) line.replace(at, 2, board.string());
    std::map<std::string, std::string> env;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        const bool quoted = line[i] == '"';
        const std::size_t from = i + quoted, to = line.find(quoted ? '"' : ' ', from);
        const std::string item = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
        env[item.substr(0, item.find('='))] = item.substr(item.find('=') + 1);
        i = to == std::string::npos ? line.size() : to + 1;
    }
    return env;
}

TEST_F(ExportFiles, TheServicesKeepTheBoardsOutputsWritten) {
    struct row {
        const char* unit;
        const char* output_variable;
        const char* format;
    };
    const row cases[] = {{"statscreen-bulletin@.service", "BULLETIN", "ans"},
                         {"statscreen-page@.service", "PAGE", "html"}};
    fs::create_directories(board() / "text");
    for (const row& c : cases) {
        const std::string unit = read_file(examples / c.unit);
        ASSERT_FALSE(unit.empty()) << c.unit;
        // systemd itself finds nothing wrong with it, for an instance of this board.
        if (std::system("command -v systemd-analyze >/dev/null 2>&1") == 0) {
            const std::string escaped = run_command({"/usr/bin/env", "systemd-escape", "--path", board().string()}, "/").out;
            std::string name = c.unit;
            name.replace(name.find('@') + 1, 0, escaped.substr(0, escaped.size() - 1));
            std::string local = unit;
            local.replace(local.find("/usr/bin/statscreen-export"), 26, exporter.string());
            std::ofstream(dir.path() / name) << local;
            const command_result v = run_command({"/usr/bin/env", "systemd-analyze", "verify", "--man=no",
                                                  (dir.path() / name).string()}, dir.path());
            EXPECT_EQ(exit_code(v.status), 0) << c.unit << ": " << v.err;
            EXPECT_EQ(v.err, "") << c.unit;
        }
        // What it runs: the export following the board, written where its variable says (the
        // page into the test's directory, as an environment file would say).
        std::map<std::string, std::string> env = environment(unit_setting(unit, "Environment"), board());
        if (std::string(c.output_variable) == "PAGE") env["PAGE"] = (dir.path() / "www/stats.html").string();
        std::vector<std::string> argv = exec_start(unit_setting(unit, "ExecStart"), board(), env);
        ASSERT_EQ(argv[0], "/usr/bin/statscreen-export") << c.unit;
        argv[0] = exporter.string();
        background service(argv, "/", dir.path() / "service.err");
        const fs::path output = env.at(c.output_variable);
        std::vector<std::string> once(argv.begin() + 1, argv.end() - 1);
        once.erase(std::find(once.begin(), once.end(), "-f"));
        if (std::string(c.format) == "html") {
            // The page followed reloads itself every 10 seconds.
            once.insert(once.end() - 1, "--refresh");
            once.insert(once.end() - 1, "10");
        }
        EXPECT_TRUE(eventually([&] { return read_file(output) == export_run(once, "/").out; }))
            << c.unit << " writes " << output;
        EXPECT_NE(read_file(output).find("The Rusty Modem BBS"), std::string::npos) << c.unit;
        service.signal(SIGTERM);  // how systemd stops it
        EXPECT_EQ(exit_code(service.wait_exit()), 0) << c.unit;
        EXPECT_EQ(service.err(), "") << c.unit;
    }
}

TEST_F(ExportFiles, TheCrontabLineWritesTheBulletin) {
    std::string line;
    std::istringstream in(read_file(examples / "statscreen.cron"));
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#') line = l;
    ASSERT_FALSE(line.empty());
    // The command after the five fields of the time, run by a shell as cron does, on this board.
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5; ++i) fields >> field;
    std::string command;
    std::getline(fields, command);
    for (std::size_t at; (at = command.find("/srv/bbs/renegade")) != std::string::npos;)
        command.replace(at, 17, board().string());
    fs::create_directories(board() / "text");
    const command_result r = run_command(
        {"/bin/sh", "-c", cat("PATH='", exporter.parent_path(), "':/usr/bin:/bin;", command)}, "/");
    ASSERT_EQ(exit_code(r.status), 0) << command << ": " << r.err;
    const command_result once =
        export_run({"-C", board().string(), "--hide-sysop", "--title-board", "ans"}, "/");
    EXPECT_EQ(read_file(board() / "text/stats.ans"), once.out);
}

}  // namespace
