// The Debian package: built by CPack, unpacked into a temporary root, and its program run.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

TEST(Package, InstallsTheProgramAndItsManualPageAndRuns) {
    scratch_dir dir;
    const std::string out = dir.path().string();
    const std::string build = BUILD_DIR;
    ASSERT_EQ(std::system(("cd '" + build + "' && cpack -G DEB -B '" + out + "/pkg' >'" + out +
                           "/cpack.log' 2>&1").c_str()), 0)
        << "cpack failed: see " << out << "/cpack.log";
    fs::path deb;
    for (const auto& e : fs::directory_iterator(dir.path() / "pkg"))
        if (e.path().extension() == ".deb") deb = e.path();
    ASSERT_FALSE(deb.empty());
    const fs::path root = dir.path() / "root";
    ASSERT_EQ(std::system(("dpkg-deb -x '" + deb.string() + "' '" + root.string() + "'").c_str()), 0);
    const fs::path installed = root / "usr/bin/statscreen";
    ASSERT_TRUE(fs::exists(installed));
    EXPECT_TRUE(fs::exists(root / "usr/share/man/man1/statscreen.1") ||
                fs::exists(root / "usr/share/man/man1/statscreen.1.gz"));
    // The package says what it needs.
    const std::string info = "dpkg-deb -f '" + deb.string() + "' Package Version Depends >'" + out + "/info'";
    ASSERT_EQ(std::system(info.c_str()), 0);
    std::ifstream in(dir.path() / "info");
    const std::string fields((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(fields.find("Package: statscreen"), std::string::npos) << fields;
    EXPECT_NE(fields.find("Version: 1.1"), std::string::npos) << fields;
    EXPECT_NE(fields.find("libc6"), std::string::npos) << fields;

    pty_run run(installed, sample, 30, 80);
    ASSERT_TRUE(run.wait_painted());
    draw_expected(sample);
    expect_terminal_shows_model(run.screen);
    run.send(" ");
    EXPECT_EQ(exit_code(run.wait_exit()), 0);
}

TEST(Package, CmakeInstallPutsTheProgramAndManualPageUnderThePrefix) {
    scratch_dir dir;
    const std::string cmd = "cmake --install '" + std::string(BUILD_DIR) + "' --prefix '" +
                            dir.path().string() + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(fs::exists(dir.path() / "bin/statscreen"));
    EXPECT_TRUE(fs::exists(dir.path() / "share/man/man1/statscreen.1"));
}

}  // namespace
