// LED commands both ways and the script reader and runner.
#include "toolcore/hex_text.h"
#include "toolcore/led_command.h"
#include "toolcore/led_script.h"

#include <gtest/gtest.h>

namespace dactyl::toolcore {
namespace {

TEST(LedCommand, EachFunctionCodeEncodesInItsLayout) {
    struct Case {
        int functionIndex;
        unsigned time;
        std::uint8_t cycles;
        Bytes bytes;
    } cases[] = {
        {0, 36, 0, {0x01, 0x04, 0x01, 0x00}}, // the defaults: breathing, red to blue
        {1, 36, 3, {0x02, 0x04, 0x01, 0x03}},
        {2, 99, 0xFF, {0x03, 0x04, 0x01, 0xFF}}, // time is not part of codes 1..6
        {5, 36, 1, {0x06, 0x04, 0x01, 0x01}},
        {6, 36, 5, {0x07, 0x24, 0x9B, 0xAE, 0xCD, 0xAB, 0x9D, 0x05}},
        {6, 0x1FF, 0, {0x07, 0xFF, 0x9B, 0xAE, 0xCD, 0xAB, 0x9D, 0x00}}, // low byte of the time
    };
    for (const Case& c : cases) {
        LedOptions o;
        o.functionIndex = c.functionIndex;
        o.time = c.time;
        o.cycles = c.cycles;
        const Bytes bytes = EncodeLedCommand(o);
        EXPECT_EQ(bytes, c.bytes) << "function " << c.functionIndex + 1;
        EXPECT_EQ(FormatHexBytes(EncodeLedCommand(LedOptions{})), "01 04 01 00 ");

        LedOptions back;
        back.functionIndex = 3;
        ASSERT_TRUE(DecodeLedCommand(bytes, back));
        EXPECT_EQ(EncodeLedCommand(back), bytes);
    }
    LedOptions colours;
    colours.startEnd = {{{0, 1, 1}, {1, 1, 0}}};
    EXPECT_EQ(EncodeLedCommand(colours), (Bytes{0x01, 0x03, 0x06, 0x00}));
}

TEST(LedCommand, DecodingChoosesTheLayoutByLengthAndRefusesOthers) {
    LedOptions o;
    // 4 bytes starting with 7: the start/end layout.
    ASSERT_TRUE(DecodeLedCommand({0x07, 0x05, 0x02, 0x09}, o));
    EXPECT_EQ(o.functionIndex, 6);
    EXPECT_EQ(o.startEnd[0], (std::array<std::uint8_t, 3>{1, 0, 1}));
    EXPECT_EQ(o.startEnd[1], (std::array<std::uint8_t, 3>{0, 1, 0}));
    EXPECT_EQ(o.cycles, 0x09);
    for (const Bytes& bad : {Bytes{1, 4, 1, 0, 7}, Bytes{}, Bytes{0, 4, 1, 0}, Bytes{8, 4, 1, 0}}) {
        LedOptions unchanged;
        EXPECT_FALSE(DecodeLedCommand(bad, unchanged));
        EXPECT_EQ(EncodeLedCommand(unchanged), EncodeLedCommand(LedOptions{}));
    }
}

TEST(LedCommand, CallArgumentsFollowTheFirstByte) {
    LedCall call;
    ASSERT_TRUE(LedCallFor({0x02, 0x04, 0x01, 0x03}, call));
    EXPECT_EQ(call.function, 2);
    EXPECT_EQ(call.cycles, 3);
    EXPECT_EQ(call.time, kLedDefaultTime);
    EXPECT_EQ(call.colours, (std::array<std::uint8_t, 5>{4, 1, 0, 0, 0}));
    ASSERT_TRUE(LedCallFor({0x07, 0x24, 0x9B, 0xAE, 0xCD, 0xAB, 0x9D, 0x05}, call));
    EXPECT_EQ(call.time, 0x24);
    EXPECT_EQ(call.colours, (std::array<std::uint8_t, 5>{0x9B, 0xAE, 0xCD, 0xAB, 0x9D}));
    EXPECT_EQ(call.cycles, 5);
    // A 4-byte command with code 7 goes out in the five-colour layout.
    ASSERT_TRUE(LedCallFor({0x07, 0x30, 0x11, 0x22}, call));
    EXPECT_EQ(call.time, 0x30);
    EXPECT_EQ(call.colours, (std::array<std::uint8_t, 5>{0x11, 0x22, 0, 0, 0}));
    EXPECT_EQ(call.cycles, 0x22);
    EXPECT_FALSE(LedCallFor({1, 2, 3}, call));
}

struct RecordingHost : LedScriptHost {
    std::vector<std::string> sent;
    std::vector<int> pauses;
    std::string console;
    int failOnSend = -1;
    bool cancelOnPause = false;
    bool send(const std::string& command) override {
        sent.push_back(command);
        return int(sent.size()) - 1 != failOnSend;
    }
    bool pause(int ms) override {
        pauses.push_back(ms);
        return !cancelOnPause;
    }
    void print(const std::string& text) override { console += text; }
};

TEST(LedScript, CommandsPausesAndCommentsRunInOrder) {
    const LedScript script = ParseLedScript(
        "01 04 01 00\r\nSL1000\n07 24 9B AE\tCD AB 9D 05 ;end SL0 SLxy\n 02 04 01 00");
    ASSERT_FALSE(script.tooLong);
    RecordingHost host;
    EXPECT_EQ(RunLedScript(script, host), LedScriptEnd::Finished);
    EXPECT_EQ(host.sent, (std::vector<std::string>{" 01 04 01 00", " 07 24 9B AE CD AB 9D 05",
                                                   " 02 04 01 00"}));
    EXPECT_EQ(host.pauses, (std::vector<int>{1000})); // SL0 and SLxy wait nothing
    EXPECT_EQ(host.console, "------------------------\nCMD: 01 04 01 00\nSleep(1000)"
                            "\nCMD: 07 24 9B AE CD AB 9D 05 ;end\nSleep(0)\nSleep(0)"
                            "\nCMD: 02 04 01 00\n");
}

TEST(LedScript, AFailedSendOrACancelStopsTheRun) {
    // "; red to blue": only the semicolon is a comment; the words become a command.
    const LedScript script = ParseLedScript("01 04 01 00 ; red to blue SL5 01 04 01 00");
    ASSERT_EQ(script.steps.size(), 5u);
    EXPECT_EQ(script.steps[2].text, " red to blue");
    RecordingHost failing;
    failing.failOnSend = 1;
    EXPECT_EQ(RunLedScript(script, failing), LedScriptEnd::Stopped);
    EXPECT_EQ(failing.sent.size(), 2u);
    EXPECT_TRUE(failing.pauses.empty());

    RecordingHost cancelled;
    cancelled.cancelOnPause = true;
    EXPECT_EQ(RunLedScript(ParseLedScript("01 04 01 00 SL5 02 04 01 00"), cancelled),
              LedScriptEnd::Cancelled);
    EXPECT_EQ(cancelled.sent.size(), 1u);
}

TEST(LedScript, OverlongTokensAndCommandsRefuseTheWholeScript) {
    EXPECT_TRUE(ParseLedScript("01 " + std::string(200, 'A')).tooLong);
    // A command is held with a space before each token.
    EXPECT_FALSE(ParseLedScript(std::string(198, 'A')).tooLong);
    EXPECT_TRUE(ParseLedScript(std::string(199, 'A')).tooLong);
    std::string many;
    for (int i = 0; i < 70; ++i)
        many += "01 "; // 70 tokens joined: 210 characters
    const LedScript script = ParseLedScript(many);
    EXPECT_TRUE(script.tooLong);
    EXPECT_TRUE(script.steps.empty());
    EXPECT_TRUE(ParseLedScript("").steps.empty());
    EXPECT_TRUE(ParseLedScript(" \n\t ").steps.empty());
    EXPECT_EQ(ParseLedScript("SL-5 SL99999999999").steps[1].ms, INT_MAX);
}

} // namespace
} // namespace dactyl::toolcore
