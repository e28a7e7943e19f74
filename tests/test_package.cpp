// Packaging: the Debian package built the Debian way and judged by lintian, the install rules,
// and the manual pages.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "e2e_support.h"
#include "testing/command.h"

namespace {

const fs::path source = SOURCE_DIR;


command_result sh(const std::string& command, const fs::path& dir = "/") {
    return run_command({"/bin/sh", "-c", command}, dir);
}

const char* const programs[] = {"statscreen", "statscreen-export", "statscreen-watch"};

TEST(DebianPackage, BuildsLintianCleanAndItsProgramRuns) {
    scratch_dir dir;
    const fs::path out = dir.path() / "package";
    const command_result built =
        sh(cat("DEB_BUILD_OPTIONS=nocheck '", source / "scripts/package", "' '", out, "'"));
    ASSERT_EQ(exit_code(built.status), 0) << built.out << built.err;
    // lintian: no error and no warning (the script fails on either); what it said is kept.
    const std::string lintian = read_file(out / "lintian.txt");
    EXPECT_FALSE(std::regex_search(lintian, std::regex("^[EW]: ", std::regex::multiline))) << lintian;
    RecordProperty("lintian", lintian);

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
    EXPECT_NE(read_file(root / "usr/share/doc/statscreen/copyright").find("License: BSD-2-Clause"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(root / "usr/share/doc/statscreen/changelog.Debian.gz"));

    const fs::path installed = root / "usr/bin/statscreen";
    pty_run run(installed, sample, 30, 80);
    ASSERT_TRUE(run.wait_painted());
    draw_expected(sample);
    expect_terminal_shows_model(run.screen);
    run.send(" ");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
    expect_terminal_restored(run);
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
