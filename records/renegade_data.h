// The host's system configuration record, the single record of RENEGADE.DAT.
//
// Only datapath, numusers, todayhist, daysonline and totalcalls are read here; every other field
// exists to keep those at their offsets. The password and access fields are never read or shown.
#pragma once

#include <cstddef>

#include "records/hist_data.h"
#include "records/host_types.h"

using acstring = host_string<20>;
using secrange = s16le[256];  // one value per security level 0 to 255

// Four bytes held as an array, so the type needs no alignment: autoar can begin at 2282, where a
// 32-bit integer would be padded on to 2284.
struct acrq {
    uint8_t b[4];
};

// 24 one-bit flags; flag k is bit k % 8 of byte k / 8. The screen reads none of them.
struct user_type {
    // Flag 13, for example, is bit 5 of b[1].
    uint8_t b[3];
};

// One entry of filearcinfo. An array can keep the odd size of 137 bytes only because no member
// asks for alignment; entry k begins at 1038 + 137 * k, so entry 7 begins at 1997.
struct archive_info {
    uint8_t active;              //   0
    host_string<3> ext;          //   1
    host_string<25> listline;    //   5
    host_string<25> arcline;     //  31
    host_string<25> unarcline;   //  57
    host_string<25> testline;    //  83
    host_string<25> cmtline;     // 109
    s16le succlevel;             // 135
};
// Checked apart from the big record because an error here counts eight times: one byte more would
// move filearccomment from 2134 to 2142.
static_assert(sizeof(archive_info) == 137);
static_assert(offsetof(archive_info, succlevel) == 135);

// The fields lie back to back without padding, even a 32-bit one at an odd offset such as unnamed
// at 6153. A host_string<N> takes N + 1 bytes, so datapath fills 0 to 40 and miscpath begins at
// 41. Fields that are not read still count: a changed width shifts all that follow.
struct renegade_data {
    host_string<40> datapath;       //    0
    host_string<40> miscpath;       //   41
    host_string<40> menupath;       //   82
    host_string<40> logspath;       //  123
    host_string<40> msgspath;       //  164
    host_string<40> textpath;       //  205
    host_string<40> temppath;       //  246
    host_string<40> protpath;       //  287
    host_string<40> arcspath;       //  328
    host_string<40> bbsname;        //  369
    host_string<12> bbsphone;       //  410
    // callers_panel reads this when the sysop is to be left out of the callers list, and compares
    // it without colour codes or case; if it is empty after strtp2c, it matches nobody.
    host_string<30> sysopname;      //  423
    s16le lowtime;                  //  454
    s16le hitime;
    s16le dllowtime;
    s16le dlhitime;
    s16le minbaudlowtime;
    s16le minbaudhitime;
    s16le minbauddllowtime;
    s16le minbauddlhitime;
    s32le minbaud;                  //  470
    s32le mindlbaud;
    uint8_t shuttlelog;             //  478
    uint8_t closedsystem;
    uint8_t swapshell;
    acstring sysoppw;               //  481
    acstring newuserpw;
    acstring minbaudoverride;
    acstring shuttlepw;
    host_string<8> tfiledate;       //  565
    acstring sop;                   //  574
    acstring csop;
    acstring msop;
    acstring fsop;
    acstring spw;
    acstring seepw;
    acstring normpubpost;           //  700
    acstring normprivpost;
    acstring anonpubread;
    acstring anonprivread;
    acstring anonpubpost;
    acstring anonprivpost;
    acstring seeunval;
    acstring dlunval;
    acstring nodlratio;
    acstring nopostratio;
    acstring nofilepts;
    acstring ulvalreq;
    acstring addtopic;
    acstring chatovrd;              //  973
    uint8_t maxprivpost;            //  994
    uint8_t maxfback;
    uint8_t maxpubpost;
    uint8_t maxchat;
    uint8_t maxwaiting;
    uint8_t csmaxwaiting;
    uint8_t maxlines;
    uint8_t csmaxlines;
    uint8_t maxlogontries;
    uint8_t sysopcolor;
    uint8_t usercolor;
    s16le minspaceforpost;          // 1005
    s16le minspaceforupload;
    uint8_t backsysoplogs;          // 1009
    uint8_t eventwarningtime;
    uint8_t wfcblanktime;
    uint8_t allowalias;
    uint8_t phonepw;
    uint8_t localsec;
    uint8_t globaltrap;
    uint8_t autochatopen;
    uint8_t autominlogon;
    uint8_t bullinlogon;
    uint8_t lcallinlogon;
    uint8_t yourinfoinlogon;
    uint8_t offhooklocallogon;
    uint8_t forcevoting;
    uint8_t compressbases;
    uint8_t searchdup;
    uint8_t slogtype;
    uint8_t stripclog;
    s16le newapp;                   // 1027
    s16le timeoutbell;
    s16le timeout;
    uint8_t useems;                 // 1033
    uint8_t usebios;
    uint8_t cgasnow;
    s16le alertbeep;                // 1036
    archive_info filearcinfo[8];    // 1038
    host_string<40> filearccomment[3];  // 2134
    uint8_t uldlratio;              // 2257
    uint8_t fileptratio;
    uint8_t fileptcomp;
    uint8_t fileptcompbasesize;
    uint8_t ulrefund;
    uint8_t tosysopdir;
    uint8_t validateallfiles;
    s16le maxintemp;                // 2264
    s16le minresume;
    uint8_t newsl;                  // 2268
    uint8_t newdsl;
    acrq newar;                     // 2270
    user_type newac;                // 2274
    s16le newfp;                    // 2277
    uint8_t sysoppword;             // 2279
    uint8_t autosl;
    uint8_t autodsl;
    acrq autoar;                    // 2282
    user_type autoac;               // 2286
    host_string<8> allstartmenu;    // 2289
    host_string<8> bulletprefix;    // 2298
    // Seven tables of 512 bytes begin here, the last at 2307 + 6 * 512 = 5379. Level n lies 2 * n
    // bytes into its table: timeallow[100] is at 2507.
    secrange timeallow;             // 2307
    secrange callallow;
    secrange dlratio;
    secrange dlkratio;
    secrange postratio;
    secrange dloneday;
    secrange dlkoneday;             // 5379
    host_string<8> lastdate;        // 5891
    uint8_t curwindow;              // 5900
    uint8_t istopwindow;
    s32le callernum;                // 5902
    // The panel shows one less than this, cut to 16 bits: 151 gives 150, and 0 gives -1.
    s16le numusers;                 // 5906
    // Feeds both panels. history_panel shows it as today's row but leaves it out of the week sums;
    // total_calls adds its calls as an unsigned word, so 40000 calls add 40000 there but show as
    // -25536 in the row.
    hist_data todayhist;            // 5908
    uint8_t rewardsystem;           // 5953
    u16le passwordchange;           // 5954
    host_string<40> netmailpath;    // 5956
    acstring netmailacs;            // 5997
    uint8_t res[134];               // 6018
    uint8_t windowon;               // 6152
    s32le unnamed;                  // 6153, a host field without a name
    uint8_t chatcall;               // 6157
    host_string<8> packetname;      // 6158
    host_string<50> qwkwelcome;     // 6167
    host_string<50> qwknews;
    host_string<50> qwkgoodbye;
    host_string<40> qwklocalpath;   // 6320
    uint8_t dailylimits;            // 6361
    uint8_t multinode;
    // Shown as a signed 16-bit figure, so values above 32767 come out negative: 65535 shows as -1.
    u16le daysonline;               // 6363
    // The total shown is this plus todayhist.calls less one, wrapping in 32 bits: 1000 and 25 give
    // 1024.
    s32le totalcalls;               // 6365
    s32le totalusage;
    s32le totalposts;
    s32le totaldloads;
    s32le totaluloads;
    uint8_t percall;                // 6385
    uint8_t testuploads;            // 6386
};

static_assert(sizeof(renegade_data) == 6387);
// Each check covers the fields since the one before it, so the first to fail points at the run
// with the wrong width. From sysopname to minbaud, for example, lie one string and eight words:
// 423 + 31 + 8 * 2 = 470.
static_assert(offsetof(renegade_data, datapath) == 0);
static_assert(offsetof(renegade_data, sysopname) == 423);
static_assert(offsetof(renegade_data, minbaud) == 470);
static_assert(offsetof(renegade_data, sysoppw) == 481);
static_assert(offsetof(renegade_data, chatovrd) == 973);
static_assert(offsetof(renegade_data, minspaceforpost) == 1005);
static_assert(offsetof(renegade_data, alertbeep) == 1036);
static_assert(offsetof(renegade_data, filearcinfo) == 1038);
static_assert(offsetof(renegade_data, filearccomment) == 2134);
static_assert(offsetof(renegade_data, newac) == 2274);
static_assert(offsetof(renegade_data, autoac) == 2286);
static_assert(offsetof(renegade_data, bulletprefix) == 2298);
static_assert(offsetof(renegade_data, timeallow) == 2307);
static_assert(offsetof(renegade_data, dlkoneday) == 5379);
static_assert(offsetof(renegade_data, lastdate) == 5891);
static_assert(offsetof(renegade_data, callernum) == 5902);
static_assert(offsetof(renegade_data, numusers) == 5906);
static_assert(offsetof(renegade_data, todayhist) == 5908);
// Reaches into the nested record: calls must lie 21 bytes into hist_data, or total_calls would add
// the bytes of another field.
static_assert(offsetof(renegade_data, todayhist) + offsetof(hist_data, calls) == 5929);
static_assert(offsetof(renegade_data, netmailpath) == 5956);
static_assert(offsetof(renegade_data, res) == 6018);
static_assert(offsetof(renegade_data, unnamed) == 6153);
static_assert(offsetof(renegade_data, qwklocalpath) == 6320);
static_assert(offsetof(renegade_data, daysonline) == 6363);
static_assert(offsetof(renegade_data, totalcalls) == 6365);
static_assert(offsetof(renegade_data, testuploads) == 6386);
