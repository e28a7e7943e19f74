// Packaging: the Debian source and binary packages built the Debian way from the tagged version
// and judged by lintian, the unit tests in the package build, the installed programs' own test
// (and autopkgtest running it), the install rules, and the manual pages.
//
// The packages are made in a scratch clone of this repository, so what they hold is what is
// committed; the clone gets the tag v1.1 at its HEAD when the repository has no such tag yet.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <unistd.h>

#include "e2e_support.h"
#include "testing/command.h"

namespace {

const fs::path source = SOURCE_DIR;
const fs::path build_dir = BUILD_DIR;
const char* const tag = "v1.1";
const char* const version = "1.1-1";

command_result sh(const std::string& command, const fs::path& dir = "/") {
    return run_command({"/bin/sh", "-c", command}, dir);
}

const char* const programs[] = {"statscreen", "statscreen-export", "statscreen-watch"};

// This repository cloned into dir/src, with the tag the packages are made from.
fs::path clone_with_tag(const scratch_dir& dir) {
    const fs::path src = dir.path() / "src";
    const command_result cloned = sh(cat("git clone -q '", source, "' '", src, "'"));
    EXPECT_EQ(exit_code(cloned.status), 0) << cloned.err;
    if (exit_code(sh(cat("git rev-parse -q --verify refs/tags/", tag), src).status) != 0) {
        EXPECT_EQ(exit_code(sh(cat("git tag ", tag), src).status), 0);
    }
    return src;
}

// scripts/package from the clone, its output in out; build options on top of a parallel build
// that leaves room for the rest of the suite. autopkgtest installs into an overlay it mounts,
// which needs root.
command_result package(const fs::path& src, const fs::path& out, const std::string& options = "",
                       const std::string& env = "", bool autopkgtest = false) {
    return sh(cat("DEB_BUILD_OPTIONS='", options, " parallel=4' ", env, " '", src,
                  "/scripts/package' ", autopkgtest ? "--autopkgtest " : "", "'", out, "'"));
}

std::string fields_of(const fs::path& control_file) { return read_file(control_file); }

std::string field(const std::string& fields, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(fields, m, std::regex("(^|\n)" + name + ": ([^\n]*(\n [^\n]*)*)")))
        return "";
    return m[2];
}

// The package's status on this machine, to show that nothing here installed it.
std::string installed_status() {
    return sh("dpkg-query -W -f='${Status} ${Version}' statscreen 2>&1").out;
}

// The source package is the tagged tree: its upstream tarball is git archive of the tag without
// debian/, byte for byte, and unpacked it is the tag's whole tree, debian/ and all. The binary
// package was built from it (scripts/package does so).
void expect_the_tagged_tree(const scratch_dir& dir, const fs::path& src, const fs::path& out) {
    const fs::path orig = out / "statscreen_1.1.orig.tar.xz";
    ASSERT_EQ(exit_code(sh(cat("xz -dc '", orig, "' >orig.tar && git -C '", src, "' archive "
                               "--format=tar --prefix=statscreen-1.1/ ", tag,
                               " -- . ':(exclude)debian' >tagged.tar && cmp orig.tar tagged.tar"),
                           dir.path()).status),
              0);
    const command_result listed = sh(cat("tar -tf orig.tar"), dir.path());
    EXPECT_EQ(listed.out.find("statscreen-1.1/debian/"), std::string::npos);
    EXPECT_NE(listed.out.find("statscreen-1.1/CMakeLists.txt\n"), std::string::npos);

    const std::string dsc = fields_of(out / "statscreen_1.1-1.dsc");
    EXPECT_EQ(field(dsc, "Format"), "3.0 (quilt)");
    EXPECT_EQ(field(dsc, "Source"), "statscreen");
    EXPECT_EQ(field(dsc, "Version"), version);
    EXPECT_EQ(field(dsc, "Testsuite"), "autopkgtest");
    for (const char* dep : {"libgtest-dev <!nocheck>", "libvterm-dev <!nocheck>", "pkg-config <!nocheck>"})
        EXPECT_NE(field(dsc, "Build-Depends").find(dep), std::string::npos) << dsc;
    EXPECT_EQ(field(fields_of(out / "statscreen_1.1-1_source.changes"), "Architecture"), "source");

    const command_result unpacked =
        sh(cat("dpkg-source -x '", out / "statscreen_1.1-1.dsc", "' unpacked && mkdir tagged && git -C '",
               src, "' archive ", tag, " | tar -x -C tagged && diff -r -x .pc unpacked tagged"),
           dir.path());
    EXPECT_EQ(exit_code(unpacked.status), 0) << unpacked.out << unpacked.err;
}

// The package build ran the unit tests, all of them and no other.
void expect_the_unit_tests_ran(const fs::path& out) {
    const std::string log = read_file(out / "build.log");
    EXPECT_NE(log.find("ctest --force-new-ctest-process --verbose -j4 -L unit\n"), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("100% tests passed, 0 tests failed out of ([0-9]+)")))
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    const command_result unit = sh(cat("ctest --test-dir '", build_dir, "' -N -L unit"));
    EXPECT_NE(unit.out.find(cat("Total Tests: ", m[1].str(), "\n")), std::string::npos) << unit.out;
    EXPECT_GT(std::stoi(m[1].str()), 0);
}

TEST(DebianPackage, BuildsLintianCleanAndItsProgramRuns) {
    scratch_dir dir;
    const fs::path src = clone_with_tag(dir);
    const fs::path out = dir.path() / "package";
    const std::string status_before = installed_status();
    const command_result built = package(src, out, "", "", geteuid() == 0);
    ASSERT_EQ(exit_code(built.status), 0) << built.out << built.err;
    // lintian: not one tag, of any level, in the .dsc, the two .changes and the .deb; what may
    // not be mended (no upstream site to watch or name) is overridden, with its reason.
    const std::string lintian = read_file(out / "lintian.txt");
    EXPECT_FALSE(std::regex_search(lintian, std::regex("^[EWIPXC]: ", std::regex::multiline)))
        << lintian;
    RecordProperty("lintian", lintian);
    const std::string arch = sh("dpkg --print-architecture | tr -d '\\n'").out;
    for (const std::string& f : std::vector<std::string>{
             "statscreen_1.1.orig.tar.xz", "statscreen_1.1-1.debian.tar.xz", "statscreen_1.1-1.dsc",
             "statscreen_1.1-1_source.changes", cat("statscreen_1.1-1_", arch, ".changes"),
             cat("statscreen_1.1-1_", arch, ".deb")})
        EXPECT_TRUE(fs::exists(out / f)) << f;
    expect_the_tagged_tree(dir, src, out);
    expect_the_unit_tests_ran(out);

    fs::path deb;  // the package itself, not its debug symbols
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".deb" && e.path().filename().string().rfind("statscreen_", 0) == 0)
            deb = e.path();
    ASSERT_FALSE(deb.empty());
    EXPECT_EQ(deb.filename().string().rfind("statscreen_1.1-1_", 0), 0u) << deb;

    const command_result fields = sh(cat("dpkg-deb -f '", deb, "'"));
    ASSERT_EQ(exit_code(fields.status), 0);
    for (const char* f : {"Package: statscreen\n", "Version: 1.1-1\n", "Section: utils\n",
                          "Priority: optional\n"})
        EXPECT_NE(fields.out.find(f), std::string::npos) << f << fields.out;
    EXPECT_TRUE(std::regex_search(fields.out, std::regex("\nDepends: libc6 \\(>= [0-9.]+\\)\n")))
        << fields.out;
    EXPECT_EQ(fields.out.find("localhost"), std::string::npos);
    EXPECT_EQ(fields.out.find("Homepage"), std::string::npos);
    // The description: a short one of at most 80 characters, a long one wrapped at 80 columns
    // with no line that apt would show preformatted.
    std::istringstream lines(fields.out.substr(fields.out.find("\nDescription: ") + 1));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Description: ", 0) != 0 && line.rfind(' ', 0) != 0) break;
        EXPECT_LE(line.size(), 80u) << line;
        EXPECT_NE(line.rfind("  ", 0), 0u) << "a preformatted description line: " << line;
    }

    const fs::path root = dir.path() / "root";
    ASSERT_EQ(exit_code(sh(cat("dpkg-deb -x '", deb, "' '", root, "'")).status), 0);
    for (const char* p : programs) {
        EXPECT_TRUE(fs::exists(root / "usr/bin" / p)) << p;
        EXPECT_TRUE(fs::exists(root / "usr/share/man/man1" / (std::string(p) + ".1.gz"))) << p;
    }
    const fs::path doc = root / "usr/share/doc/statscreen";
    EXPECT_NE(read_file(doc / "copyright").find("License: BSD-2-Clause"), std::string::npos);
    EXPECT_TRUE(fs::exists(doc / "changelog.Debian.gz"));
    // The README speaks to whoever installed the package: the programs where they are, the
    // sample board where it lies, and no path of the source tree.
    const std::string readme = sh(cat("zcat -f '", doc, "'/README.md*")).out;
    EXPECT_NE(readme.find("cd /usr/share/doc/statscreen/examples\n"), std::string::npos) << readme;
    EXPECT_NE(readme.find("man statscreen"), std::string::npos);
    // The JSON Schema of the export's json, which the README names, beside it.
    EXPECT_EQ(sh(cat("zcat -f '", doc, "'/statscreen-1.schema.json*")).out,
              read_file(source / "docs/statscreen-1.schema.json"));
    EXPECT_NE(readme.find("/usr/share/doc/statscreen/statscreen-1.schema.json"), std::string::npos);
    for (const char* tree : {"scripts/", "build/", "build-", "cmake", "debian/", "tests/"})
        EXPECT_EQ(readme.find(tree), std::string::npos) << tree;
    // The sample board the README sends a reader to, as the build wrote it and uncompressed.
    for (const char* f : {"RENEGADE.DAT", "rg/data/HISTORY.DAT", "rg/data/LASTON.DAT"})
        EXPECT_EQ(read_file(doc / "examples" / f), read_file(sample / f)) << f;

    const fs::path installed = root / "usr/bin/statscreen";
    pty_run run(installed, doc / "examples", 30, 80);
    ASSERT_TRUE(run.wait_painted());
    draw_expected(sample);
    expect_terminal_shows_model(run.screen);
    run.send(" ");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    expect_terminal_restored(run);

    // The installed programs' test passed on the unpacked package, and under autopkgtest, which
    // installed it only into its private overlay.
    const std::string checks = read_file(out / "installed-programs.log");
    EXPECT_NE(checks.find("\nall checks passed\n"), std::string::npos) << checks;
    EXPECT_EQ(checks.find("FAIL"), std::string::npos) << checks;
    if (geteuid() == 0) {
        const std::string autopkgtest = read_file(out / "autopkgtest.log");
        EXPECT_TRUE(std::regex_search(autopkgtest, std::regex("@@@@ summary\ninstalled-programs +PASS\n")))
            << autopkgtest.substr(autopkgtest.size() > 4000 ? autopkgtest.size() - 4000 : 0);
    } else {
        RecordProperty("autopkgtest", "not run: the overlay it installs into needs root");
    }
    EXPECT_EQ(installed_status(), status_before);
}

// nocheck neither builds the tests nor runs them, and the nocheck profile needs none of the
// tests' build dependencies: checked against this machine's package list less those three.
TEST(DebianPackage, NocheckNeitherBuildsNorRunsTheTests) {
    scratch_dir dir;
    const fs::path src = clone_with_tag(dir);
    const fs::path out = dir.path() / "package";
    const command_result built = package(src, out, "nocheck", "DEB_BUILD_PROFILES=nocheck");
    ASSERT_EQ(exit_code(built.status), 0) << built.out << built.err;
    const std::string log = read_file(out / "build.log");
    EXPECT_NE(log.find("-DSTATSCREEN_TESTS=OFF"), std::string::npos);
    for (const char* absent : {"ctest", "test_support", "gtest", "vterm"})
        EXPECT_EQ(log.find(absent), std::string::npos) << absent;
    EXPECT_NE(read_file(out / "installed-programs.log").find("\nall checks passed\n"), std::string::npos);

    // A package list without the tests' build dependencies, nor what provides them.
    const std::string status = read_file("/var/lib/dpkg/status");
    const std::regex test_dependency("(^|\n)(Package|Provides):[^\n]*\\b(libgtest-dev|libvterm-dev|pkg-config)\\b");
    std::string kept;
    for (std::size_t at = 0; at < status.size();) {
        std::size_t end = status.find("\n\n", at);
        end = end == std::string::npos ? status.size() : end + 2;
        const std::string stanza = status.substr(at, end - at);
        if (!std::regex_search(stanza, test_dependency)) kept += stanza;
        at = end;
    }
    fs::create_directories(dir.path() / "admin");
    std::ofstream(dir.path() / "admin/status") << kept;
    const std::string check = cat("dpkg-checkbuilddeps --admindir='", dir.path() / "admin", "' ");
    const command_result without = sh(cat(check, "debian/control"), src);
    EXPECT_NE(exit_code(without.status), 0);
    EXPECT_NE(without.err.find("Unmet build dependencies: libgtest-dev libvterm-dev pkg-config"),
              std::string::npos)
        << without.err;
    const command_result profiled = sh(cat(check, "-P nocheck debian/control"), src);
    EXPECT_EQ(exit_code(profiled.status), 0) << profiled.err;
}

TEST(DebianPackage, WithoutTheTagNothingIsMade) {
    scratch_dir dir;
    const fs::path src = clone_with_tag(dir);
    ASSERT_EQ(exit_code(sh(cat("git tag -d ", tag), src).status), 0);
    const fs::path out = dir.path() / "package";
    const command_result r = package(src, out, "nocheck");
    EXPECT_EQ(exit_code(r.status), 1);
    EXPECT_NE(r.err.find("scripts/package: no tag v1.1: the packages are made from the tagged version"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(out));
}

// The installed programs' test fails, naming what went wrong, when one program goes wrong in
// one way: each fault below is a wrapper put in place of one program of a good package.
TEST(InstalledProgramsTest, NamesTheFaultOfAProgramThatGoesWrong) {
    const fs::path bin = fs::path(STATSCREEN_BIN).parent_path();
    const fs::path test = source / "debian/tests/installed-programs";
    enum class change { none, wrap, empty, remove };
    struct fault {
        const char* what;
        change how;
        const char* file;     // the program wrapped, or the sample board's file emptied or removed
        const char* wrapper;  // the real program is $REAL; an export's arguments: -C DIR FORMAT OUTPUT
        const char* named;    // the check that fails
    };
    const fault faults[] = {
        {"none", change::none, nullptr, nullptr, nullptr},
        {"a caller's name changed in the web page", change::wrap, "usr/bin/statscreen-export",
         "\"$REAL\" \"$@\" || exit; if [ \"$3\" = html ]; then sed -i s/Ada/Ava/ \"$4\"; fi",
         "FAIL the html export shows the same cells: first difference cell ("},
        {"the bulletin without its SAUCE record", change::wrap, "usr/bin/statscreen-export",
         "\"$REAL\" \"$@\" || exit; if [ \"$3\" = ans ]; then "
         "head -c -128 \"$4\" >\"$4.cut\" && mv \"$4.cut\" \"$4\"; fi",
         "FAIL the bulletin ends in an end-of-file mark and a 128-byte SAUCE record"},
        {"a colour lost in the colour text", change::wrap, "usr/bin/statscreen-export",
         "\"$REAL\" \"$@\" || exit; if [ \"$3\" = utf8 ]; then "
         "sed -i 's/\\x1b\\[97;40m/\\x1b[37;40m/' \"$4\"; fi",
         "FAIL the ans export shows the same cells: first difference cell (6, 1)"},
        {"the terminal left without echo", change::wrap, "usr/bin/statscreen",
         "stty -echo; exec \"$REAL\"", "FAIL statscreen gives the terminal back as it found it"},
        {"the watch ends with a failure", change::wrap, "usr/bin/statscreen-watch",
         "\"$REAL\" \"$@\"; exit 1", "FAIL statscreen-watch ends with status 0 after q"},
        {"a message on standard error from an export", change::wrap, "usr/bin/statscreen-export",
         "echo warning >&2; exec \"$REAL\" \"$@\"",
         "FAIL statscreen-export utf8: status 0, nothing said"},
        // Five programs that agree on a wrong screen: the sample board's callers are gone.
        {"the sample board without its callers", change::empty,
         "usr/share/doc/statscreen/examples/rg/data/LASTON.DAT", nullptr,
         "FAIL the colour text: the sample board's newest caller"},
        {"no sample board", change::remove, "usr/share/doc/statscreen/examples", nullptr,
         "FAIL the sample board is in "},
    };
    for (const fault& f : faults) {
        SCOPED_TRACE(f.what);
        scratch_dir dir;
        const fs::path root = dir.path() / "root";
        fs::create_directories(root / "usr/bin");
        fs::create_directories(root / "usr/share/doc/statscreen");
        fs::copy(sample, root / "usr/share/doc/statscreen/examples", fs::copy_options::recursive);
        for (const char* p : programs) fs::copy_file(bin / p, root / "usr/bin" / p);
        if (f.how == change::wrap) {
            const fs::path real = dir.path() / "real" / fs::path(f.file).filename();
            fs::create_directories(real.parent_path());
            fs::rename(root / f.file, real);
            std::ofstream(root / f.file) << "#!/bin/sh\nREAL='" << real.string() << "'\n" << f.wrapper << "\n";
            fs::permissions(root / f.file, fs::perms::owner_all);
        } else if (f.how == change::empty) {
            std::ofstream(root / f.file, std::ios::trunc);
        } else if (f.how == change::remove) {
            fs::remove_all(root / f.file);
        }
        const command_result r = run_command({test.string(), root.string()}, "/");
        if (!f.named) {
            EXPECT_EQ(exit_code(r.status), 0) << r.out << r.err;
            EXPECT_NE(r.out.find("\nall checks passed\n"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_EQ(exit_code(r.status), 1) << r.out << r.err;
        EXPECT_NE(r.out.find(f.named), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("all checks passed"), std::string::npos);
    }
}

TEST(Install, CmakeInstallPutsTheProgramsAndTheirManualPagesUnderThePrefix) {
    scratch_dir dir;
    const command_result r =
        sh(cat("cmake --install '", std::string(BUILD_DIR), "' --prefix '", dir.path(), "'"));
    ASSERT_EQ(exit_code(r.status), 0) << r.err;
    for (const char* p : programs) {
        EXPECT_TRUE(fs::exists(dir.path() / "bin" / p)) << p;
        EXPECT_TRUE(fs::exists(dir.path() / "share/man/man1" / (std::string(p) + ".1"))) << p;
    }
    // The JSON Schema of the export's json, with the docs.
    EXPECT_EQ(read_file(dir.path() / "share/doc/statscreen/statscreen-1.schema.json"),
              read_file(source / "docs/statscreen-1.schema.json"));
}

// Each page renders without a warning, has its sections in the usual order, and names the
// other programs.
TEST(ManualPages, RenderCleanlyInTheUsualOrder) {
    const std::vector<std::string> order = {"NAME",    "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                                            "EXIT STATUS", "ENVIRONMENT", "FILES", "NOTES",
                                            "BUGS",    "EXAMPLES", "SEE ALSO"};
    for (const char* p : programs) {
        const fs::path page = source / "man" / (std::string(p) + ".1");
        const command_result groff = sh(cat("groff -ww -man -Tutf8 -z '", page, "'"));
        EXPECT_EQ(groff.err, "") << p;
        const command_result man = sh(cat("MANWIDTH=80 man --warnings -E UTF-8 -l '", page, "'"));
        EXPECT_EQ(exit_code(man.status), 0) << p;
        EXPECT_EQ(man.err, "") << p;
        EXPECT_TRUE(std::regex_search(man.out, std::regex("\n +" + std::string(p) + " +- ")))
            << p << ": NAME";
        std::size_t last = 0;
        const std::string text = read_file(page);
        for (const std::string& section : order) {
            const std::size_t at = text.find("\n.SH " + section + "\n");
            if (at == std::string::npos) continue;  // a page without options has no OPTIONS
            EXPECT_GT(at, last) << p << ": " << section << " out of order";
            last = at;
        }
        for (const char* other : programs) {
            if (std::string(other) == p) continue;
            std::string escaped = other;
            escaped = std::regex_replace(escaped, std::regex("-"), "\\-");
            EXPECT_NE(text.substr(text.find(".SH SEE ALSO")).find(".BR " + escaped + " (1)"),
                      std::string::npos)
                << p << " names " << other;
        }
    }
}

}  // namespace
