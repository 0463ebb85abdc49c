/*
 * Checks how a magnet link is picked out of clipboard text, first with the plain function
 * magnet_link_in(), then with ClipboardRule, which also remembers the previous text. The first
 * test fixes what counts as a link. The later ones show that a repeated text offers nothing, and
 * that a text beyond kMaxLinkText offers nothing yet still replaces the remembered one. Each test
 * makes its own rule, so the order of calls matters only within a test.
 */
#include "magnet/clipboard_rule.h"

#include <gtest/gtest.h>

namespace zemlo::magnet {
namespace {

// Exactly 40 hex digits. The cases below depend on that: 39 of them must give no link, and 41
// characters must give the last 40.
constexpr const char* kHash = "0123456789abcdef0123456789abcdef01234567";

TEST(ClipboardRule, LinkOfferedByACopiedText) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> link;
    };
    const std::string hash = kHash;
    // The expected link stops after the hash, so "&dn=a" is dropped, and it keeps the letter case
    // of the text instead of being normalised.
    const Case cases[] = {
        {"magnet link, parameters left out", "magnet:?xt=urn:btih:" + hash + "&dn=a",
         "magnet:?xt=urn:btih:" + hash},
        {"capitals", "see MAGNET:?XT=URN:BTIH:" + hash + "&tr=x", "MAGNET:?XT=URN:BTIH:" + hash},
        {"bare hash", hash, hash},
        {"hash with a suffix", hash + ".torrent", hash},
        {"hash at the end of a line", "name: " + hash + "\nnext line", hash},
        {"41 characters give the last 40", "X" + hash, hash},
        {"magnet link before a hash on another line", hash + "\nmagnet:?xt=urn:btih:abc123&dn=x",
         "magnet:?xt=urn:btih:abc123"},
        {"39 characters", hash.substr(0, 39), std::nullopt},
        {"hash inside a longer line", hash + " and more", std::nullopt},
        {"no text", "", std::nullopt},
        {"magnet link without a hash", "magnet:?xt=urn:sha1:", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(magnet_link_in(c.text), c.link) << c.name;
    }
}

// The comparison is with the text just before: link, link offers it once, while link, "something
// else", link offers it twice.
TEST(ClipboardRule, RepeatIsIgnoredUntilAnotherTextCame) {
    const std::string link = std::string("magnet:?xt=urn:btih:") + kHash;
    ClipboardRule rule;
    EXPECT_EQ(rule.on_change(""), std::nullopt);  // empty clipboard at start
    EXPECT_EQ(rule.on_change(link), link);
    EXPECT_EQ(rule.on_change(link), std::nullopt);
    EXPECT_EQ(rule.on_change("something else"), std::nullopt);
    EXPECT_EQ(rule.on_change(link), link);
    // A text that offers nothing still becomes the last one.
    EXPECT_EQ(rule.on_change(kHash), kHash);
    EXPECT_EQ(rule.on_change("plain"), std::nullopt);
    EXPECT_EQ(rule.on_change(kHash), kHash);
}

TEST(ClipboardRule, TextsLongerThanAnyLinkAreNotMatched) {
    const std::string link = std::string("magnet:?xt=urn:btih:") + kHash;
    const std::size_t limit = ClipboardRule::kMaxLinkText;
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> link;
    };
    // The link has 20 + 40 = 60 bytes, so the first text has 60 + (limit - 60) bytes, exactly the
    // limit, and the second has one more. The subtraction is unsigned and needs a limit of at
    // least 60.
    const Case cases[] = {
        {"a link filling the limit", link + std::string(limit - link.size(), ' '), link},
        {"one byte beyond", link + std::string(limit - link.size() + 1, ' '), std::nullopt},
        {"a hash at the end of a long text", std::string(limit, 'x') + "\n" + kHash, std::nullopt},
        {"20 MiB", link + std::string(20 * 1024 * 1024, 'a'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(magnet_link_in(c.text), c.link);
        // A new rule for each case, so that no earlier text can turn the answer into a repeat.
        ClipboardRule rule;
        EXPECT_EQ(rule.on_change(c.text), c.link);
    }
}

TEST(ClipboardRule, ALongTextIsThePreviousTextForTheNextChange) {
    const std::string link = std::string("magnet:?xt=urn:btih:") + kHash;
    const std::string long_text = link + std::string(ClipboardRule::kMaxLinkText, ' ');
    ClipboardRule rule;
    EXPECT_EQ(rule.on_change(link), link);
    EXPECT_EQ(rule.on_change(long_text), std::nullopt);
    // The link again after the long text is a new text.
    EXPECT_EQ(rule.on_change(link), link);
    rule.on_long_change();  // the watcher's path when it sees the length first
    EXPECT_EQ(rule.on_change(link), link);
    EXPECT_EQ(rule.on_change(link), std::nullopt);
    // An empty clipboard after a long text offers nothing either.
    rule.on_long_change();
    EXPECT_EQ(rule.on_change(""), std::nullopt);
}

}  // namespace
}  // namespace zemlo::magnet
