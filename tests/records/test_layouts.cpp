// The host's record layouts, decoded byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "records/renegade_data.h"
#include "records/laston_data.h"
#include "testing/user_flags.h"

namespace {

// Pins record layouts by planting a few raw bytes at a fixed offset in an otherwise zeroed record,
// then reading them back through the named field. A field that moves, changes width or swaps byte
// order then reads a different value. Offsets count from the start of the record, and offset plus
// byte count must stay within sizeof T, since nothing checks it.
template <typename T>
T from_bytes(std::size_t offset, std::initializer_list<uint8_t> bytes) {
    T r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(reinterpret_cast<uint8_t*>(&r) + offset, bytes.begin(), bytes.size());
    return r;
}

TEST(Records, ConfigurationScalarsAreLittleEndianAtTheirOffsets) {
    EXPECT_EQ(int16_t(from_bytes<renegade_data>(5906, {0x34, 0x12}).numusers), 4660);
    EXPECT_EQ(int16_t(from_bytes<renegade_data>(5906, {0xFF, 0xFF}).numusers), -1);
    EXPECT_EQ(uint16_t(from_bytes<renegade_data>(6363, {0xFF, 0xFF}).daysonline), 65535);
    EXPECT_EQ(int32_t(from_bytes<renegade_data>(6365, {1, 0, 1, 0}).totalcalls), 65537);
    EXPECT_EQ(int32_t(from_bytes<renegade_data>(6365, {0, 0, 0, 0x80}).totalcalls), INT32_MIN);
    // todayhist starts at 5908 and calls lies 21 bytes into it, hence 5929; 0x3039 is 12345.
    EXPECT_EQ(uint16_t(from_bytes<renegade_data>(5929, {0x39, 0x30}).todayhist.calls), 12345);
}

TEST(Records, TablesAndArraysEndWhereTheNextFieldBegins) {
    // Four bytes straddle two fields: 5889 and 5890 hold the last table entry, 5891 the length
    // byte of lastdate, 5892 its first character.
    const auto r = from_bytes<renegade_data>(5889, {0x01, 0x80, 8, 'L'});
    EXPECT_EQ(int16_t(r.dlkoneday[255]), int16_t(0x8001));
    EXPECT_EQ(r.lastdate.len, 8);
    EXPECT_EQ(r.lastdate.ch[0], 'L');
    const auto a = from_bytes<renegade_data>(2132, {0xFE, 0xFF, 5});
    EXPECT_EQ(int16_t(a.filearcinfo[7].succlevel), -2);
    EXPECT_EQ(a.filearccomment[0].len, 5);
    // The comments start at 2134, so index 2 at 2216 fixes each element at 41 bytes.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&a.filearccomment[2]) -
                  reinterpret_cast<const uint8_t*>(&a), 2216);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&a.filearcinfo[7]) -
                  reinterpret_cast<const uint8_t*>(&a), 1997);
}

TEST(Records, UserTypeFlagsAreBitsOfThreeBytes) {
    // Flags count upward from the low bit of the first byte: 0x01 there is bit 0, 0x80 in the
    // third byte is bit 23.
    const auto r = from_bytes<renegade_data>(2274, {0x01, 0x00, 0x80});
    EXPECT_TRUE(has_flag(r.newac, user_flag::rlogon));
    EXPECT_TRUE(has_flag(r.newac, user_flag::fnodeletion));
    for (int f = int(user_flag::rchat); f < int(user_flag::fnodeletion); ++f)
        EXPECT_FALSE(has_flag(r.newac, user_flag(f))) << f;
    const auto s = from_bytes<renegade_data>(2286, {0x00, 0x80, 0x00});
    EXPECT_TRUE(has_flag(s.autoac, user_flag::ansi));
    EXPECT_FALSE(has_flag(s.newac, user_flag::ansi));
}

TEST(Records, TodayAndAHistoryRecordDecodeAlike) {
    uint8_t day[45];
    // The odd multiplier makes all 45 byte values distinct modulo 256, so a shifted field cannot
    // match by chance.
    for (int i = 0; i < 45; ++i) day[i] = uint8_t(i * 37 + 11);
    renegade_data r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(reinterpret_cast<uint8_t*>(&r) + 5908, day, 45);
    hist_data h;
    std::memcpy(&h, day, 45);
    EXPECT_EQ(std::memcmp(&r.todayhist, &h, 45), 0);
    EXPECT_EQ(uint16_t(h.calls), uint16_t(day[21] | day[22] << 8));
    EXPECT_EQ(uint16_t(h.errors), uint16_t(day[31] | day[32] << 8));
    // Widening before the shift keeps a high top byte out of int's sign bit.
    EXPECT_EQ(int32_t(h.dk), int32_t(uint32_t(day[41]) | uint32_t(day[42]) << 8 |
                                     uint32_t(day[43]) << 16 | uint32_t(day[44]) << 24));
}

TEST(Records, HistoryFieldsDecode) {
    EXPECT_EQ(int32_t(from_bytes<hist_data>(37, {0, 0, 1, 0}).uk), 65536);
    EXPECT_EQ(uint16_t(from_bytes<hist_data>(21, {0xFF, 0xFF}).calls), 65535);
    EXPECT_EQ(int32_t(from_bytes<hist_data>(41, {0xFF, 0xFF, 0xFF, 0xFF}).dk), -1);
}

TEST(Records, LastCallerFieldsDecode) {
    EXPECT_EQ(int32_t(from_bytes<laston_data>(0, {0x40, 0xE2, 0x01, 0x00}).callernum), 123456);
    const auto l = from_bytes<laston_data>(74, {5, '2', '8', '8', '0', '0'});
    EXPECT_EQ(l.baud.len, 5);
    EXPECT_EQ(std::memcmp(l.baud.ch, "28800", 5), 0);
    EXPECT_EQ(from_bytes<laston_data>(43, {30}).citystate.len, 30);
}

}  // namespace
