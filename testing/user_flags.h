// The 24 flags of a user_type, by name, as the board lays them out: flag k is bit k % 8 of byte
// k / 8. The screen reads none of them; the tests check that they stay where the board puts them.
#pragma once

#include "records/renegade_data.h"

enum class user_flag {
    rlogon, rchat, rvalidate, ruserlist, ramsg, rpostan, rpost, remail,
    rvoting, rmsg, spsr, hotkey, avatar, pause, novice, ansi,
    color, alert, smw, nomail, fnodlratio, fnopostratio, fnofilepts, fnodeletion,
};

constexpr bool has_flag(const user_type& t, user_flag f) {
    const int k = int(f);
    return (t.b[k / 8] >> (k % 8)) & 1;
}
