#include "mpi3/dcmd_exceptions.h"

#include <iterator>

#include "core/state/ctrl.h"
#include "core/support/buffer.h"
#include "core/support/debug.h"

namespace
{

using vh8::kLogDetail;
using vh8::kLogError;

// Marks data buffers 1, 2, ... of a command as carrying no header.
constexpr QX8_EXCEPTION_ENTRY entry(std::uint32_t opcode, std::initializer_list<int> buffers)
{
    QX8_EXCEPTION_ENTRY e{opcode, {}};
    for (const int j : buffers) {
        e.noHeader[j] = 1;
    }
    return e;
}

} // namespace

// Sorted by opcode: the tree is built by halving it.
const QX8_EXCEPTION_ENTRY QX8ExceptionList[23] = {
    entry(0x00010000, {1}), entry(0x01040200, {2, 3, 4}),    entry(0x01040300, {2}),
    entry(0x01060200, {1}), entry(0x01080200, {2, 3, 4}),    entry(0x01080300, {2}),
    entry(0x01090200, {1}), entry(0x01090301, {1}),          entry(0x01090302, {1}),
    entry(0x01090400, {2}), entry(0x01090500, {1}),          entry(0x010B0100, {1}),
    entry(0x010C0100, {4}), entry(0x010C0200, {2}),          entry(0x020D0100, {1}),
    entry(0x020D0200, {2}), entry(0x020D0300, {1}),          entry(0x020D0400, {4}),
    entry(0x020F0300, {3}), entry(0x02130000, {1, 2}),       entry(0x04080300, {2, 3}),
    entry(0x0A010000, {1}), entry(0x0B010000, {2, 3, 4, 5}),
};

extern "C" {

QX8_EXCEPTION_NODE *convertExceptionListArrayToBST(const QX8_EXCEPTION_ENTRY *pList, int first, int last)
{
    if (pList == nullptr || first > last) {
        return nullptr;
    }
    const int mid = (first + last) / 2;
    auto node = vh8::Owned<QX8_EXCEPTION_NODE>::allocate();
    if (!node) {
        DEBUG_LOG(kLogError, "%s: [node] Memory allocation failed", __func__);
        return nullptr;
    }
    node->entry = pList[mid];
    node->left = convertExceptionListArrayToBST(pList, first, mid - 1);
    node->right = convertExceptionListArrayToBST(pList, mid + 1, last);
    return node.release();
}

uint32_t checkForHeader(uint32_t opcode, QX8_EXCEPTION_NODE **ppNode)
{
    QX8_EXCEPTION_NODE *node = gQX8System.pExceptionTreeRoot;
    while (node != nullptr && node->entry.opcode != opcode) {
        node = opcode < node->entry.opcode ? node->left : node->right;
    }
    if (node != nullptr) {
        if (ppNode != nullptr) {
            *ppNode = node;
        }
    } else if (ppNode != nullptr && *ppNode != nullptr) {
        DEBUG_LOG(kLogDetail, "%s: hdrEntry opcode 0x%x", __func__, (*ppNode)->entry.opcode);
    } else {
        DEBUG_LOG(kLogDetail, "%s: hdrEntry is NULL", __func__);
    }
    return 0;
}

void exceptionHdrTableCleanUp(QX8_EXCEPTION_NODE *pRoot)
{
    if (pRoot == nullptr) {
        return;
    }
    exceptionHdrTableCleanUp(pRoot->left);
    exceptionHdrTableCleanUp(pRoot->right);
    DEBUG_LOG(kLogDetail, "%s: deleting opcode 0x%x", __func__, pRoot->entry.opcode);
    vh8::freeAllocation(pRoot);
}

void preOrder(QX8_EXCEPTION_NODE *pRoot)
{
    if (pRoot == nullptr) {
        return;
    }
    DEBUG_LOG(kLogDetail, "%s: 0x%x", __func__, pRoot->entry.opcode);
    preOrder(pRoot->left);
    preOrder(pRoot->right);
}

uint32_t bitmapWordArrayClearBit(uint32_t *pWords, uint32_t bit)
{
    const uint32_t mask = ~(1u << (bit % 32));
    if (pWords != nullptr) {
        pWords[bit / 32] &= mask;
    }
    return mask;
}

} // extern "C"

namespace vh8
{

QX8_EXCEPTION_NODE *buildExceptionTree() noexcept
{
    return convertExceptionListArrayToBST(QX8ExceptionList, 0, static_cast<int>(std::size(QX8ExceptionList)) - 1);
}

void freeExceptionTree(QX8_EXCEPTION_NODE *root) noexcept
{
    exceptionHdrTableCleanUp(root);
}

bool bufferHasNoHeader(const QX8_EXCEPTION_NODE *node, std::uint32_t index) noexcept
{
    return node != nullptr && index >= 1 && index - 1 < std::size(node->entry.noHeader) &&
           node->entry.noHeader[index - 1] != 0;
}

} // namespace vh8
