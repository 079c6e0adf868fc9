#include "platform/gbk.h"

#include <gtest/gtest.h>

namespace pf = dactyl::platform;

namespace {

TEST(Gbk, RoundTripOfToolTexts) {
    const std::string texts[] = {"录入指纹",         "比对通过! √",
                                 "失败 ×",           "RidiZeza芯片测试程序 v3.0.6.5",
                                 "●﹏● 发现假手指!", "plain ascii\r\n\t"};
    for (const std::string& t : texts)
        EXPECT_EQ(pf::gbkToUtf8(pf::utf8ToGbk(t)), t);
    EXPECT_EQ(pf::utf8ToGbk("√×"), "\xA1\xCC\xA1\xC1");
}

TEST(Gbk, UnconvertibleAndMalformedInputIsReplacedNotDropped) {
    EXPECT_EQ(pf::utf8ToGbk("a\xF0\x9F\x98\x80"
                            "b"),
              "a?b"); // emoji has no GBK form
    EXPECT_EQ(pf::utf8ToGbk("a\xC3"
                            "b"),
              "a?b");                                   // cut UTF-8 sequence
    EXPECT_EQ(pf::gbkToUtf8("a\xD0"), "a\xEF\xBF\xBD"); // lone lead byte at the end
    EXPECT_EQ(pf::gbkToUtf8("\xFF"
                            "b"),
              "\xEF\xBF\xBD"
              "b");
}

TEST(Gbk, ByteLimitsNeverSplitACharacter) {
    struct Case {
        const char* text;
        std::size_t limit;
        const char* expected;
    } cases[] = {
        {"abc", 3, "abc"}, {"abc", 2, "ab"},    {"a芯片", 2, "a"}, {"a芯片", 3, "a芯"},
        {"芯片", 1, ""},   {"芯片", 4, "芯片"}, {"", 0, ""},       {"a√b", 3, "a√"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pf::truncateToGbkBytes(c.text, c.limit), c.expected) << c.text << " " << c.limit;
    EXPECT_EQ(pf::gbkByteCount("a芯片"), 5u);
    // The raw-byte form: a lead byte followed by a valid trail counts as one character.
    EXPECT_EQ(pf::gbkPrefixLength("a\xD0\xBE\xC6", 2), 1u);
    EXPECT_EQ(pf::gbkPrefixLength("a\xD0\xBE\xC6", 4), 4u);
}

} // namespace
