// The three hex dialects: notepad pages, LED commands, raw packets.
#include "toolcore/hex_text.h"

#include <gtest/gtest.h>

namespace dactyl::toolcore {
namespace {

constexpr const char* kDemo = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 12 23 56 78 9A BC "
                              "DE F0 00 00 00 00 00 00 00 00";

TEST(NotepadText, ParsesAndRefusesAsTheDialogRules) {
    struct Case {
        std::string text;
        NotepadParse result;
        std::vector<std::uint8_t> head; // first bytes of the page on Ok (the rest 0)
    } cases[] = {
        {kDemo, NotepadParse::Ok, {0x00, 0x11, 0x22, 0x33, 0x44}},
        {std::string(kDemo) + " ", NotepadParse::Ok, {0x00, 0x11}},
        {"FF", NotepadParse::Ok, {0xFF}},
        {"", NotepadParse::Ok, {}},
        {"ab 0c", NotepadParse::Ok, {0xAB, 0x0C}},
        {std::string(97, 'A'), NotepadParse::LengthFormat, {}}, // 97 mod 3 = 1 comes first
        {"0", NotepadParse::LengthFormat, {}},
        {"00  11", NotepadParse::Separator, {}}, // two spaces
        {"00\n11", NotepadParse::Separator, {}}, // Enter
        {"0G 11", NotepadParse::IllegalCharacter, {}},
        {"00,11", NotepadParse::Separator, {}},
        {std::string(kDemo) + " 01", NotepadParse::TooLong, {}}, // 33 pairs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        NotepadPage page;
        page.fill(0x5A);
        ASSERT_EQ(ParseNotepadText(c.text, page), c.result);
        if (c.result != NotepadParse::Ok) {
            EXPECT_EQ(page[0], 0x5A); // untouched
            continue;
        }
        NotepadPage expected{};
        std::copy(c.head.begin(), c.head.end(), expected.begin());
        if (c.text.rfind("00 11 22", 0) == 0) {
            const std::uint8_t demo[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                         0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
                                         0x12, 0x23, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
            std::copy(std::begin(demo), std::end(demo), expected.begin());
        }
        EXPECT_EQ(page, expected);
    }
}

TEST(NotepadText, ReadDisplayIsUpperCasePairsEachFollowedByASpace) {
    NotepadPage page{};
    page[0] = 0xAB;
    page[31] = 0x0F;
    const std::string shown = FormatHexBytes(page);
    EXPECT_EQ(shown.size(), 96u);
    EXPECT_EQ(shown.substr(0, 6), "AB 00 ");
    EXPECT_EQ(shown.substr(90), "00 0F ");
    NotepadPage back;
    ASSERT_EQ(ParseNotepadText(shown, back), NotepadParse::Ok);
    EXPECT_EQ(back, page);
}

TEST(LedHex, DigitsPairAcrossSpacesAndALastDigitStandsAlone) {
    struct Case {
        std::string text;
        LedParse result;
        Bytes bytes;
    } cases[] = {
        {"01040100", LedParse::Ok, {1, 4, 1, 0}},
        {"0 1 0 4 0 1 0 0", LedParse::Ok, {1, 4, 1, 0}},
        {"01 04 01 00 ", LedParse::Ok, {1, 4, 1, 0}},
        {"1 04 01 00 7", LedParse::Ok, {0x10, 0x40, 0x10, 0x07}},
        {"01 04 01 00 07", LedParse::Ok, {1, 4, 1, 0, 7}},
        {"f", LedParse::Ok, {0x0F}},
        {"", LedParse::Ok, {}},
        {"01 0x", LedParse::IllegalCharacter, {}},
        {"01\t04", LedParse::IllegalCharacter, {}},
        {std::string(64, 'A'), LedParse::Ok, Bytes(32, 0xAA)},
        {std::string(65, 'A'), LedParse::TooLong, {}},
        {std::string(66, 'A'), LedParse::TooLong, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        Bytes bytes{9};
        ASSERT_EQ(ParseLedHex(c.text, bytes), c.result);
        EXPECT_EQ(bytes, c.result == LedParse::Ok ? c.bytes : Bytes{9});
    }
}

TEST(PacketHex, SendableOnlyForEvenHexDigitsOfAtLeastTwelveBytes) {
    struct Case {
        std::string text;
        bool valid;
        bool sendable;
    } cases[] = {
        {"01 02 0a 0b 0c 0d 0e 0f 10 11 12 13", true, true},
        {"01 02 0a 0b 0c 0d 0e 0f 10 11 12", true, false}, // 11 bytes
        {"EF01FFFFFFFF010003010005", true, true},
        {"EF01FFFFFFFF01000301000", false, false}, // odd digit count
        {"EF01FFFFFFFF0100030100G5", false, false},
        {"EF01FFFFFFFF,010003010005", false, false},
        {"EF01FFFFFFFF\t010003010005", false, false},
        {"", true, false},
        {std::string(2 * kPacketBytes, 'A'), true, true},
        {std::string(2 * kPacketBytes + 2, 'A'), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text.substr(0, 40) + "\"");
        Bytes bytes;
        EXPECT_EQ(ParsePacketHex(c.text, bytes), c.valid);
        EXPECT_EQ(ParseSendablePacket(c.text, bytes), c.sendable);
    }
    Bytes bytes;
    ASSERT_TRUE(ParseSendablePacket("01 02 0a 0b 0c 0d 0e 0f 10 11 12 13", bytes));
    EXPECT_EQ(bytes, (Bytes{1, 2, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13}));
}

TEST(PacketHex, ReplyDump) {
    EXPECT_EQ(ReplyDump({}), "<RECV: >\n");
    const Bytes reply{0xEF, 0x01, 0x0a};
    EXPECT_EQ(ReplyDump(reply), "<RECV: EF 01 0A >\n");
}

} // namespace
} // namespace dactyl::toolcore
