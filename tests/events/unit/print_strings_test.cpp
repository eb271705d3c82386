// The print-string pages as the controller sends them, and the tree kept from them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/state/upcalls.h"
#include "core/support/debug.h"
#include "core/support/os.h"
#include "events/print_strings.h"
#include "support.h"
#include "vornhold8/status.h"
#include "vornhold8/vornhold8.h"

namespace
{

using evtest::Page;

struct Fetch {
    QX8_PRINT_STRING_NODE *head = nullptr;
    std::uint16_t next = 0;
    ~Fetch() { vh8::events::freePrintStringList(head); }

    bool page(const Page &p)
    {
        bool done = false;
        EXPECT_EQ(vh8::events::appendPrintStringPage(p.bytes, head, next, done), 0u);
        return done;
    }
    std::vector<std::uint16_t> codes() const
    {
        std::vector<std::uint16_t> out;
        for (auto *n = head; n != nullptr; n = n->next) {
            out.push_back(n->EventCodeKey);
        }
        return out;
    }
};

TEST(PrintStrings, PagesFollowOneAnotherFromTheLastCode)
{
    Fetch fetch;
    EXPECT_FALSE(fetch.page(Page{}.add(1, "one").add(4, "four %d", {{1, 4, 0}}).more(true)));
    EXPECT_EQ(fetch.next, 5);
    EXPECT_FALSE(fetch.page(Page{}.add(5, "five").more(true)));
    EXPECT_TRUE(fetch.page(Page{}.add(9, "nine").more(false)));
    EXPECT_EQ(fetch.codes(), (std::vector<std::uint16_t>{1, 4, 5, 9}));

    QX8_PRINT_STRING_TREE_NODE *root = vh8::events::convertSortedListtoBTree(fetch.head);
    for (std::uint16_t code : {1, 4, 5, 9}) {
        const auto *node = vh8::events::lookUpNode(root, code);
        ASSERT_NE(node, nullptr) << code;
        EXPECT_EQ(node->EventCodeKey, code);
    }
    const auto *four = vh8::events::lookUpNode(root, 4);
    EXPECT_STREQ(four->printString, "four %d");
    EXPECT_EQ(four->StringLength, 7);
    ASSERT_EQ(four->NumArgMap, 1);
    EXPECT_EQ(four->argMap[0].Length, 4);
    EXPECT_EQ(vh8::events::lookUpNode(root, 1)->NumArgMap, 0);
    EXPECT_EQ(vh8::events::lookUpNode(root, 2), nullptr);
    vh8::events::pelTableCleanUp(root);
}

TEST(PrintStrings, FetchEndsAtHostileOrUselessPages)
{
    {
        // A code beyond the tree's range ends the fetch; the codes below it stay.
        Fetch fetch;
        EXPECT_TRUE(fetch.page(Page{}.add(1023, "a").add(1024, "b").add(1025, "c").add(1026, "d").more(true)));
        EXPECT_EQ(fetch.codes(), (std::vector<std::uint16_t>{1023, 1024}));
    }
    {
        // An entry that runs past its page ends the fetch; the entries before it stay.
        Fetch fetch;
        EXPECT_TRUE(fetch.page(Page{}.add(3, "three").addCutEntry(4).more(true)));
        EXPECT_EQ(fetch.codes(), (std::vector<std::uint16_t>{3}));
    }
    {
        // A page that says more follow but does not move the start on would repeat for ever.
        Fetch fetch;
        EXPECT_FALSE(fetch.page(Page{}.add(3, "three").more(true)));
        EXPECT_TRUE(fetch.page(Page{}.more(true)));
        EXPECT_TRUE(fetch.page(Page{}.add(2, "two").more(true)));
    }
    {
        // An entry count far above what the page holds stops at the page's end.
        Fetch fetch;
        Page page;
        page.add(7, "seven").more(false);
        evtest::put32(page.bytes, 0, 0xFFFFFFFF);
        EXPECT_TRUE(fetch.page(page));
        EXPECT_EQ(fetch.codes().front(), 7);
    }
}

TEST(PrintStrings, TreeIsBalancedAndHoldsEveryNode)
{
    Fetch fetch;
    Page page;
    for (std::uint16_t code = 0; code < 100; ++code) {
        page.add(code, "x");
    }
    fetch.page(page.more(false));
    QX8_PRINT_STRING_TREE_NODE *root = vh8::events::convertSortedListtoBTree(fetch.head);
    auto depth = [](auto &self, const QX8_PRINT_STRING_TREE_NODE *n) -> int {
        return n == nullptr ? 0 : 1 + std::max(self(self, n->left), self(self, n->right));
    };
    EXPECT_LE(depth(depth, root), 7);
    for (std::uint16_t code = 0; code < 100; ++code) {
        EXPECT_NE(vh8::events::lookUpNode(root, code), nullptr) << code;
    }
    vh8::events::pelTableCleanUp(root);
}

// A record torn down while it still holds a fetched list (a fetch cut short) frees the list too, and
// says so; the usual record, whose list went into its tree, tears down without the line.
TEST(PrintStrings, TearDownFreesALeftoverListAndSaysSo)
{
    const std::filesystem::path dir = std::filesystem::path{testing::TempDir()} / "print-strings-log";
    std::filesystem::create_directories(dir);
    bool created = false;
    ASSERT_EQ(vh8::createDebugMutex(created), 0u);
    const std::string dirText = dir.string();
    ASSERT_EQ(setDebugDirPath(dirText.c_str(), static_cast<std::uint32_t>(dirText.size())), 0u);
    ASSERT_EQ(setDebugLevel(2), 0u);
    setDebugLevelMask(0);
    const auto logText = [&] {
        std::ifstream file{dir / "vornhold8debug.txt"};
        return std::string{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
    };
    const std::string line = "ctrlCleanUp:\tpCtrl->printStringListNode is not NULL";
    Page page;
    page.add(1, "one");
    page.add(2, "two");
    for (const bool leftover : {false, true}) {
        SCOPED_TRACE(leftover);
        QX8_CTRL ctrl{};
        initMutex(&ctrl.pelTableMutex);
        Fetch fetch;
        fetch.page(page.more(false));
        ctrl.pPrintStringTreeRoot = vh8::events::convertSortedListtoBTree(fetch.head);
        if (leftover) {
            std::swap(ctrl.printStringListNode, fetch.head);
        }
        const std::size_t before = logText().size();
        vh8::upcalls::freePrintStrings(ctrl);
        EXPECT_EQ(ctrl.pPrintStringTreeRoot, nullptr);
        EXPECT_EQ(ctrl.printStringListNode, nullptr);
        EXPECT_EQ(logText().find(line, before) != std::string::npos, leftover);
        destroyMutex(&ctrl.pelTableMutex);
    }
    (void)setDebugLevel(0);
    std::filesystem::remove_all(dir);
}

} // namespace
