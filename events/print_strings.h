// A controller's print strings: the text and argument maps of each event code, kept per controller as
// a balanced search tree built from the controller's pages.
#pragma once

#include <cstdint>
#include <span>

#include "core/state/ctrl.h"
#include "core/support/bytes.h"
#include "vornhold8/events.h"
#include "vornhold8/packet.h"

// A node of the list built while paging; ascending codes.
struct QX8_PRINT_STRING_NODE {
    std::uint16_t EventCodeKey;
    std::uint16_t StringLength;
    std::uint32_t NumArgMap;
    QX8_ARG_MAP *argMap;
    char *printString; // StringLength bytes and a NUL
    QX8_PRINT_STRING_NODE *next;
};

struct QX8_PRINT_STRING_TREE_NODE {
    std::uint16_t EventCodeKey;
    std::uint16_t StringLength;
    std::uint8_t NumArgMap;
    QX8_ARG_MAP *argMap;
    char *printString; // StringLength bytes and a NUL
    QX8_PRINT_STRING_TREE_NODE *left;
    QX8_PRINT_STRING_TREE_NODE *right;
};

namespace vh8::events
{

inline constexpr std::uint32_t kPrintStringPageSize = 4096;
inline constexpr std::uint16_t kMaxPrintStringCode = 1024;

// One entry of a page, viewed in place.
struct PrintStringEntry {
    std::uint16_t code;
    std::uint8_t mapCount;
    Bytes maps;   // 4 bytes per map
    Bytes string; // the string bytes as they come
    std::size_t size;
};

// Walks the entries of one page in order. Stops at the first entry that does not lie wholly in the
// page (`truncated` tells so afterwards).
class PrintStringPage
{
public:
    explicit PrintStringPage(Bytes page) noexcept;
    bool next(PrintStringEntry &entry) noexcept;
    bool more() const noexcept { return more_; }
    bool truncated() const noexcept { return truncated_; }

private:
    Bytes page_;
    std::uint32_t remaining_;
    std::size_t offset_;
    bool more_;
    bool truncated_ = false;
};

// Appends the entries of a page to a list; ends the fetch (done) at a code above the tree's range or
// at an entry cut by the page's end. `nextStart` becomes the last code + 1. 0 or out of memory.
[[nodiscard]] std::uint32_t appendPrintStringPage(Bytes page, QX8_PRINT_STRING_NODE *&head, std::uint16_t &nextStart,
                                                  bool &done) noexcept;
void freePrintStringList(QX8_PRINT_STRING_NODE *&head) noexcept;
// A balanced tree holding copies of the list's nodes; null for an empty list or when out of memory.
QX8_PRINT_STRING_TREE_NODE *convertSortedListtoBTree(QX8_PRINT_STRING_NODE *head) noexcept;
void pelTableCleanUp(QX8_PRINT_STRING_TREE_NODE *root) noexcept;
const QX8_PRINT_STRING_TREE_NODE *lookUpNode(const QX8_PRINT_STRING_TREE_NODE *root, std::uint16_t code) noexcept;

} // namespace vh8::events

extern "C" {
uint32_t pelGetPrintStrings(QX8_LIB_CMD_PARAM *plcp);
uint32_t buildEventPrintStringTable(QX8_LIB_CMD_PARAM *plcp, uint8_t allControllers);
uint32_t refreshPrintStringsTable(QX8_LIB_CMD_PARAM *plcp);
uint32_t buildTable(QX8_CTRL *pCtrl);
uint32_t lookUp(QX8_CTRL *pCtrl, uint16_t code, uint16_t *pLength, uint8_t *pNumArgMap, QX8_ARG_MAP **ppArgMap,
                char **ppPrintString);
void printTable(QX8_PRINT_STRING_NODE *pNode);
}
