// Packaging: the Debian source and binary packages built the Debian way from the tagged version
// (or HEAD, without the tag) and judged by lintian, the unit tests in the package build, the
// arm64 and armhf packages cross-built beside this machine's, the installed programs' own test
// (and autopkgtest running it), the install rules, the manual pages, the services' units, and
// the Windows package's task for Task Scheduler.
//
// The packages are made in a scratch clone of this repository, so what they hold is what is
// committed; the clone gets the tag v1.1 at its HEAD when the repository has no such tag yet.
// The ARM packages are made where this build tests the ARM builds (STATSCREEN_ARM_BUILDS), whose
// cross toolchains and qemu-user they need too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <regex>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/e2e_support.h"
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

const std::string native_arch = sh("dpkg --print-architecture | tr -d '\\n'").out;

// The architectures cross-built beside this machine's, where this build tests the ARM builds.
std::vector<std::string> cross_archs() {
    if (!CROSS_PACKAGES) return {};
    std::vector<std::string> archs;
    for (const char* a : {"arm64", "armhf"})
        if (a != native_arch) archs.push_back(a);
    return archs;
}

// scripts/package from the clone, its output in out; build options on top of a parallel build
// that leaves room for the rest of the suite; this machine's architecture alone unless cross
// says otherwise. autopkgtest installs into an overlay it mounts, which needs root.
command_result package(const fs::path& src, const fs::path& out, const std::string& options = "",
                       const std::string& env = "", bool autopkgtest = false, bool cross = false) {
    std::string archs = cat("--arch ", native_arch, " ");
    if (cross)
        for (const std::string& a : cross_archs()) archs += cat("--arch ", a, " ");
    return sh(cat("DEB_BUILD_OPTIONS='", options, " parallel=4' ", env, " '", src,
                  "/scripts/package' ", autopkgtest ? "--autopkgtest " : "", archs, "'", out, "'"));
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

// Each cross-built package holds the same files as this machine's, its programs built for its
// architecture, and passed the installed programs' test with them run under qemu-user.
void expect_the_cross_built_packages(const scratch_dir& dir, const fs::path& out,
                                     const std::string& native_fields) {
    struct arch_row {
        const char* arch;
        const char* machine;  // as readelf names it
    };
    const arch_row machines[] = {{"arm64", "AArch64"}, {"armhf", "ARM"}, {"amd64", "Advanced Micro Devices X86-64"}};
    const std::string native_files =
        sh(cat("dpkg-deb -c '", out / cat("statscreen_1.1-1_", native_arch, ".deb"),
               "' | awk '{print $1, $6}' | grep -v ' ./usr/bin/'")).out;
    for (const std::string& a : cross_archs()) {
        SCOPED_TRACE(a);
        const fs::path deb = out / cat("statscreen_1.1-1_", a, ".deb");
        ASSERT_TRUE(fs::exists(deb));
        EXPECT_TRUE(fs::exists(out / cat("statscreen_1.1-1_", a, ".changes")));
        const std::string fields = sh(cat("dpkg-deb -f '", deb, "'")).out;
        EXPECT_NE(fields.find(cat("\nArchitecture: ", a, "\n")), std::string::npos) << fields;
        EXPECT_TRUE(std::regex_search(fields, std::regex("\nDepends: libc6 \\(>= [0-9.]+\\)")))
            << fields;
        // The same description, section and the rest: only the architecture, the size and the
        // dependencies (armhf's runtime helpers live in libgcc) may differ.
        auto kept = [](const std::string& f) {
            return std::regex_replace(f, std::regex("(^|\n)(Architecture|Installed-Size|Depends): [^\n]*"), "");
        };
        EXPECT_EQ(kept(fields), kept(native_fields));
        // The same files but the programs' bytes, which are built for the architecture.
        EXPECT_EQ(sh(cat("dpkg-deb -c '", deb, "' | awk '{print $1, $6}' | grep -v ' ./usr/bin/'")).out,
                  native_files);
        const fs::path root = dir.path() / cat("root-", a);
        ASSERT_EQ(exit_code(sh(cat("dpkg-deb -x '", deb, "' '", root, "'")).status), 0);
        const char* machine = nullptr;
        for (const arch_row& m : machines)
            if (a == m.arch) machine = m.machine;
        for (const char* p : programs) {
            const std::string header = sh(cat("LC_ALL=C readelf -h '", root / "usr/bin" / p, "'")).out;
            EXPECT_NE(header.find(cat("Machine:                           ", machine, "\n")),
                      std::string::npos)
                << p << header;
        }
        const std::string checks = read_file(out / cat("installed-programs-", a, ".log"));
        EXPECT_NE(checks.find("\nall checks passed\n"), std::string::npos) << checks;
        EXPECT_EQ(checks.find("FAIL"), std::string::npos) << checks;
    }
    if (cross_archs().empty())
        ::testing::Test::RecordProperty("cross", "not built: this build tests no ARM build (STATSCREEN_ARM_BUILDS)");
}

TEST(DebianPackage, BuildsLintianCleanAndItsProgramRuns) {
    scratch_dir dir;
    const fs::path src = clone_with_tag(dir);
    const fs::path out = dir.path() / "package";
    const std::string status_before = installed_status();
    const command_result built = package(src, out, "", "", geteuid() == 0, true);
    ASSERT_EQ(exit_code(built.status), 0) << built.out << built.err;
    EXPECT_NE(built.out.find("== packaging the tag v1.1\n"), std::string::npos) << built.out;
    // lintian: not one tag, of any level, in the .dsc, the two .changes and the .deb; what may
    // not be mended (no upstream site to watch or name) is overridden, with its reason.
    const std::string lintian = read_file(out / "lintian.txt");
    EXPECT_FALSE(std::regex_search(lintian, std::regex("^[EWIPXC]: ", std::regex::multiline)))
        << lintian;
    RecordProperty("lintian", lintian);
    const std::string& arch = native_arch;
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
    expect_the_cross_built_packages(dir, out, fields.out);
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

// A fresh clone has no tags: there the packages are HEAD's, of the version its debian/changelog
// names, their upstream tarball git archive of HEAD (what is committed, not what lies in the
// work tree), and the script says so.
TEST(DebianPackage, WithoutTheTagHeadIsPackaged) {
    scratch_dir dir;
    const fs::path src = dir.path() / "src";
    ASSERT_EQ(exit_code(sh(cat("git clone -q '", source, "' '", src, "'")).status), 0);
    ASSERT_EQ(exit_code(sh("git tag -l | xargs -r git tag -d >/dev/null", src).status), 0);
    // A new version committed, and a change left uncommitted.
    const std::string changelog = read_file(src / "debian/changelog");
    std::ofstream(src / "debian/changelog")
        << "statscreen (1.2-1) unstable; urgency=medium\n\n  * A version not tagged.\n\n"
           " -- StatScreen authors <maintainers@users.noreply.c-seed-96d0caf7.example>  "
           "Wed, 23 Dec 2026 20:00:00 +0000\n\n"
        << changelog;
    ASSERT_EQ(exit_code(sh("git -c user.name=t -c user.email=t@t commit -qam 'Version 1.2'", src).status), 0);
    std::ofstream(src / "README.md", std::ios::app) << "\nNot committed.\n";
    const std::string head = sh("git rev-parse HEAD | cut -c1-12 | tr -d '\\n'", src).out;

    const fs::path out = dir.path() / "package";
    const command_result r = package(src, out, "nocheck");
    ASSERT_EQ(exit_code(r.status), 0) << r.out << r.err;
    EXPECT_NE(r.out.find(cat("== no tag v1.2: packaging HEAD (", head, ") as 1.2-1, from its debian/changelog\n")),
              std::string::npos)
        << r.out;
    for (const std::string& f : {std::string("statscreen_1.2.orig.tar.xz"), std::string("statscreen_1.2-1.dsc"),
                                 cat("statscreen_1.2-1_", native_arch, ".deb")})
        EXPECT_TRUE(fs::exists(out / f)) << f;
    EXPECT_EQ(exit_code(sh(cat("xz -dc '", out / "statscreen_1.2.orig.tar.xz", "' >orig.tar && git -C '", src,
                               "' archive --format=tar --prefix=statscreen-1.2/ HEAD -- . ':(exclude)debian' "
                               ">head.tar && cmp orig.tar head.tar"),
                           dir.path()).status),
              0);
    EXPECT_EQ(sh(cat("tar -xOf orig.tar statscreen-1.2/README.md | grep -c 'Not committed'"), dir.path()).out, "0\n");
    EXPECT_NE(sh(cat("dpkg-deb -f '", out / cat("statscreen_1.2-1_", native_arch, ".deb"), "' Version")).out.find("1.2-1"),
              std::string::npos);
    EXPECT_NE(read_file(out / "installed-programs.log").find("\nall checks passed\n"), std::string::npos);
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

// Whether text names an option or a word as a word of its own: not as a piece of a longer one.
bool names(const std::string& text, const std::string& word) {
    const std::regex r("(^|[^A-Za-z0-9_-])" + std::regex_replace(word, std::regex("[-]"), "\\-") +
                       "($|[^A-Za-z0-9_-])");
    return std::regex_search(text, r);
}

// Every option that a companion's --help lists (and every format, and the environment it names)
// is described in its manual page and in the README the package installs: a sysop who reads
// either finds every feature there is.
TEST(ManualPages, EveryOptionOfTheHelpIsInTheManualPageAndTheInstalledReadme) {
    const std::string readme = read_file(source / "debian/README.md");
    for (const char* p : {"statscreen-export", "statscreen-watch"}) {
        SCOPED_TRACE(p);
        const command_result help = run_command({(build_dir / p).string(), "--help"}, "/");
        ASSERT_EQ(exit_code(help.status), 0);
        // The manual page as its source writes it, with a '-' written "\-" and the fonts' changes
        // ("\fB", "\fR", ...) left out.
        const std::string page = std::regex_replace(
            std::regex_replace(read_file(source / "man" / (std::string(p) + ".1")), std::regex("\\\\-"), "-"),
            std::regex("\\\\f[BIRP]"), "");
        std::vector<std::string> words;
        std::istringstream in(help.out);
        std::string section;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == ':' && line[0] != ' ') section = line;
            std::smatch m;
            if (section == "Options:" &&
                std::regex_search(line, m, std::regex("^  (-[A-Za-z])?(, )?(--[a-z][a-z0-9-]*)?"))) {
                if (m[1].matched) words.push_back(m[1]);
                if (m[3].matched) words.push_back(m[3]);
            }
            if (section == "Formats:" && std::regex_search(line, m, std::regex("^  ([a-z0-9]+) ")))
                words.push_back(m[1]);
        }
        for (const char* env : {"NO_COLOR"})
            if (help.out.find(env) != std::string::npos) words.push_back(env);
        EXPECT_GT(words.size(), 10u) << help.out;
        for (const std::string& w : words) {
            EXPECT_TRUE(names(page, w)) << w << " is not in the manual page";
            EXPECT_TRUE(names(readme, w)) << w << " is not in the installed README";
        }
    }
    // And what the package puts beside the README.
    for (const char* example : {"statscreen-bulletin@.service", "statscreen-page@.service", "statscreen.cron"})
        EXPECT_NE(readme.find(example), std::string::npos) << example << " is not in the installed README";
}


// --- The services the package ships ----------------------------------------------------------

const fs::path examples = source / "debian/examples";
const char* const units[] = {"statscreen-bulletin@.service", "statscreen-page@.service"};

// Every value of a unit's setting, one for each "Key=" line.
std::vector<std::string> unit_settings(const std::string& unit, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream in(unit);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
    return values;
}

// A unit as an instance for the board in dir would read: %f the board, the page's directory one
// of the test's own, the program the one built here.
std::string unit_for(const std::string& unit, const fs::path& board, const fs::path& www) {
    std::string u = unit;
    for (std::size_t at; (at = u.find("%f")) != std::string::npos;) u.replace(at, 2, board.string());
    for (std::size_t at; (at = u.find("/var/www/html")) != std::string::npos;) u.replace(at, 13, www.string());
    for (std::size_t at; (at = u.find("/usr/bin/statscreen-export")) != std::string::npos;)
        u.replace(at, 26, (build_dir / "statscreen-export").string());
    return u;
}

// systemd finds nothing wrong with either unit, and rates each SAFE: an unprivileged account
// named in the unit (never root), the board read-only, only the output's directory writable, no
// network, no capabilities, a system-call filter.
TEST(Units, SystemdFindsNothingWrongAndRatesThemSafe) {
    if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "needs systemd-analyze";
    scratch_dir dir;
    for (const char* name : units) {
        SCOPED_TRACE(name);
        const std::string unit = read_file(examples / name);
        ASSERT_FALSE(unit.empty());
        const std::vector<std::string> user = unit_settings(unit, "User");
        ASSERT_EQ(user.size(), 1u);
        EXPECT_NE(user[0], "root");
        EXPECT_NE(user[0], "0");
        EXPECT_EQ(unit_settings(unit, "Type"), std::vector<std::string>{"notify"});
        std::string instance = name;
        instance.replace(instance.find('@') + 1, 0, "srv-bbs-renegade");
        std::ofstream(dir.path() / instance) << unit_for(unit, "/srv/bbs/renegade", dir.path() / "www");
        const command_result v = run_command({"/usr/bin/systemd-analyze", "verify", "--man=no", instance}, dir.path());
        EXPECT_EQ(exit_code(v.status), 0) << v.err;
        EXPECT_EQ(v.err, "");
        const command_result r =
            run_command({"/usr/bin/systemd-analyze", "security", "--offline=true", instance}, dir.path());
        EXPECT_EQ(exit_code(r.status), 0) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Overall exposure level for [^:]*: ([0-9.]+) ([A-Z]+)")))
            << r.out;
        EXPECT_EQ(m[2].str(), "SAFE") << m[0].str();
        RecordProperty(std::string(name) + "_exposure", m[1].str());
    }
}

// Each unit's command line, run as an unprivileged account (a stand-in for the unit's, which this
// machine has not) in a private mount namespace with the unit's read-only and writable paths
// (the whole system read-only, as ProtectSystem=strict has it), keeps the board's output written
// and tells the service manager it is ready; SIGTERM, as systemd stops it, ends it with status 0.
// Outside the writable path it can't write, and ends at once with status 1.
TEST(Units, TheirCommandRunsAsTheirUserInTheirSandbox) {
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, unshare and setpriv";
    scratch_dir dir;
    const fs::path board = dir.path() / "board", www = dir.path() / "www";
    fs::copy(sample, board, fs::copy_options::recursive);
    fs::create_directories(board / "text");
    fs::create_directories(www);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    constexpr uid_t account = 4242;
    for (const fs::path& p : {board, board / "text", www}) ASSERT_EQ(chown(p.c_str(), account, account), 0);
    for (const char* name : units) {
        SCOPED_TRACE(name);
        const std::string unit = unit_for(read_file(examples / name), board, www);
        // The command line as systemd reads it: ${NAME} one word, $NAME split at blanks.
        std::map<std::string, std::string> env;
        for (const std::string& line : unit_settings(unit, "Environment")) {
            std::istringstream in(line);
            for (std::string item; in >> std::ws && in.peek() != EOF;) {
                if (in.peek() == '"') {
                    in.get();
                    std::getline(in, item, '"');
                } else {
                    in >> item;
                }
                env[item.substr(0, item.find('='))] = item.substr(item.find('=') + 1);
            }
        }
        std::string command;
        std::istringstream words(unit_settings(unit, "ExecStart").at(0));
        for (std::string w; words >> w;) {
            if (w.rfind("${", 0) == 0) w = env.at(w.substr(2, w.size() - 3));
            else if (w[0] == '$') w = env.at(w.substr(1));
            if (!command.empty()) command += ' ';
            if (w.find(' ') == std::string::npos) command += "'" + w + "'";
            else command += w;
        }
        const std::string output = env.count("BULLETIN") ? env.at("BULLETIN") : env.at("PAGE");
        // The mounts, the shallower first as systemd makes them: each writable path bound on
        // itself, each read-only one bound and made so; then the root read-only (a bind of the
        // root alone: the binds under it keep their own).
        std::vector<std::pair<std::string, bool>> paths;  // and whether it is writable
        // (Paths apart by blanks; one after '-' may be missing, and is then left out.)
        for (const char* key : {"ReadWritePaths", "ReadOnlyPaths"})
            for (const std::string& line : unit_settings(unit, key)) {
                std::istringstream in(line);
                for (std::string path; in >> path;) {
                    const bool optional = path[0] == '-';
                    if (optional) path.erase(0, 1);
                    if (!optional || fs::exists(path)) paths.push_back({path, std::strcmp(key, "ReadWritePaths") == 0});
                }
            }
        std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
        std::string mounts = "mount --make-rprivate / && ";
        for (const auto& [path, writable] : paths) {
            // (A bind takes the flags of the mount it is made from: each is set.)
            mounts += "mount --bind '" + path + "' '" + path + "' && mount -o remount,bind," +
                      (writable ? "rw" : "ro") + " '" + path + "' && ";
        }
        mounts += "mount -o remount,bind,ro / && ";
        // The service manager's socket, one of the test's own, that the account may send to.
        const fs::path notify = dir.path() / "notify";
        fs::remove(notify);
        const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, notify.c_str());
        ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(chmod(notify.c_str(), 0777), 0);
        const timeval wait{10, 0};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const std::string as_account = "exec /usr/bin/setpriv --reuid=4242 --regid=4242 --clear-groups -- /usr/bin/env NOTIFY_SOCKET='" +
                                       notify.string() + "' ";
        const fs::path err = dir.path() / "service.err";
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0);
            dup2(null, 1);
            dup2(e, 2);
            execl("/usr/bin/unshare", "unshare", "-m", "/bin/sh", "-c", (mounts + as_account + command).c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        char state[512] = "";
        const ssize_t n = recv(sock, state, sizeof state - 1, 0);
        EXPECT_GT(n, 0) << "no READY=1: " << read_file(err);
        EXPECT_EQ(std::string(state).rfind("READY=1\nSTATUS=", 0), 0u) << state;
        // (A page that is followed reloads itself every 10 seconds, as one written with --refresh 10.)
        const command_result single = sh(cat("'", build_dir / "statscreen-export", "' -C '", board, "' ",
                                             env.at("OPTIONS"), " ", name[11] == 'b' ? "ans" : "--refresh 10 html"));
        EXPECT_EQ(read_file(output), single.out) << output;
        struct stat st {};
        ASSERT_EQ(stat(output.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, account) << "written as the unit's account";
        kill(pid, SIGTERM);
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_EQ(exit_code(status), 0) << read_file(err);
        EXPECT_EQ(read_file(err), "");
        close(sock);
        // Outside the writable path: the follower can't write there, and ends at once.
        const command_result confined = run_command(
            {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
             mounts + "exec /usr/bin/setpriv --reuid=4242 --regid=4242 --clear-groups -- '" +
                 (build_dir / "statscreen-export").string() + "' -f -C '" + board.string() + "' ans '" +
                 (board / "stats.ans").string() + "'"},
            "/");
        EXPECT_EQ(exit_code(confined.status), 1) << confined.err;
        EXPECT_NE(confined.err.find("Read-only file system"), std::string::npos) << confined.err;
    }
}

// The Windows package's task (windows/statscreen-follow.xml), as Python's XML parser reads it:
// each element by its path, with its text, and each attribute, one a line.
std::map<std::string, std::string> task_elements(const command_result& parsed) {
    std::map<std::string, std::string> e;
    std::istringstream in(parsed.out);
    for (std::string line; std::getline(in, line);) e[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return e;
}

// The Windows package's task for Task Scheduler is well-formed XML in Task Scheduler's own
// namespace, and keeps the follower running from the start of Windows: started at boot, before
// anyone logs on, as an account that the sysop names, never elevated; with no time limit (Task
// Scheduler stops a task after 3 days otherwise), on batteries too, and never twice at once.
TEST(WindowsTask, IsWellFormedAndKeepsTheFollowerRunningFromStartUp) {
    const char* script = R"(
import sys, xml.etree.ElementTree as E
ns = '{http://schemas.microsoft.com/windows/2004/02/mit/task}'
def walk(e, path):
    if not e.tag.startswith(ns):
        sys.exit('not in the namespace: ' + e.tag)
    path = path + '/' + e.tag[len(ns):]
    print(path + '=' + (e.text or '').strip())
    for k, v in sorted(e.attrib.items()):
        print(path + '@' + k + '=' + v)
    for c in e:
        walk(c, path)
walk(E.parse(sys.argv[1]).getroot(), '')
)";
    const fs::path task = source / "windows/statscreen-follow.xml";
    const command_result parsed = run_command({"/usr/bin/python3", "-c", script, task.string()}, "/");
    ASSERT_EQ(exit_code(parsed.status), 0) << parsed.err;
    const std::map<std::string, std::string> e = task_elements(parsed);
    // UTF-8 as it stands here; scripts/package-windows makes it UTF-16, as Task Scheduler writes.
    EXPECT_EQ(read_file(task).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    EXPECT_EQ(e.count("/Task@version"), 1u);
    std::vector<std::string> triggers;
    for (const auto& [path, text] : e)
        if (path.rfind("/Task/Triggers/", 0) == 0 && path.find_first_of("/@", 15) == std::string::npos)
            triggers.push_back(path.substr(15));
    EXPECT_EQ(triggers, std::vector<std::string>{"BootTrigger"});
    EXPECT_EQ(e.at("/Task/Triggers/BootTrigger/Enabled"), "true");
    const std::string user = e.at("/Task/Principals/Principal/UserId");
    EXPECT_FALSE(user.empty());
    for (const char* privileged : {"SYSTEM", "S-1-5-18", "Administrator", "Administrators"})
        EXPECT_NE(user, privileged);
    EXPECT_EQ(e.at("/Task/Principals/Principal/LogonType"), "Password");
    EXPECT_EQ(e.at("/Task/Principals/Principal/RunLevel"), "LeastPrivilege");
    EXPECT_EQ(e.at("/Task/Actions@Context"), e.at("/Task/Principals/Principal@id"));
    EXPECT_EQ(e.at("/Task/Settings/ExecutionTimeLimit"), "PT0S");
    EXPECT_EQ(e.at("/Task/Settings/DisallowStartIfOnBatteries"), "false");
    EXPECT_EQ(e.at("/Task/Settings/StopIfGoingOnBatteries"), "false");
    EXPECT_EQ(e.at("/Task/Settings/MultipleInstancesPolicy"), "IgnoreNew");
    const std::string command = e.at("/Task/Actions/Exec/Command");
    EXPECT_EQ(command.substr(command.rfind('\\') + 1), "statscreen-export.exe");
    EXPECT_EQ(e.at("/Task/Actions/Exec/Arguments").rfind("-f ", 0), 0u);
    // README.txt makes the task from this file, by the name the package gives it.
    EXPECT_NE(read_file(source / "windows/README.txt").find("/XML C:\\StatScreen\\statscreen-follow.xml"),
              std::string::npos);
}

}  // namespace
