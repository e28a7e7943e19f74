// The decoding of keys: DOS's codes for what a terminal sends, and getch without a terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/console.h"
#include "console/keys.h"

using namespace console;

namespace {

// key that a terminal names gives its number.
// Without a terminal there are no keys: getch answers 26, the end of input, as DOS does.
TEST(Keys, WithoutATerminalGetchAnswersTheEndOfInput) {
    const pid_t child = fork();
    if (child == 0) {
        setsid();  // no controlling terminal: /dev/tty can't be opened
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        _exit(console::getch());
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 26);
}

TEST(Keys, EachKeyGivesTheNumberDosGivesIt) {
    const std::pair<const char*, int> keys[] = {
        {"\x1bOP", 59},    {"\x1bOQ", 60},    {"\x1bOR", 61},    {"\x1bOS", 62},    {"\x1b[15~", 63},
        {"\x1b[17~", 64},  {"\x1b[18~", 65},  {"\x1b[19~", 66},  {"\x1b[20~", 67},  {"\x1b[21~", 68},
        {"\x1b[23~", 133}, {"\x1b[24~", 134}, {"\x1b[11~", 59},  {"\x1b[12~", 60},  {"\x1b[13~", 61},
        {"\x1b[14~", 62},  {"\x1b[[A", 59},   {"\x1b[[B", 60},   {"\x1b[[C", 61},   {"\x1b[[D", 62},
        {"\x1b[[E", 63},   {"\x1b[H", 71},    {"\x1b[A", 72},    {"\x1b[5~", 73},   {"\x1b[D", 75},
        {"\x1b[C", 77},    {"\x1b[F", 79},    {"\x1b[B", 80},    {"\x1b[6~", 81},   {"\x1b[2~", 82},
        {"\x1b[3~", 83},   {"\x1b[Z", 15},    {"\x1b[1~", 71},   {"\x1b[4~", 79},
    };
    for (const auto& [bytes, number] : keys) {
        const std::string b = bytes;
        const key_result k = decode_key(reinterpret_cast<const unsigned char*>(b.data()), int(b.size()), true);
        EXPECT_EQ(k.count, 2) << b.substr(1);
        EXPECT_EQ(k.code[0], 0) << b.substr(1);
        EXPECT_EQ(k.code[1], number) << b.substr(1);
    }
}

TEST(Keys, SequencesBecomeDosCodes) {
    struct row {
        std::string bytes;
        int consumed, count, first, second;
        bool unknown = false;
    };
    const row cases[] = {
        {"a", 1, 1, 'a', 0},                  {"\r", 1, 1, 13, 0},
        {"\x03", 1, 1, 3, 0},                 {"\x01", 1, 1, 1, 0},
        {"\x7f", 1, 1, 8, 0},                 {std::string(1, '\0'), 1, 2, 0, scan_ctrl_at},
        {"\x1b[A", 3, 2, 0, scan_up},         {"\x1b[B", 3, 2, 0, scan_down},
        {"\x1b[C", 3, 2, 0, scan_right},      {"\x1b[D", 3, 2, 0, scan_left},
        {"\x1bOA", 3, 2, 0, scan_up},         {"\x1b[1;5A", 6, 2, 0, scan_up},
        {"\x1b[H", 3, 2, 0, scan_home},       {"\x1b[4~", 4, 2, 0, scan_end},
        {"\x1b[5~", 4, 2, 0, scan_page_up},   {"\x1b[6~", 4, 2, 0, scan_page_down},
        {"\x1b[2~", 4, 2, 0, scan_insert},    {"\x1b[3~", 4, 2, 0, scan_delete},
        {"\x1bOP", 3, 2, 0, scan_f1},         {"\x1b[15~", 5, 2, 0, scan_f5},
        {"\x1b[24~", 5, 2, 0, scan_f12},      {"\x1b[[A", 4, 2, 0, scan_f1},
        {"\x1b[[E", 4, 2, 0, scan_f5},        {"\x1b[Z", 3, 2, 0, scan_shift_tab},
        {"\x1b[20~", 5, 2, 0, 67},  // F9, as DOS numbers it
        {"\x1b[[", 0, 0, 0, 0},  // the Linux console's F1, its last byte still to come
        {"\x1bOq", 3, 1, 27, 0, true},      // a key pad's 1: no q of its own
        {"\x1b[99~", 5, 1, 27, 0, true},      {"\x1b[?1;2c", 7, 1, 27, 0, true},
        {"\x1bx", 1, 1, 27, 0},               {"\xc3\xa9", 2, 1, 130, 0},  // é
        {"\xc2\xa3", 2, 1, 156, 0},           // £, whose lead byte is the lowest there is
        {"\xe2\x94\x80", 3, 1, 196, 0},       {"\xe2\x82\xac", 3, 1, '?', 0},  // euro: none
        {"\xff", 1, 1, '?', 0},               {"\xc3" "a", 1, 1, '?', 0},
        {"\xc1\xa1", 1, 1, '?', 0},           // an overlong form is no character
        {"\xe0\x83\xa9", 3, 1, '?', 0},       // nor a longer one (U+00E9), nor a surrogate:
        {"\xed\xa0\x80", 3, 1, '?', 0},       // one '?' each
    };
    for (const row& c : cases) {
        const std::string& b = c.bytes;
        const key_result k =
            decode_key(reinterpret_cast<const unsigned char*>(b.data()), int(b.size()), false);
        EXPECT_EQ(k.consumed, c.consumed) << "bytes of case " << &c - cases;
        EXPECT_EQ(k.count, c.count) << "case " << &c - cases;
        EXPECT_EQ(k.code[0], c.first) << "case " << &c - cases;
        EXPECT_EQ(k.unknown, c.unknown) << "case " << &c - cases;
        if (c.count == 2) {
            EXPECT_EQ(k.code[1], c.second) << "case " << &c - cases;
        }
    }
}

TEST(Keys, ACutShortSequenceWaitsUnlessSettled) {
    const char* partial[] = {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\x1b[[", "\xe2\x94", "\xc2"};
    for (const char* p : partial) {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        const int n = int(std::strlen(p));
        EXPECT_EQ(decode_key(b, n, false).consumed, 0) << n;
        const key_result k = decode_key(b, n, true);
        EXPECT_EQ(k.consumed, n);
        EXPECT_EQ(k.count, 1);
    }
    EXPECT_EQ(decode_key(reinterpret_cast<const unsigned char*>("\x1b"), 1, true).code[0], 27);
}

// What a terminal says of itself among the keys: a paste's marks, and its answer whether it has
// a mode; anything else, keys included, is no report.
TEST(Keys, PasteMarksAndModeReportsAreToldFromKeys) {
    struct row {
        const char* bytes;
        terminal_report::kind what;
        int mode = 0, value = 0;
    };
    const row cases[] = {
        {"\x1b[200~", terminal_report::paste_begins},
        {"\x1b[201~", terminal_report::paste_ends},
        {"\x1b[?2004;1$y", terminal_report::mode_report, 2004, 1},
        {"\x1b[?2004;2$y", terminal_report::mode_report, 2004, 2},
        {"\x1b[?2004;0$y", terminal_report::mode_report, 2004, 0},
        {"\x1b[2004;3$y", terminal_report::mode_report, 2004, 3},  // without the DEC mark
        {"\x1b[?7;1$y", terminal_report::mode_report, 7, 1},
        {"\x1b[202~", terminal_report::none},   {"\x1b[20~", terminal_report::none},  // F9
        {"\x1b[?200~", terminal_report::none},  {"\x1b[?2004$y", terminal_report::none},
        {"\x1b[?2004;1y", terminal_report::none}, {"\x1b[?2004;1$p", terminal_report::none},
        {"\x1b[?;1$y", terminal_report::none},  {"\x1b[?2004;1;2$y", terminal_report::none},
        {"\x1b[A", terminal_report::none},      {"\x1bOP", terminal_report::none},
        {"\x1b[?2004;1$", terminal_report::none}, {"q", terminal_report::none},
    };
    for (const row& c : cases) {
        const auto* b = reinterpret_cast<const unsigned char*>(c.bytes);
        const terminal_report r = report_of(b, int(std::strlen(c.bytes)));
        EXPECT_EQ(r.what, c.what) << c.bytes + 1;
        if (c.what == terminal_report::mode_report) {
            EXPECT_EQ(r.mode, c.mode) << c.bytes + 1;
            EXPECT_EQ(r.value, c.value) << c.bytes + 1;
        }
        // Each is consumed whole as one key, marked unknown: the decoder knows none of them.
        if (c.what != terminal_report::none) {
            const key_result k = decode_key(b, int(std::strlen(c.bytes)), false);
            EXPECT_EQ(k.consumed, int(std::strlen(c.bytes))) << c.bytes + 1;
            EXPECT_TRUE(k.unknown) << c.bytes + 1;
        }
    }
}

TEST(Keys, TheTailOfAnOverlongSequenceIsFoundByItsFinalByte) {
    const auto* open = reinterpret_cast<const unsigned char*>("\x1b[1;2;3;4");
    EXPECT_TRUE(open_control_sequence(open, 9));
    EXPECT_FALSE(open_control_sequence(reinterpret_cast<const unsigned char*>("\x1b[1A"), 4));
    EXPECT_FALSE(open_control_sequence(reinterpret_cast<const unsigned char*>("\x1bOP"), 3));
    struct row {
        const char* bytes;
        int tail;
        bool done;
    };
    // The tail may start with its final byte, or with a byte that breaks the sequence off.
    const row cases[] = {{"5;6;7", 5, false}, {"5;6~ls\r", 4, true}, {"12m", 3, true},
                         {"1;2\rls", 3, true}, {"", 0, false},
                         {"~ls\r", 1, true},   {"\rls", 0, true}};
    for (const row& c : cases) {
        bool done = false;
        EXPECT_EQ(control_sequence_tail(reinterpret_cast<const unsigned char*>(c.bytes),
                                        int(std::strlen(c.bytes)), done),
                  c.tail)
            << c.bytes;
        EXPECT_EQ(done, c.done) << c.bytes;
    }
}

}  // namespace
