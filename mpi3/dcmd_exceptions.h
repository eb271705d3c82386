// The direct controller commands whose data buffers carry no API header, in a balanced search tree.
#pragma once

#include <cstdint>

#include "vornhold8/passthru.h" // preOrder and bitmapWordArrayClearBit

// One command of the list: noHeader[j] is 1 when data buffer j + 1 has no header.
struct QX8_EXCEPTION_ENTRY {
    std::uint32_t opcode;
    std::uint8_t noHeader[12];
};
static_assert(sizeof(QX8_EXCEPTION_ENTRY) == 16);

struct QX8_EXCEPTION_NODE {
    QX8_EXCEPTION_ENTRY entry;
    QX8_EXCEPTION_NODE *left;  // smaller opcodes
    QX8_EXCEPTION_NODE *right; // larger opcodes
};

extern "C" {
extern const QX8_EXCEPTION_ENTRY QX8ExceptionList[23];

QX8_EXCEPTION_NODE *convertExceptionListArrayToBST(const QX8_EXCEPTION_ENTRY *pList, int first, int last);
uint32_t checkForHeader(uint32_t opcode, QX8_EXCEPTION_NODE **ppNode);
void exceptionHdrTableCleanUp(QX8_EXCEPTION_NODE *pRoot);
}

namespace vh8
{

// Builds the balanced tree over the whole exception list; null when nothing could be allocated.
[[nodiscard]] QX8_EXCEPTION_NODE *buildExceptionTree() noexcept;
void freeExceptionTree(QX8_EXCEPTION_NODE *root) noexcept;

// True when data buffer `index` (1 for the first data buffer) of the command carries no header.
[[nodiscard]] bool bufferHasNoHeader(const QX8_EXCEPTION_NODE *node, std::uint32_t index) noexcept;

} // namespace vh8
